#pragma once
// Test support: failing the database's file operations one at a time, the
// way SQLite tests itself, without its test-only controls.
//
// While a TFaultVfs lives, a file layer of ours wraps the engine's default
// one and is itself the default, so every connection opened meanwhile (the
// table's own included, which names no file layer) goes through it. It
// counts the calls that change files and the requests for the write lock,
// and fails the Nth of the kind armed:
//
//   IoError   xWrite, xTruncate, xSync, xDelete  -> SQLITE_IOERR_WRITE,
//             _TRUNCATE, _FSYNC, _DELETE (what a failing disk gives)
//   DiskFull  xWrite only                        -> SQLITE_FULL (a full disk
//             refuses to grow a file; syncs, truncations and deletes go on)
//   Locked    xLock asking for RESERVED or more, and the WAL's write lock
//             -> SQLITE_BUSY, as if another connection held the lock
//
// and, apart from those (FailReaders), the reads of a connection that opened
// the database read-only, after the first few.
//
// Busy waits cost no time while it lives: the engine's busy handler sleeps
// through the file layer and counts its retries rather than the clock, so a
// lock that never comes free runs the whole busy timeout out at once.
// BusyWaitMs() tells how long the engine meant to wait.
//
// Connections must be closed before the object goes; it checks. Files still
// open then keep working, unfailed.

#include "platform/SysUtils.h"

#include <memory>

namespace Testing {

enum class TFault { IoError, DiskFull, Locked };

// "I/O error", "full disk", "lock held".
const char* FaultName(TFault Fault) noexcept;
// The engine's message for the fault ("disk I/O error", ...).
const char* FaultMessage(TFault Fault) noexcept;
// What a table (TADOTable) says when the fault stops one of its writes: the
// engine's message, but for a lock held past the wait the table's own plain
// sentence, which names no engine code.
const char* WriteFailureMessage(TFault Fault) noexcept;

class TFaultVfs {
public:
  // One at a time.
  TFaultVfs();
  ~TFaultVfs();
  TFaultVfs(const TFaultVfs&) = delete;
  TFaultVfs& operator=(const TFaultVfs&) = delete;

  // Fails the Nth injection point of Fault's kind counted from now
  // (1-based): that one only, or with Persistent that one and every later
  // one. The counters restart.
  void FailWrite(int N, TFault Fault, bool Persistent);
  // Reads of a database file opened read-only (a connection that only
  // reads, beside the table's own) fail with SQLITE_IOERR_READ once After
  // of them went through, until Heal or Reset; the counters restart.
  void FailReaders(int After);
  // No more failures; the counters stay.
  void Heal() noexcept;
  // Counters to zero, nothing armed.
  void Reset() noexcept;

  // Since the last FailWrite or Reset: calls that change files (xWrite,
  // xTruncate, xSync, xDelete), requests for the write lock, and calls that
  // were failed.
  int Writes() const noexcept;
  int Locks() const noexcept;
  int Failures() const noexcept;
  // The first failed call, as "xSync(journal)"; empty when none was failed.
  String FirstFailure() const;
  // What the busy handler asked to sleep, in milliseconds; none of it was
  // spent.
  int64_t BusyWaitMs() const noexcept;

  // The name of the file layer underneath, for connections that must not go
  // through this one.
  static String RealVfsName();
};

// Another connection holding a lock on a database file until it goes: a
// second, plain connection through the real file layer (never failed or
// counted), in a transaction begun with BEGIN IMMEDIATE (Reserved: others
// may read but not write) or BEGIN EXCLUSIVE (Exclusive: nobody else may
// read or write). Raises std::runtime_error when it cannot take the lock.
class TLockHolder {
public:
  enum TLevel { Reserved, Exclusive };
  TLockHolder(const String& Path, TLevel Level);
  ~TLockHolder();
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;
  // Ends the transaction and closes the connection; the destructor does it
  // when not done before.
  void Release() noexcept;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace Testing

#pragma once
// Platform-internal: the narrow interface between TADOTable and a database
// engine.
//
// An engine opens one table, reports its columns, reads all rows into a
// TRowStore and writes single rows, each found by the values it must still
// hold (TRowAddress), never by its row id alone: row ids move (VACUUM) and
// are given again to new rows. TADOTable knows nothing else of it, so
// another engine (a server) only has to implement this.

#include "RowStore_p.h"

#include "platform/DB.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace dbengine {

// A table or column name as an SQL identifier: in double quotes, a double
// quote inside doubled. Names reach SQL only this way.
inline String QuoteIdent(std::string_view Name) {
  String R = "\"";
  for (char C : Name) {
    if (C == '"') R += '"';
    R += C;
  }
  return R + '"';
}

// From this many rows on, an engine reads a table in two halves at once, on
// two connections that see one state of it: the engine's own work of a read
// is most of an open, and a million rows take a fifth of a second of it.
inline constexpr uint64_t ReadInTwoFrom = 200000;

// The upper half of such a read, on a thread of its own: the rows the second
// connection read, and whether it read them all. The thread is joined when
// this goes, also when the lower half failed, so that nothing it uses goes
// before it: declare what Read refers to before this.
class TUpperHalf {
public:
  explicit TUpperHalf(int Columns) : FStore(Columns) {}
  TUpperHalf(const TUpperHalf&) = delete;
  TUpperHalf& operator=(const TUpperHalf&) = delete;
  ~TUpperHalf() {
    if (FThread.joinable()) FThread.join();
  }

  TRowStore& Store() noexcept { return FStore; }
  // Runs Read(Store()) on the thread; false, nothing run, when no thread can
  // be had. Whatever Read raises only leaves the half unread: the first
  // connection reads it then, and says what goes wrong.
  template <class F>
  bool Start(F Read) {
    try {
      FThread = std::thread([this, Read = std::move(Read)]() mutable {
        try {
          Read(FStore);
          FRead = true;
        } catch (...) {
        }
      });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  // Waits for the thread: true when it read its half whole.
  bool Join() {
    FThread.join();
    return FRead;
  }

private:
  TRowStore FStore;
  bool FRead = false;
  std::thread FThread;
};

// A transaction's start that went with its first statement failed (the
// lock did not come free, the connection was gone): raised from that
// statement, which did not run, as Begin would have raised it.
class EBeginFailed : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

struct TColumnInfo {
  String Name;
  String DeclaredType;
  TFieldType FieldType = ftString;
  // Large text that the snapshot does not hold: read on demand.
  bool Deferred = false;
  // Part of the table's declared primary key.
  bool PrimaryKey = false;
};

// Which row a read or a write means: the columns that say which row it is
// with the values they must hold, and the row id the snapshot remembers,
// preferred among rows that match but never taken alone. Without columns
// the row id alone (the row just written, inside the same transaction).
struct TRowAddress {
  int64_t RowId = 0;
  std::vector<int> Columns;
  std::vector<Variant> Values;  // as stored, parallel to Columns
};

// How a write went.
enum class TWriteOutcome {
  Written,
  Missed,   // no row holds the values of the address: changed or deleted (KeyExists tells)
  Ignored,  // the row was there as addressed, yet nothing was written: a trigger ignored it
};

struct TWriteResult {
  TWriteOutcome Outcome = TWriteOutcome::Written;
  TRowAddress Written;  // where to read back the row written
};

class TTableEngine {
public:
  virtual ~TTableEngine() = default;

  // In table order; fixed while the engine is open.
  virtual const std::vector<TColumnInfo>& Columns() const noexcept = 0;
  // Why the table cannot be written (a read-only file or folder, a view),
  // or empty.
  virtual String ReadOnlyReason() const = 0;
  // Whether the rows have row ids of their own; without, the snapshot
  // numbers them and every row is found by its key alone.
  virtual bool HasRowIds() const noexcept = 0;
  // Where the data is, for messages.
  virtual String Location() const = 0;
  // Lock waits: at most this long, showing the wait cursor and keeping the
  // window painted; a read the application did not ask for does not wait.
  virtual void SetLockTimeout(int Ms) noexcept = 0;
  virtual void SetWaitForLocks(bool Wait) noexcept = 0;

  // A number that changes whenever another connection has committed a
  // change; cheap enough to ask every second. Inside a write transaction an
  // engine that cannot tell says a number no read returned: the checks then
  // read the stored table.
  virtual uint64_t DataVersion() = 0;
  // Raises, naming the cause, when the file the table was opened from was
  // deleted, moved or replaced since: writes would go to a file nobody
  // sees any more.
  virtual void CheckFile() = 0;

  // Reads the column on demand from the next ReadAll on, as a deferred
  // one; false where a row could not be found again to read it (a view, a
  // table without a key) or the column says which row is which.
  virtual bool DeferColumn(int Column) = 0;

  // All rows in the table's own order, deferred columns as Deferred cells,
  // in one read of the table; returns DataVersion as of that read.
  virtual uint64_t ReadAll(TRowStore& Store) = 0;
  // One row's non-deferred columns into row Row of Store; false when no row
  // matches.
  virtual bool ReadRow(const TRowAddress& Where, TRowStore& Store, int Row) = 0;
  // One value, deferred or not; Found false (and Null) when no row matches.
  virtual Variant ReadValue(const TRowAddress& Where, int Column, bool& Found) = 0;

  // Inside a transaction. Columns and Values are parallel.
  virtual TWriteResult InsertRow(const std::vector<int>& Columns, const std::vector<Variant>& Values) = 0;
  virtual TWriteResult UpdateRow(const TRowAddress& Where, const std::vector<int>& Columns,
                                 const std::vector<Variant>& Values) = 0;
  virtual TWriteResult DeleteRow(const TRowAddress& Where) = 0;
  // Whether a row holds the key columns' values of Where (the rest not
  // looked at): what tells a row changed from a row deleted.
  virtual bool KeyExists(const TRowAddress& Where, const std::vector<int>& KeyColumns) = 0;

  // The stored table as it is now, for checks inside a write.
  // The largest value of the columns, compared as integers (text that
  // spells none counts 0); Null when no row holds one.
  virtual Variant StoredMax(const std::vector<int>& Columns) = 0;
  virtual bool StoredExists(int Column, const Variant& Value) = 0;
  virtual bool StoredChainReaches(int KeyColumn, int LinkColumn, const Variant& From, const Variant& To) = 0;

  // A write transaction, taking the write lock at once. Raises the plain
  // "locked by another program" message when the lock did not come free.
  // An engine may send the start with the transaction's first statement
  // instead: that statement then raises EBeginFailed for it.
  virtual void Begin() = 0;
  // The next write is the transaction's last statement: an engine may send
  // the commit along with it, Commit then telling how that went. A write
  // that finds no row has then committed nothing but its lock, and what is
  // read after it to say why is read outside the transaction.
  virtual void CommitWithWrite() noexcept {}
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;

  // Others' changes as rows, for an engine told which rows they touched (a
  // server's notifications naming their keys): in Keys one row per key
  // named, its key columns set and the rest Null; in Rows the rows stored
  // under those keys now (a key named whose row is gone has none), each
  // with a fresh row id. Returns DataVersion as of that read in Version.
  // False, reading nothing, when the engine cannot tell which rows changed
  // (a connection made anew, news without keys): then ReadAll.
  virtual bool ReadNamedRows(TRowStore& Keys, TRowStore& Rows, uint64_t& Version) {
    (void)Keys, (void)Rows, (void)Version;
    return false;
  }

  // Others' changes as they happen, for an engine that is told of them (a
  // server's notifications): a socket that becomes readable when
  // DataVersion may have moved on, or -1. It may be another after any call
  // (a connection made anew); -1 while there is no connection.
  virtual int ChangeSocket() const noexcept { return -1; }
  // The application came to the front, where the user looks for what others
  // did: an engine that is told nothing of others' writes counts the table
  // as changed at the next DataVersion.
  virtual void Activated() noexcept {}
};

// Opens Table in the SQLite file Path. The file must exist; it is never
// created. Raises EDatabaseError with the engine's message.
std::unique_ptr<TTableEngine> OpenSqliteTable(const String& Path, const String& Table);

// Opens Table on a PostgreSQL server; ConnInfo is a libpq connection string
// or URI. Rows are addressed by the table's primary key: a table without
// one, and a view, open read-only. Raises EDatabaseError with the server's
// message; messages never show a password.
std::unique_ptr<TTableEngine> OpenPostgresTable(const String& ConnInfo, const String& Table);

// A transaction over one engine: rolled back unless committed.
class TTransaction {
public:
  explicit TTransaction(TTableEngine& Engine) : FEngine(Engine) { FEngine.Begin(); }
  ~TTransaction() {
    if (!FDone) FEngine.Rollback();
  }
  void Commit() {
    FEngine.Commit();
    FDone = true;
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

private:
  TTableEngine& FEngine;
  bool FDone = false;
};

}  // namespace dbengine

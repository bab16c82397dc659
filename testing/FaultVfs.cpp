/*
 * Puts a SQLite file layer in front of the default one, so that a test can make a chosen write,
 * lock request or read fail. While a TFaultVfs lives, connections that name no layer open their
 * files through Open, which wraps each real file. Writes and lock requests then ask Inject before
 * they go on to the real file; reads have a countdown of their own. Arming and counters sit in one
 * process-wide TState. TLockHolder names the real layer, so its locks are neither counted nor
 * failed. Create the TFaultVfs before the connections under test and close them before it goes.
 */
#include "FaultVfs.h"

#include "Sqlite_p.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Testing {
namespace {

// The layer's state outlives every TFaultVfs: a connection left open when
// the object goes still holds pointers to the layer and its files, and must
// find them working (and healed), not freed.
struct TState {
  // Guards the arming and the counters. It is not recursive: Inject() and Reset() take it
  // themselves, so neither may be called while it is held.
  std::mutex Mutex;
  sqlite3_vfs* Real = nullptr;
  bool Live = false;
  // While this is above 0, Real and the layer's table must stay as they are, since the open files
  // still call through them.
  int OpenFiles = 0;

  bool Armed = false;
  TFault Fault = TFault::IoError;
  bool Persistent = false;
  int Target = 0;
  int Points = 0;  // injection points of the armed kind met

  // FailReaders: reads of a database opened read-only that go through
  // before they fail; -1 when off.
  int ReaderReadsLeft = -1;

  int Writes = 0;
  int Locks = 0;
  int Failures = 0;
  String FirstFailure;
  int64_t SleptUs = 0;

  // Leaves the arming alone, so setting a write fault does not switch off a reader fault, or the
  // other way round. The caller holds the mutex.
  void ResetCounters() {
    Points = Writes = Locks = Failures = 0;
    FirstFailure.clear();
    SleptUs = 0;
  }
};

TState& State() {
  static TState S;
  return S;
}

enum class TCall { Write, Truncate, Sync, Delete, Lock };

// Whether the call fails, and how: SQLITE_OK lets it through.
int Inject(TCall Call, const char* Name, const char* Role) {
  TState& S = State();
  std::lock_guard Lock(S.Mutex);
  // Counted whether or not the call then fails. Truncates, syncs and deletes count as writes too.
  if (Call == TCall::Lock) ++S.Locks;
  else ++S.Writes;
  if (!S.Armed) return SQLITE_OK;
  bool Counts = false;
  // A call that the armed fault does not strike uses up no point: with DiskFull, a sync between
  // two writes leaves the second write as point 2.
  switch (S.Fault) {
    case TFault::IoError: Counts = Call != TCall::Lock; break;
    case TFault::DiskFull: Counts = Call == TCall::Write; break;
    case TFault::Locked: Counts = Call == TCall::Lock; break;
  }
  if (!Counts) return SQLITE_OK;
  ++S.Points;
  // With Target 3, points 1 and 2 pass and point 3 fails. Point 4 passes again after a one-off
  // fault, but fails like all later ones when the fault is persistent.
  if (S.Points < S.Target || (S.Points > S.Target && !S.Persistent)) return SQLITE_OK;
  ++S.Failures;
  // Only the first is kept, such as "xWrite(journal)"; a persistent fault fails later calls too,
  // and those would hide where it began.
  if (S.FirstFailure.empty()) S.FirstFailure = String(Name) + "(" + Role + ")";
  switch (S.Fault) {
    case TFault::Locked: return SQLITE_BUSY;
    case TFault::DiskFull: return SQLITE_FULL;
    case TFault::IoError: break;
  }
  switch (Call) {
    case TCall::Write: return SQLITE_IOERR_WRITE;
    case TCall::Truncate: return SQLITE_IOERR_TRUNCATE;
    case TCall::Sync: return SQLITE_IOERR_FSYNC;
    case TCall::Delete: return SQLITE_IOERR_DELETE;
    case TCall::Lock: break;
  }
  return SQLITE_IOERR;
}

// ---------------------------------------------------------------------------
// Files: ours in front, the real one right behind it in the same allocation
// (the engine allocates szOsFile bytes for each).

struct TFile {
  // Must stay the first member: the engine hands back a sqlite3_file pointer, which RealOf() and
  // RoleOf() cast to TFile.
  sqlite3_file Base;
  sqlite3_file* Real;
  const char* Role;
  bool Reader;  // a database file opened read-only
};

sqlite3_file* RealOf(sqlite3_file* File) { return reinterpret_cast<TFile*>(File)->Real; }
const char* RoleOf(sqlite3_file* File) { return reinterpret_cast<TFile*>(File)->Role; }

const char* RoleOfFlags(int Flags) {
  if (Flags & SQLITE_OPEN_MAIN_DB) return "db";
  if (Flags & SQLITE_OPEN_MAIN_JOURNAL) return "journal";
  if (Flags & SQLITE_OPEN_WAL) return "wal";
  if (Flags & SQLITE_OPEN_SUBJOURNAL) return "statement journal";
  if (Flags & SQLITE_OPEN_SUPER_JOURNAL) return "super-journal";
  if (Flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB)) return "temporary";
  return "file";
}

// A delete comes without open flags, so the role is read off the end of the name: of the 12
// characters in "t.db-journal" the last 8 are compared. A null path counts as length 0 and is
// never read.
const char* RoleOfPath(const char* Path) {
  const std::size_t Length = Path ? std::strlen(Path) : 0;
  const auto EndsWith = [&](const char* Suffix) {
    const std::size_t N = std::strlen(Suffix);
    return Length >= N && std::strcmp(Path + Length - N, Suffix) == 0;
  };
  if (EndsWith("-journal")) return "journal";
  if (EndsWith("-wal")) return "wal";
  if (EndsWith("-shm")) return "shm";
  return "file";
}

int Close(sqlite3_file* File) {
  sqlite3_file* Real = RealOf(File);
  const int Rc = Real->pMethods->xClose(Real);
  std::lock_guard Lock(State().Mutex);
  // Falls even when the real close reports an error, to match the one that Open() added.
  --State().OpenFiles;
  return Rc;
}

int Read(sqlite3_file* File, void* Buffer, int Amount, sqlite3_int64 Offset) {
  if (reinterpret_cast<TFile*>(File)->Reader) {
    TState& S = State();
    std::lock_guard Lock(S.Mutex);
    // After FailReaders(2) the count goes 2, 1, 0 over two good reads; the third read and those
    // after it fail until the count is set anew. All read-only database files share this one
    // count.
    if (S.ReaderReadsLeft == 0) {
      ++S.Failures;
      if (S.FirstFailure.empty()) S.FirstFailure = "xRead(read-only db)";
      return SQLITE_IOERR_READ;
    }
    if (S.ReaderReadsLeft > 0) --S.ReaderReadsLeft;
  }
  return RealOf(File)->pMethods->xRead(RealOf(File), Buffer, Amount, Offset);
}

int Write(sqlite3_file* File, const void* Buffer, int Amount, sqlite3_int64 Offset) {
  // A failing call returns before the real file is touched, so a failed write leaves no partial
  // data behind. Truncate, Sync and Delete work the same way.
  if (const int Rc = Inject(TCall::Write, "xWrite", RoleOf(File))) return Rc;
  return RealOf(File)->pMethods->xWrite(RealOf(File), Buffer, Amount, Offset);
}

int Truncate(sqlite3_file* File, sqlite3_int64 Size) {
  if (const int Rc = Inject(TCall::Truncate, "xTruncate", RoleOf(File))) return Rc;
  return RealOf(File)->pMethods->xTruncate(RealOf(File), Size);
}

int Sync(sqlite3_file* File, int Flags) {
  if (const int Rc = Inject(TCall::Sync, "xSync", RoleOf(File))) return Rc;
  return RealOf(File)->pMethods->xSync(RealOf(File), Flags);
}

int FileSize(sqlite3_file* File, sqlite3_int64* Size) { return RealOf(File)->pMethods->xFileSize(RealOf(File), Size); }

// SHARED requests pass uncounted, so an armed Locked fault leaves readers alone and strikes a
// connection that wants to write.
int LockFile(sqlite3_file* File, int Level) {
  // SHARED is a reader's lock; RESERVED and up are what a writer needs.
  if (Level >= SQLITE_LOCK_RESERVED)
    if (const int Rc = Inject(TCall::Lock, Level == SQLITE_LOCK_RESERVED ? "xLock(RESERVED)" : "xLock(EXCLUSIVE)", RoleOf(File)))
      return Rc;
  return RealOf(File)->pMethods->xLock(RealOf(File), Level);
}

int Unlock(sqlite3_file* File, int Level) { return RealOf(File)->pMethods->xUnlock(RealOf(File), Level); }

int CheckReservedLock(sqlite3_file* File, int* Out) {
  return RealOf(File)->pMethods->xCheckReservedLock(RealOf(File), Out);
}

int FileControl(sqlite3_file* File, int Op, void* Arg) {
  return RealOf(File)->pMethods->xFileControl(RealOf(File), Op, Arg);
}

int SectorSize(sqlite3_file* File) { return RealOf(File)->pMethods->xSectorSize(RealOf(File)); }

int DeviceCharacteristics(sqlite3_file* File) {
  return RealOf(File)->pMethods->xDeviceCharacteristics(RealOf(File));
}

// The WAL's shared memory: passed through, except that taking the write lock
// (slot 0, exclusive) is a writer's lock request like RESERVED.
int ShmMap(sqlite3_file* File, int Region, int Size, int Extend, void volatile** Out) {
  sqlite3_file* Real = RealOf(File);
  // FileMethods offers version 3 whatever the real file has, so the engine may ask for methods
  // that the real table lacks. The version must be checked before such a pointer is used: 2 for
  // shared memory, 3 for mapping.
  if (Real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return Real->pMethods->xShmMap(Real, Region, Size, Extend, Out);
}

int ShmLock(sqlite3_file* File, int Offset, int N, int Flags) {
  sqlite3_file* Real = RealOf(File);
  if (Real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  // Releasing the lock carries SQLITE_SHM_UNLOCK instead and does not match, so it is neither
  // counted nor failed.
  if (Offset == 0 && N == 1 && Flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE))
    if (const int Rc = Inject(TCall::Lock, "xShmLock(WRITE)", "wal")) return Rc;
  return Real->pMethods->xShmLock(Real, Offset, N, Flags);
}

void ShmBarrier(sqlite3_file* File) {
  sqlite3_file* Real = RealOf(File);
  if (Real->pMethods->iVersion >= 2) Real->pMethods->xShmBarrier(Real);
}

int ShmUnmap(sqlite3_file* File, int Delete) {
  sqlite3_file* Real = RealOf(File);
  if (Real->pMethods->iVersion < 2) return SQLITE_OK;
  return Real->pMethods->xShmUnmap(Real, Delete);
}

// Memory-mapped reads; the engine never writes through a mapping.
int Fetch(sqlite3_file* File, sqlite3_int64 Offset, int Amount, void** Out) {
  sqlite3_file* Real = RealOf(File);
  if (Real->pMethods->iVersion < 3) {
    *Out = nullptr;
    // A null page with SQLITE_OK is no error: it tells the engine that there is no mapping, and it
    // reads through xRead instead.
    return SQLITE_OK;
  }
  return Real->pMethods->xFetch(Real, Offset, Amount, Out);
}

int Unfetch(sqlite3_file* File, sqlite3_int64 Offset, void* Page) {
  sqlite3_file* Real = RealOf(File);
  if (Real->pMethods->iVersion < 3) return SQLITE_OK;
  return Real->pMethods->xUnfetch(Real, Offset, Page);
}

// Filled by position, so the order must be that of sqlite3_io_methods, the version number first.
// All files share this table; what differs between them is in TFile.
const sqlite3_io_methods FileMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    LockFile,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

// ---------------------------------------------------------------------------
// The layer itself.

sqlite3_vfs* Real() { return State().Real; }

int Open(sqlite3_vfs*, const char* Name, sqlite3_file* File, int Flags, int* OutFlags) {
  auto* F = reinterpret_cast<TFile*>(File);
  F->Real = reinterpret_cast<sqlite3_file*>(F + 1);
  F->Role = RoleOfFlags(Flags);
  // Goes by the flags asked for, not by OutFlags: a database requested read-write is no reader,
  // even if it could only be opened read-only.
  F->Reader = (Flags & SQLITE_OPEN_MAIN_DB) && (Flags & SQLITE_OPEN_READONLY);
  // Cleared first so that the test after xOpen sees only what the real layer set; a stale pointer
  // would make a failed open look like a file to close.
  F->Real->pMethods = nullptr;
  const int Rc = Real()->xOpen(Real(), Name, F->Real, Flags, OutFlags);
  // The engine closes a file whose methods are set, even when opening failed.
  F->Base.pMethods = F->Real->pMethods ? &FileMethods : nullptr;
  if (F->Base.pMethods) {
    std::lock_guard Lock(State().Mutex);
    ++State().OpenFiles;
  }
  return Rc;
}

int Delete(sqlite3_vfs*, const char* Path, int SyncDir) {
  if (const int Rc = Inject(TCall::Delete, "xDelete", RoleOfPath(Path))) return Rc;
  return Real()->xDelete(Real(), Path, SyncDir);
}

int Access(sqlite3_vfs*, const char* Path, int Flags, int* Out) { return Real()->xAccess(Real(), Path, Flags, Out); }

int FullPathname(sqlite3_vfs*, const char* Path, int Size, char* Out) {
  return Real()->xFullPathname(Real(), Path, Size, Out);
}

void* DlOpen(sqlite3_vfs*, const char* Path) { return Real()->xDlOpen(Real(), Path); }
void DlError(sqlite3_vfs*, int Size, char* Out) { Real()->xDlError(Real(), Size, Out); }
void (*DlSym(sqlite3_vfs*, void* Handle, const char* Symbol))(void) { return Real()->xDlSym(Real(), Handle, Symbol); }
void DlClose(sqlite3_vfs*, void* Handle) { Real()->xDlClose(Real(), Handle); }
int Randomness(sqlite3_vfs*, int Size, char* Out) { return Real()->xRandomness(Real(), Size, Out); }

// The default busy handler decides when to give up by how often it was
// called, not by the clock, so sleeping here costs a test nothing.
int Sleep(sqlite3_vfs*, int Microseconds) {
  std::lock_guard Lock(State().Mutex);
  State().SleptUs += Microseconds;
  return Microseconds;
}

int CurrentTime(sqlite3_vfs*, double* Out) { return Real()->xCurrentTime(Real(), Out); }
int GetLastError(sqlite3_vfs*, int Size, char* Out) { return Real()->xGetLastError(Real(), Size, Out); }

int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* Out) {
  // The layer claims version 3, so this method must work over an older real layer too. The
  // fallback turns days into milliseconds: 2.5 days give 216,000,000.
  if (Real()->iVersion >= 2 && Real()->xCurrentTimeInt64) return Real()->xCurrentTimeInt64(Real(), Out);
  double Days = 0;
  const int Rc = Real()->xCurrentTime(Real(), &Days);
  *Out = static_cast<sqlite3_int64>(Days * 86400000.0);
  return Rc;
}

int SetSystemCall(sqlite3_vfs*, const char* Name, sqlite3_syscall_ptr Call) {
  return Real()->iVersion >= 3 ? Real()->xSetSystemCall(Real(), Name, Call) : SQLITE_NOTFOUND;
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* Name) {
  return Real()->iVersion >= 3 ? Real()->xGetSystemCall(Real(), Name) : nullptr;
}
const char* NextSystemCall(sqlite3_vfs*, const char* Name) {
  return Real()->iVersion >= 3 ? Real()->xNextSystemCall(Real(), Name) : nullptr;
}

// One static object, because the engine keeps the pointer while the layer is registered, and open
// connections keep it even after that.
sqlite3_vfs& Layer() {
  static sqlite3_vfs V{};
  return V;
}

constexpr const char* LayerName = "brackenfold-faults";

}  // namespace

const char* FaultName(TFault Fault) noexcept {
  switch (Fault) {
    case TFault::IoError: return "I/O error";
    case TFault::DiskFull: return "full disk";
    case TFault::Locked: return "lock held";
  }
  return "?";
}

const char* FaultMessage(TFault Fault) noexcept {
  switch (Fault) {
    case TFault::IoError: return sqlite3_errstr(SQLITE_IOERR);
    case TFault::DiskFull: return sqlite3_errstr(SQLITE_FULL);
    case TFault::Locked: return sqlite3_errstr(SQLITE_BUSY);
  }
  return "?";
}

const char* WriteFailureMessage(TFault Fault) noexcept {
  if (Fault == TFault::Locked) return "The table is locked by another program: nothing was written. Try again.";
  return FaultMessage(Fault);
}

TFaultVfs::TFaultVfs() {
  TState& S = State();
  // Registration and TState are process-wide: a second object would reset the first one's faults,
  // and its destructor would unregister the layer under it.
  if (S.Live) throw std::logic_error("TFaultVfs: only one may live at a time");
  sqlite3_vfs* Default = sqlite3_vfs_find(nullptr);
  if (!Default) throw std::runtime_error("TFaultVfs: the engine has no default file layer");
  sqlite3_vfs& V = Layer();
  // A layer left registered by an earlier object was unregistered with it;
  // the default now is the real one.
  if (!S.Real || S.OpenFiles == 0) {
    // No file is open through the layer here, so the table can be built afresh over the current
    // default. Otherwise the old table is kept, and the default must still be the layer those
    // files were opened on.
    S.Real = Default;
    V = sqlite3_vfs{};
    V.iVersion = 3;
    // With a TFile of 32 bytes and a real file of 120, the engine allocates 152, and Open() puts
    // the real file at offset 32.
    V.szOsFile = static_cast<int>(sizeof(TFile)) + Default->szOsFile;
    V.mxPathname = Default->mxPathname;
    V.zName = LayerName;
    V.xOpen = Open;
    V.xDelete = Delete;
    V.xAccess = Access;
    V.xFullPathname = FullPathname;
    V.xDlOpen = DlOpen;
    V.xDlError = DlError;
    V.xDlSym = DlSym;
    V.xDlClose = DlClose;
    V.xRandomness = Randomness;
    V.xSleep = Sleep;
    V.xCurrentTime = CurrentTime;
    V.xGetLastError = GetLastError;
    V.xCurrentTimeInt64 = CurrentTimeInt64;
    V.xSetSystemCall = SetSystemCall;
    V.xGetSystemCall = GetSystemCall;
    V.xNextSystemCall = NextSystemCall;
  } else if (Default != S.Real) {
    throw std::logic_error("TFaultVfs: the default file layer changed while files of an earlier one are open");
  }
  // Also clears what connections left open by an earlier object have counted since it went.
  Reset();
  if (sqlite3_vfs_register(&V, 1) != SQLITE_OK) throw std::runtime_error("TFaultVfs: cannot register the file layer");
  // Set last: if anything above throws, no destructor runs, and a later object must still be able
  // to start.
  S.Live = true;
}

TFaultVfs::~TFaultVfs() {
  TState& S = State();
  // Healed first, so that connections still open meet no more injected faults.
  Reset();
  sqlite3_vfs_unregister(&Layer());
  // Someone else's layer may have been made the default meanwhile; the real
  // one is what this object found and what it leaves.
  if (sqlite3_vfs_find(nullptr) != S.Real) sqlite3_vfs_register(S.Real, 1);
  S.Live = false;
  int Open;
  {
    std::lock_guard Lock(S.Mutex);
    Open = S.OpenFiles;
  }
  if (Open > 0)
    ADD_FAILURE() << Open << " file(s) still open through the fault layer: close the connections before it goes";
}

void TFaultVfs::FailWrite(int N, TFault Fault, bool Persistent) {
  TState& S = State();
  std::lock_guard Lock(S.Mutex);
  S.ResetCounters();
  // N counts from 1. With 0 or less nothing is armed, but the counters start anew, so Writes() and
  // Locks() can measure a run without faults.
  S.Armed = N > 0;
  S.Fault = Fault;
  S.Persistent = Persistent;
  S.Target = N;
}

void TFaultVfs::FailReaders(int After) {
  TState& S = State();
  std::lock_guard Lock(S.Mutex);
  S.ResetCounters();
  // Clamped because -1 means off: a negative After acts like 0 and fails the very first read.
  S.ReaderReadsLeft = std::max(After, 0);
}

void TFaultVfs::Heal() noexcept {
  std::lock_guard Lock(State().Mutex);
  // The counters are kept, so a test can heal the layer and still ask what failed; Reset() clears
  // them as well.
  State().Armed = false;
  State().ReaderReadsLeft = -1;
}

void TFaultVfs::Reset() noexcept {
  TState& S = State();
  std::lock_guard Lock(S.Mutex);
  S.Armed = false;
  S.ReaderReadsLeft = -1;
  S.ResetCounters();
}

int TFaultVfs::Writes() const noexcept {
  std::lock_guard Lock(State().Mutex);
  return State().Writes;
}

int TFaultVfs::Locks() const noexcept {
  std::lock_guard Lock(State().Mutex);
  return State().Locks;
}

int TFaultVfs::Failures() const noexcept {
  std::lock_guard Lock(State().Mutex);
  return State().Failures;
}

String TFaultVfs::FirstFailure() const {
  std::lock_guard Lock(State().Mutex);
  return State().FirstFailure;
}

int64_t TFaultVfs::BusyWaitMs() const noexcept {
  std::lock_guard Lock(State().Mutex);
  return State().SleptUs / 1000;
}

String TFaultVfs::RealVfsName() {
  // Real is null until the first TFaultVfs is made and stays set after it goes; before that the
  // engine's default is the real layer.
  sqlite3_vfs* V = State().Real ? State().Real : sqlite3_vfs_find(nullptr);
  return V && V->zName ? V->zName : "";
}

// ---------------------------------------------------------------------------

struct TLockHolder::TImpl {
  Sqlite::TConnection Db;
};

TLockHolder::TLockHolder(const String& Path, TLevel Level) {
  try {
    FImpl = std::make_unique<TImpl>(TImpl{Sqlite::TConnection(Path, SQLITE_OPEN_READWRITE, TFaultVfs::RealVfsName())});
    // Both take the lock at once, not at the first write. BEGIN IMMEDIATE keeps other writers out
    // but lets readers in; BEGIN EXCLUSIVE keeps readers out too, except in WAL mode.
    FImpl->Db.Exec(Level == Exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
  } catch (const EDatabaseError& E) {
    // When the open worked but BEGIN failed, this drops the connection, so that none is kept
    // without its lock.
    FImpl.reset();
    throw std::runtime_error("TLockHolder: cannot lock '" + Path + "': " + E.Message());
  }
}

TLockHolder::~TLockHolder() { Release(); }

void TLockHolder::Release() noexcept {
  // Null after an earlier release, so the destructor does nothing more when Release() was called
  // by hand.
  if (!FImpl) return;
  // The lock lasts as long as the transaction. Nothing is written in it here, so the rollback only
  // gives up the lock.
  if (FImpl->Db.InTransaction()) FImpl->Db.TryExec("ROLLBACK");
  FImpl.reset();
}

}  // namespace Testing

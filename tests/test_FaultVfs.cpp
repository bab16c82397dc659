// The fault layer, and the table on top of it when the disk fails: every
// injection point of a one-row update, insert and delete, failed once and
// for good, as an I/O error, a full disk and a lock another connection keeps
// past the busy timeout, in both journal modes. Each time the file holds the
// old rows or the new ones entirely (after the next connection has rolled
// back whatever the failure left), the dataset says what it holds, and a
// retry or a cancel leaves the two agreeing.

#include "FaultVfs.h"

#include "platform/ADODB.h"

#include "DataFixture.h"
#include "Sqlite_p.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

using namespace TestDb;
using namespace Testing;

namespace {

const char* const Seed = "(1,0,1,'Letters','m1'),(2,1,0,'To Anna','m2'),(3,0,0,'Notes','m3')";
const char* const RowsSql = "SELECT RefNo, Parent, IsFolder, Caption, Memo FROM T ORDER BY rowid";

// A file with the demo's table and three rows, in the journal mode given.
void CreateFile(const String& Path, const String& JournalMode) {
  TSideConnection Db(Path);
  Db.Query("PRAGMA journal_mode=" + JournalMode);
  Db.Exec(Schema("T"));
  Db.Exec(String("INSERT INTO T VALUES ") + Seed);
}

// Table T of the file, open, named "Table" (the prefix of its messages).
TADOTable* OpenTable(TComponent& Owner, const String& Path) {
  auto* Table = new TADOTable(&Owner);
  Table->SetName("Table");
  Table->SetConnectionString(ConnectionString(Path));
  Table->SetTableName("T");
  Table->Open();
  return Table;
}

// The table open on Path with row 2's caption changed to "Renamed" and not
// yet posted.
TADOTable* OpenRenamingRow2(TComponent& Owner, const String& Path) {
  TADOTable* Table = OpenTable(Owner, Path);
  if (Table->Locate("RefNo", 2, {})) {
    Table->Edit();
    Table->FieldByName("Caption")->SetAsString("Renamed");
  }
  return Table;
}

// The rows as the dataset holds them, in the form RowsSql gives them.
String DataSetRows(TDataSet& D) {
  String Result;
  D.First();
  while (!D.Eof()) {
    if (!Result.empty()) Result += ';';
    for (int I = 0; I < D.FieldCount(); ++I) {
      TField* F = D.Fields(I);
      if (I) Result += ',';
      Result += F->IsNull() ? String("-") : F->GetDataType() == ftBoolean ? String(F->GetAsBoolean() ? "1" : "0") : F->GetAsString();
    }
    D.Next();
  }
  return Result;
}

// A rollback journal the next connection must play back. A journal whose
// header is still zero (the engine writes its magic number only once the
// records behind it are synced) is cold: readers ignore it and the next
// writer overwrites it.
bool IsHotJournal(const String& Path) {
  std::ifstream In(Path, std::ios::binary);
  char First = 0;
  return In.get(First) && First != 0;
}

// Copies the database and its journal or log, not the shared memory, to
// Copy: what a program finds after this one was killed. Returns Copy.
String CopyAsCrashed(const String& Path, const String& Copy) {
  namespace fs = std::filesystem;
  for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(Copy + Suffix);
  for (const char* Suffix : {"", "-journal", "-wal"})
    if (fs::exists(Path + Suffix)) fs::copy_file(Path + Suffix, Copy + Suffix);
  return Copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// The layer on its own, with plain connections.

class FaultVfsTest : public ::testing::Test {
protected:
  TTempDir Dir;
  String DbPath = Dir.File("data.db");
};

TEST_F(FaultVfsTest, IsTheDefaultWhileItLivesAndGivesThePreviousBack) {
  sqlite3_vfs* Before = sqlite3_vfs_find(nullptr);
  ASSERT_NE(Before, nullptr);
  {
    TFaultVfs Vfs;
    EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "brackenfold-faults");
    EXPECT_EQ(TFaultVfs::RealVfsName(), Before->zName);
    EXPECT_THROW(TFaultVfs Second, std::logic_error);
  }
  EXPECT_EQ(sqlite3_vfs_find(nullptr), Before);
  TFaultVfs Again;  // and can be made again
  EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "brackenfold-faults");
}

// A plain connection without a busy handler, so that every lock point shows.
TEST_F(FaultVfsTest, FailsTheNthPointOfItsKindWithThatCallsCodeOnceOrForGood) {
  CreateFile(DbPath, "delete");
  TFaultVfs Vfs;
  auto Db = std::make_unique<Sqlite::TConnection>(DbPath, SQLITE_OPEN_READWRITE);
  // The connection reports extended codes: which write failed, not only that one did.
  const auto Run = [&](const char* Sql) { return Db->TryExec(Sql); };

  // An insert in rollback-journal mode: the journal's header and page
  // written and synced (twice: before and after its record count), the pages
  // written to the file and synced, the journal deleted.
  Vfs.Reset();
  ASSERT_EQ(Run("INSERT INTO T (RefNo) VALUES (10)"), SQLITE_OK);
  EXPECT_GE(Vfs.Writes(), 6);
  EXPECT_EQ(Vfs.Locks(), 2);  // RESERVED, then EXCLUSIVE to write the file
  EXPECT_EQ(Vfs.Failures(), 0);
  const int Writes = Vfs.Writes();

  struct TCase {
    int N;
    TFault Fault;
    bool Persistent;
    int Code;           // what the insert gives
    String First;       // the call failed first
    int SecondCode;     // what a second insert gives
  };
  const std::vector<TCase> Cases = {
      {1, TFault::IoError, false, SQLITE_IOERR_WRITE, "xWrite(journal)", SQLITE_OK},
      {1, TFault::IoError, true, SQLITE_IOERR_WRITE, "xWrite(journal)", SQLITE_IOERR_WRITE},
      {Writes, TFault::IoError, false, SQLITE_IOERR_DELETE, "xDelete(journal)", SQLITE_OK},
      {1, TFault::DiskFull, false, SQLITE_FULL, "xWrite(journal)", SQLITE_OK},
      {1, TFault::DiskFull, true, SQLITE_FULL, "xWrite(journal)", SQLITE_FULL},
      {1, TFault::Locked, false, SQLITE_BUSY, "xLock(RESERVED)(db)", SQLITE_OK},
      {2, TFault::Locked, true, SQLITE_BUSY, "xLock(EXCLUSIVE)(db)", SQLITE_BUSY},
      {Writes + 1, TFault::IoError, true, SQLITE_OK, "", SQLITE_IOERR_WRITE},  // past the insert's points
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(String(FaultName(C.Fault)) + " at " + std::to_string(C.N) + (C.Persistent ? " for good" : " once"));
    Vfs.FailWrite(C.N, C.Fault, C.Persistent);
    EXPECT_EQ(Run("INSERT INTO T (RefNo) VALUES (11)"), C.Code);
    EXPECT_EQ(Vfs.FirstFailure(), C.First);
    // For good, the rollback's own writes fail too.
    if (C.Code == SQLITE_OK) EXPECT_EQ(Vfs.Failures(), 0);
    else if (C.Persistent) EXPECT_GE(Vfs.Failures(), 1);
    else EXPECT_EQ(Vfs.Failures(), 1);
    EXPECT_EQ(Run("INSERT INTO T (RefNo) VALUES (12)"), C.SecondCode);
    Vfs.Heal();
    EXPECT_EQ(Run("SELECT count(*) FROM T"), SQLITE_OK);  // a hot journal rolled back, if one was left
  }
  Db.reset();
  EXPECT_EQ(TSideConnection(DbPath, omExisting).Query("PRAGMA integrity_check"), "ok");
}

// The busy handler gives up by the number of its retries, and each retry
// sleeps through the layer: a lock that never comes free costs the whole
// timeout in the engine's reckoning and nothing on the clock.
TEST_F(FaultVfsTest, RunsTheBusyTimeoutOutWithoutWaiting) {
  CreateFile(DbPath, "delete");
  TFaultVfs Vfs;
  Sqlite::TConnection Db(DbPath, SQLITE_OPEN_READWRITE);
  Db.SetBusyTimeout(5000);

  Vfs.FailWrite(1, TFault::Locked, true);
  EXPECT_EQ(Db.TryExec("BEGIN IMMEDIATE"), SQLITE_BUSY);
  EXPECT_GT(Vfs.Failures(), 10);  // the handler retried
  EXPECT_EQ(Vfs.BusyWaitMs(), 5000);
  std::cout << "[faults] a lock held for good: " << Vfs.Failures() << " tries in " << Vfs.BusyWaitMs()
            << " ms of the busy timeout" << std::endl;

  // Once: the handler's first retry gets the lock.
  Vfs.FailWrite(1, TFault::Locked, false);
  EXPECT_EQ(Db.TryExec("BEGIN IMMEDIATE; ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(Vfs.Failures(), 1);
  EXPECT_EQ(Vfs.BusyWaitMs(), 1);
}

// The real thing once: another connection holds the write lock, the table's
// Post waits out its lock timeout (at no cost, see above) and fails with a
// plain message; once the other lets go, the same Post goes through.
TEST_F(FaultVfsTest, RealLockOfAnotherConnectionFailsPostUntilReleased) {
  CreateFile(DbPath, "delete");
  TFaultVfs Vfs;
  {
    TComponent Owner(nullptr);
    TADOTable* Table = OpenRenamingRow2(Owner, DbPath);
    ASSERT_EQ(Table->GetState(), dsEdit);

    TLockHolder Holder(DbPath, TLockHolder::Reserved);
    EXPECT_EQ(ErrorOf([&] { Table->Post(); }), String("Table: ") + WriteFailureMessage(TFault::Locked));
    EXPECT_EQ(Vfs.BusyWaitMs(), 5000);  // the table's timeout, run out
    EXPECT_EQ(Table->GetState(), dsEdit);
    EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "Renamed");

    // Exclusive keeps readers out too.
    Holder.Release();
    TLockHolder Exclusive(DbPath, TLockHolder::Exclusive);
    EXPECT_THROW(TSideConnection(DbPath, omExisting).Query(RowsSql), EDatabaseError);
    EXPECT_EQ(ErrorOf([&] { Table->Post(); }), String("Table: ") + WriteFailureMessage(TFault::Locked));
    Exclusive.Release();

    Table->Post();
    EXPECT_EQ(Table->GetState(), dsBrowse);
    Table->Close();
  }
  EXPECT_EQ(TSideConnection(DbPath, omExisting).Query("SELECT Caption FROM T WHERE RefNo = 2"), "Renamed");
}

// A failed Post keeps the row in edit mode with its values, as datasets do:
// whatever next asks the dataset to leave edit mode (a move, Close, Append,
// Refresh) posts them, long after the error box. Whoever shows the error must
// cancel the edit if the change is to be dropped.
TEST_F(FaultVfsTest, FailedPostStaysPendingAndTheNextMovePostsIt) {
  CreateFile(DbPath, "delete");
  TFaultVfs Vfs;
  {
    TComponent Owner(nullptr);
    TADOTable* Table = OpenRenamingRow2(Owner, DbPath);
    ASSERT_EQ(Table->GetState(), dsEdit);
    Vfs.FailWrite(1, TFault::DiskFull, false);
    EXPECT_EQ(ErrorOf([&] { Table->Post(); }), "Table: database or disk is full");
    Vfs.Heal();
    EXPECT_EQ(Table->GetState(), dsEdit);
    EXPECT_EQ(TSideConnection(DbPath, omExisting).Query("SELECT Caption FROM T WHERE RefNo = 2"), "To Anna");

    Table->Next();
    EXPECT_EQ(Table->GetState(), dsBrowse);
    Table->Close();
  }
  EXPECT_EQ(TSideConnection(DbPath, omExisting).Query("SELECT Caption FROM T WHERE RefNo = 2"), "Renamed");
}

// ---------------------------------------------------------------------------
// Every injection point of one operation of the table.

namespace {

struct TWriteOp {
  const char* Name;
  // Brings the dataset to the point where Act writes.
  std::function<void(TADOTable&)> Prepare;
  std::function<void(TADOTable&)> Act;
  String After;  // the file's rows once it is done
  // What the dataset shows after a failed Act.
  TDataSetState FailedState;
  std::function<void(TADOTable&)> CheckFailed;
};

const String Before = "1,0,1,Letters,m1;2,1,0,To Anna,m2;3,0,0,Notes,m3";

const std::vector<TWriteOp>& Operations() {
  static const std::vector<TWriteOp> Ops = {
      {"update",
       [](TADOTable& T) {
         ASSERT_TRUE(T.Locate("RefNo", 2, {}));
         T.Edit();
         T.FieldByName("Caption")->SetAsString("Renamed");
       },
       [](TADOTable& T) { T.Post(); }, "1,0,1,Letters,m1;2,1,0,Renamed,m2;3,0,0,Notes,m3", dsEdit,
       [](TADOTable& T) {
         EXPECT_TRUE(T.GetModified());
         EXPECT_EQ(T.FieldByName("Caption")->GetAsString(), "Renamed");
         EXPECT_EQ(T.FieldByName("RefNo")->GetAsInteger(), 2);
       }},
      {"insert",
       [](TADOTable& T) {
         T.Append();
         T.FieldByName("RefNo")->SetAsInteger(4);
         T.FieldByName("Parent")->SetAsInteger(1);
         T.FieldByName("IsFolder")->SetAsBoolean(false);
         T.FieldByName("Caption")->SetAsString("New");
         T.FieldByName("Memo")->SetAsString("m4");
       },
       [](TADOTable& T) { T.Post(); }, Before + ";4,1,0,New,m4", dsInsert,
       [](TADOTable& T) {
         EXPECT_EQ(T.GetRecordCount(), 3);
         EXPECT_EQ(T.FieldByName("Caption")->GetAsString(), "New");
       }},
      {"delete", [](TADOTable& T) { ASSERT_TRUE(T.Locate("RefNo", 3, {})); }, [](TADOTable& T) { T.Delete(); },
       "1,0,1,Letters,m1;2,1,0,To Anna,m2", dsBrowse,
       [](TADOTable& T) {
         EXPECT_EQ(T.GetRecordCount(), 3);
         EXPECT_EQ(T.FieldByName("RefNo")->GetAsInteger(), 3);
       }},
  };
  return Ops;
}

// What one walk found.
struct TWalk {
  int Points = 0;    // injection points the operation has
  int Absorbed = 0;  // faults the engine got past on its own (busy retries)
  int HotJournals = 0;
  int KeptAfterCrash = 0;  // failures whose change a crash right after made durable
  std::vector<String> Calls;  // the call failed first at each point
};

using TWalkParam = std::tuple<int /*operation*/, TFault, const char* /*journal mode*/>;

}  // namespace

class FaultWalkTest : public ::testing::TestWithParam<TWalkParam> {
protected:
  const TWriteOp& Op() const { return Operations()[static_cast<std::size_t>(std::get<0>(GetParam()))]; }
  TFault Fault() const { return std::get<1>(GetParam()); }
  String Mode() const { return std::get<2>(GetParam()); }

  // Fails the Nth point and checks everything; false once N is past the
  // operation's points (the operation then went through unfailed).
  bool Attempt(int N, bool Persistent, TWalk& Walk);
  TWalk WalkAll(bool Persistent);

  TTempDir Dir;
  TFaultVfs Vfs;
};

bool FaultWalkTest::Attempt(int N, bool Persistent, TWalk& Walk) {
  const String Path = Dir.File((Persistent ? "p" : "o") + std::to_string(N) + ".db");
  CreateFile(Path, Mode());
  TComponent Owner(nullptr);
  TADOTable* Table = OpenTable(Owner, Path);
  Op().Prepare(*Table);

  Vfs.FailWrite(N, Fault(), Persistent);
  const String Error = ErrorOf([&] { Op().Act(*Table); });
  const bool Fired = Vfs.Failures() > 0;
  // The files as a crash right now would leave them, for a program started
  // afterwards.
  const String Crashed = CopyAsCrashed(Path, Dir.File("crashed.db"));
  Vfs.Heal();
  if (Fired) Walk.Calls.push_back(Vfs.FirstFailure());
  if (Error.empty()) {
    EXPECT_EQ(Table->GetState(), dsBrowse);
    if (Fired) ++Walk.Absorbed;
  } else {
    EXPECT_TRUE(Fired) << Error;
    EXPECT_EQ(Error, String("Table: ") + WriteFailureMessage(Fault()));
    EXPECT_EQ(Table->GetState(), Op().FailedState);
    Op().CheckFailed(*Table);
    Walk.HotJournals += IsHotJournal(Path + "-journal");
  }

  // After the crash the file holds the old rows or the new ones, whole.
  {
    TSideConnection Restarted(Crashed, omExisting);
    const String Rows = Restarted.Query(RowsSql);
    EXPECT_EQ(Restarted.Query("PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(Rows == Before || Rows == Op().After) << Rows;
    if (Error.empty()) EXPECT_EQ(Rows, Op().After) << "reported done, but lost in a crash";
    // In WAL mode a commit whose last sync failed is in the log whole, and
    // recovery finds it: a failed sync leaves durability open either way.
    else if (Mode() == "wal") Walk.KeptAfterCrash += Rows == Op().After;
    else EXPECT_EQ(Rows, Before) << "reported failed, but a crash keeps the change";
  }

  // Without a crash, a failed operation is undone for the connections that
  // come next (the table's own included, after a hot journal was left), a
  // retry or a cancel leaves dataset and file agreeing, and no write lock is
  // left behind. Half the time the table gets there first.
  const bool TableFirst = (N / 2) % 2 == 1;
  const auto Recover = [&] {
    if (Error.empty()) return;
    if (N % 2) EXPECT_EQ(ErrorOf([&] { Op().Act(*Table); }), "") << "the retry failed";
    else Table->Cancel();
    EXPECT_EQ(Table->GetState(), dsBrowse);
  };
  if (TableFirst) Recover();
  const String InTable = TableFirst ? DataSetRows(*Table) : String();
  TSideConnection Next(Path, omExisting);
  const String Rows = Next.Query(RowsSql);
  EXPECT_EQ(Next.Query("PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(IsHotJournal(Path + "-journal")) << "the hot journal was not rolled back";
  if (!TableFirst) {
    EXPECT_EQ(Rows, Error.empty() ? Op().After : Before) << Error;
    Recover();
  }
  const String Expected = Error.empty() || N % 2 ? Op().After : Before;
  EXPECT_EQ(Next.Query(RowsSql), Expected);
  EXPECT_EQ(TableFirst ? InTable : DataSetRows(*Table), Expected) << "the dataset and the file part";
  EXPECT_NO_THROW(Next.Exec("BEGIN IMMEDIATE; ROLLBACK"));
  Table->Close();
  return Fired;
}

TWalk FaultWalkTest::WalkAll(bool Persistent) {
  TWalk Walk;
  constexpr int Limit = 200;
  for (int N = 1; N <= Limit; ++N) {
    SCOPED_TRACE(String(Persistent ? "for good" : "once") + " at point " + std::to_string(N));
    if (!Attempt(N, Persistent, Walk)) return Walk;
    ++Walk.Points;
    if (HasFatalFailure()) return Walk;
  }
  ADD_FAILURE() << "the operation still met faults after " << Limit << " points";
  return Walk;
}

TEST_P(FaultWalkTest, EveryPointLeavesTheChangeWholeOrAbsent) {
  std::ostringstream Report;
  Report << "[faults] " << Op().Name << ", " << FaultName(Fault()) << ", journal_mode=" << Mode() << ":";
  int Points[2] = {0, 0};
  int HotJournals = 0;
  for (const bool Persistent : {false, true}) {
    const TWalk Walk = WalkAll(Persistent);
    Points[Persistent] = Walk.Points;
    HotJournals += Walk.HotJournals;
    Report << (Persistent ? " | for good: " : " once: ") << Walk.Points << " points";
    if (Walk.Absorbed) Report << ", " << Walk.Absorbed << " absorbed";
    if (Walk.HotJournals) Report << ", " << Walk.HotJournals << " hot journals";
    if (Walk.KeptAfterCrash) Report << ", " << Walk.KeptAfterCrash << " failed but kept after a crash";
    Report << " [";
    for (std::size_t I = 0; I < Walk.Calls.size(); ++I) Report << (I ? " " : "") << Walk.Calls[I];
    Report << "]";
  }
  std::cout << Report.str() << std::endl;
  // A fault that never met the operation would prove nothing.
  EXPECT_GT(Points[0], 0);
  EXPECT_EQ(Points[0], Points[1]);
  // The walk went through the commit, where a failure leaves a hot journal
  // for the next connection to play back.
  if (Mode() == "delete" && Fault() != TFault::Locked) {
    EXPECT_GT(HotJournals, 0);
  }
}

String WalkName(const ::testing::TestParamInfo<TWalkParam>& Info) {
  const char* const FaultNames[] = {"IoError", "DiskFull", "Locked"};
  return String(Operations()[static_cast<std::size_t>(std::get<0>(Info.param))].Name) + "_" +
         FaultNames[static_cast<int>(std::get<1>(Info.param))] + "_" + std::get<2>(Info.param);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultWalkTest,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values(TFault::IoError, TFault::DiskFull, TFault::Locked),
                                            ::testing::Values("delete", "wal")),
                         WalkName);

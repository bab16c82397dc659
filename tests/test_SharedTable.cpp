// A table others write to at the same time: another connection of the test
// (as the sqlite3 shell or another program would), or a second TADOTable on
// the same file. Every write reaches the row the dataset shows and no
// other, and only while that row is still as it was read; checks inside a
// write see the file, not the snapshot; the dataset takes in what others
// wrote and tells its data links row by row; a lock held elsewhere is
// waited for with the window alive, and every refusal names its cause.

#include "platform/ADODB.h"

#include "Controls_p.h"
#include "DataFixture.h"
#include "FaultVfs.h"
#include "Testing.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <filesystem>
#include <functional>
#include <optional>

using namespace TestDb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Rows are RefNo, Parent, IsFolder, Caption, Memo, in rowid order 1..3:
//   1 Letters (folder)   2 To Anna (in Letters)   3 Notes
const std::vector<TRow> Three = {{1, 0, true, "Letters", "m1"}, {2, 1, false, "To Anna", "m2"}, {3, 0, false, "Notes", "m3"}};

// The demo's table, T, with RefNo the key (as the tree's data link makes
// it) unless asked otherwise; refreshes only when a test asks.
class SharedTableTest : public TDataFixture {
protected:
  void Create(const std::vector<TRow>& Rows = Three) { CreateTable(DbPath, Rows, "T"); }
  void Open(TADOTable* T, bool Keyed = true) {
    T->SetConnectionString(ConnectionString(DbPath));
    T->SetTableName("T");
    T->SetRefreshInterval(0);
    T->Open();
    if (Keyed) Key(T);
  }
  static void Key(TADOTable* T) {
    TField* RefNo = T->FieldByName("RefNo");
    RefNo->SetProviderFlags(RefNo->GetProviderFlags().Include(pfInKey));
    for (const char* Name : {"Parent", "IsFolder"}) {
      TField* F = T->FieldByName(Name);
      F->SetProviderFlags(F->GetProviderFlags().Include(pfInWhere));
    }
  }
  std::vector<TRow> File() { return ReadRows(DbPath, "T"); }
  void Side(const String& Sql) { TSideConnection(DbPath, omExisting).Exec(Sql); }
};

// Row Key in edit mode with Field set, not yet posted.
void SetField(TDataSet* T, int Key, const char* Field, const Variant& Value) {
  ASSERT_TRUE(T->Locate("RefNo", Key, {})) << "no row " << Key;
  T->Edit();
  T->FieldByName(Field)->SetValue(Value);
}

// Lets the event loop run for Ms.
void Idle(int Ms) { Testing::WaitFor([] { return false; }, Ms); }

// What a data link hears of others' changes, one line per row, one entry
// per batch: "+4 Parent=0 Caption=New", "~2 Caption:To Anna>Dear Anna",
// "-3 Caption=Notes".
class TChangeLink : public TDataLink {
public:
  std::vector<std::vector<String>> Batches;
  int WholeChanges = 0;

protected:
  void RowsChanged(const TRowChanges& Changes) override {
    std::vector<String> Lines;
    TDataSet* D = GetDataSet();
    for (const TRowChange& C : Changes) {
      const TRowImage& Row = C.Kind == rcRemoved ? C.Old : C.New;
      String Line = String(C.Kind == rcAdded ? "+" : C.Kind == rcRemoved ? "-" : "~") +
                    Row.GetAsString(D->FieldByName("RefNo"));
      for (int I = 1; I < D->FieldCount(); ++I) {
        TField* F = D->Fields(I);
        if (C.Kind == rcChanged) {
          if (C.Old.GetValue(F) == C.New.GetValue(F) && C.Old.IsNull(F) == C.New.IsNull(F)) continue;
          Line += " " + F->GetFieldName() + ":" + C.Old.GetAsString(F) + ">" + C.New.GetAsString(F);
        } else if (F->GetFieldName() == "Caption") {
          Line += " Caption=" + Row.GetAsString(F);
        }
      }
      Lines.push_back(Line);
    }
    Batches.push_back(Lines);
  }
  void DataSetChanged() override { ++WholeChanges; }
};

// ---------------------------------------------------------------------------
// Row identity

// Row ids move (VACUUM) and are given again (the largest deleted, then a row
// inserted): a write by row id alone would land on another row, a memo read
// would show another row's text. Found by their key, the right rows change
// and no others; the row another deleted is neither written nor read in
// another's place.
struct TRowIdCase {
  const char* Name;
  const char* Sql;  // run by another connection after the table was read
  int Gone;         // the key that other deleted
  int Deleted;      // a key the table deletes
};

class RowIdCases : public SharedTableTest, public ::testing::WithParamInterface<TRowIdCase> {};

TEST_P(RowIdCases, WritesAndMemoReadsReachTheRowByItsKeyWhereverItsRowIdWent) {
  const TRowIdCase& C = GetParam();
  Create({{1, 0, true, "Letters", "m1"}, {2, 1, false, "To Anna", "m2"}, {3, 0, false, "Notes", "m3"},
          {4, 0, false, "Spare", "m4"}});
  Open(Table);
  Side(C.Sql);
  std::vector<TRow> Expected = File();
  const auto Row = [&Expected](int Key) -> TRow& {
    for (TRow& R : Expected)
      if (R.RefNo == TCell(Key)) return R;
    throw std::runtime_error("no row " + std::to_string(Key));
  };

  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "m3");
  SetField(Table, 3, "Caption", "Renamed");
  Table->Post();
  Row(3).Caption = TCell("Renamed");
  SetField(Table, 3, "Memo", "memo of 3");
  Table->Post();
  Row(3).Memo = TCell("memo of 3");
  SetField(Table, 2, "Parent", 0);
  Table->Post();
  Row(2).Parent = TCell(0);
  ASSERT_TRUE(Table->Locate("RefNo", C.Deleted, {}));
  Table->Delete();
  std::erase_if(Expected, [&](const TRow& R) { return R.RefNo == TCell(C.Deleted); });
  EXPECT_EQ(File(), Expected);

  ASSERT_TRUE(Table->Locate("RefNo", C.Gone, {}));
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "") << "another row's text";
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("Ghost");
  EXPECT_THROW(Table->Post(), ERowConflict);
  Table->Cancel();
  EXPECT_EQ(File(), Expected);
}

INSTANTIATE_TEST_SUITE_P(
    SharedTable, RowIdCases,
    ::testing::Values(TRowIdCase{"Vacuum", "DELETE FROM T WHERE rowid = 1; VACUUM", 1, 4},
                      TRowIdCase{"ReusedId", "DELETE FROM T WHERE RefNo = 4; INSERT INTO T VALUES (9, 0, 0, 'Intruder', 'theirs')",
                                 4, 1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Optimistic writes

// Another connection writes a row between the dataset's read and its write.
// The write goes through only where the row still holds the key and the
// columns it writes (a delete: the key and the columns flagged pfInWhere)
// as they were read; else nothing is written, the cause is named, the edit
// stays pending, and posting it again writes it over the other's, knowingly.
struct TRaceCase {
  const char* Name;
  const char* Theirs;                                  // SQL of the other connection
  std::function<void(TADOTable*)> Ours;                // a write, not yet posted or done
  std::optional<ERowConflict::TCause> Refused;         // or it goes through
  const char* Message;                                 // part of the refusal
  std::function<void(std::vector<TRow>&)> Written;     // the file after ours, from Three
};

class RaceCases : public SharedTableTest, public ::testing::WithParamInterface<TRaceCase> {};

TEST_P(RaceCases, AWriteGoesThroughOnlyWhereTheRowIsStillAsRead) {
  const TRaceCase& C = GetParam();
  Create();
  Open(Table);
  C.Ours(Table);
  Side(C.Theirs);
  const std::vector<TRow> Theirs = File();
  const bool Deleting = Table->GetState() == dsBrowse;
  const auto Act = [&] {
    if (Deleting) Table->Delete();
    else Table->Post();
  };
  if (!C.Refused) {
    EXPECT_EQ(ErrorOf(Act), "");
    std::vector<TRow> Expected = Theirs;
    C.Written(Expected);
    EXPECT_EQ(File(), Expected);
    return;
  }
  try {
    Act();
    FAIL() << "written over the other's change";
  } catch (const ERowConflict& E) {
    EXPECT_EQ(E.Cause(), *C.Refused);
    EXPECT_THAT(E.Message(), HasSubstr(C.Message));
    EXPECT_THAT(E.Message(), HasSubstr("nothing was"));
  }
  EXPECT_EQ(File(), Theirs) << "nothing may be written";
  if (Deleting || *C.Refused == ERowConflict::rcDeleted) return;
  // Told, the user posts again: now it is the user's choice to write over.
  EXPECT_EQ(Table->GetState(), dsEdit);
  Table->Post();
  std::vector<TRow> Expected = Theirs;
  C.Written(Expected);
  EXPECT_EQ(File(), Expected);
}

const auto Rename2 = [](TADOTable* T) { SetField(T, 2, "Caption", "Mine"); };
const auto Move2 = [](TADOTable* T) { SetField(T, 2, "Parent", 3); };
const auto Memo2 = [](TADOTable* T) { SetField(T, 2, "Memo", "my memo"); };
const auto Delete2 = [](TADOTable* T) { ASSERT_TRUE(T->Locate("RefNo", 2, {})); };
const auto Renamed2 = [](std::vector<TRow>& R) { R[1].Caption = TCell("Mine"); };
const auto Moved2 = [](std::vector<TRow>& R) { R[1].Parent = TCell(3); };
const auto MemoOf2 = [](std::vector<TRow>& R) { R[1].Memo = TCell("my memo"); };
const auto Deleted2 = [](std::vector<TRow>& R) { R.erase(R.begin() + 1); };

INSTANTIATE_TEST_SUITE_P(
    SharedTable, RaceCases,
    ::testing::Values(
        TRaceCase{"RenameAfterTheirRename", "UPDATE T SET Caption = 'Theirs' WHERE RefNo = 2", Rename2,
                  ERowConflict::rcChanged, "Someone else changed the row (RefNo 2)", Renamed2},
        TRaceCase{"RenameAfterTheirMove", "UPDATE T SET Parent = 0 WHERE RefNo = 2", Rename2, std::nullopt, "",
                  Renamed2},
        TRaceCase{"MoveAfterTheirRename", "UPDATE T SET Caption = 'Theirs' WHERE RefNo = 2", Move2, std::nullopt, "",
                  Moved2},
        TRaceCase{"MoveAfterTheirMove", "UPDATE T SET Parent = 0 WHERE RefNo = 2", Move2, ERowConflict::rcChanged,
                  "Someone else changed", Moved2},
        TRaceCase{"RenameAfterTheirDelete", "DELETE FROM T WHERE RefNo = 2", Rename2, ERowConflict::rcDeleted,
                  "Someone else deleted the row (RefNo 2)", Renamed2},
        TRaceCase{"RenameAfterTheirKeyChange", "UPDATE T SET RefNo = 20 WHERE RefNo = 2", Rename2,
                  ERowConflict::rcDeleted, "Someone else deleted", Renamed2},
        TRaceCase{"MemoAfterTheirMemo", "UPDATE T SET Memo = 'their memo' WHERE RefNo = 2", Memo2,
                  ERowConflict::rcChanged, "Someone else changed", MemoOf2},
        TRaceCase{"MemoAfterTheirRename", "UPDATE T SET Caption = 'Theirs' WHERE RefNo = 2", Memo2, std::nullopt, "",
                  MemoOf2},
        TRaceCase{"DeleteAfterTheirDelete", "DELETE FROM T WHERE RefNo = 2", Delete2, ERowConflict::rcDeleted,
                  "nothing was deleted", Deleted2},
        TRaceCase{"DeleteAfterTheirMove", "UPDATE T SET Parent = 0 WHERE RefNo = 2", Delete2,
                  ERowConflict::rcChanged, "Someone else changed", Deleted2},
        TRaceCase{"DeleteAfterTheirKindChange", "UPDATE T SET IsFolder = 1 WHERE RefNo = 2", Delete2,
                  ERowConflict::rcChanged, "Someone else changed", Deleted2},
        TRaceCase{"DeleteAfterTheirRename", "UPDATE T SET Caption = 'Theirs' WHERE RefNo = 2", Delete2, std::nullopt,
                  "", Deleted2}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Two tables on one file, as two windows of the program: the second to
// write loses the race and is told; neither overwrites the other.
TEST_F(SharedTableTest, OfTwoTablesOnOneFileTheSecondToWriteARowIsRefused) {
  Create();
  auto* Other = new TADOTable(&Owner);
  Other->SetName("Other");
  Open(Table);
  Open(Other);
  SetField(Table, 3, "Caption", "From the first");
  SetField(Other, 3, "Caption", "From the second");
  Table->Post();
  EXPECT_THAT(ErrorOf([&] { Other->Post(); }), HasSubstr("Other: Someone else changed the row (RefNo 3)"));
  EXPECT_EQ(File()[2].Caption, TCell("From the first"));
  Other->Cancel();
  EXPECT_TRUE(Other->RefreshChanges());
  ASSERT_TRUE(Other->Locate("RefNo", 3, {}));
  EXPECT_EQ(Other->FieldByName("Caption")->GetAsString(), "From the first");
}

// Without a key, the row is found by every column the dataset holds: a
// change anywhere in it refuses the write (changed or deleted, nobody can
// tell which); a change to large text it does not hold does not.
TEST_F(SharedTableTest, WithoutAKeyEveryColumnHeldFindsTheRow) {
  Create();
  Open(Table, /*Keyed=*/false);
  SetField(Table, 2, "Parent", 0);
  Side("UPDATE T SET Caption = 'Theirs' WHERE RefNo = 2");
  try {
    Table->Post();
    FAIL() << "written";
  } catch (const ERowConflict& E) {
    EXPECT_EQ(E.Cause(), ERowConflict::rcUnknown);
    EXPECT_THAT(E.Message(), HasSubstr("changed or deleted the row since"));
  }
  Table->Cancel();
  ASSERT_TRUE(Table->RefreshChanges());
  SetField(Table, 2, "Parent", 0);
  Side("UPDATE T SET Memo = 'their memo' WHERE RefNo = 2");
  Table->Post();
  EXPECT_EQ(File()[1], TRow(2, 0, false, "Theirs", "their memo"));
}

// ---------------------------------------------------------------------------
// Provider flags and what says which row is which

TEST_F(SharedTableTest, AFieldWithoutPfInUpdateCannotBeWritten) {
  Create();
  Open(Table);
  TField* Caption = Table->FieldByName("Caption");
  EXPECT_TRUE(Caption->GetProviderFlags().Contains(pfInUpdate));
  Caption->SetProviderFlags({pfInWhere});
  Table->Edit();
  EXPECT_THAT(ErrorOf([&] { Caption->SetAsString("x"); }), HasSubstr("Field 'Caption' cannot be modified"));
  Table->Cancel();
}

// A declared primary key says which row is which on its own; a table
// without row ids has one, and is written by it.
TEST_F(SharedTableTest, ADeclaredPrimaryKeyIsTheKeyAndATableWithoutRowIdsIsWrittenByIt) {
  for (const char* Suffix : {"", " WITHOUT ROWID"}) {
    SCOPED_TRACE(Suffix[0] ? "without row ids" : "with row ids");
    const String Path = Dir.File(std::string("pk") + (Suffix[0] ? "1" : "0") + ".db");
    TSideConnection Db(Path);
    Db.Exec(String("CREATE TABLE T (Code TEXT PRIMARY KEY, Caption TEXT, Memo MEMO)") + Suffix +
            "; INSERT INTO T VALUES ('b', 'Bee', 'mb'), ('a', 'Ay', 'ma')");
    TComponent Owner2(nullptr);
    auto* T = new TADOTable(&Owner2);
    T->SetConnectionString(ConnectionString(Path));
    T->SetTableName("T");
    T->SetRefreshInterval(0);
    T->Open();
    EXPECT_TRUE(T->FieldByName("Code")->GetProviderFlags().Contains(pfInKey));
    EXPECT_TRUE(T->CanModify());
    ASSERT_TRUE(T->Locate("Code", "b", {}));
    EXPECT_EQ(T->FieldByName("Memo")->GetAsString(), "mb");
    T->Edit();
    T->FieldByName("Caption")->SetAsString("Bee!");
    T->Post();
    Db.Exec("UPDATE T SET Caption = 'theirs' WHERE Code = 'a'");
    ASSERT_TRUE(T->Locate("Code", "a", {}));
    T->Edit();
    T->FieldByName("Caption")->SetAsString("mine");
    EXPECT_THROW(T->Post(), ERowConflict);
    T->Cancel();
    T->Append();
    T->FieldByName("Code")->SetAsString("c");
    T->FieldByName("Caption")->SetAsString("Sea");
    T->Post();
    ASSERT_TRUE(T->Locate("Code", "b", {}));
    T->Delete();
    EXPECT_EQ(Db.Query("SELECT Code, Caption FROM T ORDER BY Code"), "a,theirs;c,Sea");
  }
}

// A view's rows cannot be told apart to write them: it opens read-only,
// says why, and still shows every row's large text.
TEST_F(SharedTableTest, AViewOpensReadOnlySaysWhyAndShowsItsLargeText) {
  Create();
  Side("CREATE VIEW V AS SELECT * FROM T WHERE IsFolder = 0");
  Table->SetConnectionString(ConnectionString(DbPath));
  Table->SetTableName("V");
  Table->Open();
  EXPECT_FALSE(Table->CanModify());
  EXPECT_THAT(Table->GetReadOnlyReason(), HasSubstr("'V' is a view"));
  EXPECT_THAT(ErrorOf([&] { Table->Edit(); }), HasSubstr("Cannot modify a read-only dataset: 'V' is a view"));
  String Memos;
  for (Table->First(); !Table->Eof(); Table->Next()) Memos += Table->FieldByName("Memo")->GetAsString() + ";";
  EXPECT_EQ(Memos, "m2;m3;");
  // Others change the table under the view: the view follows.
  Side("UPDATE T SET Memo = 'new' WHERE RefNo = 3");
  EXPECT_TRUE(Table->RefreshChanges());
  Table->Last();
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "new");
}

// ---------------------------------------------------------------------------
// Checks inside a write

// A check sees the table as the file holds it, not as the dataset read it:
// rows another connection added, changed or deleted since count. Nothing
// another connection wrote can slip in between the check and the write.
TEST_F(SharedTableTest, AWriteCheckSeesTheFileAsItIsInsideTheWrite) {
  Create();
  Open(Table);
  TField* RefNo = Table->FieldByName("RefNo");
  TField* Parent = Table->FieldByName("Parent");
  struct TSeen {
    Variant MaxKey, MaxParent;
    bool Has4 = false, Has1 = false, ThreeReachesOne = false, LoopEnds = true;
  };
  const auto Look = [&](TSeen& Seen) {
    return [&, RefNo, Parent](TWriteContext& Stored) {
      EXPECT_EQ(Stored.Kind(), ukModify);
      Seen.MaxKey = Stored.StoredMax(RefNo);
      Seen.MaxParent = Stored.StoredMax(Parent);
      Seen.Has4 = Stored.StoredExists(RefNo, 4);
      Seen.Has1 = Stored.StoredExists(RefNo, 1);
      Seen.ThreeReachesOne = Stored.StoredChainReaches(RefNo, Parent, 3, 1);
    };
  };
  // As read: nothing changed since.
  TSeen Before;
  SetField(Table, 2, "Caption", "a");
  Table->Post(Look(Before));
  EXPECT_EQ(Before.MaxKey, Variant(3));
  EXPECT_EQ(Before.MaxParent, Variant(1));
  EXPECT_FALSE(Before.Has4);
  EXPECT_TRUE(Before.Has1);
  EXPECT_FALSE(Before.ThreeReachesOne);

  // Another connection adds row 4 under a parent 70 no row has, moves 3
  // into 2 (so below 1) and deletes nothing.
  Side("INSERT INTO T VALUES (4, 70, 0, 'Theirs', NULL); UPDATE T SET Parent = 2 WHERE RefNo = 3");
  TSeen After;
  SetField(Table, 2, "Caption", "b");
  Table->Post(Look(After));
  EXPECT_EQ(After.MaxKey, Variant(4));
  EXPECT_EQ(After.MaxParent, Variant(70));
  EXPECT_TRUE(After.Has4);
  EXPECT_TRUE(After.ThreeReachesOne);

  // A loop of parents in the file ends the walk.
  Side("UPDATE T SET Parent = 3 WHERE RefNo = 1");
  bool Reaches = true;
  SetField(Table, 2, "Caption", "c");
  Table->Post([&](TWriteContext& Stored) { Reaches = Stored.StoredChainReaches(RefNo, Parent, 1, 99); });
  EXPECT_FALSE(Reaches);
}

// A check may set what is written, or refuse the write: then nothing is
// written and the row stays in edit mode with its values.
TEST_F(SharedTableTest, AWriteCheckSetsValuesOrRefusesTheWrite) {
  Create();
  Open(Table);
  TField* RefNo = Table->FieldByName("RefNo");
  Side("INSERT INTO T VALUES (8, 0, 0, 'Theirs', NULL)");  // the table has not read it
  Table->Append();
  RefNo->SetAsInteger(4);
  Table->FieldByName("Caption")->SetAsString("Mine");
  Table->Post([&](TWriteContext& Stored) {
    EXPECT_EQ(Stored.Kind(), ukInsert);
    Stored.SetValue(RefNo, Stored.StoredMax(RefNo).AsLargeInt() + 1);
  });
  EXPECT_EQ(RefNo->GetAsInteger(), 9);
  EXPECT_EQ(File().back(), TRow(9, nullptr, nullptr, "Mine", nullptr));

  SetField(Table, 2, "Caption", "Refused");
  EXPECT_EQ(ErrorOf([&] { Table->Post([](TWriteContext&) { throw EDatabaseError("not now"); }); }), "not now");
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_EQ(File()[1].Caption, TCell("To Anna"));
  Table->Cancel();
}

// Each data link is asked inside every delete, with the row as held and the
// table as stored (here a row of another's below it, not yet read), and may
// refuse it: nothing is deleted, what it raised goes out as it came, and the
// row stays current.
class TDeleteCheckLink : public TDataLink {
public:
  std::function<void(TWriteContext&)> Check;
  void CheckDelete(TWriteContext& Stored) override {
    if (Check) Check(Stored);
  }
};

TEST_F(SharedTableTest, ADataLinkChecksEveryDeleteAgainstTheTableAsStored) {
  Create();
  Open(Table);
  TDeleteCheckLink Link;
  Link.SetDataSource(Source);
  TField* RefNo = Table->FieldByName("RefNo");
  TField* Parent = Table->FieldByName("Parent");
  std::vector<Variant> Asked;
  Link.Check = [&](TWriteContext& Stored) {
    EXPECT_EQ(Stored.Kind(), ukDelete);
    Asked.push_back(Stored.OldValue(RefNo));
    if (Stored.StoredExists(Parent, Stored.OldValue(RefNo))) throw EDatabaseError("rows hang below it");
  };
  Side("INSERT INTO T VALUES (4, 3, 0, 'Theirs', NULL)");
  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  EXPECT_EQ(ErrorOf([&] { Table->Delete(); }), "rows hang below it");
  EXPECT_EQ(RefNo->GetAsInteger(), 3);
  EXPECT_EQ(Table->GetState(), dsBrowse);
  EXPECT_EQ(File().size(), 4u);

  Side("DELETE FROM T WHERE RefNo = 4");
  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  EXPECT_EQ(ErrorOf([&] { Table->Delete(); }), "");
  EXPECT_EQ(Asked, (std::vector<Variant>{3, 3}));
  EXPECT_EQ(File(), (std::vector<TRow>{Three[0], Three[1]}));

  // With the table as read, the look goes by the rows held and indexes
  // Parent for it, the row about to go among them; refused, then let
  // through, the row leaves that index as it leaves the others, and a
  // search by Parent finds the rows that are left.
  Side("INSERT INTO T VALUES (3, 0, 0, 'Notes', 'm3')");
  Table->Refresh();
  bool Refuse = true;
  Link.Check = [&](TWriteContext& Stored) {
    Stored.StoredExists(Parent, Variant(99));
    if (Refuse) throw EDatabaseError("not now");
  };
  ASSERT_TRUE(Table->Locate("RefNo", 1, {}));
  EXPECT_EQ(ErrorOf([&] { Table->Delete(); }), "not now");
  Refuse = false;
  ASSERT_TRUE(Table->Locate("RefNo", 1, {}));
  EXPECT_EQ(ErrorOf([&] { Table->Delete(); }), "");
  EXPECT_EQ(File(), (std::vector<TRow>{Three[1], Three[2]}));
  ASSERT_TRUE(Table->Locate("Parent", 0, {}));
  EXPECT_EQ(RefNo->GetAsInteger(), 3);
  ASSERT_TRUE(Table->Locate("Parent", 1, {}));
  EXPECT_EQ(RefNo->GetAsInteger(), 2);
}

// ---------------------------------------------------------------------------
// Taking in what others wrote

TEST_F(SharedTableTest, RefreshTellsTheLinksEachRowAddedChangedAndRemovedInOneBatch) {
  Create();
  Open(Table);
  TChangeLink Link;
  Link.SetDataSource(Source);
  EXPECT_FALSE(Table->RefreshChanges()) << "nothing written since the table was read";
  Side("UPDATE T SET Caption = 'Dear Anna', Parent = 0 WHERE RefNo = 2; DELETE FROM T WHERE RefNo = 3;"
       "INSERT INTO T VALUES (4, 1, 0, 'New', NULL)");
  Link.WholeChanges = 0;
  EXPECT_TRUE(Table->RefreshChanges());
  ASSERT_EQ(Link.Batches.size(), 1u);
  EXPECT_THAT(Link.Batches[0], ElementsAre("~2 Parent:1>0 Caption:To Anna>Dear Anna", "+4 Caption=New", "-3 Caption=Notes"));
  EXPECT_EQ(Link.WholeChanges, 0) << "a link that applies the batch hears of no change of the whole";
  EXPECT_EQ(Table->GetRecordCount(), 3);
  EXPECT_FALSE(Table->RefreshChanges());
  EXPECT_EQ(Link.Batches.size(), 1u);
}

// A VACUUM gives every row another id and changes no row: the rows are
// read again, matched by key, and nobody is told of a change.
TEST_F(SharedTableTest, RowsThatOnlyMovedAreNoChange) {
  Create();
  Open(Table);
  TChangeLink Link;
  Link.SetDataSource(Source);
  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  Side("DELETE FROM T WHERE RefNo = 1; INSERT INTO T VALUES (1, 0, 1, 'Letters', 'm1'); VACUUM");
  EXPECT_TRUE(Table->RefreshChanges());
  EXPECT_TRUE(Link.Batches.empty());
  EXPECT_EQ(Table->FieldByName("RefNo")->GetAsInteger(), 3) << "the current row stays the same row";
  SetField(Table, 3, "Caption", "after the vacuum");
  Table->Post();
  EXPECT_EQ(File()[1].Caption, TCell("after the vacuum"));
}

// The current row is the same row after the refresh wherever it moved; a
// row being edited keeps what was typed; the large text of the current row
// changed by another is a change of its own.
TEST_F(SharedTableTest, RefreshKeepsTheCurrentRowAndWhatIsBeingTyped) {
  Create();
  Open(Table);
  TChangeLink Link;
  Link.SetDataSource(Source);
  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "m3");
  Side("DELETE FROM T WHERE RefNo = 1; UPDATE T SET Memo = 'their m3' WHERE RefNo = 3");
  EXPECT_TRUE(Table->RefreshChanges());
  EXPECT_EQ(Table->GetRecNo(), 2);
  EXPECT_EQ(Table->FieldByName("RefNo")->GetAsInteger(), 3);
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "their m3");
  ASSERT_EQ(Link.Batches.size(), 1u);
  EXPECT_THAT(Link.Batches[0], ElementsAre("~3 Memo:m3>their m3", "-1 Caption=Letters"));

  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("typed");
  Side("UPDATE T SET Caption = 'theirs' WHERE RefNo = 2");
  EXPECT_TRUE(Table->RefreshChanges());
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "typed");
  EXPECT_EQ(Table->FieldByName("Caption")->GetOldValue(), Variant("Notes"));
  Table->Post();
  EXPECT_EQ(File()[1].Caption, TCell("typed"));
}

// An edit whose row another deleted ends: the links hear of the row gone,
// then the user is told that what was typed could not be written.
TEST_F(SharedTableTest, AnEditWhoseRowWasDeletedEndsWithTheMessage) {
  Create();
  Open(Table);
  TChangeLink Link;
  Link.SetDataSource(Source);
  SetField(Table, 2, "Caption", "typed");
  Side("DELETE FROM T WHERE RefNo = 2");
  try {
    Table->RefreshChanges();
    FAIL() << "no word of the edit lost";
  } catch (const ERowConflict& E) {
    EXPECT_EQ(E.Cause(), ERowConflict::rcDeleted);
    EXPECT_THAT(E.Message(), HasSubstr("Table: Someone else deleted the row being edited"));
  }
  ASSERT_EQ(Link.Batches.size(), 1u);
  EXPECT_THAT(Link.Batches[0], ElementsAre("-2 Caption=To Anna"));
  EXPECT_EQ(Table->GetState(), dsBrowse);
  EXPECT_EQ(Table->GetRecordCount(), 2);
}

// On its own the table looks about once a second and when the application
// becomes active, and takes what it finds in only when no handler is at
// work: never while input is held back, nor while its controls are
// disabled (someone is walking its rows).
TEST_F(SharedTableTest, OnItsOwnTheTableLooksOnATimerAndOnActivationWhenNothingIsAtWork) {
  Create();
  Open(Table);
  TChangeLink Link;
  Link.SetDataSource(Source);
  TForm Form(nullptr);
  Testing::ShowForm(&Form);

  Table->SetRefreshInterval(20);
  Side("UPDATE T SET Caption = 'one' WHERE RefNo = 1");
  Table->DisableControls();
  Idle(100);
  EXPECT_TRUE(Link.Batches.empty()) << "while the controls are disabled";
  Table->EnableControls();
  EXPECT_TRUE(Testing::WaitFor([&] { return Link.Batches.size() == 1; }));

  Side("UPDATE T SET Caption = 'two' WHERE RefNo = 1");
  {
    const TApplication::THandlerScope Working;
    Idle(100);
  }
  EXPECT_EQ(Link.Batches.size(), 1u) << "while a handler is at work";
  EXPECT_TRUE(Testing::WaitFor([&] { return Link.Batches.size() == 2; }));

  Table->SetRefreshInterval(0);
  Side("UPDATE T SET Caption = 'three' WHERE RefNo = 1");
  Idle(60);
  EXPECT_EQ(Link.Batches.size(), 2u) << "the timer is off";
  Testing::SwitchAwayAndBack(&Form);
  EXPECT_TRUE(Testing::WaitFor([&] { return Link.Batches.size() == 3; })) << "on the application's activation";
}

// Each write asks whether others wrote first; when they have, the table
// reads their changes as soon as nothing is at work, without being asked.
TEST_F(SharedTableTest, AWriteThatFindsOthersWroteFirstMakesTheTableReadTheirChanges) {
  Create();
  Open(Table);
  TChangeLink Link;
  Link.SetDataSource(Source);
  Side("UPDATE T SET Caption = 'theirs' WHERE RefNo = 1");
  SetField(Table, 3, "Caption", "mine");
  Table->Post();
  EXPECT_TRUE(Link.Batches.empty());
  Testing::ProcessEvents();
  ASSERT_EQ(Link.Batches.size(), 1u);
  EXPECT_THAT(Link.Batches[0], ElementsAre("~1 Caption:Letters>theirs"));
}

// ---------------------------------------------------------------------------
// Waiting for a lock, and refusals that name their cause

// While another program holds the lock, the write waits with the window
// alive: timers and paints go on, the wait cursor shows, the user's input
// stays queued. A lock let go during the wait lets the write through; a
// lock kept gives one plain message, and nothing is written.
TEST_F(SharedTableTest, AWriteWaitsForALockWithTheWindowAliveAndThenSaysItPlainly) {
  Create();
  Open(Table);
  Table->SetLockTimeout(300);
  TForm Form(nullptr);
  Testing::ShowForm(&Form);
  QWindow* Window = PlatformInternal::WidgetOf(&Form)->windowHandle();
  int Keys = 0;
  struct TKeyCounter : QObject {
    int& Count;
    explicit TKeyCounter(int& C) : Count(C) {}
    bool eventFilter(QObject* Watched, QEvent* E) override {
      if (E->type() == QEvent::KeyPress && Watched->isWidgetType()) ++Count;
      return false;
    }
  } Counter(Keys);
  qApp->installEventFilter(&Counter);

  for (const bool LetGo : {true, false}) {
    SCOPED_TRACE(LetGo ? "let go during the wait" : "kept");
    auto Holder = std::make_unique<Testing::TLockHolder>(DbPath, Testing::TLockHolder::Reserved);
    Keys = 0;
    // A key from the window system, queued while the write waits.
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
        Window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    bool Ticked = false;
    TCursor Cursor = crDefault;
    int KeysDuringWait = -1;
    QTimer::singleShot(100, [&] {
      Ticked = true;
      Cursor = Testing::OverrideCursor();
      KeysDuringWait = Keys;
      if (LetGo) Holder->Release();
    });
    SetField(Table, 2, "Caption", LetGo ? "through" : "blocked");
    const String Error = ErrorOf([&] { Table->Post(); });
    EXPECT_TRUE(Ticked) << "timers went on during the wait";
    EXPECT_EQ(Cursor, crHourGlass);
    EXPECT_EQ(KeysDuringWait, 0) << "input was let through during the wait";
    EXPECT_EQ(Testing::OverrideCursor(), crDefault);
    Holder.reset();
    Testing::ProcessEvents();
    EXPECT_EQ(Keys, 1) << "the input queued during the wait is handled after it";
    if (LetGo) {
      EXPECT_EQ(Error, "");
      EXPECT_EQ(File()[1].Caption, TCell("through"));
    } else {
      EXPECT_EQ(Error, "Table: The table is locked by another program: nothing was written. Try again.");
      EXPECT_EQ(File()[1].Caption, TCell("through"));
      EXPECT_EQ(TestDb::IntegrityCheck(DbPath), "ok");
      Table->Cancel();
    }
  }
  qApp->removeEventFilter(&Counter);
}

// The refusals that are nobody's lock say what they are: a read-only folder
// (reached through a symbolic link too), a file deleted, moved or replaced
// while the table was open, a trigger that ignored the write.
TEST_F(SharedTableTest, RefusalsNameTheirRealCause) {
  // A symbolic link in a writable folder to a database in one that is not.
  const String Locked = Dir.File("locked");
  fs::create_directory(Locked);
  const String Real = Locked + "/real.db";
  CreateTable(Real, Three, "T");
  fs::permissions(Locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_symlink(Real, DbPath);
  Open(Table);
  EXPECT_FALSE(Table->CanModify());
  EXPECT_THAT(Table->GetReadOnlyReason(),
              HasSubstr("the folder '" + fs::canonical(Locked).string() + "' cannot be written"));
  Table->Close();
  fs::permissions(Locked, fs::perms::owner_write, fs::perm_options::add);
  fs::remove(DbPath);

  Create();
  Open(Table);
  SetField(Table, 2, "Caption", "x");
  fs::rename(DbPath, DbPath + ".moved");
  EXPECT_THAT(ErrorOf([&] { Table->Post(); }), HasSubstr("was deleted or moved while the table was open: nothing was written"));
  CreateTable(DbPath, Three, "T");  // another file where it was
  EXPECT_THAT(ErrorOf([&] { Table->Post(); }), HasSubstr("was replaced by another file while the table was open"));
  Table->Cancel();
  Table->Close();

  Open(Table);
  Side("CREATE TRIGGER Keep BEFORE UPDATE ON T BEGIN SELECT RAISE(IGNORE); END;"
       "CREATE TRIGGER KeepRows BEFORE DELETE ON T BEGIN SELECT RAISE(IGNORE); END;"
       "CREATE TRIGGER NoNew BEFORE INSERT ON T BEGIN SELECT RAISE(IGNORE); END");
  SetField(Table, 2, "Caption", "ignored");
  EXPECT_EQ(ErrorOf([&] { Table->Post(); }),
            "Table: A trigger of table 'T' ignored the change to the row (RefNo 2): nothing was written");
  Table->Cancel();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  EXPECT_THAT(ErrorOf([&] { Table->Delete(); }), HasSubstr("A trigger of table 'T' ignored the change"));
  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(7);
  EXPECT_THAT(ErrorOf([&] { Table->Post(); }), HasSubstr("A trigger of table 'T' ignored the change"));
  Table->Cancel();
  EXPECT_EQ(File(), Three);
}

}  // namespace

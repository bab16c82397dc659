// The tree when others write to its table: another program through the
// sqlite3 shell (a connection of the test), or a second window of the demo
// on the same file. Every write of the tree reaches the row it shows and
// only while that row is as shown; the user who loses a race is told and
// nothing is lost, duplicated or looped; the tree follows what others
// wrote in place, keeping what the user had open, selected, scrolled to and
// was typing.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/DBCtrls.h"
#include "platform/LargePages.h"
#include "platform/Locale.h"
#include "platform/Streaming.h"
#include "FaultVfs.h"
#include "Backend.h"
#include "PgServer.h"
#include "ShownTree.h"
#include "Testing.h"
#include "TestDatabase.h"
#include "TreeDump.h"
#include "TreeForm.h"
#include "TreeViewProbe.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <gmock/gmock.h>

#include <QTimer>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using TestDb::TCell;
using TestDb::TRow;
using ::testing::HasSubstr;

namespace {

// The demo's window, counting the nodes the tree deletes: a rebuild would
// delete them all.
class TSharedForm : public TestForm::TTreeTestForm {
public:
  explicit TSharedForm(TComponent* AOwner) : TTreeTestForm(AOwner) {
    Read({"SharedForm", "OnDeletion = NodeDeleted", 520, 480, 300});
  }
  int Deleted = 0;
  void NodeDeleted(TObject*, TTreeNode*) { ++Deleted; }
};

const bool SharedFormRegistered = [] {
  RegisterClass<TSharedForm, TestForm::TTreeTestForm>("TSharedForm").Method("NodeDeleted", &TSharedForm::NodeDeleted);
  return true;
}();

// One window of the demo on the file, driven as a person would; every
// gesture makes its window the active one first.
class TWindow {
public:
  explicit TWindow(const std::string& Path) : FPath(Path) {
    Form = new TSharedForm(nullptr);
    Tree = Form->DBTV;
    Table = Form->Table;
    Navigator = Form->DBNavigator;
    // The table takes in others' changes when the test says (Follow),
    // unless it turns that on: a race needs a window that has not looked.
    Table->SetAutoRefresh(false);
    Form->OpenOn(Path);
    Testing::SetFocusTo(Tree);
  }
  ~TWindow() { delete Form; }
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  TTreeNode* Node(const String& Text) const { return TestTree::NodeNamed(Tree, Text); }
  TTreeNode* NodeOf(int Key) const {
    for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
      if (N->GetData() == Key && N->GetParent()) return N;
    return nullptr;
  }
  TPoint At(const String& Text) const { return TestTree::PointOf(Tree, Text); }
  void Activate() {
    if (!Testing::FocusedControl() || GetParentForm(Testing::FocusedControl()) != Form) Testing::SetFocusTo(Tree);
  }
  void Click(const String& Text) {
    Activate();
    const TPoint P = At(Text);
    Testing::Click(Tree, P.X, P.Y);
  }
  void Select(const String& Text) {
    Activate();
    if (Tree->GetSelected() != Node(Text)) Click(Text);
    if (Testing::FocusedControl() != Tree) Testing::SetFocusTo(Tree);
  }
  // F2, the text typed over the label, ended with Key.
  void Rename(const String& Text, const String& To, uint16_t Key = VK_RETURN) {
    Select(Text);
    Testing::PressKey(VK_F2);
    TypeLabel(To, Key);
  }
  void StartRename(const String& Text, const String& To) {
    Select(Text);
    Testing::PressKey(VK_F2);
    ASSERT_TRUE(Testing::WaitFor([&] { return Tree->IsEditing(); })) << "no in-place editor";
    Testing::PressKey('A', {ssCtrl});
    Testing::TypeText(To);
  }
  void TypeLabel(const String& To, uint16_t Key = VK_RETURN) {
    ASSERT_TRUE(Testing::WaitFor([&] { return Tree->IsEditing(); })) << "no in-place editor";
    Testing::PressKey('A', {ssCtrl});
    Testing::TypeText(To);
    Testing::PressKey(Key);
    Testing::WaitFor([&] { return !Tree->IsEditing(); });
  }
  // The navigator's Insert on Parent; the new node named Name. Questions
  // answered by the caller's scripted dialogs.
  void Insert(const String& Parent, const String& Name) {
    Select(Parent);
    Testing::ClickChild(Navigator, "nbInsert");
    if (Tree->IsEditing()) TypeLabel(Name);
  }
  void Delete(const String& Text) {
    Select(Text);
    Testing::ClickChild(Navigator, "nbDelete");
  }
  void Drag(const String& From, const String& To) {
    Activate();
    Testing::DragAndDrop(Tree, At(From), Tree, At(To));
  }
  // Types Text at the end of the memo of the selected node's row.
  void TypeMemo(const String& Row, const String& Text) {
    Select(Row);
    Testing::SetFocusTo(Form->Memo);
    Testing::PressKey(VK_END, {ssCtrl});
    Testing::TypeText(Text);
  }
  // Takes in what others wrote, as the table does on its own.
  void Follow() {
    Table->RefreshChanges();
    Testing::ProcessEvents();
  }
  String Shown() const { return TestTree::Dump(Tree); }

  TSharedForm* Form = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  TADOTable* Table = nullptr;
  TDBNavigator* Navigator = nullptr;

private:
  std::string FPath;
};

class SharedTree : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SharedFormRegistered);
    SetUserLocale("en_US");
  }
  void Side(const std::string& Sql) { TestDb::Exec(Path, Sql); }
  std::vector<TRow> File() const { return TestDb::ReadRows(Path); }
  // The file's row with that key.
  TRow FileRow(int Key) const {
    for (const TRow& R : File())
      if (R.RefNo == TCell(Key)) return R;
    ADD_FAILURE() << "no row " << Key;
    return {};
  }
  String Fresh() const { return TestTree::FreshBuild(Path); }
  // The demo's own sample notebook.
  void Sample() {
    std::ifstream In(std::string(TEST_SOURCE_DIR) + "/../demo/sample.sql");
    std::stringstream Sql;
    Sql << In.rdbuf();
    TestDb::TSideConnection(Path).Exec(Sql.str());
  }

  TestDb::TTempDir Dir;
  std::string Path = Dir.File("shared.db");
};

// Every row's value of Column, by key, for the rows the test changes.
TRow& RowOf(std::vector<TRow>& Rows, int Key) {
  for (TRow& R : Rows)
    if (R.RefNo == TCell(Key)) return R;
  throw std::runtime_error("no row " + std::to_string(Key));
}

// No key twice, and no row below itself: what a fresh build would have to
// make up for.
void ExpectNoDuplicateAndNoLoop(const std::vector<TRow>& Rows) {
  std::map<int64_t, int64_t> ParentOf;
  for (const TRow& R : Rows) {
    EXPECT_TRUE(ParentOf.emplace(R.RefNo.Integer, R.Parent.Integer).second) << "key " << R.RefNo.Integer << " twice";
  }
  for (const auto& [Key, Parent] : ParentOf) {
    std::set<int64_t> Seen{Key};
    for (int64_t P = Parent; P != 0 && ParentOf.count(P); P = ParentOf[P])
      if (!Seen.insert(P).second) {
        ADD_FAILURE() << "row " << Key << " is in a loop of parents";
        break;
      }
  }
}

// ---------------------------------------------------------------------------
// The reproduction: row ids that moved or were given again

// With the demo's notebook open, the sqlite3 shell deletes a row and
// vacuums (every later row id moves down), or deletes the last row and
// inserts another (which takes its id). A rename, a delete, a move and a
// memo edit in the window change the rows the window shows, and no others;
// a memo shows its own row's text.
TEST_F(SharedTree, AfterAVacuumOrARowIdGivenAgainEveryWriteReachesTheRowShown) {
  for (const bool Vacuum : {true, false}) {
    SCOPED_TRACE(Vacuum ? "vacuum" : "row id given again");
    Path = Dir.File(Vacuum ? "vacuum.db" : "reused.db");
    Sample();
    TWindow W(Path);
    Testing::TScriptedDialogs Dialogs;
    W.Node("archive")->Expand(false);
    W.Select("Inbox");
    Side(Vacuum ? "DELETE FROM \"DBTreeviewTable\" WHERE rowid = 5; VACUUM"
                : "DELETE FROM \"DBTreeviewTable\" WHERE rowid = (SELECT max(rowid) FROM \"DBTreeviewTable\");"
                  "INSERT INTO \"DBTreeviewTable\" VALUES (77, 0, 0, 'Intruder', 'not yours')");
    std::vector<TRow> Expected = File();

    W.Rename("Inbox", "Inbox renamed");
    RowOf(Expected, 5).Caption = TCell("Inbox renamed");
    {
      Testing::TScriptedDialogs Confirm{mrOk};
      W.Delete("call the plumber");
    }
    std::erase_if(Expected, [](const TRow& R) { return R.RefNo == TCell(8); });
    W.Select("Inbox renamed");
    W.Drag("Old phone numbers", "Garden");
    RowOf(Expected, 7).Parent = TCell(1);
    W.Select("Vegetable beds");
    EXPECT_EQ(W.Form->Memo->GetText(), "Four beds, rotated each year.");
    W.TypeMemo("Vegetable beds", " Five next year.");
    W.Select("Garden");
    RowOf(Expected, 11).Memo = TCell("Four beds, rotated each year. Five next year.");
    EXPECT_EQ(W.Form->Memo->GetText(), "Everything that grows, or is meant to.");
    EXPECT_EQ(File(), Expected);
    EXPECT_EQ(Dialogs.Count(), 0);
  }
}

// The row another deleted is not written in its place by the row that took
// its id: the rename is refused with a plain message, the new row is
// untouched, and the tree shows the table as it is.
TEST_F(SharedTree, ARenameOfARowAnotherDeletedIsRefusedAndTheRowThatTookItsIdIsUntouched) {
  Sample();
  TWindow W(Path);
  W.Select("Buy seeds");  // the last row: its id goes to the next row inserted
  Side("DELETE FROM \"DBTreeviewTable\" WHERE RefNo = 9;"
       "INSERT INTO \"DBTreeviewTable\" VALUES (77, 0, 0, 'Intruder', 'not yours')");
  const std::vector<TRow> Before = File();
  EXPECT_EQ(W.Form->Memo->GetText(), "Dwarf beans, rocket, sweet peas.");
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  W.StartRename("Buy seeds", "Mine");
  // From here on the table takes in others' changes on its own, as it does
  // unless told otherwise.
  W.Table->SetAutoRefresh(true);
  Testing::PressKey(VK_RETURN);
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_THAT(Dialogs.ErrorMessages()[0],
              HasSubstr("Cannot rename: Someone else deleted 'Buy seeds' since it was shown. Nothing was written"));
  EXPECT_EQ(File(), Before);
  Testing::ProcessEvents();  // the table reads what happened
  EXPECT_EQ(W.Shown(), Fresh());
  EXPECT_EQ(W.Node("Buy seeds"), nullptr);
  EXPECT_EQ(W.Tree->GetSelected(), W.Node("Inbox")) << "the parent of the node that went";
}

// ---------------------------------------------------------------------------
// Two windows on one file, or two clients of a server

//   [R]
//     [I] note #4          memo "four"
//     [F] Empty #3
//     [F] Letters #1
//       [I] To Anna #2     memo "dear Anna"
//       [F] Old #5
const std::vector<TRow> PairRows = {{1, 0, true, "Letters", "letters"}, {2, 1, false, "To Anna", "dear Anna"},
                                    {3, 0, true, "Empty", nullptr},     {4, 0, false, "note", "four"},
                                    {5, 1, true, "Old", nullptr}};

// Another client of the server inside its write: it holds the table's write
// lock, has written and not committed yet. It commits once a write of the
// window is seen waiting for it, with the window alive; the window's check
// then reads what the other wrote, so that two moves into each other's
// folder never make a loop, two inserts never share a key and a rename
// never undoes another's.
class TOtherInsideItsWrite {
public:
  TOtherInsideItsWrite(const std::string& ConnInfo, const std::string& Write)
      : FOther(ConnInfo), FWatcher(ConnInfo) {
    FOther.Exec("BEGIN; LOCK TABLE \"DBTreeviewTable\" IN SHARE ROW EXCLUSIVE MODE; " + Write);
    QObject::connect(&FCommit, &QTimer::timeout, [this] {
      if (FWaited) return;
      if (FWatcher.Query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                         "wait_event_type = 'Lock'") == "0")
        return;
      FWaited = true;
      FOther.Exec("COMMIT");
    });
    FCommit.start(20);
  }
  // Whether a write waited for the other's; its transaction is over then.
  bool Waited() {
    FCommit.stop();
    if (!FWaited) FOther.Exec("COMMIT");
    return FWaited;
  }

private:
  TestPg::TSideConnection FOther, FWatcher;
  QTimer FCommit;
  bool FWaited = false;
};

// One client's part in a race: what the user does in its window, as the
// user can do it there (a node the window does not show cannot be renamed,
// a folder shown with children offers no Delete), and the same write as
// one SQL statement of another client.
struct TIntent {
  std::function<bool(TWindow&)> Possible;
  std::function<void(TWindow&)> Act;
  std::deque<TModalResult> Answers;
  const char* Sql;
};

// What the second writer is told ("" when it went through or could not
// act), and the table after both, from PairRows.
struct TOutcome {
  const char* Told;
  std::function<void(std::vector<TRow>&)> Expect;
};

// The clients' intents X (window A) and Y (window B), and the outcome by
// who wrote first and whether the second had seen that write.
struct TRace {
  const char* Name;
  std::function<void(TWindow&)> Before;  // in both windows, once open
  TIntent X, Y;
  TOutcome XThenStaleY, YThenStaleX, XThenY, YThenX;
};

// A race's steps in one order: a window reads the table (R: takes in
// what others wrote), writes (W: the gesture, one transaction of the
// engine), or, on the server, writes while the other client holds its
// transaction with the other intent written and not committed (H).
struct TOrder {
  std::string Steps;  // "RA", "WB", ... in order; or "HA" / "HB"
  std::string Backend;
};

void PrintTo(const TRace& Race, std::ostream* Out) { *Out << Race.Name; }
void PrintTo(const TOrder& Order, std::ostream* Out) { *Out << Order.Steps << " on " << Order.Backend; }

// Every interleaving of the two clients' read-then-write, on each engine;
// and on the server each client's write while the other is inside its own.
std::vector<TOrder> Orders() {
  std::vector<TOrder> All;
  std::vector<std::string> Interleavings;
  const std::function<void(std::string, int, int)> Next = [&](std::string Done, int A, int B) {
    if (A == 2 && B == 2) return Interleavings.push_back(Done);
    if (A < 2) Next(Done + (A == 0 ? "RA" : "WA"), A + 1, B);
    if (B < 2) Next(Done + (B == 0 ? "RB" : "WB"), A, B + 1);
  };
  Next("", 0, 0);
  for (const std::string& Backend : TestDb::BackendNames()) {
    for (const std::string& Steps : Interleavings) All.push_back({Steps, Backend});
    if (Backend == "PostgreSQL") {
      All.push_back({"HA", Backend});
      All.push_back({"HB", Backend});
    }
  }
  return All;
}

bool Shows(TWindow& W, std::initializer_list<int> Keys) {
  for (int Key : Keys)
    if (!W.NodeOf(Key)) return false;
  return true;
}
bool CanDeleteNode(TWindow& W, int Key) {
  TTreeNode* N = W.NodeOf(Key);
  return N && !N->HasChildren();
}
// A drop the tree takes: not onto the node itself or below it.
bool CanDrop(TWindow& W, int Dragged, int Target) {
  if (!Shows(W, {Dragged, Target})) return false;
  for (TTreeNode* N = W.NodeOf(Target); N; N = N->GetParent())
    if (N == W.NodeOf(Dragged)) return false;
  return true;
}

TIntent Rename(const char* To) {
  return {[](TWindow& W) { return Shows(W, {4}); }, [To](TWindow& W) { W.Rename(W.NodeOf(4)->GetText(), To); }, {},
          nullptr};
}
TIntent DeleteRow(int Key) {
  return {[Key](TWindow& W) { return CanDeleteNode(W, Key); },
          [Key](TWindow& W) { W.Delete(W.NodeOf(Key)->GetText()); }, {mrOk}, nullptr};
}
TIntent Move(int Dragged, int Target) {
  return {[=](TWindow& W) { return CanDrop(W, Dragged, Target); },
          [=](TWindow& W) { W.Drag(W.NodeOf(Dragged)->GetText(), W.NodeOf(Target)->GetText()); }, {}, nullptr};
}
TIntent Insert(int Parent, const char* Name, bool Folder) {
  return {[Parent](TWindow& W) { return Parent == 0 || Shows(W, {Parent}); },
          [=](TWindow& W) { W.Insert(Parent == 0 ? String() : W.NodeOf(Parent)->GetText(), Name); },
          {Folder ? mrYes : mrNo}, nullptr};
}
// Typed at the end of note's memo, posted by selecting another node. Told,
// the text stays typed, its edit open, for the user to keep (post again) or
// drop: here, dropped.
TIntent Memo(const char* Typed) {
  return {[](TWindow& W) { return Shows(W, {4}); },
          [Typed](TWindow& W) {
            W.TypeMemo("note", Typed);
            const String Shown = W.Form->Memo->GetText();
            W.Select("Empty");
            if (W.Table->GetState() != dsEdit) return;
            EXPECT_EQ(W.Form->Memo->GetText(), Shown);
            EXPECT_EQ(W.Tree->GetSelected(), W.NodeOf(4));
            Testing::SetFocusTo(W.Form->Memo);
            Testing::PressKey(VK_ESCAPE);
          },
          {}, nullptr};
}
TIntent As(TIntent Intent, const char* Sql) {
  Intent.Sql = Sql;
  return Intent;
}

const auto NoteGone = [](std::vector<TRow>& R) { std::erase_if(R, [](const TRow& X) { return X.RefNo == TCell(4); }); };
const auto EmptyGone = [](std::vector<TRow>& R) { std::erase_if(R, [](const TRow& X) { return X.RefNo == TCell(3); }); };
const auto Caption = [](const char* Text) { return [Text](std::vector<TRow>& R) { RowOf(R, 4).Caption = TCell(Text); }; };
const auto MemoOfNote = [](const char* Text) { return [Text](std::vector<TRow>& R) { RowOf(R, 4).Memo = TCell(Text); }; };

const TRace Races[] = {
    {"RenameRename", nullptr,
     As(Rename("from A"), "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'from A' WHERE \"RefNo\" = 4"),
     As(Rename("from B"), "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'from B' WHERE \"RefNo\" = 4"),
     {"Cannot rename: Someone else changed 'note' since it was shown. Nothing was written", Caption("from A")},
     {"Cannot rename: Someone else changed 'note' since it was shown. Nothing was written", Caption("from B")},
     {"", Caption("from B")},
     {"", Caption("from A")}},
    {"RenameDelete", nullptr,
     As(Rename("from A"), "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'from A' WHERE \"RefNo\" = 4"),
     As(DeleteRow(4), "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 4"),
     {"", NoteGone},
     {"Someone else deleted 'note' since it was shown", NoteGone},
     {"", NoteGone},
     {"", NoteGone}},
    {"DeleteMove", nullptr, As(DeleteRow(4), "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 4"),
     As(Move(4, 3), "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 3 WHERE \"RefNo\" = 4"),
     {"Cannot move: Someone else deleted 'note' since it was shown", NoteGone},
     {"Someone else changed the row (RefNo 4) since it was read: nothing was deleted",
      [](auto& R) { RowOf(R, 4).Parent = TCell(3); }},
     {"", NoteGone},
     {"", NoteGone}},
    {"DeleteAFolderMoveIntoIt", nullptr, As(DeleteRow(3), "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 3"),
     As(Move(4, 3), "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 3 WHERE \"RefNo\" = 4"),
     {"Cannot move 'note' into 'Empty': someone else deleted the folder since it was shown", EmptyGone},
     {"Cannot delete 'Empty': someone else has put rows in it since it was shown. Nothing was written",
      [](auto& R) { RowOf(R, 4).Parent = TCell(3); }},
     {"", EmptyGone},
     {"", [](auto& R) { RowOf(R, 4).Parent = TCell(3); }}},
    {"MoveMoveIntoEachOther", nullptr,
     As(Move(3, 5), "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 5 WHERE \"RefNo\" = 3"),
     As(Move(5, 3), "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 3 WHERE \"RefNo\" = 5"),
     {"Cannot move 'Old' into 'Empty': someone else has put the folder inside it since it was shown",
      [](auto& R) { RowOf(R, 3).Parent = TCell(5); }},
     {"Cannot move 'Empty' into 'Old': someone else has put the folder inside it since it was shown",
      [](auto& R) { RowOf(R, 5).Parent = TCell(3); }},
     {"", [](auto& R) { RowOf(R, 3).Parent = TCell(5); }},
     {"", [](auto& R) { RowOf(R, 5).Parent = TCell(3); }}},
    {"InsertInsert", nullptr,
     As(Insert(0, "from A", true), "INSERT INTO \"DBTreeviewTable\" VALUES (6, 0, true, 'from A', NULL)"),
     As(Insert(0, "from B", false), "INSERT INTO \"DBTreeviewTable\" VALUES (6, 0, false, 'from B', NULL)"),
     {"",
      [](auto& R) {
        R.push_back({6, 0, true, "from A", nullptr});
        R.push_back({7, 0, false, "from B", nullptr});
      }},
     {"",
      [](auto& R) {
        R.push_back({6, 0, false, "from B", nullptr});
        R.push_back({7, 0, true, "from A", nullptr});
      }},
     {"",
      [](auto& R) {
        R.push_back({6, 0, true, "from A", nullptr});
        R.push_back({7, 0, false, "from B", nullptr});
      }},
     {"",
      [](auto& R) {
        R.push_back({6, 0, false, "from B", nullptr});
        R.push_back({7, 0, true, "from A", nullptr});
      }}},
    {"DeleteAFolderInsertIntoIt", nullptr, As(DeleteRow(3), "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 3"),
     As(Insert(3, "from B", false), "INSERT INTO \"DBTreeviewTable\" VALUES (6, 3, false, 'from B', NULL)"),
     {"Cannot add to 'Empty': someone else deleted it since it was shown", EmptyGone},
     {"Cannot delete 'Empty': someone else has put rows in it since it was shown. Nothing was written",
      [](auto& R) { R.push_back({6, 3, false, "from B", nullptr}); }},
     {"", EmptyGone},
     {"", [](auto& R) { R.push_back({6, 3, false, "from B", nullptr}); }}},
    {"MemoMemo", [](TWindow& W) { W.Select("note"); },
     As(Memo(" from A"), "UPDATE \"DBTreeviewTable\" SET \"Memo\" = 'four from A' WHERE \"RefNo\" = 4"),
     As(Memo(" from B"), "UPDATE \"DBTreeviewTable\" SET \"Memo\" = 'four from B' WHERE \"RefNo\" = 4"),
     {"Someone else changed the row (RefNo 4) since it was read: nothing was written", MemoOfNote("four from A")},
     {"Someone else changed the row (RefNo 4) since it was read: nothing was written", MemoOfNote("four from B")},
     {"", MemoOfNote("four from A from B")},
     {"", MemoOfNote("four from B from A")}},
};

// Two clients race on the same rows, their steps in every order. After
// each: no update lost (whoever wrote on a view the other's write had made
// stale is told, once, and wrote nothing), no key twice, no loop, and both
// trees what a fresh build gives once they follow.
class RaceCases : public SharedTree, public ::testing::WithParamInterface<std::tuple<TRace, TOrder>> {
protected:
  const TRace& Race() const { return std::get<0>(GetParam()); }
  const TOrder& Order() const { return std::get<1>(GetParam()); }
  bool OnServer() const { return Order().Backend == "PostgreSQL"; }
  void Create(const std::vector<TRow>& Rows) {
    if (!OnServer()) return TestDb::CreateTable(Path, Rows);
    Db.emplace();
    TestPg::CreateTable(Db->ConnInfo(), Rows);
    TestPg::TSideConnection(Db->ConnInfo()).Exec(TestPg::NotifyTrigger());
  }
  std::string Database() const { return OnServer() ? Db->ConnectionString() : Path; }
  std::vector<TRow> Stored() const { return OnServer() ? TestPg::TSideConnection(Db->ConnInfo()).Rows() : File(); }

  // The intent done in W if W can do it there; what W was told.
  std::vector<String> Write(TWindow& W, const TIntent& Intent, bool MayBeTold) {
    if (!Intent.Possible(W)) return {};
    Testing::TScriptedDialogs Dialogs(std::initializer_list<TModalResult>{});
    for (TModalResult Answer : Intent.Answers) Dialogs.Answer(Answer);
    if (MayBeTold) Dialogs.ExpectErrorBox();
    Intent.Act(W);
    return Dialogs.ErrorMessages();
  }

  std::optional<TestPg::TDatabase> Db;
};

TEST_P(RaceCases, NoUpdateIsLostNoKeyTwiceNoLoopAndBothTreesFollow) {
  const TRace& P = Race();
  const std::string& Steps = Order().Steps;
  Create(PairRows);
  std::optional<TWindow> A, B;
  if (Steps != "HA") A.emplace(Database());
  if (Steps != "HB") B.emplace(Database());
  for (TWindow* W : {A ? &*A : nullptr, B ? &*B : nullptr})
    if (W && P.Before) P.Before(*W);

  const TOutcome* Outcome = nullptr;
  const char* Second = "";  // the window that wrote second
  std::vector<String> Told;
  if (Steps[0] == 'H') {
    // The holder is the other client, its intent that window's: the window
    // left writes on a view the held write makes stale.
    const bool AHolds = Steps == "HA";
    Outcome = AHolds ? &P.XThenStaleY : &P.YThenStaleX;
    Second = AHolds ? "B" : "A";
    TOtherInsideItsWrite Other(Db->ConnInfo(), AHolds ? P.X.Sql : P.Y.Sql);
    Told = Write(AHolds ? *B : *A, AHolds ? P.Y : P.X, Outcome->Told[0] != 0);
    EXPECT_TRUE(Other.Waited()) << "the window's write did not wait for the other's";
  } else {
    // Who writes first, and whether the second read after that write.
    const std::size_t FirstWrite = std::min(Steps.find("WA"), Steps.find("WB"));
    const bool AFirst = Steps[FirstWrite + 1] == 'A';
    const bool Seen = Steps.find(AFirst ? "RB" : "RA") > FirstWrite;
    Outcome = AFirst ? (Seen ? &P.XThenY : &P.XThenStaleY) : (Seen ? &P.YThenX : &P.YThenStaleX);
    Second = AFirst ? "B" : "A";
    for (std::size_t I = 0; I < Steps.size(); I += 2) {
      TWindow& W = Steps[I + 1] == 'A' ? *A : *B;
      if (Steps[I] == 'R') {
        Testing::TScriptedDialogs None;
        W.Follow();
        continue;
      }
      const bool IsSecond = I > FirstWrite;
      std::vector<String> Messages = Write(W, &W == &*A ? P.X : P.Y, IsSecond && Outcome->Told[0] != 0);
      if (IsSecond) Told = std::move(Messages);
      else EXPECT_THAT(Messages, ::testing::IsEmpty()) << "the first writer was told";
    }
  }
  if (Outcome->Told[0]) {
    ASSERT_EQ(Told.size(), 1u) << "window " << Second << " was not told";
    EXPECT_THAT(Told[0], HasSubstr(Outcome->Told));
  } else {
    EXPECT_THAT(Told, ::testing::IsEmpty());
  }
  std::vector<TRow> Expected = PairRows;
  Outcome->Expect(Expected);
  const std::vector<TRow> Rows = Stored();
  EXPECT_EQ(Rows, Expected);
  ExpectNoDuplicateAndNoLoop(Rows);
  if (!OnServer()) {
    EXPECT_EQ(TestDb::IntegrityCheck(Path), "ok");
  }
  const String Now = TestTree::FreshBuild(Database());
  for (TWindow* W : {A ? &*A : nullptr, B ? &*B : nullptr}) {
    if (!W) continue;
    {
      Testing::TScriptedDialogs None;
      W->Follow();
    }
    EXPECT_EQ(W->Shown(), Now);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedTree, RaceCases, ::testing::Combine(::testing::ValuesIn(Races), ::testing::ValuesIn(Orders())),
                         [](const auto& Info) {
                           const TOrder& O = std::get<1>(Info.param);
                           return std::string(std::get<0>(Info.param).Name) + "_" + O.Steps + "_" + O.Backend;
                         });

// ---------------------------------------------------------------------------
// The tree follows, in place

//   [R]
//     [I] b note #7
//     [F] Archive #1
//       [I] one #2
//       [I] two #3
//     [F] Projects #4
//       [F] Garden #5
//         [I] seeds #6
const std::vector<TRow> FollowRows = {{1, 0, true, "Archive", "archive"}, {2, 1, false, "one", "m2"},
                                      {3, 1, false, "two", "m3"},         {4, 0, true, "Projects", "p"},
                                      {5, 4, true, "Garden", "g"},        {6, 5, false, "seeds", "s"},
                                      {7, 0, false, "b note", "bn"}};

// Others add, rename, move, re-kind and delete rows: the tree changes those
// nodes alone (nothing is deleted but the nodes whose rows went), and keeps
// the folders the user opened, the selection, the current row and the top
// line.
TEST_F(SharedTree, OthersChangesApplyInPlaceKeepingWhatTheUserHad) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Node("Projects")->Expand(false);
  W.Node("Garden")->Expand(false);
  W.Select("seeds");
  W.Form->Deleted = 0;
  TTreeNode* const Seeds = W.Node("seeds");
  TTreeNode* const Top = W.Tree->GetTopItem();
  Side("UPDATE \"DBTreeviewTable\" SET Caption = 'a note' WHERE RefNo = 7;"
       "UPDATE \"DBTreeviewTable\" SET Parent = 4 WHERE RefNo = 3;"
       "UPDATE \"DBTreeviewTable\" SET IsFolder = 1 WHERE RefNo = 2;"
       "DELETE FROM \"DBTreeviewTable\" WHERE RefNo = 1;"
       "INSERT INTO \"DBTreeviewTable\" VALUES (8, 5, 0, 'bulbs', NULL), (9, 2, 0, 'under one', NULL)");
  {
    Testing::TScriptedDialogs None;
    W.Follow();
  }
  EXPECT_EQ(W.Shown(), Fresh());
  EXPECT_EQ(TestTree::DumpState(W.Tree),
            "+ [R] \n"
            "    [I] a note #7\n"
            "  - [F] one #2\n"
            "      [I] under one #9\n"
            "  + [F] Projects #4\n"
            "      [I] two #3\n"
            "    + [F] Garden #5\n"
            "        [I] bulbs #8\n"
            "       *[I] seeds #6\n");
  EXPECT_EQ(W.Form->Deleted, 1) << "only the node whose row went";
  EXPECT_EQ(W.Node("seeds"), Seeds);
  EXPECT_EQ(W.Tree->GetTopItem(), Top);
  EXPECT_EQ(W.Table->FieldByName("Caption")->GetAsString(), "seeds");
  EXPECT_EQ(W.Form->Memo->GetText(), "s");
}

// While the tree is filtered, others' changes do what the user's own do: a
// match renamed away stays until the text changes, a node added shows under
// its folder on screen, and one added that matches shows with its path.
TEST_F(SharedTree, OthersChangesWhileFilteredBehaveAsTheUsersOwn) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Tree->SetFilterText("EE");
  ASSERT_EQ(W.Tree->GetMatchCount(), 1);
  Side("UPDATE \"DBTreeviewTable\" SET Caption = 'bulbs' WHERE RefNo = 6;"
       "INSERT INTO \"DBTreeviewTable\" VALUES (8, 5, 0, 'tomatoes', NULL), (9, 1, 0, 'deep', NULL)");
  {
    Testing::TScriptedDialogs None;
    W.Follow();
  }
  EXPECT_TRUE(W.Node("bulbs")->IsVisible());
  EXPECT_FALSE(W.Tree->IsMatch(W.Node("bulbs")));
  EXPECT_TRUE(W.Node("tomatoes")->IsVisible());
  EXPECT_TRUE(W.Node("deep")->IsVisible());
  EXPECT_TRUE(W.Tree->IsMatch(W.Node("deep")));
  EXPECT_FALSE(W.Node("one")->IsVisible());
  EXPECT_EQ(W.Tree->GetMatchCount(), 1);
  W.Tree->SetFilterText("");
  EXPECT_EQ(TestTree::Dump(W.Tree), Fresh());
}

// The selected node's row goes: its parent is selected, its row current,
// its memo shown; a row whose parent went hangs under the root, and comes
// back under a parent that appears.
TEST_F(SharedTree, AVanishedSelectionSelectsItsParentAndOrphansWaitUnderTheRoot) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Select("seeds");
  Side("DELETE FROM \"DBTreeviewTable\" WHERE RefNo IN (5, 6)");
  W.Follow();
  EXPECT_EQ(W.Tree->GetSelected(), W.Node("Projects"));
  EXPECT_EQ(W.Table->FieldByName("Caption")->GetAsString(), "Projects");
  EXPECT_EQ(W.Form->Memo->GetText(), "p");
  EXPECT_EQ(W.Shown(), Fresh());

  Side("UPDATE \"DBTreeviewTable\" SET Parent = 40 WHERE RefNo = 3");
  W.Follow();
  EXPECT_EQ(W.Node("two")->GetParent(), W.Tree->GetItems()->GetFirstNode());
  Side("INSERT INTO \"DBTreeviewTable\" VALUES (40, 4, 1, 'Later', NULL)");
  W.Follow();
  EXPECT_EQ(W.Node("two")->GetParent(), W.Node("Later"));
  EXPECT_EQ(W.Shown(), Fresh());
}

// A loop of parents another program wrote can only be placed as a build
// places it: the tree is made again, keeping the user's folders open and
// the selection.
TEST_F(SharedTree, ALoopWrittenByAnotherProgramRebuildsKeepingTheUsersState) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Node("Archive")->Expand(false);
  W.Select("Garden");
  Side("UPDATE \"DBTreeviewTable\" SET Parent = 5 WHERE RefNo = 4");
  W.Follow();
  // Garden closes the loop (Projects in Garden in Projects): it goes under
  // the root, Projects under it.
  EXPECT_EQ(W.Shown(), Fresh());
  EXPECT_EQ(W.Node("Projects")->GetParent(), W.Node("Garden"));
  EXPECT_EQ(W.Tree->GetSelected(), W.Node("Garden"));
  EXPECT_TRUE(W.Node("Archive")->GetExpanded());
  EXPECT_EQ(W.Table->FieldByName("Caption")->GetAsString(), "Garden");
}

// The same in a chain of 100,000 opened all the way down: the rebuild opens
// the folders again, the deepest first, so that each opening counts its own
// rows alone (opened from the top, each counted the rows of every open
// folder above it: the square of the chain, minutes at this depth).
//   before: [R] ─ 1 ─ 2 ─ 3 ─ … ─ 100000    after 1 names 2: [R] ─ 2 ┬ 1
//                                                                    └ 3 ─ … ─ 100000
TEST_F(SharedTree, ALoopWrittenIntoAnOpenDeepChainRebuildsItOpen) {
  constexpr int Depth = 100000;
  std::vector<TRow> Rows;
  for (int K = 1; K <= Depth; ++K) Rows.push_back({K, K - 1, true, "c" + std::to_string(K)});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Tree->FullExpand();
  TTreeNode* Bottom = W.NodeOf(Depth);
  Bottom->SetSelected(true);
  W.Form->Deleted = 0;
  Side("UPDATE \"DBTreeviewTable\" SET Parent = 2 WHERE RefNo = 1");
  W.Follow();
  EXPECT_GT(W.Form->Deleted, 0) << "a loop is placed by a rebuild";
  TTreeNode* const Two = W.NodeOf(2);
  ASSERT_NE(Two, nullptr);
  EXPECT_EQ(Two->GetParent(), W.Tree->GetItems()->GetFirstNode());
  EXPECT_EQ(W.NodeOf(1)->GetParent(), Two);
  Bottom = W.Tree->GetSelected();
  ASSERT_NE(Bottom, nullptr);
  EXPECT_EQ(Bottom->GetData(), Depth);
  EXPECT_EQ(Bottom->GetLevel(), Depth - 1);
  int Closed = 0;
  for (TTreeNode* N = Bottom->GetParent(); N; N = N->GetParent())
    if (!N->GetExpanded()) ++Closed;
  EXPECT_EQ(Closed, 0) << "every folder above the selection open again";
  EXPECT_TRUE(Bottom->IsVisible());
}

// Moves far down a chain opened all the way each cost the walk up through
// the open folders above: a few move in place, a batch whose walks would
// cost more than making the tree again makes it again. Either way the tree
// is what a fresh build gives, the folders open and the selection kept.
//   [R] ─ 1 ─ 2 ─ … ─ 600, and 1000 + k under k for every even k
TEST_F(SharedTree, ManyMovesDownAnOpenChainRebuildItAFewMoveInPlace) {
  std::vector<TRow> Rows;
  for (int K = 1; K <= 600; ++K) {
    Rows.push_back({K, K - 1, true, "c" + std::to_string(K)});
    if (K % 2 == 0) Rows.push_back({1000 + K, K, false, "i" + std::to_string(K)});
  }
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Tree->FullExpand();
  W.NodeOf(1598)->SetSelected(true);
  struct TCase {
    const char* What;
    const char* Sql;
    bool Rebuilds;
  };
  const TCase Cases[] = {
      {"two moves", "UPDATE \"DBTreeviewTable\" SET Parent = Parent - 1 WHERE RefNo IN (1500, 1502)", false},
      {"150 moves", "UPDATE \"DBTreeviewTable\" SET Parent = Parent - 1 WHERE RefNo > 1300", true},
  };
  for (const TCase& C : Cases) {
    W.Form->Deleted = 0;
    Side(C.Sql);
    W.Follow();
    EXPECT_EQ(W.Shown(), Fresh()) << C.What;
    EXPECT_EQ(W.Form->Deleted > 0, C.Rebuilds) << C.What;
    EXPECT_EQ(W.Tree->GetSelected()->GetData(), 1598) << C.What;
    int Closed = 0;
    for (TTreeNode* N = W.Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
      if (N->HasChildren() && !N->GetExpanded()) ++Closed;
    EXPECT_EQ(Closed, 0) << C.What;
  }
}

// The arrays of a rebuild take their memory as a build's do, from pages
// kept for the next large buffer while it runs; once it is done nothing is
// kept (it used to stay until the table closed).
TEST_F(SharedTree, ARebuildOfALargeTreeKeepsNoPagesAfterIt) {
  std::vector<TRow> Rows = FollowRows;
  for (int Key = 100; Key < 100100; ++Key) Rows.push_back({Key, 7 + Key % 3, false, "item " + std::to_string(Key), nullptr});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  EXPECT_EQ(PooledLargePages(), 0u);
  Side("UPDATE \"DBTreeviewTable\" SET Parent = 5 WHERE RefNo = 4");
  W.Follow();
  EXPECT_EQ(W.Node("Projects")->GetParent(), W.Node("Garden"));
  EXPECT_EQ(PooledLargePages(), 0u);
}

// The node being renamed keeps what the user typed while others write. A
// move of it waits for the edit and the name goes through; a rename by the
// other is not silently undone (the user is told, and sees their name); a
// delete ends the edit with a word.
TEST_F(SharedTree, AnInPlaceEditStaysOpenWhileOthersWriteAndIsToldOfWhatTouchedItsRow) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  {
    W.StartRename("two", "second");
    Side("UPDATE \"DBTreeviewTable\" SET Parent = 4 WHERE RefNo = 3; UPDATE \"DBTreeviewTable\" SET Caption = "
         "'uno' WHERE RefNo = 2");
    W.Follow();
    EXPECT_TRUE(W.Tree->IsEditing());
    EXPECT_EQ(W.Node("uno")->GetParent(), W.Node("Archive"));
    Testing::TScriptedDialogs None;
    Testing::PressKey(VK_RETURN);
    EXPECT_FALSE(W.Tree->IsEditing());
    EXPECT_EQ(FileRow(3), TRow(3, 4, false, "second", "m3"));
    EXPECT_EQ(W.Node("second")->GetParent(), W.Node("Projects"));
    EXPECT_EQ(W.Shown(), Fresh());
  }
  {
    W.StartRename("seeds", "my seeds");
    Side("UPDATE \"DBTreeviewTable\" SET Caption = 'their seeds' WHERE RefNo = 6");
    W.Follow();
    EXPECT_TRUE(W.Tree->IsEditing());
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    Testing::PressKey(VK_RETURN);
    ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
    EXPECT_THAT(Dialogs.ErrorMessages()[0],
                HasSubstr("Someone else renamed 'seeds' to 'their seeds' while you were renaming it"));
    EXPECT_EQ(W.Node("my seeds"), nullptr);
    EXPECT_NE(W.Node("their seeds"), nullptr);
    EXPECT_EQ(W.Shown(), Fresh());
  }
  {
    W.StartRename("b note", "never");
    Side("DELETE FROM \"DBTreeviewTable\" WHERE RefNo = 7");
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    // The table's own look, as its timer makes it.
    W.Table->SetAutoRefresh(true);
    W.Table->SetRefreshInterval(10);
    ASSERT_TRUE(Testing::WaitFor([&] { return Dialogs.Count() == 1; }));
    W.Table->SetAutoRefresh(false);
    EXPECT_FALSE(W.Tree->IsEditing());
    EXPECT_THAT(Dialogs.ErrorMessages()[0], HasSubstr("Someone else deleted 'b note' while you were renaming it"));
    EXPECT_EQ(W.Shown(), Fresh());
  }
}

// A batch of hundreds of renames reaches the view as one change of its
// rows, all but the one being renamed in place: what the user typed there
// stays, and is what Enter writes.
TEST_F(SharedTree, ALargeBatchOfOthersRenamesLeavesTheTextTypedInAnOpenEditor) {
  std::vector<TRow> Rows{{1, 0, true, "folder"}};
  for (int K = 2; K <= 301; ++K) Rows.push_back({K, 1, false, "n" + std::to_string(1000 + K)});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Node("folder")->Expand(false);
  W.StartRename("n1002", "typed by me");
  QAbstractItemModel* Model = TreeViewModel(W.Tree);
  QSignalSpy Changed(Model, &QAbstractItemModel::dataChanged);
  Side("UPDATE \"DBTreeviewTable\" SET Caption = 'theirs ' || RefNo WHERE RefNo > 2");
  W.Follow();
  ASSERT_TRUE(W.Tree->IsEditing());
  // Every renamed row is told of, the edited one is not.
  const auto Told = [&](const String& Label) {
    int Row = -1;
    for (int R = 0; R < Model->rowCount(); ++R)
      if (Model->index(R, 0).data().toString().toStdString() == Label) Row = R;
    for (const QList<QVariant>& Signal : Changed)
      if (Signal[0].toModelIndex().row() <= Row && Row <= Signal[1].toModelIndex().row()) return true;
    return false;
  };
  EXPECT_TRUE(Told("theirs 3"));
  EXPECT_TRUE(Told("theirs 301"));
  EXPECT_FALSE(Told("n1002"));
  auto* Editor = qobject_cast<QLineEdit*>(TreeViewEditor(W.Tree));
  ASSERT_NE(Editor, nullptr);
  EXPECT_EQ(Editor->text(), QStringLiteral("typed by me"));
  EXPECT_NE(W.Node("theirs 301"), nullptr);
  Testing::PressKey(VK_RETURN);
  EXPECT_FALSE(W.Tree->IsEditing());
  EXPECT_EQ(FileRow(2).Caption, TCell("typed by me"));
  EXPECT_EQ(W.Shown(), Fresh());
}

// An undo that takes a row away checks the table as stored too: the user's
// new folder, which another filled before the window looked, stays, with a
// word, and the tree shows the other's row in it.
TEST_F(SharedTree, AnUndoDoesNotTakeAwayAFolderAnotherPutRowsIn) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  {
    Testing::TScriptedDialogs Dialogs{mrYes};
    W.Insert("", "mine");
  }
  ASSERT_EQ(FileRow(8), TRow(8, 0, true, "mine", nullptr));
  Side("INSERT INTO \"DBTreeviewTable\" VALUES (9, 8, 0, 'theirs', NULL)");
  const std::vector<TRow> Before = File();
  {
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    W.Select("mine");
    Testing::PressKey('Z', {ssCtrl});
    ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
    EXPECT_THAT(Dialogs.ErrorMessages()[0], HasSubstr("Cannot delete 'mine': someone else has put rows in it"));
  }
  EXPECT_EQ(File(), Before);
  Testing::TScriptedDialogs None;
  W.Follow();
  EXPECT_EQ(W.Shown(), Fresh());
  EXPECT_EQ(W.Node("theirs")->GetParent(), W.Node("mine"));
}

// Ten thousand rows renamed at once follow in place too.
TEST_F(SharedTree, ALargeBatchFollowsInPlace) {
  std::vector<TRow> Rows;
  for (int K = 1; K <= 3000; ++K) Rows.push_back({K, K <= 30 ? 0 : 1 + K % 30, K <= 30, "n" + std::to_string(K)});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Form->Deleted = 0;
  Side("UPDATE \"DBTreeviewTable\" SET Caption = 'r' || (3000 - RefNo) WHERE RefNo % 3 = 0;"
       "UPDATE \"DBTreeviewTable\" SET Parent = 1 + (RefNo * 7) % 30 WHERE RefNo > 30 AND RefNo % 5 = 0");
  W.Follow();
  EXPECT_EQ(W.Shown(), Fresh());
  EXPECT_EQ(W.Form->Deleted, 0);
}

// A chain of 400 with a branch at every tenth level, a loop of parents that
// the build cut, and a key that two rows carry (the first row's node stands
// for both). Batches of renames, and renames with moves, follow in place
// whatever the loop and the shared key; a batch that closes a new loop
// rebuilds. The tree is each time what a fresh build gives.
//   [R] ─ 1 ─ 2 ─ … ─ 400        (k under k - 1; 1000 + k under k, k % 10 = 0)
//     ├ 900 ─ 901 ─ 900 …        (a loop: 901 goes under the root, 900 under it)
//     └ 950 (two rows: "shared first", "shared second")
TEST_F(SharedTree, BatchesAlongADeepChainAroundALoopAndASharedKeyFollowInPlace) {
  std::vector<TRow> Rows;
  for (int K = 1; K <= 400; ++K) {
    Rows.push_back({K, K - 1, true, "c" + std::to_string(K)});
    if (K % 10 == 0) Rows.push_back({1000 + K, K, false, "b" + std::to_string(K)});
  }
  Rows.push_back({900, 901, true, "loop a"});
  Rows.push_back({901, 900, true, "loop b"});
  Rows.push_back({950, 0, false, "shared first"});
  Rows.push_back({950, 0, false, "shared second"});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Tree->FullExpand();
  ASSERT_EQ(W.Shown(), Fresh());
  struct TCase {
    const char* What;
    const char* Sql;
    bool Rebuilds;
  };
  const TCase Cases[] = {
      {"renames all along the chain", "UPDATE \"DBTreeviewTable\" SET Caption = 'r' || (500 - RefNo) WHERE RefNo % 3 = 0",
       false},
      {"renames in the loop", "UPDATE \"DBTreeviewTable\" SET Caption = 'loop ' || RefNo WHERE RefNo IN (900, 901)",
       false},
      {"the second row of a shared key renamed",
       "UPDATE \"DBTreeviewTable\" SET Caption = 'nobody sees' WHERE Caption = 'shared second'", false},
      {"the first row of a shared key renamed",
       "UPDATE \"DBTreeviewTable\" SET Caption = 'shared, renamed' WHERE Caption = 'shared first'", false},
      {"renames along the chain and branches moved up it",
       "UPDATE \"DBTreeviewTable\" SET Caption = 'm' || RefNo WHERE RefNo % 7 = 0 AND RefNo <= 400;"
       "UPDATE \"DBTreeviewTable\" SET Parent = RefNo - 1300 WHERE RefNo > 1350",
       false},
      {"a rename beside a move that closes a loop in the chain",
       "UPDATE \"DBTreeviewTable\" SET Caption = 'last' WHERE RefNo = 2;"
       "UPDATE \"DBTreeviewTable\" SET Parent = 390 WHERE RefNo = 150",
       true},
  };
  for (const TCase& C : Cases) {
    W.Form->Deleted = 0;
    Side(C.Sql);
    W.Follow();
    EXPECT_EQ(W.Shown(), Fresh()) << C.What;
    if (C.Rebuilds) EXPECT_GT(W.Form->Deleted, 0) << C.What;
    else EXPECT_EQ(W.Form->Deleted, 0) << C.What;
  }
}

// In a folder of hundreds, each change another program makes reaches the
// view as the change of one row (moved, added or removed), never as a new
// layout of the folder, and the tree is what a fresh build gives.
TEST_F(SharedTree, OthersChangesInALargeFolderAreOneRowEachForTheView) {
  std::vector<TRow> Rows{{1, 0, true, "big"}, {2, 0, true, "other"}, {3, 2, false, "x"}};
  for (int K = 10; K < 410; ++K) Rows.push_back({K, 1, false, "n" + std::to_string(K)});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Node("big")->Expand(false);
  W.Node("other")->Expand(false);
  QAbstractItemModel* Model = TreeViewModel(W.Tree);
  QSignalSpy Inserted(Model, &QAbstractItemModel::rowsInserted);
  QSignalSpy Removed(Model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy Moved(Model, &QAbstractItemModel::rowsMoved);
  QSignalSpy Layout(Model, &QAbstractItemModel::layoutChanged);
  QSignalSpy Reset(Model, &QAbstractItemModel::modelReset);
  struct TCase {
    const char* What;
    const char* Sql;
    int Inserted, Removed, Moved;
  };
  const TCase Cases[] = {
      {"a rename that moves the node", "UPDATE \"DBTreeviewTable\" SET Caption = 'n3' WHERE RefNo = 300", 0, 0, 1},
      {"a rename that keeps its place", "UPDATE \"DBTreeviewTable\" SET Caption = 'n1000a' WHERE RefNo = 100", 0, 0,
       0},
      {"a node made a folder", "UPDATE \"DBTreeviewTable\" SET IsFolder = 1 WHERE RefNo = 200", 0, 0, 1},
      {"a move into another open folder", "UPDATE \"DBTreeviewTable\" SET Parent = 2 WHERE RefNo = 250", 0, 0, 1},
      {"a row added", "INSERT INTO \"DBTreeviewTable\" VALUES (500, 1, 0, 'n2', NULL)", 1, 0, 0},
      {"a row deleted", "DELETE FROM \"DBTreeviewTable\" WHERE RefNo = 150", 0, 1, 0},
  };
  for (const TCase& C : Cases) {
    for (QSignalSpy* Spy : {&Inserted, &Removed, &Moved, &Layout, &Reset}) Spy->clear();
    Side(C.Sql);
    W.Follow();
    EXPECT_EQ(Inserted.count(), C.Inserted) << C.What;
    EXPECT_EQ(Removed.count(), C.Removed) << C.What;
    EXPECT_EQ(Moved.count(), C.Moved) << C.What;
    EXPECT_EQ(Layout.count(), 0) << C.What;
    EXPECT_EQ(Reset.count(), 0) << C.What;
    EXPECT_EQ(W.Shown(), Fresh()) << C.What;
  }
}

// Another program renames the node the user has selected so that it sorts
// to the far end of a big folder: the node goes there, still selected, and
// the view stays where the user left it.
TEST_F(SharedTree, AnotherProgramsRenameMovesNoViewAlongWithTheNode) {
  std::vector<TRow> Rows{{1, 0, true, "big"}};
  for (int K = 2; K <= 3001; ++K) Rows.push_back({K, 1, false, "n" + std::to_string(10000 + K)});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Node("big")->Expand(false);
  W.Select("n10003");
  TTreeNode* const Selected = W.Tree->GetSelected();
  TTreeNode* const Top = W.Tree->GetTopItem();
  const int Sideways = TreeViewWidget(W.Tree)->horizontalScrollBar()->value();
  Side("UPDATE \"DBTreeviewTable\" SET Caption = 'zzz' WHERE RefNo = 3");
  W.Follow();
  EXPECT_EQ(W.Tree->GetSelected(), Selected);
  EXPECT_EQ(Selected->GetText(), "zzz");
  EXPECT_EQ(Selected->GetIndex(), 2999);
  EXPECT_EQ(W.Tree->GetTopItem(), Top);
  EXPECT_EQ(TreeViewWidget(W.Tree)->horizontalScrollBar()->value(), Sideways);
  EXPECT_GT(Selected->DisplayRect(false).Top, W.Tree->GetClientHeight()) << "out of sight, where it went";
}

// Many nodes of one folder renamed and moved in one batch, some of them into
// folders that move themselves: each is placed among siblings that are in
// order, and the tree is what a fresh build gives.
TEST_F(SharedTree, ABatchOfRenamesAndMovesInOneFolderEndsSorted) {
  std::vector<TRow> Rows;
  for (int K = 1; K <= 200; ++K) Rows.push_back({K, K <= 20 ? 0 : 1 + K % 20, K <= 40, "n" + std::to_string(K)});
  TestDb::CreateTable(Path, Rows);
  TWindow W(Path);
  W.Tree->FullExpand();
  W.Form->Deleted = 0;
  // Folders 21..40 hang under 1..20 (21 under 2, 22 under 3); 2 and 3 now
  // go under them, which go to the top: moves whose target lies in the
  // moving node's subtree until that has moved out.
  Side("UPDATE \"DBTreeviewTable\" SET Caption = 'm' || ((RefNo * 37) % 101) WHERE RefNo % 2 = 0;"
       "UPDATE \"DBTreeviewTable\" SET Parent = 0 WHERE RefNo IN (21, 22, 23);"
       "UPDATE \"DBTreeviewTable\" SET Parent = 21 WHERE RefNo = 2;"
       "UPDATE \"DBTreeviewTable\" SET Parent = 22 WHERE RefNo = 3;"
       "UPDATE \"DBTreeviewTable\" SET Parent = 1 + (RefNo * 3) % 20 WHERE RefNo > 40 AND RefNo % 3 = 0");
  W.Follow();
  EXPECT_EQ(W.Shown(), Fresh());
  EXPECT_EQ(W.Form->Deleted, 0);
}

// ---------------------------------------------------------------------------
// What cannot be written: said, and nothing typed thrown away

// A view shows its rows and their memos, and offers neither Insert nor
// Delete.
TEST_F(SharedTree, AViewIsShownReadOnlyWithItsMemosAndNoInsertOrDelete) {
  TestDb::CreateTable(Path, FollowRows, "Notes");
  Side("CREATE VIEW \"DBTreeviewTable\" AS SELECT * FROM Notes");
  TWindow W(Path);
  EXPECT_EQ(W.Shown(), Fresh());
  W.Select("Archive");
  EXPECT_FALSE(W.Navigator->ButtonVisible(nbInsert));
  EXPECT_FALSE(W.Navigator->ButtonVisible(nbDelete));
  EXPECT_FALSE(W.Tree->GetCanDelete());
  W.Select("seeds");
  EXPECT_EQ(W.Form->Memo->GetText(), "s");
  EXPECT_THAT(W.Table->GetReadOnlyReason(), HasSubstr("is a view"));
}

// While another program holds the lock, selecting a node cannot read its
// memo: the memo shows nothing, and nothing can be typed there to be
// written over the row later. Once the lock is gone, the memo is back.
TEST_F(SharedTree, AMemoThatCannotBeReadShowsNothingEditable) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Table->SetLockTimeout(50);
  W.Select("one");
  EXPECT_EQ(W.Form->Memo->GetText(), "m2");
  {
    Testing::TLockHolder Lock(Path, Testing::TLockHolder::Exclusive);
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    W.Click("two");
    ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
    EXPECT_THAT(Dialogs.ErrorMessages()[0], HasSubstr("locked by another program"));
    EXPECT_EQ(W.Form->Memo->GetText(), "");
    Testing::SetFocusTo(W.Form->Memo);
    Testing::TypeText("typed over");
    EXPECT_EQ(W.Form->Memo->GetText(), "") << "typed into a memo that shows no row";
    EXPECT_EQ(W.Table->GetState(), dsBrowse);
  }
  Testing::TScriptedDialogs None;
  W.Select("one");
  W.Select("two");
  EXPECT_EQ(W.Form->Memo->GetText(), "m3");
  EXPECT_EQ(FileRow(3).Memo, TCell("m3"));
}

// Closing the window with typed text that cannot be written asks: Retry
// tries again, Cancel keeps the window open with the text, Ignore closes
// without it. Text that can be written is written without a word.
TEST_F(SharedTree, ClosingWithTextThatCannotBeWrittenAsksWhatToDo) {
  for (const bool Keep : {true, false}) {
    SCOPED_TRACE(Keep ? "kept, then written" : "dropped");
    Path = Dir.File(Keep ? "kept.db" : "dropped.db");
    TestDb::CreateTable(Path, FollowRows);
    TWindow W(Path);
    W.TypeMemo("seeds", " and more");
    Side("CREATE TRIGGER Refuse BEFORE UPDATE ON \"DBTreeviewTable\" BEGIN SELECT RAISE(ABORT, 'memos refused'); END");
    {
      Testing::TScriptedDialogs Dialogs{mrRetry, Keep ? mrCancel : mrIgnore};
      W.Form->Close();
      ASSERT_EQ(Dialogs.Messages().size(), 2u);
      EXPECT_THAT(Dialogs.Messages()[0], HasSubstr("The text typed could not be written: "));
      EXPECT_THAT(Dialogs.Messages()[0], HasSubstr("memos refused"));
    }
    Side("DROP TRIGGER Refuse");
    EXPECT_EQ(W.Form->Showing(), Keep);
    if (Keep) {
      EXPECT_EQ(W.Form->Memo->GetText(), "s and more");
      Testing::TScriptedDialogs None;
      W.Form->Close();
      EXPECT_FALSE(W.Form->Showing());
    }
    EXPECT_EQ(FileRow(6).Memo, TCell(Keep ? "s and more" : "s"));
  }
}

// A memo shows what another wrote into its row, unless the user is typing
// there: then the typed text stays, and its post says it lost the race.
TEST_F(SharedTree, TheMemoFollowsItsRowUnlessTheUserIsTyping) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Select("seeds");
  Side("UPDATE \"DBTreeviewTable\" SET Memo = 'theirs' WHERE RefNo = 6");
  W.Follow();
  EXPECT_EQ(W.Form->Memo->GetText(), "theirs");
  W.TypeMemo("seeds", " mine");
  Side("UPDATE \"DBTreeviewTable\" SET Memo = 'theirs again' WHERE RefNo = 6");
  W.Follow();
  EXPECT_EQ(W.Form->Memo->GetText(), "theirs mine");
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  W.Select("Garden");
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_THAT(Dialogs.ErrorMessages()[0], HasSubstr("Someone else changed the row (RefNo 6)"));
  EXPECT_EQ(W.Form->Memo->GetText(), "theirs mine");
  EXPECT_EQ(FileRow(6).Memo, TCell("theirs again"));
}

// While another program holds the lock past the wait, a rename gives one
// plain message and changes nothing, in the file or the tree.
TEST_F(SharedTree, ALockHeldElsewhereGivesOnePlainMessageAndChangesNothing) {
  TestDb::CreateTable(Path, FollowRows);
  TWindow W(Path);
  W.Table->SetLockTimeout(100);
  const String Before = W.Shown();
  Testing::TLockHolder Lock(Path, Testing::TLockHolder::Reserved);
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  W.Rename("seeds", "blocked");
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_EQ(Dialogs.ErrorMessages()[0], "Table: The table is locked by another program: nothing was written. Try again.");
  EXPECT_EQ(W.Shown(), Before);
  EXPECT_EQ(W.Table->GetState(), dsBrowse);
  Lock.Release();
  EXPECT_EQ(File(), FollowRows);
}

}  // namespace

// Another client's statements on the server, whose notifications name the
// rows they touched (or, from an older trigger, name none): the window reads
// those rows alone, and its tree is what a fresh build gives.
struct TServerChange {
  const char* Name;
  bool Keyed;
  const char* Sql;
};

class ServerChangeCases : public SharedTree, public ::testing::WithParamInterface<TServerChange> {};

TEST_P(ServerChangeCases, TheTreeFollowsToWhatAFreshBuildGives) {
  const TServerChange& P = GetParam();
  TestPg::TDatabase Db;
  TestPg::CreateTable(Db.ConnInfo(), FollowRows);
  TestPg::TSideConnection Other(Db.ConnInfo());
  Other.Exec(P.Keyed ? TestPg::NotifyTrigger() : TestPg::EmptyNotifyTrigger());
  TWindow W(Db.ConnectionString());
  W.Node("Projects")->Expand(false);
  W.Select("seeds");
  Other.Exec(P.Sql);
  {
    Testing::TScriptedDialogs None;
    W.Follow();
  }
  EXPECT_EQ(W.Shown(), TestTree::FreshBuild(Db.ConnectionString()));
}

INSTANTIATE_TEST_SUITE_P(
    SharedTree, ServerChangeCases,
    ::testing::Values(
        TServerChange{"Rename", true, "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'a note' WHERE \"RefNo\" = 7"},
        TServerChange{"Insert", true, "INSERT INTO \"DBTreeviewTable\" VALUES (8, 5, false, 'bulbs', NULL)"},
        TServerChange{"DeleteAFolder", true, "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 1"},
        TServerChange{"Move", true, "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 1 WHERE \"RefNo\" = 5"},
        TServerChange{"KeyChanged", true, "UPDATE \"DBTreeviewTable\" SET \"RefNo\" = 40 WHERE \"RefNo\" = 5"},
        TServerChange{"ParentAppears", true,
                      "BEGIN; UPDATE \"DBTreeviewTable\" SET \"Parent\" = 9 WHERE \"RefNo\" = 7; COMMIT; "
                      "INSERT INTO \"DBTreeviewTable\" VALUES (9, 0, true, 'new folder', NULL)"},
        TServerChange{"MultiRowStatement", true,
                      "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'z' || \"Caption\" WHERE \"RefNo\" % 2 = 0"},
        TServerChange{"Truncate", true, "TRUNCATE \"DBTreeviewTable\""},
        TServerChange{"OlderTrigger", false, "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 4 WHERE \"RefNo\" = 3"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Every write the tree makes, failed at each point the file layer offers, the
// way SQLite tests itself: a rename, an insert (the row appended), a delete, a
// move and the post of text typed into the memo, each driven through the
// window as a person would, with the Nth injection point failed for
// N = 1, 2, ... until the operation goes through without meeting a fault;
// once and for good; as an I/O error, as a full disk and as a lock another
// connection keeps past the lock timeout. Each time: the file holds the rows
// before the operation or after it, whole; the tree is what a fresh build of
// the file gives; the error box said what failed. A failed tree operation
// leaves the dataset browsing, and the next move of the selection writes
// nothing, so that nothing failed stays behind to be posted later; text
// typed into the memo is never thrown away: its edit stays open, the
// selection on its row, and the next move writes it.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/DBCtrls.h"
#include "FaultVfs.h"
#include "platform/Locale.h"
#include "platform/Streaming.h"
#include "ShownTree.h"
#include "Testing.h"
#include "TestDatabase.h"
#include "TreeDump.h"
#include "TreeForm.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iostream>
#include <sstream>

using TestDb::TCell;
using TestDb::TRow;
using Testing::TFault;

namespace {

class TFaultForm : public TestForm::TTreeTestForm {
public:
  explicit TFaultForm(TComponent* AOwner) : TTreeTestForm(AOwner) { Read({"FaultForm"}); }
};

const bool FaultFormRegistered = [] {
  RegisterClass<TFaultForm, TestForm::TTreeTestForm>("TFaultForm");
  return true;
}();

//   [R]
//     [I] note #4          memo "four"
//     [F] Empty #3
//     [F] Letters #1
//       [I] To Anna #2
const std::vector<TRow> Before = {{1, 0, true, "Letters", "letters"},
                                  {2, 1, false, "To Anna", "dear Anna"},
                                  {3, 0, true, "Empty", nullptr},
                                  {4, 0, false, "note", "four"}};

std::vector<TRow> With(std::vector<TRow> Rows, const std::function<void(std::vector<TRow>&)>& Change) {
  Change(Rows);
  return Rows;
}

std::string Describe(const std::vector<TRow>& Rows) {
  std::string Result;
  for (const TRow& Row : Rows) Result += TestDb::Describe(Row) + " ";
  return Result;
}

// Answers the questions of an operation from a queue and records every
// dialog and error box. Unlike TScriptedDialogs it does not need to know
// beforehand whether an error box comes: whether a fault at a given point
// fails the operation or is got over (a busy lock that the retry finds free)
// is what the walk finds out, and checks against the file.
class TDialogLog {
public:
  explicit TDialogLog(std::deque<TModalResult> Answers) : FAnswers(std::move(Answers)) {
    FPrevious = SetDialogResponder([this](const TDialogRequest& Request) {
      if (Request.IsErrorBox) {
        Errors.push_back(Request.Message);
        return mrOk;
      }
      Questions.push_back(Request.Message);
      if (FAnswers.empty()) {
        ADD_FAILURE() << "unexpected question: " << Request.Message;
        return mrCancel;
      }
      const TModalResult Answer = FAnswers.front();
      FAnswers.pop_front();
      return Answer;
    });
  }
  ~TDialogLog() { SetDialogResponder(std::move(FPrevious)); }
  TDialogLog(const TDialogLog&) = delete;
  TDialogLog& operator=(const TDialogLog&) = delete;

  bool AllAnswered() const { return FAnswers.empty(); }
  std::vector<String> Errors, Questions;

private:
  std::deque<TModalResult> FAnswers;
  TDialogResponder FPrevious;
};

class TreeFaults;

struct TOperation {
  const char* Name;
  // Brings the window to the moment before the write.
  std::function<void(TreeFaults&)> Prepare;
  // What the person does that writes; the questions it asks, answered.
  std::function<void(TreeFaults&)> Act;
  std::deque<TModalResult> Answers;
  // The file once the operation went through.
  std::vector<TRow> After;
  // What failed stays typed, to be written by the next move.
  bool KeepsTyping = false;
};

// What one walk found.
struct TWalk {
  int Points = 0;    // injection points met
  int Absorbed = 0;  // faults the engine got over on its own
  std::vector<String> Calls;  // the call failed first at each point
};

using TParam = std::tuple<int /*operation*/, TFault, bool /*write-ahead log*/>;

const std::vector<TOperation>& Operations();

class TreeFaults : public ::testing::TestWithParam<TParam> {
public:
  // The window on a new file with the rows of Before, the tree focused.
  void OpenWindow(const std::string& Path) {
    FPath = Path;
    TestDb::CreateTable(Path, Before);
    // The journal mode is stored in a file in write-ahead-log mode; each
    // connection opened on it later uses the log.
    if (Wal()) TestDb::Exec(Path, "PRAGMA journal_mode=WAL");
    Form = new TFaultForm(nullptr);
    Tree = Form->DBTV;
    Table = Form->Table;
    Navigator = Form->DBNavigator;
    Form->OpenOn(Path);
    Testing::SetFocusTo(Tree);
  }
  void CloseWindow() {
    delete Form;  // closes the table's connection, before the file layer goes
    Form = nullptr;
  }

  TTreeNode* Node(const String& Text) const { return TestTree::NodeNamed(Tree, Text); }
  TPoint PointOf(const String& Text) const { return TestTree::PointOf(Tree, Text); }
  void ClickNode(const String& Text) {
    const TPoint P = PointOf(Text);
    Testing::Click(Tree, P.X, P.Y);
  }
  void StartTyping(const String& Text) {
    ASSERT_TRUE(Testing::WaitFor([&] { return Tree->IsEditing(); })) << "no in-place editor";
    Testing::PressKey('A', {ssCtrl});
    Testing::PressKey(VK_BACK);
    Testing::TypeText(Text);
  }

  TFaultForm* Form = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  TADOTable* Table = nullptr;
  TDBNavigator* Navigator = nullptr;
  std::string FPath;

protected:
  void SetUp() override {
    ASSERT_TRUE(FaultFormRegistered);
    SetUserLocale("en_US");
  }
  void TearDown() override { CloseWindow(); }

  const TOperation& Op() const { return Operations()[static_cast<std::size_t>(std::get<0>(GetParam()))]; }
  TFault Fault() const { return std::get<1>(GetParam()); }
  bool Wal() const { return std::get<2>(GetParam()); }

  // Fails the Nth point; false once the operation met no fault.
  bool Attempt(int N, bool Persistent, TWalk& Walk);
  TWalk WalkAll(bool Persistent);

  TestDb::TTempDir Dir;
  Testing::TFaultVfs Vfs;
};

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> Ops = {
      {"rename",
       [](TreeFaults& F) {
         F.ClickNode("note");
         Testing::PressKey(VK_F2);
         F.StartTyping("zebra");
       },
       [](TreeFaults&) { Testing::PressKey(VK_RETURN); },
       {},
       With(Before, [](auto& R) { R[3].Caption = TCell("zebra"); })},
      {"insert",
       [](TreeFaults& F) { F.ClickNode("Empty"); },
       [](TreeFaults& F) {
         Testing::ClickChild(F.Navigator, "nbInsert");
         // The new node waits for its name; going without one writes nothing more.
         if (F.Tree->IsEditing()) Testing::PressKey(VK_ESCAPE);
       },
       {mrYes},
       With(Before, [](auto& R) { R.emplace_back(5, 3, true, "     ", nullptr); })},
      {"delete",
       [](TreeFaults& F) { F.ClickNode("note"); },
       [](TreeFaults& F) { Testing::ClickChild(F.Navigator, "nbDelete"); },
       {mrOk},
       With(Before, [](auto& R) { R.pop_back(); })},
      {"move",
       [](TreeFaults& F) { F.ClickNode("note"); },
       [](TreeFaults& F) { Testing::DragAndDrop(F.Tree, F.PointOf("note"), F.Tree, F.PointOf("Letters")); },
       {},
       With(Before, [](auto& R) { R[3].Parent = TCell(1); })},
      {"memo",
       [](TreeFaults& F) {
         F.ClickNode("note");
         Testing::SetFocusTo(F.Form->Memo);
         Testing::PressKey(VK_END, {ssCtrl});
         Testing::TypeText(" more");
       },
       // Back in the tree, the selection posts the memo before it moves.
       [](TreeFaults& F) { F.ClickNode("Empty"); },
       {},
       With(Before, [](auto& R) { R[3].Memo = TCell("four more"); }),
       /*KeepsTyping=*/true},
  };
  return Ops;
}

bool TreeFaults::Attempt(int N, bool Persistent, TWalk& Walk) {
  OpenWindow(Dir.File(std::string(Persistent ? "p" : "o") + std::to_string(N) + ".db"));
  Op().Prepare(*this);
  if (HasFatalFailure()) return false;

  bool Fired = false;
  std::vector<String> Errors;
  {
    TDialogLog Dialogs(Op().Answers);
    Vfs.FailWrite(N, Fault(), Persistent);
    Op().Act(*this);
    Fired = Vfs.Failures() > 0;
    if (Fired) Walk.Calls.push_back(Vfs.FirstFailure());
    Vfs.Heal();
    EXPECT_TRUE(Dialogs.AllAnswered()) << "a question never came";
    Errors = Dialogs.Errors;
  }
  if (Fired && Errors.empty()) ++Walk.Absorbed;

  // Read with a connection of its own. A journal the failure left behind is
  // hot: a connection that may write plays it back first (a read-only one
  // could not, and would refuse to read).
  TestDb::Exec(FPath, "SELECT count(*) FROM \"DBTreeviewTable\"");
  const std::vector<TRow> Rows = TestDb::ReadRows(FPath);
  EXPECT_EQ(TestDb::IntegrityCheck(FPath), "ok");
  if (Errors.empty()) {
    EXPECT_EQ(Rows, Op().After) << "no error box, yet the change is not in the file: " << Describe(Rows);
  } else {
    EXPECT_TRUE(Fired) << Errors[0];
    // A disk that fails for good may fail what comes next in the same
    // gesture too: after a failed commit the file's journal is hot, and
    // reading the memo of the node selected next must play it back first.
    // Each error box says what failed; a single fault gives a single box.
    if (!Persistent) {
      EXPECT_EQ(Errors.size(), 1u) << "further error boxes: " << Errors.back();
    }
    for (const String& Error : Errors)
      EXPECT_NE(Error.find(Testing::WriteFailureMessage(Fault())), String::npos)
          << "the error box says '" << Error << "', not what failed";
    EXPECT_EQ(Rows, Before) << "the error box said it failed, yet the file holds " << Describe(Rows);
  }
  EXPECT_FALSE(Tree->IsEditing());
  EXPECT_EQ(TestTree::Dump(Tree), TestTree::FreshBuild(FPath));
  if (!Errors.empty() && Op().KeepsTyping) {
    // Nothing typed is thrown away: the text, its edit and the selection
    // stay, and the next move (the fault gone) writes it.
    EXPECT_EQ(Table->GetState(), dsEdit);
    EXPECT_EQ(Form->Memo->GetText(), "four more");
    EXPECT_EQ(Tree->GetSelected(), Node("note"));
    {
      Testing::TScriptedDialogs None;
      ClickNode("Empty");
    }
    EXPECT_EQ(Table->GetState(), dsBrowse);
    EXPECT_EQ(TestDb::ReadRows(FPath), Op().After);
    CloseWindow();
    return Fired;
  }
  EXPECT_EQ(Table->GetState(), dsBrowse);

  // The next move writes nothing: no failed change is left to be posted.
  {
    Testing::TScriptedDialogs None;
    for (const char* Other : {"", "Letters"})
      if (Node(Other) != Tree->GetSelected()) {
        Vfs.Reset();
        ClickNode(Other);
        break;
      }
    EXPECT_EQ(Vfs.Writes() + Vfs.Locks(), 0) << "the next move wrote to the file";
  }
  EXPECT_EQ(TestDb::ReadRows(FPath), Rows);
  CloseWindow();
  return Fired;
}

TWalk TreeFaults::WalkAll(bool Persistent) {
  TWalk Walk;
  constexpr int Limit = 200;
  for (int N = 1; N <= Limit; ++N) {
    SCOPED_TRACE(std::string(Testing::FaultName(Fault())) + (Persistent ? " for good" : " once") + " at point " +
                 std::to_string(N));
    const bool Fired = Attempt(N, Persistent, Walk);
    if (HasFailure()) return Walk;  // the first point that goes wrong tells enough
    if (!Fired) return Walk;
    ++Walk.Points;
  }
  ADD_FAILURE() << "the operation still met faults after " << Limit << " points";
  return Walk;
}

TEST_P(TreeFaults, EveryFailedWriteLeavesTreeAndFileAgreeingOnTheOldStateOrTheNew) {
  std::ostringstream Report;
  Report << "[faults] " << Op().Name << ", " << Testing::FaultName(Fault()) << (Wal() ? ", write-ahead log" : "")
         << ":";
  int Points[2] = {0, 0};
  for (const bool Persistent : {false, true}) {
    const TWalk Walk = WalkAll(Persistent);
    Points[Persistent] = Walk.Points;
    Report << (Persistent ? " | for good: " : " once: ") << Walk.Points << " points";
    if (Walk.Absorbed) Report << " (" << Walk.Absorbed << " got over by the engine)";
    if (!Persistent) {
      Report << " [";
      for (std::size_t I = 0; I < Walk.Calls.size(); ++I) Report << (I ? " " : "") << Walk.Calls[I];
      Report << "]";
    }
    if (HasFailure()) break;
  }
  std::cout << Report.str() << std::endl;
  // A fault that never met the operation would prove nothing.
  EXPECT_GT(Points[0], 0);
  if (!HasFailure()) {
    EXPECT_EQ(Points[0], Points[1]);
  }
}

std::string ParamName(const ::testing::TestParamInfo<TParam>& Info) {
  const char* const FaultNames[] = {"IoError", "DiskFull", "Locked"};
  return std::string(Operations()[static_cast<std::size_t>(std::get<0>(Info.param))].Name) + "_" +
         FaultNames[static_cast<int>(std::get<1>(Info.param))] + (std::get<2>(Info.param) ? "_Wal" : "");
}

INSTANTIATE_TEST_SUITE_P(Tree, TreeFaults,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4),
                                            ::testing::Values(TFault::IoError, TFault::DiskFull, TFault::Locked),
                                            ::testing::Bool()),
                         ParamName);

}  // namespace

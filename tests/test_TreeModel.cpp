// The tree and the table never part. Seeded random sequences of what a person
// does in the demo's window (select, rename and cancel a rename, insert a
// folder or an item and name it or not, delete and think better of it, drag
// nodes where they may and may not go, type into the memo, leave the tree
// and come back, close and reopen the table), driven through the mouse and
// the keyboard against a real file. Beside the window runs a model: the rows
// the file must hold after each step. After every step the file holds what
// the model says, the tree is what a fresh build of the file gives, the
// table's current row is the selected node's, the dataset is browsing unless
// the memo is being edited, and the file passes its integrity check.
//
// Between steps another program writes the same file now and then (renames,
// moves that make no loop, inserts, deletes: of any row, the selected one
// and the one whose memo is being typed included), and once in a while
// right in the middle of a rename, on the row being renamed or another. The
// window takes it in as the table's own look would make it, and the checks
// above hold all the same: the tree follows in place, and whoever loses a
// race is told.
//
// Every run prints its seed; sequence k of a run with seed S uses the seed
// S + k, so a failing sequence replays alone with SEED=S+k COUNT=1 (the
// message says so). SEED and COUNT come from the environment; without SEED
// each run takes a new one.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/DBCtrls.h"
#include "platform/Locale.h"
#include "platform/Streaming.h"
#include "Controls_p.h"
#include "Testing.h"
#include "PgServer.h"
#include "TestDatabase.h"
#include "TreeDump.h"
#include "TreeForm.h"

#include <gtest/gtest.h>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

using TestDb::TCell;
using TestDb::TRow;

namespace {

// The demo's window with a wider tree. Drags are made only between nodes
// that lie clear of the edge zones in which a drag scrolls the tree, so the
// end points stay under the pointer.
class TModelForm : public TestForm::TTreeTestForm {
public:
  explicit TModelForm(TComponent* AOwner) : TTreeTestForm(AOwner) {
    Read({"ModelForm", /*TreeExtras=*/"", /*ClientWidth=*/520, /*ClientHeight=*/480, /*TreeWidth=*/300});
  }
};

const bool ModelFormRegistered = [] {
  RegisterClass<TModelForm, TestForm::TTreeTestForm>("TModelForm");
  return true;
}();

// Labels that test the order of siblings: case, accents, digits, blanks and
// repeats (equal labels go by key).
// clang-format off
const char* const Labels[] = {"a", "A", "b", "B", "ab", "Ab", "Äb", "apple", "Bin", "note", "x", "a b", "Zeta", "zeta",
                              "10", "9", "a"};
// clang-format on

uint64_t EnvNumber(const char* Name, uint64_t Default) {
  const char* Text = std::getenv(Name);
  if (!Text || !*Text) return Default;
  return std::strtoull(Text, nullptr, 10);
}

constexpr uint64_t PaintEvery = 10;

// 1000 sequences cost about a minute of processor time in the release build
// and five times as much under the sanitizers, whose run therefore takes
// fewer by default (make test runs both builds).
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif
#ifdef UNDER_SANITIZER
constexpr uint64_t DefaultCount = 200;
constexpr const char* BuildKind = "sanitizer build";
#else
constexpr uint64_t DefaultCount = 1000;
constexpr const char* BuildKind = "build without sanitizers";
#endif

class TRandom {
public:
  explicit TRandom(uint64_t Seed) : FEngine(Seed) {}
  // In [Low, High].
  int Between(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FEngine); }
  bool Chance(double P) { return std::bernoulli_distribution(P)(FEngine); }
  template <class T>
  const T& Pick(const std::vector<T>& From) {
    return From[static_cast<std::size_t>(Between(0, static_cast<int>(From.size()) - 1))];
  }
  const char* Label() { return Labels[Between(0, static_cast<int>(std::size(Labels)) - 1)]; }
  std::mt19937_64& Engine() { return FEngine; }

private:
  std::mt19937_64 FEngine;
};

// A table of a few dozen rows at most: folders and items in a forest under
// the root, stored in a random order (children before their parents too),
// keys not in stored order, some rows naming a parent that does not exist,
// now and then an item with children or an empty cell, memos or none.
std::vector<TRow> RandomRows(TRandom& R) {
  const int Count = R.Chance(0.05) ? 0 : R.Between(1, 24);
  std::vector<int> Keys(60);
  for (int I = 0; I < 60; ++I) Keys[static_cast<std::size_t>(I)] = I + 1;
  std::shuffle(Keys.begin(), Keys.end(), R.Engine());
  std::vector<TRow> Rows;
  std::vector<int> Folders, Items;
  for (int I = 0; I < Count; ++I) {
    const int Key = Keys[static_cast<std::size_t>(I)];
    int Parent = 0;
    if (R.Chance(0.05))
      Parent = 61 + R.Between(0, 4);  // no such row (yet: new rows take keys above 60)
    else if (R.Chance(0.05) && !Items.empty())
      Parent = R.Pick(Items);
    else if (R.Chance(0.6) && !Folders.empty())
      Parent = R.Pick(Folders);
    const bool Folder = R.Chance(0.45);
    (Folder ? Folders : Items).push_back(Key);
    // Now and then an empty cell, which reads as 0, false or "".
    Rows.push_back({Key, Parent == 0 && R.Chance(0.05) ? TCell() : TCell(Parent),
                    !Folder && R.Chance(0.05) ? TCell() : TCell(Folder), R.Chance(0.03) ? TCell() : TCell(R.Label()),
                    R.Chance(0.5) ? TCell() : TCell("m" + std::to_string(Key))});
  }
  std::shuffle(Rows.begin(), Rows.end(), R.Engine());
  return Rows;
}

std::string Describe(const std::vector<TRow>& Rows) {
  std::string Result;
  for (const TRow& Row : Rows) Result += "  " + TestDb::Describe(Row) + "\n";
  return Result;
}

// Where a sequence's table lives, and the other program's connection to
// it: a file, or a table on the test's PostgreSQL server, where the other
// program is another client.
class TStore {
public:
  virtual ~TStore() = default;
  // What the window opens.
  virtual std::string Database() const = 0;
  // Makes the table anew, holding Rows in order.
  virtual void Create(const std::vector<TRow>& Rows) = 0;
  // The other program's writes.
  virtual void Exec(const std::string& Sql) = 0;
  virtual void Insert(const std::vector<TRow>& Rows) = 0;
  // " WHERE ..." naming the first row, in stored order, with the key.
  virtual std::string RowWith(int64_t Key) const = 0;
  // The stored rows, in the order the model keeps them: a file's in stored
  // order; a server keeps no order that lasts, so there rows go by key.
  virtual std::vector<TRow> Rows() = 0;
  virtual bool KeepsOrder() const = 0;
  virtual std::string IntegrityCheck() = 0;
};

class TFileStore final : public TStore {
public:
  explicit TFileStore(std::string Path) : FPath(std::move(Path)) {}
  ~TFileStore() override {
    FReader.reset();
    FWriter.reset();
    std::filesystem::remove(FPath);
  }
  std::string Database() const override { return FPath; }
  void Create(const std::vector<TRow>& Rows) override {
    TestDb::CreateTable(FPath, Rows);
    FReader = std::make_unique<TestDb::TSideConnection>(FPath, TestDb::omReadOnly);
    FWriter = std::make_unique<TestDb::TSideConnection>(FPath, TestDb::omExisting);
  }
  void Exec(const std::string& Sql) override { FWriter->Exec(Sql); }
  void Insert(const std::vector<TRow>& Rows) override { FWriter->Insert(Rows); }
  std::string RowWith(int64_t Key) const override {
    return " WHERE rowid = (SELECT rowid FROM \"DBTreeviewTable\" WHERE \"RefNo\" = " + std::to_string(Key) +
           " ORDER BY rowid LIMIT 1)";
  }
  std::vector<TRow> Rows() override { return FReader->Rows(); }
  bool KeepsOrder() const override { return true; }
  std::string IntegrityCheck() override { return FReader->IntegrityCheck(); }

private:
  std::string FPath;
  // Kept open for the sequence: opening a connection for each of the reads
  // after every step would cost a fifth of the run. It reads nothing between
  // checks, so it holds no lock the window's table could meet.
  std::unique_ptr<TestDb::TSideConnection> FReader;
  std::unique_ptr<TestDb::TSideConnection> FWriter;
};

class TServerStore final : public TStore {
public:
  explicit TServerStore(const TestPg::TDatabase& Db) : FDb(Db), FClient(Db.ConnInfo()) {}
  std::string Database() const override { return FDb.ConnectionString(); }
  void Create(const std::vector<TRow>& Rows) override {
    FClient.Exec("DROP TABLE IF EXISTS \"DBTreeviewTable\"");
    TestPg::CreateTable(FDb.ConnInfo(), Rows);
    FClient.Exec(TestPg::NotifyTrigger());
  }
  void Exec(const std::string& Sql) override { FClient.Exec(Sql); }
  void Insert(const std::vector<TRow>& Rows) override { FClient.Insert(Rows); }
  std::string RowWith(int64_t Key) const override { return " WHERE \"RefNo\" = " + std::to_string(Key); }
  std::vector<TRow> Rows() override { return FClient.Rows(); }
  bool KeepsOrder() const override { return false; }
  std::string IntegrityCheck() override { return "ok"; }

private:
  const TestPg::TDatabase& FDb;
  TestPg::TSideConnection FClient;
};

// What went wrong in a sequence; empty while all is well.
using TProblem = std::string;

// One sequence: a file, the window on it, the model of the file, and the
// steps taken so far.
class TSequence {
public:
  TSequence(uint64_t Seed, TStore& Store, TestTree::TFreshBuild& Fresh)
      : R(Seed), FStore(Store), FFresh(Fresh), FPaints(Seed % PaintEvery == 0) {}
  ~TSequence() { delete Form; }
  TSequence(const TSequence&) = delete;
  TSequence& operator=(const TSequence&) = delete;

  // Runs the whole sequence; returns the first problem met.
  TProblem Run(int Steps);
  const std::vector<std::string>& Log() const { return FLog; }
  const std::map<std::string, int>& Tally() const { return FTally; }
  int StepsDone() const { return FStepsDone; }

private:
  enum TStep { sSelect, sRename, sInsert, sDelete, sDrag, sMemo, sFocus, sReopen, sRaceRename, sStepCount };

  // The steps; false when the step does not apply now (nothing was done).
  bool Select();
  bool Rename();
  bool Insert();
  bool Delete();
  bool Drag();
  bool Memo();
  bool FocusAwayAndBack();
  bool Reopen();
  // A rename while another program writes: the row being renamed or
  // another, before the edit ends.
  bool RaceRename();

  // Another program's write, done to the file and to the model; what it
  // did. Near: a key the change should be about (a row of it, or near it).
  enum TOtherKind { okRename, okMove, okInsert, okDelete };
  std::string OtherWrites(std::optional<int64_t> Near, TOtherKind Kind);
  std::string OtherWrites();
  // The window takes in what others wrote, as its table's own look would;
  // the edit of a row the other deleted ends with a word (Told).
  void Follow(bool& Told);
  int64_t AnyKey();
  bool Below(int64_t Key, int64_t Ancestor) const;

  TProblem Check();

  // The tree and its nodes.
  std::vector<TTreeNode*> Nodes() const;
  TTreeNode* Root() const { return Tree->GetItems()->GetFirstNode(); }
  bool IsRoot(const TTreeNode* N) const { return N == Root(); }
  // A node that Fits, picked at random; nullptr where none does.
  TTreeNode* PickNode(const std::function<bool(const TTreeNode*)>& Fits);
  static std::string Name(const TTreeNode* N) { return "'" + N->GetText() + "' #" + std::to_string(N->GetData()); }
  bool Click(TTreeNode* N);
  // Where a click reaches N: the middle of its label, or, when a deep node's
  // label lies past the tree's right edge, the same line inside the tree.
  TPoint PointOn(TTreeNode* N) const;
  bool EnsureSelected(TTreeNode* N);
  void FocusTree();
  bool TreeFocused() const { return Testing::FocusedControl() == Tree; }
  // How a person ends an in-place edit.
  enum TEditEnd { eeEnter, eeEscape, eeFocusToMemo, eeClickElsewhere };
  TEditEnd RandomEditEnd();
  static const char* EndName(TEditEnd End);
  static bool Accepts(TEditEnd End) { return End != eeEscape; }
  // Types Text over the label being edited and ends the edit; false when no
  // editor opened or it stayed open.
  bool TypeLabel(const String& Text, TEditEnd End);
  bool WaitEditing(bool Editing);

  // The model.
  TRow* ModelRow(intptr_t Key);
  int NextKey() const;
  void PostPendingMemo();

  // Logs a step, and counts it under Kind for the run's summary.
  void Note(const std::string& Kind, const std::string& Line) {
    ++FTally[Kind];
    FLog.push_back(Line);
  }
  void Fail(const std::string& What) {
    if (FProblem.empty()) FProblem = What;
  }

  TRandom R;
  TStore& FStore;
  TestTree::TFreshBuild& FFresh;
  bool FPaints;
  TModelForm* Form = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  TADOTable* Table = nullptr;
  TDBNavigator* Navigator = nullptr;

  std::vector<TRow> FRows;  // what the file must hold, in stored order
  int FLastKey = 0;         // the last key the tree gave a new row
  // Text typed into the memo and not posted yet: the row's key and the text.
  std::optional<std::pair<int64_t, std::string>> FPendingMemo;
  std::vector<std::string> FLog;
  std::map<std::string, int> FTally;
  int FStepsDone = 0;
  TProblem FProblem;
};

std::vector<TTreeNode*> TSequence::Nodes() const {
  std::vector<TTreeNode*> Result;
  for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext()) Result.push_back(N);
  return Result;
}

TTreeNode* TSequence::PickNode(const std::function<bool(const TTreeNode*)>& Fits) {
  std::vector<TTreeNode*> Candidates;
  for (TTreeNode* N : Nodes())
    if (Fits(N)) Candidates.push_back(N);
  return Candidates.empty() ? nullptr : R.Pick(Candidates);
}

TRow* TSequence::ModelRow(intptr_t Key) {
  for (TRow& Row : FRows)
    if (Row.RefNo == TCell(static_cast<int64_t>(Key))) return &Row;
  return nullptr;
}

int TSequence::NextKey() const {
  // Above every key and every parent key: a key some row names as its
  // parent is not free, even when no row has it. Nor is a key the tree
  // handed out before, whose row was deleted since.
  int64_t Largest = FLastKey;
  for (const TRow& Row : FRows)
    for (const TCell* Cell : {&Row.RefNo, &Row.Parent})
      if (Cell->Kind == TCell::TKind::Integer) Largest = std::max(Largest, Cell->Integer);
  return static_cast<int>(Largest + 1);
}

// Whatever takes the focus back to the tree or closes the table posts the
// memo's text: the selection's search for its row leaves the row edited.
void TSequence::PostPendingMemo() {
  if (!FPendingMemo) return;
  if (TRow* Row = ModelRow(FPendingMemo->first)) {
    const std::string Old = Row->Memo.Kind == TCell::TKind::Text ? Row->Memo.Text : std::string();
    Row->Memo = TCell(Old + FPendingMemo->second);
  }
  FPendingMemo.reset();
}

TPoint TSequence::PointOn(TTreeNode* N) const {
  // A line is hit anywhere across the tree: a label past either edge (the
  // tree scrolls sideways to the last node revealed, not to both ends of a
  // drag) is reached inside it.
  TPoint P = N->DisplayRect(true).CenterPoint();
  P.X = std::clamp(P.X, 1, std::max(1, Tree->GetClientWidth() - 2));
  return P;
}

bool TSequence::Click(TTreeNode* N) {
  N->MakeVisible();
  const TPoint P = PointOn(N);
  Testing::Click(Tree, P.X, P.Y);
  if (Tree->GetSelected() != N) {
    Fail("a click on " + Name(N) + " did not select it");
    return false;
  }
  return true;
}

// Selects N with the mouse unless it is selected already: a click on the
// selected node would start renaming it.
bool TSequence::EnsureSelected(TTreeNode* N) {
  if (Tree->GetSelected() == N) {
    if (!TreeFocused()) FocusTree();
    return true;
  }
  return Click(N);
}

void TSequence::FocusTree() {
  PostPendingMemo();
  Testing::SetFocusTo(Tree);
}

bool TSequence::WaitEditing(bool Editing) {
  if (Testing::WaitFor([&] { return Tree->IsEditing() == Editing; })) return true;
  Fail(Editing ? "no in-place editor opened" : "the in-place editor stayed open");
  return false;
}

TSequence::TEditEnd TSequence::RandomEditEnd() {
  const int Choice = R.Between(0, 9);
  return Choice < 5 ? eeEnter : Choice < 8 ? eeEscape : Choice < 9 ? eeFocusToMemo : eeClickElsewhere;
}

const char* TSequence::EndName(TEditEnd End) {
  switch (End) {
    case eeEnter: return "Enter";
    case eeEscape: return "Escape (cancelled)";
    case eeFocusToMemo: return "the focus going to the memo";
    case eeClickElsewhere: return "a click on another node";
  }
  return "?";
}

bool TSequence::TypeLabel(const String& Text, TEditEnd End) {
  if (!WaitEditing(true)) return false;
  Testing::PressKey('A', {ssCtrl});
  Testing::PressKey(VK_BACK);
  Testing::TypeText(Text);
  switch (End) {
    case eeEnter: Testing::PressKey(VK_RETURN); break;
    case eeEscape: Testing::PressKey(VK_ESCAPE); break;
    case eeFocusToMemo: Testing::SetFocusTo(Form->Memo); break;
    case eeClickElsewhere: {
      // The press ends the edit before it selects, and the re-sort that
      // follows may bring another node under the pointer: whichever node is
      // selected then, its row must be the current one (Check).
      std::vector<TTreeNode*> Others;
      for (TTreeNode* N : Nodes())
        if (N != Tree->GetEditingNode() && N->IsVisible()) Others.push_back(N);
      if (Others.empty()) {
        Testing::PressKey(VK_RETURN);
        break;
      }
      TTreeNode* Other = R.Pick(Others);
      Other->MakeVisible();
      const TPoint P = PointOn(Other);
      Testing::Click(Tree, P.X, P.Y);
      break;
    }
  }
  return WaitEditing(false);
}

// ---------------------------------------------------------------------------
// The steps

bool TSequence::Select() {
  TTreeNode* N = PickNode([&](const TTreeNode* C) { return C != Tree->GetSelected(); });
  if (!N) return false;
  Note("select", "select " + Name(N));
  PostPendingMemo();
  Testing::TScriptedDialogs Dialogs;
  Click(N);
  return true;
}

bool TSequence::Rename() {
  TTreeNode* N = PickNode([&](const TTreeNode* C) { return !IsRoot(C); });
  if (!N) return false;
  const intptr_t Key = N->GetData();
  const String Shown = N->GetText();
  const String Text = R.Chance(0.05) ? String() : String(R.Label());
  const TEditEnd End = RandomEditEnd();
  Note(Accepts(End) ? "rename" : "rename cancelled",
       "rename " + Name(N) + " to '" + Text + "', ended by " + EndName(End));
  PostPendingMemo();
  Testing::TScriptedDialogs Dialogs;
  if (!EnsureSelected(N)) return true;
  Testing::PressKey(VK_F2);
  if (!TypeLabel(Text, End)) return true;
  // A label left as it was is not written (a label that was NULL stays so).
  if (Accepts(End) && Text != Shown)
    if (TRow* Row = ModelRow(Key)) Row->Caption = TCell(std::string(Text));
  return true;
}

bool TSequence::Insert() {
  std::vector<TTreeNode*> Candidates;
  for (TTreeNode* N : Nodes())
    if (TZarnDBTreeView::IsContainerNode(N)) Candidates.push_back(N);
  TTreeNode* Parent = R.Pick(Candidates);  // the root at least
  const bool Folder = R.Chance(0.5);
  const String Text = String(R.Label());
  const TEditEnd End = RandomEditEnd();
  Note(std::string(Folder ? "insert folder" : "insert item") + (Accepts(End) ? "" : " unnamed"),
       std::string("insert ") + (Folder ? "a folder" : "an item") + " under " + Name(Parent) + " named '" + Text +
           "', ended by " + EndName(End));
  PostPendingMemo();
  const intptr_t ParentKey = Parent->GetData();
  {
    Testing::TScriptedDialogs Dialogs;
    if (!EnsureSelected(Parent)) return true;
  }
  if (!Navigator->ButtonVisible(nbInsert)) {
    Fail("the navigator offers no Insert for the container " + Name(Parent));
    return true;
  }
  const int Key = NextKey();
  {
    Testing::TScriptedDialogs Dialogs{Folder ? mrYes : mrNo};
    Testing::ClickChild(Navigator, "nbInsert");
  }
  FRows.push_back({Key, static_cast<int>(ParentKey), Folder, "     ", nullptr});
  FLastKey = Key;
  Testing::TScriptedDialogs Dialogs;
  if (!TypeLabel(Text, End)) return true;
  if (Accepts(End) && Text != "     ") FRows.back().Caption = TCell(std::string(Text));
  return true;
}

bool TSequence::Delete() {
  // What the navigator offers Delete for: a node with a row of its own and
  // no children.
  TTreeNode* N = PickNode([&](const TTreeNode* C) { return !IsRoot(C) && !C->HasChildren(); });
  if (!N) return false;
  const intptr_t Key = N->GetData();
  const bool Confirm = R.Chance(0.7);
  Note(Confirm ? "delete" : "delete cancelled", "delete " + Name(N) + (Confirm ? " with OK" : " but Cancel"));
  PostPendingMemo();
  {
    Testing::TScriptedDialogs Dialogs;
    if (!EnsureSelected(N)) return true;
  }
  if (!Navigator->ButtonVisible(nbDelete)) {
    Fail("the navigator offers no Delete for " + Name(N));
    return true;
  }
  {
    Testing::TScriptedDialogs Dialogs{Confirm ? mrOk : mrCancel};
    Testing::ClickChild(Navigator, "nbDelete");
  }
  if (Confirm)
    FRows.erase(std::remove_if(FRows.begin(), FRows.end(),
                               [&](const TRow& Row) { return Row.RefNo == TCell(static_cast<int64_t>(Key)); }),
                FRows.end());
  return true;
}

bool TSequence::Drag() {
  std::vector<TTreeNode*> All = Nodes();
  std::vector<TTreeNode*> Draggable;
  for (TTreeNode* N : All)
    if (!IsRoot(N)) Draggable.push_back(N);
  if (Draggable.empty()) return false;
  TTreeNode* Dragged = R.Pick(Draggable);
  const auto Allowed = [&](TTreeNode* Target) {
    return TZarnDBTreeView::IsContainerNode(Target) && Target != Dragged && !Target->HasAsParent(Dragged);
  };
  std::vector<TTreeNode*> Good, Bad;
  for (TTreeNode* N : All) (Allowed(N) ? Good : Bad).push_back(N);
  const bool WantAllowed = Bad.empty() || (!Good.empty() && R.Chance(0.7));
  TTreeNode* Target = R.Pick(WantAllowed ? Good : Bad);

  // Both ends must lie clear of the edge zones, where the tree would scroll
  // under the pointer.
  const int Low = 52, High = Tree->GetHeight() - 52;
  const auto Clear = [&](TTreeNode* N) {
    const TRect Rect = N->DisplayRect(true);
    const int Y = Rect.CenterPoint().Y;
    return Rect.Height() > 0 && Y >= Low && Y <= High;
  };
  Dragged->MakeVisible();
  Target->MakeVisible();
  if (!Clear(Dragged) || !Clear(Target)) {
    // Scroll so that the upper of the two sits a few lines below the top.
    TTreeNode* Upper = Dragged->DisplayRect(true).Top <= Target->DisplayRect(true).Top ? Dragged : Target;
    TTreeNode* Top = Upper;
    for (int I = 0; I < 4 && Top->GetPrevVisible(); ++I) Top = Top->GetPrevVisible();
    Tree->SetTopItem(Top);
    Testing::ProcessEvents();
  }
  if (!Clear(Dragged) || !Clear(Target)) return false;

  const intptr_t Key = Dragged->GetData();
  const intptr_t NewParent = Target->GetData();
  Note(WantAllowed ? "move" : "move refused",
       "drag " + Name(Dragged) + " onto " + Name(Target) + (WantAllowed ? "" : " (refused)"));
  PostPendingMemo();
  Testing::TScriptedDialogs Dialogs;
  Testing::DragAndDrop(Tree, PointOn(Dragged), Tree, PointOn(Target));
  if (WantAllowed)
    if (TRow* Row = ModelRow(Key)) Row->Parent = TCell(static_cast<int64_t>(NewParent));
  return true;
}

bool TSequence::Memo() {
  if (Table->IsEmpty()) return false;  // typing would start a row of its own
  const bool Cancel = R.Chance(0.2);
  std::string Text = " ";
  for (int I = R.Between(1, 4); I > 0; --I) Text += static_cast<char>('a' + R.Between(0, 25));
  if (!FPendingMemo) {
    Testing::SetFocusTo(Form->Memo);  // posts nothing: no memo text is pending
    FPendingMemo.emplace(Table->FieldByName("RefNo")->GetAsLargeInt(), "");
  }
  const std::string Row = std::to_string(FPendingMemo->first);
  Note(Cancel ? "memo cancelled" : "memo",
       "type '" + Text + "' into the memo of row #" + Row + (Cancel ? " and cancel with Escape" : ""));
  Testing::TScriptedDialogs Dialogs;
  Testing::PressKey(VK_END, {ssCtrl});
  Testing::TypeText(Text);
  FPendingMemo->second += Text;
  if (Cancel) {
    Testing::PressKey(VK_ESCAPE);
    FPendingMemo.reset();
  }
  return true;
}

bool TSequence::FocusAwayAndBack() {
  Note("focus away and back", "focus to the memo and back to the tree");
  Testing::TScriptedDialogs Dialogs;
  if (TreeFocused()) Testing::SetFocusTo(Form->Memo);
  FocusTree();
  if (Navigator->GetDataSource() != Tree->GetDataSource()) Fail("the tree did not take the navigator over");
  return true;
}

// ---------------------------------------------------------------------------
// The other program

int64_t TSequence::AnyKey() {
  std::vector<int64_t> Keys;
  for (const TRow& Row : FRows)
    if (Row.RefNo.Kind == TCell::TKind::Integer) Keys.push_back(Row.RefNo.Integer);
  return Keys.empty() ? 0 : R.Pick(Keys);
}

// Whether Key's row lies below Ancestor's in the file: on the chain of
// parents from Key (a chain that comes back on itself ends).
bool TSequence::Below(int64_t Key, int64_t Ancestor) const {
  std::set<int64_t> Met;
  for (int64_t K = Key; Met.insert(K).second;) {
    if (K == Ancestor) return true;
    const TRow* Row = nullptr;
    for (const TRow& X : FRows)
      if (X.RefNo == TCell(K)) {
        Row = &X;
        break;
      }
    if (!Row || Row->Parent.Kind != TCell::TKind::Integer || Row->Parent.Integer == 0) return false;
    K = Row->Parent.Integer;
  }
  return false;
}

std::string TSequence::OtherWrites() {
  const int Choice = R.Between(0, 9);
  const TOtherKind Kind = Choice < 3 ? okRename : Choice < 6 ? okMove : Choice < 8 ? okInsert : okDelete;
  // A third of the time about the selected row (or the memo's).
  std::optional<int64_t> Near;
  if (R.Chance(0.33)) {
    if (FPendingMemo) Near = FPendingMemo->first;
    else if (Tree->GetSelected() && !IsRoot(Tree->GetSelected())) Near = Tree->GetSelected()->GetData();
  }
  return OtherWrites(Near, Kind);
}

std::string TSequence::OtherWrites(std::optional<int64_t> Near, TOtherKind Kind) {
  const auto Quoted = [](const std::string& Text) {
    std::string Q = "'";
    for (char C : Text) Q += C == '\'' ? std::string("''") : std::string(1, C);
    return Q + "'";
  };
  const int64_t Key = Near ? *Near : AnyKey();
  TRow* Row = ModelRow(static_cast<intptr_t>(Key));
  if (Kind != okInsert && (!Row || Key == 0)) Kind = okInsert;
  const std::string Where = FStore.RowWith(Key);
  switch (Kind) {
    case okRename: {
      const std::string Text = R.Label();
      FStore.Exec("UPDATE \"DBTreeviewTable\" SET \"Caption\" = " + Quoted(Text) + Where);
      Row->Caption = TCell(Text);
      return "renames #" + std::to_string(Key) + " to '" + Text + "'";
    }
    case okMove: {
      // Into a folder not below the row, or to the top: another program
      // that checks, as this one does, makes no loop.
      std::vector<int64_t> Targets{0};
      for (const TRow& X : FRows)
        if (X.IsFolder == TCell(true) && X.RefNo.Kind == TCell::TKind::Integer && !Below(X.RefNo.Integer, Key))
          Targets.push_back(X.RefNo.Integer);
      const int64_t Target = R.Pick(Targets);
      FStore.Exec("UPDATE \"DBTreeviewTable\" SET \"Parent\" = " + std::to_string(Target) + Where);
      Row->Parent = TCell(Target);
      return "moves #" + std::to_string(Key) + " into #" + std::to_string(Target);
    }
    case okInsert: {
      int64_t Largest = 0;
      for (const TRow& X : FRows)
        for (const TCell* Cell : {&X.RefNo, &X.Parent})
          if (Cell->Kind == TCell::TKind::Integer) Largest = std::max(Largest, Cell->Integer);
      std::vector<int64_t> Folders{0};
      for (const TRow& X : FRows)
        if (X.IsFolder == TCell(true) && X.RefNo.Kind == TCell::TKind::Integer) Folders.push_back(X.RefNo.Integer);
      const int64_t Parent = Near && R.Chance(0.5) ? Key : R.Pick(Folders);
      const bool Folder = R.Chance(0.4);
      const std::string Text = R.Label();
      const TRow New{static_cast<int>(Largest + 1), static_cast<int>(Parent), Folder, Text, nullptr};
      FStore.Insert({New});
      FRows.push_back(New);
      return "inserts #" + std::to_string(Largest + 1) + " '" + Text + "' into #" + std::to_string(Parent);
    }
    case okDelete: {
      FStore.Exec("DELETE FROM \"DBTreeviewTable\"" + Where);
      const auto It = std::find_if(FRows.begin(), FRows.end(), [&](const TRow& X) { return X.RefNo == TCell(Key); });
      FRows.erase(It);
      return "deletes #" + std::to_string(Key);
    }
  }
  return "?";
}

void TSequence::Follow(bool& Told) {
  Told = false;
  try {
    Table->RefreshChanges();
  } catch (const EDatabaseError&) {
    Told = true;
  }
  Testing::ProcessEvents();
}

bool TSequence::RaceRename() {
  TTreeNode* N = PickNode([&](const TTreeNode* C) { return !IsRoot(C); });
  if (!N) return false;
  const intptr_t Key = N->GetData();
  const String Shown = N->GetText();
  const String Text = String(R.Label());
  const bool Same = R.Chance(0.6);
  const int Choice = R.Between(0, 2);
  const TOtherKind Kind = Choice == 0 ? okRename : Choice == 1 ? okMove : okDelete;
  const bool Enter = R.Chance(0.7);
  PostPendingMemo();
  {
    Testing::TScriptedDialogs Dialogs;
    if (!EnsureSelected(N)) return true;
  }
  Testing::PressKey(VK_F2);
  if (!WaitEditing(true)) return true;
  Testing::PressKey('A', {ssCtrl});
  Testing::PressKey(VK_BACK);
  Testing::TypeText(Text);
  // Another row's key, if there is one, when the other writes elsewhere.
  std::optional<int64_t> Other;
  if (!Same)
    for (const TRow& Row : FRows)
      if (Row.RefNo.Kind == TCell::TKind::Integer && Row.RefNo.Integer != Key && Row.RefNo.Integer != 0) {
        Other = Row.RefNo.Integer;
        if (R.Chance(0.5)) break;
      }
  // Alone in the table, the row being renamed is the one the other writes.
  const int64_t Target = Same || !Other ? static_cast<int64_t>(Key) : *Other;
  const TCell LabelBefore = ModelRow(Key) ? ModelRow(Key)->Caption : TCell();
  const std::string Did = OtherWrites(Target, Kind);
  const bool Gone = !ModelRow(Key);
  // A rename to the label it had changes nothing anybody could lose; nor
  // does a rename that leaves the label as it was shown, which writes
  // nothing.
  const bool Unchanged = Text == Shown;
  const bool TakenLabel =
      Target == Key && Kind == okRename && !Gone && !Unchanged && !(ModelRow(Key)->Caption == LabelBefore);
  Note("rename while another writes", "rename " + Name(N) + " to '" + Text + "' while another program " + Did +
                                          (Enter ? ", ended by Enter" : ", ended by Escape"));
  bool Told = false;
  {
    Testing::TScriptedDialogs Dialogs;
    Follow(Told);
    if (Gone != Told) Fail(Gone ? "the edit of a row another deleted ended without a word" : "told of nothing");
  }
  if (Gone) {
    if (Tree->IsEditing()) Fail("the edit of a row another deleted is still open");
    return true;
  }
  if (!Tree->IsEditing()) {
    Fail("the in-place edit did not stay open while another wrote");
    return true;
  }
  Testing::TScriptedDialogs Dialogs;
  if (Enter && TakenLabel) Dialogs.ExpectErrorBox();
  Testing::PressKey(Enter ? VK_RETURN : VK_ESCAPE);
  if (!WaitEditing(false)) return true;
  if (Enter && !TakenLabel && !Unchanged)
    if (TRow* Row = ModelRow(Key)) Row->Caption = TCell(std::string(Text));
  return true;
}

bool TSequence::Reopen() {
  Note("reopen", "close and reopen the table");
  PostPendingMemo();
  Testing::TScriptedDialogs Dialogs;
  Table->Close();
  Table->Open();
  return true;
}

// ---------------------------------------------------------------------------

TProblem TSequence::Check() {
  if (Tree->IsEditing()) return "an in-place editor is still open";
  const std::vector<TRow> Rows = FStore.Rows();
  std::vector<TRow> Model = FRows;
  if (!FStore.KeepsOrder())
    std::sort(Model.begin(), Model.end(), [](const TRow& A, const TRow& B) { return A.RefNo.Integer < B.RefNo.Integer; });
  if (Rows != Model) return "the table holds\n" + Describe(Rows) + "where the model holds\n" + Describe(Model);
  const std::string Integrity = FStore.IntegrityCheck();
  if (Integrity != "ok") return "integrity check: " + Integrity;
  const std::string Shown = TestTree::Dump(Tree), Fresh = FFresh.Of(FStore.Database());
  if (Shown != Fresh)
    return "the tree shows\n" + Shown + "where a fresh build gives\n" + Fresh + "of the rows\n" + Describe(Rows);

  const TDataSetState Expected = FPendingMemo ? dsEdit : dsBrowse;
  if (Table->GetState() != Expected)
    return "the dataset is in state " + std::to_string(Table->GetState()) + ", not " + std::to_string(Expected);
  TTreeNode* Selected = Tree->GetSelected();
  if (!Selected) return "no node is selected";
  if (!IsRoot(Selected) && (Table->IsEmpty() || Table->FieldByName("RefNo")->GetAsLargeInt() != Selected->GetData()))
    return "the current row is #" + Table->FieldByName("RefNo")->GetAsString() + ", not the selected " + Name(Selected);
  if (!FPendingMemo && !Table->IsEmpty()) {
    const TRow* Row = ModelRow(static_cast<intptr_t>(Table->FieldByName("RefNo")->GetAsLargeInt()));
    const std::string RowMemo = Row && Row->Memo.Kind == TCell::TKind::Text ? Row->Memo.Text : std::string();
    if (Form->Memo->GetText() != RowMemo)
      return "the memo shows '" + Form->Memo->GetText() + "', not the current row's '" + RowMemo + "'";
  }
  if (TreeFocused()) {
    const bool Container = TZarnDBTreeView::IsContainerNode(Selected);
    const bool Deletable = !IsRoot(Selected) && !Selected->HasChildren();
    if (Navigator->ButtonVisible(nbInsert) != Container || Navigator->ButtonVisible(nbDelete) != Deletable)
      return "the navigator shows Insert " + std::to_string(Navigator->ButtonVisible(nbInsert)) + ", Delete " +
             std::to_string(Navigator->ButtonVisible(nbDelete)) + " for " + Name(Selected);
  }
  return {};
}

TProblem TSequence::Run(int Steps) {
  FRows = RandomRows(R);
  FStore.Create(FRows);
  FLog.push_back("table:\n" + Describe(FRows));
  Form = new TModelForm(nullptr);
  Tree = Form->DBTV;
  Table = Form->Table;
  Navigator = Form->DBNavigator;
  // The table takes in what the other program wrote when the sequence
  // says (as its own look would, between the user's gestures), so that a
  // failing sequence replays alike.
  Form->Table->SetAutoRefresh(false);
  Form->OpenOn(FStore.Database());
  // Painting takes most of the time of a step. A sequence in PaintEvery
  // paints, so that painting meets every kind of state (a node deleted under
  // the delegate's feet, say); the others leave the screen alone, and their
  // input, focus, layout and hit testing work all the same.
  if (!FPaints) PlatformInternal::WidgetOf(Form)->setUpdatesEnabled(false);
  FocusTree();
  if (TProblem P = Check(); !P.empty()) return "after opening: " + P;

  // How often each step comes.
  static const int Weights[sStepCount] = {/*select*/ 24, /*rename*/ 16, /*insert*/ 12, /*delete*/ 10,
                                          /*drag*/ 16,   /*memo*/ 10,   /*focus*/ 6,   /*reopen*/ 3,
                                          /*rename while another writes*/ 4};
  std::discrete_distribution<int> Which(std::begin(Weights), std::end(Weights));
  for (FStepsDone = 0; FStepsDone < Steps;) {
    bool Done = false;
    switch (static_cast<TStep>(Which(R.Engine()))) {
      case sSelect: Done = Select(); break;
      case sRename: Done = Rename(); break;
      case sInsert: Done = Insert(); break;
      case sDelete: Done = Delete(); break;
      case sDrag: Done = Drag(); break;
      case sMemo: Done = Memo(); break;
      case sFocus: Done = FocusAwayAndBack(); break;
      case sReopen: Done = Reopen(); break;
      case sRaceRename: Done = RaceRename(); break;
      case sStepCount: break;
    }
    if (!Done) continue;
    ++FStepsDone;
    if (!FProblem.empty()) return FProblem;
    if (::testing::Test::HasFailure()) return "the step failed (see above)";
    if (TProblem P = Check(); !P.empty()) return P;
    if (R.Chance(0.25)) {
      // The memo's row deleted under the user's typing: the edit ends, with
      // a word.
      const std::optional<int64_t> MemoRow =
          FPendingMemo ? std::optional<int64_t>(FPendingMemo->first) : std::nullopt;
      const std::string Did = OtherWrites();
      const bool MemoLost = MemoRow && !ModelRow(static_cast<intptr_t>(*MemoRow));
      Note("another program", "another program " + Did);
      bool Told = false;
      Follow(Told);
      if (MemoLost) FPendingMemo.reset();
      if (Told != MemoLost) return MemoLost ? "the memo's row was deleted without a word" : "told of nothing";
      if (::testing::Test::HasFailure()) return "the other program's write failed (see above)";
      if (TProblem P = Check(); !P.empty()) return "after another program's write: " + P;
    }
  }
  // The kept tree builds as a new one does.
  if (FFresh.Of(FStore.Database()) != TestTree::FreshBuild(FStore.Database())) return "the kept fresh build differs from a new one";
  return {};
}

class TreeModel : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ModelFormRegistered);
    SetUserLocale("en_US");
  }
};

// Runs COUNT sequences (Count unless set) from SEED on, each on the store
// MakeStore gives it.
void RunSequences(const char* Where, uint64_t Count, const std::function<std::unique_ptr<TStore>(uint64_t)>& MakeStore) {
  const uint64_t Seed = EnvNumber("SEED", std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32));
  Count = EnvNumber("COUNT", Count);
  std::cout << "[model] " << Where << ": seed " << Seed << ", " << Count << " sequences (" << BuildKind << "), one in "
            << PaintEvery << " painted; replay one with SEED=<its seed> COUNT=1" << std::endl;
  TestTree::TFreshBuild Fresh;
  int TotalSteps = 0;
  std::map<std::string, int> Tally;
  const auto Start = std::chrono::steady_clock::now();
  for (uint64_t K = 0; K < Count; ++K) {
    const uint64_t SequenceSeed = Seed + K;
    std::vector<std::string> Log;
    TProblem Problem;
    int Steps = 0;
    {
      const std::unique_ptr<TStore> Store = MakeStore(K);
      TSequence Sequence(SequenceSeed, *Store, Fresh);
      TRandom Length(SequenceSeed ^ 0x9E3779B97F4A7C15ull);
      Problem = Sequence.Run(Length.Between(1, 100));
      Log = Sequence.Log();
      Steps = Sequence.StepsDone();
      for (const auto& [Kind, Times] : Sequence.Tally()) Tally[Kind] += Times;
    }
    TotalSteps += Steps;
    if (!Problem.empty() || ::testing::Test::HasFailure()) {
      std::ostringstream Message;
      Message << "sequence " << K << " (replay: SEED=" << SequenceSeed << " COUNT=1) failed at step " << Steps << ":\n"
              << Problem << "\nthe steps:\n";
      for (std::size_t I = 0; I < Log.size(); ++I) Message << (I ? std::to_string(I) + ". " : "") << Log[I] << "\n";
      ADD_FAILURE() << Message.str();
      return;
    }
  }
  const auto Seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count() / 1000.0;
  std::cout << "[model] " << Count << " sequences, " << TotalSteps << " steps, all in step (" << Seconds << " s)"
            << std::endl;
  std::cout << "[model] steps:";
  for (const auto& [Kind, Times] : Tally) std::cout << " " << Kind << " " << Times << ";";
  std::cout << std::endl;
}

TEST_F(TreeModel, RandomSequencesKeepTheTreeTheTableAndTheFileInStep) {
  // The files go to memory when it can take them: the table syncs its file
  // at every post, and tens of thousands of syncs to a disk would make the
  // run wait on the disk rather than test anything.
  TestDb::TTempDir Dir(TestDb::TTempDir::TPlace::Memory);
  RunSequences("file", DefaultCount, [&](uint64_t K) {
    return std::make_unique<TFileStore>(Dir.File("model-" + std::to_string(K) + ".db"));
  });
}

// The same on a table of a PostgreSQL server, the other program another
// client of the server: fewer sequences, each step there costing round
// trips.
TEST_F(TreeModel, RandomSequencesKeepTheTreeAndATableOnAServerInStep) {
  TestPg::TDatabase Db;
  RunSequences("server", DefaultCount / 25, [&](uint64_t) { return std::make_unique<TServerStore>(Db); });
}

}  // namespace

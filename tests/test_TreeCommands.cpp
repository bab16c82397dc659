// The tree's commands given from the keyboard and the context menu, cut and
// paste, undo and redo: driven with real key and mouse events on the demo's
// window, each checked against the file.

#include "ZarnDBTreeView.h"
#include "platform/Locale.h"
#include "ShownTree.h"
#include "Testing.h"
#include "TestDatabase.h"
#include "TreeDump.h"
#include "TreeForm.h"
#include "TreeViewProbe.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

using TestDb::TRow;

namespace {

class TCommandsForm : public TestForm::TTreeTestForm {
public:
  explicit TCommandsForm(TComponent* AOwner) : TTreeTestForm(AOwner) { Read({"CommandsForm"}); }
};

const bool Registered = [] {
  RegisterClass<TCommandsForm, TestForm::TTreeTestForm>("TCommandsForm");
  return true;
}();

//   [R]
//     [I] note #4           memo "four"
//     [F] Empty #3
//     [F] Letters #1        memo "letters"
//       [I] To Anna #2      memo "dear Anna"
//       [F] Old #5
//         [I] older #6      memo "old one"
const std::vector<TRow> SampleRows = {{1, 0, true, "Letters", "letters"}, {2, 1, false, "To Anna", "dear Anna"},
                                {3, 0, true, "Empty", nullptr},     {4, 0, false, "note", "four"},
                                {5, 1, true, "Old", nullptr},       {6, 5, false, "older", "old one"}};

// Every row, whatever order they lie in: a row brought back by an undo lies
// at the table's end.
std::vector<std::string> RowSet(const std::vector<TRow>& Rows) {
  std::vector<std::string> Set;
  for (const TRow& Row : Rows) Set.push_back(TestDb::Describe(Row));
  std::sort(Set.begin(), Set.end());
  return Set;
}

class Commands : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_TRUE(Registered);
    SetUserLocale("en_US");
  }
  void TearDown() override { Close(); }

  void Open(const std::string& File = "tree.db", const std::vector<TRow>& Content = SampleRows,
            bool WithNavigator = true) {
    Close();
    Path = Dir.File(File);
    TestDb::CreateTable(Path, Content);
    Form = new TCommandsForm(nullptr);
    Tree = Form->DBTV;
    Table = Form->Table;
    Navigator = Form->DBNavigator;
    if (!WithNavigator) Tree->SetNavigator(nullptr);
    Form->OpenOn(Path);
    Testing::SetFocusTo(Tree);
  }
  void Close() {
    delete Form;
    Form = nullptr;
  }

  TTreeNode* Node(const String& Text) const {
    for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
      if (N->GetText() == Text) return N;
    ADD_FAILURE() << "no node " << Text;
    return nullptr;
  }
  TPoint At(TTreeNode* N) const {
    N->MakeVisible();
    return N->DisplayRect(true).CenterPoint();
  }
  void Select(TTreeNode* N) {
    const TPoint P = At(N);
    Testing::Click(Tree, P.X, P.Y);
  }
  void Select(const String& Text) { Select(Node(Text)); }
  // Right click on the node, and the item picked in the menu that shows.
  void Menu(const String& Text, const String& Pick) {
    Testing::TScriptedMenus Menus{Pick};
    const TPoint P = At(Node(Text));
    Testing::Click(Tree, P.X, P.Y, mbRight);
  }
  void Drag(const String& From, const String& To) { Testing::DragAndDrop(Tree, At(Node(From)), Tree, At(Node(To))); }
  void TypeLabel(const String& Text, uint16_t Key = VK_RETURN) { TestTree::TypeLabel(Tree, Text, Key); }
  std::vector<TRow> File() const { return TestDb::ReadRows(Path); }
  void ExpectTreeMatchesTheFile() const {
    EXPECT_EQ(TestTree::Dump(Tree), TestTree::FreshBuild(Path));
    EXPECT_EQ(TestDb::IntegrityCheck(Path), "ok");
  }

  TestDb::TTempDir Dir;
  std::string Path;
  TCommandsForm* Form = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  TADOTable* Table = nullptr;
  TDBNavigator* Navigator = nullptr;
};

// ---------------------------------------------------------------------------
// A key or a menu item does what its button or its drop does: the same
// questions, the same file, the same tree; and refuses what they refuse.

struct TLikeCase {
  const char* Name;
  std::function<void(Commands&)> Via;   // the key or the menu
  std::function<void(Commands&)> Like;  // the navigator's button or a drop
  std::vector<TModalResult> ViaAnswers, LikeAnswers;
  bool Changes;  // whether the file changes at all
};

class LikeCases : public Commands, public ::testing::WithParamInterface<TLikeCase> {
protected:
  struct TOutcome {
    std::vector<TRow> File;
    std::string Tree;
    std::vector<String> Questions;
  };
  TOutcome Run(const char* File, const std::function<void(Commands&)>& Action,
               const std::vector<TModalResult>& Answers) {
    Open(File);
    TOutcome Outcome;
    {
      Testing::TScriptedDialogs Dialogs;
      for (TModalResult A : Answers) Dialogs.Answer(A);
      Action(*this);
      Outcome.Questions = Dialogs.Messages();
    }
    Outcome.File = this->File();
    Outcome.Tree = TestTree::Dump(Tree);
    ExpectTreeMatchesTheFile();
    return Outcome;
  }
};

TEST_P(LikeCases, KeyOrMenuDoesWhatTheButtonOrTheDropDoes) {
  const TLikeCase& C = GetParam();
  const TOutcome Via = Run("via.db", C.Via, C.ViaAnswers);
  const TOutcome Like = Run("like.db", C.Like, C.LikeAnswers);
  EXPECT_EQ(Via.File, Like.File);
  EXPECT_EQ(Via.Tree, Like.Tree);
  EXPECT_EQ(Via.File != SampleRows, C.Changes);
  if (C.ViaAnswers == C.LikeAnswers) {
    EXPECT_EQ(Via.Questions, Like.Questions);
  }
}

using C = Commands;
const auto Press = [](uint16_t K, TShiftState Shift = {}) { return [=](C&) { Testing::PressKey(K, Shift); }; };
const auto Then = [](std::initializer_list<std::function<void(C&)>> Steps) {
  std::vector<std::function<void(C&)>> All(Steps);
  return [All](C& F) {
    for (const auto& Step : All) Step(F);
  };
};
const auto On = [](const char* Text) { return [=](C& F) { F.Select(Text); }; };
const auto Named = [](const char* Text) { return [=](C& F) { F.TypeLabel(Text); }; };
const auto Button = [](const char* Which) {
  return [=](C& F) { ASSERT_TRUE(Testing::ClickChild(F.Navigator, Which)); };
};
const auto MenuPick = [](const char* Node, const char* Item) { return [=](C& F) { F.Menu(Node, Item); }; };
const auto DragTo = [](const char* From, const char* To) { return [=](C& F) { F.Drag(From, To); }; };
const auto Nothing = [](C&) {};

INSTANTIATE_TEST_SUITE_P(
    ZarnDBTreeView, LikeCases,
    ::testing::Values(
        TLikeCase{"InsertKeyAsksAndAddsAFolderLikeInsertButton",
                  Then({On("Letters"), Press(VK_INSERT), Named("Fresh")}),
                  Then({On("Letters"), Button("nbInsert"), Named("Fresh")}), {mrYes}, {mrYes}, true},
        TLikeCase{"InsertKeyOnTheRootAnsweredNoAddsAnItem", Then({On(""), Press(VK_INSERT), Named("Loose")}),
                  Then({On(""), Button("nbInsert"), Named("Loose")}), {mrNo}, {mrNo}, true},
        TLikeCase{"DeleteKeyAsksAndDeletesLikeDeleteButton", Then({On("note"), Press(VK_DELETE)}),
                  Then({On("note"), Button("nbDelete")}), {mrOk}, {mrOk}, true},
        TLikeCase{"CancelToTheDeleteKeysQuestionKeepsTheRow", Then({On("older"), Press(VK_DELETE)}),
                  Then({On("older"), Button("nbDelete")}), {mrCancel}, {mrCancel}, false},
        TLikeCase{"DeleteKeyOnAFolderWithChildrenIsRefusedAsTheButtonIsNotShown",
                  Then({On("Letters"), Press(VK_DELETE)}), On("Letters"), {}, {}, false},
        TLikeCase{"MenuNewFolderIsInsertAnsweredYes", Then({MenuPick("Empty", "New folder"), Named("Sub")}),
                  Then({On("Empty"), Button("nbInsert"), Named("Sub")}), {}, {mrYes}, true},
        TLikeCase{"MenuNewItemIsInsertAnsweredNo", Then({MenuPick("", "New item"), Named("Loose")}),
                  Then({On(""), Button("nbInsert"), Named("Loose")}), {}, {mrNo}, true},
        TLikeCase{"MenuDeleteAsksLikeDeleteButton", MenuPick("To Anna", "Delete"),
                  Then({On("To Anna"), Button("nbDelete")}), {mrOk}, {mrOk}, true},
        TLikeCase{"MenuRenameIsF2", Then({MenuPick("note", "Rename"), Named("renamed")}),
                  Then({On("note"), Press(VK_F2), Named("renamed")}), {}, {}, true},
        TLikeCase{"CutAndPasteKeysMoveLikeADrop",
                  Then({On("note"), Press('X', {ssCtrl}), On("Letters"), Press('V', {ssCtrl})}),
                  DragTo("note", "Letters"), {}, {}, true},
        TLikeCase{"CutAndPasteFromTheMenuMoveOntoTheRootLikeADrop",
                  Then({MenuPick("Old", "Cut"), MenuPick("", "Paste")}), DragTo("Old", ""), {}, {}, true},
        TLikeCase{"PasteIntoItsOwnSubtreeIsRefusedLikeTheDrop",
                  Then({On("Letters"), Press('X', {ssCtrl}), On("Old"), Press('V', {ssCtrl})}),
                  DragTo("Letters", "Old"), {}, {}, false},
        TLikeCase{"PasteOntoAnItemIsRefusedLikeTheDrop",
                  Then({On("Empty"), Press('X', {ssCtrl}), On("note"), Press('V', {ssCtrl})}),
                  DragTo("Empty", "note"), {}, {}, false},
        TLikeCase{"EscapeForgetsTheCut",
                  Then({On("note"), Press('X', {ssCtrl}), Press(VK_ESCAPE), On("Letters"), Press('V', {ssCtrl})}),
                  Nothing, {}, {}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// What the menu offers follows the node under the mouse, or the selected one
// for the keyboard.

TEST_F(Commands, TheMenuOffersWhatTheNodeOffers) {
  Open();
  const struct {
    const char* Node;
    std::vector<String> Enabled;
  } Cases[] = {
      {"", {"New folder", "New item"}},
      {"Letters", {"New folder", "New item", "Rename", "Cut"}},
      {"Empty", {"New folder", "New item", "Rename", "Delete", "Cut"}},
      {"note", {"Rename", "Delete", "Cut"}},
  };
  for (const auto& Case : Cases) {
    Testing::TScriptedMenus Menus{""};
    const TPoint P = At(Node(Case.Node));
    Testing::Click(Tree, P.X, P.Y, mbRight);
    ASSERT_EQ(Menus.Count(), 1) << Case.Node;
    EXPECT_EQ(Menus.EnabledCaptions(), Case.Enabled) << Case.Node;
    EXPECT_EQ(Tree->GetSelected(), Node(Case.Node)) << "a right click selects";
  }
  // With a node cut, Paste joins in where the drop would take it.
  Select("To Anna");
  Testing::PressKey('X', {ssCtrl});
  Testing::TScriptedMenus Menus{"", ""};
  for (const char* Target : {"Empty", "To Anna"}) {
    const TPoint P = At(Node(Target));
    Testing::Click(Tree, P.X, P.Y, mbRight);
  }
  const auto Has = [&](int Menu, const char* Caption) {
    const auto E = Menus.EnabledCaptions(Menu);
    return std::find(E.begin(), E.end(), Caption) != E.end();
  };
  EXPECT_TRUE(Has(0, "Paste"));
  EXPECT_FALSE(Has(1, "Paste"));
}

TEST_F(Commands, TheMenuKeyAndShiftF10ShowTheMenuAtTheSelectedNode) {
  Open();
  Select("note");
  const TRect Label = Node("note")->DisplayRect(true);
  const TPoint Expected = Tree->ClientToScreen({Label.Left, Label.Bottom});
  for (TShiftState Shift : {TShiftState{}, TShiftState{ssShift}}) {
    Testing::TScriptedMenus Menus{""};
    Testing::PressKey(Shift.Empty() ? VK_APPS : VK_F10, Shift);
    ASSERT_EQ(Menus.Count(), 1);
    EXPECT_EQ(Menus.Requests()[0].At, Expected);
    EXPECT_EQ(Menus.EnabledCaptions(), (std::vector<String>{"Rename", "Delete", "Cut"}));
  }
}

// The node cut shows greyed out until it is pasted, forgotten or replaced.
TEST_F(Commands, TheNodeCutShowsAsCutUntilPastedOrForgotten) {
  Open();
  const auto Cut = [&] {
    std::string Shown;
    for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
      if (N->GetCut()) Shown += (Shown.empty() ? "" : " ") + N->GetText();
    return Shown;
  };
  Select("note");
  Testing::PressKey('X', {ssCtrl});
  EXPECT_EQ(Cut(), "note");
  Testing::PressKey(VK_ESCAPE);
  EXPECT_EQ(Cut(), "");
  Testing::PressKey('X', {ssCtrl});
  Select("older");
  Testing::PressKey('X', {ssCtrl});
  EXPECT_EQ(Cut(), "older");
  Select("Empty");
  Testing::PressKey('V', {ssCtrl});
  EXPECT_EQ(Cut(), "");
  EXPECT_EQ(Node("older")->GetParent(), Node("Empty"));
}

TEST_F(Commands, AKeyTheFormTakesInOnKeyDownIsNotACommand) {
  Open();
  struct TTaker {
    void KeyDown(TObject*, uint16_t& Key, TShiftState) {
      if (Key == VK_DELETE) Key = 0;
    }
  } Taker;
  Tree->OnKeyDown = TKeyEvent(&Taker, &TTaker::KeyDown);
  Select("note");
  Testing::PressKey(VK_DELETE);  // no question: the form took the key
  EXPECT_EQ(File(), SampleRows);
}

TEST_F(Commands, KeysTypedIntoTheLabelEditorAreTheEditors) {
  Open();
  Select("note");
  Testing::PressKey(VK_F2);
  ASSERT_TRUE(Tree->IsEditing());
  Testing::PressKey(VK_END);
  Testing::PressKey(VK_BACK);
  Testing::PressKey(VK_HOME);
  Testing::PressKey(VK_DELETE);  // a character, not the node
  Testing::PressKey(VK_RETURN);
  EXPECT_EQ(File()[3].Caption, TestDb::TCell("ot"));
}

// ---------------------------------------------------------------------------
// Undo and redo.

// A seeded random sequence of renames, insertions, deletions and moves, given
// with keys, the menu and drags, then undone to the start: the file holds
// its first rows again, every column of every row; redone, it holds the
// last ones.
TEST_F(Commands, RandomEditsUndoneGiveTheFirstFileBackAndRedoneTheLast) {
  const char* const Labels[] = {"apple", "Bin", "cedar", "apple", "Dune", "é", "zz"};
  for (uint64_t Seed = 1; Seed <= 6; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    uint64_t State = Seed * 0x9E3779B97F4A7C15ull;
    const auto Below = [&State](int N) {
      State = State * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<int>((State >> 33) % static_cast<uint64_t>(N));
    };
    Open("seed" + std::to_string(Seed) + ".db");
    const std::vector<TRow> First = File();
    int Edits = 0;
    for (int Step = 0; Step < 14; ++Step) {
      std::vector<TTreeNode*> All, Rowed;
      for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext()) {
        All.push_back(N);
        if (N != Tree->GetItems()->GetFirstNode()) Rowed.push_back(N);
      }
      const std::vector<TRow> Before = File();
      switch (Below(4)) {
        case 0: {  // rename
          if (Rowed.empty()) break;
          Select(Rowed[static_cast<std::size_t>(Below(static_cast<int>(Rowed.size())))]);
          Testing::PressKey(VK_F2);
          TypeLabel(Labels[Below(7)]);
          break;
        }
        case 1: {  // insert, with the question or from the menu
          std::vector<TTreeNode*> Containers;
          for (TTreeNode* N : All)
            if (TZarnDBTreeView::IsContainerNode(N)) Containers.push_back(N);
          Select(Containers[static_cast<std::size_t>(Below(static_cast<int>(Containers.size())))]);
          if (Below(2) == 0) {
            Testing::TScriptedDialogs Dialogs{Below(2) == 0 ? mrYes : mrNo};
            Testing::PressKey(VK_INSERT);
          } else {
            Testing::TScriptedMenus Menus{Below(2) == 0 ? "New folder" : "New item"};
            Testing::PressKey(VK_APPS);
          }
          TypeLabel(Labels[Below(7)], Below(4) == 0 ? VK_ESCAPE : VK_RETURN);
          break;
        }
        case 2: {  // delete a node without children
          std::vector<TTreeNode*> Leaves;
          for (TTreeNode* N : Rowed)
            if (!N->HasChildren()) Leaves.push_back(N);
          if (Leaves.empty()) break;
          Select(Leaves[static_cast<std::size_t>(Below(static_cast<int>(Leaves.size())))]);
          Testing::TScriptedDialogs Dialogs{mrOk};
          Testing::PressKey(VK_DELETE);
          break;
        }
        case 3: {  // move, by cut and paste or by a drag
          if (Rowed.empty()) break;
          TTreeNode* Moved = Rowed[static_cast<std::size_t>(Below(static_cast<int>(Rowed.size())))];
          std::vector<TTreeNode*> Targets;
          for (TTreeNode* N : All)
            if (TZarnDBTreeView::CanDropOn(Moved, N) && N != Moved->GetParent()) Targets.push_back(N);
          if (Targets.empty()) break;
          TTreeNode* Target = Targets[static_cast<std::size_t>(Below(static_cast<int>(Targets.size())))];
          if (Below(2) == 0) {
            Select(Moved);
            Testing::PressKey('X', {ssCtrl});
            Select(Target);
            Testing::PressKey('V', {ssCtrl});
          } else {
            Select(Moved);
            Testing::DragAndDrop(Tree, At(Moved), Tree, At(Target));
          }
          break;
        }
      }
      if (File() != Before) ++Edits;
    }
    ExpectTreeMatchesTheFile();
    const std::vector<TRow> Last = File();
    ASSERT_GT(Edits, 0);

    int Undone = 0;
    while (Tree->CanUndo()) {
      Testing::PressKey('Z', {ssCtrl});
      ++Undone;
      ASSERT_LE(Undone, 20) << "the history does not end";
    }
    EXPECT_GE(Undone, Edits);
    EXPECT_EQ(RowSet(File()), RowSet(First));
    ExpectTreeMatchesTheFile();
    int Redone = 0;
    while (Tree->CanRedo()) {
      // Ctrl+Y and Ctrl+Shift+Z by turns.
      ++Redone;
      if (Redone % 2)
        Testing::PressKey('Y', {ssCtrl});
      else
        Testing::PressKey('Z', {ssCtrl, ssShift});
      ASSERT_LE(Redone, 20);
    }
    EXPECT_EQ(Redone, Undone);
    EXPECT_EQ(RowSet(File()), RowSet(Last));
    ExpectTreeMatchesTheFile();
  }
}

TEST_F(Commands, UndoAndRedoOfEachEditWriteTheFileAndFollowTheTree) {
  Open();
  // A deleted row comes back whole, memo included, under its folder.
  Select("To Anna");
  {
    Testing::TScriptedDialogs Dialogs{mrOk};
    Testing::PressKey(VK_DELETE);
  }
  ASSERT_EQ(File().size(), SampleRows.size() - 1);
  {
    Testing::TScriptedMenus Menus{"Undo"};
    Testing::PressKey(VK_APPS);
  }
  EXPECT_EQ(RowSet(File()), RowSet(SampleRows));
  EXPECT_EQ(Node("To Anna")->GetParent(), Node("Letters"));
  EXPECT_EQ(Tree->GetSelected(), Node("To Anna"));
  // An insertion and the name given to its node are one edit.
  Select("Empty");
  {
    Testing::TScriptedDialogs Dialogs{mrYes};
    Testing::PressKey(VK_INSERT);
  }
  TypeLabel("Named");
  Testing::PressKey('Z', {ssCtrl});
  EXPECT_EQ(RowSet(File()), RowSet(SampleRows));
  Testing::PressKey('Y', {ssCtrl});
  ASSERT_EQ(File().size(), SampleRows.size() + 1);
  EXPECT_EQ(File().back().Caption, TestDb::TCell("Named"));
  EXPECT_EQ(Node("Named")->GetParent(), Node("Empty"));
  ExpectTreeMatchesTheFile();
}

// Someone else changes the row between the edit and its undo: the undo is
// refused with the reason, their change stays, and the history goes on with
// what is left.
struct TRefusedCase {
  const char* Name;
  std::function<void(Commands&)> Edit;
  const char* Outside;  // SQL through a connection of its own
  const char* Message;
};

class RefusedCases : public Commands, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(RefusedCases, UndoOverARowChangedFromOutsideIsRefused) {
  const TRefusedCase& Case = GetParam();
  Open();
  Case.Edit(*this);
  TestDb::Exec(Path, Case.Outside);
  Table->Refresh();
  const std::vector<TRow> Theirs = File();
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Testing::PressKey('Z', {ssCtrl});
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_EQ(Dialogs.ErrorMessages()[0], Case.Message);
  EXPECT_EQ(File(), Theirs);
  EXPECT_EQ(Table->GetState(), dsBrowse);
  EXPECT_FALSE(Tree->CanRedo());
}

INSTANTIATE_TEST_SUITE_P(
    ZarnDBTreeView, RefusedCases,
    ::testing::Values(
        TRefusedCase{"Rename", Then({On("note"), Press(VK_F2), Named("mine")}),
                     "UPDATE DBTreeviewTable SET Caption = 'theirs' WHERE RefNo = 4",
                     "Cannot undo the rename of 'mine': its row was changed meanwhile"},
        TRefusedCase{"Move", Then({On("note"), Press('X', {ssCtrl}), On("Letters"), Press('V', {ssCtrl})}),
                     "UPDATE DBTreeviewTable SET Parent = 3 WHERE RefNo = 4",
                     "Cannot undo the move of 'note': its row was changed meanwhile"},
        TRefusedCase{"Insertion",
                     [](C& F) {
                       F.Select("Empty");
                       Testing::TScriptedDialogs Dialogs{mrNo};
                       Testing::PressKey(VK_INSERT);
                       F.TypeLabel("new");
                     },
                     "UPDATE DBTreeviewTable SET Caption = 'theirs' WHERE RefNo = 7",
                     "Cannot undo the insertion of 'new': its row was changed meanwhile"},
        TRefusedCase{"Deletion",
                     [](C& F) {
                       F.Select("note");
                       Testing::TScriptedDialogs Dialogs{mrOk};
                       Testing::PressKey(VK_DELETE);
                     },
                     "INSERT INTO DBTreeviewTable VALUES (4, 0, 0, 'another', NULL)",
                     "Cannot undo the deletion of 'note': another row has its key now"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Without a navigator the keys ask the same questions and write the same
// rows, and their edits are undone as well.
TEST_F(Commands, WithoutANavigatorTheKeysAskAndWriteAsTheButtonsWould) {
  Open("tree.db", SampleRows, /*WithNavigator=*/false);
  Select("Empty");
  {
    Testing::TScriptedDialogs Dialogs{mrNo};
    Testing::PressKey(VK_INSERT);
    EXPECT_EQ(Dialogs.Messages(), std::vector<String>{"Noeud répertoire?"});
  }
  TypeLabel("loose");
  Select("note");
  {
    Testing::TScriptedDialogs Dialogs{mrOk};
    Testing::PressKey(VK_DELETE);
    EXPECT_EQ(Dialogs.Messages(), std::vector<String>{"Delete record?"});
  }
  ASSERT_EQ(File().size(), SampleRows.size());
  EXPECT_EQ(File().back(), (TRow{7, 3, false, "loose"}));
  Testing::PressKey('Z', {ssCtrl});
  Testing::PressKey('Z', {ssCtrl});
  EXPECT_EQ(RowSet(File()), RowSet(SampleRows));
  ExpectTreeMatchesTheFile();
}

TEST_F(Commands, ReopeningTheTableForgetsTheHistory) {
  Open();
  Select("note");
  Testing::PressKey(VK_F2);
  TypeLabel("renamed");
  ASSERT_TRUE(Tree->CanUndo());
  Table->Close();
  Table->Open();
  EXPECT_FALSE(Tree->CanUndo());
  Testing::SetFocusTo(Tree);
  Testing::PressKey('Z', {ssCtrl});
  EXPECT_EQ(File()[3].Caption, TestDb::TCell("renamed"));
}

// ---------------------------------------------------------------------------
// The navigator.

// After any error box the navigator shows what the selected node offers,
// though the failed write left the table's cursor elsewhere.
TEST_F(Commands, AfterAFailedCommandTheNavigatorShowsTheNodesButtons) {
  const struct {
    const char* Name;
    const char* Trigger;
    std::function<void(C&)> Action;
    std::vector<TModalResult> Answers;
  } Cases[] = {
      {"insert", "BEFORE INSERT", Then({On("Empty"), Button("nbInsert")}), {mrYes}},
      {"delete", "BEFORE DELETE", Then({On("Empty"), Press(VK_DELETE)}), {mrOk}},
      {"rename", "BEFORE UPDATE", Then({On("Empty"), Press(VK_F2), Named("x")}), {}},
      {"move", "BEFORE UPDATE", Then({On("Empty"), DragTo("Empty", "Letters")}), {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Open(std::string(Case.Name) + ".db");
    TestDb::Exec(Path, std::string("CREATE TRIGGER refuse ") + Case.Trigger +
                           " ON DBTreeviewTable BEGIN SELECT RAISE(ABORT, 'refused'); END");
    {
      Testing::TScriptedDialogs Dialogs;
      for (TModalResult A : Case.Answers) Dialogs.Answer(A);
      Dialogs.ExpectErrorBox();
      Case.Action(*this);
    }
    EXPECT_EQ(Tree->GetSelected(), Node("Empty"));
    EXPECT_TRUE(Navigator->ButtonVisible(nbInsert));
    EXPECT_TRUE(Navigator->ButtonVisible(nbDelete));
    EXPECT_TRUE(Navigator->ButtonEnabled(nbInsert));
    EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "Empty");
  }
}

// The tree goes while its navigator has the focus (and the tree's handlers):
// the navigator goes on with its own.
TEST_F(Commands, ANavigatorOutlivingItsTreeKeepsNoHandlerOfIt) {
  Open();
  Testing::PressKey(VK_TAB, {ssShift});
  ASSERT_EQ(Testing::FocusedControl(), Navigator);
  delete Tree;
  Tree = nullptr;
  EXPECT_FALSE(Navigator->OnClick.Assigned());
  EXPECT_FALSE(Navigator->BeforeAction.Assigned());
  EXPECT_FALSE(Navigator->OnExit.Assigned());
  Testing::SetFocusTo(Form->Memo);  // the navigator's exit calls nothing freed
  EXPECT_EQ(Testing::FocusedControl(), Form->Memo);
}

// Text typed into the memo that cannot be written when another node is
// selected: nothing typed is thrown away, so after the error box the
// selection, the current row and the text stay where they were (the node
// selected is the row current, the navigator showing what it offers); once
// the user drops the text (Escape), the selection moves on, the new node's
// row is the current one, the memo shows it and the navigator offers what
// the node offers.
TEST_F(Commands, AMemoEditThatCannotBeWrittenLeavesTheSelectedNodesRowCurrent) {
  Open();
  Select("note");
  Testing::SetFocusTo(Form->Memo);
  Testing::TypeText("more");
  TestDb::Exec(Path, "CREATE TRIGGER refuse BEFORE UPDATE ON DBTreeviewTable BEGIN SELECT RAISE(ABORT, 'no'); END");
  {
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    Select("Empty");
  }
  EXPECT_EQ(Tree->GetSelected(), Node("note"));
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "note");
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_EQ(Form->Memo->GetText(), "morefour");
  EXPECT_EQ(File(), SampleRows);
  Testing::SetFocusTo(Form->Memo);
  Testing::PressKey(VK_ESCAPE);
  {
    Testing::TScriptedDialogs None;
    Select("Empty");
  }
  EXPECT_EQ(Tree->GetSelected(), Node("Empty"));
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "Empty");
  EXPECT_EQ(Table->GetState(), dsBrowse);
  EXPECT_TRUE(Navigator->ButtonVisible(nbInsert));
  EXPECT_TRUE(Navigator->ButtonVisible(nbDelete));
  EXPECT_EQ(Form->Memo->GetText(), "");
  EXPECT_EQ(File(), SampleRows);
}

// A keyboard user reaches the navigator with Shift+Tab from the tree, and
// finds it still driving the tree: its Insert asks and adds under the
// selected folder.
TEST_F(Commands, TheNavigatorReachedFromTheTreeStillActsForIt) {
  Open();
  Select("Empty");
  Testing::PressKey(VK_TAB, {ssShift});
  ASSERT_EQ(Testing::FocusedControl(), Navigator);
  EXPECT_TRUE(Navigator->ButtonVisible(nbInsert));
  EXPECT_TRUE(Navigator->ButtonEnabled(nbInsert));
  EXPECT_EQ(Navigator->FocusedButton(), nbInsert);
  {
    Testing::TScriptedDialogs Dialogs{mrNo};
    Testing::PressKey(VK_SPACE);
  }
  TypeLabel("from the navigator");
  EXPECT_EQ(Node("from the navigator")->GetParent(), Node("Empty"));
  ExpectTreeMatchesTheFile();
  // Leaving for anything else gives it back.
  Testing::SetFocusTo(Form->Memo);
  EXPECT_TRUE(Navigator->ButtonVisible(nbFirst));
  EXPECT_EQ(Navigator->GetDataSource(), nullptr);
}

// ---------------------------------------------------------------------------
// Finding: the filter text, F3 and Shift+F3, and every command while filtered.

TEST_F(Commands, EditsWhileFilteredThenClearingGiveAFreshBuildTheExpansionAndThePick) {
  Open();
  Select("Letters");
  Testing::PressKey(VK_RIGHT);  // the user's expansion: Letters open, Old shut
  const auto Current = [&] { return Table->FieldByName("Caption")->GetAsString(); };

  Tree->SetFilterText("OLD");
  EXPECT_EQ(Tree->GetMatchCount(), 2);
  // F3 and Shift+F3 select the next and previous match; the row follows.
  Testing::PressKey(VK_F3);
  EXPECT_EQ(Tree->GetSelected(), Node("Old"));
  EXPECT_EQ(Current(), "Old");
  Testing::PressKey(VK_F3);
  EXPECT_EQ(Tree->GetSelected(), Node("older"));
  EXPECT_EQ(Current(), "older");
  Testing::PressKey(VK_F3);  // round to the first
  EXPECT_EQ(Tree->GetSelected(), Node("Old"));
  Testing::PressKey(VK_F3, {ssShift});
  EXPECT_EQ(Tree->GetSelected(), Node("older"));

  // Renamed so that it no longer matches: still there, and written.
  Testing::PressKey(VK_F2);
  TypeLabel("elder");
  EXPECT_TRUE(Node("elder")->IsVisible());
  EXPECT_FALSE(Tree->IsMatch(Node("elder")));
  // A new item under a folder on screen shows there.
  Select("Old");
  {
    Testing::TScriptedDialogs Dialogs{mrNo};
    Testing::PressKey(VK_INSERT);
    TypeLabel("golden");
  }
  EXPECT_TRUE(Node("golden")->IsVisible());
  EXPECT_TRUE(Tree->IsMatch(Node("golden")));
  // Dragged onto a folder on the path, deleted, undone.
  Drag("golden", "Letters");
  EXPECT_EQ(Node("golden")->GetParent(), Node("Letters"));
  Select("elder");
  {
    Testing::TScriptedDialogs Dialogs{mrOk};
    Testing::PressKey(VK_DELETE);
  }
  EXPECT_EQ(Tree->GetMatchCount(), 2);
  Testing::PressKey('Z', {ssCtrl});
  EXPECT_TRUE(Node("elder")->IsVisible());
  ExpectTreeMatchesTheFile();

  // A match picked, the text cleared: the expansion from before, the path
  // to the pick opened, the pick still selected and its row current.
  Tree->SetSelected(Node("Old"));
  Testing::PressKey(VK_F3);
  ASSERT_EQ(Tree->GetSelected(), Node("golden"));
  Tree->SetFilterText("");
  EXPECT_EQ(Tree->GetSelected(), Node("golden"));
  EXPECT_EQ(Current(), "golden");
  EXPECT_EQ(TestTree::DumpState(Tree),
            "+ [R] \n"
            "    [I] note #4\n"
            "    [F] Empty #3\n"
            "  + [F] Letters #1\n"
            "     *[I] golden #7\n"
            "      [I] To Anna #2\n"
            "    - [F] Old #5\n"
            "        [I] elder #6\n");
  ExpectTreeMatchesTheFile();
}

// A node the filter hides offers no command: the user cannot see what the
// key would act on.
TEST_F(Commands, AHiddenSelectionOffersNoCommandAndF3NeedsAFilter) {
  Open();
  Select("note");
  Testing::PressKey(VK_F3);  // no filter: nothing to find, nothing changes
  EXPECT_EQ(Tree->GetSelected(), Node("note"));
  Tree->SetFilterText("anna");
  EXPECT_EQ(Tree->GetSelected(), Node("note"));
  EXPECT_TRUE(Tree->AvailableCommands().Empty());
  {
    Testing::TScriptedDialogs NoQuestion;
    Testing::PressKey(VK_DELETE);
  }
  EXPECT_EQ(File(), SampleRows);
  Testing::PressKey(VK_F3);
  EXPECT_EQ(Tree->GetSelected(), Node("To Anna"));
  EXPECT_TRUE(Tree->AvailableCommands().Contains(tcDelete));
}

// ---------------------------------------------------------------------------
// Assistive technology.

// Each node reaches assistive technology with its label, its level (its
// parents), its expanded state and its kind.
TEST_F(Commands, AssistiveTechnologyHearsEachNodesNameLevelStateAndKind) {
  Open();
  Node("Letters")->Expand(false);
  QAccessibleInterface* View = QAccessible::queryAccessibleInterface(TreeViewWidget(Tree));
  ASSERT_NE(View, nullptr);
  // Every node shown, depth first, as "kind name level state".
  std::vector<std::string> Heard;
  const auto Walk = [&](auto& Self, QAccessibleInterface* Item, int Level) -> void {
    const QAccessible::State State = Item->state();
    Heard.push_back(Item->text(QAccessible::Description).toStdString() + " '" +
                    Item->text(QAccessible::Name).toStdString() + "' " + std::to_string(Level) +
                    (State.expanded ? " expanded" : State.collapsed ? " collapsed" : ""));
    for (int I = 0; I < Item->childCount(); ++I) Self(Self, Item->child(I), Level + 1);
  };
  for (int I = 0; I < View->childCount(); ++I) Walk(Walk, View->child(I), 0);
  EXPECT_EQ(Heard, (std::vector<std::string>{"root '' 0 expanded", "item 'note' 1", "folder 'Empty' 1",
                                             "folder 'Letters' 1 expanded", "item 'To Anna' 2",
                                             "folder 'Old' 2 collapsed"}));
}

}  // namespace

// TZarnDBTreeView against real SQLite files: binding the four columns,
// building the tree, and the order of its nodes.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/Locale.h"
#include "platform/Streaming.h"
#include "TestDatabase.h"
#include "TreeDump.h"
#include "TreeForm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

using TestDb::TRow;

namespace {

// A table, its data source and a tree bound to them, owned by one component.
class TreeFixture : public ::testing::Test {
protected:
  // The expected trees below hold for one collation. Pinning the locale keeps the order of "a",
  // "Ab", "Äb", "b", "B" independent of the machine's own settings.
  void SetUp() override { SetUserLocale("en_US"); }

  // Writes the file first and then binds a table and a tree to it, but leaves the table closed.
  // Opening is what resolves the columns and builds the nodes, so a test can still change field
  // names, the root caption or the design state between Make and Open.
  void Make(const std::vector<TRow>& Rows) {
    TestDb::CreateTable(Path, Rows);
    const TestForm::TBound Bound = TestForm::BindTree(Owner.get(), Path);
    Table = Bound.Table;
    Source = Bound.Source;
    Tree = Bound.Tree;
  }

  // One line per node, indented two spaces per level: kind letter, label, then # and the key. The
  // root shows no key, so a tree without rows dumps as "[R] " and a line break.
  std::string Dump() const { return TestTree::Dump(Tree); }

  // The order of these members matters. Path is initialised from Dir, and destruction runs in
  // reverse, so Owner takes the table with it while the directory still exists.
  TestDb::TTempDir Dir;
  std::string Path = Dir.File("tree.db");
  std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
  // Borrowed from Owner and set by Make. They become invalid as soon as Owner is replaced, until
  // the next Make.
  TADOTable* Table = nullptr;
  TDataSource* Source = nullptr;
  TZarnDBTreeView* Tree = nullptr;
};

// Rows go into the file in the order given, which is part of several cases: a child before its
// parent, or two rows with one key, where the first row decides.
struct TBuildCase {
  const char* Name;
  std::vector<TRow> Rows;
  const char* Expected;
};

class BuildCases : public TreeFixture, public ::testing::WithParamInterface<TBuildCase> {};

// The loop case shows how a cycle is resolved. Rows 1, 2 and 3 have parents 2, 3 and 1. Row 3 is
// placed under the root, 2 goes under 3 and 1 under 2, so the link from 3 to 1 is the one given up
// and row 4 still finds its parent 2.
TEST_P(BuildCases, TreeMatchesTheRows) {
  Make(GetParam().Rows);
  Table->Open();
  EXPECT_EQ(Dump(), GetParam().Expected);
}

// Rows are RefNo, Parent, IsFolder, Caption, Memo.
INSTANTIATE_TEST_SUITE_P(
    ZarnDBTreeView, BuildCases,
    ::testing::Values(
        TBuildCase{"EmptyTableGivesTheRootAlone", {}, "[R] \n"},
        TBuildCase{"ItemsBeforeFoldersEachInLocaleOrder",
                   {{1, 0, false, "b"}, {2, 0, true, "A"}, {3, 0, false, "a"}, {4, 0, true, "apple"},
                    {5, 0, false, "B"}, {6, 0, false, "Äb"}, {7, 0, false, "Ab"}},
                   "[R] \n  [I] a #3\n  [I] Ab #7\n  [I] Äb #6\n  [I] b #1\n  [I] B #5\n  [F] A #2\n"
                   "  [F] apple #4\n"},
        TBuildCase{"ChildBeforeItsParentIsPlacedUnderIt",
                   {{3, 2, false, "leaf"}, {2, 1, true, "inner"}, {1, 0, true, "outer"}},
                   "[R] \n  [F] outer #1\n    [F] inner #2\n      [I] leaf #3\n"},
        TBuildCase{"MissingParentGoesUnderTheRoot",
                   {{1, 0, true, "f"}, {2, 99, false, "orphan"}},
                   "[R] \n  [I] orphan #2\n  [F] f #1\n"},
        TBuildCase{"KeyZeroGetsNoNode", {{0, 0, false, "zero"}, {1, 0, false, "one"}}, "[R] \n  [I] one #1\n"},
        TBuildCase{"ItemCanHaveChildren",
                   {{1, 0, false, "item"}, {2, 1, false, "child"}},
                   "[R] \n  [I] item #1\n    [I] child #2\n"},
        TBuildCase{"FirstRowOfAKeyWinsAndChildrenFollowIt",
                   {{1, 0, true, "first"}, {1, 0, false, "second"}, {2, 1, false, "child"}},
                   "[R] \n  [F] first #1\n    [I] child #2\n"},
        TBuildCase{"EmptyValuesReadAsZeroAndFalse",
                   {{5, nullptr, nullptr, "no parent, no flag"}, {nullptr, 5, true, "no key"}},
                   "[R] \n  [I] no parent, no flag #5\n"},
        TBuildCase{"RowThatIsItsOwnParentStillGetsANode",
                   {{1, 1, true, "self"}, {2, 1, false, "child"}},
                   "[R] \n  [F] self #1\n    [I] child #2\n"},
        TBuildCase{"LoopOfThreeIsCutAtOneRowAndEveryRowGetsANode",
                   {{1, 2, true, "a"}, {2, 3, true, "b"}, {3, 1, true, "c"}, {4, 2, false, "under b"}},
                   "[R] \n  [F] c #3\n    [F] b #2\n      [I] under b #4\n      [F] a #1\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// In this dump + marks an expanded node, - a collapsed one with children, and * the selected one.
// Row 4 is read last but shown first, because items sort before folders at the same level.
TEST_F(TreeFixture, AfterABuildTheRootIsSelectedAndExpandedOneLevelAndTheDatasetIsOnItsLastRow) {
  Make({{1, 0, true, "top"}, {2, 1, true, "middle"}, {3, 2, false, "leaf"}, {4, 0, false, "last row"}});
  Tree->SetRootCaption("All");
  Table->Open();
  EXPECT_EQ(TestTree::DumpState(Tree),
            "+*[R] All\n"
            "    [I] last row #4\n"
            "  - [F] top #1\n"
            "    - [F] middle #2\n"
            "        [I] leaf #3\n");
  // Eof is reached by stepping past the last row, yet that row stays current, so its fields can
  // still be read. Selecting the root at the end of the build moves the dataset nowhere.
  EXPECT_TRUE(Table->Eof());
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "last row");
  EXPECT_TRUE(Tree->OnChange == TTVChangedEvent(Tree, &TZarnDBTreeView::TreeChange));
}

TEST_F(TreeFixture, EmptyTableLeavesTheRootSelectedAndUnexpanded) {
  Make({});
  Tree->SetRootCaption("Nothing here");
  Table->Open();
  EXPECT_EQ(TestTree::DumpState(Tree), " *[R] Nothing here\n");
}

// The image index carries the kind and the selected index its highlighted variant: 0 and 0 for the
// root, 1 and 3 for a folder, 2 and 4 for an item. The item is the root's first child although its
// row comes second, since items precede folders.
TEST_F(TreeFixture, NodeImagesEncodeTheirKind) {
  Make({{1, 0, true, "folder"}, {2, 0, false, "item"}});
  Table->Open();
  TTreeNode* Root = Tree->GetItems()->GetFirstNode();
  TTreeNode* Item = Root->GetFirstChild();
  TTreeNode* Folder = Item->GetNextSibling();
  EXPECT_EQ(std::make_pair(Root->GetImageIndex(), Root->GetSelectedIndex()), std::make_pair(0, 0));
  EXPECT_EQ(std::make_pair(Folder->GetImageIndex(), Folder->GetSelectedIndex()), std::make_pair(1, 3));
  EXPECT_EQ(std::make_pair(Item->GetImageIndex(), Item->GetSelectedIndex()), std::make_pair(2, 4));
  EXPECT_EQ(TZarnDBTreeView::NodeKind(Folder), nkFolder);
  EXPECT_TRUE(TZarnDBTreeView::IsContainerNode(Root));
  EXPECT_FALSE(TZarnDBTreeView::IsContainerNode(Item));
}

// The node is added by hand and has no row behind it, so the image is all that NodeKind can go by.
// 0 means root, 1 and 3 mean folder, and any other value tried here, even 7 and -1, counts as an
// item.
TEST_F(TreeFixture, NodeKindReadsTheImageIndexAlone) {
  Make({});
  TTreeNode* Node = Tree->GetItems()->AddChild(nullptr, "x");
  const std::pair<int, TNodeKind> Cases[] = {{0, nkRoot}, {1, nkFolder}, {3, nkFolder}, {2, nkItem},
                                             {4, nkItem},  {7, nkItem},   {-1, nkItem}};
  for (auto [Image, Kind] : Cases) {
    Node->SetImageIndex(Image);
    EXPECT_EQ(TZarnDBTreeView::NodeKind(Node), Kind) << "image " << Image;
  }
}

// Nodes survive a close, so the second opening meets a tree that is already filled. An equal dump
// afterwards shows that the build replaces the old nodes rather than adding a second set.
TEST_F(TreeFixture, OpeningResolvesTheFourColumnsAndClosingClearsThemButKeepsTheNodes) {
  Make({{1, 0, false, "one"}});
  Table->Open();
  const std::string Built = Dump();
  Table->Close();
  EXPECT_EQ(Dump(), Built);
  Table->Open();
  EXPECT_EQ(Dump(), Built);
}

// The wrong name is accepted while the table is closed and looked up when it opens. The exception
// leaves Open with the table already active and comes before the root node is made, hence a count
// of 0 and not 1.
TEST_F(TreeFixture, MissingColumnRaisesWithTheTreeNameAndBuildsNoTree) {
  Make({{1, 0, false, "one"}});
  Tree->SetParentFieldName("Nope");
  try {
    Table->Open();
    // FAIL records the failure and returns from the test. It does not throw, so the handler below
    // sees nothing but what Open raised.
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "DBTV: Field 'Nope' not found");
  }
  EXPECT_EQ(Tree->GetItems()->GetCount(), 0);
  EXPECT_TRUE(Table->GetActive());
}

// While the table is open a new name is looked up at once, so here the setter itself raises. It
// stores the name before looking it up, and the property therefore reads "Missing" after the
// error.
TEST_F(TreeFixture, MissingColumnOfAnUnnamedTreeIsReportedWithoutAPrefix) {
  Make({});
  Tree->SetName("");
  Table->Open();
  try {
    Tree->SetKeyFieldName("Missing");
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Field 'Missing' not found");
  }
  EXPECT_EQ(Tree->GetKeyFieldName(), "Missing");
}

// While the table is closed a name is merely stored, and the last one set counts when it opens.
// "NoSuchColumn" is replaced before that and does no harm.
TEST_F(TreeFixture, NamesMatchColumnsWhateverTheirCaseAndSettingThemWhileClosedNeverRaises) {
  Make({{1, 0, false, "one"}});
  EXPECT_NO_THROW(Tree->SetKeyFieldName("NoSuchColumn"));
  Tree->SetKeyFieldName("refno");
  Tree->SetLabelFieldName("CAPTION");
  Table->Open();
  EXPECT_EQ(Dump(), "[R] \n  [I] one #1\n");
}

// An empty name fails later than a name that matches no column: the root is already there when the
// error comes, where the other case leaves no nodes at all.
TEST_F(TreeFixture, EmptyRoleNameWhileOpenGivesAClearError) {
  Make({{1, 0, false, "one"}});
  Tree->SetIsFolderFieldName("");
  try {
    Table->Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "DBTV: IsFolderFieldName is not set: the tree needs a column for each of its four roles");
  }
  EXPECT_EQ(Dump(), "[R] \n");
}

// SQLite stores the text "abc" even in a column meant for integers. The first row is valid and
// read before the second one fails, yet it gets no node either: a build that fails shows the root
// and no partial tree.
TEST_F(TreeFixture, ValueThatCannotConvertEndsTheBuildWithTheRootAloneAndTheHandlerBack) {
  Make({{1, 0, false, "one"}, {"abc", 0, false, "bad key"}});
  // With the handler cleared beforehand, finding TreeChange in place at the end proves that the
  // failed build put it there, and not that it was left alone.
  Tree->OnChange.Clear();
  try {
    Table->Open();
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_NE(std::string(E.what()).find("'abc'"), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("RefNo"), std::string::npos) << E.what();
  }
  EXPECT_EQ(Dump(), "[R] \n");
  EXPECT_TRUE(Tree->OnChange == TTVChangedEvent(Tree, &TZarnDBTreeView::TreeChange));
}

// No nodes, not even a root, appear at design time. The columns are resolved all the same, which
// is why setting an unknown key column on the open table still raises.
TEST_F(TreeFixture, AtDesignTimeActivationResolvesButBuildsNothing) {
  Make({{1, 0, false, "one"}});
  Tree->SetDesigning(true);
  Table->Open();
  EXPECT_EQ(Tree->GetItems()->GetCount(), 0);
  EXPECT_THROW(Tree->SetKeyFieldName("Nope"), EDatabaseError);
}

// The caption is taken when the root node is made. Setting it on an open table leaves the present
// root as it is until a close and an open build the tree again.
TEST_F(TreeFixture, RootCaptionShowsFromTheNextBuild) {
  Make({});
  Table->Open();
  Tree->SetRootCaption("Later");
  EXPECT_EQ(Dump(), "[R] \n");
  Table->Close();
  Table->Open();
  EXPECT_EQ(Dump(), "[R] Later\n");
}

// Each row's parent is the key before it, so row 1 hangs under the root and row 100000 lies at
// level 100000. The node count is one more than the row count because of the root. Placing
// ancestors by recursion would need a call for each level of the chain.
TEST_F(TreeFixture, ChainAHundredThousandDeepBuildsWithoutOverflowingTheStack) {
  std::vector<TRow> Rows;
  constexpr int Depth = 100000;
  // Deepest first, so that every row's ancestors are still unplaced when it is.
  for (int Key = Depth; Key >= 1; --Key) Rows.push_back({Key, Key - 1, true, "n"});
  Make(Rows);
  Table->Open();
  EXPECT_EQ(Tree->GetItems()->GetCount(), Depth + 1);
  TTreeNode* Deepest = Tree->GetItems()->GetFirstNode();
  while (Deepest->HasChildren()) Deepest = Deepest->GetFirstChild();
  EXPECT_EQ(Deepest->GetLevel(), Depth);
  EXPECT_EQ(Deepest->GetData(), Depth);
}

// The nodes keep their labels where the table read them rather than a copy
// of each: a change on either side must not reach the other, and a label
// must outlive the table's own texts through a close, a refresh and a
// reopen.
TEST_F(TreeFixture, LabelsSharedWithTheTableFollowNeitherSidesChangesOfTheOther) {
  // The lengths run from nothing to 40,000 bytes, so that texts stored in different ways are all
  // covered. The literal is broken after \xa9 on purpose: a hex escape takes in every hex digit
  // that follows, and the "e" would otherwise become part of it.
  std::vector<std::string> Labels = {"",
                                     "seven77",
                                     std::string(17, 'q'),
                                     std::string(200, 'l'),
                                     "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xe6\x97\xa5\xe6\x9c\xac",
                                     std::string(32766, 's'),
                                     std::string(40000, 'x')};
  std::vector<TRow> Rows;
  // Keys start at 1 because a row with key 0 gets no node. The label of key K is therefore
  // Labels[K - 1] throughout this test.
  for (std::size_t I = 0; I < Labels.size(); ++I) Rows.push_back({static_cast<int>(I) + 1, 0, false, Labels[I]});
  Make(Rows);
  Table->Open();
  // Searches afresh at each call instead of keeping pointers, since reopening the table rebuilds
  // the nodes. The test for a parent keeps the root out of the search.
  const auto NodeOf = [&](int Key) -> TTreeNode* {
    for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
      if (N->GetData() == Key && N->GetParent()) return N;
    ADD_FAILURE() << "no node #" << Key;
    return nullptr;
  };
  // Compares through EXPECT_TRUE so that a mismatch names the node instead of printing tens of
  // thousands of characters.
  const auto ExpectNodes = [&](const std::vector<std::string>& Want) {
    for (std::size_t I = 0; I < Want.size(); ++I) {
      const TTreeNode* N = NodeOf(static_cast<int>(I) + 1);
      if (N) {
        EXPECT_TRUE(N->GetTextView() == Want[I]) << "node #" << I + 1;
      }
    }
  };
  // Reading a caption also makes its row the current one. The loop that edits row 3 relies on this
  // side effect.
  const auto CaptionOf = [&](int Key) {
    EXPECT_TRUE(Table->Locate("RefNo", Variant(Key), {}));
    return Table->FieldByName("Caption")->GetAsString();
  };
  ExpectNodes(Labels);

  // Renamed in the tree alone: the table's cell stays.
  NodeOf(4)->SetText("renamed in the tree");
  EXPECT_EQ(CaptionOf(4), Labels[3]);
  std::vector<std::string> Shown = Labels;
  Shown[3] = "renamed in the tree";

  // Megabytes of values written through one row: the table moves its texts
  // into fresh room; the other nodes keep theirs.
  for (int I = 0; I < 12; ++I) {
    // Called for its side effect alone: Edit works on the current row, which must be row 3.
    CaptionOf(3);
    Table->Edit();
    // Twelve values of 200,000 bytes each make 2.4 million bytes written. The last one consists of
    // the letter at 'a' + 11, which is what the reopened tree must show.
    Table->FieldByName("Caption")->SetAsString(std::string(200000, static_cast<char>('a' + I)));
    Table->Post();
  }
  // Row 3 is left out because its caption has just been overwritten. Row 4 must still have its old
  // text, as its new label was given to the node alone.
  for (const int Key : {1, 2, 4, 5, 6, 7})
    EXPECT_EQ(CaptionOf(Key), Labels[static_cast<std::size_t>(Key) - 1]) << "row #" << Key;
  EXPECT_EQ(NodeOf(3)->GetText(), Labels[2]);  // the tree hears of its own writes only
  ExpectNodes(Shown);

  // Another program's change, taken in.
  TestDb::Exec(Path, "UPDATE \"DBTreeviewTable\" SET Caption = 'from elsewhere' WHERE RefNo = 5");
  // A refresh is not a rebuild. Node 5 takes the text the other program wrote, while node 4 keeps
  // the label given in the tree and node 3 still shows the text from before the table's own edits.
  Table->Refresh();
  Shown[4] = "from elsewhere";
  ExpectNodes(Shown);

  // Closed, the table lets go of its texts; the nodes stay as they were.
  Table->Close();
  ExpectNodes(Shown);

  // Opened again, the tree is the table's.
  Table->Open();
  std::vector<std::string> Stored = Labels;
  // Now nodes 3 and 4 fall back to what the file holds: node 3 gets the last of the twelve values,
  // and node 4 loses the label that was never written.
  Stored[2] = std::string(200000, static_cast<char>('a' + 11));
  Stored[4] = "from elsewhere";
  ExpectNodes(Stored);
}

// Five images match the indexes 0 to 4 that the node kinds use. The drag handlers are in place
// from construction, without a form or a table.
TEST(ZarnDBTreeView, CreatedInCodeHasTheFiveDefaultImagesAndDragsAutomatically) {
  TZarnDBTreeView Tree(nullptr);
  ASSERT_NE(Tree.GetImages(), nullptr);
  EXPECT_EQ(Tree.GetImages()->GetCount(), 5);
  EXPECT_EQ(Tree.GetDragMode(), dmAutomatic);
  EXPECT_TRUE(Tree.OnDragOver == TDragOverEvent(&Tree, &TZarnDBTreeView::TreeDragOver));
  EXPECT_TRUE(Tree.OnDragDrop == TDragDropEvent(&Tree, &TZarnDBTreeView::TreeDragDrop));
}

// The order is checked by comparing positions in the written text. ParentFieldName was never set
// and is therefore absent, while MessagesOnDelete appears although nobody set it.
TEST(ZarnDBTreeView, StoresItsPublishedPropertiesInTheirOrder) {
  TComponent Owner(nullptr);
  auto* Tree = new TZarnDBTreeView(&Owner);
  Tree->SetName("DBTV");
  Tree->SetKeyFieldName("RefNo");
  Tree->SetLabelFieldName("Caption");
  Tree->SetRootCaption("All");
  const String Text = WriteComponentToText(Tree);
  const auto Key = Text.find("KeyFieldName = 'RefNo'");
  const auto Label = Text.find("LabelFieldName = 'Caption'");
  const auto Messages = Text.find("MessagesOnDelete = False");
  const auto Root = Text.find("RootCaption = 'All'");
  ASSERT_NE(Key, String::npos) << Text;
  ASSERT_NE(Messages, String::npos) << Text;  // stored even at its default
  EXPECT_LT(Key, Label);
  EXPECT_LT(Label, Messages);
  EXPECT_LT(Messages, Root);
  EXPECT_EQ(Text.find("ParentFieldName"), String::npos) << Text;
  EXPECT_EQ(Text.find("CanDelete"), String::npos) << Text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Selection, renaming, the navigator, insertion and deletion, driven through
// the mouse and the keyboard on a form read from a description, as the demo's.

#include "ShownTree.h"
#include "Testing.h"

namespace {

// The form's own handlers, which the tree chains behind its own.
class TTreeForm : public TestForm::TTreeTestForm {
public:
  // The handlers are given by name in the form text. The registration below ties those names to
  // the member functions, so it has to run before the first form is created.
  explicit TTreeForm(TComponent* AOwner) : TTreeTestForm(AOwner) {
    Read({"TreeForm", "OnChange = UserChange\nOnEdited = UserEdited"});
  }

  std::vector<String> Changes;
  String EditedSuffix;
  // Records the node's label and the caption of the row current at that moment, as in "note@note".
  // The two halves agree only if the tree located the row before it called the form's handler. A
  // dash stands for a closed or empty table.
  void UserChange(TObject*, TTreeNode* Node) {
    Changes.push_back(Node->GetText() + "@" + (Table->GetActive() && !Table->IsEmpty()
                                                     ? Table->FieldByName("Caption")->GetAsString()
                                                     : String("-")));
  }
  // S is passed by reference, so what is appended changes the label shown. With the suffix left
  // empty the handler has no effect.
  void UserEdited(TObject*, TTreeNode*, String& S) { S += EditedSuffix; }
};

// Registers the class while the program's globals are initialised, before any test runs. The value
// exists so that the lambda is called, and SetUp checks it.
const bool TreeFormRegistered = [] {
  RegisterClass<TTreeForm, TestForm::TTreeTestForm>("TTreeForm")
      .Method("UserChange", &TTreeForm::UserChange)
      .Method("UserEdited", &TTreeForm::UserEdited);
  return true;
}();

//   [R]
//     [I] note #4          memo "four"
//     [F] Empty #3
//     [F] Letters #1
//       [I] To Anna #2     memo "dear Anna"
const std::vector<TRow> SampleRows = {{1, 0, true, "Letters", "letters"},
                                      {2, 1, false, "To Anna", "dear Anna"},
                                      {3, 0, true, "Empty", nullptr},
                                      {4, 0, false, "note", "four"}};

class FormFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(TreeFormRegistered);
    SetUserLocale("en_US");
  }
  // Deleting the form here, before the fixture's members go, takes its table with it while the
  // temporary directory still exists. Form may still be null, which delete accepts.
  void TearDown() override { delete Form; }

  // The file must exist before OpenOn connects to it. The pointers taken from the form are valid
  // for as long as that form lives, so a test that opens a second form has to delete the first one
  // itself.
  void Open(const std::vector<TRow>& Rows = SampleRows) {
    TestDb::CreateTable(Path, Rows);
    Form = new TTreeForm(nullptr);
    Tree = Form->DBTV;
    Table = Form->Table;
    Navigator = Form->DBNavigator;
    Form->OpenOn(Path);
  }

  // Returns the first node in tree order with exactly this label. The root has an empty caption in
  // these forms and comes first, so an empty text finds the root.
  TTreeNode* Node(const String& Text) const {
    for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext())
      if (N->GetText() == Text) return N;
    ADD_FAILURE() << "no node " << Text;
    return nullptr;
  }
  // The node has to be brought into view before its rectangle is taken, or there would be no place
  // to click. The rectangle of the text alone keeps the click off the expand button and the image.
  void ClickNode(const String& Text) {
    TTreeNode* N = Node(Text);
    N->MakeVisible();
    const TPoint P = N->DisplayRect(true).CenterPoint();
    Testing::Click(Tree, P.X, P.Y);
  }
  void FocusTree() { Testing::SetFocusTo(Tree); }
  // Types a new label into the in-place editor that is open and ends with Key.
  void TypeLabel(const String& Text, uint16_t Key = VK_RETURN) { TestTree::TypeLabel(Tree, Text, Key); }
  bool Shows(TNavigateBtn Button) const { return Navigator->ButtonVisible(Button); }
  String CurrentCaption() const { return Table->FieldByName("Caption")->GetAsString(); }
  // Compares the tree that was changed step by step with one built anew from the file. This
  // catches a change that reached the screen but not the file, one that reached the file alone,
  // and a node left in the wrong place after a sort.
  void ExpectTreeMatchesTheFile() const {
    // The expanded state is the user's; what must match is nodes, labels, kinds and order.
    EXPECT_EQ(TestTree::Dump(Tree), TestTree::FreshBuild(Path));
    EXPECT_EQ(TestDb::IntegrityCheck(Path), "ok");
  }

  TestDb::TTempDir Dir;
  std::string Path = Dir.File("tree.db");
  TTreeForm* Form = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  TADOTable* Table = nullptr;
  TDBNavigator* Navigator = nullptr;
};

TEST_F(FormFixture, SelectingANodeMakesItsRowCurrentAndTheMemoShowsIt) {
  Open();
  FocusTree();
  ClickNode("note");
  EXPECT_EQ(Tree->GetSelected(), Node("note"));
  EXPECT_EQ(CurrentCaption(), "note");
  EXPECT_EQ(Form->Memo->GetText(), "four");
  // The form's own OnChange still runs, after the row was located.
  ASSERT_FALSE(Form->Changes.empty());
  EXPECT_EQ(Form->Changes.back(), "note@note");
}

// Row "note" is made current first, so that a lookup for the root would show as a different
// caption.
TEST_F(FormFixture, SelectingTheRootLocatesNothingSoTheCurrentRowStays) {
  Open();
  FocusTree();
  ClickNode("note");
  ClickNode("");
  EXPECT_EQ(CurrentCaption(), "note");
}

TEST_F(FormFixture, NavigatorShowsTheButtonsThatSuitTheSelectedNode) {
  Open();
  FocusTree();
  // Insert is offered where children belong, on the root and on folders. Delete needs a node that
  // has a row and no children. CanDelete has to agree with the button in each case.
  struct {
    const char* Node;
    bool Insert, Delete;
  } Cases[] = {{"", true, false},           // the root: it has children, and no row to delete
               {"Letters", true, false},    // a folder with children
               {"Empty", true, true},       // an empty folder
               {"note", false, true}};      // an item
  for (auto& C : Cases) {
    ClickNode(C.Node);
    EXPECT_EQ(Shows(nbInsert), C.Insert) << C.Node;
    EXPECT_EQ(Shows(nbDelete), C.Delete) << C.Node;
    EXPECT_EQ(Tree->GetCanDelete(), C.Delete) << C.Node;
    EXPECT_FALSE(Shows(nbFirst) || Shows(nbPost) || Shows(nbRefresh)) << C.Node;
  }
}

// The tree borrows the navigator while it has the focus: it lends it its data source, hides the
// buttons that do not suit a tree and hooks the click. Losing the focus has to undo all three, and
// the next focus takes it over again.
TEST_F(FormFixture, LeavingTheTreeGivesTheNavigatorBackWithItsButtonsAndNoDataSource) {
  Open();
  FocusTree();
  EXPECT_EQ(Navigator->GetDataSource(), Tree->GetDataSource());
  EXPECT_FALSE(Shows(nbFirst));
  Testing::SetFocusTo(Form->Memo);
  EXPECT_TRUE(Shows(nbFirst) && Shows(nbRefresh) && Shows(nbInsert));
  EXPECT_EQ(Navigator->GetDataSource(), nullptr);
  EXPECT_FALSE(Navigator->OnClick.Assigned());
  FocusTree();
  EXPECT_FALSE(Shows(nbFirst));
}

TEST_F(FormFixture, F2RenamesTheNodeWritesTheRowAndResorts) {
  Open();
  FocusTree();
  ClickNode("note");
  Testing::PressKey(VK_F2);
  TypeLabel("zebra");
  EXPECT_EQ(Node("zebra")->GetData(), 4);
  // Read from the file and not through the table, so an edit still waiting to be posted would not
  // pass. Index 3 is the row with key 4.
  EXPECT_EQ(TestDb::ReadRows(Path)[3].Caption, TestDb::TCell("zebra"));
  EXPECT_EQ(Table->GetState(), dsBrowse);
  ExpectTreeMatchesTheFile();
}

// The user's own rename sorts the node to the far end of a big folder, and
// undo and redo take it back and forth: each time the view goes with it,
// so that the node just renamed stays in sight.
TEST_F(FormFixture, ARenamedNodeStaysInSightWhereverItsLabelSortsIt) {
  // The numbers are padded to four digits so that label order equals key order: key 3 becomes
  // "item 0003" and is child 1 of 3000. Keys stop at 3001, so the padding length cannot go below
  // zero.
  std::vector<TRow> Rows{{1, 0, true, "Big"}};
  for (int Key = 2; Key <= 3001; ++Key) {
    std::string Number = std::to_string(Key);
    Rows.push_back({Key, 1, false, "item " + std::string(4 - Number.size(), '0') + Number});
  }
  Open(Rows);
  FocusTree();
  Node("Big")->Expand(false);
  ClickNode("item 0003");
  // The same pointer is compared after each step. A rename, its undo and its redo have to move
  // this node, not replace it with a new one.
  TTreeNode* const Renamed = Tree->GetSelected();
  ASSERT_EQ(Renamed->GetData(), 3);
  // In sight means that the whole line lies inside the client area and that a hit test at its
  // centre finds this very node, so a stale rectangle would not pass.
  const auto InSight = [&] {
    const TRect Line = Renamed->DisplayRect(false);
    return Line.Top >= 0 && Line.Bottom <= Tree->GetClientHeight() &&
           Tree->GetNodeAt(Line.CenterPoint().X, Line.CenterPoint().Y) == Renamed;
  };
  const struct {
    const char* What;
    std::function<void()> Do;
    // Out of 3000 children, "zzz" sorts to index 2999, and the old label "item 0003" belongs at
    // index 1.
    int Index;  // among the folder's children afterwards
  } Steps[] = {
      {"renamed to sort last", [&] {
         Testing::PressKey(VK_F2);
         TypeLabel("zzz");
       }, 2999},
      {"the rename undone", [] { Testing::PressKey('Z', {ssCtrl}); }, 1},
      {"and redone", [] { Testing::PressKey('Y', {ssCtrl}); }, 2999},
  };
  for (const auto& Step : Steps) {
    Step.Do();
    // Lets pending events run before the view is measured.
    Testing::ProcessEvents();
    EXPECT_EQ(Tree->GetSelected(), Renamed) << Step.What;
    EXPECT_EQ(Renamed->GetIndex(), Step.Index) << Step.What;
    EXPECT_TRUE(InSight()) << Step.What;
  }
  ExpectTreeMatchesTheFile();
}

TEST_F(FormFixture, EscapeCancelsTheRenameAndWritesNothing) {
  Open();
  FocusTree();
  ClickNode("note");
  Testing::PressKey(VK_F2);
  TypeLabel("zebra", VK_ESCAPE);
  EXPECT_EQ(Node("note")->GetData(), 4);
  EXPECT_EQ(TestDb::ReadRows(Path), SampleRows);
  ExpectTreeMatchesTheFile();
}

// The first click selects the node; the second one, on a node already selected, opens the editor.
// Without the pause the two would count as a double click.
TEST_F(FormFixture, ClickOnTheSelectedNodeStartsRenaming) {
  Open();
  FocusTree();
  ClickNode("note");
  Testing::WaitFor([] { return false; }, 700);  // past the double-click interval
  ClickNode("note");
  TypeLabel("clicked");
  EXPECT_EQ(TestDb::ReadRows(Path)[3].Caption, TestDb::TCell("clicked"));
}

// Typing "typed" with the suffix "!" gives "typed!" on the screen and "typed" in the row. Node and
// file differ on purpose here, so there is no comparison with a fresh build.
TEST_F(FormFixture, FormsOnEditedMayChangeTheLabelShownButTheRowKeepsWhatWasTyped) {
  Open();
  Form->EditedSuffix = "!";
  FocusTree();
  ClickNode("note");
  Testing::PressKey(VK_F2);
  TypeLabel("typed");
  EXPECT_NE(Node("typed!"), nullptr);
  EXPECT_EQ(TestDb::ReadRows(Path)[3].Caption, TestDb::TCell("typed"));
}

// "note" is selected first and stays current while the root is selected. Were the root's new
// caption written to the current row, row 4 would change and the comparison with the sample would
// fail.
TEST_F(FormFixture, RenamingTheRootChangesTheScreenOnly) {
  Open();
  FocusTree();
  ClickNode("note");
  ClickNode("");
  Testing::PressKey(VK_F2);
  TypeLabel("Everything");
  EXPECT_EQ(Tree->GetItems()->GetFirstNode()->GetText(), "Everything");
  EXPECT_EQ(TestDb::ReadRows(Path), SampleRows);
  EXPECT_EQ(CurrentCaption(), "note");
}

TEST_F(FormFixture, RenamingANodeWhoseRowIsGoneWritesNothingAndSaysWhy) {
  Open();
  FocusTree();
  ClickNode("note");
  // The row goes behind the tree's back.
  ASSERT_TRUE(Table->Locate("RefNo", Variant(4), {}));
  // A deletion made through the table directly does not remove the node, so the rename starts on a
  // node without a row.
  Table->Delete();
  // The script has to stand before the key that leads to the error: a modal box runs inside that
  // call, and nothing after it could answer.
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Testing::PressKey(VK_F2);
  TypeLabel("ghost");
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_NE(Dialogs.ErrorMessages()[0].find("no row with key 4"), String::npos) << Dialogs.ErrorMessages()[0];
  EXPECT_NE(Node("note"), nullptr);
  EXPECT_EQ(Table->GetState(), dsBrowse);
}

TEST_F(FormFixture, FailedWriteLeavesTheOldLabelAndNothingPending) {
  Open();
  FocusTree();
  ClickNode("note");
  // The trigger makes SQLite abort each update with this message. It is installed after the form
  // has opened and dropped before the final comparison. The table must leave edit mode after the
  // failure, or the next click would try to post the same change again.
  TestDb::Exec(Path, "CREATE TRIGGER refuse BEFORE UPDATE ON \"DBTreeviewTable\" BEGIN SELECT RAISE(ABORT, 'renames refused'); END");
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Testing::PressKey(VK_F2);
  TypeLabel("refused");
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_NE(Dialogs.ErrorMessages()[0].find("renames refused"), String::npos) << Dialogs.ErrorMessages()[0];
  EXPECT_NE(Node("note"), nullptr);
  EXPECT_EQ(Table->GetState(), dsBrowse);
  // The next move has nothing to post.
  ClickNode("Empty");
  EXPECT_EQ(Dialogs.Count(), 1);
  TestDb::Exec(Path, "DROP TRIGGER refuse");
  ExpectTreeMatchesTheFile();
}

// Labels the in-place editor could once not take whole: longer than a line
// editor's own limit of 32,767 characters, or not valid UTF-8. Enter without
// typing writes nothing at all (an update would be refused here), and what
// is typed reaches the file to the last character.
TEST_F(FormFixture, LongAndOddLabelsReachTheFileWholeOrAreNotWrittenAtAll) {
  // The leading words are ten characters long, so the label has exactly 1,000,000.
  const String Million = "a million " + String(1000000 - 10, 'm');
  const String Forty(40000, 'f');
  const String Invalid = "caf\xe9 \xff latin-1";
  struct TCase {
    const char* What;
    String Label;
    const char* Typed;  // at the end of the label; nullptr: Enter without typing
  };
  const TCase Cases[] = {{"a million characters, Enter", Million, nullptr},
                         {"not UTF-8, Enter", Invalid, nullptr},
                         {"40,000 characters and three more typed", Forty, "xyz"}};
  int File = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each round needs a form of its own on a new file. The pointer is cleared at once so that
    // TearDown does not delete the form again if the round stops early.
    delete Form;
    Form = nullptr;
    Path = Dir.File("long" + std::to_string(File++) + ".db");
    std::vector<TRow> Rows = SampleRows;
    Rows[3].Caption = TestDb::TCell(C.Label);
    Open(Rows);
    // Set for the cases without typing, where even writing back the same value would be an error.
    // The trigger turns such a write into a failure that cannot go unnoticed.
    if (!C.Typed)
      TestDb::Exec(Path, "CREATE TRIGGER refuse BEFORE UPDATE ON \"DBTreeviewTable\" BEGIN SELECT RAISE(ABORT, 'written'); END");
    FocusTree();
    // Found by its place instead of its label: row 4 is the one item directly under the root, and
    // items come before folders.
    TTreeNode* Long = Tree->GetItems()->GetFirstNode()->GetFirstChild();
    ASSERT_EQ(Long->GetData(), 4);
    Long->SetSelected(true);
    Testing::TScriptedDialogs NoErrorBox;
    Testing::PressKey(VK_F2);
    ASSERT_TRUE(Testing::WaitFor([&] { return Tree->IsEditing(); }));
    if (C.Typed) {
      // Moves the caret behind the last character, so that the typed text is added to the label
      // and does not replace it.
      Testing::PressKey(VK_END);
      Testing::TypeText(C.Typed);
    }
    Testing::PressKey(VK_RETURN);
    ASSERT_TRUE(Testing::WaitFor([&] { return !Tree->IsEditing(); }));
    const String Expected = C.Label + (C.Typed ? C.Typed : "");
    EXPECT_EQ(TestDb::ReadRows(Path)[3].Caption, TestDb::TCell(Expected));
    EXPECT_TRUE(Long->GetText() == Expected);
    EXPECT_EQ(Table->GetState(), dsBrowse);
  }
}

// A chain of rows, each the parent of the next, far deeper than Qt's own
// tree view could lay out (its recursion overflowed the stack past some
// 26,000 expanded levels): opened, expanded all the way with "*" on the
// root, and its bottom node renamed in place, with Qt's model tester
// watching.
TEST_F(FormFixture, AChainOfAHundredThousandRowsExpandsWithStarAndItsBottomIsRenamed) {
  constexpr int Depth = 100000;
  std::vector<TRow> Rows;
  Rows.reserve(Depth);
  // Key N has parent N - 1, so row N lies at level N and the last row is the bottom node.
  for (int Key = 1; Key <= Depth; ++Key) Rows.push_back({Key, Key - 1, true, "level " + std::to_string(Key)});
  Open(Rows);
  FocusTree();
  TTreeNode* Root = Tree->GetItems()->GetFirstNode();
  ASSERT_EQ(Tree->GetSelected(), Root);
  // The key acts on the selected node, which is why the root's selection is asserted first. The
  // loop that follows checks every node on the way down, not just the last.
  Testing::TypeText("*");
  TTreeNode* Bottom = Root;
  while (Bottom->HasChildren()) {
    ASSERT_TRUE(Bottom->GetExpanded()) << Bottom->GetText();
    Bottom = Bottom->GetFirstChild();
  }
  ASSERT_EQ(Bottom->GetData(), Depth);
  EXPECT_EQ(Bottom->GetLevel(), Depth);
  EXPECT_TRUE(Bottom->IsVisible());

  // Selecting in code has to locate the row as a click does, since the rename that follows writes
  // to the row of this node.
  Bottom->SetSelected(true);
  EXPECT_EQ(CurrentCaption(), "level 100000");
  Testing::PressKey(VK_F2);
  TypeLabel("the bottom");
  EXPECT_EQ(TestDb::ReadRows(Path)[Depth - 1].Caption, TestDb::TCell("the bottom"));
  EXPECT_EQ(Bottom->GetText(), "the bottom");
  EXPECT_EQ(Tree->GetSelected(), Bottom);
}

// ExpectedKey is the key that the new row must get, given the rows already in the file.
struct TInsertCase {
  const char* Name;
  TModalResult Answer;  // to "Noeud répertoire?"
  const char* Parent;   // the node selected
  std::vector<TRow> Rows;
  int ExpectedKey;
};

class InsertCases : public FormFixture, public ::testing::WithParamInterface<TInsertCase> {};

TEST_P(InsertCases, InsertAddsANodeAndARowWithTheNextKey) {
  const TInsertCase& C = GetParam();
  Open(C.Rows);
  FocusTree();
  ClickNode(C.Parent);
  // Taken before the insert, since it is the value that the new row must store as its parent.
  const intptr_t ParentKey = Node(C.Parent)->GetData();
  {
    Testing::TScriptedDialogs Dialogs{C.Answer};
    ASSERT_TRUE(Testing::ClickChild(Navigator, "nbInsert"));
    EXPECT_EQ(Dialogs.Messages(), std::vector<String>{"Noeud répertoire?"});
    // By the time the editor opens, the node exists with five spaces as a provisional label and
    // stands first among its siblings. It moves to its sorted place after the real label is typed.
    ASSERT_TRUE(Tree->IsEditing());
    EXPECT_EQ(Tree->GetSelected()->GetText(), "     ");
    EXPECT_EQ(Tree->GetSelected(), Tree->GetSelected()->GetParent()->GetFirstChild());
  }
  TypeLabel("Fresh");
  const std::vector<TRow> Rows = TestDb::ReadRows(Path);
  ASSERT_EQ(Rows.size(), C.Rows.size() + 1);
  const TRow& Added = Rows.back();
  EXPECT_EQ(Added.RefNo, TestDb::TCell(C.ExpectedKey));
  EXPECT_EQ(Added.Parent, TestDb::TCell(static_cast<int>(ParentKey)));
  EXPECT_EQ(Added.IsFolder, TestDb::TCell(C.Answer == mrYes));
  EXPECT_EQ(Added.Caption, TestDb::TCell("Fresh"));
  EXPECT_EQ(Node("Fresh")->GetData(), C.ExpectedKey);
  ExpectTreeMatchesTheFile();
}

// The new key is one above the largest present, wherever that stands: keys 50 and 41 give 51, keys
// 7 and empty give 8, and no rows give 1.
INSTANTIATE_TEST_SUITE_P(
    ZarnDBTreeView, InsertCases,
    ::testing::Values(
        TInsertCase{"YesAddsAFolderUnderTheSelectedFolder", mrYes, "Letters", SampleRows, 5},
        TInsertCase{"NoAddsAnItem", mrNo, "Empty", SampleRows, 5},
        TInsertCase{"EmptyTableGivesKeyOneUnderTheRoot", mrYes, "", {}, 1},
        TInsertCase{"LargestKeyNotTheLastRowsKey", mrNo, "", {{50, 0, true, "big"}, {41, 0, false, "last"}}, 51},
        TInsertCase{"RowsWithoutAKeyArePassedOver", mrNo, "", {{7, 0, true, "f"}, {nullptr, 0, false, "no key"}}, 8}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Once handed out, a key names one row: the key of a row deleted since is
// not given to the next, not even after the table was closed and opened
// again; an insert whose row could not be written hands out nothing.
TEST_F(FormFixture, AKeyIsHandedOutOnce) {
  Open();  // keys 1 to 4
  FocusTree();
  // Each insert answers No to the folder question, so the new node is an item under "Empty" that
  // can be deleted again at once.
  const auto Insert = [&](const String& Label) {
    ClickNode("Empty");
    {
      Testing::TScriptedDialogs Dialogs{mrNo};
      ASSERT_TRUE(Testing::ClickChild(Navigator, "nbInsert"));
    }
    TypeLabel(Label);
  };
  // The row count is back at that of the sample after each deletion, so the largest key in the
  // file is 4 again. A next key worked out from the rows alone would be 5 each time.
  const auto Delete = [&](const String& Label) {
    ClickNode(Label);
    Testing::TScriptedDialogs Dialogs{mrOk};
    ASSERT_TRUE(Testing::ClickChild(Navigator, "nbDelete"));
    ASSERT_EQ(TestDb::ReadRows(Path).size(), SampleRows.size());
  };

  Insert("first");
  EXPECT_EQ(Node("first")->GetData(), 5);
  Delete("first");
  Insert("second");
  EXPECT_EQ(Node("second")->GetData(), 6);

  Delete("second");
  // Closing and opening again must not forget that 6 was used, although no row holds it any more.
  Table->Close();
  Table->Open();
  FocusTree();
  Insert("third");
  EXPECT_EQ(Node("third")->GetData(), 7);

  Delete("third");
  // The refused insert would have taken key 8. Since no row was written with it, "fourth" gets
  // that 8 and not 9.
  TestDb::Exec(Path, "CREATE TRIGGER refuse BEFORE INSERT ON \"DBTreeviewTable\" BEGIN SELECT RAISE(ABORT, 'no'); END");
  {
    ClickNode("Empty");
    Testing::TScriptedDialogs Dialogs{mrNo};
    Dialogs.ExpectErrorBox();
    ASSERT_TRUE(Testing::ClickChild(Navigator, "nbInsert"));
    ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  }
  TestDb::Exec(Path, "DROP TRIGGER refuse");
  Insert("fourth");
  EXPECT_EQ(Node("fourth")->GetData(), 8);
  ExpectTreeMatchesTheFile();
}

TEST_F(FormFixture, CancellingTheNewNodesEditLeavesTheProvisionalLabelInNodeAndRow) {
  Open();
  FocusTree();
  ClickNode("Empty");
  {
    Testing::TScriptedDialogs Dialogs{mrNo};
    ASSERT_TRUE(Testing::ClickChild(Navigator, "nbInsert"));
  }
  // The row is written with the provisional label before the editor opens. Escape therefore
  // cancels the renaming and not the insert.
  TypeLabel("ignored", VK_ESCAPE);
  EXPECT_EQ(TestDb::ReadRows(Path).back().Caption, TestDb::TCell("     "));
  EXPECT_NE(Node("     "), nullptr);
  ExpectTreeMatchesTheFile();
}

// The key in the file is the largest a signed 32-bit integer can hold, so there is no next one.
// The insert has to stop with an error naming it, before a node or a row is added, instead of
// wrapping round to a negative key.
TEST_F(FormFixture, NoKeyBeyondTheLargestIntegerSoNothingIsAdded) {
  Open({{2147483647, 0, true, "full"}});
  FocusTree();
  ClickNode("");
  Testing::TScriptedDialogs Dialogs{mrYes};
  Dialogs.ExpectErrorBox();
  ASSERT_TRUE(Testing::ClickChild(Navigator, "nbInsert"));
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_NE(Dialogs.ErrorMessages()[0].find("2147483647"), String::npos) << Dialogs.ErrorMessages()[0];
  EXPECT_EQ(TestDb::ReadRows(Path).size(), 1u);
  EXPECT_FALSE(Tree->IsEditing());
  EXPECT_EQ(Table->GetState(), dsBrowse);
  ExpectTreeMatchesTheFile();
}

// The insert is refused by the database, so the node must not remain without a row, no editor may
// open, and the table must not stay in insert mode.
TEST_F(FormFixture, FailedAppendLeavesNoNodeWithoutARow) {
  Open();
  FocusTree();
  ClickNode("Empty");
  TestDb::Exec(Path, "CREATE TRIGGER refuse BEFORE INSERT ON \"DBTreeviewTable\" BEGIN SELECT RAISE(ABORT, 'inserts refused'); END");
  Testing::TScriptedDialogs Dialogs{mrYes};
  Dialogs.ExpectErrorBox();
  ASSERT_TRUE(Testing::ClickChild(Navigator, "nbInsert"));
  EXPECT_NE(Dialogs.ErrorMessages().at(0).find("inserts refused"), String::npos);
  EXPECT_FALSE(Tree->IsEditing());
  EXPECT_EQ(Table->GetState(), dsBrowse);
  TestDb::Exec(Path, "DROP TRIGGER refuse");
  ExpectTreeMatchesTheFile();
}

// With its last child gone, "Letters" is selected and its buttons are worked out anew. Delete was
// hidden for it while it had a child.
TEST_F(FormFixture, DeleteRemovesTheRowAndThenTheNode) {
  Open();
  FocusTree();
  ClickNode("To Anna");
  {
    Testing::TScriptedDialogs Dialogs{mrOk};
    ASSERT_TRUE(Testing::ClickChild(Navigator, "nbDelete"));
    EXPECT_EQ(Dialogs.Messages(), std::vector<String>{"Delete record?"});
  }
  EXPECT_EQ(TestDb::ReadRows(Path).size(), 3u);
  ExpectTreeMatchesTheFile();
  // The folder is empty now, so it may be deleted too.
  EXPECT_EQ(Tree->GetSelected(), Node("Letters"));
  EXPECT_TRUE(Shows(nbDelete));
}

TEST_F(FormFixture, CancelInDeleteRecordKeepsTheRowAndTheNode) {
  Open();
  FocusTree();
  ClickNode("note");
  {
    Testing::TScriptedDialogs Dialogs{mrCancel};
    ASSERT_TRUE(Testing::ClickChild(Navigator, "nbDelete"));
  }
  EXPECT_EQ(TestDb::ReadRows(Path).size(), 4u);
  EXPECT_EQ(Tree->GetSelected(), Node("note"));
  ExpectTreeMatchesTheFile();
}

// Selecting "Empty" finds no row, so the dataset stays on another one. Delete in the navigator
// acts on the current row and would remove that one instead.
TEST_F(FormFixture, DeleteIsNotOfferedForANodeWhoseRowIsNotCurrent) {
  Open();
  FocusTree();
  ClickNode("note");
  ASSERT_TRUE(Table->Locate("RefNo", Variant(3), {}));
  Table->Delete();  // the row of "Empty" goes behind the tree's back
  ClickNode("Empty");
  EXPECT_FALSE(Shows(nbDelete));
  EXPECT_FALSE(Tree->GetCanDelete());
}

// The navigator is destroyed while the tree has the focus and is using it. Moving the focus away
// and back are the moments when the tree hands it over and takes it again, so a pointer kept by
// mistake would be used there.
TEST_F(FormFixture, TheTreeForgetsADestroyedNavigator) {
  Open();
  FocusTree();
  delete Navigator;
  Navigator = nullptr;
  EXPECT_EQ(Tree->GetNavigator(), nullptr);
  Testing::SetFocusTo(Form->Memo);
  FocusTree();
  ClickNode("note");
  EXPECT_EQ(CurrentCaption(), "note");
}

// Typing in the memo puts the row into edit mode without writing it. Selecting another node makes
// another row current, and the dataset posts the pending edit before it moves.
TEST_F(FormFixture, MemoTextTypedIsPostedWhenTheSelectionMoves) {
  Open();
  FocusTree();
  ClickNode("note");
  Testing::SetFocusTo(Form->Memo);
  Testing::PressKey(VK_END, {ssCtrl});
  Testing::TypeText(" more");
  FocusTree();
  ClickNode("Empty");
  EXPECT_EQ(TestDb::ReadRows(Path)[3].Memo, TestDb::TCell("four more"));
}

// ---------------------------------------------------------------------------
// Drag-and-drop moves, with the mouse.

class DragFixture : public FormFixture {
protected:
  // The same steps as in ClickNode, without the click. Making a node visible can expand its
  // ancestors and scroll the view, so a point taken earlier may no longer fit.
  TPoint At(const String& Text) {
    TTreeNode* N = Node(Text);
    N->MakeVisible();
    return N->DisplayRect(true).CenterPoint();
  }
  // Both points are worked out before the drag begins, so the two nodes have to fit in the view
  // together.
  void Drag(const String& From, const String& To) { Testing::DragAndDrop(Tree, At(From), Tree, At(To)); }
  // Reads the stored parent from the file. A key that is not there gives an empty cell, which
  // differs from the 0 stored for nodes under the root.
  TestDb::TCell ParentOf(int Key) {
    for (const TRow& Row : TestDb::ReadRows(Path))
      if (Row.RefNo == TestDb::TCell(Key)) return Row.Parent;
    return {};
  }
};

//   [R]
//     [I] note #4
//     [F] Empty #3
//     [F] Letters #1
//       [I] To Anna #2
//       [F] Old #5
//         [I] older #6
const std::vector<TRow> DragRows = {{1, 0, true, "Letters"}, {2, 1, false, "To Anna"}, {3, 0, true, "Empty"},
                                    {4, 0, false, "note"},   {5, 1, true, "Old"},      {6, 5, false, "older"}};

TEST_F(DragFixture, DroppedOnAFolderTheNodeBecomesItsChildAndOnlyItsParentKeyChanges) {
  Open(DragRows);
  FocusTree();
  std::vector<TRow> Expected = TestDb::ReadRows(Path);
  // Row 4 stands at index 3. Comparing the whole table afterwards shows that nothing but its
  // parent was written.
  Expected[3].Parent = 1;
  Drag("note", "Letters");
  EXPECT_EQ(TestDb::ReadRows(Path), Expected);
  EXPECT_EQ(Node("note")->GetParent(), Node("Letters"));
  EXPECT_TRUE(Node("Letters")->GetExpanded());
  EXPECT_EQ(Tree->GetSelected(), Node("note"));
  EXPECT_EQ(CurrentCaption(), "note");
  EXPECT_EQ(Table->GetState(), dsBrowse);
  ExpectTreeMatchesTheFile();
}

// Moving a folder writes a single row. Row 6 still names 5 as its parent, so the subtree follows
// without a change of its own.
TEST_F(DragFixture, AFolderMovesWithItsSubtreeAndDroppedOnTheRootGetsParentZero) {
  Open(DragRows);
  FocusTree();
  Drag("Old", "");
  EXPECT_EQ(ParentOf(5), TestDb::TCell(0));
  EXPECT_EQ(ParentOf(6), TestDb::TCell(5));
  EXPECT_EQ(Node("older")->GetParent(), Node("Old"));
  ExpectTreeMatchesTheFile();
}

// A drop is refused if the target is an item, the dragged node itself or something below it, and
// the root cannot be dragged. Accepting a descendant would cut the folder off from the root in a
// loop.
TEST_F(DragFixture, RefusedDropsChangeNothing) {
  Open(DragRows);
  FocusTree();
  const std::vector<TRow> Before = TestDb::ReadRows(Path);
  const std::string Tree0 = TestTree::Dump(Tree);
  const std::pair<const char*, const char*> Refused[] = {
      {"Empty", "note"},     // onto an item
      {"Letters", "Letters"},  // onto itself
      {"Letters", "older"},    // onto a descendant's item
      {"Letters", "Old"},      // onto a descendant folder
      {"", "Empty"},           // the root itself
  };
  for (auto [From, To] : Refused) {
    Drag(From, To);
    EXPECT_EQ(TestDb::ReadRows(Path), Before) << From << " onto " << To;
    EXPECT_EQ(TestTree::Dump(Tree), Tree0) << From << " onto " << To;
  }
}

TEST_F(DragFixture, TheCursorSaysWhetherADropIsAccepted) {
  Open(DragRows);
  FocusTree();
  const TPoint From = At("note");
  Testing::MouseDown(Tree, From.X, From.Y);
  // A press becomes a drag once the mouse has moved farther than the drag distance, hence the one
  // extra pixel.
  Testing::MouseMove(Tree, From.X + Testing::DragDistance() + 1, From.Y);
  const TPoint Folder = At("Empty");
  Testing::MouseMove(Tree, Folder.X, Folder.Y);
  EXPECT_NE(Testing::OverrideCursor(), crNoDrop);
  // Taking this point expands "Letters" in the middle of the drag. The item is a refused target,
  // so releasing there changes nothing and gives the normal cursor back.
  const TPoint Item = At("To Anna");
  Testing::MouseMove(Tree, Item.X, Item.Y);
  EXPECT_EQ(Testing::OverrideCursor(), crNoDrop);
  Testing::MouseUp(Tree, Item.X, Item.Y);
  EXPECT_EQ(Testing::OverrideCursor(), crDefault);
}

TEST_F(DragFixture, ADragFromAnotherControlIsNeverAccepted) {
  Open(DragRows);
  auto* Other = new TTreeView(Form);
  Other->SetParent(Form);
  Other->SetAlign(alRight);
  Other->SetWidth(150);
  Other->SetDragMode(dmAutomatic);
  Other->GetItems()->AddChild(nullptr, "stranger");
  Testing::ProcessEvents();
  // Sees what the tree answers, and passes it on.
  struct TSpy {
    TZarnDBTreeView* Tree;
    std::vector<std::pair<TObject*, bool>> Seen;
    void Over(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept) {
      Tree->TreeDragOver(Sender, Source, X, Y, State, Accept);
      Seen.emplace_back(Source, Accept);
    }
  } Spy{Tree, {}};
  Tree->OnDragOver = TDragOverEvent(&Spy, &TSpy::Over);
  FocusTree();
  ClickNode("note");  // with the root selected every target would be refused anyway
  const std::vector<TRow> Before = TestDb::ReadRows(Path);
  const TPoint From = Other->GetItems()->GetFirstNode()->DisplayRect(true).CenterPoint();
  Testing::DragAndDrop(Other, From, Tree, At("Empty"));
  ASSERT_FALSE(Spy.Seen.empty()) << "the drag never reached the tree";
  for (auto [Source, Accepted] : Spy.Seen) {
    EXPECT_EQ(Source, Other);
    EXPECT_FALSE(Accepted);
  }
  EXPECT_EQ(TestDb::ReadRows(Path), Before);
  ExpectTreeMatchesTheFile();
}

TEST_F(DragFixture, NearTheEdgesTheTreeScrollsOneNodePerMove) {
  std::vector<TRow> Rows;
  // Adding 100 gives all labels three digits, "item 101" to "item 180", so text order equals key
  // order.
  for (int Key = 1; Key <= 80; ++Key) Rows.push_back({Key, 0, false, "item " + std::to_string(100 + Key)});
  Open(Rows);
  FocusTree();
  const TPoint From = At("item 101");
  Testing::MouseDown(Tree, From.X, From.Y);
  Testing::MouseMove(Tree, From.X + Testing::DragDistance() + 1, From.Y);
  const int Bottom = Tree->GetHeight() - 20;
  TTreeNode* Top = Tree->GetTopItem();
  for (int Move = 0; Move < 3; ++Move) {
    // The position alternates by one pixel so that each move is a real change of position. Each is
    // expected to bring the next visible node to the top, wherever in the edge zone the mouse is.
    Testing::MouseMove(Tree, From.X, Bottom - Move % 2);
    Top = Top->GetNextVisible();
    EXPECT_EQ(Tree->GetTopItem(), Top) << "move " << Move;
  }
  for (int Move = 0; Move < 2; ++Move) {
    Testing::MouseMove(Tree, From.X, 10 + Move % 2);
    Top = Top->GetPrevVisible();
    EXPECT_EQ(Tree->GetTopItem(), Top) << "move back " << Move;
  }
  Testing::MouseUp(Tree, From.X, 10);
  // With no nodes at all there is nothing to scroll.
  Tree->GetItems()->Clear();
  // Starts as true so that the false afterwards is the handler's own answer. Without nodes the
  // call has neither a target under the mouse nor a top item to scroll from.
  bool Accept = true;
  Tree->TreeDragOver(Tree, Tree, 5, 5, dsDragMove, Accept);
  EXPECT_FALSE(Accept);
}

// The drop fails at the write, and the node has to be back under its old parent, in its old place
// and selected. Were the edit left pending, the next click would post it and bring up a second
// error box.
TEST_F(DragFixture, AMoveWhoseWriteFailsPutsTheNodeBackAndLeavesNothingPending) {
  Open(DragRows);
  FocusTree();
  TestDb::Exec(Path, "CREATE TRIGGER refuse BEFORE UPDATE ON \"DBTreeviewTable\" BEGIN SELECT RAISE(ABORT, 'moves refused'); END");
  const std::string Before = TestTree::Dump(Tree);
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Drag("To Anna", "Empty");
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_NE(Dialogs.ErrorMessages()[0].find("moves refused"), String::npos) << Dialogs.ErrorMessages()[0];
  EXPECT_EQ(TestTree::Dump(Tree), Before);
  EXPECT_EQ(Tree->GetSelected(), Node("To Anna"));
  EXPECT_EQ(Table->GetState(), dsBrowse);
  ClickNode("note");  // the next move has nothing to post
  EXPECT_EQ(Dialogs.Count(), 1);
  TestDb::Exec(Path, "DROP TRIGGER refuse");
  ExpectTreeMatchesTheFile();
}

// The row is missing this time, so the error comes from looking up the key and not from the
// database refusing. The node goes back all the same, and the table is not left in edit mode.
TEST_F(DragFixture, AMoveWhoseRowIsGoneIsRefusedAndPutBack) {
  Open(DragRows);
  FocusTree();
  ClickNode("note");
  ASSERT_TRUE(Table->Locate("RefNo", Variant(4), {}));
  Table->Delete();  // the row goes behind the tree's back
  const std::string Before = TestTree::Dump(Tree);
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Drag("note", "Empty");
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_NE(Dialogs.ErrorMessages()[0].find("no row with key 4"), String::npos) << Dialogs.ErrorMessages()[0];
  EXPECT_EQ(TestTree::Dump(Tree), Before);
  EXPECT_EQ(Table->GetState(), dsBrowse);
}

// Loaded is where the tree takes over the form's OnChange to call it after its own work. Here the
// tree's own handler is already in that place, because the table was opened first.
TEST(ZarnDBTreeViewWiring, LoadedDoesNotTakeTheTreesOwnHandlerForTheForms) {
  TestDb::TTempDir Dir;
  const std::string Path = Dir.File("tree.db");
  TestDb::CreateTable(Path, {{1, 0, false, "one"}});
  TComponent Owner(nullptr);
  const auto [Table, Source, Tree] = TestForm::BindTree(&Owner, Path);
  Table->Open();  // the build installs TreeChange before Loaded runs
  Tree->Loaded();
  // TreeChange calling itself would never return.
  Tree->GetItems()->GetFirstNode()->GetFirstChild()->SetSelected(true);
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "one");
  // With no nodes at all, a change handler call does nothing.
  Tree->GetItems()->Clear();
  Tree->TreeChange(Tree, nullptr);
}

// The tree that placing the items one by one (AddItemNode, ancestors first)
// and then sorting every level gives, dumped.
std::string OneByOne(TComponent* Owner, const std::vector<TRow>& Rows) {
  auto* Reference = new TZarnDBTreeView(Owner);
  Reference->AddRootNode();
  TListOfItems Items;
  for (const TRow& R : Rows)
    Items.Add(R.IsFolder.Integer != 0, static_cast<int32_t>(R.RefNo.Integer), static_cast<int32_t>(R.Parent.Integer),
              R.Caption.Text);
  for (TItem& Item : Items)
    if (Item.FParentKey != 0) Item.FParentItem = Items.FindByKey(Item.FParentKey);
  for (TItem& Item : Items) Reference->AddItemNode(&Item);
  Reference->CustomSort(
      [](TTreeNode* A, TTreeNode* B, intptr_t) {
        const int Order = TZarnDBTreeView::CompareNodes(A, B, 0);
        return Order != 0 ? Order : A->GetData() < B->GetData() ? -1 : 1;
      },
      0, /*Recurse=*/true);
  return TestTree::Dump(Reference);
}

// The build places and sorts the rows in one go; the tree must be the one
// that placing the items one by one (AddItemNode, ancestors first) and then
// sorting every level gives, on tables with every oddity at once: duplicate
// keys, key 0, missing parents, loops, items with children, equal labels.
TEST_F(TreeFixture, BuildGivesTheTreeThatPlacingItemsOneByOneGives) {
  uint64_t State = 12345;
  const auto Below = [&State](int N) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((State >> 33) % static_cast<uint64_t>(N));
  };
  const char* const Labels[] = {"a", "A", "b", "\xC3\xA4", "ab", "Ab", "b"};
  for (int Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE("table " + std::to_string(Round));
    std::vector<TRow> Rows;
    const int Count = 50 + Below(250);
    for (int I = 0; I < Count; ++I)
      Rows.push_back({Below(Count), Below(4) == 0 ? 0 : Below(Count + 20), Below(3) == 0, Labels[Below(7)]});
    Owner = std::make_unique<TComponent>(nullptr);
    Path = Dir.File("round" + std::to_string(Round) + ".db");
    Make(Rows);
    Table->Open();
    ASSERT_EQ(Dump(), OneByOne(Owner.get(), Rows));
  }
}

// Long lists of siblings are sorted by the leading bytes of their labels'
// collation keys first; the order must be the one the comparison of labels
// gives, where labels agree for far longer than those bytes, differ only in
// case or accent, are equal, or are not UTF-8 at all (that list is sorted by
// comparing labels alone).
TEST_F(TreeFixture, LongListsOfSiblingsSortAsTheComparisonOfLabelsDoes) {
  const char* const Starts[] = {"Rapport annuel ", "rapport annuel ", "Rapport ann\xC3\xA9" "e ", "R", ""};
  const char* const Ends[] = {"a", "A", "\xC3\xA4", "b", "2023", "2023 ", "10", "1", "", "\xD0\x96"};
  std::vector<TRow> Rows{{1, 0, true, "big folder"}, {2, 0, true, "odd folder"}};
  int Key = 3;
  for (int I = 0; I < 3000; ++I) {
    const String Label = String(Starts[I % 5]) + Ends[I / 5 % 10] + Ends[I / 50 % 10];
    Rows.push_back({Key++, 1, I % 3 == 0, Label});
    if (I < 200) Rows.push_back({Key++, 2, false, I == 57 ? String("caf\xC3") : Label});
    if (I < 100) Rows.push_back({Key++, 0, I % 2 == 0, Label});
  }
  Make(Rows);
  Table->Open();
  EXPECT_EQ(Dump(), OneByOne(Owner.get(), Rows));
}

// A large build sorts its lists of siblings on two threads; the tree must be
// the one a single thread gives, on lists of every length: hundreds of
// folders of a few rows, some of thousands, the top level, equal labels.
TEST_F(TreeFixture, ALargeBuildSortsItsListsOnTwoThreadsAsOneThreadWould) {
  uint64_t State = 777;
  const auto Below = [&State](int N) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((State >> 33) % static_cast<uint64_t>(N));
  };
  const char* const Labels[] = {"a", "A", "b", "\xC3\xA4", "ab", "Ab", "Rapport annuel 2023", "rapport annuel 2023"};
  std::vector<TRow> Rows;
  constexpr int Count = 30000;
  for (int Key = 1; Key <= Count; ++Key) {
    // Rows under one of the first hundred folders, under one of the first
    // thousand, or anywhere before them, or at the top.
    const int Pick = Below(10);
    const int Parent = Key <= 1000 || Pick == 0 ? 0 : Pick < 4 ? 1 + Below(100) : Pick < 7 ? 1 + Below(1000) : 1 + Below(Key - 1);
    Rows.push_back({Key, Parent, Key <= 1000 || Below(5) == 0, Labels[Below(8)]});
  }
  Make(Rows);
  Table->Open();
  // Each row under its parent, and each list in the order of the comparison
  // (placing thirty thousand rows one by one would take the test a minute).
  int Nodes = 0;
  for (TTreeNode* Node = Tree->GetItems()->GetFirstNode()->GetNext(); Node; Node = Node->GetNext(), ++Nodes) {
    const TRow& Row = Rows.at(static_cast<std::size_t>(Node->GetData() - 1));
    ASSERT_EQ(Node->GetParent()->GetData(), Row.Parent.Integer) << Node->GetText();
    if (TTreeNode* Next = Node->GetNextSibling()) {
      const int Order = TZarnDBTreeView::CompareNodes(Node, Next, 0);
      ASSERT_TRUE(Order < 0 || (Order == 0 && Node->GetData() < Next->GetData()))
          << Node->GetData() << " before " << Next->GetData();
    }
  }
  EXPECT_EQ(Nodes, Count);
}

}  // namespace

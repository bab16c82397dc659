// The tree view: its node store, selection, in-place editing, geometry and
// dragging, driven through the control's API and through real key and mouse
// events, with Qt's model tester watching every change the widget is told of.

#include "platform/ComCtrls.h"
#include "TreeViewProbe.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "ImgList_p.h"
#include "platform/Locale.h"
#include "platform/SharedText.h"
#include "ShownTree.h"
#include "Testing.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QAbstractItemView>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Trees written as text: "r(a(a1 a2) b)" is a node r with children a and b,
// a with children a1 and a2. Dump writes the same form back.

void Build(TTreeNodes* Nodes, const std::string& Text) {
  std::vector<TTreeNode*> Parents{nullptr};
  TTreeNode* Last = nullptr;
  std::string Word;
  auto Flush = [&] {
    if (Word.empty()) return;
    Last = Nodes->AddChild(Parents.back(), Word);
    Word.clear();
  };
  for (char C : Text) {
    if (C == '(') {
      Flush();
      Parents.push_back(Last);
    } else if (C == ')') {
      Flush();
      Parents.pop_back();
    } else if (C == ' ') {
      Flush();
    } else {
      Word += C;
    }
  }
  Flush();
}

std::string DumpChildren(const TTreeNode* First) {
  std::string R;
  for (const TTreeNode* N = First; N; N = N->GetNextSibling()) {
    if (!R.empty()) R += ' ';
    R += N->GetText();
    if (N->HasChildren()) R += "(" + DumpChildren(N->GetFirstChild()) + ")";
  }
  return R;
}

std::string Dump(const TCustomTreeView* Tree) { return DumpChildren(Tree->GetItems()->GetFirstNode()); }

TTreeNode* Find(const TCustomTreeView* Tree, const std::string& Text) {
  TTreeNode* N = TestTree::NodeNamed(Tree, Text);
  if (!N) ADD_FAILURE() << "no node " << Text;
  return N;
}

std::string Names(const std::vector<TTreeNode*>& Nodes) {
  std::string R;
  for (const TTreeNode* N : Nodes) R += (R.empty() ? "" : " ") + (N ? N->GetText() : std::string("-"));
  return R;
}

// Every node's index, parent and level agree with where it sits; the count
// is right.
void CheckStore(const TCustomTreeView* Tree) {
  int Count = 0;
  for (TTreeNode* N = Tree->GetItems()->GetFirstNode(); N; N = N->GetNext()) {
    ++Count;
    if (TTreeNode* P = N->GetParent()) {
      ASSERT_EQ(P->GetItem(N->GetIndex()), N) << N->GetText();
      ASSERT_EQ(N->GetLevel(), P->GetLevel() + 1);
    } else {
      ASSERT_EQ(N->GetLevel(), 0);
    }
    for (int I = 0; I < N->GetCount(); ++I) ASSERT_EQ(N->GetItem(I)->GetIndex(), I);
  }
  ASSERT_EQ(Count, Tree->GetItems()->GetCount());
}

// ---------------------------------------------------------------------------
// A tree view that records the events it fires and the Edit calls it gets.
class TRecordingTree : public TTreeView {
public:
  explicit TRecordingTree(TComponent* AOwner) : TTreeView(AOwner) {
    OnChanging = TTVChangingEvent(this, &TRecordingTree::Changing);
    OnChange = TTVChangedEvent(this, &TRecordingTree::Changed);
    OnEditing = TTVEditingEvent(this, &TRecordingTree::Editing);
    OnEdited = TTVEditedEvent(this, &TRecordingTree::Edited);
    OnCancelEdit = TTVChangedEvent(this, &TRecordingTree::CancelEdit);
    OnExpanding = TTVExpandingEvent(this, &TRecordingTree::Expanding);
    OnCollapsing = TTVCollapsingEvent(this, &TRecordingTree::Collapsing);
    OnDeletion = TTVExpandedEvent(this, &TRecordingTree::Deletion);
    OnExit = TNotifyEvent(this, &TRecordingTree::Exited);
    OnDragOver = TDragOverEvent(this, &TRecordingTree::DraggedOver);
    OnDragDrop = TDragDropEvent(this, &TRecordingTree::Dropped);
  }

  std::vector<std::string> Log;
  std::string Refuse;  // the event that answers no ("Changing", "Editing", "Expanding", "Collapsing")
  std::string EditedRaises;
  bool SortAfterEdit = false;  // as a tree that keeps its labels in order does
  std::vector<TPoint> DragPoints, DropPoints;

  std::string TakeLog() {
    std::string R;
    for (const std::string& S : Log) R += (R.empty() ? "" : " ") + S;
    Log.clear();
    return R;
  }

protected:
  void Edit(const TTVItem& Item) override {
    Log.push_back("Edit:" + Item.Node->GetText() + (Item.Accepted ? "=" + Item.Text : "/cancel"));
    TTreeView::Edit(Item);
    if (SortAfterEdit && Item.Node) {
      if (TTreeNode* Parent = Item.Node->GetParent())
        Parent->CustomSort(nullptr, 0);
      else
        CustomSort(nullptr, 0, false);
    }
  }

private:
  static std::string Name(const TTreeNode* N) { return N ? N->GetText() : "-"; }
  void Changing(TObject*, TTreeNode* N, bool& Allow) {
    Log.push_back("Changing:" + Name(N));
    Allow = Refuse != "Changing";
  }
  void Changed(TObject*, TTreeNode* N) { Log.push_back("Change:" + Name(N)); }
  void Editing(TObject*, TTreeNode* N, bool& Allow) {
    Log.push_back("Editing:" + Name(N));
    Allow = Refuse != "Editing";
  }
  void Edited(TObject*, TTreeNode* N, String& S) {
    Log.push_back("Edited:" + Name(N) + "=" + S);
    if (!EditedRaises.empty()) throw Exception(EditedRaises);
  }
  void CancelEdit(TObject*, TTreeNode* N) { Log.push_back("CancelEdit:" + Name(N)); }
  void Expanding(TObject*, TTreeNode* N, bool& Allow) {
    Log.push_back("Expanding:" + Name(N));
    Allow = Refuse != "Expanding";
  }
  void Collapsing(TObject*, TTreeNode* N, bool& Allow) {
    Log.push_back("Collapsing:" + Name(N));
    Allow = Refuse != "Collapsing";
  }
  void Deletion(TObject*, TTreeNode* N) { Log.push_back("Deletion:" + Name(N)); }
  void Exited(TObject*) { Log.push_back("Exit"); }
  void DraggedOver(TObject*, TObject* Source, int X, int Y, TDragState, bool& Accept) {
    DragPoints.push_back({X, Y});
    Accept = Source == this;
  }
  void Dropped(TObject*, TObject*, int X, int Y) { DropPoints.push_back({X, Y}); }
};

// A shown form with the tree (and a second control to take the focus away).
class TreeView : public TestTree::TShownTreeTest {
protected:
  void SetUp() override {
    MakeForm(400, 300);
    Tree = Place<TRecordingTree>(0, 0, 200, 300);
    Other = Place<TTreeView>(200, 0, 200, 300);
    Show(Tree);
  }

  TTreeNodes* Items() const { return Tree->GetItems(); }
  TTreeNode* N(const std::string& Text) const { return Find(Tree, Text); }
  QAbstractItemView* Widget() const { return TreeViewWidget(Tree); }
  QModelIndex Current() const { return Widget()->selectionModel()->currentIndex(); }
  // The widget's rows, top to bottom: a row for each node a user sees.
  std::string ShownRows() const { return Names(TestTree::ShownNodes(Tree)); }
  TTreeNode* CurrentNode() const { return static_cast<TTreeNode*>(Current().internalPointer()); }
  TPoint Centre(TTreeNode* Node) const { return Node->DisplayRect(true).CenterPoint(); }
  void Click(TTreeNode* Node) const {
    const TPoint P = Centre(Node);
    Testing::Click(Tree, P.X, P.Y);
  }

  TRecordingTree* Tree = nullptr;
  TTreeView* Other = nullptr;
};

// ---------------------------------------------------------------------------
// The node store

// Qt moves the persistent indexes below a change with lookups of the rows
// as they are after it, while the model tester has just read the rows as
// they were: no lookup may lean on the other.
TEST_F(TreeView, PersistentIndexesBelowAChangeFollowTheirNodes) {
  Build(Items(), "r(a(b c))");
  Tree->FullExpand();
  QAbstractItemModel* Model = TreeViewModel(Tree);
  std::vector<std::pair<std::string, QPersistentModelIndex>> Kept;
  for (int Row = 0; Row < Model->rowCount(); ++Row)
    Kept.emplace_back(static_cast<TTreeNode*>(Model->index(Row, 0).internalPointer())->GetText(),
                      QPersistentModelIndex(Model->index(Row, 0)));
  const std::function<void()> Changes[] = {
      [&] { Items()->AddChildFirst(N("a"), "new"); },
      [&] { Items()->AddChildFirst(N("r"), "first"); },
      [&] { N("first")->Delete(); },
      [&] { N("c")->MoveTo(N("r"), naAddChildFirst); },
  };
  for (const auto& Change : Changes) {
    Change();
    for (const auto& [Text, Index] : Kept) {
      ASSERT_TRUE(Index.isValid()) << Text;
      EXPECT_EQ(static_cast<TTreeNode*>(Index.internalPointer())->GetText(), Text);
      EXPECT_EQ(Index.row(), Model->index(Index.row(), 0).row());
      EXPECT_EQ(Model->index(Index.row(), 0).internalPointer(), Index.internalPointer()) << Text;
    }
  }
}

TEST_F(TreeView, AddingPlacesNodesWhereAsked) {
  Build(Items(), "r(a b)");
  TTreeNode* A = N("a");
  TTreeNode* B = N("b");
  Items()->Add(A, "add");                // last sibling
  Items()->AddFirst(B, "addfirst");      // first sibling
  Items()->Insert(B, "insert");          // just before
  Items()->AddChild(A, "child");         // last child
  Items()->AddChildFirst(A, "childfirst");
  Items()->AddChildObject(nullptr, "top", 7);
  TTreeNode* First = Items()->AddChildObjectFirst(nullptr, "topfirst", 8);
  EXPECT_EQ(Dump(Tree), "topfirst r(addfirst a(childfirst child) insert b add) top");
  EXPECT_EQ(First->GetData(), 8);
  EXPECT_EQ(N("top")->GetData(), 7);
  EXPECT_EQ(Items()->GetFirstNode(), First);
  EXPECT_EQ(Items()->GetCount(), 10);
  CheckStore(Tree);
}

// A run of children made at once is what adding them one by one and setting
// their images gives: the same places, labels, data and images, the same
// rows for the view (the model tester watching), a store that stays sound
// under later changes; nothing of it when making one of them fails.
TEST_F(TreeView, ChildrenMadeAtOnceAreWhatAddingEachMakes) {
  struct TCase {
    const char* Tree;
    const char* Parent;  // "" for the top level
    bool Expanded;
    int Before;          // children the parent is given one by one first
    int Count;
  };
  const TCase Cases[] = {
      {"r(a b)", "a", false, 0, 3},      {"r(a b)", "a", true, 2, 5},  {"r(a b)", "", false, 0, 4},
      {"r(a b)", "r", true, 0, 0},       {"r", "r", true, 1, 1},       {"r(a b)", "b", true, 700, 3000},
      {"r(a b)", "", false, 40, 40},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Tree) + " under '" + Case.Parent + "' after " + std::to_string(Case.Before) +
                 ": " + std::to_string(Case.Count));
    for (TTreeView* View : {static_cast<TTreeView*>(Tree), Other}) {
      View->GetItems()->Clear();
      Build(View->GetItems(), Case.Tree);
    }
    const auto ParentIn = [&](TTreeView* View) -> TTreeNode* {
      if (!*Case.Parent) return nullptr;
      for (TTreeNode* Node = View->GetItems()->GetFirstNode(); Node; Node = Node->GetNext())
        if (Node->GetText() == Case.Parent) return Node;
      return nullptr;
    };
    TTreeNode* Parent = ParentIn(Tree);
    TTreeNode* Reference = ParentIn(Other);
    const auto Label = [](int I) { return I % 3 ? "c" + std::to_string(I) : "a longer child label " + std::to_string(I); };
    for (int I = 0; I < Case.Before; ++I) {
      Items()->AddChild(Parent, "old" + std::to_string(I));
      Other->GetItems()->AddChild(Reference, "old" + std::to_string(I));
    }
    if (Case.Expanded) {
      Parent->Expand(false);
      Reference->Expand(false);
    }
    std::vector<std::string> Labels;
    for (int I = 0; I < Case.Count; ++I) Labels.push_back(Label(I));
    TTreeNode* First = Items()->AddChildObjects(Parent, Case.Count, [&](int I) {
      return TTreeNodes::TNewNode{Labels[static_cast<std::size_t>(I)], 1000 + I, I % 2 + 1, I % 2 + 3};
    });
    TTreeNode* ReferenceFirst = nullptr;
    for (int I = 0; I < Case.Count; ++I) {
      TTreeNode* Node = Other->GetItems()->AddChildObject(Reference, Labels[static_cast<std::size_t>(I)], 1000 + I);
      Node->SetImageIndex(I % 2 + 1);
      Node->SetSelectedIndex(I % 2 + 3);
      if (!ReferenceFirst) ReferenceFirst = Node;
    }

    ASSERT_EQ(First == nullptr, Case.Count == 0);
    EXPECT_EQ(Dump(Tree), Dump(Other));
    ASSERT_EQ(Items()->GetCount(), Other->GetItems()->GetCount());
    CheckStore(Tree);
    for (TTreeNode *N = First, *R = ReferenceFirst; R; N = N->GetNextSibling(), R = R->GetNextSibling()) {
      ASSERT_NE(N, nullptr);
      ASSERT_EQ(N->GetData(), R->GetData());
      ASSERT_EQ(N->GetImageIndex(), R->GetImageIndex());
      ASSERT_EQ(N->GetSelectedIndex(), R->GetSelectedIndex());
      ASSERT_EQ(N->GetStateIndex(), R->GetStateIndex());
      ASSERT_EQ(N->GetExpanded(), false);
    }
    std::vector<TTreeNode*> Walked;
    for (TTreeNode* N = Items()->GetFirstNode(); N; N = N->GetNextVisible()) Walked.push_back(N);
    EXPECT_EQ(ShownRows(), Names(Walked));

    // Later changes in the middle of the run find it sound.
    if (Case.Count > 2) {
      TTreeNode* Middle = First;
      for (int I = 0; I < Case.Count / 2; ++I) Middle = Middle->GetNextSibling();
      Items()->Insert(Middle, "inserted");
      Middle->Delete();
      Items()->AddChild(Parent, "last");
      CheckStore(Tree);
      Walked.clear();
      for (TTreeNode* N = Items()->GetFirstNode(); N; N = N->GetNextVisible()) Walked.push_back(N);
      EXPECT_EQ(ShownRows(), Names(Walked));
    }
  }

  // A failure while the run is made leaves the tree as it was, its rooms
  // free for the next nodes.
  Items()->Clear();
  Build(Items(), "r(a b)");
  const std::string Was = Dump(Tree);
  EXPECT_THROW(Items()->AddChildObjects(N("a"), 5,
                                        [](int I) -> TTreeNodes::TNewNode {
                                          if (I == 3) throw Exception("no fourth");
                                          return {"made", I};
                                        }),
               Exception);
  EXPECT_EQ(Dump(Tree), Was);
  EXPECT_EQ(Items()->GetCount(), 3);
  Items()->AddChild(N("a"), "after");
  EXPECT_EQ(Dump(Tree), "r(a(after) b)");
  CheckStore(Tree);
}

// The store carves nodes out of blocks of 2 MiB (some 43,000 nodes)
// and hands the room of a deleted node to the next one made.
TEST_F(TreeView, NodesOutliveTheDeletionOfOthersWhoseRoomTheyReuse) {
  const auto Fill = [&](int First, int Tops) {
    TTreeNodesUpdate Update(Items());
    for (int T = First; T < First + Tops; ++T) {
      TTreeNode* Top = Items()->AddChildObject(nullptr, "t" + std::to_string(T), T * 1000);
      for (int C = 0; C < 100; ++C) Items()->AddChildObject(Top, String("c") + std::to_string(C), T * 1000 + C + 1);
    }
  };
  // Every node still carries what it was made with.
  const auto ExpectWhole = [&](int Tops) {
    int Seen = 0;
    for (TTreeNode* Top = Items()->GetFirstNode(); Top; Top = Top->GetNextSibling(), ++Seen) {
      ASSERT_EQ(Top->GetText(), "t" + std::to_string(Top->GetData() / 1000));
      ASSERT_EQ(Top->GetCount(), 100);
      for (int C = 0; C < 100; ++C) {
        ASSERT_EQ(Top->GetItem(C)->GetData(), Top->GetData() + C + 1);
        ASSERT_EQ(Top->GetItem(C)->GetText(), "c" + std::to_string(C));
      }
    }
    EXPECT_EQ(Seen, Tops);
  };
  Fill(0, 600);  // two blocks
  ExpectWhole(600);
  {
    TTreeNodesUpdate Update(Items());
    for (TTreeNode* Top = Items()->GetFirstNode(); Top;) {
      TTreeNode* Next = Top->GetNextSibling();
      if (Next) Next->Delete();
      Top = Top->GetNextSibling();
    }
  }
  EXPECT_EQ(Items()->GetCount(), 300 * 101);
  Fill(600, 300);
  ExpectWhole(600);
  CheckStore(Tree);
  Items()->Clear();
  EXPECT_EQ(Items()->GetCount(), 0);
  Fill(0, 2);
  ExpectWhole(2);
  CheckStore(Tree);
}

// What a node holds beyond the common case: labels of any length (up to 7
// bytes in the node itself, longer ones in the labels' store, which is
// compacted once enough of it is left behind by renames), data wider than
// 32 bits and image indexes wider than 16.
TEST_F(TreeView, NodesKeepLabelsOfAnyLengthWideDataAndWideImageIndexes) {
  TTreeNode* R = Items()->AddChild(nullptr, "");
  const String Megabyte(1 << 20, 'm');
  const String Invalid = "bad \xff\xfe utf-8";
  struct TCase {
    String Label;
    intptr_t Data;
    int Image;
  };
  const std::vector<TCase> Cases = {{"", 0, 0},
                                    {"seven77", -1, -1},
                                    {"eight888", INT32_MAX, 32767},
                                    {String(40000, 'x'), INT32_MIN, -32768},
                                    {Megabyte, intptr_t{1} << 40, 32768},
                                    {Invalid, -(intptr_t{1} << 40), -40000}};
  std::vector<TTreeNode*> Made;
  for (const TCase& C : Cases) {
    TTreeNode* N = Items()->AddChildObject(R, C.Label, C.Data);
    N->SetImageIndex(C.Image);
    N->SetSelectedIndex(C.Image + 1);
    N->SetStateIndex(C.Image - 1);
    Made.push_back(N);
  }
  const auto ExpectAsMade = [&] {
    for (std::size_t I = 0; I < Cases.size(); ++I) {
      SCOPED_TRACE("case " + std::to_string(I));
      EXPECT_EQ(Made[I]->GetTextView(), Cases[I].Label);
      EXPECT_EQ(Made[I]->GetData(), Cases[I].Data);
      EXPECT_EQ(Made[I]->GetImageIndex(), Cases[I].Image);
      EXPECT_EQ(Made[I]->GetSelectedIndex(), Cases[I].Image + 1);
      EXPECT_EQ(Made[I]->GetStateIndex(), Cases[I].Image - 1);
    }
  };
  ExpectAsMade();
  // Renamed over and over, a label leaves its old bytes behind each time:
  // past a megabyte of them the store moves every label to fresh room.
  TTreeNode* Busy = Items()->AddChild(R, "busy");
  for (int I = 0; I < 300; ++I) Busy->SetText(String(10000, static_cast<char>('a' + I % 26)));
  EXPECT_EQ(Busy->GetTextView(), String(10000, static_cast<char>('a' + 299 % 26)));
  ExpectAsMade();
  // Back to narrow values, the wide ones are forgotten.
  Made.back()->SetData(5);
  Made.back()->SetImageIndex(3);
  EXPECT_EQ(Made.back()->GetData(), 5);
  EXPECT_EQ(Made.back()->GetImageIndex(), 3);
  EXPECT_EQ(Made.back()->GetSelectedIndex(), -39999);

  // A row shows at most a screenful of a label, and the whole label to the
  // editor.
  R->Expand(false);
  QAbstractItemModel* Model = TreeViewModel(Tree);
  const QModelIndex Big = Model->index(5, 0);
  ASSERT_EQ(static_cast<TTreeNode*>(Big.internalPointer()), Made[4]);
  const QString Shown = Model->data(Big, Qt::DisplayRole).toString();
  EXPECT_LE(Shown.size(), 1025);
  EXPECT_TRUE(Shown.endsWith(QChar(0x2026)));
  EXPECT_EQ(Model->data(Big, Qt::EditRole).toString().size(), 1 << 20);
  CheckStore(Tree);
}

// Labels taken where a block of shared text holds them (a table's
// snapshot): they read as given for as long as their nodes live, whoever
// else lets go of the block; a rename never writes into it; the labels'
// store keeps them through its compaction; and the block goes with the
// last node that refers to it. A label too long to refer to, or not in
// the block given, is copied.
TEST_F(TreeView, LabelsInSharedTextOutliveItsOwnerAndAreNeverWrittenThere) {
  std::vector<std::string> Want = {"",
                                   "seven77",
                                   "eight888",
                                   std::string(200, 'l'),
                                   "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xe6\x97\xa5\xe6\x9c\xac",
                                   std::string(32766, 's'),
                                   std::string(32767, 'L'),
                                   std::string(40000, 'x')};
  auto Arena = std::make_unique<TTextArena>();
  std::vector<TSharedText> Given;
  for (const std::string& Label : Want) {
    TTextArena::TPlace Place;
    ASSERT_TRUE(Arena->Append(Label, Place));
    Given.push_back({Arena->View(Place, Label.size()), Arena->Block(Place.Block)});
  }
  const std::string Elsewhere = "a label that lies elsewhere";
  Given.push_back({Elsewhere, Given.front().Block});
  Want.push_back(Elsewhere);
  const std::weak_ptr<const TTextBlock> Watch = Given.front().Block->weak_from_this();

  TTreeNode* Top = Items()->AddChild(nullptr, "top");
  TTreeNode* First = Items()->AddChildObjects(Top, static_cast<int>(Given.size()), [&](int I) {
    const TSharedText& G = Given[static_cast<std::size_t>(I)];
    return TTreeNodes::TNewNode{G.Text, I, 0, 0, G.Block};
  });
  std::vector<TTreeNode*> Made;
  for (TTreeNode* N = First; N; N = N->GetNextSibling()) Made.push_back(N);
  ASSERT_EQ(Made.size(), Want.size());
  const auto ExpectLabels = [&] {
    for (TTreeNode* N : Made) {
      if (!N) continue;
      SCOPED_TRACE("node " + std::to_string(N->GetData()));
      EXPECT_TRUE(N->GetTextView() == Want[static_cast<std::size_t>(N->GetData())]);
    }
  };
  Arena.reset();
  ExpectLabels();

  // Renames that leave megabytes behind compact the store: a block still
  // mostly in use is referred to again, one mostly unused let go, its
  // labels copied out.
  TTreeNode* Busy = Items()->AddChild(Top, "busy");
  const auto Churn = [&] {
    for (int I = 0; I < 300; ++I) Busy->SetText(String(10000, static_cast<char>('a' + I % 26)));
  };
  Churn();
  ExpectLabels();
  EXPECT_FALSE(Watch.expired());

  Made[3]->SetText("renamed");
  Want[3] = "renamed";
  EXPECT_TRUE(Given[3].Text == std::string(200, 'l'));
  ExpectLabels();

  for (const int Gone : {0, 1, 2}) {
    Made[static_cast<std::size_t>(Gone)]->Delete();
    Made[static_cast<std::size_t>(Gone)] = nullptr;
  }
  Churn();
  ExpectLabels();
  EXPECT_TRUE(Watch.expired());
  CheckStore(Tree);
  const std::weak_ptr<const TTextBlock> Later = Given[5].Block->weak_from_this();
  EXPECT_FALSE(Later.expired());
  Items()->Clear();
  EXPECT_TRUE(Later.expired());
}

// The children of a node form a search tree by position. In folders of
// thousands, every way of adding, removing, moving and sorting one node
// must leave them in the order a plain list has, every index, count and
// level right, and the widget's rows those of the visible walk (Qt's model
// tester checking each change of rows as it is told).
TEST_F(TreeView, LargeFoldersKeepAPlainListsOrderThroughEveryChange) {
  std::mt19937 Random(20240613);
  const auto Pick = [&](int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(Random); };
  const TTVCompare ByText = [](TTreeNode* A, TTreeNode* B, intptr_t) {
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->GetTextView(), B->GetTextView()) - 2;
  };
  // The same tree as lists of children; nullptr stands for the top level.
  std::map<const TTreeNode*, std::vector<TTreeNode*>> Lists;
  std::vector<TTreeNode*> All;
  std::size_t Largest = 0;  // the most children a node had
  int Made = 0;
  // Short labels live in the node, long ones in the labels' store.
  const auto NewName = [&] {
    const std::string Id = std::to_string(Made++);
    return Made % 3 ? "n" + Id : "a longer label " + Id;
  };
  const auto ParentOf = [&](TTreeNode* N) -> const TTreeNode* { return N->GetParent(); };
  const auto Subtree = [&](TTreeNode* Top) {
    std::set<TTreeNode*> Nodes{Top};
    std::vector<TTreeNode*> Work{Top};
    while (!Work.empty()) {
      TTreeNode* N = Work.back();
      Work.pop_back();
      for (TTreeNode* C : Lists[N]) {
        Nodes.insert(C);
        Work.push_back(C);
      }
    }
    return Nodes;
  };
  const auto Unlink = [&](TTreeNode* N) {
    auto& List = Lists[ParentOf(N)];
    List.erase(std::find(List.begin(), List.end(), N));
  };
  // Most nodes go into a few big folders.
  std::vector<TTreeNode*> BigFolders;
  for (int I = 0; I < 3; ++I) {
    TTreeNode* Top = Items()->AddChild(nullptr, NewName());
    Lists[nullptr].push_back(Top);
    All.push_back(Top);
    BigFolders.push_back(Top);
  }

  const auto Check = [&](int Step) {
    SCOPED_TRACE("after step " + std::to_string(Step));
    for (const auto& [Parent, List] : Lists) {
      std::vector<TTreeNode*> Stored;
      for (TTreeNode* C = Parent ? Parent->GetFirstChild() : Items()->GetFirstNode(); C; C = C->GetNextSibling())
        Stored.push_back(C);
      ASSERT_EQ(Stored, List) << "the children of " << (Parent ? Parent->GetText() : "the top level");
    }
    CheckStore(Tree);
    ASSERT_EQ(Items()->GetCount(), static_cast<int>(All.size()));
    std::vector<TTreeNode*> Walked;
    for (TTreeNode* N = Items()->GetFirstNode(); N; N = N->GetNextVisible()) Walked.push_back(N);
    QAbstractItemModel* Model = TreeViewModel(Tree);
    ASSERT_EQ(Model->rowCount(), static_cast<int>(Walked.size()));
    // Looked up from the top rather than row after row.
    for (int Row = static_cast<int>(Walked.size()) - 1; Row >= 0; Row -= 7)
      ASSERT_EQ(Model->index(Row, 0).internalPointer(), Walked[static_cast<std::size_t>(Row)]) << "row " << Row;
  };

  for (int Step = 0; Step < 6000; ++Step) {
    const int What = Pick(100);
    TTreeNode* X = All[static_cast<std::size_t>(Pick(static_cast<int>(All.size())))];
    // The big folders stay where they are, to grow big.
    const bool Big = std::find(BigFolders.begin(), BigFolders.end(), X) != BigFolders.end();
    if (What < 50 || All.size() < 20) {
      // Add: into one of the big folders mostly, at any index.
      TTreeNode* P = Pick(10) < 6 ? BigFolders[static_cast<std::size_t>(Pick(3))] : Pick(10) ? X : nullptr;
      auto& List = Lists[P];
      const int Index = Pick(static_cast<int>(List.size()) + 1);
      TTreeNode* N = Index == static_cast<int>(List.size()) ? Items()->AddChild(P, NewName())
                     : Index == 0                          ? Items()->AddChildFirst(P, NewName())
                                                           : Items()->Insert(List[static_cast<std::size_t>(Index)], NewName());
      List.insert(List.begin() + Index, N);
      All.push_back(N);
      Largest = std::max(Largest, List.size());
    } else if (What < 58) {
      // Delete, with whatever lies below.
      if (Big) continue;
      const std::set<TTreeNode*> Gone = Subtree(X);
      Unlink(X);
      for (TTreeNode* N : Gone) Lists.erase(N);
      All.erase(std::remove_if(All.begin(), All.end(), [&](TTreeNode* N) { return Gone.count(N) > 0; }), All.end());
      X->Delete();
    } else if (What < 73) {
      // Move before, after or into another node outside its own subtree.
      TTreeNode* T = All[static_cast<std::size_t>(Pick(static_cast<int>(All.size())))];
      if (Big || Subtree(X).count(T)) continue;
      const TNodeAttachMode Modes[] = {naInsert, naAdd, naAddFirst, naAddChild, naAddChildFirst};
      const TNodeAttachMode Mode = Modes[Pick(5)];
      Unlink(X);
      auto& Siblings = Lists[ParentOf(T)];
      switch (Mode) {
        case naInsert: Siblings.insert(std::find(Siblings.begin(), Siblings.end(), T), X); break;
        case naAdd: Siblings.push_back(X); break;
        case naAddFirst: Siblings.insert(Siblings.begin(), X); break;
        case naAddChild: Lists[T].push_back(X); break;
        case naAddChildFirst: Lists[T].insert(Lists[T].begin(), X); break;
      }
      X->MoveTo(T, Mode);
    } else if (What < 86) {
      // Sort a list, rename one of it and sort that one back into place.
      TTreeNode* P = BigFolders[static_cast<std::size_t>(Pick(3))];
      auto& List = Lists[P];
      if (List.size() < 2) continue;
      P->CustomSort(ByText, 0);
      const auto Less = [&](TTreeNode* A, TTreeNode* B) { return ByText(A, B, 0) < 0; };
      std::stable_sort(List.begin(), List.end(), Less);
      TTreeNode* C = List[static_cast<std::size_t>(Pick(static_cast<int>(List.size())))];
      C->SetText(NewName());
      const bool Moved = C->Resort(ByText);
      const auto Before = List;
      List.erase(std::find(List.begin(), List.end(), C));
      List.insert(std::upper_bound(List.begin(), List.end(), C, Less), C);
      EXPECT_EQ(Moved, List != Before);
    } else {
      switch (Pick(5)) {
        case 0: X->Expand(false); break;
        case 1: X->Collapse(false); break;
        case 2: X->Expand(true); break;
        case 3: X->Collapse(true); break;
        case 4: X->MakeVisible(); break;
      }
    }
    if (Step % 25 == 0) Check(Step);
    if (HasFatalFailure()) return;
  }
  Check(6000);
  EXPECT_GT(Largest, 400u);
}

// Whatever changes, the view is told of one range of rows coming, going or
// moving: never of a new layout or a reset, which would have it look at
// every row again.
TEST_F(TreeView, EveryChangeIsOneRangeOfRowsForTheView) {
  TTreeNodes* Nodes = Items();
  TTreeNode* R = Nodes->AddChild(nullptr, "r");
  TTreeNode* F = Nodes->AddChild(R, "f");
  {
    TTreeNodesUpdate Update(Nodes);
    for (int I = 0; I < 2000; ++I) Nodes->AddChild(F, "c" + std::to_string(10000 + I));
  }
  TTreeNode* G = Nodes->AddChild(R, "g");
  TTreeNode* G11 = Nodes->AddChild(Nodes->AddChild(G, "g1"), "g11");
  TTreeNode* H = Nodes->AddChild(R, "h");
  Nodes->AddChild(H, "h1");
  R->Expand(false);
  F->Expand(false);
  G->Expand(false);
  const TTVCompare ByText = [](TTreeNode* A, TTreeNode* B, intptr_t) {
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->GetTextView(), B->GetTextView()) - 2;
  };
  const auto Child = [&](int I) { return F->GetItem(I); };

  QAbstractItemModel* Model = TreeViewModel(Tree);
  QSignalSpy Inserted(Model, &QAbstractItemModel::rowsInserted);
  QSignalSpy Removed(Model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy Moved(Model, &QAbstractItemModel::rowsMoved);
  QSignalSpy Changed(Model, &QAbstractItemModel::dataChanged);
  QSignalSpy Layout(Model, &QAbstractItemModel::layoutChanged);
  QSignalSpy Reset(Model, &QAbstractItemModel::modelReset);
  struct TCase {
    const char* What;
    std::function<void()> Do;
    int Inserted, Removed, Moved;
  };
  const TCase Cases[] = {
      {"a rename sorted into place", [&] { Child(1000)->SetText("c99999"); Child(1000)->Resort(ByText); }, 0, 0, 1},
      {"a rename that keeps the place", [&] { Child(5)->SetText("c10005a"); Child(5)->Resort(ByText); }, 0, 0, 0},
      {"a child added first", [&] { Nodes->AddChildFirst(F, "new"); }, 1, 0, 0},
      {"a child deleted", [&] { Child(500)->Delete(); }, 0, 1, 0},
      {"a move into an expanded folder", [&] { Child(10)->MoveTo(G, naAddChildFirst); }, 0, 0, 1},
      {"a move into a collapsed folder", [&] { Child(11)->MoveTo(H, naAddChild); }, 0, 1, 0},
      {"a move out of a collapsed folder", [&] { H->GetFirstChild()->MoveTo(F, naAddChild); }, 1, 0, 0},
      {"a folder collapsed", [&] { F->Collapse(false); }, 0, 1, 0},
      {"a folder expanded", [&] { F->Expand(false); }, 1, 0, 0},
      {"a subtree expanded at every depth", [&] { R->Expand(true); }, 1, 1, 0},
      {"a subtree collapsed at every depth", [&] { G->Collapse(true); }, 0, 1, 0},
      {"a node deep down revealed", [&] { G11->MakeVisible(); }, 1, 0, 0},
  };
  for (const TCase& C : Cases) {
    for (QSignalSpy* Spy : {&Inserted, &Removed, &Moved, &Changed, &Layout, &Reset}) Spy->clear();
    C.Do();
    EXPECT_EQ(Inserted.count(), C.Inserted) << C.What;
    EXPECT_EQ(Removed.count(), C.Removed) << C.What;
    EXPECT_EQ(Moved.count(), C.Moved) << C.What;
    EXPECT_EQ(Layout.count(), 0) << C.What;
    EXPECT_EQ(Reset.count(), 0) << C.What;
    EXPECT_LE(Changed.count(), 1) << C.What;
  }
  CheckStore(Tree);
  EXPECT_EQ(ShownRows().substr(0, 11), "r f new c10");
}

// A chain far deeper than the stack would allow a recursion: Qt's own tree
// view lays expanded levels out recursively and died past some 26,000 of
// them. Built, expanded all the way, scrolled to its bottom and painted
// there, its bottom node renamed in place, collapsed and revealed again.
TEST_F(TreeView, AChainOfAHundredThousandLevelsExpandsScrollsAndIsEditedAtItsBottom) {
  // At each reset Qt's model tester looks at every row; the chain is reset
  // once, by the bulk update, and the rows are looked at as they change.
  constexpr int Depth = 100000;
  TTreeNode* Bottom = nullptr;
  {
    TTreeNodesUpdate Update(Items());
    for (int I = 0; I < Depth; ++I) Bottom = Items()->AddChild(Bottom, "level " + std::to_string(I));
  }
  TTreeNode* Top = Items()->GetFirstNode();
  Tree->FullExpand();
  ASSERT_EQ(TreeViewModel(Tree)->rowCount(), Depth);
  EXPECT_TRUE(Bottom->IsVisible());
  EXPECT_EQ(Bottom->GetLevel(), Depth - 1);

  Tree->SetTopItem(Bottom);
  Testing::ProcessEvents();
  (void)Widget()->viewport()->grab();  // paints the bottom rows
  EXPECT_EQ(Tree->GetNodeAt(1, Bottom->DisplayRect(false).Top + 1), Bottom);

  Testing::SetFocusTo(Tree);
  Tree->TakeLog();
  ASSERT_TRUE(Bottom->EditText());
  auto* Editor = qobject_cast<QLineEdit*>(TreeViewEditor(Tree));
  ASSERT_TRUE(Editor);
  EXPECT_EQ(Editor->text().toStdString(), "level 99999");
  Editor->setText("the bottom");
  QTest::keyClick(Editor, Qt::Key_Return);
  Testing::ProcessEvents();
  EXPECT_EQ(Bottom->GetText(), "the bottom");
  EXPECT_EQ(Tree->TakeLog(),
            "Changing:level 99999 Change:level 99999 Editing:level 99999 Edit:level 99999=the bottom "
            "Edited:level 99999=the bottom");

  Tree->FullCollapse();
  EXPECT_EQ(TreeViewModel(Tree)->rowCount(), 1);
  EXPECT_EQ(Tree->GetSelected(), Top);  // the selection came up with the collapse
  Bottom->MakeVisible();
  EXPECT_EQ(TreeViewModel(Tree)->rowCount(), Depth);
  Top->Delete();
  EXPECT_EQ(Items()->GetCount(), 0);
}

// The branch area left of a node's icon: dotted lines with ShowLines, the
// expand button of a node with children with ShowButtons, each on its own.
TEST_F(TreeView, LinesAndButtonsShowAsTheirPropertiesSay) {
  Build(Items(), "r(a(a1 a2) b) s");
  N("r")->Expand(false);
  N("a")->Expand(false);
  N("s")->SetSelected(true);  // no highlight among the rows looked at
  // Pixels that differ from the background in the branch area of a row.
  const auto Marks = [&](const char* Text) {
    const QImage Image = Widget()->viewport()->grab().toImage();
    const TRect Label = N(Text)->DisplayRect(true);
    const QColor Base = Image.pixelColor(Label.Right + 8, Label.Top + 1);
    const int Branches = (N(Text)->GetLevel() + 1) * Tree->GetIndent();  // a column per level, the root's too
    int Count = 0;
    for (int Y = Label.Top; Y < Label.Bottom; ++Y)
      for (int X = 0; X < Branches; ++X)
        if (Image.pixelColor(X, Y) != Base) ++Count;
    return Count;
  };
  struct TCase {
    bool Lines, Buttons;
    bool LinesBeside;  // by a1, which has no button
    bool ButtonBy;     // by a, whose lines are left out
  };
  for (const TCase& C : {TCase{true, true, true, true}, TCase{true, false, true, false},
                         TCase{false, true, false, true}, TCase{false, false, false, false}}) {
    SCOPED_TRACE(std::string("lines ") + (C.Lines ? "on" : "off") + ", buttons " + (C.Buttons ? "on" : "off"));
    Tree->SetShowLines(C.Lines);
    Tree->SetShowButtons(C.Buttons);
    EXPECT_EQ(Marks("a1") > 0, C.LinesBeside);
    Tree->SetShowLines(false);
    EXPECT_EQ(Marks("a") > 0, C.ButtonBy);
  }
}

// Far apart: a trunk of 200 with two branches of 150 on it, and a node
// below another by 300 levels.
TEST_F(TreeView, HasAsParentAnswersForNodesFarApart) {
  TTreeNode* Trunk = Items()->Add(nullptr, "trunk");
  for (int I = 0; I < 200; ++I) Trunk = Items()->AddChild(Trunk, "t" + std::to_string(I));
  TTreeNode* Left = Trunk;
  TTreeNode* Right = Trunk;
  for (int I = 0; I < 150; ++I) {
    Left = Items()->AddChild(Left, "l" + std::to_string(I));
    Right = Items()->AddChild(Right, "r" + std::to_string(I));
  }
  TTreeNode* const Top = Items()->GetFirstNode();
  EXPECT_FALSE(Left->HasAsParent(Right));
  EXPECT_FALSE(Right->HasAsParent(Left));
  EXPECT_TRUE(Left->HasAsParent(Trunk));
  EXPECT_TRUE(Left->HasAsParent(Top));
  EXPECT_FALSE(Trunk->HasAsParent(Left));
  EXPECT_FALSE(Top->HasAsParent(Right));
  EXPECT_FALSE(Left->HasAsParent(Left));
  EXPECT_FALSE(Left->HasAsParent(Right->GetParent()->GetParent()));
  EXPECT_TRUE(Right->HasAsParent(Trunk->GetParent()));
}

TEST_F(TreeView, TreeOrderWalksDepthFirstBothWays) {
  Build(Items(), "r(a(a1(a11) a2) b) s");
  std::vector<TTreeNode*> Forward, Backward;
  for (TTreeNode* Node = Items()->GetFirstNode(); Node; Node = Node->GetNext()) Forward.push_back(Node);
  for (TTreeNode* Node = N("s"); Node; Node = Node->GetPrev()) Backward.insert(Backward.begin(), Node);
  EXPECT_EQ(Names(Forward), "r a a1 a11 a2 b s");
  EXPECT_EQ(Backward, Forward);

  TTreeNode* A11 = N("a11");
  EXPECT_EQ(A11->GetLevel(), 3);
  EXPECT_TRUE(A11->HasAsParent(N("r")));
  EXPECT_TRUE(A11->HasAsParent(N("a1")));
  EXPECT_FALSE(A11->HasAsParent(A11));
  EXPECT_FALSE(N("a")->HasAsParent(N("b")));
  EXPECT_FALSE(N("a")->HasAsParent(A11)) << "a descendant is no ancestor";
  EXPECT_FALSE(N("r")->HasAsParent(N("a2")));
  EXPECT_FALSE(N("a2")->HasAsParent(N("s"))) << "another top-level node";
  EXPECT_TRUE(N("s")->HasAsParent(nullptr));
  EXPECT_EQ(N("a")->GetFirstChild(), N("a1"));
  EXPECT_EQ(N("a")->GetLastChild(), N("a2"));
  EXPECT_EQ(N("a2")->GetPrevSibling(), N("a1"));
  EXPECT_EQ(N("a2")->GetNextSibling(), nullptr);
  EXPECT_EQ(N("s")->GetParent(), nullptr);
  EXPECT_THROW(N("a")->GetItem(2), EInvalidOperation);
}

TEST_F(TreeView, VisibleWalkFollowsExpandedNodes) {
  Build(Items(), "r(a(a1 a2) b(b1)) s");
  N("r")->Expand(false);
  N("a")->Expand(false);
  std::vector<TTreeNode*> Down, Up;
  for (TTreeNode* Node = N("r"); Node; Node = Node->GetNextVisible()) Down.push_back(Node);
  for (TTreeNode* Node = N("s"); Node; Node = Node->GetPrevVisible()) Up.insert(Up.begin(), Node);
  EXPECT_EQ(Names(Down), "r a a1 a2 b s");
  EXPECT_EQ(Up, Down);
  EXPECT_FALSE(N("b1")->IsVisible());
  EXPECT_EQ(N("b1")->GetNextVisible(), nullptr);

  // A node without children is never expanded; losing its last child collapses it.
  N("s")->SetExpanded(true);
  EXPECT_FALSE(N("s")->GetExpanded());
  N("a1")->Delete();
  N("a2")->Delete();
  EXPECT_FALSE(N("a")->GetExpanded());
  Items()->AddChild(N("a"), "again");
  EXPECT_FALSE(N("a")->GetExpanded());
  EXPECT_EQ(ShownRows(), "r a b s");
}

// A recursive expansion or collapse takes the subtree's rows from the widget
// while its nodes change and gives them back at once, counted afresh: they
// have to come out right, the selection moving up on the way.
TEST_F(TreeView, RecursiveExpandAndCollapseReachEveryNodeAndTheWidgetFollows) {
  Build(Items(), "r(a(a1(x) a2) b(b1)) s(s1(s11))");
  // The widget's rows are the nodes the visible walk meets; a node's rows
  // follow it exactly when it is expanded.
  const auto Shown = [&] {
    std::vector<TTreeNode*> Walked;
    for (TTreeNode* Node = Items()->GetFirstNode(); Node; Node = Node->GetNextVisible()) Walked.push_back(Node);
    EXPECT_EQ(ShownRows(), Names(Walked));
    return ShownRows();
  };
  N("r")->Expand(false);
  EXPECT_EQ(Shown(), "r a b s");
  Tree->TakeLog();

  N("r")->Expand(true);
  EXPECT_EQ(Tree->TakeLog(), "Expanding:a Expanding:a1 Expanding:b");
  EXPECT_EQ(Shown(), "r a a1 x a2 b b1 s");

  // The selection moves up to the collapsed node on the way.
  N("x")->SetSelected(true);
  Tree->TakeLog();
  N("r")->Collapse(true);
  EXPECT_EQ(Tree->TakeLog(), "Collapsing:r Changing:r Change:r Collapsing:a Collapsing:a1 Collapsing:b");
  EXPECT_EQ(Shown(), "r s");
  EXPECT_EQ(CurrentNode(), N("r"));

  Tree->FullExpand();
  EXPECT_EQ(Shown(), "r a a1 x a2 b b1 s s1 s11");
  Tree->FullCollapse();
  EXPECT_EQ(Shown(), "r s");
}

TEST_F(TreeView, DeletingFiresDeletionForTheSubtreeAndKeepsIndexes) {
  Build(Items(), "r(a(a1 a2) b c)");
  N("a")->Delete();
  EXPECT_EQ(Tree->TakeLog(), "Deletion:a1 Deletion:a2 Deletion:a");
  EXPECT_EQ(Dump(Tree), "r(b c)");
  CheckStore(Tree);
  N("r")->DeleteChildren();
  EXPECT_EQ(Dump(Tree), "r");
  EXPECT_EQ(Items()->GetCount(), 1);
  Tree->TakeLog();
  Items()->Clear();
  EXPECT_EQ(Tree->TakeLog(), "Deletion:r");
  EXPECT_EQ(Items()->GetCount(), 0);
  EXPECT_EQ(Items()->GetFirstNode(), nullptr);
}

TEST_F(TreeView, MoveToPlacesTheNodeWithItsSubtree) {
  struct TCase {
    const char* What;
    TNodeAttachMode Mode;
    const char* Destination;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"add", naAdd, "c", "r(b(b1) c a(a1))"},
      {"add first", naAddFirst, "c", "r(a(a1) b(b1) c)"},
      {"add child", naAddChild, "b", "r(b(b1 a(a1)) c)"},
      {"add child first", naAddChildFirst, "b", "r(b(a(a1) b1) c)"},
      {"insert", naInsert, "c", "r(b(b1) a(a1) c)"},
      {"insert before itself", naInsert, "a", "r(a(a1) b(b1) c)"},
      {"to the top level", naAdd, "r", "r(b(b1) c) a(a1)"},
      {"into a leaf", naAddChildFirst, "c", "r(b(b1) c(a(a1)))"},
  };
  for (const TCase& C : Cases) {
    Items()->Clear();
    Build(Items(), "r(a(a1) b(b1) c)");
    N("a")->SetData(42);
    N("a")->SetImageIndex(2);
    N("a")->SetSelectedIndex(4);
    N("a")->MoveTo(N(C.Destination), C.Mode);
    EXPECT_EQ(Dump(Tree), C.Expected) << C.What;
    EXPECT_EQ(N("a")->GetData(), 42);
    EXPECT_EQ(N("a")->GetImageIndex(), 2);
    EXPECT_EQ(N("a")->GetSelectedIndex(), 4);
    CheckStore(Tree);
  }
  EXPECT_THROW(N("r")->MoveTo(N("a1"), naAddChild), EInvalidOperation);
  EXPECT_THROW(N("c")->MoveTo(N("c"), naAddChildFirst), EInvalidOperation);
}

TEST_F(TreeView, MoveToChildFirstKeepsSelectionExpandsAndFiresNoChange) {
  Build(Items(), "r(a(a1) b(b1) c)");
  N("r")->Expand(false);
  Tree->SetSelected(N("a"));
  Tree->TakeLog();
  N("a")->MoveTo(N("b"), naAddChildFirst);
  EXPECT_EQ(Dump(Tree), "r(b(a(a1) b1) c)");
  EXPECT_EQ(Tree->GetSelected(), N("a"));
  EXPECT_EQ(CurrentNode(), N("a"));
  EXPECT_TRUE(N("b")->GetExpanded());
  EXPECT_EQ(ShownRows(), "r b a b1 c");
  EXPECT_EQ(Tree->TakeLog(), "Expanding:b");
}

TEST_F(TreeView, CustomSortSortsSiblingsStablyAtEveryDepth) {
  Build(Items(), "r(b(z y x) a(c B b)) q");
  const TTVCompare ByText = [](TTreeNode* A, TTreeNode* B, intptr_t) {
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->GetText(), B->GetText()) - 2;
  };
  // Equal under this order: "B" and "b" keep their places.
  const TTVCompare IgnoringCase = [](TTreeNode* A, TTreeNode* B, intptr_t) {
    return QString::fromStdString(A->GetText()).compare(QString::fromStdString(B->GetText()), Qt::CaseInsensitive);
  };
  N("r")->Expand(true);
  Tree->SetSelected(N("y"));

  N("a")->CustomSort(IgnoringCase, 0);
  EXPECT_EQ(Dump(Tree), "r(b(z y x) a(B b c)) q");
  N("r")->CustomSort(ByText, 0, /*Recurse=*/false);
  EXPECT_EQ(Dump(Tree), "r(a(B b c) b(z y x)) q");
  Tree->CustomSort(ByText, 0);  // recursive
  EXPECT_EQ(Dump(Tree), "q r(a(b B c) b(x y z))");
  CheckStore(Tree);
  // The widget's rows and current index followed the nodes.
  EXPECT_EQ(ShownRows(), "q r a b B c b x y z");
  EXPECT_EQ(CurrentNode(), N("y"));
  EXPECT_EQ(Current().row(), 8);
  EXPECT_EQ(Tree->GetSelected(), N("y"));
}

// ---------------------------------------------------------------------------
// Selection

TEST_F(TreeView, SelectionAsksChangingAndReportsChange) {
  Build(Items(), "r(a(a1) b)");
  Tree->SetSelected(N("a1"));
  EXPECT_EQ(Tree->TakeLog(), "Changing:a1 Expanding:r Expanding:a Change:a1");  // its ancestors open
  EXPECT_TRUE(N("a1")->GetSelected());
  EXPECT_EQ(CurrentNode(), N("a1"));

  Tree->Refuse = "Changing";
  N("b")->SetSelected(true);
  EXPECT_EQ(Tree->TakeLog(), "Changing:b");
  EXPECT_EQ(Tree->GetSelected(), N("a1"));
  EXPECT_EQ(CurrentNode(), N("a1"));

  // Collapsing over the selection brings it up to the collapsed node.
  Tree->Refuse.clear();
  N("a")->Collapse(false);
  EXPECT_EQ(Tree->TakeLog(), "Collapsing:a Changing:a Change:a");
  EXPECT_EQ(Tree->GetSelected(), N("a"));
}

TEST_F(TreeView, ClicksAndKeysSelectThroughTheTree) {
  Build(Items(), "r(a b c)");
  N("r")->Expand(false);
  Tree->SetSelected(N("a"));
  Testing::SetFocusTo(Tree);
  Tree->TakeLog();

  Click(N("b"));
  EXPECT_EQ(Tree->TakeLog(), "Changing:b Change:b");
  EXPECT_EQ(Tree->GetSelected(), N("b"));

  Testing::PressKey(VK_DOWN);
  EXPECT_EQ(Tree->TakeLog(), "Changing:c Change:c");
  EXPECT_EQ(Tree->GetSelected(), N("c"));

  // Refused: the widget goes back to the selected node.
  Tree->Refuse = "Changing";
  Click(N("a"));
  Testing::PressKey(VK_UP);
  EXPECT_EQ(Tree->TakeLog(), "Changing:a Changing:b");
  EXPECT_EQ(Tree->GetSelected(), N("c"));
  EXPECT_EQ(CurrentNode(), N("c"));
  EXPECT_TRUE(Widget()->selectionModel()->isSelected(Current()));
  EXPECT_EQ(Widget()->selectionModel()->selectedIndexes().size(), 1);
}

TEST_F(TreeView, DeletingTheSelectedNodeMovesTheSelection) {
  struct TCase {
    const char* Delete;
    const char* Selected;  // after the deletion
  };
  // Next sibling, else previous sibling, else parent; also when the
  // selection is inside the deleted subtree.
  const TCase Cases[] = {{"x", "c"}, {"a", "b"}, {"c", "b"}, {"b", "r"}, {"r", "-"}};
  Build(Items(), "r(a(a1) b c(x))");
  for (const TCase& C : Cases) {
    TTreeNode* Victim = N(C.Delete);
    Tree->SetSelected(Victim->HasChildren() ? Victim->GetFirstChild() : Victim);
    Tree->TakeLog();
    Victim->Delete();
    const std::string Expected = std::string("Change:") + C.Selected;
    EXPECT_NE(Tree->TakeLog().find(Expected), std::string::npos) << "deleting " << C.Delete;
    EXPECT_EQ(Tree->GetSelected() ? Tree->GetSelected()->GetText() : "-", C.Selected);
    EXPECT_EQ(Current().isValid() ? CurrentNode()->GetText() : "-", C.Selected);
  }
}

TEST_F(TreeView, BulkUpdateTellsTheWidgetOnceAndRestoresItsState) {
  QAbstractItemModel* Model = TreeViewModel(Tree);
  QSignalSpy Inserted(Model, &QAbstractItemModel::rowsInserted);
  QSignalSpy Reset(Model, &QAbstractItemModel::modelReset);
  {
    TTreeNodesUpdate Update(Items());
    {
      TTreeNodesUpdate Nested(Items());
      Build(Items(), "r(a(a1 a2) b(b1))");
    }
    N("a")->Expand(false);
    N("b1")->SetSelected(true);  // opens r and b
    EXPECT_EQ(Tree->TakeLog(), "Expanding:a Changing:b1 Expanding:r Expanding:b Change:b1");
    EXPECT_EQ(Model->rowCount({}), 0);  // the widget sees nothing meanwhile
  }
  EXPECT_EQ(Inserted.count(), 0);
  EXPECT_EQ(Reset.count(), 2);  // emptied at the start, filled at the end
  EXPECT_EQ(ShownRows(), "r a a1 a2 b b1");
  EXPECT_EQ(CurrentNode(), N("b1"));
}

TEST_F(TreeView, UserExpansionAsksAndCanBeRefused) {
  Build(Items(), "r(a(a1) b)");
  N("r")->Expand(false);
  Tree->SetSelected(N("a"));
  Testing::SetFocusTo(Tree);
  Tree->TakeLog();

  Tree->Refuse = "Expanding";
  Testing::PressKey(VK_RIGHT);
  EXPECT_EQ(Tree->TakeLog(), "Expanding:a");
  EXPECT_FALSE(N("a")->GetExpanded());
  EXPECT_EQ(ShownRows(), "r a b");

  Tree->Refuse.clear();
  Testing::PressKey(VK_RIGHT);
  EXPECT_EQ(Tree->TakeLog(), "Expanding:a");
  EXPECT_TRUE(N("a")->GetExpanded());
  EXPECT_EQ(ShownRows(), "r a a1 b");

  Testing::PressKey(VK_LEFT);
  EXPECT_EQ(Tree->TakeLog(), "Collapsing:a");
  EXPECT_FALSE(N("a")->GetExpanded());

  // "*" expands the whole subtree, one node at a time.
  Items()->AddChild(N("a1"), "a11");
  Testing::TypeText("*");
  EXPECT_EQ(Tree->TakeLog(), "Expanding:a Expanding:a1");
  EXPECT_TRUE(N("a1")->GetExpanded());
  EXPECT_EQ(ShownRows(), "r a a1 a11 b");
}

// ---------------------------------------------------------------------------
// In-place editing

class Editing : public TreeView {
protected:
  void SetUp() override {
    TreeView::SetUp();
    Build(Items(), "r(a b)");
    N("r")->Expand(false);
    Tree->SetSelected(N("a"));
    Testing::SetFocusTo(Tree);
    Tree->TakeLog();
  }
  QLineEdit* Editor() const { return qobject_cast<QLineEdit*>(TreeViewEditor(Tree)); }
  void Type(const char* Text) {
    ASSERT_TRUE(Editor());
    Testing::TypeText(Text);
  }
};

TEST_F(Editing, F2TypeEnterRenames) {
  Testing::PressKey(VK_F2);
  ASSERT_TRUE(Tree->IsEditing());
  EXPECT_EQ(Editor()->text().toStdString(), "a");
  Type("New name");
  Testing::PressKey(VK_RETURN);
  EXPECT_FALSE(Tree->IsEditing());
  EXPECT_EQ(Tree->TakeLog(), "Editing:a Edit:a=New name Edited:a=New name");
  EXPECT_EQ(N("New name")->GetIndex(), 0);
}

TEST_F(Editing, EscapeCancels) {
  Testing::PressKey(VK_F2);
  Type("zzz");
  Testing::PressKey(VK_ESCAPE);
  EXPECT_FALSE(Tree->IsEditing());
  EXPECT_EQ(Tree->TakeLog(), "Editing:a Edit:a/cancel CancelEdit:a");
  EXPECT_EQ(N("a")->GetText(), "a");
}

TEST_F(Editing, ClickOnTheSelectedNodeStartsEditing) {
  Click(N("a"));
  ASSERT_TRUE(Testing::WaitFor([&] { return Tree->IsEditing(); }));
  EXPECT_EQ(Tree->GetEditingNode(), N("a"));
  EXPECT_EQ(Tree->TakeLog(), "Editing:a");
}

TEST_F(Editing, CodeStartsAndEndsEditingUnlessRefused) {
  EXPECT_TRUE(N("b")->EditText());  // selects it first
  EXPECT_EQ(Tree->TakeLog(), "Changing:b Change:b Editing:b");
  Type("B2");
  N("b")->EndEdit(false);
  EXPECT_EQ(Tree->TakeLog(), "Edit:b=B2 Edited:b=B2");
  EXPECT_EQ(N("B2")->GetText(), "B2");

  Tree->Refuse = "Editing";
  EXPECT_FALSE(N("a")->EditText());
  Testing::PressKey(VK_F2);
  EXPECT_FALSE(Tree->IsEditing());
  Tree->Refuse.clear();
  Tree->SetReadOnly(true);
  EXPECT_FALSE(N("a")->EditText());
  EXPECT_FALSE(Tree->IsEditing());
}

TEST_F(Editing, AnExceptionInOnEditedShowsAndKeepsTheLabel) {
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Tree->EditedRaises = "Cannot rename";
  Testing::PressKey(VK_F2);
  Type("x");
  Testing::PressKey(VK_RETURN);
  EXPECT_EQ(Dialogs.ErrorMessages(), std::vector<String>{"Cannot rename"});
  EXPECT_EQ(Tree->TakeLog(), "Editing:a Edit:a=x Edited:a=x");
  EXPECT_EQ(N("a")->GetText(), "a");
}

TEST_F(Editing, LosingTheFocusAcceptsAndTheEditorCountsAsTheTree) {
  Testing::PressKey(VK_F2);
  Type("moved away");
  EXPECT_EQ(Tree->TakeLog(), "Editing:a");  // no Exit while the editor has the focus
  EXPECT_TRUE(Tree->Focused());
  Testing::SetFocusTo(Other);
  ASSERT_TRUE(Testing::WaitFor([&] { return !Tree->IsEditing(); }));
  EXPECT_EQ(Tree->TakeLog(), "Edit:a=moved away Edited:a=moved away Exit");
}

// A label longer than a line editor takes (32,767 characters and more) is
// edited by an editor that lays out only what it shows: it must edit as the
// line editor does, keys and clipboard alike, and hand back every character.
TEST_F(Editing, ALongLabelIsEditedWholeByKeysAndTheClipboard) {
  const String Long = "ab" + String(40000, 'm') + "yz";
  const String Smiley = "a\xf0\x9f\x98\x80" "b" + String(40000, 'm');  // a character outside the BMP
  struct TKey {
    uint16_t Key;
    TShiftState Shift;
    const char* Text;  // typed instead of a key when set
  };
  struct TCase {
    const char* What;
    String Label;
    std::vector<TKey> Keys;
    String Expected;
  };
  const TKey Home{VK_HOME, {}, nullptr}, End{VK_END, {}, nullptr}, Right{VK_RIGHT, {}, nullptr},
      Left{VK_LEFT, {}, nullptr}, Back{VK_BACK, {}, nullptr}, Del{VK_DELETE, {}, nullptr};
  const TKey ShiftEnd{VK_END, {ssShift}, nullptr}, ShiftRight{VK_RIGHT, {ssShift}, nullptr};
  const TKey All{'A', {ssCtrl}, nullptr}, Cut{'X', {ssCtrl}, nullptr}, Copy{'C', {ssCtrl}, nullptr},
      Paste{'V', {ssCtrl}, nullptr};
  const auto Type = [](const char* T) { return TKey{0, {}, T}; };
  const TCase Cases[] = {
      {"typing replaces the label, selected whole on opening", Long, {Type("new")}, "new"},
      {"Shift+End selects to the end", Long, {Home, Right, Right, ShiftEnd, Del}, "ab"},
      {"Backspace at the end", Long, {End, Back, Back, Type("!")}, Long.substr(0, Long.size() - 2) + "!"},
      {"Delete at the start", Long, {Home, Del, Type("A")}, "A" + Long.substr(1)},
      {"cut everything, then paste it back after one letter", Long, {All, Cut, Type("p"), Paste}, "p" + Long},
      {"copy the first two, paste them at the end", Long, {Home, ShiftRight, ShiftRight, Copy, End, Paste}, Long + "ab"},
      {"a character of two halves moves and goes whole", Smiley, {Home, Right, Right, Back}, "ab" + String(40000, 'm')},
      {"Left undoes a selection to its start", Long, {All, Left, Type("<")}, "<" + Long},
  };
  TTreeNode* Edited = N("a");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Edited->SetText(C.Label);
    Edited->SetSelected(true);
    Testing::PressKey(VK_F2);
    ASSERT_TRUE(Tree->IsEditing());
    ASSERT_EQ(Editor(), nullptr) << "a line editor for a label of " << C.Label.size() << " bytes";
    for (const TKey& K : C.Keys) {
      if (K.Text)
        Testing::TypeText(K.Text);
      else
        Testing::PressKey(K.Key, K.Shift);
    }
    (void)Widget()->viewport()->grab();  // the editor paints what it shows
    Testing::PressKey(VK_RETURN);
    ASSERT_FALSE(Tree->IsEditing());
    EXPECT_TRUE(Edited->GetText() == C.Expected) << Edited->GetText().size() << " bytes";
    Edited->SetText("a");
    Tree->TakeLog();
  }
  // Escape leaves the label as it was.
  Edited->SetText(Long);
  Testing::PressKey(VK_F2);
  Testing::TypeText("gone");
  Testing::PressKey(VK_ESCAPE);
  EXPECT_FALSE(Tree->IsEditing());
  EXPECT_TRUE(Edited->GetText() == Long);
}

// The widget paints the branch area of a selected line itself, from the
// selection alone; the label is the delegate's, which hides the selection
// while the tree has no focus. Both halves must agree.
TEST_F(Editing, TheSelectedLineIsHighlightedWholeOrNotAtAll) {
  // "highlight" or "base" for the branch area at the far left, then for the
  // label's cell past its text; both above the letters.
  auto Looks = [&] {
    const QImage Image = Widget()->viewport()->grab().toImage();
    const TRect Text = Tree->GetSelected()->DisplayRect(true);
    auto Name = [&](const QColor& C) -> std::string {
      auto Near = [&](QPalette::ColorGroup G, QPalette::ColorRole R) {
        const QColor P = Widget()->palette().color(G, R);
        return std::abs(C.red() - P.red()) + std::abs(C.green() - P.green()) + std::abs(C.blue() - P.blue()) <= 12;
      };
      if (Near(QPalette::Active, QPalette::Highlight) || Near(QPalette::Inactive, QPalette::Highlight)) return "highlight";
      if (Near(QPalette::Active, QPalette::Base)) return "base";
      return C.name().toStdString();
    };
    return Name(Image.pixelColor(2, Text.Top + 1)) + " " + Name(Image.pixelColor(Text.Right + 4, Text.Top + 1));
  };
  EXPECT_EQ(Looks(), "highlight highlight");
  Testing::SetFocusTo(Other);
  EXPECT_EQ(Looks(), "base base");
  Tree->SetHideSelection(false);
  EXPECT_EQ(Looks(), "highlight highlight");
  Tree->SetHideSelection(true);

  // A question box comes and goes, and nothing hands the activation back to
  // the tree's window (X without a window manager): no window is active, yet
  // the keys reach the editor. Then a node is added, renamed in place and
  // sorted into place, as the data-bound tree does.
  Testing::SetFocusTo(Tree);
  {
    TForm Box(nullptr);
    Testing::ShowForm(&Box);
    Box.Hide();
    Testing::ProcessEvents();
  }
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  Tree->SortAfterEdit = true;
  TTreeNode* New = Items()->AddChildFirst(N("r"), "     ");
  New->SetSelected(true);
  ASSERT_TRUE(New->EditText());
  QTest::keyClicks(Editor(), "c");
  QTest::keyClick(Editor(), Qt::Key_Return);
  Testing::ProcessEvents();
  ASSERT_EQ(Dump(Tree), "r(a b c)");
  ASSERT_EQ(Tree->GetSelected(), N("c"));
  EXPECT_EQ(Looks(), "base base");
  Testing::SetFocusTo(Tree);
  EXPECT_EQ(Looks(), "highlight highlight");
}

// ---------------------------------------------------------------------------
// Geometry and dragging

TEST_F(TreeView, HitTestingTopItemAndRectangles) {
  for (int I = 0; I < 60; ++I) Items()->AddChild(nullptr, "n" + std::to_string(I));
  Items()->AddChild(N("n0"), "hidden");
  const TRect Line = N("n3")->DisplayRect(false);
  const TRect Text = N("n3")->DisplayRect(true);
  EXPECT_GT(Line.Height(), 0);
  EXPECT_EQ(Line.Left, 0);
  EXPECT_EQ(Line.Top, Text.Top);
  EXPECT_GT(Text.Left, Line.Left);
  EXPECT_LE(Text.Right, Line.Right);
  EXPECT_EQ(Tree->GetNodeAt(Text.Left + 1, Text.Top + 1), N("n3"));
  EXPECT_EQ(Tree->GetNodeAt(Line.Right - 2, Line.Bottom - 1), N("n3"));  // anywhere on the line
  EXPECT_EQ(N("hidden")->DisplayRect(false), TRect{});
  EXPECT_EQ(Tree->GetNodeAt(-1, 5), nullptr);
  EXPECT_EQ(Tree->GetNodeAt(5, Tree->GetClientHeight() + 1), nullptr);

  EXPECT_EQ(Tree->GetTopItem(), N("n0"));
  Tree->SetTopItem(N("n10"));
  EXPECT_EQ(Tree->GetTopItem(), N("n10"));
  EXPECT_EQ(Tree->GetNodeAt(5, 1), N("n10"));
  EXPECT_EQ(N("n10")->DisplayRect(false).Top, 0);
  EXPECT_EQ(Tree->GetTopItem()->GetPrevVisible(), N("n9"));
  Tree->SetTopItem(N("n9"));
  EXPECT_EQ(Tree->GetTopItem(), N("n9"));
}

// Rows wider than the tree scroll sideways: a bar as needed, a node
// revealed from the keyboard or from code brought into view sideways too,
// and hit testing, the in-place editor and assistive technology where the
// rows are drawn. The tree is 200 pixels wide; a chain 30,000 levels deep
// puts its bottom label over half a million pixels to the right.
TEST_F(TreeView, ADeepChainInANarrowTreeScrollsSidewaysToTheSelectedNode) {
  constexpr int Depth = 30000;
  TTreeNode* Bottom = nullptr;
  {
    TTreeNodesUpdate Update(Items());
    for (int I = 0; I < Depth; ++I) Bottom = Items()->AddChild(Bottom, "level " + std::to_string(I));
  }
  Tree->FullExpand();
  Tree->SetSelected(Items()->GetFirstNode());
  Testing::SetFocusTo(Tree);
  QWidget* Viewport = Widget()->viewport();
  // The label whole inside the viewport, and the line found under it.
  const auto ExpectInView = [&](TTreeNode* Node) {
    SCOPED_TRACE(Node->GetText());
    const TRect Text = Node->DisplayRect(true);
    EXPECT_GE(Text.Left, 0);
    EXPECT_LE(Text.Right, Viewport->width());
    EXPECT_GE(Text.Width(), Widget()->fontMetrics().horizontalAdvance(QString::fromStdString(Node->GetText())));
    EXPECT_GE(Text.Top, 0);
    EXPECT_LE(Text.Bottom, Viewport->height());
    EXPECT_EQ(Tree->GetNodeAt(Text.CenterPoint().X, Text.CenterPoint().Y), Node);
  };
  Testing::PressKey(VK_END);
  ASSERT_EQ(Tree->GetSelected(), Bottom);
  ExpectInView(Bottom);
  Testing::PressKey(VK_UP);
  TTreeNode* Above = Bottom->GetParent();
  ASSERT_EQ(Tree->GetSelected(), Above);
  ExpectInView(Above);
  (void)Viewport->grab();  // paints the rows there

  // A click on the bottom label selects it; one on the button left of its
  // parent's label collapses the parent.
  const TPoint OnBottom = Bottom->DisplayRect(true).CenterPoint();
  Testing::Click(Tree, OnBottom.X, OnBottom.Y);
  EXPECT_EQ(Tree->GetSelected(), Bottom);
  QApplication::processEvents();
  const TRect AboveText = Above->DisplayRect(true);
  const int ButtonX = AboveText.Left - Tree->GetIndent() / 2 - 3;
  ASSERT_GE(ButtonX, 0);
  Testing::Click(Tree, ButtonX, AboveText.CenterPoint().Y);
  EXPECT_FALSE(Above->GetExpanded());
  EXPECT_EQ(Tree->GetSelected(), Above);  // the selection came up with the collapse
  Above->Expand(false);

  // Revealed from code, and edited in place inside the viewport.
  Tree->SetSelected(Items()->GetFirstNode());
  ExpectInView(Items()->GetFirstNode());
  Bottom->MakeVisible();
  ExpectInView(Bottom);
  ASSERT_TRUE(Bottom->EditText());
  QWidget* Editor = TreeViewEditor(Tree);
  ASSERT_TRUE(Editor);
  EXPECT_TRUE(Viewport->rect().contains(Editor->geometry())) << "editor at " << Editor->geometry().x();
  EXPECT_GE(Editor->width(), Widget()->fontMetrics().horizontalAdvance("level 29999"));
  Bottom->EndEdit(true);
}

// The horizontal bar is there while a row on the page is wider than the
// tree, and goes with it; scrolling it moves the lines, and clicks, the
// label rectangles and hit testing follow.
TEST_F(TreeView, TheHorizontalBarShowsWhileRowsAreWiderThanTheTree) {
  Build(Items(), "r(a b)");
  N("r")->Expand(false);
  QScrollBar* Bar = Widget()->horizontalScrollBar();
  const auto BarShown = [&] {
    Testing::ProcessEvents();
    return Bar->isVisible() && Bar->maximum() > 0;
  };
  TTreeNode* Deep = N("b");
  const struct {
    const char* What;
    std::function<void()> Do;
    bool Shown;
  } Steps[] = {
      {"short labels", [] {}, false},
      {"a long label", [&] { N("a")->SetText(std::string(80, 'w')); }, true},
      {"the label short again", [&] { N(std::string(80, 'w'))->SetText("a"); }, false},
      {"ten levels down",
       [&] {
         for (int I = 0; I < 10; ++I) Deep = Items()->AddChild(Deep, "level " + std::to_string(I));
         N("b")->Expand(true);
       },
       true},
      {"collapsed again", [&] { N("b")->Collapse(false); }, false},
      {"expanded but scrolled out of the page",
       [&] {
         N("b")->Expand(true);
         for (int I = 0; I < 40; ++I) Items()->AddChild(N("r"), "z" + std::to_string(100 + I));
         Tree->SetTopItem(N("z139"));
       },
       false},
  };
  for (const auto& Step : Steps) {
    Step.Do();
    EXPECT_EQ(BarShown(), Step.Shown) << Step.What;
  }
  Tree->SetTopItem(N("r"));
  ASSERT_TRUE(BarShown());
  Deep->MakeVisible();
  const TRect Before = Deep->DisplayRect(true);
  ASSERT_GT(Bar->value(), 30);
  Bar->setValue(Bar->value() - 30);
  const TRect After = Deep->DisplayRect(true);
  EXPECT_EQ(After.Left, Before.Left + 30);
  // Assistive technology finds the node's icon and label where they are drawn.
  QAccessibleInterface* Item = QAccessible::queryAccessibleInterface(Widget());
  Item = Item && Item->child(0) ? Item->child(0)->child(1) : nullptr;  // r, b
  for (int Level = 0; Item && Level < 10; ++Level) Item = Item->child(0);
  ASSERT_TRUE(Item);
  ASSERT_EQ(Item->text(QAccessible::Name).toStdString(), Deep->GetText());
  const QWidget* Viewport = Widget()->viewport();
  const QRect Where(Viewport->mapFromGlobal(Item->rect().topLeft()), Item->rect().size());
  EXPECT_LE(Where.left(), After.Left);
  EXPECT_GE(Where.right() + 1, After.Left + Widget()->fontMetrics().horizontalAdvance("level 9"));
  EXPECT_EQ(Where.top(), After.Top);
  EXPECT_EQ(Tree->GetNodeAt(After.Left + 2, After.CenterPoint().Y), Deep);
  Testing::Click(Tree, After.Left + 2, After.CenterPoint().Y);
  EXPECT_EQ(Tree->GetSelected(), Deep);
}

TEST_F(TreeView, DragSelectsThePressedNodeAndReportsClientPoints) {
  Tree->SetDragMode(dmAutomatic);
  Build(Items(), "r(a b c)");
  N("r")->Expand(false);
  Tree->SetSelected(N("a"));
  Tree->TakeLog();
  const TPoint From = Centre(N("c"));
  const TPoint To = Centre(N("b"));
  Testing::DragAndDrop(Tree, From, Tree, To);
  EXPECT_EQ(Tree->TakeLog(), "Changing:c Change:c");  // selected at the start, nothing after
  EXPECT_EQ(Tree->GetSelected(), N("c"));
  ASSERT_FALSE(Tree->DragPoints.empty());
  EXPECT_EQ(Tree->DragPoints.back(), To);
  ASSERT_EQ(Tree->DropPoints.size(), 1u);
  EXPECT_EQ(Tree->DropPoints[0], To);
  EXPECT_FALSE(Tree->IsEditing());  // the press on c did not turn into a click

  // The start of a drag selects the node under the press point, whatever
  // the widget did with the press.
  Tree->DoStartDrag(From.X, Centre(N("a")).Y);
  EXPECT_EQ(Tree->GetSelected(), N("a"));
}

// While a drag would drop on a node, that node is the drop target and is
// drawn as the selected line is; a refused node, the leaving of the tree and
// the drop itself clear it.
TEST_F(TreeView, ADropTargetIsHighlightedWhileTheDragWouldDropOnIt) {
  Tree->SetDragMode(dmAutomatic);
  Build(Items(), "r(a b c)");
  N("r")->Expand(false);
  struct TOnlyB {
    void Over(TObject*, TObject*, int X, int Y, TDragState, bool& Accept) {
      TTreeNode* At = Tree->GetNodeAt(X, Y);
      Accept = At && At->GetText() == "b";
    }
    TTreeView* Tree;
  } OnlyB{Tree};
  Tree->OnDragOver = TDragOverEvent(&OnlyB, &TOnlyB::Over);
  const auto Highlighted = [&](TTreeNode* Node) {
    const QImage Image = Widget()->viewport()->grab().toImage();
    const TRect Text = Node->DisplayRect(true);
    const QColor C = Image.pixelColor(Text.Right + 4, Text.Top + 1);
    const QColor H = Widget()->palette().color(QPalette::Active, QPalette::Highlight);
    return std::abs(C.red() - H.red()) + std::abs(C.green() - H.green()) + std::abs(C.blue() - H.blue()) <= 12;
  };
  Tree->SetSelected(N("a"));
  const TPoint From = Centre(N("a"));
  Testing::MouseDown(Tree, From.X, From.Y);
  Testing::MouseMove(Tree, From.X + Testing::DragDistance() + 1, From.Y);
  Testing::MouseMove(Tree, Centre(N("b")).X, Centre(N("b")).Y);
  EXPECT_EQ(Tree->GetDropTarget(), N("b"));
  EXPECT_TRUE(Highlighted(N("b")));
  EXPECT_FALSE(Highlighted(N("a"))) << "the selection gives way to the drop target";
  Testing::MouseMove(Tree, Centre(N("c")).X, Centre(N("c")).Y);
  EXPECT_EQ(Tree->GetDropTarget(), nullptr);
  EXPECT_FALSE(Highlighted(N("b")));
  Testing::MouseMove(Tree, Centre(N("b")).X, Centre(N("b")).Y);
  EXPECT_EQ(Tree->GetDropTarget(), N("b"));
  Testing::MouseMove(Other, 20, 20);  // off the tree
  EXPECT_EQ(Tree->GetDropTarget(), nullptr);
  Testing::MouseMove(Tree, Centre(N("b")).X, Centre(N("b")).Y);
  Testing::MouseUp(Tree, Centre(N("b")).X, Centre(N("b")).Y);
  EXPECT_EQ(Tree->GetDropTarget(), nullptr);
  EXPECT_TRUE(Highlighted(N("a")));
  // A target that goes is forgotten.
  Tree->SetDropTarget(N("c"));
  N("c")->Delete();
  EXPECT_EQ(Tree->GetDropTarget(), nullptr);
}

// A label cut short at the tree's edge shows whole in a tooltip; a label
// that fits shows none.
TEST_F(TreeView, ALabelCutShortShowsWholeInATooltip) {
  const std::string Long = "a label far too long to fit into a tree two hundred pixels wide";
  Build(Items(), "r");
  Items()->AddChild(N("r"), Long);
  Items()->AddChild(N("r"), "short");
  N("r")->Expand(false);
  Testing::ProcessEvents();
  const auto TipAt = [&](TTreeNode* Node) {
    QToolTip::hideText();  // which takes a moment
    EXPECT_TRUE(Testing::WaitFor([] { return !QToolTip::isVisible(); }));
    const TPoint P = Node->DisplayRect(false).CenterPoint();
    QWidget* Viewport = Widget()->viewport();
    QHelpEvent Help(QEvent::ToolTip, QPoint(P.X, P.Y), Viewport->mapToGlobal(QPoint(P.X, P.Y)));
    QApplication::sendEvent(Viewport, &Help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string("(none)");
  };
  EXPECT_EQ(TipAt(Find(Tree, Long)), Long);
  EXPECT_EQ(TipAt(N("short")), "(none)");
  QToolTip::hideText();
}

// Assistive technology sees the nodes: names, levels (by their parents),
// expanded state, and what the tree says each is.
TEST_F(TreeView, AssistiveTechnologyReadsTheNodes) {
  Build(Items(), "r(a(a1 a2) b)");
  N("r")->Expand(false);
  N("a")->Expand(false);
  Tree->SetSelected(N("a1"));
  QAccessibleInterface* View = QAccessible::queryAccessibleInterface(Widget());
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->role(), QAccessible::Tree);
  ASSERT_EQ(View->childCount(), 1);
  QAccessibleInterface* R = View->child(0);
  ASSERT_EQ(R->childCount(), 2);
  QAccessibleInterface* A = R->child(0);
  QAccessibleInterface* A1 = A->child(0);
  QAccessibleInterface* B = R->child(1);
  const auto Level = [View](QAccessibleInterface* I) {
    int Depth = 0;
    for (; I && I != View; I = I->parent()) ++Depth;
    return I == View ? Depth - 1 : -1;
  };
  const struct {
    QAccessibleInterface* Item;
    const char* Name;
    int Level;
    bool Expandable, Expanded, Selected;
  } Cases[] = {{R, "r", 0, true, true, false},
               {A, "a", 1, true, true, false},
               {A1, "a1", 2, false, false, true},
               {B, "b", 1, false, false, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_NE(C.Item, nullptr);
    EXPECT_EQ(C.Item->role(), QAccessible::TreeItem);
    EXPECT_EQ(C.Item->text(QAccessible::Name).toStdString(), C.Name);
    EXPECT_EQ(Level(C.Item), C.Level);
    EXPECT_EQ(bool(C.Item->state().expandable), C.Expandable);
    EXPECT_EQ(bool(C.Item->state().expanded), C.Expanded);
    EXPECT_EQ(bool(C.Item->state().selected), C.Selected);
    QAccessibleInterface* Parent = C.Item->parent();
    EXPECT_EQ(Parent->child(Parent->indexOfChild(C.Item)), C.Item);
  }
  // Collapsed, a node's children are not told of; a node that goes takes its
  // interface along.
  N("a")->Collapse(false);
  EXPECT_EQ(A->childCount(), 0);
  EXPECT_TRUE(A->state().collapsed);
  N("b")->Delete();
  EXPECT_EQ(R->childCount(), 1);
}

// ---------------------------------------------------------------------------
// Images, published properties

TEST_F(TreeView, NodesShowTheirImagesAndTheListMayGo) {
  auto* Images = new TImageList(Form.get());
  SHFILEINFOW Info;
  Images->SetHandle(SHGetFileInfoW("C:\\", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  Tree->SetImages(Images);
  Build(Items(), "r(a)");
  N("r")->Expand(false);
  N("a")->SetImageIndex(1);
  N("a")->SetSelectedIndex(3);
  QAbstractItemModel* Model = TreeViewModel(Tree);
  const QModelIndex A = Model->index(1, 0);
  auto Shown = [&] { return qvariant_cast<QIcon>(Model->data(A, Qt::DecorationRole)).pixmap(16, 16).toImage(); };
  EXPECT_EQ(Shown(), ImageListPixmap(Images, 1).toImage());
  Tree->SetSelected(N("a"));
  EXPECT_EQ(Shown(), ImageListPixmap(Images, 3).toImage());
  delete Images;
  EXPECT_EQ(Tree->GetImages(), nullptr);
  EXPECT_FALSE(Model->data(A, Qt::DecorationRole).isValid());
}

TEST(TreeViewClass, PublishesWhatFormsStore) {
  const TClassInfo* Info = FindClass("TTreeView");
  ASSERT_NE(Info, nullptr);
  EXPECT_TRUE(Info->InheritsFrom("TCustomTreeView"));
  for (const char* Name :
       {"Align", "Color", "Ctl3D", "DragCursor", "Enabled", "Font.Name", "HideSelection", "Images", "Indent", "ParentColor",
        "ParentCtl3D", "ParentFont", "ParentShowHint", "ReadOnly", "RightClickSelect", "ShowButtons", "ShowHint",
        "ShowLines", "ShowRoot", "StateImages", "TabOrder", "TabStop", "Visible", "OnChange", "OnChanging", "OnClick",
        "OnCollapsed", "OnCollapsing", "OnDblClick", "OnDeletion", "OnEdited", "OnEditing", "OnEndDrag", "OnEnter",
        "OnExit", "OnExpanding", "OnExpanded", "OnGetImageIndex", "OnGetSelectedIndex", "OnKeyDown", "OnKeyPress",
        "OnKeyUp", "OnMouseDown", "OnMouseMove", "OnMouseUp"})
    EXPECT_NE(Info->FindProperty(Name), nullptr) << Name;
  TTreeView Tree(nullptr);
  EXPECT_FALSE(Tree.GetReadOnly());
  EXPECT_TRUE(Tree.GetHideSelection());
  EXPECT_FALSE(Tree.GetRightClickSelect());
  EXPECT_TRUE(Tree.GetShowButtons());
  EXPECT_TRUE(Tree.GetShowLines());
  EXPECT_TRUE(Tree.GetShowRoot());
  ASSERT_NE(FindClass("TToolBar"), nullptr);
  EXPECT_NE(FindClass("TToolBar")->FindProperty("ButtonHeight"), nullptr);
  EXPECT_NE(FindClass("TToolBar")->FindProperty("Caption"), nullptr);
}

// The widget may go with its window before the tree does.
TEST(TreeViewClass, ABulkUpdateEndsOnceTheWidgetHasGone) {
  TTreeView Tree(nullptr);
  Build(Tree.GetItems(), "r(a)");
  Tree.GetItems()->GetFirstNode()->SetSelected(true);
  delete TreeViewWidget(&Tree);
  {
    TTreeNodesUpdate Update(Tree.GetItems());
    Tree.GetItems()->AddChild(nullptr, "s");
  }
  EXPECT_EQ(Dump(&Tree), "r(a) s");
  EXPECT_EQ(Tree.GetSelected(), Tree.GetItems()->GetFirstNode());
}

TEST(ToolBar, LaysItsControlsOutLeftToRight) {
  TForm Form(nullptr);
  auto* Bar = new TToolBar(&Form);
  Bar->SetParent(&Form);
  Bar->SetHeight(29);
  Bar->SetButtonHeight(25);
  auto* First = new TTreeView(&Form);
  First->SetParent(Bar);
  First->SetBounds(0, 0, 240, 25);
  auto* Second = new TTreeView(&Form);
  Second->SetParent(Bar);
  Second->SetBounds(10, 0, 50, 25);
  Bar->AlignControls();
  EXPECT_EQ(First->GetLeft(), 0);
  EXPECT_EQ(Second->GetLeft(), 240);
  EXPECT_EQ(First->GetTop(), (Bar->GetClientHeight() - 25) / 2);
}

}  // namespace

// The tree view's two directions: the store's changes carried to the widget,
// the widget's (the user's) carried to the store, and what the nodes and the
// control share of expanding, moving and sorting.

#include "TreeView_p.h"

#include "platform/Forms.h"
#include "platform/Locale.h"

#include "TreeDelegate_p.h"
#include "TreeFilter_p.h"
#include "TreeLongEditor_p.h"
#include "TreeModel_p.h"
#include "TreeSelection_p.h"
#include "TreeShape_p.h"
#include "TreeWidget_p.h"

#include <QLineEdit>
#include <QStyle>

#include <algorithm>
#include <vector>

bool TTreeViewAccess::Live(const TCustomTreeView* Tree) {
  return Tree && Tree->FView && Tree->FView->Widget && !Tree->FView->Destroying && Tree->FItems &&
         !Tree->FItems->Updating();
}

QModelIndex TTreeViewAccess::IndexOf(const TCustomTreeView* Tree, const TTreeNode* Node) {
  return Live(Tree) ? View(Tree).Model->IndexOfNode(Node) : QModelIndex();
}

void TTreeViewAccess::SyncCurrent(TCustomTreeView* Tree) {
  if (!Live(Tree)) return;
  TCustomTreeView::TView& V = View(Tree);
  const QModelIndex I = IndexOf(Tree, Tree->FSelected);
  if (V.Selection->currentIndex() == I && (!I.isValid() || V.Selection->isSelected(I))) return;
  SyncGuard G(V.Sync);
  if (I.isValid()) {
    V.Selection->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect);
  } else {
    V.Selection->clearSelection();
    V.Selection->clearCurrentIndex();
  }
}

void TTreeViewAccess::NodeChanged(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree) || View(Tree).InData) return;
  if (View(Tree).ChangesBatch > 0) {
    View(Tree).ChangedInBatch = true;
    return;
  }
  const QModelIndex I = IndexOf(Tree, Node);
  if (I.isValid()) emit View(Tree).Model->dataChanged(I, I);
}

void TTreeViewAccess::BeginChangesBatch(TCustomTreeView* Tree) {
  if (Tree && Tree->FView) ++View(Tree).ChangesBatch;
}

// The rows around the editor's: Qt hands every editor within a change the
// model's data again, which would put the label back over what was typed.
void TTreeViewAccess::EndChangesBatch(TCustomTreeView* Tree) {
  if (!Tree || !Tree->FView) return;
  TCustomTreeView::TView& V = View(Tree);
  if (--V.ChangesBatch > 0 || !V.ChangedInBatch) return;
  V.ChangedInBatch = false;
  if (!Live(Tree) || V.InData) return;
  const int Rows = V.Model->rowCount();
  const QModelIndex Editing = V.Editor && V.EditNode ? IndexOf(Tree, V.EditNode) : QModelIndex();
  const int Skip = Editing.isValid() ? Editing.row() : Rows;
  if (Skip > 0) emit V.Model->dataChanged(V.Model->index(0, 0), V.Model->index(Skip - 1, 0));
  if (Skip + 1 < Rows) emit V.Model->dataChanged(V.Model->index(Skip + 1, 0), V.Model->index(Rows - 1, 0));
}

void TTreeViewAccess::CloseEditorSilently(TCustomTreeView* Tree) {
  TCustomTreeView::TView& V = View(Tree);
  if (!V.Editor || !V.Widget) return;
  V.SilentClose = true;
  V.Widget->CloseEditor(V.Editor, true);
  V.SilentClose = false;
}

// Empty: the widget shows no rows (the start of a bulk update); otherwise it
// shows the store's, which know their expanded state and rows themselves.
void TTreeViewAccess::ResetWidget(TCustomTreeView* Tree, bool Empty) {
  TCustomTreeView::TView& V = View(Tree);
  if (!V.Widget || V.Destroying) return;
  if (Empty) CloseEditorSilently(Tree);
  SyncGuard G(V.Sync);
  V.Model->beginResetModel();
  V.Model->Empty = Empty;
  V.Model->endResetModel();
}

void TTreeViewAccess::ScrollTo(TCustomTreeView* Tree, const TTreeNode* Node, bool AtTop) {
  const QModelIndex I = IndexOf(Tree, Node);
  if (I.isValid())
    View(Tree).Widget->scrollTo(I, AtTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::EnsureVisible);
}

TRect TTreeViewAccess::DisplayRect(const TCustomTreeView* Tree, const TTreeNode* Node, bool TextOnly) {
  if (!Live(Tree) || !Node->IsVisible()) return {};
  TCustomTreeView::TView& V = View(Tree);
  const QModelIndex I = IndexOf(Tree, Node);
  const QRect Line = V.Widget->visualRect(I);
  if (Line.isEmpty()) return {};
  if (!TextOnly) return TRect{0, Line.top(), V.Widget->viewport()->width(), Line.bottom() + 1};
  const QRect Content = V.Widget->ContentRect(I);
  if (Content.isEmpty()) return {};
  QStyleOptionViewItem Option;
  V.Widget->ItemOption(&Option);
  Option.rect = Content;
  V.Delegate->TextOption(&Option, I);
  QStyle* Style = V.Widget->style();
  const QRect Text = Style->subElementRect(QStyle::SE_ItemViewItemText, &Option, V.Widget);
  const int Margin = Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, V.Widget) + 1;
  const int Width = Option.fontMetrics.horizontalAdvance(Option.text) + 2 * Margin;
  // Cut at the viewport's edge, as the line was before it scrolled sideways:
  // a point in the middle of the rectangle is on screen.
  const int Right = std::max(Text.left(), std::min(Text.left() + Width, V.Widget->viewport()->width()));
  return TRect{Text.left(), Line.top(), Right, Line.bottom() + 1};
}

TTreeFilter* TTreeViewAccess::FilterOf(const TCustomTreeView* Tree) {
  return Tree->FView ? Tree->FView->Filter.get() : nullptr;
}

TTreeFilter& TTreeViewAccess::MakeFilter(TCustomTreeView* Tree) {
  if (!Tree->FView->Filter) Tree->FView->Filter = std::make_unique<TTreeFilter>(Tree);
  return *Tree->FView->Filter;
}

void TTreeViewAccess::LabelChanged(TCustomTreeView* Tree, TTreeNode* Node) {
  if (TTreeFilter* F = FilterOf(Tree)) F->LabelChanged(Node);
}

void TTreeViewAccess::UserExpand(TCustomTreeView* Tree, TTreeNode* Node, bool Expanded) {
  Dispatch(Tree, [&] { Node->SetExpanded(Expanded); });
}

// ---------------------------------------------------------------------------
// Expanding and collapsing

namespace {

// The rows a node on screen takes change from the span it has when this is
// made to the one Tell is given: those past the smaller span come or go.
class TSpanChange {
public:
  TSpanChange(TCustomTreeView* Tree, TTreeNode* Node) : FTree(Tree) {
    if (!TTreeViewAccess::Live(Tree) || !TTreeShape::PlaceShown(Node)) return;
    FRow = TTreeShape::PlaceRow(Node);
    FBefore = static_cast<int>(TTreeShape::Span(Node));
  }
  // After the flag changed, before the counts above follow: the rows to come
  // or go are known from the node's own.
  void Tell(int After) {
    if (FRow < 0 || After == FBefore) return;
    FModel = TTreeViewAccess::View(FTree).Model;
    FSync = &TTreeViewAccess::View(FTree).Sync;
    ++*FSync;
    FInsert = After > FBefore;
    if (FInsert)
      FModel->beginInsertRows({}, FRow + FBefore, FRow + After - 1);
    else
      FModel->beginRemoveRows({}, FRow + After, FRow + FBefore - 1);
  }
  ~TSpanChange() {
    if (!FModel) return;
    if (FInsert)
      FModel->endInsertRows();
    else
      FModel->endRemoveRows();
    --*FSync;
  }
  TSpanChange(const TSpanChange&) = delete;
  TSpanChange& operator=(const TSpanChange&) = delete;

private:
  TCustomTreeView* FTree;
  int FRow = -1;
  int FBefore = 0;
  bool FInsert = false;
  TTreeViewAccess::Model* FModel = nullptr;
  int* FSync = nullptr;
};

// While it lives, Node is shut: its descendants have no rows, whatever
// happens to their expanded flags, and their counts are not kept. Its end
// counts them once and gives the view the rows in one change.
class TShut {
public:
  // Path: the counts to bring up to date are those on the way from Below up
  // to Node (nodes whose flags alone changed); without, the whole subtree.
  explicit TShut(TTreeNode* Node, TTreeNode* Below = nullptr) : FNode(Node), FBelow(Below) {
    TTreeViewAccess::Shut(Node, true);
  }
  ~TShut() {
    try {
      if (FBelow)
        TTreeShape::RecountPath(FBelow, FNode);
      else
        TTreeShape::Recount(FNode);
      TTreeViewAccess::Shut(FNode, false);
    } catch (...) {
      // Out of memory for counting a subtree: nothing better to do than
      // leave it shut, which is still a consistent view.
    }
  }
  TShut(const TShut&) = delete;
  TShut& operator=(const TShut&) = delete;

private:
  TTreeNode* FNode;
  TTreeNode* FBelow;
};

}  // namespace

void TTreeViewAccess::ChangeFlag(TTreeNode* Node, uint16_t Flag, bool On) {
  const uint16_t Flags = On ? Node->FFlags | Flag : Node->FFlags & ~Flag;
  if (Flags == Node->FFlags) return;
  {
    TSpanChange Change(Node->GetTreeView(), Node);
    Change.Tell(static_cast<int>(TTreeShape::SpanWith(Node, Flags)));
    TTreeShape::SetFlag(Node, Flag, On);
  }
  // The selected node's row may have come back (the widget moved its
  // current row away when it went).
  SyncCurrent(Node->GetTreeView());
}

void TTreeViewAccess::ExpandOne(TTreeNode* Node, bool Value, bool Counted) {
  if (Node->GetExpanded() == Value || (Value && !Node->HasChildren())) return;
  TCustomTreeView* Tree = Node->GetTreeView();
  if (!(Value ? Tree->CanExpand(Node) : Tree->CanCollapse(Node))) return;
  if (Counted)
    ChangeFlag(Node, TTreeNode::fExpanded, Value);
  else
    TTreeShape::SetExpandedUncounted(Node, Value);
  if (Value) {
    Tree->Expand(Node);
  } else {
    // The selection never hides under a collapsed node.
    if (Tree->FSelected && Tree->FSelected->HasAsParent(Node)) Tree->SetSelected(Node);
    Tree->Collapse(Node);
  }
}

void TTreeViewAccess::SetNodeExpanded(TTreeNode* Node, bool Value) { ExpandOne(Node, Value, true); }

// The subtree is shut while its nodes change one by one, in tree order,
// each asking and telling its own events: the view loses its rows at once
// and gets them back in one change, and no node's change is counted up
// through the others (on a chain, that was the square of its length).
void TTreeViewAccess::SetSubtreeExpanded(TTreeNode* Node, bool Value, bool Recurse) {
  if (!Recurse) {
    SetNodeExpanded(Node, Value);
    return;
  }
  const TShut Shut(Node);
  ExpandOne(Node, Value, false);
  // The children are read after their parent's step: an OnExpanding handler
  // may have just added them.
  std::vector<TTreeNode*> Work;
  for (TTreeNode* C = TTreeShape::Last(Node); C; C = TTreeShape::Prev(C)) Work.push_back(C);
  while (!Work.empty()) {
    TTreeNode* N = Work.back();
    Work.pop_back();
    ExpandOne(N, Value, false);
    for (TTreeNode* C = TTreeShape::Last(N); C; C = TTreeShape::Prev(C)) Work.push_back(C);
  }
}

// Top first, as a user would open them; the first closed ancestor is shut
// meanwhile, so that the rows come in one change and each ancestor's costs
// its own level only.
void TTreeViewAccess::ExpandAncestors(TTreeNode* Node) {
  std::vector<TTreeNode*> Ancestors;
  for (TTreeNode* A = Node->GetParent(); A; A = A->GetParent()) Ancestors.push_back(A);
  // While filtered, the node and the path to it come out of hiding first.
  for (auto It = Ancestors.rbegin(); It != Ancestors.rend(); ++It)
    if (TTreeShape::Hidden(*It)) ChangeFlag(*It, TTreeNode::fHidden, false);
  if (TTreeShape::Hidden(Node)) ChangeFlag(Node, TTreeNode::fHidden, false);
  auto Closed = std::find_if(Ancestors.rbegin(), Ancestors.rend(), [](TTreeNode* A) { return !A->GetExpanded(); });
  if (Closed == Ancestors.rend()) return;
  const TShut Shut(*Closed, Ancestors.front());
  for (auto It = Closed; It != Ancestors.rend(); ++It) ExpandOne(*It, true, false);
}

void TTreeViewAccess::CollapseIfChildless(TTreeNode* Node) {
  // The hidden root is never expanded.
  if (TTreeShape::IsRoot(Node) || Node->HasChildren() || !Node->GetExpanded()) return;
  ChangeFlag(Node, TTreeNode::fExpanded, false);
}

bool TTreeViewAccess::Quiet(const TCustomTreeView* Tree) {
  return View(Tree).Destroying || Tree->GetComponentState().Contains(csDestroying);
}

// ---------------------------------------------------------------------------
// Moving

void TTreeViewAccess::MoveNode(TTreeNode* Node, TTreeNode* Parent, int Before) {
  TTreeNode* OldParent = TTreeShape::Parent(Node);
  const int From = TTreeShape::IndexOf(Node);
  const bool SameParent = OldParent == Parent;
  if (SameParent && (Before == From || Before == From + 1)) return;
  const int To = SameParent && Before > From ? Before - 1 : Before;

  TCustomTreeView* Tree = Node->GetTreeView();
  const bool Live = TTreeViewAccess::Live(Tree);
  // While filtered, a node moved into a folder on screen shows there, as a
  // node added does.
  if (TTreeShape::Hidden(Node) && (TTreeShape::IsRoot(Parent) || TTreeShape::Shown(Parent)))
    ChangeFlag(Node, TTreeNode::fHidden, false);
  const bool FromShown = Live && TTreeShape::Shown(Node);
  const bool ToShown = Live && (TTreeShape::IsRoot(Parent) || (TTreeShape::Open(Parent) && TTreeShape::Shown(Parent)));
  const int Span = static_cast<int>(TTreeShape::Span(Node));
  const int First = FromShown ? TTreeShape::Row(Node) : -1;
  const int Last = First + Span - 1;
  // In the rows as they are before the move, as the model wants it.
  const int Destination = ToShown ? TTreeShape::RowAt(Parent, Before) : -1;
  const auto Relink = [&] {
    TTreeShape::Remove(Node);
    TTreeShape::Insert(Parent, To, Node);
  };

  TCustomTreeView::TView& V = View(Tree);
  if (FromShown && ToShown) {
    SyncGuard G(V.Sync);
    if (Destination >= First && Destination <= Last + 1) {
      // The rows stay where they are; only their indentation changes.
      Relink();
      emit V.Model->dataChanged(V.Model->IndexAt(First, Node), V.Model->index(Last, 0));
    } else {
      V.Model->beginMoveRows({}, First, Last, {}, Destination);
      Relink();
      V.Model->endMoveRows();
    }
  } else if (FromShown) {
    SyncGuard G(V.Sync);
    V.Model->beginRemoveRows({}, First, Last);
    Relink();
    V.Model->endRemoveRows();
  } else if (ToShown) {
    SyncGuard G(V.Sync);
    V.Model->beginInsertRows({}, Destination, Destination + Span - 1);
    Relink();
    V.Model->endInsertRows();
  } else {
    Relink();
  }
  CollapseIfChildless(OldParent);
  SyncCurrent(Tree);
}

// ---------------------------------------------------------------------------
// Editing

bool TTreeViewAccess::StartEdit(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree) || !Node) return false;
  TCustomTreeView::TView& V = View(Tree);
  if (V.Editor) {
    if (V.EditNode == Node) return true;
    V.Widget->CloseEditor(V.Editor, false);  // editing another label ends the current one
  }
  // Editing a label selects its node, as a click would.
  Tree->SetSelected(Node);
  if (Tree->FSelected != Node) return false;
  Node->MakeVisible();
  if (!Live(Tree)) return false;
  V.Widget->OpenEditor(IndexOf(Tree, Node));
  return V.Editor && V.EditNode == Node;
}

QString TTreeViewAccess::EditorText(const QWidget* Editor) {
  if (const auto* Line = qobject_cast<const QLineEdit*>(Editor)) return Line->text();
  if (const auto* Long = dynamic_cast<const LongEditor*>(Editor)) return Long->text();
  return {};
}

void TTreeViewAccess::EndEdit(TCustomTreeView* Tree, TTreeNode* Node, bool Cancel) {
  TCustomTreeView::TView& V = View(Tree);
  if (V.Editor && V.EditNode == Node) V.Widget->CloseEditor(V.Editor, Cancel);
}

// ---------------------------------------------------------------------------
// Sorting

void TTreeViewAccess::SortChildren(TTreeNodes* Nodes, TTreeNode* Parent, const TTVCompare& SortProc, intptr_t Data,
                                   bool Recurse) {
  if (!Parent) return;
  TCustomTreeView* Tree = Nodes->FOwner;
  Model* M = Live(Tree) ? View(Tree).Model : nullptr;
  QModelIndexList Before;
  if (M) {
    emit M->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    Before = M->persistentIndexList();
  }
  // Whatever the comparison does (it may raise), the model hears the end of
  // the change, with the persistent indexes (selection, the editor) moved to
  // where their nodes are now.
  struct TTellLayout {
    Model* M;
    QModelIndexList& Before;
    ~TTellLayout() {
      if (!M) return;
      QModelIndexList After;
      After.reserve(Before.size());
      for (const QModelIndex& I : Before) After.push_back(M->IndexOfNode(Model::NodeOf(I)));
      M->changePersistentIndexList(Before, After);
      emit M->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
  } Teller{M, Before};

  auto Less = [&](TTreeNode* A, TTreeNode* B) {
    if (SortProc) return SortProc(A, B, Data) < 0;
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->GetTextView(), B->GetTextView()) == CSTR_LESS_THAN;
  };
  std::vector<TTreeNode*> Work{Parent};
  std::vector<TTreeNode*> Sorted;
  while (!Work.empty()) {
    TTreeNode* P = Work.back();
    Work.pop_back();
    if (TTreeShape::Count(P) > 1) {
      // Sort a copy: a comparison that raises half-way leaves the list as it was.
      Sorted.clear();
      for (TTreeNode* C = TTreeShape::First(P); C; C = TTreeShape::Next(C)) Sorted.push_back(C);
      std::stable_sort(Sorted.begin(), Sorted.end(), Less);
      TTreeShape::Reorder(P, Sorted);
    }
    if (Recurse)
      for (TTreeNode* C = TTreeShape::First(P); C; C = TTreeShape::Next(C))
        if (C->HasChildren()) Work.push_back(C);
  }
}

TTreeNodeChangesBatch::TTreeNodeChangesBatch(TCustomTreeView* Tree) : FTree(Tree) {
  TTreeViewAccess::BeginChangesBatch(FTree);
}

TTreeNodeChangesBatch::~TTreeNodeChangesBatch() { TTreeViewAccess::EndChangesBatch(FTree); }

// The tree view's two directions: the store's changes carried to the widget,
// the widget's (the user's) carried to the store, and what the nodes and the
// control share of expanding and sorting.

#include "TreeView_p.h"

#include "platform/Forms.h"
#include "platform/Locale.h"

#include "TreeModel_p.h"
#include "TreeSelection_p.h"
#include "TreeWidget_p.h"

#include <algorithm>
#include <vector>

bool TTreeViewAccess::Live(const TCustomTreeView* Tree) {
  return Tree && Tree->FView && Tree->FView->Widget && !Tree->FView->Destroying && Tree->FItems &&
         !Tree->FItems->Updating();
}

QModelIndex TTreeViewAccess::IndexOf(const TCustomTreeView* Tree, const TTreeNode* Node) {
  return View(Tree).Model->IndexOfNode(Node);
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

void TTreeViewAccess::SyncExpanded(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree)) return;
  TCustomTreeView::TView& V = View(Tree);
  const QModelIndex I = IndexOf(Tree, Node);
  if (!I.isValid() || V.Widget->isExpanded(I) == Node->FExpanded) return;
  SyncGuard G(V.Sync);
  V.Widget->setExpanded(I, Node->FExpanded);
}

void TTreeViewAccess::NodeChanged(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree) || View(Tree).InData) return;
  const QModelIndex I = IndexOf(Tree, Node);
  if (I.isValid()) emit View(Tree).Model->dataChanged(I, I);
}

void TTreeViewAccess::CloseEditorSilently(TCustomTreeView* Tree) {
  TCustomTreeView::TView& V = View(Tree);
  if (!V.Editor || !V.Widget) return;
  V.SilentClose = true;
  V.Widget->CloseEditor(V.Editor, true);
  V.SilentClose = false;
}

// Empty: the widget shows no rows (the start of a bulk update); otherwise it
// is rebuilt from the store, expanded state and selection included.
void TTreeViewAccess::ResetWidget(TCustomTreeView* Tree, bool Empty) {
  TCustomTreeView::TView& V = View(Tree);
  if (!V.Widget || V.Destroying) return;
  if (Empty) CloseEditorSilently(Tree);
  SyncGuard G(V.Sync);
  V.Model->beginResetModel();
  V.Model->Empty = Empty;
  V.Model->endResetModel();
  if (Empty) return;
  // The reset forgot which rows were expanded. Right after a reset the widget
  // only records these (its layout is pending), so this is cheap per node.
  for (TTreeNode* N = Tree->FItems->GetFirstNode(); N; N = N->GetNext())
    if (N->FExpanded) V.Widget->setExpanded(IndexOf(Tree, N), true);
}

void TTreeViewAccess::WidgetExpanded(TCustomTreeView* Tree, const QModelIndex& Index, bool Expanded) {
  TCustomTreeView::TView& V = View(Tree);
  if (V.Sync > 0 || !Index.isValid()) return;
  TTreeNode* N = static_cast<TTreeNode*>(Index.internalPointer());
  if (N->FExpanded == Expanded) return;
  // The widget has already changed; when the tree refuses (or its handler
  // raises), put the widget back.
  bool Allow = false;
  Dispatch(Tree, [&] { Allow = Expanded ? Tree->CanExpand(N) : Tree->CanCollapse(N); });
  if (!Allow) {
    SyncExpanded(Tree, N);
    return;
  }
  N->FExpanded = Expanded;
  Dispatch(Tree, [&] {
    if (Expanded) {
      Tree->Expand(N);
    } else {
      if (Tree->FSelected && Tree->FSelected->HasAsParent(N)) Tree->SetSelected(N);
      Tree->Collapse(N);
    }
  });
}

void TTreeViewAccess::SetNodeExpanded(TTreeNode* Node, bool Value) {
  if (Node->FExpanded == Value || (Value && Node->FChildren.empty())) return;
  TCustomTreeView* Tree = Node->GetTreeView();
  if (!(Value ? Tree->CanExpand(Node) : Tree->CanCollapse(Node))) return;
  Node->FExpanded = Value;
  SyncExpanded(Tree, Node);
  if (Value) {
    Tree->Expand(Node);
  } else {
    // The selection never hides under a collapsed node.
    if (Tree->FSelected && Tree->FSelected->HasAsParent(Node)) Tree->SetSelected(Node);
    Tree->Collapse(Node);
  }
}

// Told row by row, the laid-out widget took time in proportion to the rows
// below each one: "*" on the root of a million nodes never came back. So the
// layout is put off before every step (a handler may have forced it in the
// meantime, and so may the selection moving up on a collapse), and the widget
// lays the rows out once, when next asked or painted.
void TTreeViewAccess::SetSubtreeExpanded(TTreeNode* Node, bool Value, bool Recurse) {
  TCustomTreeView* Tree = Node->GetTreeView();
  const auto Step = [Tree, Value, Recurse](TTreeNode* N) {
    if (Recurse && Live(Tree)) View(Tree).Widget->DeferLayout();
    N->SetExpanded(Value);
  };
  Step(Node);
  if (!Recurse) return;
  // The children are read after their parent's step: an OnExpanding handler
  // may have just added them.
  std::vector<TTreeNode*> Work(Node->FChildren.rbegin(), Node->FChildren.rend());
  while (!Work.empty()) {
    TTreeNode* N = Work.back();
    Work.pop_back();
    Step(N);
    Work.insert(Work.end(), N->FChildren.rbegin(), N->FChildren.rend());
  }
}

void TTreeViewAccess::ExpandAncestors(TTreeNode* Node) {
  std::vector<TTreeNode*> Ancestors;
  for (TTreeNode* A = Node->GetParent(); A; A = A->GetParent()) Ancestors.push_back(A);
  for (auto It = Ancestors.rbegin(); It != Ancestors.rend(); ++It) (*It)->SetExpanded(true);
}

void TTreeViewAccess::CollapseIfChildless(TTreeNode* Node) {
  // The hidden root (no parent) is never expanded.
  if (!Node->FParent || !Node->FChildren.empty() || !Node->FExpanded) return;
  Node->FExpanded = false;
  SyncExpanded(Node->GetTreeView(), Node);
}

bool TTreeViewAccess::Quiet(const TCustomTreeView* Tree) {
  return View(Tree).Destroying || Tree->GetComponentState().Contains(csDestroying);
}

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

void TTreeViewAccess::EndEdit(TCustomTreeView* Tree, TTreeNode* Node, bool Cancel) {
  TCustomTreeView::TView& V = View(Tree);
  if (V.Editor && V.EditNode == Node) V.Widget->CloseEditor(V.Editor, Cancel);
}

void TTreeViewAccess::SortChildren(TTreeNodes* Nodes, TTreeNode* Parent, const TTVCompare& SortProc, intptr_t Data,
                                   bool Recurse) {
  TCustomTreeView* Tree = Nodes->FOwner;
  const bool Tell = Live(Tree);
  Model* M = Tell ? View(Tree).Model : nullptr;
  QModelIndexList Before;
  if (M) {
    emit M->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    Before = M->persistentIndexList();
  }
  // Whatever the comparison does (it may raise), the model hears the end of
  // the change, with the persistent indexes (selection, expanded rows, the
  // editor) moved to where their nodes are now.
  struct TTellLayout {
    Model* M;
    QModelIndexList& Before;
    ~TTellLayout() {
      if (!M) return;
      QModelIndexList After;
      After.reserve(Before.size());
      for (const QModelIndex& I : Before) After.push_back(M->IndexOfNode(static_cast<TTreeNode*>(I.internalPointer())));
      M->changePersistentIndexList(Before, After);
      emit M->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
  } Teller{M, Before};

  auto Less = [&](TTreeNode* A, TTreeNode* B) {
    if (SortProc) return SortProc(A, B, Data) < 0;
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->FText, B->FText) == CSTR_LESS_THAN;
  };
  std::vector<TTreeNode*> Work{Parent};
  std::vector<TTreeNode*> Sorted;
  while (!Work.empty()) {
    TTreeNode* P = Work.back();
    Work.pop_back();
    if (P->FChildren.size() > 1) {
      // Sort a copy: a comparison that raises half-way leaves the list as it was.
      Sorted = P->FChildren;
      std::stable_sort(Sorted.begin(), Sorted.end(), Less);
      P->FChildren.swap(Sorted);
      for (std::size_t I = 0; I < P->FChildren.size(); ++I) P->FChildren[I]->FIndex = static_cast<int>(I);
    }
    if (Recurse)
      for (TTreeNode* C : P->FChildren)
        if (!C->FChildren.empty()) Work.push_back(C);
  }
}

#include "TreeSelection_p.h"

#include "platform/Forms.h"

void TTreeViewAccess::Selection::setCurrentIndex(const QModelIndex& Index,
                                                 QItemSelectionModel::SelectionFlags Command) {
  if (Ours()) {
    QItemSelectionModel::setCurrentIndex(Index, Command);
    return;
  }
  if (!Index.isValid()) return;  // the tree keeps its selection until told otherwise
  TTreeNode* N = static_cast<TTreeNode*>(Index.internalPointer());
  TCustomTreeView* T = Tree;
  if (N != T->FSelected) Dispatch(T, [&] { T->SetSelected(N); });
  // Refused, or equal from the start: make sure the widget shows the truth.
  SyncCurrent(T);
}

void TTreeViewAccess::Selection::select(const QModelIndex& Index, QItemSelectionModel::SelectionFlags Command) {
  if (Ours()) QItemSelectionModel::select(Index, Command);
}

void TTreeViewAccess::Selection::select(const QItemSelection& Items, QItemSelectionModel::SelectionFlags Command) {
  if (Ours()) QItemSelectionModel::select(Items, Command);
}

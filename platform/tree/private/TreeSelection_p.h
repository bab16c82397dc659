#pragma once
// Platform-internal: the tree view's selection model.

#include "TreeView_p.h"

#include <QItemSelectionModel>

// The selection model: only we move the current index and the selection. What
// the widget asks for on the user's behalf becomes SetSelected.
class TTreeViewAccess::Selection final : public QItemSelectionModel {
public:
  Selection(TCustomTreeView* ATree, QAbstractItemModel* AModel, QObject* Parent)
      : QItemSelectionModel(AModel, Parent), Tree(ATree) {}

  TCustomTreeView* Tree;  // nullptr once the tree is going

  void setCurrentIndex(const QModelIndex& Index, QItemSelectionModel::SelectionFlags Command) override;
  void select(const QModelIndex& Index, QItemSelectionModel::SelectionFlags Command) override;
  void select(const QItemSelection& Items, QItemSelectionModel::SelectionFlags Command) override;

private:
  bool Ours() const { return !Tree || View(Tree).Sync > 0; }
};

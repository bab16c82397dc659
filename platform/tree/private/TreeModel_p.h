#pragma once
// Platform-internal: the tree view's item model.

#include "TreeView_p.h"

#include <QAbstractItemModel>

// The model: a flat list, a row for each node a user sees (every ancestor
// expanded), in tree order; one column, the node itself as internal pointer.
// While the store is in a bulk update the model is empty.
class TTreeViewAccess::Model final : public QAbstractItemModel {
public:
  Model(TCustomTreeView* ATree, QObject* Parent);

  TCustomTreeView* Tree;  // nullptr once the tree is going
  bool Empty = false;

  static TTreeNode* NodeOf(const QModelIndex& Index) { return static_cast<TTreeNode*>(Index.internalPointer()); }
  // Invalid while the node has no row.
  QModelIndex IndexOfNode(const TTreeNode* Node) const;
  // When the caller knows the row already.
  QModelIndex IndexAt(int Row, const TTreeNode* Node) const {
    return createIndex(Row, 0, const_cast<TTreeNode*>(Node));
  }

  // Exposed to the store, which knows what changed. The ends forget the
  // last row's hint first: a listener of the beginning may have looked a
  // row up as it was before the change, and Qt looks the persistent rows up
  // as they are after it before it tells anyone that the change is over.
  using QAbstractItemModel::beginInsertRows;
  using QAbstractItemModel::beginMoveRows;
  using QAbstractItemModel::beginRemoveRows;
  using QAbstractItemModel::beginResetModel;
  using QAbstractItemModel::persistentIndexList;
  void changePersistentIndexList(const QModelIndexList& From, const QModelIndexList& To) {
    ForgetHint();
    QAbstractItemModel::changePersistentIndexList(From, To);
  }
  void endInsertRows() {
    ForgetHint();
    QAbstractItemModel::endInsertRows();
  }
  void endMoveRows() {
    ForgetHint();
    QAbstractItemModel::endMoveRows();
  }
  void endRemoveRows() {
    ForgetHint();
    QAbstractItemModel::endRemoveRows();
  }
  void endResetModel() {
    ForgetHint();
    QAbstractItemModel::endResetModel();
  }

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override { return Parent.isValid() ? 0 : 1; }
  bool hasChildren(const QModelIndex& Parent = {}) const override { return rowCount(Parent) > 0; }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Tree || !Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (!Tree->FReadOnly) F |= Qt::ItemIsEditable;
    return F;
  }

  // DisplayRole: the label, cut after its first ShownChars characters (with
  // an ellipsis): a row never shows more, and laying out a label of
  // megabytes to draw its first words took seconds per paint. EditRole: the
  // whole label.
  QVariant data(const QModelIndex& Index, int Role) const override;
  static constexpr int ShownChars = 1024;

private:
  // The last row looked up: views and Qt's model tester go through the rows
  // in order, and the row after it is a step away, where a lookup from the
  // top costs a step per level. Forgotten at every change of rows.
  mutable int FHintRow = -1;
  mutable TTreeNode* FHintNode = nullptr;
  void ForgetHint() {
    FHintRow = -1;
    FHintNode = nullptr;
  }
};

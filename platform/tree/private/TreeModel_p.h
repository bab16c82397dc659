#pragma once
// Platform-internal: the tree view's item model.

#include "TreeView_p.h"

#include <QAbstractItemModel>

// The model: rows are the children of a node, one column, the node itself as
// internal pointer. While the store is in a bulk update the model is empty.
class TTreeViewAccess::Model final : public QAbstractItemModel {
public:
  explicit Model(TCustomTreeView* ATree, QObject* Parent) : QAbstractItemModel(Parent), Tree(ATree) {}

  TCustomTreeView* Tree;  // nullptr once the tree is going
  bool Empty = false;

  TTreeNode* NodeOf(const QModelIndex& Index) const {
    return Index.isValid() ? static_cast<TTreeNode*>(Index.internalPointer()) : Root(Tree->FItems.get());
  }
  QModelIndex IndexOfNode(const TTreeNode* Node) const {
    if (!Node || !Node->FParent) return {};  // the hidden root stands for the invisible top
    return createIndex(Node->FIndex, 0, const_cast<TTreeNode*>(Node));
  }

  // Exposed to the store, which knows what changed.
  using QAbstractItemModel::beginInsertRows;
  using QAbstractItemModel::beginMoveRows;
  using QAbstractItemModel::beginRemoveRows;
  using QAbstractItemModel::beginResetModel;
  using QAbstractItemModel::changePersistentIndexList;
  using QAbstractItemModel::endInsertRows;
  using QAbstractItemModel::endMoveRows;
  using QAbstractItemModel::endRemoveRows;
  using QAbstractItemModel::endResetModel;
  using QAbstractItemModel::persistentIndexList;

  QModelIndex index(int Row, int Column, const QModelIndex& Parent) const override {
    if (!Tree || Empty || Column != 0 || Row < 0 || Parent.column() > 0) return {};
    const TTreeNode* P = NodeOf(Parent);
    if (Row >= static_cast<int>(P->FChildren.size())) return {};
    return createIndex(Row, 0, P->FChildren[static_cast<std::size_t>(Row)]);
  }

  QModelIndex parent(const QModelIndex& Child) const override {
    if (!Tree || Empty || !Child.isValid()) return {};
    return IndexOfNode(NodeOf(Child)->FParent);
  }

  int rowCount(const QModelIndex& Parent) const override {
    if (!Tree || Empty || Parent.column() > 0) return 0;
    return static_cast<int>(NodeOf(Parent)->FChildren.size());
  }

  int columnCount(const QModelIndex&) const override { return 1; }

  bool hasChildren(const QModelIndex& Parent) const override { return rowCount(Parent) > 0; }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Tree || !Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!Tree->FReadOnly) F |= Qt::ItemIsEditable;
    return F;
  }

  QVariant data(const QModelIndex& Index, int Role) const override;
};

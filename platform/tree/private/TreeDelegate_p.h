#pragma once
// Platform-internal: the tree view's item delegate.

#include "TreeView_p.h"

#include <QStyledItemDelegate>

// The delegate paints a row's icon and label in the part of its line right
// of the branch columns (the widget hands it that rectangle), opens the
// in-place editor (asking the tree first) and leaves the model alone when it
// closes: the label changes through Edit.
class TTreeViewAccess::Delegate final : public QStyledItemDelegate {
public:
  Delegate(TCustomTreeView* ATree, QObject* Parent) : QStyledItemDelegate(Parent), Tree(ATree) {}

  TCustomTreeView* Tree;  // nullptr once the tree is going

  // The editor takes whatever the label holds: no length limit (a line
  // editor's own is 32,767 characters, and would cut a longer label short
  // on the way back to the file). A label longer than LongLabel bytes gets
  // the LongEditor, which lays out only what it shows.
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& Index) const override;
  static constexpr std::size_t LongLabel = 32767;
  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override;
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

  // The option the line of Index is drawn with, for measuring its label.
  void TextOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const { initStyleOption(Option, Index); }

  // Whether the selected line shows as selected now (HideSelection).
  static bool SelectionShown(const TCustomTreeView* Tree);

  // While filtered, the part of a match's label that holds the text is
  // drawn in bold; the rest as the style draws it.
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

  bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override;

protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;
};

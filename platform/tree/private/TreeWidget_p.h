#pragma once
// Platform-internal: the tree view's widget.

#include "TreeView_p.h"

#include <QTreeView>

// The QTreeView behind a TCustomTreeView. Its own ways of moving the
// selection, expanding and editing are held to what the tree allows; with
// ShowLines it draws the branch lines itself.
class TTreeViewAccess::Widget final : public QTreeView {
public:
  explicit Widget(TCustomTreeView* ATree) : Tree(ATree) {}
  using QTreeView::edit;

  TCustomTreeView* Tree;  // nullptr once the tree is going

  bool OpenEditor(const QModelIndex& Index) { return edit(Index, QAbstractItemView::AllEditTriggers, nullptr); }
  // Until the next layout, expanding or collapsing a row only records it.
  // Laid out, the widget shifts every row below each one it opens or closes.
  void DeferLayout() { scheduleDelayedItemsLayout(); }
  void CloseEditor(QWidget* Editor, bool Cancel) {
    if (!Cancel) commitData(Editor);
    closeEditor(Editor, Cancel ? QAbstractItemDelegate::RevertModelCache : QAbstractItemDelegate::SubmitModelCache);
  }
  void ItemOption(QStyleOptionViewItem* Option) const { initViewItemOption(Option); }

protected:
  bool edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) override;
  void closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  void drawBranches(QPainter* Painter, const QRect& Rect, const QModelIndex& Index) const override;
};

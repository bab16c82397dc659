#pragma once
// Platform-internal: the tree view's widget.

#include "TreeView_p.h"

#include <QAbstractItemView>

#include <vector>

// The view behind a TCustomTreeView: the model's flat list of rows, each
// drawn indented by its node's level, with the branch lines (ShowLines) and
// the expand buttons (ShowButtons) in the indentation, the icon and label by
// the delegate. All rows are as high as the first; a row's place is its
// number times that height, so that nothing is laid out ahead of a paint and
// no change costs in proportion to the rows. It scrolls by rows, and
// sideways by pixels: a line starts HorizontalOffset() left of the
// viewport's leading edge and is as wide as the rows' extent (the widest
// row of the page, see UpdateExtent), at least the viewport's width.
//
// Its own ways of moving the selection, expanding and editing are held to
// what the tree allows.
class TTreeViewAccess::Widget final : public QAbstractItemView {
public:
  explicit Widget(TCustomTreeView* ATree);

  TCustomTreeView* Tree;  // nullptr once the tree is going

  QRect visualRect(const QModelIndex& Index) const override;
  void scrollTo(const QModelIndex& Index, ScrollHint Hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& Point) const override;

  bool OpenEditor(const QModelIndex& Index) { return edit(Index, QAbstractItemView::AllEditTriggers, nullptr); }
  void CloseEditor(QWidget* Editor, bool Cancel) {
    if (!Cancel) commitData(Editor);
    closeEditor(Editor, Cancel ? QAbstractItemDelegate::RevertModelCache : QAbstractItemDelegate::SubmitModelCache);
  }
  void ItemOption(QStyleOptionViewItem* Option) const { initViewItemOption(Option); }

  int RowHeight() const;
  int TopRow() const;
  // Rows that fit the viewport whole (at least one).
  int RowsPerPage() const;
  // Where a node's icon and label start: its branch columns before them.
  int ContentLeft(const TTreeNode* Node) const;
  // The part of the line of Index right of its branch columns.
  QRect ContentRect(const QModelIndex& Index) const;
  // The icon and label of Index, as wide as they want, wherever that is.
  QRect ItemRect(const QModelIndex& Index) const;
  // Rows came or went, or their height changed: the scroll range follows.
  void RowsChanged();

protected:
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override { return TopRow() * RowHeight(); }
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& Rect, QItemSelectionModel::SelectionFlags Command) override;
  QRegion visualRegionForSelection(const QItemSelection& Selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int Dx, int Dy) override;
  void dataChanged(const QModelIndex& TopLeft, const QModelIndex& BottomRight, const QList<int>& Roles) override;
  void rowsInserted(const QModelIndex& Parent, int Start, int End) override;
  void reset() override;

  bool edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) override;
  void closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;

private:
  // What the branch columns of a row show: for each level above the node,
  // whether that ancestor has a sibling still to come (a line runs through).
  // Kept from row to row while a paint goes down, so that a row costs the
  // levels it changes rather than its depth.
  struct TLines {
    std::vector<const TTreeNode*> Path;  // the node and its ancestors, the top first
    std::vector<bool> Continues;         // Path[i] has a next sibling
    void Start(const TTreeNode* Node);
    void Advance(const TTreeNode* Node);  // Node: the next row's node
  };
  void PaintRow(QPainter* Painter, const QStyleOptionViewItem& Base, const QModelIndex& Index, const TLines& Lines);
  void PaintBranches(QPainter* Painter, const QRect& Line, const TTreeNode* Node, const TLines& Lines) const;
  // The node whose expand button is at Point, or nullptr.
  TTreeNode* ButtonAt(const QPoint& Point) const;
  TTreeNode* CurrentNode() const;
  // The line of a row whose top is at Top.
  QRect LineAt(int Top) const;
  // How far Point lies from the leading edge of the lines (left, or right
  // when right to left).
  int LineX(const QPoint& Point) const;
  // The horizontal range follows the rows on the page. Measuring them costs
  // a label's layout each, so a burst of changes (a folder filled a row at
  // a time) measures once, after it; a scroll to a node measures at once.
  void ExtentChanged();
  void UpdateExtent();
  int ItemWidth(const QModelIndex& Index) const;

  mutable int FRowHeight = 0;  // 0: to be measured
  int FExtent = 0;             // the widest row measured, from the leading edge
  bool FExtentStale = true;
  bool FExtentQueued = false;
};

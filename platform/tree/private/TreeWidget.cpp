#include "TreeWidget_p.h"

#include "platform/Forms.h"

#include "QtGlue_p.h"
#include "TreeDelegate_p.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using PlatformInternal::FromQString;

bool TTreeViewAccess::Widget::edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) {
  if (!Tree) return false;
  // A press on the selected node that turned into a drag is not a click.
  if (Trigger == SelectedClicked && View(Tree).DraggedSincePress) return false;
  return QTreeView::edit(Index, Trigger, Event);
}

void TTreeViewAccess::Widget::closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) {
  if (!Tree || Editor != View(Tree).Editor.data()) {
    QTreeView::closeEditor(Editor, Hint);
    return;
  }
  TCustomTreeView* T = Tree;
  TCustomTreeView::TView& V = View(T);
  TTVItem Item;
  Item.Node = V.EditNode;
  Item.Accepted = Hint != QAbstractItemDelegate::RevertModelCache;
  Item.Text = FromQString(V.Editor->text());
  const bool Silent = V.SilentClose;
  V.Editor = nullptr;
  V.EditNode = nullptr;
  // Tab would move on to edit the next line; a tree label edit just ends.
  if (Hint == QAbstractItemDelegate::EditNextItem || Hint == QAbstractItemDelegate::EditPreviousItem)
    Hint = QAbstractItemDelegate::SubmitModelCache;
  QTreeView::closeEditor(Editor, Hint);
  viewport()->update();
  if (Item.Node && !Silent) Dispatch(T, [&] { T->Edit(Item); });
}

void TTreeViewAccess::Widget::mousePressEvent(QMouseEvent* Event) {
  if (Tree) View(Tree).DraggedSincePress = false;
  // A right click only selects when asked to; the press still reaches the
  // control's own mouse handling, which is outside the widget.
  if (Tree && Event->button() == Qt::RightButton && !Tree->FRightClickSelect) return;
  QTreeView::mousePressEvent(Event);
}

void TTreeViewAccess::Widget::mouseMoveEvent(QMouseEvent* Event) {
  // The widget would drag-select with the left button down; on this tree a
  // press and move is a drag of the pressed node, run by the control.
  if (Event->buttons() & Qt::LeftButton) return;
  QTreeView::mouseMoveEvent(Event);
}

void TTreeViewAccess::Widget::keyPressEvent(QKeyEvent* Event) {
  // The widget's own "expand all below" records the rows as expanded
  // without telling anyone; the nodes must hear of each one.
  if (Tree && (Event->key() == Qt::Key_Asterisk || Event->text() == u"*") && state() != EditingState) {
    if (TTreeNode* N = Tree->FSelected) {
      TCustomTreeView* T = Tree;
      Dispatch(T, [&] { N->Expand(true); });
    }
    return;
  }
  QTreeView::keyPressEvent(Event);
}

// The selection's look depends on the focus (HideSelection).
void TTreeViewAccess::Widget::focusInEvent(QFocusEvent* Event) {
  QTreeView::focusInEvent(Event);
  viewport()->update();
}

void TTreeViewAccess::Widget::focusOutEvent(QFocusEvent* Event) {
  QTreeView::focusOutEvent(Event);
  viewport()->update();
}

// The widget fills the branch area of a selected line itself, from the
// selection alone, with the highlight brush of the option it is given; the
// delegate's rule must hold there too, or a hidden selection stays half drawn.
void TTreeViewAccess::Widget::drawRow(QPainter* Painter, const QStyleOptionViewItem& Option,
                                      const QModelIndex& Index) const {
  if (!Tree || (!Tree->FDropTarget && Delegate::SelectionShown(Tree))) {
    QTreeView::drawRow(Painter, Option, Index);
    return;
  }
  // During a drag the node it would drop on is drawn as selected instead.
  if (Index.internalPointer() == Tree->FDropTarget) {
    QTreeView::drawRow(Painter, Option, Index);
    return;
  }
  QStyleOptionViewItem Hidden = Option;
  for (QPalette::ColorGroup G : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    Hidden.palette.setBrush(G, QPalette::Highlight, Qt::NoBrush);
  QTreeView::drawRow(Painter, Hidden, Index);
}

// The branch area of a row holds a column per level, Indent wide, the node's
// own column last:
//
//   Letters          ┬      own column of "Letters": down to its next sibling
//   ├─ To Anna       │      ancestors' columns: a line through the whole row
//   │  └─ Draft      │      where that ancestor has siblings still to come
//   └─ Zoo           ┴      the last sibling: up to the middle only
//
// Qt's styles draw lines in some themes and not in others (Fusion draws
// none), so with ShowLines the lines are ours, dotted as a tree's are, and
// the style is asked for the expand buttons alone. A button sits where its
// node's lines meet, so the lines leave it room.
void TTreeViewAccess::Widget::drawBranches(QPainter* Painter, const QRect& Rect, const QModelIndex& Index) const {
  if (Tree && Tree->FShowLines) {
    const TTreeNode* Node = static_cast<const TTreeNode*>(Index.internalPointer());
    const int Indent = indentation();
    const int Columns = Node->GetLevel() + (rootIsDecorated() ? 1 : 0);
    const bool Reverse = isRightToLeft();
    // Left edge of the column Back columns before the node's own.
    const auto ColumnLeft = [&](int Back) {
      return Reverse ? Rect.left() + Back * Indent : Rect.right() + 1 - (Back + 1) * Indent;
    };
    const int Mid = Rect.center().y();
    const int Gap = Node->HasChildren() && Tree->FShowButtons ? 5 : 0;  // half the button's room
    const QBrush Dots(palette().color(QPalette::Dark), Qt::Dense4Pattern);
    const QPoint Origin = Painter->brushOrigin();
    Painter->setBrushOrigin(0, 0);  // dots of rows above and below line up
    const auto Vertical = [&](int X, int Top, int Bottom) {
      if (Bottom > Top) Painter->fillRect(X, Top, 1, Bottom - Top, Dots);
    };
    if (Columns > 0) {
      const int Left = ColumnLeft(0), X = Left + Indent / 2;
      // Up to the sibling above, or to the parent (whose icon sits above this
      // column); a first top-level node starts at its own middle.
      if (Node->GetPrevSibling() || Node->GetParent()) Vertical(X, Rect.top(), Mid - Gap);
      if (Node->GetNextSibling()) Vertical(X, Mid + Gap + 1, Rect.bottom() + 1);
      if (Reverse)
        Painter->fillRect(Left, Mid, Indent / 2 - Gap, 1, Dots);
      else
        Painter->fillRect(X + Gap + 1, Mid, Left + Indent - X - Gap - 1, 1, Dots);
    }
    int Back = 1;
    for (const TTreeNode* A = Node->GetParent(); A && Back < Columns; A = A->GetParent(), ++Back)
      if (A->GetNextSibling()) Vertical(ColumnLeft(Back) + Indent / 2, Rect.top(), Rect.bottom() + 1);
    Painter->setBrushOrigin(Origin);
  }
  if (!Tree || Tree->FShowButtons) QTreeView::drawBranches(Painter, Rect, Index);
}

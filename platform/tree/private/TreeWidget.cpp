#include "TreeWidget_p.h"

#include "platform/Forms.h"

#include "QtGlue_p.h"
#include "TreeDelegate_p.h"
#include "TreeModel_p.h"
#include "TreeShape_p.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <optional>

using PlatformInternal::FromQString;

namespace {

// Indentation beyond anything a screen shows: a node a million levels down
// is drawn off to the right, not at a position that overflows.
constexpr int64_t FarRight = int64_t{1} << 24;

}  // namespace

TTreeViewAccess::Widget::Widget(TCustomTreeView* ATree) : Tree(ATree) {
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// ---------------------------------------------------------------------------
// Geometry: rows of one height, from the top row shown; lines from the
// sideways offset.

int TTreeViewAccess::Widget::RowHeight() const {
  if (FRowHeight > 0) return FRowHeight;
  // As high as the first row wants (its icon, its font), as Qt's own tree
  // view with uniform row heights has it.
  QStyleOptionViewItem Option;
  initViewItemOption(&Option);
  const QModelIndex First = model() && model()->rowCount() > 0 ? model()->index(0, 0) : QModelIndex();
  int Height = itemDelegate() && First.isValid() ? itemDelegate()->sizeHint(Option, First).height() : 0;
  Height = std::max(Height, fontMetrics().height() + 2);
  if (First.isValid()) FRowHeight = Height;  // an empty view measures again once it has rows
  return Height;
}

int TTreeViewAccess::Widget::TopRow() const { return std::max(0, verticalScrollBar()->value()); }

int TTreeViewAccess::Widget::RowsPerPage() const { return std::max(1, viewport()->height() / RowHeight()); }

int TTreeViewAccess::Widget::ContentLeft(const TTreeNode* Node) const {
  if (!Tree || !Node) return 0;
  const int64_t Columns = Node->GetLevel() + (Tree->FShowRoot ? 1 : 0);
  return static_cast<int>(std::min(Columns * std::max(Tree->FIndent, 0), FarRight));
}

QRect TTreeViewAccess::Widget::LineAt(int Top) const {
  const int Width = viewport()->width();
  const int Wide = std::max(Width, horizontalScrollBar()->maximum() + Width);
  const int Offset = horizontalOffset();
  return QRect(isRightToLeft() ? Width - Wide + Offset : -Offset, Top, Wide, RowHeight());
}

int TTreeViewAccess::Widget::horizontalOffset() const { return horizontalScrollBar()->value(); }

int TTreeViewAccess::Widget::LineX(const QPoint& Point) const {
  return (isRightToLeft() ? viewport()->width() - 1 - Point.x() : Point.x()) + horizontalOffset();
}

QRect TTreeViewAccess::Widget::visualRect(const QModelIndex& Index) const {
  if (!Index.isValid()) return {};
  const int64_t Top = (static_cast<int64_t>(Index.row()) - TopRow()) * RowHeight();
  if (Top < -FarRight || Top > FarRight) return {};
  return LineAt(static_cast<int>(Top));
}

QRect TTreeViewAccess::Widget::ContentRect(const QModelIndex& Index) const {
  QRect Line = visualRect(Index);
  if (Line.isEmpty()) return {};
  const int Left = std::min(ContentLeft(Model::NodeOf(Index)), Line.width());
  QRect Content(Line.left() + Left, Line.top(), Line.width() - Left, Line.height());
  return QStyle::visualRect(layoutDirection(), Line, Content);
}

int TTreeViewAccess::Widget::ItemWidth(const QModelIndex& Index) const {
  if (!itemDelegate() || !Index.isValid()) return 0;
  QStyleOptionViewItem Option;
  initViewItemOption(&Option);
  return itemDelegate()->sizeHint(Option, Index).width();
}

QRect TTreeViewAccess::Widget::ItemRect(const QModelIndex& Index) const {
  QRect Line = visualRect(Index);
  if (Line.isEmpty()) return {};
  const int Left = std::min(ContentLeft(Model::NodeOf(Index)), Line.width());
  return QStyle::visualRect(layoutDirection(), Line,
                            QRect(Line.left() + Left, Line.top(), ItemWidth(Index), Line.height()));
}

QModelIndex TTreeViewAccess::Widget::indexAt(const QPoint& Point) const {
  if (!model() || Point.y() < 0) return {};
  const int Row = TopRow() + Point.y() / RowHeight();
  return Row < model()->rowCount() ? model()->index(Row, 0) : QModelIndex();
}

void TTreeViewAccess::Widget::scrollTo(const QModelIndex& Index, ScrollHint Hint) {
  if (!Index.isValid()) return;
  updateGeometries();  // the range may not have followed the last change yet
  const int Row = Index.row(), Page = RowsPerPage();
  int Top = TopRow();
  switch (Hint) {
    case EnsureVisible:
      if (Row < Top)
        Top = Row;
      else if (Row >= Top + Page)
        Top = Row - Page + 1;
      break;
    case PositionAtTop:
      Top = Row;
      break;
    case PositionAtBottom:
      Top = Row - Page + 1;
      break;
    case PositionAtCenter:
      Top = Row - Page / 2;
      break;
  }
  verticalScrollBar()->setValue(Top);
  // A node put at the top is the tree restoring a place (SetTopItem, also
  // after others' changes): the user's sideways place stays. Otherwise the
  // start of the node's label comes into view, and as much of the rest as
  // fits, as the Windows tree view reveals a node.
  if (Hint == PositionAtTop) return;
  if (FExtentStale) UpdateExtent();  // the range must take in the node's row
  const int64_t Width = viewport()->width();
  const int64_t Left = ContentLeft(Model::NodeOf(Index));
  int64_t Offset = horizontalOffset();
  Offset = std::max(Offset, Left + ItemWidth(Index) - Width);
  Offset = std::min(Offset, Left);
  horizontalScrollBar()->setValue(static_cast<int>(Offset));
}

void TTreeViewAccess::Widget::updateGeometries() {
  const int Rows = model() ? model()->rowCount() : 0;
  const int Page = RowsPerPage();
  verticalScrollBar()->setRange(0, std::max(0, Rows - Page));
  verticalScrollBar()->setPageStep(Page);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setRange(0, std::max(0, FExtent - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(Tree ? std::max(Tree->FIndent, 1) : 1);
  ExtentChanged();
  QAbstractItemView::updateGeometries();
}

void TTreeViewAccess::Widget::ExtentChanged() {
  FExtentStale = true;
  if (FExtentQueued) return;
  FExtentQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FExtentQueued = false;
        if (FExtentStale) UpdateExtent();
      },
      Qt::QueuedConnection);
}

// How far the lines reach sideways: the widest row on the page, its
// indentation and its icon and label. Measuring every row would cost a
// label's layout per row at each change of a folder of a million, and a
// tracked deepest level would make a bar as wide as a million levels for a
// page of top-level nodes; the page alone costs a page of labels, and the
// bar tells what the user can see from here. The rows measured are those
// that fit the viewport with the horizontal bar's line too, shown or not:
// the bar coming or going then measures the same rows, and cannot take
// itself away again.
void TTreeViewAccess::Widget::UpdateExtent() {
  FExtentStale = false;
  int64_t Extent = 0;
  const int Rows = model() ? model()->rowCount() : 0;
  if (Tree && Rows > 0 && itemDelegate()) {
    const int First = std::min(TopRow(), Rows - 1);
    const int Bar = horizontalScrollBar()->sizeHint().height();
    const int Last = std::min(Rows - 1, First + (viewport()->height() + Bar) / RowHeight());
    const int64_t Indent = std::max(Tree->FIndent, 0);
    const int64_t Root = Tree->FShowRoot ? 1 : 0;
    QStyleOptionViewItem Option;
    initViewItemOption(&Option);
    const Model* M = View(Tree).Model;
    const TTreeNode* Node = TTreeShape::AtRow(Tree->FItems.get(), First);
    // The level follows the walk: asking each row's node would climb to the
    // top once per row.
    int64_t Level = Node ? Node->GetLevel() : 0;
    for (int Row = First; Node && Row <= Last; ++Row) {
      const int64_t Left = std::min((Level + Root) * Indent, FarRight);
      Extent = std::max(Extent, Left + itemDelegate()->sizeHint(Option, M->IndexAt(Row, Node)).width());
      if (Row == Last) break;
      const TTreeNode* Next = TTreeShape::NextRow(Node);
      if (!Next) break;
      if (Next->GetParent() == Node) {
        ++Level;
      } else {
        for (const TTreeNode* Up = Node; Up && Up->GetParent() != Next->GetParent(); Up = Up->GetParent()) --Level;
      }
      Node = Next;
    }
  }
  FExtent = static_cast<int>(std::min<int64_t>(Extent, std::numeric_limits<int>::max() / 2));
  horizontalScrollBar()->setRange(0, std::max(0, FExtent - viewport()->width()));
}

void TTreeViewAccess::Widget::RowsChanged() {
  FRowHeight = 0;
  updateGeometries();
  viewport()->update();
}

void TTreeViewAccess::Widget::scrollContentsBy(int, int Dy) {
  if (Dy != 0) ExtentChanged();  // other rows, other widths
  viewport()->update();
  updateEditorGeometries();
}

void TTreeViewAccess::Widget::dataChanged(const QModelIndex& TopLeft, const QModelIndex& BottomRight,
                                          const QList<int>& Roles) {
  QAbstractItemView::dataChanged(TopLeft, BottomRight, Roles);
  ExtentChanged();  // a label or an icon of another width
}

void TTreeViewAccess::Widget::rowsInserted(const QModelIndex& Parent, int Start, int End) {
  QAbstractItemView::rowsInserted(Parent, Start, End);
  RowsChanged();
}

void TTreeViewAccess::Widget::reset() {
  QAbstractItemView::reset();
  RowsChanged();
}

void TTreeViewAccess::Widget::resizeEvent(QResizeEvent* Event) {
  QAbstractItemView::resizeEvent(Event);
  updateGeometries();
}

void TTreeViewAccess::Widget::changeEvent(QEvent* Event) {
  QAbstractItemView::changeEvent(Event);
  if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) RowsChanged();
}

TTreeNode* TTreeViewAccess::Widget::CurrentNode() const {
  const QModelIndex Current = currentIndex();
  return Current.isValid() ? Model::NodeOf(Current) : nullptr;
}

QModelIndex TTreeViewAccess::Widget::moveCursor(CursorAction Action, Qt::KeyboardModifiers) {
  const int Rows = model() ? model()->rowCount() : 0;
  if (Rows == 0) return {};
  const QModelIndex Current = currentIndex();
  if (!Current.isValid()) return model()->index(0, 0);
  const int Row = Current.row();
  int To = Row;
  switch (Action) {
    case MoveUp:
    case MovePrevious:
      To = Row - 1;
      break;
    case MoveDown:
    case MoveNext:
      To = Row + 1;
      break;
    case MovePageUp:
      To = Row - RowsPerPage();
      break;
    case MovePageDown:
      To = Row + RowsPerPage();
      break;
    case MoveHome:
      To = 0;
      break;
    case MoveEnd:
      To = Rows - 1;
      break;
    case MoveLeft:
      // To the parent; collapsing first is the key handler's.
      if (TTreeNode* Parent = Model::NodeOf(Current)->GetParent()) return IndexOf(Tree, Parent);
      break;
    case MoveRight:
      // Into an expanded node: its first child is the next row.
      if (Model::NodeOf(Current)->GetExpanded() && TTreeShape::HasShownChildren(Model::NodeOf(Current))) To = Row + 1;
      break;
  }
  return model()->index(std::clamp(To, 0, Rows - 1), 0);
}

void TTreeViewAccess::Widget::setSelection(const QRect& Rect, QItemSelectionModel::SelectionFlags Command) {
  const QModelIndex Index = indexAt(Rect.topLeft());
  if (Index.isValid()) selectionModel()->select(Index, Command);
}

QRegion TTreeViewAccess::Widget::visualRegionForSelection(const QItemSelection& Selection) const {
  QRegion Region;
  for (const QItemSelectionRange& Range : Selection) {
    const QRect Top = visualRect(Range.topLeft());
    const QRect Bottom = visualRect(Range.bottomRight());
    Region += Top.united(Bottom).intersected(viewport()->rect());
  }
  return Region;
}

// ---------------------------------------------------------------------------
// Editing

bool TTreeViewAccess::Widget::edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) {
  if (!Tree) return false;
  // A press on the selected node that turned into a drag is not a click.
  if (Trigger == SelectedClicked && View(Tree).DraggedSincePress) return false;
  return QAbstractItemView::edit(Index, Trigger, Event);
}

void TTreeViewAccess::Widget::closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) {
  if (!Tree || Editor != View(Tree).Editor.data()) {
    QAbstractItemView::closeEditor(Editor, Hint);
    return;
  }
  TCustomTreeView* T = Tree;
  TCustomTreeView::TView& V = View(T);
  TTVItem Item;
  Item.Node = V.EditNode;
  Item.Accepted = Hint != QAbstractItemDelegate::RevertModelCache;
  // Untouched, the label comes back as it was, byte for byte: one that is
  // not valid UTF-8 would come back from the editor changed.
  const QString Typed = EditorText(V.Editor);
  Item.Text = Item.Node && Typed == V.EditOriginal ? Item.Node->GetText() : FromQString(Typed);
  const bool Silent = V.SilentClose;
  V.Editor = nullptr;
  V.EditNode = nullptr;
  V.EditOriginal.clear();
  // Tab would move on to edit the next line; a tree label edit just ends.
  if (Hint == QAbstractItemDelegate::EditNextItem || Hint == QAbstractItemDelegate::EditPreviousItem)
    Hint = QAbstractItemDelegate::SubmitModelCache;
  QAbstractItemView::closeEditor(Editor, Hint);
  viewport()->update();
  if (Item.Node && !Silent) Dispatch(T, [&] { T->Edit(Item); });
}

// ---------------------------------------------------------------------------
// Painting

void TTreeViewAccess::Widget::TLines::Start(const TTreeNode* Node) {
  Path.clear();
  for (const TTreeNode* N = Node; N; N = N->GetParent()) Path.push_back(N);
  std::reverse(Path.begin(), Path.end());
  Continues.assign(Path.size(), false);
  for (std::size_t I = 0; I < Path.size(); ++I) Continues[I] = TTreeShape::NextShown(Path[I]) != nullptr;
}

void TTreeViewAccess::Widget::TLines::Advance(const TTreeNode* Node) {
  if (!Node) return;
  const TTreeNode* Parent = Node->GetParent();
  // The first child of the last row's node, or the next sibling of it or
  // of one of its ancestors.
  if (!Path.empty() && Parent && Path.back() == Parent) {
    Path.push_back(Node);
  } else {
    while (!Path.empty() && Path.back()->GetParent() != Parent) Path.pop_back();
    if (Path.empty())
      Path.push_back(Node);
    else
      Path.back() = Node;
  }
  Continues.resize(Path.size());
  Continues.back() = TTreeShape::NextShown(Node) != nullptr;
}

void TTreeViewAccess::Widget::paintEvent(QPaintEvent* Event) {
  QPainter Painter(viewport());
  const int Rows = model() ? model()->rowCount() : 0;
  if (!Tree || Rows == 0) return;
  const int Height = RowHeight(), Top = TopRow();
  const QRect Area = Event->rect();
  const int First = Top + std::max(0, Area.top()) / Height;
  const int Last = std::min(Rows - 1, Top + std::max(0, Area.bottom()) / Height);
  if (First > Last) return;
  QStyleOptionViewItem Base;
  initViewItemOption(&Base);
  const Model* M = View(Tree).Model;
  const TTreeNode* Node = TTreeShape::AtRow(Tree->FItems.get(), First);
  TLines Lines;
  Lines.Start(Node);
  for (int Row = First; Node && Row <= Last; ++Row) {
    PaintRow(&Painter, Base, M->IndexAt(Row, Node), Lines);
    if (Row == Last) break;
    Node = TTreeShape::NextRow(Node);
    Lines.Advance(Node);
  }
}

// A row: the highlight of a selected line across its branch columns, the
// branch lines and button, then the icon and label by the delegate, which
// paints its own highlight.
void TTreeViewAccess::Widget::PaintRow(QPainter* Painter, const QStyleOptionViewItem& Base, const QModelIndex& Index,
                                       const TLines& Lines) {
  const TTreeNode* Node = Lines.Path.back();
  const QRect Line = visualRect(Index);
  const int64_t Columns = static_cast<int64_t>(Lines.Path.size()) - 1 + (Tree->FShowRoot ? 1 : 0);
  const int Left = static_cast<int>(std::min({Columns * std::max(Tree->FIndent, 0), FarRight,
                                              static_cast<int64_t>(Line.width())}));
  const QRect Branches = QStyle::visualRect(layoutDirection(), Line, QRect(Line.left(), Line.top(), Left, Line.height()));
  const QRect Content =
      QStyle::visualRect(layoutDirection(), Line, QRect(Line.left() + Left, Line.top(), Line.width() - Left, Line.height()));

  QStyleOptionViewItem Option = Base;
  Option.rect = Content;
  // While a drag would drop on a node, that node shows as the selected line
  // and the selection does not (the delegate says the same of the label).
  const TTreeNode* Target = Tree->FDropTarget;
  const bool Selected = Target ? Node == Target : selectionModel() && selectionModel()->isSelected(Index);
  if (Selected) Option.state |= QStyle::State_Selected;
  if (Index == currentIndex() && hasFocus()) Option.state |= QStyle::State_HasFocus;
  const QRect BranchesShown = Branches.intersected(viewport()->rect());
  if (Selected && (Target || Delegate::SelectionShown(Tree)) && !BranchesShown.isEmpty()) {
    const QPalette::ColorGroup Group = !(Option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : Option.state & QStyle::State_Active  ? QPalette::Active
                                                                               : QPalette::Inactive;
    Painter->fillRect(BranchesShown, Option.palette.brush(Group, QPalette::Highlight));
  }
  PaintBranches(Painter, Line, Node, Lines);
  if (!Content.isEmpty()) itemDelegate()->paint(Painter, Option, Index);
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
// node's lines meet, so the lines leave it room. Only the columns inside the
// viewport are drawn: a node a million levels down has a million columns.
void TTreeViewAccess::Widget::PaintBranches(QPainter* Painter, const QRect& Line, const TTreeNode* Node,
                                            const TLines& Lines) const {
  const int Indent = std::max(Tree->FIndent, 0);
  const int64_t Level = static_cast<int64_t>(Lines.Path.size()) - 1;
  const int64_t Columns = Level + (Tree->FShowRoot ? 1 : 0);
  if (Columns <= 0 || Indent == 0) return;
  const bool Reverse = isRightToLeft();
  // The columns the viewport shows lie From to To from the line's leading edge.
  const int64_t From = horizontalOffset(), To = From + viewport()->width();
  // The left edge of the column Back columns before the node's own, or
  // nothing when it lies outside the line or the viewport.
  const auto ColumnLeft = [&](int64_t Back) -> std::optional<int> {
    const int64_t X = (Columns - 1 - Back) * Indent;
    if (X < 0 || X >= Line.width() || X + Indent <= From || X >= To) return std::nullopt;
    return Reverse ? static_cast<int>(Line.right() + 1 - X - Indent) : static_cast<int>(Line.left() + X);
  };
  const int Mid = Line.center().y();
  // While filtered, children all hidden are none: no button, no line down.
  const bool HasChildren = TTreeShape::HasShownChildren(Node);
  if (Tree->FShowLines) {
    const int Gap = HasChildren && Tree->FShowButtons ? 5 : 0;  // half the button's room
    const QBrush Dots(palette().color(QPalette::Dark), Qt::Dense4Pattern);
    const QPoint Origin = Painter->brushOrigin();
    Painter->setBrushOrigin(0, 0);  // dots of rows above and below line up
    const auto Vertical = [&](int X, int Top, int Bottom) {
      if (Bottom > Top) Painter->fillRect(X, Top, 1, Bottom - Top, Dots);
    };
    if (const auto Left = ColumnLeft(0)) {
      const int X = *Left + Indent / 2;
      // Up to the sibling above, or to the parent (whose icon sits above this
      // column); a first top-level node starts at its own middle.
      if (TTreeShape::PrevShown(Node) || Level > 0) Vertical(X, Line.top(), Mid - Gap);
      if (Lines.Continues.back()) Vertical(X, Mid + Gap + 1, Line.bottom() + 1);
      if (Reverse)
        Painter->fillRect(*Left, Mid, Indent / 2 - Gap, 1, Dots);
      else
        Painter->fillRect(X + Gap + 1, Mid, *Left + Indent - X - Gap - 1, 1, Dots);
    }
    // Ancestors' columns, those on screen only: the column Back before the
    // node's own belongs to the ancestor Back levels up.
    const int64_t FirstBack = std::max<int64_t>(1, Columns - 1 - std::min<int64_t>(To, Line.width()) / Indent);
    for (int64_t Back = FirstBack; Back < Columns && Back <= Level; ++Back) {
      if ((Columns - Back) * Indent <= From) break;  // this column and those before it are scrolled away
      if (Lines.Continues[static_cast<std::size_t>(Level - Back)])
        if (const auto Left = ColumnLeft(Back)) Vertical(*Left + Indent / 2, Line.top(), Line.bottom() + 1);
    }
    Painter->setBrushOrigin(Origin);
  }
  if (Tree->FShowButtons && HasChildren) {
    if (const auto Left = ColumnLeft(0)) {
      QStyleOption Option;
      Option.initFrom(this);
      Option.rect = QRect(*Left, Line.top(), Indent, Line.height());
      Option.state = QStyle::State_Children | (Node->GetExpanded() ? QStyle::State_Open : QStyle::State_None);
      if (isEnabled()) Option.state |= QStyle::State_Enabled;
      style()->drawPrimitive(QStyle::PE_IndicatorBranch, &Option, Painter, this);
    }
  }
}

// ---------------------------------------------------------------------------
// Mouse and keys

TTreeNode* TTreeViewAccess::Widget::ButtonAt(const QPoint& Point) const {
  if (!Tree || !Tree->FShowButtons) return nullptr;
  const QModelIndex Index = indexAt(Point);
  if (!Index.isValid()) return nullptr;
  TTreeNode* Node = Model::NodeOf(Index);
  if (!TTreeShape::HasShownChildren(Node)) return nullptr;
  const int Left = ContentLeft(Node), Indent = std::max(Tree->FIndent, 0);
  if (Left == 0 || Indent == 0) return nullptr;  // a top-level node without ShowRoot has no column
  const int X = LineX(Point);
  return X >= Left - Indent && X < Left ? Node : nullptr;
}

void TTreeViewAccess::Widget::mousePressEvent(QMouseEvent* Event) {
  if (Tree) View(Tree).DraggedSincePress = false;
  // A right click only selects when asked to; the press still reaches the
  // control's own mouse handling, which is outside the widget.
  if (Tree && Event->button() == Qt::RightButton && !Tree->FRightClickSelect) return;
  if (Event->button() == Qt::LeftButton) {
    if (TTreeNode* Node = ButtonAt(Event->position().toPoint())) {
      UserExpand(Tree, Node, !Node->GetExpanded());
      return;
    }
  }
  QAbstractItemView::mousePressEvent(Event);
}

void TTreeViewAccess::Widget::mouseMoveEvent(QMouseEvent* Event) {
  // The widget would drag-select with the left button down; on this tree a
  // press and move is a drag of the pressed node, run by the control.
  if (Event->buttons() & Qt::LeftButton) return;
  QAbstractItemView::mouseMoveEvent(Event);
}

void TTreeViewAccess::Widget::mouseDoubleClickEvent(QMouseEvent* Event) {
  const QPoint Point = Event->position().toPoint();
  if (Event->button() == Qt::LeftButton) {
    if (TTreeNode* Node = ButtonAt(Point)) {  // a second press on the button
      UserExpand(Tree, Node, !Node->GetExpanded());
      return;
    }
  }
  QPersistentModelIndex Index = indexAt(Point);
  QAbstractItemView::mouseDoubleClickEvent(Event);
  // A double click on a node with children opens or closes it.
  if (Tree && Event->button() == Qt::LeftButton && Index.isValid()) {
    TTreeNode* Node = Model::NodeOf(Index);
    if (Node->HasChildren()) UserExpand(Tree, Node, !Node->GetExpanded());
  }
}

void TTreeViewAccess::Widget::keyPressEvent(QKeyEvent* Event) {
  if (!Tree || state() == EditingState) {
    QAbstractItemView::keyPressEvent(Event);
    return;
  }
  TCustomTreeView* T = Tree;
  // "*" expands the whole subtree, each node hearing of it.
  if (Event->key() == Qt::Key_Asterisk || Event->text() == u"*") {
    if (TTreeNode* N = T->FSelected) Dispatch(T, [&] { N->Expand(true); });
    return;
  }
  TTreeNode* Current = CurrentNode();
  if (Current && Current->HasChildren()) {
    const bool Expanded = Current->GetExpanded();
    const int Key = Event->key();
    // Left closes an open node (else goes to its parent), Right opens a
    // closed one (else goes to its first child); + and - open and close.
    if ((Key == Qt::Key_Left && Expanded && !isRightToLeft()) || (Key == Qt::Key_Right && Expanded && isRightToLeft()) ||
        (Key == Qt::Key_Minus && Expanded)) {
      UserExpand(T, Current, false);
      return;
    }
    if ((Key == Qt::Key_Right && !Expanded && !isRightToLeft()) || (Key == Qt::Key_Left && !Expanded && isRightToLeft()) ||
        (Key == Qt::Key_Plus && !Expanded)) {
      UserExpand(T, Current, true);
      return;
    }
  }
  QAbstractItemView::keyPressEvent(Event);
}

// The selection's look depends on the focus (HideSelection).
void TTreeViewAccess::Widget::focusInEvent(QFocusEvent* Event) {
  QAbstractItemView::focusInEvent(Event);
  viewport()->update();
}

void TTreeViewAccess::Widget::focusOutEvent(QFocusEvent* Event) {
  QAbstractItemView::focusOutEvent(Event);
  viewport()->update();
}

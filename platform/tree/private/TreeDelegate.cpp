#include "TreeDelegate_p.h"

#include "platform/Forms.h"

#include "TreeFilter_p.h"
#include "TreeLongEditor_p.h"
#include "TreeModel_p.h"
#include "TreeWidget_p.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <limits>

QWidget* TTreeViewAccess::Delegate::createEditor(QWidget* Parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& Index) const {
  if (!Tree || !Index.isValid()) return nullptr;
  TCustomTreeView* T = Tree;
  TTreeNode* N = static_cast<TTreeNode*>(Index.internalPointer());
  bool Allow = false;
  Dispatch(T, [&] { Allow = T->CanEdit(N); });
  if (!Allow || !Tree) return nullptr;
  // A child of the viewport: focus-wise it is the tree.
  QWidget* Editor;
  if (N->GetTextView().size() > LongLabel) {
    Editor = new LongEditor(Parent);
  } else {
    auto* Line = new QLineEdit(Parent);
    Line->setFrame(true);
    Line->setMaxLength(std::numeric_limits<int>::max());
    Editor = Line;
  }
  TCustomTreeView::TView& V = View(T);
  V.Editor = Editor;
  V.EditNode = N;
  return Editor;
}

void TTreeViewAccess::Delegate::setEditorData(QWidget* Editor, const QModelIndex& Index) const {
  if (!Index.isValid() || !Tree) return;
  TCustomTreeView::TView& V = View(Tree);
  V.EditOriginal = Index.data(Qt::EditRole).toString();
  if (auto* Line = qobject_cast<QLineEdit*>(Editor)) {
    Line->setText(V.EditOriginal);
  } else if (auto* Long = dynamic_cast<LongEditor*>(Editor)) {
    // As the view does with a line editor: the whole label selected.
    Long->setText(V.EditOriginal);
    Long->selectAll();
  }
}

void TTreeViewAccess::Delegate::updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option,
                                                     const QModelIndex& Index) const {
  QStyleOptionViewItem Content = Option;
  if (Tree && View(Tree).Widget) {
    // The line may reach far past the viewport; an editor beyond its edge
    // would take typing out of sight.
    const QWidget* Viewport = View(Tree).Widget->viewport();
    QRect Rect = View(Tree).Widget->ContentRect(Index);
    Rect.setLeft(std::max(Rect.left(), 0));
    Rect.setRight(std::min(Rect.right(), Viewport->width() - 1));
    Content.rect = Rect;
  }
  QStyledItemDelegate::updateEditorGeometry(Editor, Content, Index);
}

// With HideSelection, the selected line shows as selected only while the tree
// (or its editor) has the focus. No window active counts as no focus: under X
// without a window manager nobody hands the activation back to the main
// window when a message box closes, though the keys still reach the tree.
bool TTreeViewAccess::Delegate::SelectionShown(const TCustomTreeView* Tree) {
  if (!Tree->GetHideSelection()) return true;
  const QWidget* W = View(Tree).Widget;
  const QWidget* F = QApplication::focusWidget();
  return W && F && (F == W || W->isAncestorOf(F));
}

void TTreeViewAccess::Delegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
  QStyledItemDelegate::initStyleOption(Option, Index);
  if (!Tree) return;
  if (Index.isValid() && static_cast<const TTreeNode*>(Index.internalPointer())->GetCut())
    Option->state &= ~QStyle::State_Enabled;
  // While a drag would drop on a node, that node shows as the selected one.
  if (TTreeNode* Target = Tree->FDropTarget) {
    if (Index.internalPointer() == Target)
      Option->state |= QStyle::State_Selected | QStyle::State_Active;
    else
      Option->state &= ~QStyle::State_Selected;
    return;
  }
  if (!SelectionShown(Tree)) Option->state &= ~QStyle::State_Selected;
}

// A label cut short at the tree's edge shows whole in a tooltip; one that
// fits shows none.
bool TTreeViewAccess::Delegate::helpEvent(QHelpEvent* Event, QAbstractItemView* View,
                                          const QStyleOptionViewItem& Option, const QModelIndex& Index) {
  if (!Event || Event->type() != QEvent::ToolTip || !Index.isValid() || !Tree)
    return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
  QStyleOptionViewItem Item = Option;
  initStyleOption(&Item, Index);
  const QWidget* Viewport = View->viewport();
  // The label's part of the line, right of the branch columns.
  Item.rect = Tree && TTreeViewAccess::View(Tree).Widget
                  ? TTreeViewAccess::View(Tree).Widget->ContentRect(Index).intersected(Viewport->rect())
                  : View->visualRect(Index).intersected(Viewport->rect());
  const QStyle* Style = View->style();
  const QRect Text = Style->subElementRect(QStyle::SE_ItemViewItemText, &Item, View);
  const int Needed = Item.fontMetrics.horizontalAdvance(Item.text) +
                     2 * (Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1);
  if (Needed <= Text.width()) {
    QToolTip::hideText();
    Event->ignore();
    return true;
  }
  QToolTip::showText(Event->globalPos(), Item.text, View->viewport(), Item.rect);
  return true;
}

void TTreeViewAccess::Delegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                      const QModelIndex& Index) const {
  const TTreeFilter* Filter = Tree ? FilterOf(Tree) : nullptr;
  const TTreeNode* Node = Model::NodeOf(Index);
  if (!Filter || !Filter->Search() || !Node || !Tree->IsMatch(Node)) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  const std::string_view Label = Node->GetTextView();
  const auto [First, Last] = Filter->Search()->Find(Label);
  QStyleOptionViewItem Item = Option;
  initStyleOption(&Item, Index);
  const QString Text = Item.text;
  // Where the match lies in the text drawn (cut short past a length).
  const auto Units = [&](std::size_t Bytes) {
    return static_cast<qsizetype>(QString::fromUtf8(Label.data(), static_cast<qsizetype>(std::min(Bytes, Label.size()))).size());
  };
  const qsizetype From = First == std::string_view::npos ? 0 : std::min(Units(First), Text.size());
  const qsizetype To = First == std::string_view::npos ? 0 : std::min(Units(Last), Text.size());
  if (From >= To) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  const QWidget* W = Item.widget;
  QStyle* Style = W ? W->style() : QApplication::style();
  // The line without its text, then the text in three runs.
  Item.text.clear();
  Style->drawControl(QStyle::CE_ItemViewItem, &Item, Painter, W);
  Item.text = Text;
  const int Margin = Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, W) + 1;
  const QRect Area = Style->subElementRect(QStyle::SE_ItemViewItemText, &Item, W).adjusted(Margin, 0, -Margin, 0);
  const QPalette::ColorGroup Group = !(Item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : Item.state & QStyle::State_Active    ? QPalette::Active
                                                                            : QPalette::Inactive;
  Painter->save();
  Painter->setClipRect(Area);
  Painter->setPen(Item.palette.color(Group, Item.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
  QFont Bold = Item.font;
  Bold.setBold(true);
  const bool Reverse = Item.direction == Qt::RightToLeft;
  int X = Reverse ? Area.right() : Area.left();
  const QString Runs[3] = {Text.left(From), Text.mid(From, To - From), Text.mid(To)};
  for (int R = 0; R < 3; ++R) {
    if (Runs[R].isEmpty()) continue;
    const QFont& Font = R == 1 ? Bold : Item.font;
    Painter->setFont(Font);
    const int Width = QFontMetrics(Font).horizontalAdvance(Runs[R]);
    const QRect Run(Reverse ? X - Width : X, Area.top(), Width, Area.height());
    Painter->drawText(Run, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, Runs[R]);
    X += Reverse ? -Width : Width;
  }
  Painter->restore();
}

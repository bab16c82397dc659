#include "platform/ComCtrls.h"

#include "platform/Forms.h"
#include "platform/Locale.h"

#include "Controls_p.h"
#include "ImgList_p.h"
#include "QtGlue_p.h"
#include "TreeView_p.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

using PlatformInternal::FromQString;
using PlatformInternal::ToQString;

// Under AddressSanitizer the rooms of the node blocks are poisoned while no
// node lives in them, so that a node used after its deletion is reported as
// it would be with one allocation per node.
#if defined(__SANITIZE_ADDRESS__)
#define TREE_NODE_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREE_NODE_POISONING 1
#endif
#endif
#ifdef TREE_NODE_POISONING
#include <sanitizer/asan_interface.h>
#define POISON_ROOM(Address, Bytes) ASAN_POISON_MEMORY_REGION(Address, Bytes)
#define UNPOISON_ROOM(Address, Bytes) ASAN_UNPOISON_MEMORY_REGION(Address, Bytes)
#else
#define POISON_ROOM(Address, Bytes) ((void)(Address), (void)(Bytes))
#define UNPOISON_ROOM(Address, Bytes) ((void)(Address), (void)(Bytes))
#endif

// How the pieces fit:
//
// TTreeNodes/TTreeNode are the truth: structure, text, images, the expanded
// flags and (in TCustomTreeView) the selection. The widget is a QTreeView over
// a thin model whose internal pointers are the nodes themselves; the store
// tells the model of every change as it happens, except during a bulk update,
// when the model reports no rows at all and is reset once at the end. Qt's
// current index follows the selected node; the widget's own attempts to move
// it (clicks, keys) are turned into SetSelected, which may be refused.
//
// "Sync" marks the stretches where we drive the widget ourselves, so that the
// signals it answers with are not mistaken for the user's doing.

struct TTreeViewAccess {
  class Model;
  class Selection;
  class Delegate;
  class Widget;

  static TTreeNode* Root(const TTreeNodes* Nodes) { return Nodes->FRoot.get(); }
  static TCustomTreeView::TView& View(const TCustomTreeView* Tree) { return *Tree->FView; }
  static bool Live(const TCustomTreeView* Tree);
  static QModelIndex IndexOf(const TCustomTreeView* Tree, const TTreeNode* Node);

  // Store -> widget.
  static void SyncCurrent(TCustomTreeView* Tree);
  static void SyncExpanded(TCustomTreeView* Tree, TTreeNode* Node);
  static void NodeChanged(TCustomTreeView* Tree, TTreeNode* Node);
  static void CloseEditorSilently(TCustomTreeView* Tree);
  static void ResetWidget(TCustomTreeView* Tree, bool Empty);

  // Widget -> store.
  static void WidgetExpanded(TCustomTreeView* Tree, const QModelIndex& Index, bool Expanded);
  static bool StartEdit(TCustomTreeView* Tree, TTreeNode* Node);
  static void EndEdit(TCustomTreeView* Tree, TTreeNode* Node, bool Cancel);
  static void SortChildren(TTreeNodes* Nodes, TTreeNode* Parent, const TTVCompare& SortProc, intptr_t Data,
                           bool Recurse);
  static void SetNodeExpanded(TTreeNode* Node, bool Value);
  // Node, and with Recurse every node below it, in tree order; each asks and
  // tells its own events.
  static void SetSubtreeExpanded(TTreeNode* Node, bool Value, bool Recurse);
  static void ExpandAncestors(TTreeNode* Node);  // the top one first
  // A node that lost its last child stops being expanded.
  static void CollapseIfChildless(TTreeNode* Node);
  // The tree is being torn down: no handler hears of the nodes going.
  static bool Quiet(const TCustomTreeView* Tree);
  // Frees a subtree without recursion (a chain of a million nodes must not
  // exhaust the stack); returns how many nodes went.
  static int FreeSubtree(TTreeNode* Node);
};

struct TCustomTreeView::TView {
  TTreeViewAccess::Model* Model = nullptr;
  TTreeViewAccess::Selection* Selection = nullptr;
  TTreeViewAccess::Delegate* Delegate = nullptr;
  // The widget (and with it the model, selection model and delegate, its
  // children) may go before the tree when the window holding it is torn down.
  QPointer<TTreeViewAccess::Widget> Widget;
  int Sync = 0;
  QPointer<QLineEdit> Editor;
  TTreeNode* EditNode = nullptr;
  bool SilentClose = false;
  bool DraggedSincePress = false;
  bool InData = false;
  bool Destroying = false;
};

namespace {

class TSyncGuard {
public:
  explicit TSyncGuard(int& Counter) : FCounter(Counter) { ++FCounter; }
  ~TSyncGuard() { --FCounter; }
  TSyncGuard(const TSyncGuard&) = delete;
  TSyncGuard& operator=(const TSyncGuard&) = delete;

private:
  int& FCounter;
};


}  // namespace

// ---------------------------------------------------------------------------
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

QVariant TTreeViewAccess::Model::data(const QModelIndex& Index, int Role) const {
  if (!Tree || Empty || !Index.isValid()) return {};
  TTreeNode* N = NodeOf(Index);
  switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return ToQString(N->FText);
    case Qt::DecorationRole: {
      TImageList* Images = Tree->FImages;
      if (!Images) return {};
      TCustomTreeView::TView& V = View(Tree);
      const bool Selected = N == Tree->FSelected;
      // The handlers may set the node's indexes; that must not signal a change
      // from inside a paint.
      V.InData = true;
      Dispatch(Tree, [&] {
        if (Selected)
          Tree->OnGetSelectedIndex(Tree, N);
        else
          Tree->OnGetImageIndex(Tree, N);
      });
      V.InData = false;
      const QPixmap P = ImageListPixmap(Images, Selected ? N->FSelectedIndex : N->FImageIndex);
      if (P.isNull()) return {};
      QIcon Icon;
      Icon.addPixmap(P, QIcon::Normal);
      Icon.addPixmap(P, QIcon::Selected);  // drawn as it is, not tinted
      return Icon;
    }
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------
// The selection model: only we move the current index and the selection. What
// the widget asks for on the user's behalf becomes SetSelected.
class TTreeViewAccess::Selection final : public QItemSelectionModel {
public:
  Selection(TCustomTreeView* ATree, QAbstractItemModel* AModel, QObject* Parent)
      : QItemSelectionModel(AModel, Parent), Tree(ATree) {}

  TCustomTreeView* Tree;

  bool Ours() const { return !Tree || View(Tree).Sync > 0; }

  void setCurrentIndex(const QModelIndex& Index, QItemSelectionModel::SelectionFlags Command) override {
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

  void select(const QModelIndex& Index, QItemSelectionModel::SelectionFlags Command) override {
    if (Ours()) QItemSelectionModel::select(Index, Command);
  }
  void select(const QItemSelection& Items, QItemSelectionModel::SelectionFlags Command) override {
    if (Ours()) QItemSelectionModel::select(Items, Command);
  }
};

// ---------------------------------------------------------------------------
// The delegate opens the in-place editor (asking the tree first) and leaves
// the model alone when it closes: the label changes through Edit.
class TTreeViewAccess::Delegate final : public QStyledItemDelegate {
public:
  Delegate(TCustomTreeView* ATree, QObject* Parent) : QStyledItemDelegate(Parent), Tree(ATree) {}

  TCustomTreeView* Tree;

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& Index) const override {
    if (!Tree || !Index.isValid()) return nullptr;
    TCustomTreeView* T = Tree;
    TTreeNode* N = static_cast<TTreeNode*>(Index.internalPointer());
    bool Allow = false;
    Dispatch(T, [&] { Allow = T->CanEdit(N); });
    if (!Allow || !Tree) return nullptr;
    auto* Editor = new QLineEdit(Parent);  // a child of the viewport: focus-wise it is the tree
    Editor->setFrame(true);
    TCustomTreeView::TView& V = View(T);
    V.Editor = Editor;
    V.EditNode = N;
    return Editor;
  }

  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    if (auto* E = qobject_cast<QLineEdit*>(Editor); E && Index.isValid())
      E->setText(ToQString(static_cast<TTreeNode*>(Index.internalPointer())->FText));
  }

  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

  void TextOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const { initStyleOption(Option, Index); }

protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;
};

// ---------------------------------------------------------------------------
class TTreeViewAccess::Widget final : public QTreeView {
public:
  explicit Widget(TCustomTreeView* ATree) : Tree(ATree) {}
  using QTreeView::edit;

  TCustomTreeView* Tree;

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
  bool edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) override {
    if (!Tree) return false;
    // A press on the selected node that turned into a drag is not a click.
    if (Trigger == SelectedClicked && View(Tree).DraggedSincePress) return false;
    return QTreeView::edit(Index, Trigger, Event);
  }

  void closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) override {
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

  void mousePressEvent(QMouseEvent* Event) override {
    if (Tree) View(Tree).DraggedSincePress = false;
    // A right click only selects when asked to; the press still reaches the
    // control's own mouse handling, which is outside the widget.
    if (Tree && Event->button() == Qt::RightButton && !Tree->FRightClickSelect) return;
    QTreeView::mousePressEvent(Event);
  }

  void mouseMoveEvent(QMouseEvent* Event) override {
    // The widget would drag-select with the left button down; on this tree a
    // press and move is a drag of the pressed node, run by the control.
    if (Event->buttons() & Qt::LeftButton) return;
    QTreeView::mouseMoveEvent(Event);
  }

  void keyPressEvent(QKeyEvent* Event) override {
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

  void focusInEvent(QFocusEvent* Event) override {
    QTreeView::focusInEvent(Event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* Event) override {
    QTreeView::focusOutEvent(Event);
    viewport()->update();
  }

  void drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  void drawBranches(QPainter* Painter, const QRect& Rect, const QModelIndex& Index) const override;
};

namespace {

// With HideSelection, the selected line shows as selected only while the tree
// (or its editor) has the focus. No window active counts as no focus: under X
// without a window manager nobody hands the activation back to the main
// window when a message box closes, though the keys still reach the tree.
bool SelectionShown(const TCustomTreeView* Tree) {
  if (!Tree->GetHideSelection()) return true;
  const QWidget* W = TTreeViewAccess::View(Tree).Widget;
  const QWidget* F = QApplication::focusWidget();
  return W && F && (F == W || W->isAncestorOf(F));
}

}  // namespace

void TTreeViewAccess::Delegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
  QStyledItemDelegate::initStyleOption(Option, Index);
  if (Tree && !SelectionShown(Tree)) Option->state &= ~QStyle::State_Selected;
}

// The widget fills the branch area of a selected line itself, from the
// selection alone, with the highlight brush of the option it is given; the
// delegate's rule must hold there too, or a hidden selection stays half drawn.
void TTreeViewAccess::Widget::drawRow(QPainter* Painter, const QStyleOptionViewItem& Option,
                                      const QModelIndex& Index) const {
  if (!Tree || SelectionShown(Tree)) {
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

// ---------------------------------------------------------------------------
bool TTreeViewAccess::Live(const TCustomTreeView* Tree) {
  return Tree && Tree->FView && Tree->FView->Widget && !Tree->FView->Destroying && Tree->FItems &&
         !Tree->FItems->Updating();
}

QModelIndex TTreeViewAccess::IndexOf(const TCustomTreeView* Tree, const TTreeNode* Node) {
  return View(Tree).Model->IndexOfNode(Node);
}

void TTreeViewAccess::SyncCurrent(TCustomTreeView* Tree) {
  if (!Live(Tree)) return;
  TCustomTreeView::TView& V = View(Tree);
  const QModelIndex I = IndexOf(Tree, Tree->FSelected);
  if (V.Selection->currentIndex() == I && (!I.isValid() || V.Selection->isSelected(I))) return;
  TSyncGuard G(V.Sync);
  if (I.isValid()) {
    V.Selection->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect);
  } else {
    V.Selection->clearSelection();
    V.Selection->clearCurrentIndex();
  }
}

void TTreeViewAccess::SyncExpanded(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree)) return;
  TCustomTreeView::TView& V = View(Tree);
  const QModelIndex I = IndexOf(Tree, Node);
  if (!I.isValid() || V.Widget->isExpanded(I) == Node->FExpanded) return;
  TSyncGuard G(V.Sync);
  V.Widget->setExpanded(I, Node->FExpanded);
}

void TTreeViewAccess::NodeChanged(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree) || View(Tree).InData) return;
  const QModelIndex I = IndexOf(Tree, Node);
  if (I.isValid()) emit View(Tree).Model->dataChanged(I, I);
}

void TTreeViewAccess::CloseEditorSilently(TCustomTreeView* Tree) {
  TCustomTreeView::TView& V = View(Tree);
  if (!V.Editor || !V.Widget) return;
  V.SilentClose = true;
  V.Widget->CloseEditor(V.Editor, true);
  V.SilentClose = false;
}

// Empty: the widget shows no rows (the start of a bulk update); otherwise it
// is rebuilt from the store, expanded state and selection included.
void TTreeViewAccess::ResetWidget(TCustomTreeView* Tree, bool Empty) {
  TCustomTreeView::TView& V = View(Tree);
  if (!V.Widget || V.Destroying) return;
  if (Empty) CloseEditorSilently(Tree);
  TSyncGuard G(V.Sync);
  V.Model->beginResetModel();
  V.Model->Empty = Empty;
  V.Model->endResetModel();
  if (Empty) return;
  // The reset forgot which rows were expanded. Right after a reset the widget
  // only records these (its layout is pending), so this is cheap per node.
  for (TTreeNode* N = Tree->FItems->GetFirstNode(); N; N = N->GetNext())
    if (N->FExpanded) V.Widget->setExpanded(IndexOf(Tree, N), true);
}

void TTreeViewAccess::WidgetExpanded(TCustomTreeView* Tree, const QModelIndex& Index, bool Expanded) {
  TCustomTreeView::TView& V = View(Tree);
  if (V.Sync > 0 || !Index.isValid()) return;
  TTreeNode* N = static_cast<TTreeNode*>(Index.internalPointer());
  if (N->FExpanded == Expanded) return;
  // The widget has already changed; when the tree refuses (or its handler
  // raises), put the widget back.
  bool Allow = false;
  Dispatch(Tree, [&] { Allow = Expanded ? Tree->CanExpand(N) : Tree->CanCollapse(N); });
  if (!Allow) {
    SyncExpanded(Tree, N);
    return;
  }
  N->FExpanded = Expanded;
  Dispatch(Tree, [&] {
    if (Expanded) {
      Tree->Expand(N);
    } else {
      if (Tree->FSelected && Tree->FSelected->HasAsParent(N)) Tree->SetSelected(N);
      Tree->Collapse(N);
    }
  });
}

void TTreeViewAccess::SetNodeExpanded(TTreeNode* Node, bool Value) {
  if (Node->FExpanded == Value || (Value && Node->FChildren.empty())) return;
  TCustomTreeView* Tree = Node->GetTreeView();
  if (!(Value ? Tree->CanExpand(Node) : Tree->CanCollapse(Node))) return;
  Node->FExpanded = Value;
  SyncExpanded(Tree, Node);
  if (Value) {
    Tree->Expand(Node);
  } else {
    // The selection never hides under a collapsed node.
    if (Tree->FSelected && Tree->FSelected->HasAsParent(Node)) Tree->SetSelected(Node);
    Tree->Collapse(Node);
  }
}

// Told row by row, the laid-out widget took time in proportion to the rows
// below each one: "*" on the root of a million nodes never came back. So the
// layout is put off before every step (a handler may have forced it in the
// meantime, and so may the selection moving up on a collapse), and the widget
// lays the rows out once, when next asked or painted.
void TTreeViewAccess::SetSubtreeExpanded(TTreeNode* Node, bool Value, bool Recurse) {
  TCustomTreeView* Tree = Node->GetTreeView();
  const auto Step = [Tree, Value, Recurse](TTreeNode* N) {
    if (Recurse && Live(Tree)) View(Tree).Widget->DeferLayout();
    N->SetExpanded(Value);
  };
  Step(Node);
  if (!Recurse) return;
  // The children are read after their parent's step: an OnExpanding handler
  // may have just added them.
  std::vector<TTreeNode*> Work(Node->FChildren.rbegin(), Node->FChildren.rend());
  while (!Work.empty()) {
    TTreeNode* N = Work.back();
    Work.pop_back();
    Step(N);
    Work.insert(Work.end(), N->FChildren.rbegin(), N->FChildren.rend());
  }
}

void TTreeViewAccess::ExpandAncestors(TTreeNode* Node) {
  std::vector<TTreeNode*> Ancestors;
  for (TTreeNode* A = Node->GetParent(); A; A = A->GetParent()) Ancestors.push_back(A);
  for (auto It = Ancestors.rbegin(); It != Ancestors.rend(); ++It) (*It)->SetExpanded(true);
}

void TTreeViewAccess::CollapseIfChildless(TTreeNode* Node) {
  // The hidden root (no parent) is never expanded.
  if (!Node->FParent || !Node->FChildren.empty() || !Node->FExpanded) return;
  Node->FExpanded = false;
  SyncExpanded(Node->GetTreeView(), Node);
}

bool TTreeViewAccess::Quiet(const TCustomTreeView* Tree) {
  return View(Tree).Destroying || Tree->GetComponentState().Contains(csDestroying);
}

bool TTreeViewAccess::StartEdit(TCustomTreeView* Tree, TTreeNode* Node) {
  if (!Live(Tree) || !Node) return false;
  TCustomTreeView::TView& V = View(Tree);
  if (V.Editor) {
    if (V.EditNode == Node) return true;
    V.Widget->CloseEditor(V.Editor, false);  // editing another label ends the current one
  }
  // Editing a label selects its node, as a click would.
  Tree->SetSelected(Node);
  if (Tree->FSelected != Node) return false;
  Node->MakeVisible();
  if (!Live(Tree)) return false;
  V.Widget->OpenEditor(IndexOf(Tree, Node));
  return V.Editor && V.EditNode == Node;
}

void TTreeViewAccess::EndEdit(TCustomTreeView* Tree, TTreeNode* Node, bool Cancel) {
  TCustomTreeView::TView& V = View(Tree);
  if (V.Editor && V.EditNode == Node) V.Widget->CloseEditor(V.Editor, Cancel);
}

void TTreeViewAccess::SortChildren(TTreeNodes* Nodes, TTreeNode* Parent, const TTVCompare& SortProc, intptr_t Data,
                                   bool Recurse) {
  TCustomTreeView* Tree = Nodes->FOwner;
  const bool Tell = Live(Tree);
  Model* M = Tell ? View(Tree).Model : nullptr;
  QModelIndexList Before;
  if (M) {
    emit M->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    Before = M->persistentIndexList();
  }
  // Whatever the comparison does (it may raise), the model hears the end of
  // the change, with the persistent indexes (selection, expanded rows, the
  // editor) moved to where their nodes are now.
  struct TTellLayout {
    Model* M;
    QModelIndexList& Before;
    ~TTellLayout() {
      if (!M) return;
      QModelIndexList After;
      After.reserve(Before.size());
      for (const QModelIndex& I : Before) After.push_back(M->IndexOfNode(static_cast<TTreeNode*>(I.internalPointer())));
      M->changePersistentIndexList(Before, After);
      emit M->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
  } Teller{M, Before};

  auto Less = [&](TTreeNode* A, TTreeNode* B) {
    if (SortProc) return SortProc(A, B, Data) < 0;
    return CompareStringW(LOCALE_USER_DEFAULT, 0, A->FText, B->FText) == CSTR_LESS_THAN;
  };
  std::vector<TTreeNode*> Work{Parent};
  std::vector<TTreeNode*> Sorted;
  while (!Work.empty()) {
    TTreeNode* P = Work.back();
    Work.pop_back();
    if (P->FChildren.size() > 1) {
      // Sort a copy: a comparison that raises half-way leaves the list as it was.
      Sorted = P->FChildren;
      std::stable_sort(Sorted.begin(), Sorted.end(), Less);
      P->FChildren.swap(Sorted);
      for (std::size_t I = 0; I < P->FChildren.size(); ++I) P->FChildren[I]->FIndex = static_cast<int>(I);
    }
    if (Recurse)
      for (TTreeNode* C : P->FChildren)
        if (!C->FChildren.empty()) Work.push_back(C);
  }
}

// ---------------------------------------------------------------------------
// TTreeNode

TTreeNode::~TTreeNode() = default;

void TTreeNode::SetText(const String& Value) {
  FText = Value;
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

void TTreeNode::SetImageIndex(int Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

void TTreeNode::SetSelectedIndex(int Value) {
  if (FSelectedIndex == Value) return;
  FSelectedIndex = Value;
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

void TTreeNode::SetStateIndex(int Value) {
  if (FStateIndex == Value) return;
  FStateIndex = Value;
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

TTreeNode* TTreeNode::GetParent() const noexcept { return FParent && FParent->FParent ? FParent : nullptr; }

int TTreeNode::GetLevel() const noexcept {
  int Level = 0;
  for (const TTreeNode* P = GetParent(); P; P = P->GetParent()) ++Level;
  return Level;
}

TTreeNode* TTreeNode::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) throw EInvalidOperation(Format("List index out of bounds (%d)", {IntToStr(Index)}));
  return FChildren[static_cast<std::size_t>(Index)];
}

TTreeNode* TTreeNode::GetFirstChild() const noexcept { return FChildren.empty() ? nullptr : FChildren.front(); }
TTreeNode* TTreeNode::GetLastChild() const noexcept { return FChildren.empty() ? nullptr : FChildren.back(); }

TTreeNode* TTreeNode::GetNextSibling() const noexcept {
  if (!FParent) return nullptr;
  const auto Next = static_cast<std::size_t>(FIndex) + 1;
  return Next < FParent->FChildren.size() ? FParent->FChildren[Next] : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const noexcept {
  return FParent && FIndex > 0 ? FParent->FChildren[static_cast<std::size_t>(FIndex) - 1] : nullptr;
}

TTreeNode* TTreeNode::GetNext() const noexcept {
  if (!FChildren.empty()) return FChildren.front();
  for (const TTreeNode* N = this; N->FParent; N = N->FParent)
    if (TTreeNode* S = N->GetNextSibling()) return S;
  return nullptr;
}

TTreeNode* TTreeNode::GetPrev() const noexcept {
  TTreeNode* N = GetPrevSibling();
  if (!N) return GetParent();
  while (!N->FChildren.empty()) N = N->FChildren.back();
  return N;
}

TTreeNode* TTreeNode::GetNextVisible() const noexcept {
  if (!IsVisible()) return nullptr;
  if (FExpanded && !FChildren.empty()) return FChildren.front();
  for (const TTreeNode* N = this; N->FParent; N = N->FParent)
    if (TTreeNode* S = N->GetNextSibling()) return S;
  return nullptr;
}

TTreeNode* TTreeNode::GetPrevVisible() const noexcept {
  if (!IsVisible()) return nullptr;
  TTreeNode* N = GetPrevSibling();
  if (!N) return GetParent();
  while (N->FExpanded && !N->FChildren.empty()) N = N->FChildren.back();
  return N;
}

// As the class library has it, every node lies under "no node".
bool TTreeNode::HasAsParent(const TTreeNode* Value) const noexcept {
  if (!Value) return true;
  for (const TTreeNode* P = GetParent(); P; P = P->GetParent())
    if (P == Value) return true;
  return false;
}

void TTreeNode::SetExpanded(bool Value) { TTreeViewAccess::SetNodeExpanded(this, Value); }

void TTreeNode::Expand(bool Recurse) { TTreeViewAccess::SetSubtreeExpanded(this, true, Recurse); }
void TTreeNode::Collapse(bool Recurse) { TTreeViewAccess::SetSubtreeExpanded(this, false, Recurse); }

bool TTreeNode::IsVisible() const noexcept {
  for (const TTreeNode* P = GetParent(); P; P = P->GetParent())
    if (!P->FExpanded) return false;
  return true;
}

void TTreeNode::MakeVisible() {
  TTreeViewAccess::ExpandAncestors(this);
  TCustomTreeView* Tree = GetTreeView();
  if (TTreeViewAccess::Live(Tree) && IsVisible())
    TTreeViewAccess::View(Tree).Widget->scrollTo(TTreeViewAccess::IndexOf(Tree, this));
}

bool TTreeNode::GetSelected() const noexcept { return GetTreeView()->FSelected == this; }

void TTreeNode::SetSelected(bool Value) {
  TCustomTreeView* Tree = GetTreeView();
  if (Value)
    Tree->SetSelected(this);
  else if (Tree->FSelected == this)
    Tree->SetSelected(nullptr);
}

bool TTreeNode::GetFocused() const noexcept { return GetTreeView()->FFocused == this; }

void TTreeNode::SetFocused(bool Value) {
  TCustomTreeView* Tree = GetTreeView();
  if (Value)
    Tree->FFocused = this;
  else if (Tree->FFocused == this)
    Tree->FFocused = nullptr;
}

bool TTreeNode::EditText() { return TTreeViewAccess::StartEdit(GetTreeView(), this); }

void TTreeNode::EndEdit(bool Cancel) { TTreeViewAccess::EndEdit(GetTreeView(), this, Cancel); }

void TTreeNode::MoveTo(TTreeNode* Destination, TNodeAttachMode Mode) {
  TTreeNodes* Nodes = FOwner;
  TTreeNode* Root = TTreeViewAccess::Root(Nodes);
  if (Destination && Destination->FOwner != Nodes) throw EInvalidOperation("Cannot move a node to another tree");

  TTreeNode* NewParent = nullptr;
  std::size_t Before = 0;  // the row, counted before the move, that the node goes in front of
  switch (Mode) {
    case naAdd:
      NewParent = Destination ? Destination->FParent : Root;
      Before = NewParent->FChildren.size();
      break;
    case naAddFirst:
      NewParent = Destination ? Destination->FParent : Root;
      break;
    case naAddChild:
      NewParent = Destination ? Destination : Root;
      Before = NewParent->FChildren.size();
      break;
    case naAddChildFirst:
      NewParent = Destination ? Destination : Root;
      break;
    case naInsert:
      NewParent = Destination ? Destination->FParent : Root;
      Before = Destination ? static_cast<std::size_t>(Destination->FIndex) : NewParent->FChildren.size();
      break;
  }
  if (NewParent == this || (NewParent != Root && NewParent->HasAsParent(this)))
    throw EInvalidOperation("Cannot move a node into its own subtree");

  TTreeNode* OldParent = FParent;
  const auto From = static_cast<std::size_t>(FIndex);
  const bool SameParent = OldParent == NewParent;
  if (!(SameParent && (Before == From || Before == From + 1))) {
    TCustomTreeView* Tree = GetTreeView();
    TTreeViewAccess::Model* M = TTreeViewAccess::Live(Tree) ? TTreeViewAccess::View(Tree).Model : nullptr;
    if (M) {
      M->beginMoveRows(M->IndexOfNode(OldParent), FIndex, FIndex, M->IndexOfNode(NewParent), static_cast<int>(Before));
    }
    OldParent->FChildren.erase(OldParent->FChildren.begin() + static_cast<std::ptrdiff_t>(From));
    const std::size_t To = SameParent && Before > From ? Before - 1 : Before;
    NewParent->FChildren.insert(NewParent->FChildren.begin() + static_cast<std::ptrdiff_t>(To), this);
    FParent = NewParent;
    for (std::size_t I = std::min(From, SameParent ? To : From); I < OldParent->FChildren.size(); ++I)
      OldParent->FChildren[I]->FIndex = static_cast<int>(I);
    if (!SameParent)
      for (std::size_t I = To; I < NewParent->FChildren.size(); ++I) NewParent->FChildren[I]->FIndex = static_cast<int>(I);
    if (M) M->endMoveRows();
    TTreeViewAccess::CollapseIfChildless(OldParent);
  }
  if (Mode == naAddChildFirst && Destination) Destination->SetExpanded(true);
}

void TTreeNode::Delete() { FOwner->Delete(this); }

void TTreeNode::DeleteChildren() {
  // From the last: each deletion leaves the earlier siblings where they are.
  while (!FChildren.empty()) FOwner->Delete(FChildren.back());
}

void TTreeNode::CustomSort(TTVCompare SortProc, intptr_t Data, bool Recurse) {
  TTreeViewAccess::SortChildren(FOwner, this, SortProc, Data, Recurse);
}

TRect TTreeNode::DisplayRect(bool TextOnly) const {
  TCustomTreeView* Tree = GetTreeView();
  if (!TTreeViewAccess::Live(Tree) || !IsVisible()) return {};
  TCustomTreeView::TView& V = TTreeViewAccess::View(Tree);
  const QModelIndex I = TTreeViewAccess::IndexOf(Tree, this);
  const QRect Cell = V.Widget->visualRect(I);
  if (Cell.isEmpty()) return {};
  if (!TextOnly) return TRect{0, Cell.top(), V.Widget->viewport()->width(), Cell.bottom() + 1};
  QStyleOptionViewItem Option;
  V.Widget->ItemOption(&Option);
  Option.rect = Cell;
  V.Delegate->TextOption(&Option, I);
  QStyle* Style = V.Widget->style();
  const QRect Text = Style->subElementRect(QStyle::SE_ItemViewItemText, &Option, V.Widget);
  const int Margin = Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, V.Widget) + 1;
  const int Width = Option.fontMetrics.horizontalAdvance(Option.text) + 2 * Margin;
  return TRect{Text.left(), Cell.top(), std::min(Text.left() + Width, Cell.right() + 1), Cell.bottom() + 1};
}

TCustomTreeView* TTreeNode::GetTreeView() const noexcept { return FOwner->FOwner; }

// ---------------------------------------------------------------------------
// TTreeNodes

int TTreeViewAccess::FreeSubtree(TTreeNode* Node) {
  int Count = 0;
  std::vector<TTreeNode*> Stack{Node};
  while (!Stack.empty()) {
    TTreeNode* N = Stack.back();
    Stack.pop_back();
    Stack.insert(Stack.end(), N->FChildren.begin(), N->FChildren.end());
    N->FOwner->FreeNode(N);
    ++Count;
  }
  return Count;
}

TTreeNodes::TTreeNodes(TCustomTreeView* AOwner)
    : FOwner(AOwner), FRoot(new TTreeNode(this), [](TTreeNode* N) { delete N; }) {}

TTreeNodes::~TTreeNodes() {
  std::vector<TTreeNode*> Top;
  Top.swap(FRoot->FChildren);
  for (TTreeNode* N : Top) TTreeViewAccess::FreeSubtree(N);
  ReleaseBlocks();
}

TTreeNode* TTreeNodes::GetFirstNode() const noexcept { return FRoot->GetFirstChild(); }

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t LargestBlock = HugePage / sizeof(TTreeNode);  // nodes

// Blocks hold 32 nodes, then twice as many each, up to a huge page.
std::size_t BlockNodes(std::size_t Block) {
  return Block >= 20 ? LargestBlock : std::min(std::size_t{32} << Block, LargestBlock);
}
std::size_t BlockBytes(std::size_t Nodes) { return Nodes == LargestBlock ? HugePage : Nodes * sizeof(TTreeNode); }

// Room for Bytes of nodes, not zeroed: every room is constructed in. Blocks
// of a huge page are aligned to one and offered to the kernel's transparent
// huge pages: a million nodes in small pages take 25,000 page faults, and
// under virtualisation each costs more than making a node.
void* AllocateBlock(std::size_t Bytes) {
  void* Block = Bytes == HugePage ? std::aligned_alloc(HugePage, Bytes) : std::malloc(Bytes);
  if (!Block) throw std::bad_alloc();
  if (Bytes == HugePage) AdviseHugePages(Block, Bytes);
  return Block;
}

}  // namespace

TTreeNode* TTreeNodes::NewNode() {
  void* Room;
  if (FFreeNodes) {
    Room = FFreeNodes;
    FFreeNodes = *static_cast<void**>(Room);
  } else {
    if (FBlockUsed == FBlockSize) {
      // A small tree takes little room, a large one few blocks.
      const std::size_t Size = BlockNodes(FBlocks.size());
      const std::size_t Bytes = BlockBytes(Size);
      FBlocks.emplace_back(static_cast<std::byte*>(AllocateBlock(Bytes)), &std::free);
      POISON_ROOM(FBlocks.back().get(), Bytes);
      FBlockSize = Size;
      FBlockUsed = 0;
    }
    Room = FBlocks.back().get() + FBlockUsed++ * sizeof(TTreeNode);
  }
  UNPOISON_ROOM(Room, sizeof(TTreeNode));
  return ::new (Room) TTreeNode(this);
}

void TTreeNodes::FreeNode(TTreeNode* Node) noexcept {
  Node->~TTreeNode();
  void* Room = Node;
  ::new (Room) void*(FFreeNodes);
  FFreeNodes = Room;
  POISON_ROOM(static_cast<std::byte*>(Room) + sizeof(void*), sizeof(TTreeNode) - sizeof(void*));
}

void TTreeNodes::ReleaseBlocks() noexcept {
  for (std::size_t Block = 0; Block < FBlocks.size(); ++Block)
    UNPOISON_ROOM(FBlocks[Block].get(), BlockBytes(BlockNodes(Block)));
  FBlocks.clear();
  FBlockSize = FBlockUsed = 0;
  FFreeNodes = nullptr;
}

TTreeNode* TTreeNodes::InternalAdd(TTreeNode* Parent, int Index, String S, intptr_t Data) {
  TTreeNode* Node = NewNode();
  Node->FParent = Parent;
  Node->FText = std::move(S);
  Node->FData = Data;
  TTreeViewAccess::Model* M = TTreeViewAccess::Live(FOwner) ? TTreeViewAccess::View(FOwner).Model : nullptr;
  if (M) M->beginInsertRows(M->IndexOfNode(Parent), Index, Index);
  Parent->FChildren.insert(Parent->FChildren.begin() + Index, Node);
  for (std::size_t I = static_cast<std::size_t>(Index); I < Parent->FChildren.size(); ++I)
    Parent->FChildren[I]->FIndex = static_cast<int>(I);
  ++FCount;
  if (M) M->endInsertRows();
  return Node;
}

TTreeNode* TTreeNodes::AddAt(TTreeNode* Relative, TNodeAttachMode Mode, String S, intptr_t Data) {
  if (Relative && Relative->FOwner != this) throw EInvalidOperation("The node belongs to another tree");
  TTreeNode* Root = FRoot.get();
  TTreeNode* Parent = Root;
  int Index = 0;
  switch (Mode) {
    case naAdd:
      Parent = Relative ? Relative->FParent : Root;
      Index = static_cast<int>(Parent->FChildren.size());
      break;
    case naAddFirst:
      Parent = Relative ? Relative->FParent : Root;
      break;
    case naAddChild:
      Parent = Relative ? Relative : Root;
      Index = static_cast<int>(Parent->FChildren.size());
      break;
    case naAddChildFirst:
      Parent = Relative ? Relative : Root;
      break;
    case naInsert:
      Parent = Relative ? Relative->FParent : Root;
      Index = Relative ? Relative->FIndex : static_cast<int>(Parent->FChildren.size());
      break;
  }
  return InternalAdd(Parent, Index, std::move(S), Data);
}

TTreeNode* TTreeNodes::Add(TTreeNode* Sibling, const String& S) { return AddAt(Sibling, naAdd, S, 0); }
TTreeNode* TTreeNodes::AddFirst(TTreeNode* Sibling, const String& S) { return AddAt(Sibling, naAddFirst, S, 0); }
TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, const String& S, intptr_t Data) {
  return AddAt(Sibling, naAdd, S, Data);
}
TTreeNode* TTreeNodes::AddObjectFirst(TTreeNode* Sibling, const String& S, intptr_t Data) {
  return AddAt(Sibling, naAddFirst, S, Data);
}
TTreeNode* TTreeNodes::Insert(TTreeNode* Sibling, const String& S) { return AddAt(Sibling, naInsert, S, 0); }
TTreeNode* TTreeNodes::InsertObject(TTreeNode* Sibling, const String& S, intptr_t Data) {
  return AddAt(Sibling, naInsert, S, Data);
}
TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, const String& S) { return AddAt(Parent, naAddChild, S, 0); }
TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* Parent, const String& S) {
  return AddAt(Parent, naAddChildFirst, S, 0);
}
TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, const String& S, intptr_t Data) {
  return AddAt(Parent, naAddChild, S, Data);
}
TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, String&& S, intptr_t Data) {
  return AddAt(Parent, naAddChild, std::move(S), Data);
}
TTreeNode* TTreeNodes::AddChildObjectFirst(TTreeNode* Parent, const String& S, intptr_t Data) {
  return AddAt(Parent, naAddChildFirst, S, Data);
}

void TTreeNodes::Delete(TTreeNode* Node) {
  if (!Node || Node->FOwner != this || Node == FRoot.get()) return;
  TCustomTreeView* Tree = FOwner;
  TCustomTreeView::TView& V = TTreeViewAccess::View(Tree);
  const bool Quiet = TTreeViewAccess::Quiet(Tree);

  if (V.EditNode && (V.EditNode == Node || V.EditNode->HasAsParent(Node))) TTreeViewAccess::CloseEditorSilently(Tree);

  if (!Quiet) {
    // Children first, then the node; the tree is still whole while the handlers run.
    std::vector<TTreeNode*> Order;
    std::vector<std::pair<TTreeNode*, bool>> Work{{Node, false}};
    while (!Work.empty()) {
      auto [N, Visited] = Work.back();
      Work.pop_back();
      if (Visited) {
        Order.push_back(N);
        continue;
      }
      Work.push_back({N, true});
      for (auto It = N->FChildren.rbegin(); It != N->FChildren.rend(); ++It) Work.push_back({*It, false});
    }
    for (TTreeNode* N : Order) Tree->Delete(N);
  }

  // The selection leaves the subtree before its rows go, so the widget never
  // picks a replacement of its own.
  bool SelectionMoved = false;
  TTreeNode* NewSelected = nullptr;
  if (Tree->FSelected && (Tree->FSelected == Node || Tree->FSelected->HasAsParent(Node))) {
    NewSelected = Node->GetNextSibling();
    if (!NewSelected) NewSelected = Node->GetPrevSibling();
    if (!NewSelected) NewSelected = Node->GetParent();
    Tree->FSelected = NewSelected;
    SelectionMoved = true;
    TTreeViewAccess::SyncCurrent(Tree);
  }
  if (Tree->FFocused && (Tree->FFocused == Node || Tree->FFocused->HasAsParent(Node))) Tree->FFocused = nullptr;

  TTreeNode* Parent = Node->FParent;
  const auto Row = static_cast<std::size_t>(Node->FIndex);
  TTreeViewAccess::Model* M = TTreeViewAccess::Live(Tree) ? V.Model : nullptr;
  if (M) M->beginRemoveRows(M->IndexOfNode(Parent), Node->FIndex, Node->FIndex);
  Parent->FChildren.erase(Parent->FChildren.begin() + static_cast<std::ptrdiff_t>(Row));
  for (std::size_t I = Row; I < Parent->FChildren.size(); ++I) Parent->FChildren[I]->FIndex = static_cast<int>(I);
  FCount -= TTreeViewAccess::FreeSubtree(Node);
  if (M) M->endRemoveRows();
  TTreeViewAccess::CollapseIfChildless(Parent);

  if (SelectionMoved && !Quiet) Tree->Change(NewSelected);
}

void TTreeNodes::Clear() {
  TCustomTreeView* Tree = FOwner;
  TCustomTreeView::TView& V = TTreeViewAccess::View(Tree);
  const bool Quiet = TTreeViewAccess::Quiet(Tree);
  TTreeViewAccess::CloseEditorSilently(Tree);
  if (!Quiet)
    for (TTreeNode* N = GetFirstNode(); N; N = N->GetNext()) Tree->Delete(N);

  const bool HadSelection = Tree->FSelected != nullptr;
  Tree->FSelected = nullptr;
  Tree->FFocused = nullptr;
  const bool Tell = TTreeViewAccess::Live(Tree);
  if (Tell) {
    TSyncGuard G(V.Sync);
    V.Model->beginResetModel();
  }
  std::vector<TTreeNode*> Top;
  Top.swap(FRoot->FChildren);
  for (TTreeNode* N : Top) TTreeViewAccess::FreeSubtree(N);
  FCount = 0;
  ReleaseBlocks();
  if (Tell) {
    TSyncGuard G(V.Sync);
    V.Model->endResetModel();
  }
  if (HadSelection && !Quiet) Tree->Change(nullptr);
}

void TTreeNodes::BeginUpdate() {
  if (FUpdateCount++ == 0) TTreeViewAccess::ResetWidget(FOwner, true);
}

void TTreeNodes::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount > 0) return;
  if (TTreeViewAccess::View(FOwner).Destroying) return;
  TTreeViewAccess::ResetWidget(FOwner, false);
  TTreeViewAccess::SyncCurrent(FOwner);
  // The widget may have gone with its window before the tree.
  if (TTreeNode* S = FOwner->FSelected; S && S->IsVisible() && TTreeViewAccess::Live(FOwner))
    TTreeViewAccess::View(FOwner).Widget->scrollTo(TTreeViewAccess::IndexOf(FOwner, S));
}

// ---------------------------------------------------------------------------
// TCustomTreeView

TCustomTreeView::TCustomTreeView(TComponent* AOwner)
    : TWinControl(AOwner),
      FItems(std::make_unique<TTreeNodes>(this)),
      FView(std::make_unique<TView>()),
      FImageChangeLink(std::make_unique<TChangeLink>()) {
  auto* W = new TTreeViewAccess::Widget(this);
  FView->Widget = W;
  FView->Model = new TTreeViewAccess::Model(this, W);
  FView->Delegate = new TTreeViewAccess::Delegate(this, W);
  W->setHeaderHidden(true);
  W->setUniformRowHeights(true);
  W->setSelectionMode(QAbstractItemView::SingleSelection);
  W->setSelectionBehavior(QAbstractItemView::SelectRows);
  W->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  W->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  W->setAnimated(false);
  W->setDragEnabled(false);
  W->setExpandsOnDoubleClick(true);
  W->setIndentation(FIndent);
  W->setRootIsDecorated(FShowRoot);
  W->setItemDelegate(FView->Delegate);
  W->setModel(FView->Model);
  QItemSelectionModel* Default = W->selectionModel();
  FView->Selection = new TTreeViewAccess::Selection(this, FView->Model, W);
  W->setSelectionModel(FView->Selection);
  delete Default;

  // W->Tree is cleared when the tree goes, which may be before the widget.
  QObject::connect(W, &QTreeView::expanded, W, [W](const QModelIndex& I) {
    if (W->Tree) TTreeViewAccess::WidgetExpanded(W->Tree, I, true);
  });
  QObject::connect(W, &QTreeView::collapsed, W, [W](const QModelIndex& I) {
    if (W->Tree) TTreeViewAccess::WidgetExpanded(W->Tree, I, false);
  });

  FImageChangeLink->OnChange = TNotifyEvent(this, &TCustomTreeView::ImagesChanged);
  PlatformInternal::SetWidget(this, W);
  // Mouse and drag coordinates are the viewport's, below the header and
  // inside the frame.
  PlatformInternal::SetClientWidget(this, W->viewport());
}

TCustomTreeView::~TCustomTreeView() {
  if (FView->Widget) TTreeViewAccess::CloseEditorSilently(this);
  FView->Destroying = true;
  if (FImages) FImages->UnRegisterChanges(FImageChangeLink.get());
  if (FStateImages) FStateImages->UnRegisterChanges(FImageChangeLink.get());
  // The widget usually outlives this destructor (the control base frees it),
  // so it is emptied and cut off before the nodes go.
  if (FView->Widget) {
    {
      TSyncGuard G(FView->Sync);
      FView->Model->beginResetModel();
      FView->Model->Empty = true;
      FView->Model->endResetModel();
    }
    FView->Model->Tree = nullptr;
    FView->Selection->Tree = nullptr;
    FView->Delegate->Tree = nullptr;
    FView->Widget->Tree = nullptr;
  }
  FSelected = nullptr;
  FFocused = nullptr;
  FItems.reset();
}

void TCustomTreeView::SetSelected(TTreeNode* Node) {
  if (Node == FSelected) return;
  if (!CanChange(Node)) {
    TTreeViewAccess::SyncCurrent(this);
    return;
  }
  if (Node) TTreeViewAccess::ExpandAncestors(Node);
  FSelected = Node;
  TTreeViewAccess::SyncCurrent(this);
  Change(Node);
}

TTreeNode* TCustomTreeView::GetTopItem() const {
  if (!TTreeViewAccess::Live(this)) return nullptr;
  const QModelIndex I = FView->Widget->indexAt(QPoint(0, 0));
  return I.isValid() ? static_cast<TTreeNode*>(I.internalPointer()) : FItems->GetFirstNode();
}

void TCustomTreeView::SetTopItem(TTreeNode* Node) {
  if (!Node || !TTreeViewAccess::Live(this)) return;
  if (!Node->IsVisible()) Node->MakeVisible();
  if (!Node->IsVisible() || !TTreeViewAccess::Live(this)) return;
  FView->Widget->scrollTo(TTreeViewAccess::IndexOf(this, Node), QAbstractItemView::PositionAtTop);
}

TTreeNode* TCustomTreeView::GetNodeAt(int X, int Y) const {
  if (!TTreeViewAccess::Live(this)) return nullptr;
  QWidget* Viewport = FView->Widget->viewport();
  if (X < 0 || Y < 0 || X >= Viewport->width() || Y >= Viewport->height()) return nullptr;
  const QModelIndex I = FView->Widget->indexAt(QPoint(X, Y));
  return I.isValid() ? static_cast<TTreeNode*>(I.internalPointer()) : nullptr;
}

bool TCustomTreeView::IsEditing() const noexcept { return FView->Editor != nullptr; }
TTreeNode* TCustomTreeView::GetEditingNode() const noexcept { return FView->Editor ? FView->EditNode : nullptr; }

void TCustomTreeView::FullExpand() {
  for (TTreeNode* N = FItems->GetFirstNode(); N; N = N->GetNextSibling()) N->Expand(true);
}

void TCustomTreeView::FullCollapse() {
  for (TTreeNode* N = FItems->GetFirstNode(); N; N = N->GetNextSibling()) N->Collapse(true);
}

void TCustomTreeView::CustomSort(TTVCompare SortProc, intptr_t Data, bool Recurse) {
  TTreeViewAccess::SortChildren(FItems.get(), TTreeViewAccess::Root(FItems.get()), SortProc, Data, Recurse);
}

void TCustomTreeView::ImagesChanged(TObject*) {
  if (!FView->Widget) return;
  if (TImageList* L = FImages) FView->Widget->setIconSize(QSize(L->GetWidth(), L->GetHeight()));
  FView->Widget->viewport()->update();
}

void TCustomTreeView::SetImages(TImageList* Value) {
  if (Value == FImages) return;
  if (FImages) {
    FImages->UnRegisterChanges(FImageChangeLink.get());
    if (FImages != FStateImages) RemoveFreeNotification(FImages);
  }
  FImages = Value;
  if (FImages) {
    FImages->RegisterChanges(FImageChangeLink.get());
    FImages->FreeNotification(this);
  }
  ImagesChanged(this);
}

void TCustomTreeView::SetStateImages(TImageList* Value) {
  if (Value == FStateImages) return;
  if (FStateImages) {
    FStateImages->UnRegisterChanges(FImageChangeLink.get());
    if (FStateImages != FImages) RemoveFreeNotification(FStateImages);
  }
  FStateImages = Value;
  if (FStateImages) {
    FStateImages->RegisterChanges(FImageChangeLink.get());
    FStateImages->FreeNotification(this);
  }
  ImagesChanged(this);
}

void TCustomTreeView::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The list is being destroyed: its change links go with it, so there is
  // nothing to unregister.
  if (AComponent == FImages) {
    FImages = nullptr;
    if (FView->Widget) FView->Widget->viewport()->update();
  }
  if (AComponent == FStateImages) FStateImages = nullptr;
}

void TCustomTreeView::SetIndent(int Value) {
  FIndent = Value;
  if (FView->Widget) FView->Widget->setIndentation(Value);
}

void TCustomTreeView::SetReadOnly(bool Value) {
  FReadOnly = Value;
  if (Value) TTreeViewAccess::CloseEditorSilently(this);
}

void TCustomTreeView::SetHideSelection(bool Value) {
  FHideSelection = Value;
  if (FView->Widget) FView->Widget->viewport()->update();
}

void TCustomTreeView::SetShowButtons(bool Value) {
  FShowButtons = Value;
  if (FView->Widget) FView->Widget->viewport()->update();
}

void TCustomTreeView::SetShowLines(bool Value) {
  FShowLines = Value;
  if (FView->Widget) FView->Widget->viewport()->update();
}

void TCustomTreeView::SetShowRoot(bool Value) {
  FShowRoot = Value;
  if (FView->Widget) FView->Widget->setRootIsDecorated(Value);
}

void TCustomTreeView::DoStartDrag(int X, int Y) {
  FView->DraggedSincePress = true;
  if (TTreeNode* N = GetNodeAt(X, Y)) SetSelected(N);
  TWinControl::DoStartDrag(X, Y);
}

void TCustomTreeView::Edit(const TTVItem& Item) {
  if (!Item.Node) return;
  if (Item.Accepted) {
    String S = Item.Text;
    OnEdited(this, Item.Node, S);
    Item.Node->SetText(S);
  } else {
    OnCancelEdit(this, Item.Node);
  }
}

bool TCustomTreeView::CanEdit(TTreeNode* Node) {
  if (FReadOnly) return false;
  bool Allow = true;
  OnEditing(this, Node, Allow);
  return Allow;
}

bool TCustomTreeView::CanChange(TTreeNode* Node) {
  bool Allow = true;
  OnChanging(this, Node, Allow);
  return Allow;
}

void TCustomTreeView::Change(TTreeNode* Node) { OnChange(this, Node); }

bool TCustomTreeView::CanExpand(TTreeNode* Node) {
  bool Allow = true;
  OnExpanding(this, Node, Allow);
  return Allow;
}

bool TCustomTreeView::CanCollapse(TTreeNode* Node) {
  bool Allow = true;
  OnCollapsing(this, Node, Allow);
  return Allow;
}

void TCustomTreeView::Expand(TTreeNode* Node) { OnExpanded(this, Node); }
void TCustomTreeView::Collapse(TTreeNode* Node) { OnCollapsed(this, Node); }
void TCustomTreeView::Delete(TTreeNode* Node) { OnDeletion(this, Node); }

// ---------------------------------------------------------------------------
// Testing access

QAbstractItemModel* TreeViewModel(TCustomTreeView* Tree) { return TTreeViewAccess::View(Tree).Model; }
QTreeView* TreeViewWidget(TCustomTreeView* Tree) { return TTreeViewAccess::View(Tree).Widget; }
QWidget* TreeViewEditor(TCustomTreeView* Tree) { return TTreeViewAccess::View(Tree).Editor.data(); }

// ---------------------------------------------------------------------------
// TToolBar

TToolBar::TToolBar(TComponent* AOwner) : TWinControl(AOwner) {
  PlatformInternal::SetWidget(this, new QWidget());
  SetAlign(alTop);
  SetHeight(29);
}

TToolBar::~TToolBar() = default;

void TToolBar::SetButtonHeight(int Value) {
  FButtonHeight = Value;
  AlignControls();
}

void TToolBar::SetButtonWidth(int Value) {
  FButtonWidth = Value;
  AlignControls();
}

void TToolBar::AlignControls() {
  TWinControl::AlignControls();
  std::vector<TControl*> Row;
  for (int I = 0; I < ControlCount(); ++I)
    if (TControl* C = Controls(I); C->GetAlign() == alNone && C->GetVisible()) Row.push_back(C);
  std::stable_sort(Row.begin(), Row.end(), [](TControl* A, TControl* B) { return A->GetLeft() < B->GetLeft(); });
  int X = 0;
  for (TControl* C : Row) {
    const int Top = std::max(0, (GetClientHeight() - C->GetHeight()) / 2);
    if (C->GetLeft() != X || C->GetTop() != Top) C->SetBounds(X, Top, C->GetWidth(), C->GetHeight());
    X += C->GetWidth();
  }
}

// ---------------------------------------------------------------------------
// Registration

static const bool ComCtrlsRegistered = [] {
  using T = TCustomTreeView;
  RegisterClass<TCustomTreeView, TWinControl>("TCustomTreeView")
      .BooleanProp("HideSelection", &T::GetHideSelection, &T::SetHideSelection)
      .Default([](T* V) { return V->GetHideSelection(); })
      .ReferenceProp<TImageList>("Images", &T::GetImages, &T::SetImages)
      .Default([](T* V) { return V->GetImages() == nullptr; })
      .IntegerProp("Indent", &T::GetIndent, &T::SetIndent)
      .Default([](T* V) { return V->GetIndent() == 19; })
      .BooleanProp("ReadOnly", &T::GetReadOnly, &T::SetReadOnly)
      .Default([](T* V) { return !V->GetReadOnly(); })
      .BooleanProp("RightClickSelect", &T::GetRightClickSelect, &T::SetRightClickSelect)
      .Default([](T* V) { return !V->GetRightClickSelect(); })
      .BooleanProp("ShowButtons", &T::GetShowButtons, &T::SetShowButtons)
      .Default([](T* V) { return V->GetShowButtons(); })
      .BooleanProp("ShowLines", &T::GetShowLines, &T::SetShowLines)
      .Default([](T* V) { return V->GetShowLines(); })
      .BooleanProp("ShowRoot", &T::GetShowRoot, &T::SetShowRoot)
      .Default([](T* V) { return V->GetShowRoot(); })
      .ReferenceProp<TImageList>("StateImages", &T::GetStateImages, &T::SetStateImages)
      .Default([](T* V) { return V->GetStateImages() == nullptr; })
      .EventProp("OnChange", &T::OnChange)
      .EventProp("OnChanging", &T::OnChanging)
      .EventProp("OnCollapsed", &T::OnCollapsed)
      .EventProp("OnCollapsing", &T::OnCollapsing)
      .EventProp("OnDeletion", &T::OnDeletion)
      .EventProp("OnEndDrag", static_cast<TEndDragEvent T::*>(&TControl::OnEndDrag))
      .EventProp("OnEdited", &T::OnEdited)
      .EventProp("OnEditing", &T::OnEditing)
      .EventProp("OnExpanding", &T::OnExpanding)
      .EventProp("OnExpanded", &T::OnExpanded)
      .EventProp("OnGetImageIndex", &T::OnGetImageIndex)
      .EventProp("OnGetSelectedIndex", &T::OnGetSelectedIndex)
      .EventProp("OnCancelEdit", &T::OnCancelEdit);
  RegisterClass<TTreeView, TCustomTreeView>("TTreeView");
  RegisterClass<TToolBar, TWinControl>("TToolBar")
      .IntegerProp("ButtonHeight", &TToolBar::GetButtonHeight, &TToolBar::SetButtonHeight)
      .Default([](TToolBar* B) { return B->GetButtonHeight() == 22; })
      .IntegerProp("ButtonWidth", &TToolBar::GetButtonWidth, &TToolBar::SetButtonWidth)
      .Default([](TToolBar* B) { return B->GetButtonWidth() == 23; })
      .StringProp("Caption", &TToolBar::GetCaption, &TToolBar::SetCaption);
  return true;
}();

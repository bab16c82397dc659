/*
 * Puts a tree control on top of a Qt item view: the control owns the nodes, and the widget, model,
 * delegate and selection model built in its constructor present them. A change of selection is put
 * to an event handler that can refuse it, then stored in the control, copied to the widget and
 * reported. Filter text can be applied at once or through one posted call that picks up the latest
 * request. The widget and the control can go at different times, so the code tests for the widget
 * before using it and the destructor clears the widget's pointers back to the tree.
 */
#include "platform/ComCtrls.h"

#include "ComCtrls_p.h"
#include "Controls_p.h"
#include "TreeDelegate_p.h"
#include "TreeFilter_p.h"
#include "TreeModel_p.h"
#include "TreeSelection_p.h"
#include "TreeView_p.h"
#include "TreeShape_p.h"
#include "TreeWidget_p.h"

#include "platform/Forms.h"

#include <QTimer>

TCustomTreeView::TView::~TView() = default;

TCustomTreeView::TCustomTreeView(TComponent* AOwner)
    : TWinControl(AOwner),
      FItems(std::make_unique<TTreeNodes>(this)),
      FView(std::make_unique<TView>()),
      FImageChangeLink(std::make_unique<TChangeLink>()) {
  // The widget is made first because the model, the delegate and the selection all take it as an
  // argument.
  auto* W = new TTreeViewAccess::Widget(this);
  FView->Widget = W;
  FView->Model = new TTreeViewAccess::Model(this, W);
  FView->Delegate = new TTreeViewAccess::Delegate(this, W);
  W->setSelectionMode(QAbstractItemView::SingleSelection);
  W->setSelectionBehavior(QAbstractItemView::SelectRows);
  W->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  W->setDragEnabled(false);
  W->setItemDelegate(FView->Delegate);
  W->setModel(FView->Model);
  // setModel gives the view a selection model of its own, so the replacement has to come after it.
  // Qt does not delete the old one when another is set, hence the delete, done only once the view
  // has let go of it.
  QItemSelectionModel* Default = W->selectionModel();
  FView->Selection = new TTreeViewAccess::Selection(this, FView->Model, W);
  W->setSelectionModel(FView->Selection);
  delete Default;
  // Rows inserted and the model reset reach the widget's own slots; the
  // other changes of rows, here.
  const auto Changed = [W] { W->RowsChanged(); };
  // With W as the context object, these connections end with the widget and the captured pointer
  // is not used after it.
  QObject::connect(FView->Model, &QAbstractItemModel::rowsRemoved, W, Changed);
  QObject::connect(FView->Model, &QAbstractItemModel::rowsMoved, W, Changed);
  QObject::connect(FView->Model, &QAbstractItemModel::layoutChanged, W, Changed);

  TTreeViewAccess::InstallAccessibility();
  // One link serves both image lists, so a change in either arrives at ImagesChanged.
  FImageChangeLink->OnChange = TNotifyEvent(this, &TCustomTreeView::ImagesChanged);
  PlatformInternal::SetWidget(this, W);
  // Mouse and drag coordinates are the viewport's, below the header and
  // inside the frame.
  PlatformInternal::SetClientWidget(this, W->viewport());
}

TCustomTreeView::~TCustomTreeView() {
  // The editor is closed first, while the nodes and the Tree pointers are still in place.
  if (FView->Widget) TTreeViewAccess::CloseEditorSilently(this);
  FView->Destroying = true;
  // The lists can live on after this control, while the link is destroyed with it; a list still
  // holding the link would call into freed memory.
  if (FImages) FImages->UnRegisterChanges(FImageChangeLink.get());
  if (FStateImages) FStateImages->UnRegisterChanges(FImageChangeLink.get());
  // The widget usually outlives this destructor (the control base frees it),
  // so it is emptied and cut off before the nodes go.
  if (FView->Widget) {
    {
      TTreeViewAccess::SyncGuard G(FView->Sync);
      FView->Model->beginResetModel();
      // Empty changes between the begin and end calls, as Qt requires of a model reset: views read
      // the model again at the end, and must then find the new state.
      FView->Model->Empty = true;
      FView->Model->endResetModel();
    }
    // From here on the widget's parts have no tree to reach. The call posted by RequestFilterText
    // relies on this, as it tests W->Tree before doing anything.
    FView->Model->Tree = nullptr;
    FView->Selection->Tree = nullptr;
    FView->Delegate->Tree = nullptr;
    FView->Widget->Tree = nullptr;
  }
  // These point at nodes owned by FItems, so they are cleared before it is reset and code run
  // during the nodes' destruction finds no stale pointer.
  FSelected = nullptr;
  FFocused = nullptr;
  FDropTarget = nullptr;
  TTreeViewAccess::ForgetAccessible(this, nullptr);
  FItems.reset();
}

// Null clears the selection and goes through the same question and report as a node. Selecting the
// node that is already selected raises no event.
void TCustomTreeView::SetSelected(TTreeNode* Node) {
  if (Node == FSelected) return;
  if (!CanChange(Node)) {
    // FSelected still holds the old node here, so after a refusal the widget is synchronised with
    // that one.
    TTreeViewAccess::SyncCurrent(this);
    return;
  }
  if (Node) TTreeViewAccess::ExpandAncestors(Node);
  // Stored before the sync and before Change, so both the widget and the OnChange handler see the
  // new node.
  FSelected = Node;
  TTreeViewAccess::SyncCurrent(this);
  Change(Node);
}

TTreeNode* TCustomTreeView::GetTopItem() const {
  if (!TTreeViewAccess::Live(this)) return nullptr;
  const QModelIndex I = FView->Widget->indexAt(QPoint(0, 0));
  // The model keeps the node in the index's internal pointer. With no row at the top left corner
  // the first node stands in, which is null for an empty tree.
  return I.isValid() ? static_cast<TTreeNode*>(I.internalPointer()) : FItems->GetFirstNode();
}

void TCustomTreeView::SetTopItem(TTreeNode* Node) {
  if (!Node || !TTreeViewAccess::Live(this)) return;
  if (!Node->IsVisible()) Node->MakeVisible();
  // Both tests are repeated because MakeVisible may leave the node hidden, or run code after which
  // the widget can no longer be used.
  if (!Node->IsVisible() || !TTreeViewAccess::Live(this)) return;
  TTreeViewAccess::ScrollTo(this, Node, true);
}

TTreeNode* TCustomTreeView::GetNodeAt(int X, int Y) const {
  if (!TTreeViewAccess::Live(this)) return nullptr;
  QWidget* Viewport = FView->Widget->viewport();
  // The far edges are outside: in a viewport 200 wide, X from 0 to 199 is looked up and 200 gives
  // null.
  if (X < 0 || Y < 0 || X >= Viewport->width() || Y >= Viewport->height()) return nullptr;
  const QModelIndex I = FView->Widget->indexAt(QPoint(X, Y));
  return I.isValid() ? static_cast<TTreeNode*>(I.internalPointer()) : nullptr;
}

const String& TCustomTreeView::GetFilterText() const noexcept {
  // Gives the returned reference something lasting to bind to while no filter exists, so reading
  // the text does not create one.
  static const String None;
  const TTreeFilter* F = TTreeViewAccess::FilterOf(this);
  return F ? F->Text() : None;
}

void TCustomTreeView::SetFilterText(const String& Value) {
  // Cancels a posted request, even when the text turns out to be unchanged; otherwise an older
  // text could later replace this one.
  FView->FilterPending = false;
  if (Value == GetFilterText()) return;
  TTreeViewAccess::MakeFilter(this).Apply(Value);
}

void TCustomTreeView::PrepareFilter() { TTreeViewAccess::MakeFilter(this).Prepare(); }

// One posted call for any number of requests: the keystrokes queued behind
// the first are handled before it runs, each replacing the text it applies.
void TCustomTreeView::RequestFilterText(const String& Value) {
  // Stored before the pending test, so a call already posted applies the newest text: requests for
  // "a", "ab" and "abc" in a row end in one call with "abc".
  FView->PendingFilter = Value;
  if (FView->FilterPending) return;
  TTreeViewAccess::Widget* W = FView->Widget;
  // Without a widget there is nothing to post to, so the text is applied and the event raised
  // before returning.
  if (!W) {
    SetFilterText(Value);
    OnFilterApplied(this);
    return;
  }
  FView->FilterPending = true;
  // W is the timer's context, so the call is dropped if the widget is destroyed first. The tree is
  // looked up when the call runs, not captured, since it may be gone by then.
  QTimer::singleShot(0, W, [W] {
    TCustomTreeView* Tree = W->Tree;
    if (!Tree || !Tree->FView->FilterPending) return;
    Dispatch(Tree, [&] {
      // SetFilterText clears FilterPending first, so a request made by an OnFilterApplied handler
      // posts a new call. The event is raised even if the text was the same.
      Tree->SetFilterText(Tree->FView->PendingFilter);
      Tree->OnFilterApplied(Tree);
    });
  });
}

int TCustomTreeView::GetMatchCount() const noexcept { return FItems->FMatches; }

bool TCustomTreeView::IsMatch(const TTreeNode* Node) const noexcept {
  return Node && (Node->FFlags & TTreeNode::fMatch) != 0;
}

// The search starts one step past From and tests From last. With nodes A, B, C and only B
// matching, a forward search from B visits C, A and then B, and returns B. A null From starts at
// the first node, or at the last when going backward.
TTreeNode* TCustomTreeView::FindMatch(const TTreeNode* From, bool Backward) const {
  TTreeNode* First = FItems->GetFirstNode();
  if (FItems->FMatches == 0 || !First) return nullptr;
  // The last node in tree order is found by taking the last top-level node and then last children
  // until one has none.
  TTreeNode* Last = TTreeShape::Last(TTreeShape::Parent(First));
  while (Last->HasChildren()) Last = TTreeShape::Last(Last);
  // Tree order, round from one end to the other.
  const auto Step = [&](const TTreeNode* N) {
    TTreeNode* S = Backward ? N->GetPrev() : N->GetNext();
    return S ? S : Backward ? Last : First;
  };
  TTreeNode* Start = From ? Step(From) : Backward ? Last : First;
  TTreeNode* N = Start;
  do {
    if (IsMatch(N)) return N;
    N = Step(N);
  } while (N != Start);
  return nullptr;
}

bool TCustomTreeView::IsEditing() const noexcept { return FView->Editor != nullptr; }
// EditNode counts only while an editor is open, so its value is not given out otherwise.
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
  // The icon size comes from FImages alone, though a change in the state images leads here too.
  if (TImageList* L = FImages) FView->Widget->setIconSize(QSize(L->GetWidth(), L->GetHeight()));
  FView->Widget->RowsChanged();  // the rows' height follows the icons'
}

void TCustomTreeView::SetImages(TImageList* Value) {
  if (Value == FImages) return;
  if (FImages) {
    FImages->UnRegisterChanges(FImageChangeLink.get());
    // One list may serve both properties; the free notification stays while the other still needs
    // it.
    if (FImages != FStateImages) RemoveFreeNotification(FImages);
  }
  FImages = Value;
  if (FImages) {
    FImages->RegisterChanges(FImageChangeLink.get());
    // Asks to be told when the list is destroyed, so that Notification can clear the pointer.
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
  // Tested separately from FImages, since the same list may be held in both fields and both must
  // then be cleared.
  if (AComponent == FStateImages) FStateImages = nullptr;
}

void TCustomTreeView::SetIndent(int Value) {
  FIndent = Value;
  // A repaint is enough here, and update only queues it, so several properties set in a row share
  // one paint.
  if (FView->Widget) FView->Widget->viewport()->update();
}

void TCustomTreeView::SetReadOnly(bool Value) {
  FReadOnly = Value;
  // CanEdit refuses new edits only, so one already open has to be closed here.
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
  if (FView->Widget) FView->Widget->viewport()->update();
}

void TCustomTreeView::DoStartDrag(int X, int Y) {
  FView->DraggedSincePress = true;
  // The node under the pointer is selected before the base class starts the drag, so code run from
  // there finds it in FSelected. If OnChanging refuses, the drag still goes ahead with the old
  // selection.
  if (TTreeNode* N = GetNodeAt(X, Y)) SetSelected(N);
  TWinControl::DoStartDrag(X, Y);
}

void TCustomTreeView::Edit(const TTVItem& Item) {
  if (!Item.Node) return;
  if (Item.Accepted) {
    // A copy, because the handler may alter the text before it is stored: if "abc" was typed and
    // the handler makes it "ABC", the node gets "ABC".
    String S = Item.Text;
    OnEdited(this, Item.Node, S);
    Item.Node->SetText(S);
  } else {
    OnCancelEdit(this, Item.Node);
  }
}

bool TCustomTreeView::CanEdit(TTreeNode* Node) {
  // Read-only settles the matter without asking the handler.
  if (FReadOnly) return false;
  bool Allow = true;
  OnEditing(this, Node, Allow);
  return Allow;
}

bool TCustomTreeView::CanChange(TTreeNode* Node) {
  // Starts as true so that a tree with no handler allows the change; the other Can methods follow
  // the same pattern.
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
void TCustomTreeView::Delete(TTreeNode* Node) {
  // The node is still valid here. References to it are dropped first and OnDeletion comes last, so
  // its handler can still read the node.
  if (Node == FDropTarget) SetDropTarget(nullptr);
  TTreeViewAccess::ForgetAccessible(this, Node);
  OnDeletion(this, Node);
}

String TCustomTreeView::AccessibleDescription(const TTreeNode*) const { return {}; }

void TCustomTreeView::SetDropTarget(TTreeNode* Node) {
  if (Node == FDropTarget) return;
  FDropTarget = Node;
  if (FView->Widget) FView->Widget->viewport()->update();
}

void TCustomTreeView::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  TWinControl::DragOver(Source, X, Y, State, Accept);
  // Asked again after OnDragOver: a handler that scrolls moves another node
  // under the pointer.
  SetDropTarget(Accept && State != dsDragLeave ? GetNodeAt(X, Y) : nullptr);
}

// ---------------------------------------------------------------------------
// Registration

void PlatformInternal::RegisterTreeView() {
  using T = TCustomTreeView;
  // Each Default belongs to the property just before it and tells whether the current value is the
  // default one: for Indent, 19 gives true and 20 gives false. A changed initial value in the
  // class needs the same change here.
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
      .EventProp("OnCancelEdit", &T::OnCancelEdit)
      .EventProp("OnFilterApplied", &T::OnFilterApplied);
  // Adds no properties of its own and names TCustomTreeView as its parent, which is registered
  // just above.
  RegisterClass<TTreeView, TCustomTreeView>("TTreeView");
}

// Initialising this constant runs the registration at program start; the comma expression discards
// the call's result and yields true.
static const bool Registered = (PlatformInternal::RegisterComCtrls(), true);

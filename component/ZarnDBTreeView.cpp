#include "component/ZarnDBTreeView.h"

#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/Locale.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

enum TRole { rKey = 0, rParent = 1, rIsFolder = 2, rLabel = 3 };

const char* const RoleProperty[4] = {"KeyFieldName", "ParentFieldName", "IsFolderFieldName", "LabelFieldName"};

// The text of a node that was just inserted and is waiting for its name.
const char* const ProvisionalLabel = "     ";

// Lets the window repaint while a long build runs, at most every 50 ms, with
// user input held back: a click or a key would otherwise reach the tree in
// the middle of its own rebuild.
class TBuildPacer {
public:
  void Step() {
    if ((++FSteps & 0x3FF) != 0) return;
    const auto Now = std::chrono::steady_clock::now();
    if (Now - FLast < std::chrono::milliseconds(50)) return;
    FLast = Now;
    Application->ProcessMessages(/*ExcludeUserInput=*/true);
  }

private:
  unsigned FSteps = 0;
  std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

// Edits the current row and posts it, or cancels the edit when anything
// fails before the post went through, so that no half-written row stays
// pending for the next move to post behind the user's back.
class TRowEdit {
public:
  enum TMode { rmEdit, rmAppend };
  TRowEdit(TDataSet* DataSet, TMode Mode) : FDataSet(DataSet) {
    if (Mode == rmAppend)
      FDataSet->Append();
    else
      FDataSet->Edit();
  }
  void Post() {
    FDataSet->Post();
    FDone = true;
  }
  ~TRowEdit() {
    if (FDone) return;
    try {
      if (FDataSet->GetState() == dsEdit || FDataSet->GetState() == dsInsert) FDataSet->Cancel();
    } catch (...) {
      // The error that got us here is the one to report.
    }
  }
  TRowEdit(const TRowEdit&) = delete;
  TRowEdit& operator=(const TRowEdit&) = delete;

private:
  TDataSet* FDataSet;
  bool FDone = false;
};

// Siblings whose kind and label compare equal keep a fixed order, by key, so
// that re-sorting one sibling list gives the order a whole rebuild would.
int CompareSiblings(TTreeNode* Node1, TTreeNode* Node2, intptr_t Data) {
  const int Result = TZarnDBTreeView::CompareNodes(Node1, Node2, Data);
  if (Result != 0) return Result;
  return Node1->GetData() < Node2->GetData() ? -1 : Node1->GetData() > Node2->GetData() ? 1 : 0;
}

const bool Registered = [] {
  using T = TZarnDBTreeView;
  RegisterClass<T, TCustomTreeView>("TZarnDBTreeView")
      .StringProp("KeyFieldName", &T::GetKeyFieldName, &T::SetKeyFieldName)
      .Default([](T* V) { return V->GetKeyFieldName().empty(); })
      .StringProp("ParentFieldName", &T::GetParentFieldName, &T::SetParentFieldName)
      .Default([](T* V) { return V->GetParentFieldName().empty(); })
      .StringProp("IsFolderFieldName", &T::GetIsFolderFieldName, &T::SetIsFolderFieldName)
      .Default([](T* V) { return V->GetIsFolderFieldName().empty(); })
      .StringProp("LabelFieldName", &T::GetLabelFieldName, &T::SetLabelFieldName)
      .Default([](T* V) { return V->GetLabelFieldName().empty(); })
      .ReferenceProp<TDataSource>("DataSource", &T::GetDataSource, &T::SetDataSource)
      .Default([](T* V) { return V->GetDataSource() == nullptr; })
      .BooleanProp("MessagesOnDelete", &T::GetMessagesOnDelete, &T::SetMessagesOnDelete)
      .ReferenceProp<TDBNavigator>("Navigator", &T::GetNavigator, &T::SetNavigator)
      .Default([](T* V) { return V->GetNavigator() == nullptr; })
      .StringProp("RootCaption", &T::GetRootCaption, &T::SetRootCaption)
      .Default([](T* V) { return V->GetRootCaption().empty(); })
      .BooleanProp("CanDelete", &T::GetCanDelete, nullptr);
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// TTreeViewDataLink

TTreeViewDataLink::TTreeViewDataLink(TZarnDBTreeView* View) : FView(View) {}

const String& TTreeViewDataLink::GetFieldName(int Index) const { return FFieldNames.at(static_cast<std::size_t>(Index)); }

void TTreeViewDataLink::SetFieldName(int Index, const String& Name) {
  FFieldNames.at(static_cast<std::size_t>(Index)) = Name;
  UpdateField(Index);
}

TField* TTreeViewDataLink::GetField(int Index) const { return FFields.at(static_cast<std::size_t>(Index)); }

void TTreeViewDataLink::SetField(int Index, TField* Field) {
  TField*& Slot = FFields.at(static_cast<std::size_t>(Index));
  if (Slot != Field) Slot = Field;
}

void TTreeViewDataLink::UpdateField(int Index) {
  TField* Field = nullptr;
  const String& Name = GetFieldName(Index);
  if (GetActive() && !Name.empty()) {
    Field = FView ? GetFieldProperty(GetDataSet(), FView, Name) : GetDataSet()->FieldByName(Name);
  }
  SetField(Index, Field);
}

void TTreeViewDataLink::ActiveChanged() {
  for (int Index = 0; Index < 4; ++Index) UpdateField(Index);
  if (OnActiveChange) OnActiveChange(this);
}

// ---------------------------------------------------------------------------
// TItem, TListOfItems

TItem::TItem(bool IsFolder, int32_t Key, int32_t ParentKey, String Caption)
    : FKey(Key), FParentKey(ParentKey), FCaption(std::move(Caption)), FIsFolder(IsFolder) {}

TItem& TListOfItems::Add(bool IsFolder, int32_t Key, int32_t ParentKey, String Caption) {
  FIndexed = false;
  return FItems.emplace_back(IsFolder, Key, ParentKey, std::move(Caption));
}

TItem* TListOfItems::FindByKey(int32_t Key) {
  if (!FIndexed) {
    FFirstByKey.clear();
    FFirstByKey.reserve(FItems.size());
    for (std::size_t I = 0; I < FItems.size(); ++I) FFirstByKey.try_emplace(FItems[I].FKey, I);  // first wins
    FIndexed = true;
  }
  const auto It = FFirstByKey.find(Key);
  return It == FFirstByKey.end() ? nullptr : &FItems[It->second];
}

// ---------------------------------------------------------------------------
// Construction

TZarnDBTreeView::TZarnDBTreeView(TComponent* AOwner) : TCustomTreeView(AOwner) {
  FDataLink = new TTreeViewDataLink(this);
  FDataLink->FView = this;
  FDataLink->OnActiveChange = TNotifyEvent(this, &TZarnDBTreeView::DataLinkActiveChanged);

  SetDragMode(dmAutomatic);
  OnDragOver = TDragOverEvent(this, &TZarnDBTreeView::TreeDragOver);
  OnDragDrop = TDragDropEvent(this, &TZarnDBTreeView::TreeDragDrop);

  if (!GetImages()) {
    // The desktop's small icon list, reordered so that the roles come first:
    // root, folder, item, then the folder and item again as the selected images.
    FDefaultImages = new TImageList(this);
    FDefaultImages->SetMasked(false);
    SHFILEINFOW Info;
    FDefaultImages->SetHandle(SHGetFileInfoW("/", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    FDefaultImages->SetShareImages(true);
    FDefaultImages->Move(2, 0);
    FDefaultImages->Move(2, 1);
    for (int Index = FDefaultImages->GetCount() - 1; Index >= 3; --Index) FDefaultImages->Delete(Index);
    TIcon Icon;
    FDefaultImages->GetIcon(1, &Icon);
    FDefaultImages->AddIcon(&Icon);
    FDefaultImages->GetIcon(2, &Icon);
    FDefaultImages->AddIcon(&Icon);
    SetImages(FDefaultImages);
  }
}

TZarnDBTreeView::~TZarnDBTreeView() {
  delete FDataLink;
  FDataLink = nullptr;
}

// ---------------------------------------------------------------------------
// Properties

const String& TZarnDBTreeView::GetKeyFieldName() const { return FDataLink->GetFieldName(rKey); }
void TZarnDBTreeView::SetKeyFieldName(const String& Value) { FDataLink->SetFieldName(rKey, Value); }
const String& TZarnDBTreeView::GetParentFieldName() const { return FDataLink->GetFieldName(rParent); }
void TZarnDBTreeView::SetParentFieldName(const String& Value) { FDataLink->SetFieldName(rParent, Value); }
const String& TZarnDBTreeView::GetIsFolderFieldName() const { return FDataLink->GetFieldName(rIsFolder); }
void TZarnDBTreeView::SetIsFolderFieldName(const String& Value) { FDataLink->SetFieldName(rIsFolder, Value); }
const String& TZarnDBTreeView::GetLabelFieldName() const { return FDataLink->GetFieldName(rLabel); }
void TZarnDBTreeView::SetLabelFieldName(const String& Value) { FDataLink->SetFieldName(rLabel, Value); }

TDataSource* TZarnDBTreeView::GetDataSource() const { return FDataLink->GetDataSource(); }

void TZarnDBTreeView::SetDataSource(TDataSource* Value) {
  if (!(FDataLink->GetDataSourceFixed() && GetComponentState().Contains(csLoading))) FDataLink->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
}

void TZarnDBTreeView::SetNavigator(TDBNavigator* Value) {
  if (FNavigator == Value) return;
  if (FNavigator && FNavigator != FActiveNavigator) FNavigator->RemoveFreeNotification(this);
  FNavigator = Value;
  // Forget the navigator when it is destroyed, so that no later focus
  // change or destruction reaches a freed navigator.
  if (Value) Value->FreeNotification(this);
}

void TZarnDBTreeView::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomTreeView::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (FDataLink && AComponent == GetDataSource()) SetDataSource(nullptr);
  if (AComponent == FNavigator) FNavigator = nullptr;
  if (AComponent == FActiveNavigator) FActiveNavigator = nullptr;
}

TDataSet* TZarnDBTreeView::ActiveDataSet() const {
  return FDataLink && FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
}

String TZarnDBTreeView::Qualified(const String& Message) const {
  return GetName().empty() ? Message : Format("%s: %s", {GetName(), Message});
}

void TZarnDBTreeView::DataLinkActiveChanged(TObject*) {
  if (FDataLink->GetActive() && !GetComponentState().Contains(csDesigning)) BuildTree();
}

// ---------------------------------------------------------------------------
// Node kinds and order

TNodeKind TZarnDBTreeView::NodeKind(const TTreeNode* Node) {
  switch (Node->GetImageIndex()) {
    case 0: return nkRoot;
    case 1:
    case 3: return nkFolder;
    default: return nkItem;
  }
}

bool TZarnDBTreeView::IsContainerNode(const TTreeNode* Node) {
  const TNodeKind Kind = NodeKind(Node);
  return Kind == nkRoot || Kind == nkFolder;
}

int TZarnDBTreeView::CompareNodes(TTreeNode* Node1, TTreeNode* Node2, intptr_t) {
  const int Image1 = Node1->GetImageIndex();
  const int Image2 = Node2->GetImageIndex();
  if (Image1 == 2 && (Image2 == 0 || Image2 == 1)) return -1;
  if ((Image1 == 0 || Image1 == 1) && Image2 == 2) return 1;
  return CompareStringW(LOCALE_USER_DEFAULT, 0, Node1->GetText(), Node2->GetText()) - 2;
}

void TZarnDBTreeView::SortChildren(TTreeNode* Parent) {
  if (Parent)
    Parent->CustomSort(CompareSiblings, 0, /*Recurse=*/false);
  else
    CustomSort(CompareSiblings, 0, /*Recurse=*/false);
}

// ---------------------------------------------------------------------------
// Building

void TZarnDBTreeView::AddRootNode() {
  TTreeNodes* Nodes = GetItems();
  if (Nodes->GetCount() > 0) return;
  TTreeNode* Root = Nodes->AddFirst(nullptr, FRootCaption);
  Root->SetSelected(true);
  Root->SetImageIndex(0);
  Root->SetSelectedIndex(0);
  Root->SetData(0);
  if (FBuilding) FNodeByKey[0] = Root;
}

TTreeNode* TZarnDBTreeView::FindNodeByKey(int32_t Key) {
  if (FBuilding) {
    const auto It = FNodeByKey.find(Key);
    return It == FNodeByKey.end() ? nullptr : It->second;
  }
  for (TTreeNode* Node = GetItems()->GetFirstNode(); Node; Node = Node->GetNext())
    if (Node->GetData() == Key) return Node;
  return nullptr;
}

TTreeNode* TZarnDBTreeView::PlaceItem(TItem* Item, TTreeNode* ParentNode) {
  TTreeNode* Node = GetItems()->AddChildObject(ParentNode, Item->FCaption, Item->FKey);
  // Folders are not made visible one by one here: the build collapses every
  // node at its end anyway, and expanding the ancestors of every folder costs
  // time in proportion to its depth.
  if (Item->FIsFolder) {
    Node->SetImageIndex(1);
    Node->SetSelectedIndex(3);
  } else {
    Node->SetImageIndex(2);
    Node->SetSelectedIndex(4);
  }
  if (FBuilding) FNodeByKey.try_emplace(Item->FKey, Node);
  return Node;
}

// Places an item, placing its unplaced ancestors first. The chain of parents
// is walked with a loop rather than recursion, so a chain a hundred thousand
// deep cannot overflow the stack, and a chain that comes back to itself is cut
// where it closes:
//
//   A -> B -> C -> A        (each row names the next as its parent)
//
// Placing A walks A, B, C and meets A again: C goes under the root, then B
// under C and A under B. Every row of the loop gets its node.
TTreeNode* TZarnDBTreeView::AddItemNode(TItem* Item) {
  if (TTreeNode* Existing = FindNodeByKey(Item->FKey)) return Existing;

  std::vector<TItem*> Chain{Item};
  Item->FOnPath = true;
  TTreeNode* ParentNode = GetItems()->GetFirstNode();
  for (TItem* Current = Item;;) {
    TItem* Parent = Current->FParentItem;
    if (!Parent || Parent->FOnPath) break;  // under the root, or the loop closes here
    if (TTreeNode* Placed = FindNodeByKey(Parent->FKey)) {
      ParentNode = Placed;
      break;
    }
    Parent->FOnPath = true;
    Chain.push_back(Parent);
    Current = Parent;
  }

  TTreeNode* Node = nullptr;
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
    (*It)->FOnPath = false;
    // An ancestor met twice through duplicate keys is placed once.
    Node = FindNodeByKey((*It)->FKey);
    if (!Node) Node = PlaceItem(*It, ParentNode);
    ParentNode = Node;
  }
  return Node;
}

void TZarnDBTreeView::BuildTree() {
  FItems = std::make_unique<TListOfItems>();
  OnChange.Clear();
  TCursorGuard Busy(crHourGlass);
  TTreeNodesUpdate Update(GetItems());
  // Closing steps, in this order whatever happens: the change handler is
  // back, the items are gone, then the nodes' bulk update ends.
  struct TClosing {
    TZarnDBTreeView* View;
    ~TClosing() {
      View->OnChange = TTVChangedEvent(View, &TZarnDBTreeView::TreeChange);
      View->FItems.reset();
      View->FNodeByKey.clear();
      View->FBuilding = false;
    }
  } Closing{this};

  FBuilding = true;
  FNodeByKey.clear();
  GetItems()->Clear();
  AddRootNode();

  for (int Role = 0; Role < 4; ++Role)
    if (!FDataLink->GetField(Role))
      throw EDatabaseError(Qualified(Format("%s is not set: the tree needs a column for each of its four roles",
                                            {RoleProperty[Role]})));
  TField* const KeyField = FDataLink->GetField(rKey);
  TField* const ParentField = FDataLink->GetField(rParent);
  TField* const FolderField = FDataLink->GetField(rIsFolder);
  TField* const LabelField = FDataLink->GetField(rLabel);

  TDataSet* DataSet = FDataLink->GetDataSet();
  TBuildPacer Pacer;
  DataSet->Open();
  {
    // Other controls on the data source would follow the cursor through
    // every row; they catch up with the last row when the scan is done.
    TDisableControlsGuard Quiet(DataSet);
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
      FItems->Add(FolderField->GetAsBoolean(), KeyField->GetAsInteger(), ParentField->GetAsInteger(),
                  LabelField->GetAsString());
      Pacer.Step();
    }
  }

  for (TItem& Item : *FItems)
    if (Item.FParentKey != 0) Item.FParentItem = FItems->FindByKey(Item.FParentKey);
  for (TItem& Item : *FItems) {
    AddItemNode(&Item);
    Pacer.Step();
  }

  CustomSort(CompareSiblings, 0, /*Recurse=*/true);
  for (TTreeNode* Node = GetItems()->GetFirstNode(); Node; Node = Node->GetNextSibling()) Node->Collapse(true);
  if (TTreeNode* Root = GetItems()->GetFirstNode()) Root->Expand(false);
}

// ---------------------------------------------------------------------------
// Selection, renaming, event wiring

void TZarnDBTreeView::Loaded() {
  TCustomTreeView::Loaded();
  // A build that ran while the form was being read has already installed
  // TreeChange; taking it for the form's handler would make it call itself.
  const TTVChangedEvent OwnChange(this, &TZarnDBTreeView::TreeChange);
  const TNotifyEvent OwnClick(this, &TZarnDBTreeView::TreeClick);
  const TTVEditedEvent OwnEdited(this, &TZarnDBTreeView::TreeEdited);
  const TNotifyEvent OwnEnter(this, &TZarnDBTreeView::TreeEnter);
  const TNotifyEvent OwnExit(this, &TZarnDBTreeView::TreeExit);
  if (OnChange && !(OnChange == OwnChange)) FSavedOnChange = OnChange;
  if (OnClick && !(OnClick == OwnClick)) FSavedOnClick = OnClick;
  if (OnEdited && !(OnEdited == OwnEdited)) FSavedOnEdited = OnEdited;
  if (OnEnter && !(OnEnter == OwnEnter)) FSavedOnEnter = OnEnter;
  if (OnExit && !(OnExit == OwnExit)) FSavedOnExit = OnExit;
  OnChange = OwnChange;
  OnClick = OwnClick;
  OnEdited = OwnEdited;
  OnEnter = OwnEnter;
  OnExit = OwnExit;
}

bool TZarnDBTreeView::LocateNode(TTreeNode* Node) {
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet || !Node || !FDataLink->GetField(rKey)) return false;
  TDisableControlsGuard Quiet(DataSet);
  return DataSet->Locate(FDataLink->GetFieldName(rKey), Variant(static_cast<int32_t>(Node->GetData())), {});
}

void TZarnDBTreeView::ShowButtonsFor(TTreeNode* Node, bool HasOwnRow) {
  FIsFolder = IsContainerNode(Node);
  // Delete acts on the dataset's current row: offering it for a node whose
  // row is not current (the root, a node whose row was not found) would
  // delete another node's row.
  FCanDelete = HasOwnRow && !(FIsFolder && Node->HasChildren());
  if (FActiveNavigator) {
    TNavButtonSet Buttons = FIsFolder ? TNavButtonSet{nbInsert, nbDelete} : TNavButtonSet{nbDelete};
    if (!FCanDelete) Buttons.Exclude(nbDelete);
    FActiveNavigator->SetVisibleButtons(Buttons);
  }
}

void TZarnDBTreeView::TreeChange(TObject* Sender, TTreeNode* Node) {
  if (!Node) return;
  const bool Located = LocateNode(Node);
  ShowButtonsFor(Node, Located && NodeKind(Node) != nkRoot);
  if (FSavedOnChange) FSavedOnChange(Sender, Node);
  Node->SetSelected(true);
}

void TZarnDBTreeView::TreeClick(TObject*) {
  if (FSavedOnClick) FSavedOnClick(this);
}

void TZarnDBTreeView::TreeEnter(TObject*) {
  AttachNavigator(FNavigator);
  if (FSavedOnEnter) FSavedOnEnter(this);
}

void TZarnDBTreeView::TreeExit(TObject*) {
  DetachNavigator();
  if (FSavedOnExit) FSavedOnExit(this);
}

void TZarnDBTreeView::TreeEdited(TObject* Sender, TTreeNode* Node, String& S) {
  // The root has no row: its new text shows on screen only.
  if (NodeKind(Node) != nkRoot) {
    TDataSet* DataSet = ActiveDataSet();
    if (!DataSet || !FDataLink->GetField(rKey) || !FDataLink->GetField(rLabel))
      throw EDatabaseError(Qualified("Cannot rename '" + Node->GetText() + "': the table is not open"));
    // The current row is normally the node's own, located when the node was
    // selected; when it is not (its row was not found then), writing would
    // rename another row.
    TField* Key = FDataLink->GetField(rKey);
    const bool OnOwnRow = DataSet->GetState() != dsInsert && !DataSet->IsEmpty() && !Key->IsNull() &&
                          Key->GetAsLargeInt() == static_cast<int64_t>(Node->GetData());
    if (!OnOwnRow && !LocateNode(Node))
      throw EDatabaseError(Qualified(Format("Cannot rename '%s': no row with key %d was found in the table",
                                            {Node->GetText(), IntToStr(Node->GetData())})));
    TRowEdit Row(DataSet, TRowEdit::rmEdit);
    FDataLink->GetField(rLabel)->SetValue(Variant(S));
    Row.Post();
  }
  if (FSavedOnEdited) FSavedOnEdited(Sender, Node, S);
}

void TZarnDBTreeView::Edit(const TTVItem& Item) {
  TCustomTreeView::Edit(Item);
  // Only this node's siblings can have changed order.
  if (Item.Node) SortChildren(Item.Node->GetParent());
}

// ---------------------------------------------------------------------------
// The navigator, insertion and deletion

void TZarnDBTreeView::AttachNavigator(TDBNavigator*) {
  if (!FNavigator) return;
  FActiveNavigator = FNavigator;
  const ENavClick OwnClick(this, &TZarnDBTreeView::NavigatorClick);
  if (!(FActiveNavigator->OnClick == OwnClick)) FSavedNavClick = FActiveNavigator->OnClick;
  FSavedButtons = FActiveNavigator->GetVisibleButtons();
  FActiveNavigator->SetVisibleButtons({nbInsert, nbDelete});
  FActiveNavigator->SetDataSource(GetDataSource());
  FActiveNavigator->OnClick = OwnClick;
  OnChange = TTVChangedEvent(this, &TZarnDBTreeView::TreeChange);
  OnEdited = TTVEditedEvent(this, &TZarnDBTreeView::TreeEdited);
  TreeChange(this, GetSelected());
}

void TZarnDBTreeView::DetachNavigator() {
  if (!FActiveNavigator) return;
  FActiveNavigator->SetVisibleButtons(FSavedButtons);
  FActiveNavigator->OnClick.Clear();
  OnChange.Clear();
  OnEdited.Clear();
  FActiveNavigator->SetDataSource(nullptr);
  FActiveNavigator = nullptr;
}

void TZarnDBTreeView::NavigatorClick(TObject*, TNavigateBtn Button) {
  if (FSavedNavClick) FSavedNavClick(this, Button);
  if (Button == nbDelete) {
    DeleteNode();
  } else if (Button == nbInsert) {
    FNewNodeKind = 2;
    if (MessageDlg("Noeud répertoire?", mtConfirmation, {mbYes, mbNo}, 0) == mrYes) FNewNodeKind = 1;
    AddNode(FNewNodeKind);
  }
}

// One more than the largest key in the table, so that a new row never takes
// a key another row already has; 1 for an empty table. Rows without a key
// are passed over.
int32_t TZarnDBTreeView::GetNextKey() {
  int32_t Result = 1;
  TDataSet* DataSet = FDataLink->GetDataSet();
  if (DataSet->GetRecordCount() != 0) {
    TField* Key = FDataLink->GetField(rKey);
    if (!Key) throw EDatabaseError(Qualified("KeyFieldName is not set: no key can be computed"));
    int64_t Largest = 0;
    {
      TBookmarkGuard Back(DataSet);
      TDisableControlsGuard Quiet(DataSet);
      for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
        if (!Key->IsNull()) Largest = std::max(Largest, Key->GetAsLargeInt());
    }
    if (Largest >= INT32_MAX)
      throw EDatabaseError(Qualified(Format("The largest key in the table is %d: no larger key can be given to a new row",
                                            {IntToStr(Largest)})));
    Result = static_cast<int32_t>(Largest + 1);
    FNextKey = Result;
  }
  return Result;
}

void TZarnDBTreeView::AddNode(uint8_t Kind) {
  TTreeNode* Parent = GetSelected();
  if (!Parent) {
    Parent = GetItems()->GetFirstNode();
    if (!Parent) return;
    Parent->SetSelected(true);
  }
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet) throw EDatabaseError(Qualified("Cannot add a node: the table is not open"));
  for (int Role = 0; Role < 4; ++Role)
    if (!FDataLink->GetField(Role))
      throw EDatabaseError(Qualified(Format("%s is not set: the new row cannot be written", {RoleProperty[Role]})));

  const int32_t NewKey = GetNextKey();
  const int32_t ParentKey = static_cast<int32_t>(Parent->GetData());

  // The row goes first: when it cannot be written, no node is left on
  // screen without a row.
  {
    TRowEdit Row(DataSet, TRowEdit::rmAppend);
    FDataLink->GetField(rKey)->SetValue(Variant(NewKey));
    FDataLink->GetField(rParent)->SetValue(Variant(ParentKey));
    FDataLink->GetField(rIsFolder)->SetValue(Variant(Kind == 1));
    FDataLink->GetField(rLabel)->SetValue(Variant(String(ProvisionalLabel)));
    Row.Post();
  }

  TTreeNode* Node = GetItems()->AddChildObjectFirst(Parent, ProvisionalLabel, NewKey);
  if (Kind == 1) {
    Node->SetImageIndex(1);
    Node->SetSelectedIndex(3);
  } else {
    Node->SetImageIndex(2);
    Node->SetSelectedIndex(4);
  }
  Node->MakeVisible();
  Node->SetSelected(true);
  Node->SetFocused(true);
  Node->EditText();
  GetNextKey();
}

void TZarnDBTreeView::DeleteNode() {
  TTreeNode* Node = GetSelected();
  if (!Node || NodeKind(Node) == nkRoot) return;
  // The navigator has already acted on the row; the node goes only when the
  // row is really gone (not after Cancel, not after a refused delete).
  if (LocateNode(Node)) return;
  Node->Delete();
}

// ---------------------------------------------------------------------------
// Drag-and-drop moves

void TZarnDBTreeView::TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState, bool& Accept) {
  TTreeNode* Target = GetNodeAt(X, Y);
  if (Source == Sender && Target) {
    Accept = IsContainerNode(Target);
    if (Accept) {
      // No drop on the dragged node itself or anywhere below it.
      TTreeNode* Dragged = GetSelected();
      TTreeNode* Node = Target;
      while (Node != Dragged && Node->GetParent()) Node = Node->GetParent();
      if (Node == Dragged) Accept = false;
    }
  } else {
    Accept = false;
  }

  // Near the edges the tree scrolls by one node per movement.
  TTreeNode* Top = GetTopItem();
  if (!Top) return;
  if (Y < 50 && Top->GetPrevVisible()) SetTopItem(Top->GetPrevVisible());
  Top = GetTopItem();
  if (Top && Y > GetHeight() - 50 && Top->GetNextVisible()) SetTopItem(Top->GetNextVisible());
}

void TZarnDBTreeView::TreeDragDrop(TObject*, TObject*, int X, int Y) {
  TTreeNode* Target = GetNodeAt(X, Y);
  if (!Target) return;
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet) return;
  TTreeNode* Dragged = GetSelected();
  if (!Dragged) return;

  TDisableControlsGuard Quiet(DataSet);
  // Where the node was, to put it back when the row cannot be written.
  TTreeNode* const OldParent = Dragged->GetParent();
  TTreeNode* const OldNext = Dragged->GetNextSibling();
  try {
    Dragged->MoveTo(Target, naAddChildFirst);
    Target->Expand(false);
    Target->SetSelected(true);
    int32_t NewParent = 0;
    if (LocateNode(Target)) {
      NewParent = FDataLink->GetField(rKey)->GetAsInteger();
    } else if (NodeKind(Target) != nkRoot) {
      throw EDatabaseError(Qualified(Format("Cannot move '%s': the row of '%s' (key %d) was not found in the table",
                                            {Dragged->GetText(), Target->GetText(), IntToStr(Target->GetData())})));
    }
    if (!LocateNode(Dragged))
      throw EDatabaseError(Qualified(Format("Cannot move '%s': no row with key %d was found in the table",
                                            {Dragged->GetText(), IntToStr(Dragged->GetData())})));
    {
      TRowEdit Row(DataSet, TRowEdit::rmEdit);
      FDataLink->GetField(rParent)->SetAsInteger(NewParent);
      Row.Post();
    }
    SortChildren(Target);
  } catch (...) {
    if (OldNext)
      Dragged->MoveTo(OldNext, naInsert);
    else
      Dragged->MoveTo(OldParent, naAddChild);
    Dragged->SetSelected(true);
    throw;
  }
  Dragged->SetSelected(true);
}

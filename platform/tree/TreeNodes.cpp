#include "platform/ComCtrls.h"

#include "TreeDelegate_p.h"
#include "TreeModel_p.h"
#include "TreeView_p.h"
#include "TreeWidget_p.h"

#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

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

void TTreeNode::SetCut(bool Value) {
  if (FCut == Value) return;
  FCut = Value;
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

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
    TTreeViewAccess::SyncGuard G(V.Sync);
    V.Model->beginResetModel();
  }
  std::vector<TTreeNode*> Top;
  Top.swap(FRoot->FChildren);
  for (TTreeNode* N : Top) TTreeViewAccess::FreeSubtree(N);
  FCount = 0;
  ReleaseBlocks();
  if (Tell) {
    TTreeViewAccess::SyncGuard G(V.Sync);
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

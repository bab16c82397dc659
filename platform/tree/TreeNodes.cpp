#include "platform/ComCtrls.h"
#include "platform/LargePages.h"
#include "platform/SharedText.h"

#include "TreeFilter_p.h"
#include "TreeModel_p.h"
#include "TreeShape_p.h"
#include "TreeView_p.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// Under AddressSanitizer the rooms of the node blocks are poisoned while no
// node lives in them (all but the link to the next free room and the flag
// that says so), so that a node used after its deletion is reported as it
// would be with one allocation per node.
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

static_assert(sizeof(TTreeNode) == 48, "a node is a record of 48 bytes");
static_assert(std::endian::native == std::endian::little, "short labels lie in the low bytes of FText");

namespace {

using TId = uint32_t;  // TTreeNode::TId

// ---------------------------------------------------------------------------
// Memory straight from the system, and straight back to it: the nodes and
// labels of a million rows are tens of megabytes that a closed tree must
// not keep. The blocks of nodes and the large chunks of labels go through
// the pool of large pages, where a build's own arrays were given back just
// before the nodes are made: the nodes take pages already cleared and
// backed rather than asking the system for fresh ones.

constexpr std::size_t BlockBytes = LargePageBytes;

void* MapPages(std::size_t Bytes) {
  if (Bytes >= LargePageBytes) return MapLargePages(Bytes);
  void* P = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) throw std::bad_alloc();
  return P;
}

void UnmapPages(void* P, std::size_t Bytes) noexcept {
  if (Bytes >= LargePageBytes)
    UnmapLargePages(P, Bytes);
  else
    munmap(P, Bytes);
}

// BlockBytes aligned to BlockBytes, so that a node finds its block from its
// own address.
void* MapBlock() { return MapLargePages(BlockBytes); }

}  // namespace

// ---------------------------------------------------------------------------
// The blocks: a header, then rooms of one node each.

struct TTreeNodes::TBlock {
  TTreeNodes* Owner;
  TId First;  // the place of its first room
};

namespace {

constexpr std::size_t HeaderBytes = 16;
static_assert(sizeof(TTreeNodes*) + sizeof(TId) <= HeaderBytes);
constexpr TId RoomsPerBlock = static_cast<TId>((BlockBytes - HeaderBytes) / sizeof(TTreeNode));
// The room of place 0 is never handed out: 0 means no node.
constexpr std::size_t PoisonFrom = 16;  // the free link (FText) and FFlags stay readable

}  // namespace

TTreeNode* TTreeNodes::At(TId Id) const noexcept {
  std::byte* Block = reinterpret_cast<std::byte*>(FBlocks[Id / RoomsPerBlock]);
  return reinterpret_cast<TTreeNode*>(Block + HeaderBytes + (Id % RoomsPerBlock) * sizeof(TTreeNode));
}

uint32_t TTreeNodes::IdOf(const TTreeNode* Node) noexcept {
  const auto Address = reinterpret_cast<std::uintptr_t>(Node);
  const auto* Block = reinterpret_cast<const TBlock*>(Address & ~(BlockBytes - 1));
  return Block->First + static_cast<TId>((Address - reinterpret_cast<std::uintptr_t>(Block) - HeaderBytes) /
                                         sizeof(TTreeNode));
}

TTreeNodes* TTreeNodes::StoreOf(const TTreeNode* Node) noexcept {
  return reinterpret_cast<const TBlock*>(reinterpret_cast<std::uintptr_t>(Node) & ~(BlockBytes - 1))->Owner;
}

// ---------------------------------------------------------------------------
// The labels: up to 7 bytes in the node's own FText, the rest back to back
// in chunks, so that a million labels are a few allocations rather than a
// million. FText of a label kept in a chunk holds where it lies: the chunk
// (16 bits), the offset in it (32 bits) and the length (15 bits; a longer
// label keeps its length in the 8 bytes before it). A label replaced or
// deleted leaves a hole; once the holes outweigh the labels, the labels are
// copied into fresh chunks.
//
// A chunk is either the store's own or a block of shared text (a table's
// snapshot), kept alive by the store while a label refers into it: a build
// from a table takes its labels where the table wrote them rather than
// copying each. Nothing is ever written into a shared chunk, and its owner
// never changes what it wrote there. A label of LongMark bytes or more has
// no room for its length before it there, and is copied.

namespace {

constexpr uint64_t InlineBit = uint64_t{1} << 63;
constexpr uint64_t LongMark = 0x7FFF;
constexpr std::size_t FirstChunk = std::size_t{64} << 10;
constexpr std::size_t LargestChunk = std::size_t{4} << 20;
constexpr std::size_t MaxChunks = std::size_t{1} << 16;

}  // namespace

struct TTreeNodes::TLabels {
  struct TChunk {
    const char* Data;
    std::size_t Size;
    std::size_t Used;
    std::size_t Live = 0;  // bytes of labels in it
    std::shared_ptr<const TTextBlock> Shared;  // none for the store's own
  };
  std::vector<TChunk> Chunks;
  std::size_t Live = 0;   // bytes of labels in chunks
  std::size_t Holes = 0;  // bytes left behind by replaced or deleted ones
  std::size_t Own = 0;    // the chunk of its own the store fills, when it has one
  bool HasOwn = false;
  // Which chunk each shared block is; the last one asked first, as the
  // labels of a list of siblings often lie side by side.
  std::unordered_map<const TTextBlock*, uint32_t> SharedChunk;
  const TTextBlock* LastBlock = nullptr;
  uint32_t LastChunk = 0;

  TLabels() = default;
  TLabels(const TLabels&) = delete;
  TLabels& operator=(const TLabels&) = delete;
  ~TLabels() {
    for (const TChunk& C : Chunks)
      if (!C.Shared) UnmapPages(const_cast<char*>(C.Data), C.Size);
  }

  static bool Inline(uint64_t Text) noexcept { return (Text & InlineBit) != 0; }

  static std::size_t Taken(std::size_t Length) noexcept { return Length + (Length >= LongMark ? 8 : 0); }

  static uint64_t Where(std::size_t Chunk, std::size_t At, std::size_t Length) noexcept {
    return (std::min<uint64_t>(Length, LongMark) << 48) | (static_cast<uint64_t>(Chunk) << 32) | At;
  }
  static std::size_t ChunkIndex(uint64_t Text) noexcept { return (Text >> 32) & 0xFFFF; }

  uint64_t Store(std::string_view S) {
    if (S.size() <= 7) {
      uint64_t Text = InlineBit | (static_cast<uint64_t>(S.size()) << 56);
      if (!S.empty()) std::memcpy(&Text, S.data(), S.size());
      return Text;
    }
    const std::size_t Need = Taken(S.size());
    if (!HasOwn || Chunks[Own].Size - Chunks[Own].Used < Need) {
      if (Chunks.size() >= MaxChunks) throw std::bad_alloc();
      std::size_t Size = std::clamp(HasOwn ? 2 * Chunks[Own].Size : FirstChunk, FirstChunk, LargestChunk);
      if (Size < Need) Size = (Need + 4095) & ~std::size_t{4095};
      auto* Data = static_cast<char*>(MapPages(Size));
      Chunks.push_back({Data, Size, 0, 0, nullptr});
      Own = Chunks.size() - 1;
      HasOwn = true;
    }
    TChunk& C = Chunks[Own];
    char* Data = const_cast<char*>(C.Data);
    std::size_t At = C.Used;
    if (S.size() >= LongMark) {
      const uint64_t Length = S.size();
      std::memcpy(Data + At, &Length, sizeof Length);
      At += sizeof Length;
    }
    std::memcpy(Data + At, S.data(), S.size());
    C.Used = At + S.size();
    C.Live += Need;
    Live += Need;
    return Where(Own, At, S.size());
  }

  // S where it lies in Block, which the store keeps from now on; a copy
  // when it cannot refer to it there.
  uint64_t Refer(std::string_view S, const TTextBlock* Block) {
    if (S.size() <= 7 || S.size() >= LongMark || !Block || !Block->Holds(S)) return Store(S);
    if (Block != LastBlock) {
      const auto [It, New] = SharedChunk.try_emplace(Block, static_cast<uint32_t>(Chunks.size()));
      if (New) {
        if (Chunks.size() >= MaxChunks) {
          SharedChunk.erase(It);
          throw std::bad_alloc();
        }
        Chunks.push_back({Block->Data(), Block->Capacity(), Block->Size(), 0, Block->shared_from_this()});
      }
      LastBlock = Block;
      LastChunk = It->second;
    }
    Chunks[LastChunk].Live += S.size();
    Live += S.size();
    return Where(LastChunk, static_cast<std::size_t>(S.data() - Block->Data()), S.size());
  }

  std::string_view View(const uint64_t& Text) const noexcept {
    if (Inline(Text)) return {reinterpret_cast<const char*>(&Text), static_cast<std::size_t>((Text >> 56) & 0x7F)};
    const TChunk& C = Chunks[ChunkIndex(Text)];
    const std::size_t At = Text & 0xFFFFFFFFu;
    std::size_t Length = (Text >> 48) & LongMark;
    if (Length == LongMark) {
      uint64_t Long;
      std::memcpy(&Long, C.Data + At - sizeof Long, sizeof Long);
      Length = static_cast<std::size_t>(Long);
    }
    return {C.Data + At, Length};
  }

  const TChunk& ChunkOf(uint64_t Text) const noexcept { return Chunks[ChunkIndex(Text)]; }

  void Forget(const uint64_t& Text) noexcept {
    if (Inline(Text)) return;
    const std::size_t Bytes = Taken(View(Text).size());
    Chunks[ChunkIndex(Text)].Live -= Bytes;
    Live -= Bytes;
    Holes += Bytes;
  }

  bool WantsCompaction() const noexcept { return Holes > (std::size_t{1} << 20) && Holes > Live; }
};

// ---------------------------------------------------------------------------
// Telling the view: one change of rows, begun before the store changes and
// ended after it, inside a stretch where the widget's answers are not taken
// for the user's doing. Nothing is told while the tree is in a bulk update
// or without a widget.

namespace {

class TRowsChange {
public:
  enum TKind { rcInsert, rcRemove };

  TRowsChange(TCustomTreeView* Tree, TKind Kind, int First, int Last) : FKind(Kind) {
    FModel = TTreeViewAccess::Live(Tree) ? TTreeViewAccess::View(Tree).Model : nullptr;
    if (!FModel || Last < First) {
      FModel = nullptr;
      return;
    }
    FSync = &TTreeViewAccess::View(Tree).Sync;
    ++*FSync;
    if (Kind == rcInsert)
      FModel->beginInsertRows({}, First, Last);
    else
      FModel->beginRemoveRows({}, First, Last);
  }
  ~TRowsChange() {
    if (!FModel) return;
    if (FKind == rcInsert)
      FModel->endInsertRows();
    else
      FModel->endRemoveRows();
    --*FSync;
  }
  TRowsChange(const TRowsChange&) = delete;
  TRowsChange& operator=(const TRowsChange&) = delete;

private:
  TKind FKind;
  TTreeViewAccess::Model* FModel = nullptr;
  int* FSync = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// TTreeNode

std::string_view TTreeNode::GetTextView() const noexcept { return GetOwner()->FLabels->View(FText); }

void TTreeNode::SetText(std::string_view Value) {
  TTreeNodes* Nodes = GetOwner();
  if (Value == GetTextView()) return;
  const uint64_t Text = Nodes->FLabels->Store(Value);
  Nodes->FLabels->Forget(FText);
  FText = Text;
  if (Nodes->FLabels->WantsCompaction()) Nodes->CompactLabels();
  TTreeViewAccess::LabelChanged(GetTreeView(), this);
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

intptr_t TTreeNode::GetData() const noexcept {
  if (!(FFlags & fWideData)) return FData;
  const TTreeNodes* Nodes = GetOwner();
  const auto It = Nodes->FWideData.find(TTreeNodes::IdOf(this));
  return It == Nodes->FWideData.end() ? 0 : It->second;
}

void TTreeNode::SetData(intptr_t Value) {
  TTreeNodes* Nodes = GetOwner();
  if (Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max()) {
    if (FFlags & fWideData) Nodes->FWideData.erase(TTreeNodes::IdOf(this));
    FFlags &= ~fWideData;
    FData = static_cast<int32_t>(Value);
  } else {
    Nodes->FWideData[TTreeNodes::IdOf(this)] = Value;
    FFlags |= fWideData;
    FData = 0;
  }
}

namespace {

enum TImageSlot { isImage, isSelected, isState };

bool FitsShort(int Value) { return Value >= std::numeric_limits<int16_t>::min() && Value <= std::numeric_limits<int16_t>::max(); }

}  // namespace

int TTreeNode::GetImageIndex() const noexcept {
  return FFlags & fWideImages ? GetOwner()->WideImages(this)[isImage] : FImageIndex;
}

int TTreeNode::GetSelectedIndex() const noexcept {
  return FFlags & fWideImages ? GetOwner()->WideImages(this)[isSelected] : FSelectedIndex;
}

int TTreeNode::GetStateIndex() const noexcept {
  return FFlags & fWideImages ? GetOwner()->WideImages(this)[isState] : FStateIndex;
}

void TTreeNode::SetImageIndex(int Value) {
  if (GetImageIndex() == Value) return;
  GetOwner()->SetImages(this, {Value, GetSelectedIndex(), GetStateIndex()});
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

void TTreeNode::SetSelectedIndex(int Value) {
  if (GetSelectedIndex() == Value) return;
  GetOwner()->SetImages(this, {GetImageIndex(), Value, GetStateIndex()});
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

void TTreeNode::SetStateIndex(int Value) {
  if (GetStateIndex() == Value) return;
  GetOwner()->SetImages(this, {GetImageIndex(), GetSelectedIndex(), Value});
  TTreeViewAccess::NodeChanged(GetTreeView(), this);
}

TTreeNode* TTreeNode::GetParent() const noexcept {
  TTreeNode* P = TTreeShape::Parent(this);
  return P && !TTreeShape::IsRoot(P) ? P : nullptr;
}

int TTreeNode::GetLevel() const noexcept {
  int Level = 0;
  for (const TTreeNode* P = GetParent(); P; P = P->GetParent()) ++Level;
  return Level;
}

int TTreeNode::GetIndex() const noexcept { return TTreeShape::IndexOf(this); }
int TTreeNode::GetCount() const noexcept { return TTreeShape::Count(this); }

TTreeNode* TTreeNode::GetItem(int Index) const {
  TTreeNode* Child = TTreeShape::Child(this, Index);
  if (!Child) throw EInvalidOperation(Format("List index out of bounds (%d)", {IntToStr(Index)}));
  return Child;
}

TTreeNode* TTreeNode::GetFirstChild() const noexcept { return TTreeShape::First(this); }
TTreeNode* TTreeNode::GetLastChild() const noexcept { return TTreeShape::Last(this); }
TTreeNode* TTreeNode::GetNextSibling() const noexcept { return TTreeShape::Next(this); }
TTreeNode* TTreeNode::GetPrevSibling() const noexcept { return TTreeShape::Prev(this); }

TTreeNode* TTreeNode::GetNext() const noexcept {
  if (FKids) return TTreeShape::First(this);
  for (const TTreeNode* N = this; !TTreeShape::IsRoot(N); N = TTreeShape::Parent(N))
    if (TTreeNode* S = TTreeShape::Next(N)) return S;
  return nullptr;
}

TTreeNode* TTreeNode::GetPrev() const noexcept {
  TTreeNode* N = GetPrevSibling();
  if (!N) return GetParent();
  while (N->FKids) N = TTreeShape::Last(N);
  return N;
}

// Hidden siblings (while filtered) are passed over.
TTreeNode* TTreeNode::GetNextVisible() const noexcept {
  if (!IsVisible()) return nullptr;
  if (GetExpanded() && FKids)
    if (TTreeNode* C = TTreeShape::FirstShown(this)) return C;
  for (const TTreeNode* N = this; !TTreeShape::IsRoot(N); N = TTreeShape::Parent(N))
    if (TTreeNode* S = TTreeShape::NextShown(N)) return S;
  return nullptr;
}

TTreeNode* TTreeNode::GetPrevVisible() const noexcept {
  if (!IsVisible()) return nullptr;
  TTreeNode* N = TTreeShape::PrevShown(this);
  if (!N) return GetParent();
  while (N->GetExpanded() && TTreeShape::HasShownChildren(N)) N = TTreeShape::LastShown(N);
  return N;
}

namespace {

// HasAsParent for two nodes that its first steps did not settle: the two
// walks keep the nodes they pass, and the first node that both have passed
// answers. Value's ancestors are the only nodes both can pass, and each
// walk passes Value before any of them, so when Value is an ancestor of
// Node it is Value that they meet at first; any other node met is where
// two branches join.
//
//        J             Node and Value in branches that join at J: the
//      /   \            walks meet at J, after the few steps up from
//     ·     Value      each, however far J lies from the top
//     |
//    Node
bool MeetAbove(const TTreeNode* Node, const TTreeNode* Value) {
  std::unordered_set<const TTreeNode*> FromNode{Node}, FromValue;
  const TTreeNode* Up = Node->GetParent();
  const TTreeNode* Down = Value;
  while (Up || Down) {
    if (Up) {
      if (FromValue.count(Up)) return Up == Value;
      FromNode.insert(Up);
      Up = Up->GetParent();
    }
    if (Down) {
      if (FromNode.count(Down)) return Down == Value;
      FromValue.insert(Down);
      Down = Down->GetParent();
    }
  }
  return false;
}

// Where the first steps of HasAsParent hand over to MeetAbove.
constexpr int PlainSteps = 64;

}  // namespace

// As the class library has it, every node lies under "no node".
//
// Two walks up, a step each in turn: from this node towards Value, and from
// Value towards this node. Whichever meets the other first answers, so a
// node a few levels from Value costs a few steps at any depth. Nodes of two
// branches would each walk to the top: past a few steps, the walks look
// for the node where the branches join instead (MeetAbove).
bool TTreeNode::HasAsParent(const TTreeNode* Value) const noexcept {
  if (!Value) return true;
  if (Value == this) return false;
  const TTreeNode* Up = GetParent();
  const TTreeNode* Down = Value;  // Value's ancestors, looked through for this node
  for (int Steps = 0; Up; ++Steps) {
    if (Up == Value) return true;
    if (Down) {
      if (Down == this) return false;  // this one is above Value, so not below it
      Down = Down->GetParent();
    }
    Up = Up->GetParent();
    if (Steps == PlainSteps && Up) {
      try {
        return MeetAbove(this, Value);
      } catch (const std::bad_alloc&) {
        // No memory for the sets: the walk up goes on to the top.
      }
    }
  }
  return false;
}

void TTreeNode::SetExpanded(bool Value) { TTreeViewAccess::SetNodeExpanded(this, Value); }

void TTreeNode::Expand(bool Recurse) { TTreeViewAccess::SetSubtreeExpanded(this, true, Recurse); }
void TTreeNode::Collapse(bool Recurse) { TTreeViewAccess::SetSubtreeExpanded(this, false, Recurse); }

bool TTreeNode::IsVisible() const noexcept {
  if (TTreeShape::Hidden(this)) return false;
  for (const TTreeNode* P = GetParent(); P; P = P->GetParent())
    if (!P->GetExpanded() || TTreeShape::Hidden(P)) return false;
  return true;
}

void TTreeNode::MakeVisible() {
  TTreeViewAccess::ExpandAncestors(this);
  TCustomTreeView* Tree = GetTreeView();
  if (TTreeViewAccess::Live(Tree) && IsVisible()) TTreeViewAccess::ScrollTo(Tree, this, false);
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
  if (GetCut() == Value) return;
  if (Value)
    FFlags |= fCut;
  else
    FFlags &= ~fCut;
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
  TTreeNodes* Nodes = GetOwner();
  TTreeNode* Root = Nodes->FRoot;
  if (Destination && Destination->GetOwner() != Nodes) throw EInvalidOperation("Cannot move a node to another tree");

  TTreeNode* NewParent = nullptr;
  int Before = 0;  // the index, counted before the move, that the node goes in front of
  switch (Mode) {
    case naAdd:
      NewParent = Destination ? TTreeShape::Parent(Destination) : Root;
      Before = TTreeShape::Count(NewParent);
      break;
    case naAddFirst:
      NewParent = Destination ? TTreeShape::Parent(Destination) : Root;
      break;
    case naAddChild:
      NewParent = Destination ? Destination : Root;
      Before = TTreeShape::Count(NewParent);
      break;
    case naAddChildFirst:
      NewParent = Destination ? Destination : Root;
      break;
    case naInsert:
      NewParent = Destination ? TTreeShape::Parent(Destination) : Root;
      Before = Destination ? Destination->GetIndex() : TTreeShape::Count(NewParent);
      break;
  }
  if (NewParent == this || (NewParent != Root && NewParent->HasAsParent(this)))
    throw EInvalidOperation("Cannot move a node into its own subtree");
  TTreeViewAccess::MoveNode(this, NewParent, Before);
  if (Mode == naAddChildFirst && Destination) Destination->SetExpanded(true);
}

bool TTreeNode::Resort(const TTVCompare& SortProc, intptr_t Data) {
  TTreeNode* Parent = TTreeShape::Parent(this);
  TTreeNode* Prev = TTreeShape::Prev(this);
  TTreeNode* Next = TTreeShape::Next(this);
  if ((!Prev || SortProc(Prev, this, Data) <= 0) && (!Next || SortProc(this, Next, Data) < 0)) return false;
  // The first of the other siblings that sorts after this node: it goes in
  // front of that one. Indexes skip the node itself.
  const int Self = GetIndex();
  const int Others = TTreeShape::Count(Parent) - 1;
  const auto Other = [&](int I) { return TTreeShape::Child(Parent, I < Self ? I : I + 1); };
  int Low = 0, High = Others;
  while (Low < High) {
    const int Mid = Low + (High - Low) / 2;
    if (SortProc(this, Other(Mid), Data) < 0)
      High = Mid;
    else
      Low = Mid + 1;
  }
  // Counted before the move: past the node's own place, one more.
  const int Before = Low < Self ? Low : Low + 1;
  if (Before == Self || Before == Self + 1) return false;
  TTreeViewAccess::MoveNode(this, Parent, Before);
  return true;
}

void TTreeNode::Delete() { GetOwner()->Delete(this); }

void TTreeNode::DeleteChildren() {
  // From the last: each deletion leaves the earlier siblings where they are.
  while (FKids) GetOwner()->Delete(TTreeShape::Last(this));
}

void TTreeNode::CustomSort(TTVCompare SortProc, intptr_t Data, bool Recurse) {
  TTreeViewAccess::SortChildren(GetOwner(), this, SortProc, Data, Recurse);
}

TRect TTreeNode::DisplayRect(bool TextOnly) const { return TTreeViewAccess::DisplayRect(GetTreeView(), this, TextOnly); }

TTreeNodes* TTreeNode::GetOwner() const noexcept { return TTreeNodes::StoreOf(this); }
TCustomTreeView* TTreeNode::GetTreeView() const noexcept { return GetOwner()->FOwner; }

// ---------------------------------------------------------------------------
// TTreeNodes

TTreeNodes::TTreeNodes(TCustomTreeView* AOwner) : FOwner(AOwner), FLabels(std::make_unique<TLabels>()) {}

TTreeNodes::~TTreeNodes() { ReleaseAll(); }

TTreeNode* TTreeNodes::GetFirstNode() const noexcept { return FRoot ? TTreeShape::First(FRoot) : nullptr; }

TTreeNode* TTreeNodes::Root() {
  if (!FRoot) {
    (void)NewNode();  // place 0: never a node
    FRoot = NewNode();
  }
  return FRoot;
}

TTreeNode* TTreeNodes::NewNode() {
  TId Id;
  if (FFreeNodes) {
    Id = FFreeNodes;
    TTreeNode* Room = At(Id);
    FFreeNodes = static_cast<TId>(Room->FText);
    UNPOISON_ROOM(reinterpret_cast<std::byte*>(Room) + PoisonFrom, sizeof(TTreeNode) - PoisonFrom);
  } else {
    if (FNextId == FBlocks.size() * RoomsPerBlock) {
      // A small tree touches a page or two of its block: the rest is
      // address space until nodes fill it.
      auto* Block = static_cast<TBlock*>(MapBlock());
      Block->Owner = this;
      Block->First = static_cast<TId>(FBlocks.size()) * RoomsPerBlock;
      try {
        FBlocks.push_back(Block);
      } catch (...) {
        UnmapPages(Block, BlockBytes);
        throw;
      }
    }
    Id = FNextId++;
  }
  return ::new (At(Id)) TTreeNode();
}

void TTreeNodes::FreeNode(TTreeNode* Node) noexcept {
  FLabels->Forget(Node->FText);
  const TId Id = IdOf(Node);
  if (Node->FFlags & TTreeNode::fWideData) FWideData.erase(Id);
  if (Node->FFlags & TTreeNode::fWideImages) FWideImages.erase(Id);
  if (Node->FFlags & TTreeNode::fMatch) --FMatches;
  Node->~TTreeNode();
  Node->FText = FFreeNodes;
  Node->FFlags = TTreeNode::fFree;
  FFreeNodes = Id;
  POISON_ROOM(reinterpret_cast<std::byte*>(Node) + PoisonFrom, sizeof(TTreeNode) - PoisonFrom);
}

void TTreeNodes::ReleaseAll() noexcept {
  const bool Large = FBlocks.size() > 1;
  for (TBlock* Block : FBlocks) {
    UNPOISON_ROOM(Block, BlockBytes);
    UnmapPages(Block, BlockBytes);
  }
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FNextId = 0;
  FFreeNodes = 0;
  FRoot = nullptr;
  FCount = 0;
  FMatches = 0;
  ++FEpoch;
  FLabels = std::make_unique<TLabels>();
  std::unordered_map<TId, intptr_t>().swap(FWideData);
  std::unordered_map<TId, std::array<int, 3>>().swap(FWideImages);
  // The blocks went straight back; the labels' store and the maps went to
  // the allocator, which keeps them unless told.
  if (Large) ReleaseFreeMemory();
}

// A shared block that the labels still use for the most part is referred
// to again; the labels left in one mostly unused are copied out, so that
// the block can go once its owner lets go of it too.
void TTreeNodes::CompactLabels() {
  auto Fresh = std::make_unique<TLabels>();
  for (TId Id = 1; Id < FNextId; ++Id) {
    TTreeNode* N = At(Id);
    if (N->FFlags & TTreeNode::fFree) continue;
    if (TLabels::Inline(N->FText)) continue;
    const TLabels::TChunk& C = FLabels->ChunkOf(N->FText);
    const bool Keep = C.Shared && 2 * C.Live >= C.Used;
    N->FText = Keep ? Fresh->Refer(FLabels->View(N->FText), C.Shared.get()) : Fresh->Store(FLabels->View(N->FText));
  }
  FLabels = std::move(Fresh);
}

std::array<int, 3> TTreeNodes::WideImages(const TTreeNode* Node) const noexcept {
  const auto It = FWideImages.find(IdOf(Node));
  return It == FWideImages.end() ? std::array<int, 3>{0, 0, -1} : It->second;
}

// The three indexes lie in the node while they all fit 16 bits; once one
// does not, all three lie in the store.
void TTreeNodes::SetImages(TTreeNode* Node, const std::array<int, 3>& Indexes) {
  const TId Id = IdOf(Node);
  if (FitsShort(Indexes[isImage]) && FitsShort(Indexes[isSelected]) && FitsShort(Indexes[isState])) {
    if (Node->FFlags & TTreeNode::fWideImages) FWideImages.erase(Id);
    Node->FFlags &= ~TTreeNode::fWideImages;
    Node->FImageIndex = static_cast<int16_t>(Indexes[isImage]);
    Node->FSelectedIndex = static_cast<int16_t>(Indexes[isSelected]);
    Node->FStateIndex = static_cast<int16_t>(Indexes[isState]);
  } else {
    FWideImages[Id] = Indexes;
    Node->FFlags |= TTreeNode::fWideImages;
  }
}

int TTreeNodes::FreeSubtree(TTreeNode* Node) {
  std::vector<TTreeNode*> Doomed;
  TTreeShape::Subtree(Node, Doomed);
  for (TTreeNode* N : Doomed) FreeNode(N);
  return static_cast<int>(Doomed.size());
}

TTreeNode* TTreeNodes::InternalAdd(TTreeNode* Parent, int Index, std::string_view S, intptr_t Data) {
  TTreeNode* Node = NewNode();
  try {
    Node->FText = FLabels->Store(S);
    Node->SetData(Data);
  } catch (...) {
    FreeNode(Node);
    throw;
  }
  {
    // A child of an open parent on screen, or of the hidden root, gets a row.
    const bool Shown = TTreeShape::IsRoot(Parent) || (TTreeShape::Open(Parent) && TTreeShape::Shown(Parent));
    const int Row = Shown && TTreeViewAccess::Live(FOwner) ? TTreeShape::RowAt(Parent, Index) : 0;
    const TRowsChange Tell(FOwner, TRowsChange::rcInsert, Row, Shown ? Row : -1);
    TTreeShape::Insert(Parent, Index, Node);
    ++FCount;
  }
  TTreeViewAccess::LabelChanged(FOwner, Node);
  return Node;
}

TTreeNode* TTreeNodes::AddChildObjects(TTreeNode* Parent, int Count, const std::function<TNewNode(int)>& Child) {
  if (Parent && Parent->GetOwner() != this) throw EInvalidOperation("The node belongs to another tree");
  if (Count <= 0) return nullptr;
  if (!Parent) Parent = Root();
  const TId ParentId = IdOf(Parent);
  // The store's spare room for the spine, taken while in use: a handler
  // that adds a run of its own from Child gets room of its own.
  std::vector<TTreeNode*> Spine = std::move(FSpine);
  struct TGiveBack {
    std::vector<TTreeNode*>& From;
    std::vector<TTreeNode*>& To;
    ~TGiveBack() { To = std::move(From); }
  } GiveBack{Spine, FSpine};
  TTreeShape::TSequence Sequence(Spine);
  TTreeNode* First = nullptr;
  try {
    for (int I = 0; I < Count; ++I) {
      const TNewNode New = Child(I);
      TTreeNode* Node = NewNode();
      try {
        Node->FText = New.Block ? FLabels->Refer(New.Text, New.Block) : FLabels->Store(New.Text);
        Node->SetData(New.Data);
        SetImages(Node, {New.ImageIndex, New.SelectedIndex, Node->FStateIndex});
      } catch (...) {
        FreeNode(Node);
        throw;
      }
      Node->FParent = ParentId;
      Sequence.Add(Node);
      if (!First) First = Node;
    }
  } catch (...) {
    // The nodes made so far go as they came: none was linked in.
    std::vector<TTreeNode*> Made;
    if (TTreeNode* Top = Sequence.Finish()) {
      std::vector<TTreeNode*> Work{Top};
      while (!Work.empty()) {
        TTreeNode* N = Work.back();
        Work.pop_back();
        Made.push_back(N);
        if (N->FLeft) Work.push_back(At(N->FLeft));
        if (N->FRight) Work.push_back(At(N->FRight));
      }
    }
    for (TTreeNode* N : Made) FreeNode(N);
    throw;
  }
  TTreeNode* Top = Sequence.Finish();
  {
    // Children of an open parent on screen, or of the hidden root, get rows.
    const bool Shown = TTreeShape::IsRoot(Parent) || (TTreeShape::Open(Parent) && TTreeShape::Shown(Parent));
    const int Row = Shown && TTreeViewAccess::Live(FOwner) ? TTreeShape::RowAt(Parent, TTreeShape::Count(Parent)) : 0;
    const TRowsChange Tell(FOwner, TRowsChange::rcInsert, Row, Shown ? Row + Count - 1 : -1);
    TTreeShape::Append(Parent, Top);
    FCount += Count;
  }
  if (TTreeViewAccess::FilterOf(FOwner))
    for (TTreeNode* N = First; N; N = TTreeShape::Next(N)) TTreeViewAccess::LabelChanged(FOwner, N);
  return First;
}

TTreeNode* TTreeNodes::AddAt(TTreeNode* Relative, TNodeAttachMode Mode, std::string_view S, intptr_t Data) {
  if (Relative && Relative->GetOwner() != this) throw EInvalidOperation("The node belongs to another tree");
  TTreeNode* Top = Root();
  TTreeNode* Parent = Top;
  int Index = 0;
  switch (Mode) {
    case naAdd:
      Parent = Relative ? TTreeShape::Parent(Relative) : Top;
      Index = TTreeShape::Count(Parent);
      break;
    case naAddFirst:
      Parent = Relative ? TTreeShape::Parent(Relative) : Top;
      break;
    case naAddChild:
      Parent = Relative ? Relative : Top;
      Index = TTreeShape::Count(Parent);
      break;
    case naAddChildFirst:
      Parent = Relative ? Relative : Top;
      break;
    case naInsert:
      Parent = Relative ? TTreeShape::Parent(Relative) : Top;
      Index = Relative ? Relative->GetIndex() : TTreeShape::Count(Parent);
      break;
  }
  return InternalAdd(Parent, Index, S, Data);
}

TTreeNode* TTreeNodes::Add(TTreeNode* Sibling, std::string_view S) { return AddAt(Sibling, naAdd, S, 0); }
TTreeNode* TTreeNodes::AddFirst(TTreeNode* Sibling, std::string_view S) { return AddAt(Sibling, naAddFirst, S, 0); }
TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, std::string_view S, intptr_t Data) {
  return AddAt(Sibling, naAdd, S, Data);
}
TTreeNode* TTreeNodes::AddObjectFirst(TTreeNode* Sibling, std::string_view S, intptr_t Data) {
  return AddAt(Sibling, naAddFirst, S, Data);
}
TTreeNode* TTreeNodes::Insert(TTreeNode* Sibling, std::string_view S) { return AddAt(Sibling, naInsert, S, 0); }
TTreeNode* TTreeNodes::InsertObject(TTreeNode* Sibling, std::string_view S, intptr_t Data) {
  return AddAt(Sibling, naInsert, S, Data);
}
TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, std::string_view S) { return AddAt(Parent, naAddChild, S, 0); }
TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* Parent, std::string_view S) {
  return AddAt(Parent, naAddChildFirst, S, 0);
}
TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, std::string_view S, intptr_t Data) {
  return AddAt(Parent, naAddChild, S, Data);
}
TTreeNode* TTreeNodes::AddChildObjectFirst(TTreeNode* Parent, std::string_view S, intptr_t Data) {
  return AddAt(Parent, naAddChildFirst, S, Data);
}

void TTreeNodes::Delete(TTreeNode* Node) {
  if (!Node || Node->GetOwner() != this || Node == FRoot) return;
  TCustomTreeView* Tree = FOwner;
  TCustomTreeView::TView& V = TTreeViewAccess::View(Tree);
  const bool Quiet = TTreeViewAccess::Quiet(Tree);

  if (V.EditNode && (V.EditNode == Node || V.EditNode->HasAsParent(Node))) TTreeViewAccess::CloseEditorSilently(Tree);

  if (!Quiet) {
    // Children first, then the node; the tree is still whole while the handlers run.
    std::vector<TTreeNode*> Post;
    std::vector<std::pair<TTreeNode*, bool>> Work{{Node, false}};
    while (!Work.empty()) {
      auto [N, Visited] = Work.back();
      Work.pop_back();
      if (Visited) {
        Post.push_back(N);
        continue;
      }
      Work.push_back({N, true});
      for (TTreeNode* C = TTreeShape::Last(N); C; C = TTreeShape::Prev(C)) Work.push_back({C, false});
    }
    for (TTreeNode* N : Post) Tree->Delete(N);
  }

  // The selection leaves the subtree before its rows go, so the widget never
  // picks a replacement of its own.
  bool SelectionMoved = false;
  TTreeNode* NewSelected = nullptr;
  if (Tree->FSelected && (Tree->FSelected == Node || Tree->FSelected->HasAsParent(Node))) {
    // One on screen when there is one (while filtered, siblings may be hidden).
    NewSelected = TTreeShape::NextShown(Node);
    if (!NewSelected) NewSelected = TTreeShape::PrevShown(Node);
    if (!NewSelected) NewSelected = Node->GetNextSibling();
    if (!NewSelected) NewSelected = Node->GetPrevSibling();
    if (!NewSelected) NewSelected = Node->GetParent();
    Tree->FSelected = NewSelected;
    SelectionMoved = true;
    TTreeViewAccess::SyncCurrent(Tree);
  }
  if (Tree->FFocused && (Tree->FFocused == Node || Tree->FFocused->HasAsParent(Node))) Tree->FFocused = nullptr;

  TTreeNode* Parent = TTreeShape::Parent(Node);
  {
    const bool Shown = TTreeViewAccess::Live(Tree) && TTreeShape::Shown(Node);
    const int Row = Shown ? TTreeShape::Row(Node) : 0;
    const TRowsChange Tell(Tree, TRowsChange::rcRemove, Row, Shown ? Row + static_cast<int>(TTreeShape::Span(Node)) - 1 : -1);
    TTreeShape::Remove(Node);
    FCount -= FreeSubtree(Node);
  }
  TTreeViewAccess::CollapseIfChildless(Parent);
  if (FCount == 0) {
    ReleaseAll();
  } else if (FLabels->WantsCompaction()) {
    CompactLabels();
  }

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
  ReleaseAll();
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
  if (TTreeFilter* F = TTreeViewAccess::FilterOf(FOwner)) F->StoreUpdated();
  TTreeViewAccess::ResetWidget(FOwner, false);
  TTreeViewAccess::SyncCurrent(FOwner);
  // The widget may have gone with its window before the tree.
  if (TTreeNode* S = FOwner->FSelected; S && S->IsVisible() && TTreeViewAccess::Live(FOwner))
    TTreeViewAccess::ScrollTo(FOwner, S, false);
}

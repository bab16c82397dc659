#include "ZarnDBTreeView.h"

#include "TreeEditHistory.h"

#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/LargePages.h"
#include "platform/Locale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

const char* const RoleProperty[FieldRoleCount] = {"KeyFieldName", "ParentFieldName", "IsFolderFieldName",
                                                  "LabelFieldName"};

// The images of each kind, unselected and selected. NodeKind reads the kind
// back from the image index, and the default image list is laid out in this
// order, so the numbers are fixed.
constexpr int RootImage = 0, FolderImage = 1, ItemImage = 2, SelectedFolderImage = 3, SelectedItemImage = 4;

// Near the top and bottom edges, within this many pixels, a drag scrolls the tree.
constexpr int DragScrollZone = 50;

// The text of a node that was just inserted and is waiting for its name.
const char* const ProvisionalLabel = "     ";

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
  // With a check inside the write (TDataSet::Post).
  void Post(const TWriteCheck& Check) {
    FDataSet->Post(Check);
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

// A node's kind lies in its images.
void SetKindImages(TTreeNode* Node, TNodeKind Kind) {
  switch (Kind) {
    case nkRoot:
      Node->SetImageIndex(RootImage);
      Node->SetSelectedIndex(RootImage);
      break;
    case nkFolder:
      Node->SetImageIndex(FolderImage);
      Node->SetSelectedIndex(SelectedFolderImage);
      break;
    case nkItem:
      Node->SetImageIndex(ItemImage);
      Node->SetSelectedIndex(SelectedItemImage);
      break;
  }
}

TNodeKind KindOfRow(bool IsFolder) { return IsFolder ? nkFolder : nkItem; }

// What the order of siblings looks at.
struct TSiblingKey {
  bool IsItem;
  std::string_view Label;
  intptr_t Key;
};

// The order of siblings, for every sort the tree makes: items before folders
// and the root, then labels in the user's locale order, then keys. Keys are
// unique among nodes, so the order is total, and re-sorting one list of
// siblings gives the order a whole rebuild gives. A failed locale comparison
// (0) counts as equal: std::sort needs a strict order.
int CompareSiblings(const TSiblingKey& A, const TSiblingKey& B) {
  if (A.IsItem != B.IsItem) return A.IsItem ? -1 : 1;
  const int Order = CompareStringW(LOCALE_USER_DEFAULT, 0, A.Label, B.Label);
  if (Order == CSTR_LESS_THAN) return -1;
  if (Order == CSTR_GREATER_THAN) return 1;
  return A.Key < B.Key ? -1 : A.Key > B.Key ? 1 : 0;
}

TSiblingKey SiblingKey(const TTreeNode* Node) {
  return {TZarnDBTreeView::NodeKind(Node) == nkItem, Node->GetTextView(), Node->GetData()};
}

int CompareSiblingNodes(TTreeNode* Node1, TTreeNode* Node2, intptr_t) {
  return CompareSiblings(SiblingKey(Node1), SiblingKey(Node2));
}

// The rows of one build. They are not kept as TItem records: a million
// records, each a separate object with a string of its own, weighed more
// than the tree they made. A row is 32 bytes and holds its label when the
// label fits in 16 bytes, as most do; longer labels lie back to back in one
// text. Sorting siblings and making their nodes then read nothing but the
// rows, which lie side by side by then.
struct TBuildRow {
  // The label when it fits; else where it lies: its offset in
  // TBuildRows::Labels, or (Held) its address in the table's own storage
  // and the block of shared text that holds it there (or none).
  char Label[16];
  uint32_t LabelSize : 30 = 0;
  uint32_t IsFolder : 1 = 0;
  uint32_t Held : 1 = 0;
  int32_t Key = 0;
  // The parent key as read; once laid out for the making of the nodes,
  // where the row's own children lie among the rows, and how many.
  int32_t ParentKeyOrKids = 0;
  uint32_t KidCount = 0;
};
static_assert(sizeof(TBuildRow) == 32);

// No text that a table can hold comes near: both engines stop short of 1 GiB.
constexpr std::size_t LongestLabel = (std::size_t{1} << 30) - 1;

// The arrays of a build (TLargeVector) run to tens of megabytes each at a
// million rows, and live one after another: each takes its room from the
// pool of large pages (LargePages.h), where those before it left theirs,
// rather than fresh pages that the system must clear first; the nodes made
// last take what the arrays leave.
struct TBuildRows {
  TLargeVector<TBuildRow> Rows;
  String Labels;  // the labels longer than 16 bytes

  void Reserve(std::size_t Count) {
    Rows.reserve(Count);
    Labels.reserve(Count * 8);
  }
  // Held: the label lies in the table's storage, which stays as it is
  // until the build is done; it is not copied. Else a copy is kept.
  void Add(int32_t Key, int32_t ParentKey, bool IsFolder, std::string_view Label, bool Held = false,
           const TTextBlock* Block = nullptr) {
    if (Label.size() > LongestLabel) throw EDatabaseError("A label of more than 1 GiB cannot be shown");
    TBuildRow& Row = Rows.emplace_back();
    Row.LabelSize = static_cast<uint32_t>(Label.size()) & LongestLabel;
    Row.Key = Key;
    Row.ParentKeyOrKids = ParentKey;
    Row.IsFolder = IsFolder;
    if (Label.size() <= sizeof Row.Label) {
      std::memcpy(Row.Label, Label.data(), Label.size());
    } else if (Held) {
      const char* At = Label.data();
      std::memcpy(Row.Label, &At, sizeof At);
      std::memcpy(Row.Label + sizeof At, &Block, sizeof Block);
      Row.Held = true;
    } else {
      const uint64_t At = Labels.size();
      std::memcpy(Row.Label, &At, sizeof At);
      Labels += Label;
    }
  }
  // Valid while Row stays where it is.
  std::string_view Label(const TBuildRow& Row) const {
    if (Row.LabelSize <= sizeof Row.Label) return std::string_view(Row.Label, Row.LabelSize);
    if (Row.Held) {
      const char* Held;
      std::memcpy(&Held, Row.Label, sizeof Held);
      return std::string_view(Held, Row.LabelSize);
    }
    uint64_t At;
    std::memcpy(&At, Row.Label, sizeof At);
    return std::string_view(Labels).substr(At, Row.LabelSize);
  }
  // The shared block a held label lies in, which a node may keep instead
  // of a copy of the label; nullptr for any other.
  static const TTextBlock* Block(const TBuildRow& Row) {
    const TTextBlock* Block = nullptr;
    if (Row.Held) std::memcpy(&Block, Row.Label + sizeof(const char*), sizeof Block);
    return Block;
  }
};

// What a row's parent is, as PlaceRows resolves it: another row, or these.
constexpr int32_t NoNode = -2, UnderRoot = -1;

// How many rows ahead a pass over the rows asks for the memory that a later
// row will look at, so that the look finds it in the cache: far enough for
// a trip to memory, near enough that the cache still holds it.
constexpr int32_t ProbeAhead = 16;

// The first row of each key, in row order: open addressing over the keys,
// each slot holding the key beside its row, so that a probe reads one place.
class TFirstRowByKey {
public:
  // Repeated(Row) hears of each row whose key an earlier row has.
  template <class TRepeated>
  TFirstRowByKey(const TLargeVector<TBuildRow>& Rows, TRepeated&& Repeated) {
    std::size_t Capacity = 16;
    unsigned Bits = 4;
    while (Capacity < Rows.size() * 2) {
      Capacity *= 2;
      ++Bits;
    }
    FSlots.reserve(Capacity);
    FSlots.assign(Capacity, TSlot{0, -1});
    FMask = Capacity - 1;
    FShift = 64 - Bits;
    const auto Count = static_cast<int32_t>(Rows.size());
    for (int32_t Row = 0; Row < Count; ++Row) {
      if (Row + ProbeAhead < Count) Prefetch(Rows[static_cast<std::size_t>(Row + ProbeAhead)].Key);
      const int32_t Key = Rows[static_cast<std::size_t>(Row)].Key;
      for (std::size_t I = Home(Key);; I = (I + 1) & FMask) {
        if (FSlots[I].Row < 0) {
          FSlots[I] = TSlot{Key, Row};
          break;
        }
        if (FSlots[I].Key == Key) {  // a later row of a key: the first keeps it
          Repeated(Row);
          break;
        }
      }
    }
  }

  // Brings the place where Find(Key) starts into the cache.
  void Prefetch(int32_t Key) const { __builtin_prefetch(&FSlots[Home(Key)]); }

  // The first row with Key, or -1.
  int32_t Find(int32_t Key) const {
    for (std::size_t I = Home(Key);; I = (I + 1) & FMask)
      if (FSlots[I].Row < 0 || FSlots[I].Key == Key) return FSlots[I].Row;
  }

private:
  struct TSlot {
    int32_t Key;
    int32_t Row;  // -1: empty
  };

  std::size_t Home(int32_t Key) const {
    return static_cast<std::size_t>((static_cast<uint64_t>(static_cast<uint32_t>(Key)) * 0x9E3779B97F4A7C15ull) >> FShift);
  }

  TLargeVector<TSlot> FSlots;
  std::size_t FMask = 0;
  unsigned FShift = 60;
};

// The rows' children, listed by parent: one counting sort of the rows by
// their parent row, in row order within each list. Slot 0 lists the top
// level, slot R + 1 the children of row R; rows that get no node are in no
// list. Beside where a list starts lies its first row, so that a walk down
// a chain of lists of one finds the next row in the one place it reads.
class TChildLists {
public:
  TChildLists(const TLargeVector<int32_t>& Parent, std::size_t Placed) {
    const std::size_t Slots = Parent.size() + 1;
    FHeads.reserve(Slots + 1);
    FHeads.assign(Slots + 1, THead{0, 0});
    for (const int32_t P : Parent)
      if (P != NoNode) ++FHeads[static_cast<std::size_t>(P + 1)].Begin;
    // Where each list ends, then, filled from its end and from the last
    // row, where it starts.
    for (std::size_t Slot = 1; Slot <= Slots; ++Slot) FHeads[Slot].Begin += FHeads[Slot - 1].Begin;
    FListed.reserve(Placed);
    FListed.resize(Placed);
    for (std::size_t Row = Parent.size(); Row-- > 0;) {
      const int32_t P = Parent[Row];
      if (P == NoNode) continue;
      THead& Head = FHeads[static_cast<std::size_t>(P + 1)];
      FListed[--Head.Begin] = static_cast<uint32_t>(Row);
      Head.First = static_cast<uint32_t>(Row);
    }
  }
  uint32_t Size(uint32_t Slot) const { return FHeads[Slot + 1].Begin - FHeads[Slot].Begin; }
  uint32_t First(uint32_t Slot) const { return FHeads[Slot].First; }
  const uint32_t* Listed(uint32_t Slot) const { return FListed.data() + FHeads[Slot].Begin; }

private:
  struct THead {
    uint32_t Begin;
    uint32_t First;  // Listed[Begin], when the list has a row
  };
  TLargeVector<THead> FHeads;
  TLargeVector<uint32_t> FListed;
};

// Cuts the loops of parents that a walk down from the root did not reach
// (the rows it reached are Reached): walking the other rows in
// row order, each up through its ancestors not yet met, a walk that comes
// back to a row of its own path puts the last row it reached under the
// root. A walk from a row the root reaches meets no loop, and no walk from
// elsewhere reaches such a row, so leaving them out cuts where walking
// every row would.
void CutLoops(TLargeVector<int32_t>& Parent, const TLargeVector<uint32_t>& Reached) {
  enum : uint8_t { Unseen, OnPath, Done };
  std::vector<uint8_t> State(Parent.size(), Unseen);
  for (const uint32_t Row : Reached) State[Row] = Done;
  std::vector<int32_t> Path;
  for (std::size_t Start = 0; Start < Parent.size(); ++Start) {
    if (Parent[Start] == NoNode || State[Start] != Unseen) continue;
    auto Row = static_cast<int32_t>(Start);
    while (Row >= 0 && State[static_cast<std::size_t>(Row)] == Unseen) {
      State[static_cast<std::size_t>(Row)] = OnPath;
      Path.push_back(Row);
      Row = Parent[static_cast<std::size_t>(Row)];
    }
    if (Row >= 0 && State[static_cast<std::size_t>(Row)] == OnPath)
      Parent[static_cast<std::size_t>(Path.back())] = UnderRoot;
    for (const int32_t P : Path) State[static_cast<std::size_t>(P)] = Done;
    Path.clear();
  }
}

// Sorts a list of siblings' rows as CompareSiblings orders their nodes. A
// long list is sorted by the leading bytes of each label's collation key
// first: two integers compared where ICU compared two labels, for nearly
// every pair (a folder of a million takes twenty million comparisons); the
// pairs whose leading bytes agree are compared in full. A list holding a
// label without such a key (not well-formed UTF-8) is sorted by comparing
// labels alone, so that every label goes one way only.
constexpr std::size_t PrefixSortFrom = 64;  // below this the keys cost more than they save

void SortSiblingRows(const TBuildRows& Read, TBuildRow* Begin, std::size_t Count) {
  const auto Before = [&Read](const TBuildRow& A, const TBuildRow& B) {
    return CompareSiblings({!A.IsFolder, Read.Label(A), A.Key}, {!B.IsFolder, Read.Label(B), B.Key}) < 0;
  };
  if (Count < PrefixSortFrom) {
    std::sort(Begin, Begin + Count, Before);
    return;
  }
  struct TEntry {
    uint64_t Prefix;
    uint32_t Row;     // in the list
    uint32_t IsItem;  // items go first
  };
  TLargeVector<TEntry> Entries;
  Entries.reserve(Count);
  for (std::size_t I = 0; I < Count; ++I) {
    TEntry& E = Entries.emplace_back(TEntry{0, static_cast<uint32_t>(I), !Begin[I].IsFolder});
    if (!CollationKeyPrefix(Read.Label(Begin[I]), E.Prefix)) {
      std::sort(Begin, Begin + Count, Before);
      return;
    }
  }
  std::sort(Entries.begin(), Entries.end(), [&](const TEntry& A, const TEntry& B) {
    if (A.IsItem != B.IsItem) return A.IsItem > B.IsItem;
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    return Before(Begin[A.Row], Begin[B.Row]);
  });
  TLargeVector<TBuildRow> Sorted;
  Sorted.reserve(Count);
  for (const TEntry& E : Entries) Sorted.push_back(Begin[E.Row]);
  std::copy(Sorted.begin(), Sorted.end(), Begin);
}

// Below this many rows a build sorts its lists of siblings on its own
// thread: starting another costs more than it saves.
constexpr std::size_t SortBesideFrom = 20000;

// Sorts every list of siblings of the rows laid out for the making of the
// nodes (the top level: the first TopLevel rows). The lists are disjoint
// stretches of the rows, and a row carries where its own children lie as it
// moves, so they may be sorted in any order, and two at a time: a large
// build sorts the lists of its second half of the work on another thread
// (that thread touches those stretches of the rows and the collator, whose
// comparisons may run side by side, and nothing else), while this one sorts
// the rest and reports Progress(Done, Of) as it goes.
template <class TProgress>
void SortSiblingLists(TBuildRows& Read, uint32_t TopLevel, TProgress&& Progress) {
  TLargeVector<TBuildRow>& Rows = Read.Rows;
  struct TList {
    uint32_t Begin, Count;
  };
  TLargeVector<TList> Lists;
  if (TopLevel > 1) Lists.push_back({0, TopLevel});
  for (const TBuildRow& Row : Rows)
    if (Row.KidCount > 1) Lists.push_back({static_cast<uint32_t>(Row.ParentKeyOrKids), Row.KidCount});
  const auto Sort = [&](const TList& L) { SortSiblingRows(Read, Rows.data() + L.Begin, L.Count); };

  // Where the other thread's share starts: half the work, a list of N rows
  // counted as N log N.
  std::size_t Split = Lists.size();
  if (Rows.size() >= SortBesideFrom && std::thread::hardware_concurrency() > 1) {
    const auto Work = [](const TList& L) { return static_cast<double>(L.Count) * std::log2(static_cast<double>(L.Count)); };
    double Total = 0;
    for (const TList& L : Lists) Total += Work(L);
    for (double Behind = 0; Split > 0 && Behind + Work(Lists[Split - 1]) <= Total / 2;) Behind += Work(Lists[--Split]);
  }
  std::exception_ptr Failed;
  std::optional<std::thread> Beside;
  if (Split < Lists.size()) {
    Beside.emplace([&] {
      try {
        for (std::size_t I = Split; I < Lists.size(); ++I) Sort(Lists[I]);
      } catch (...) {
        Failed = std::current_exception();
      }
    });
  }
  // The other thread works on these rows until it is joined, also when this
  // share fails.
  struct TJoin {
    std::optional<std::thread>& Thread;
    ~TJoin() {
      if (Thread) Thread->join();
    }
  } Join{Beside};
  for (std::size_t I = 0; I < Split; ++I) {
    Sort(Lists[I]);
    Progress(I + 1, Lists.size());
  }
  if (Beside) {
    Beside->join();
    Beside.reset();
  }
  if (Failed) std::rethrow_exception(Failed);
  Progress(Lists.size(), Lists.size());
}

// Puts the rows under Root in the places and the order that adding them one
// by one (AddItemNode, ancestors first) and sorting every level with
// CompareSiblingNodes give, without either: each row's parent is resolved
// once, every list of siblings is sorted before its nodes are made, and the
// nodes are appended in their final order. Which rows get a node, and where:
//   - a row whose key is 0 gets none (the root carries key 0), nor does any
//     row but the first of a key; a child names the first row of its key;
//   - a row whose parent key is 0 or names no row goes under the root;
//   - walking the rows in order, each with its unplaced ancestors, a walk
//     that comes back to a row of its own path is cut there: the last row
//     it reached goes under the root (A -> B -> C -> A puts C at the top).
// Step(Done) reports the work done, out of twice the rows read. The rows
// read are used up.
template <class TStep>
void PlaceRows(TBuildRows& Read, TTreeNodes* Nodes, TTreeNode* Root, TStep&& Step) {
  TLargeVector<TBuildRow>& Rows = Read.Rows;
  const auto Count = static_cast<int32_t>(Rows.size());
  const auto At = [](auto& Vector, int32_t Index) -> auto& { return Vector[static_cast<std::size_t>(Index)]; };

  TLargeVector<int32_t> Parent;
  Parent.reserve(static_cast<std::size_t>(Count));
  Parent.assign(static_cast<std::size_t>(Count), UnderRoot);
  {
    const TFirstRowByKey FirstRow(Rows, [&](int32_t Row) { At(Parent, Row) = NoNode; });
    for (int32_t Row = 0; Row < Count; ++Row) {
      if (Row + ProbeAhead < Count) FirstRow.Prefetch(At(Rows, Row + ProbeAhead).ParentKeyOrKids);
      const TBuildRow& R = At(Rows, Row);
      if (R.Key == 0)
        At(Parent, Row) = NoNode;
      else if (At(Parent, Row) != NoNode && R.ParentKeyOrKids != 0)
        At(Parent, Row) = std::max(FirstRow.Find(R.ParentKeyOrKids), UnderRoot);
    }
  }

  // The rows that get a node, moved into one array in which each list of
  // siblings lies side by side, for the sort and for the making of their
  // nodes (in the order read they lie anywhere). The lists lie level by
  // level: the top level first, then the lists of its rows' children in
  // their order, and so on, each row carrying where its own children lie.
  // Making the nodes depth first then reads each level of the array from
  // its start to its end, never far from where it read before: down a
  // chain of a million read in no order, it went from one end to the other
  // for every node.
  //
  // Finding that order walks from each row to its children; down a chain
  // every step waits for the one before, so a step is one look at one
  // place (TChildLists: a list of one child is read where its count is).
  // The walk reaches every row whose ancestors end at the root; the rows it
  // does not reach hang in loops, which are cut (CutLoops) before the lists
  // are made again and walked once more: cutting them first cost a walk up
  // from every row, a second walk down a chain of a million.
  std::size_t Placed = 0;
  for (const int32_t P : Parent) Placed += P != NoNode;
  TLargeVector<uint32_t> Order;  // the rows, in the places they take
  TLargeVector<uint32_t> KidCount;  // by place
  Order.reserve(Placed);
  KidCount.reserve(Placed);
  uint32_t TopLevel = 0;
  for (;;) {
    const TChildLists Lists(Parent, Placed);
    TopLevel = Lists.Size(0);
    Order.assign(Lists.Listed(0), Lists.Listed(0) + TopLevel);
    KidCount.clear();
    for (std::size_t Place = 0; Place < Order.size(); ++Place) {
      const uint32_t Slot = Order[Place] + 1;
      const uint32_t Size = Lists.Size(Slot);
      KidCount.push_back(Size);
      if (Size == 1)
        Order.push_back(Lists.First(Slot));
      else if (Size > 1)
        Order.insert(Order.end(), Lists.Listed(Slot), Lists.Listed(Slot) + Size);
    }
    if (Order.size() == Placed) break;
    CutLoops(Parent, Order);
  }
  TLargeVector<int32_t>().swap(Parent);
  // The rows themselves, now that their places are known: each look is
  // independent of the last, and asked for well ahead. A row's children
  // lie where those of the rows before it end.
  {
    TLargeVector<TBuildRow> Sorted;
    Sorted.reserve(Placed);
    uint32_t Kids = TopLevel;
    for (std::size_t Place = 0; Place < Placed; ++Place) {
      if (Place + ProbeAhead < Placed) __builtin_prefetch(&Rows[Order[Place + ProbeAhead]]);
      TBuildRow& To = Sorted.emplace_back(Rows[Order[Place]]);
      To.ParentKeyOrKids = static_cast<int32_t>(Kids);
      To.KidCount = KidCount[Place];
      Kids += To.KidCount;
    }
    TLargeVector<uint32_t>().swap(Order);
    TLargeVector<uint32_t>().swap(KidCount);
    Rows.swap(Sorted);
  }

  SortSiblingLists(Read, TopLevel, [&Step, &Rows](std::size_t Done, std::size_t Of) {
    Step(static_cast<int64_t>(Rows.size() * Done / std::max<std::size_t>(Of, 1)));
  });
  // Depth first from the root, each node's children made together in order.
  // A frame is a list of siblings whose subtrees are still to be made: the
  // next of them and its row. A list is dropped as its last member is taken,
  // so that a chain of a million keeps one frame, and a folder of a million
  // one, not one per child.
  struct TFrame {
    TTreeNode* Node;
    uint32_t I, End;
  };
  std::vector<TFrame> Work;
  int64_t Made = 0;
  // Made once for every list: a function object made per list came from
  // the heap, a million times down a chain.
  uint32_t ListBegin = 0;
  const std::function<TTreeNodes::TNewNode(int)> MakeNode = [&](int I) {
    const std::size_t Place = ListBegin + static_cast<uint32_t>(I);
    // A label longer than a row holds lies where the table keeps it, in
    // no order: asked for ahead, down a chain or along a long list the
    // copy finds it in the cache.
    if (Place + ProbeAhead < Rows.size()) {
      const std::string_view Ahead = Read.Label(Rows[Place + ProbeAhead]);
      __builtin_prefetch(Ahead.data());
      __builtin_prefetch(Ahead.data() + (Ahead.empty() ? 0 : Ahead.size() - 1));  // its end, often on the next line
    }
    const TBuildRow& Child = Rows[Place];
    const bool Folder = Child.IsFolder;
    return TTreeNodes::TNewNode{Read.Label(Child), Child.Key, Folder ? FolderImage : ItemImage,
                                Folder ? SelectedFolderImage : SelectedItemImage, TBuildRows::Block(Child)};
  };
  const auto MakeChildren = [&](TTreeNode* Under, uint32_t Begin, uint32_t Size) {
    if (Size == 0) return;
    ListBegin = Begin;
    TTreeNode* FirstChild = Nodes->AddChildObjects(Under, static_cast<int>(Size), MakeNode);
    Made += Size;
    Step(static_cast<int64_t>(Count) + Made);
    Work.push_back({FirstChild, Begin, Begin + Size});
  };
  MakeChildren(Root, 0, TopLevel);
  while (!Work.empty()) {
    TFrame& Frame = Work.back();
    TTreeNode* Node = Frame.Node;
    const TBuildRow& Row = Rows[Frame.I];
    if (++Frame.I == Frame.End)
      Work.pop_back();
    else
      Frame.Node = Node->GetNextSibling();
    MakeChildren(Node, static_cast<uint32_t>(Row.ParentKeyOrKids), Row.KidCount);
  }
  String().swap(Read.Labels);
}

// The context menu, in its order; a line without a command is a separator.
struct TMenuLine {
  const char* Name;
  const char* Caption;
  const char* Keys;
  int Command;  // a TTreeCommand, or -1
};
constexpr TMenuLine MenuLines[] = {
    {"miNewFolder", "New folder", "", tcNewFolder}, {"miNewItem", "New item", "", tcNewItem},
    {"miRename", "Rename", "F2", tcRename},        {"miDelete", "Delete", "Del", tcDelete},
    {"miLine1", "-", "", -1},                      {"miCut", "Cut", "Ctrl+X", tcCut},
    {"miPaste", "Paste", "Ctrl+V", tcPaste},       {"miLine2", "-", "", -1},
    {"miUndo", "Undo", "Ctrl+Z", tcUndo},          {"miRedo", "Redo", "Ctrl+Y", tcRedo},
};

// The keys of the commands, for a tree that has the focus and is not editing
// a label (F2 is the tree view's own).
struct TCommandKey {
  uint16_t Key;
  TShiftState Shift;
  TTreeCommand Command;
};
const TCommandKey CommandKeys[] = {
    {VK_INSERT, {}, tcInsert},        {VK_DELETE, {}, tcDelete},           {'X', {ssCtrl}, tcCut},
    {'V', {ssCtrl}, tcPaste},         {'Z', {ssCtrl}, tcUndo},             {'Y', {ssCtrl}, tcRedo},
    {'Z', {ssCtrl, ssShift}, tcRedo},
};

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
  FFields.at(static_cast<std::size_t>(Index)) = Field;
}

void TTreeViewDataLink::UpdateField(int Index) {
  TField* Field = nullptr;
  const String& Name = GetFieldName(Index);
  if (GetActive() && !Name.empty()) Field = GetFieldProperty(GetDataSet(), FView, Name);
  // The key says which row a node is, to every write of the table and to
  // every refresh; a delete also checks that the row still hangs where the
  // tree shows it, as the kind it shows.
  if (Field && Index == frKey) Field->SetProviderFlags(Field->GetProviderFlags().Include(pfInKey));
  if (Field && (Index == frParent || Index == frIsFolder))
    Field->SetProviderFlags(Field->GetProviderFlags().Include(pfInWhere));
  SetField(Index, Field);
}

void TTreeViewDataLink::CheckDelete(TWriteContext& Stored) {
  if (FView) FView->CheckOwnDelete(Stored);
}

bool TTreeViewDataLink::ColumnsOfEveryRow(std::vector<String>& Names) const {
  for (const String& Name : FFieldNames)
    if (!Name.empty()) Names.push_back(Name);
  return true;
}

void TTreeViewDataLink::RowsChanged(const TRowChanges& Changes) {
  if (FView) FView->ApplyRowChanges(Changes);
}

void TTreeViewDataLink::ActiveChanged() {
  for (int Index = 0; Index < FieldRoleCount; ++Index) UpdateField(Index);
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

TZarnDBTreeView::TZarnDBTreeView(TComponent* AOwner)
    : TCustomTreeView(AOwner), FDataLink(std::make_unique<TTreeViewDataLink>(this)) {
  FDataLink->OnActiveChange = TNotifyEvent(this, &TZarnDBTreeView::DataLinkActiveChanged);

  SetDragMode(dmAutomatic);
  OnDragOver = TDragOverEvent(this, &TZarnDBTreeView::TreeDragOver);
  OnDragDrop = TDragDropEvent(this, &TZarnDBTreeView::TreeDragDrop);

  // The desktop's small icon list, reordered so that the roles come first:
  // root, folder, item (its icons 2, 1, 0), then the folder and item again as
  // the selected images.
  FDefaultImages = new TImageList(this);
  FDefaultImages->SetMasked(false);
  SHFILEINFOW Info;
  FDefaultImages->SetHandle(SHGetFileInfoW("/", 0, Info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  FDefaultImages->SetShareImages(true);
  FDefaultImages->Move(2, RootImage);
  FDefaultImages->Move(2, FolderImage);
  for (int Index = FDefaultImages->GetCount() - 1; Index > ItemImage; --Index) FDefaultImages->Delete(Index);
  TIcon Icon;
  FDefaultImages->GetIcon(FolderImage, &Icon);
  FDefaultImages->AddIcon(&Icon);  // SelectedFolderImage
  FDefaultImages->GetIcon(ItemImage, &Icon);
  FDefaultImages->AddIcon(&Icon);  // SelectedItemImage
  SetImages(FDefaultImages);

  FHistory = std::make_unique<TTreeEditHistory>();
  FContextMenu = new TPopupMenu(this);
  for (const TMenuLine& Line : MenuLines) {
    TMenuItem* Item = FContextMenu->Add(Line.Caption, TNotifyEvent(this, &TZarnDBTreeView::MenuClick), Line.Keys);
    Item->SetName(Line.Name);
  }
  FContextMenu->OnPopup = TNotifyEvent(this, &TZarnDBTreeView::ContextMenuPopup);
}

// A navigator that outlives the tree must not keep handlers of the tree's.
TZarnDBTreeView::~TZarnDBTreeView() {
  try {
    DetachNavigator();
  } catch (...) {
    // A navigator that cannot show its buttons again is no reason to leak the tree.
  }
}

// ---------------------------------------------------------------------------
// Properties

const String& TZarnDBTreeView::GetKeyFieldName() const { return FDataLink->GetFieldName(frKey); }
void TZarnDBTreeView::SetKeyFieldName(const String& Value) { FDataLink->SetFieldName(frKey, Value); }
const String& TZarnDBTreeView::GetParentFieldName() const { return FDataLink->GetFieldName(frParent); }
void TZarnDBTreeView::SetParentFieldName(const String& Value) { FDataLink->SetFieldName(frParent, Value); }
const String& TZarnDBTreeView::GetIsFolderFieldName() const { return FDataLink->GetFieldName(frIsFolder); }
void TZarnDBTreeView::SetIsFolderFieldName(const String& Value) { FDataLink->SetFieldName(frIsFolder, Value); }
const String& TZarnDBTreeView::GetLabelFieldName() const { return FDataLink->GetFieldName(frLabel); }
void TZarnDBTreeView::SetLabelFieldName(const String& Value) { FDataLink->SetFieldName(frLabel, Value); }

TDataSource* TZarnDBTreeView::GetDataSource() const { return FDataLink->GetDataSource(); }

void TZarnDBTreeView::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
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
  if (AComponent == FContextMenu) FContextMenu = nullptr;
}

TDataSet* TZarnDBTreeView::ActiveDataSet() const {
  return FDataLink && FDataLink->GetActive() ? FDataLink->GetDataSet() : nullptr;
}

TDataSet* TZarnDBTreeView::BoundDataSet() const {
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet) return nullptr;
  for (int Role = 0; Role < FieldRoleCount; ++Role)
    if (!FDataLink->GetField(Role)) return nullptr;
  return DataSet;
}

// Read, not searched for: the answer must not move the current row.
bool TZarnDBTreeView::RowIsCurrent(const TTreeNode* Node) const {
  TDataSet* DataSet = BoundDataSet();
  if (!DataSet || !Node || DataSet->GetState() == dsInsert || DataSet->IsEmpty()) return false;
  TField* Key = FDataLink->GetField(frKey);
  try {
    return !Key->IsNull() && Key->GetAsLargeInt() == static_cast<int64_t>(Node->GetData());
  } catch (const EConvertError&) {
    return false;  // a key that is no number names no node
  }
}

String TZarnDBTreeView::Qualified(const String& Message) const {
  return GetName().empty() ? Message : Format("%s: %s", {GetName(), Message});
}

void TZarnDBTreeView::DataLinkActiveChanged(TObject*) {
  // The edits recorded name rows of the table as it was: once it closes,
  // nothing says it still is.
  ClearUndo();
  if (FDataLink->GetActive() && !GetComponentState().Contains(csDesigning)) BuildTree();
}

// ---------------------------------------------------------------------------
// Node kinds and order

void TZarnDBTreeView::SetNodeKind(TTreeNode* Node, TNodeKind Kind) { SetKindImages(Node, Kind); }

TNodeKind TZarnDBTreeView::NodeKind(const TTreeNode* Node) {
  switch (Node->GetImageIndex()) {
    case RootImage: return nkRoot;
    case FolderImage:
    case SelectedFolderImage: return nkFolder;
    default: return nkItem;
  }
}

String TZarnDBTreeView::AccessibleDescription(const TTreeNode* Node) const {
  switch (NodeKind(Node)) {
    case nkRoot: return "root";
    case nkFolder: return "folder";
    case nkItem: break;
  }
  return "item";
}

bool TZarnDBTreeView::IsContainerNode(const TTreeNode* Node) {
  const TNodeKind Kind = NodeKind(Node);
  return Kind == nkRoot || Kind == nkFolder;
}

int TZarnDBTreeView::CompareNodes(TTreeNode* Node1, TTreeNode* Node2, intptr_t) {
  // The sibling order short of its last step: the same key on both sides.
  TSiblingKey Key1 = SiblingKey(Node1), Key2 = SiblingKey(Node2);
  Key1.Key = Key2.Key = 0;
  return CompareSiblings(Key1, Key2);
}

void TZarnDBTreeView::SortChildren(TTreeNode* Parent) {
  if (Parent)
    Parent->CustomSort(CompareSiblingNodes, 0, /*Recurse=*/false);
  else
    CustomSort(CompareSiblingNodes, 0, /*Recurse=*/false);
}

// The other siblings are in order already: a binary search puts the node
// among them, and the view hears of one row moving, whatever the size of the
// folder.
void TZarnDBTreeView::SortIntoPlace(TTreeNode* Node) { Node->Resort(CompareSiblingNodes); }

// A binary search among children in order, each found by its index in the
// logarithm of their number: a node added or moved there straight away is
// one change of rows for the view.
TTreeNode* TZarnDBTreeView::SortedPlace(TTreeNode* Parent, TNodeKind Kind, std::string_view Label, intptr_t Key) {
  const TSiblingKey Wanted{Kind == nkItem, Label, Key};
  int Low = 0, High = Parent->GetCount();
  while (Low < High) {
    const int Mid = Low + (High - Low) / 2;
    if (CompareSiblings(Wanted, SiblingKey(Parent->GetItem(Mid))) < 0)
      High = Mid;
    else
      Low = Mid + 1;
  }
  return Low < Parent->GetCount() ? Parent->GetItem(Low) : nullptr;
}

// ---------------------------------------------------------------------------
// Building

void TZarnDBTreeView::AddRootNode() {
  TTreeNodes* Nodes = GetItems();
  if (Nodes->GetCount() > 0) return;
  TTreeNode* Root = Nodes->AddFirst(nullptr, FRootCaption);
  Root->SetSelected(true);
  SetKindImages(Root, nkRoot);
  Root->SetData(0);
}

TTreeNode* TZarnDBTreeView::FindNodeByKey(int32_t Key) {
  for (TTreeNode* Node = GetItems()->GetFirstNode(); Node; Node = Node->GetNext())
    if (Node->GetData() == Key) return Node;
  return nullptr;
}

TTreeNode* TZarnDBTreeView::PlaceItem(TItem* Item, TTreeNode* ParentNode) {
  TTreeNode* Node = GetItems()->AddChildObject(ParentNode, Item->FCaption, Item->FKey);
  // Folders are not made visible one by one here: the build collapses every
  // node at its end anyway, and expanding the ancestors of every folder costs
  // time in proportion to its depth.
  SetKindImages(Node, KindOfRow(Item->FIsFolder));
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
  // The build's arrays, then its nodes, take the pages those before them
  // gave back; the rest goes back to the system when the build ends.
  const TLargePageScope Pages;
  OnChange.Clear();
  TCursorGuard Busy(crHourGlass);
  TTreeNodesUpdate Update(GetItems());
  // Closing steps, whatever happens: the rows read are gone (they are
  // declared below), the change handler is back, then the nodes' bulk
  // update ends.
  struct TClosing {
    TZarnDBTreeView* View;
    ~TClosing() {
      View->OnChange = TTVChangedEvent(View, &TZarnDBTreeView::TreeChange);
      // The root is selected now, unheard (no OnChange while building):
      // CanDelete and an attached navigator must stop offering what suited
      // the node selected before, whose Delete would hit the last row read.
      View->UpdateNavigatorButtons();
    }
  } Closing{this};

  FCutNode = nullptr;
  GetItems()->Clear();
  AddRootNode();

  for (int Role = 0; Role < FieldRoleCount; ++Role)
    if (!FDataLink->GetField(Role))
      throw EDatabaseError(Qualified(Format("%s is not set: the tree needs a column for each of its four roles",
                                            {RoleProperty[Role]})));
  TField* const KeyField = FDataLink->GetField(frKey);
  TField* const ParentField = FDataLink->GetField(frParent);
  TField* const FolderField = FDataLink->GetField(frIsFolder);
  TField* const LabelField = FDataLink->GetField(frLabel);

  TDataSet* DataSet = FDataLink->GetDataSet();
  DataSet->Open();
  // Past half a second the window shows how far the build is; the user's
  // input waits until it is done: a click or a key would otherwise reach the
  // tree in the middle of its own rebuild.
  const int64_t Count = DataSet->GetRecordCount();
  TProgressGuard Progress(this, "Construction de l'arbre...");
  TBuildRows Rows;
  Rows.Reserve(static_cast<std::size_t>(Count));
  {
    // Other controls on the data source would follow the cursor through
    // every row; they catch up with the last row when the scan is done.
    TDisableControlsGuard Quiet(DataSet);
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
      // One statement per role: the order in which arguments are evaluated
      // is the compiler's, and it decides which bad cell the error names.
      const int32_t Key = KeyField->GetAsInteger();
      const int32_t ParentKey = ParentField->GetAsInteger();
      const bool IsFolder = FolderField->GetAsBoolean();
      // The label read where the table holds it, when it can be: a copy of
      // every label for the build held each of them three times at once.
      // The nodes keep it there too, when the table's block of shared text
      // holds it: a copy in the tree's own store doubled the labels' memory.
      TSharedText Held;
      if (LabelField->GetHeldText(Held))
        Rows.Add(Key, ParentKey, IsFolder, Held.Text, /*Held=*/true, Held.Block);
      else
        Rows.Add(Key, ParentKey, IsFolder, LabelField->GetAsString());
      Progress.Step(static_cast<int64_t>(Rows.Rows.size()), 3 * Count);
    }
  }

  PlaceRows(Rows, GetItems(), GetItems()->GetFirstNode(),
            [&Progress, Count](int64_t Done) { Progress.Step(Count + Done, 3 * Count); });
  Rows = TBuildRows();
  // Every selection locates its node's row by key, and every new row takes
  // a key above those of the key and parent columns (GetNextKey): the
  // dataset gets these ready now rather than at the first click or insert.
  DataSet->PrepareLocate(FDataLink->GetFieldName(frKey));
  DataSet->PrepareMaxValue(KeyField);
  DataSet->PrepareMaxValue(ParentField);

  // The nodes were made collapsed, and nothing has expanded one since: the
  // collapse of every level that a build ends with has nothing to do.
  if (TTreeNode* Root = GetItems()->GetFirstNode()) Root->Expand(false);
  // The build's own arrays (tens of megabytes at a million rows) went back
  // to the allocator, which would keep them: a tree built again and again
  // stayed as large as two.
  ReleaseFreeMemory();
}

// The tree made again from the rows the dataset holds, without moving its
// current row (a row being typed into stays as it is), keeping the folders
// the user had open, the selection (or, its row gone, the nearest ancestor
// still there) and the line at the top. For what applying others' changes
// one by one cannot do: a loop of parents that another program wrote,
// whose cut depends on every row before it.
void TZarnDBTreeView::RebuildKeepingState() {
  // The editor would go with its node: the rebuild waits for the edit.
  if (IsEditing()) {
    FRebuildPending = true;
    return;
  }
  FRebuildPending = false;
  FPendingKeys.clear();
  FPendingSorts.clear();
  FLabelTakenWhileEditing.reset();
  const TLargePageScope Pages;  // as a build's
  TDataSet* DataSet = ActiveDataSet();
  TTreeNode* Root = GetItems()->GetFirstNode();
  if (!DataSet || !Root) return;
  for (int Role = 0; Role < FieldRoleCount; ++Role)
    if (!FDataLink->GetField(Role)) return;
  TField* const KeyField = FDataLink->GetField(frKey);
  TField* const ParentField = FDataLink->GetField(frParent);
  TField* const FolderField = FDataLink->GetField(frIsFolder);
  TField* const LabelField = FDataLink->GetField(frLabel);

  // What the user had.
  const bool RootExpanded = Root->GetExpanded();
  std::unordered_set<intptr_t> Expanded;
  for (TTreeNode* N = Root->GetNext(); N; N = N->GetNext())
    if (N->GetExpanded()) Expanded.insert(N->GetData());
  std::vector<intptr_t> SelectedChain;  // the selected node's key, then its ancestors'
  for (TTreeNode* N = GetSelected(); N && N != Root; N = N->GetParent()) SelectedChain.push_back(N->GetData());
  TTreeNode* Top = GetTopItem();
  const std::optional<intptr_t> TopKey = Top && Top != Root ? std::optional<intptr_t>(Top->GetData()) : std::nullopt;

  const int Count = DataSet->GetRecordCount();
  TBuildRows Rows;
  Rows.Reserve(static_cast<std::size_t>(Count));
  TRowImage Row;
  for (int R = 1; R <= Count && DataSet->GetRow(R, Row); ++R) {
    const int32_t Key = Row.GetAsInteger(KeyField);
    const int32_t ParentKey = Row.GetAsInteger(ParentField);
    const bool IsFolder = Row.GetAsBoolean(FolderField);
    Rows.Add(Key, ParentKey, IsFolder, Row.GetAsString(LabelField));
  }

  const TTVChangedEvent Change = OnChange;
  const bool WasApplying = FApplying;
  struct TRestore {
    TZarnDBTreeView* View;
    TTVChangedEvent Change;
    bool Applying;
    ~TRestore() {
      View->OnChange = Change;
      View->FApplying = Applying;
    }
  } Restore{this, Change, WasApplying};
  OnChange.Clear();
  FApplying = true;
  std::unordered_map<intptr_t, TTreeNode*> NodeOf;
  {
    TTreeNodesUpdate Update(GetItems());
    GetItems()->Clear();
    AddRootNode();
    Root = GetItems()->GetFirstNode();
    PlaceRows(Rows, GetItems(), Root, [](int64_t) {});
    std::vector<TTreeNode*> Reopen;
    for (TTreeNode* N = Root->GetNext(); N; N = N->GetNext()) {
      NodeOf.emplace(N->GetData(), N);
      if (Expanded.count(N->GetData())) Reopen.push_back(N);
    }
    // The deepest first: a node opened under a closed parent changes the
    // count of rows of its parent alone, where opened below open ancestors
    // it changes every one of theirs (down an open chain, the square of its
    // length).
    for (auto N = Reopen.rbegin(); N != Reopen.rend(); ++N) (*N)->Expand(false);
    if (RootExpanded) Root->Expand(false);
  }
  // The same row selected again is no change of row: silent. Another (an
  // ancestor) is located as any selection is.
  TTreeNode* Selected = Root;
  bool Same = SelectedChain.empty();
  for (std::size_t I = 0; I < SelectedChain.size(); ++I) {
    const auto It = NodeOf.find(SelectedChain[I]);
    if (It == NodeOf.end()) continue;
    Selected = It->second;
    Same = I == 0;
    break;
  }
  Selected->SetSelected(true);
  if (TopKey)
    if (const auto It = NodeOf.find(*TopKey); It != NodeOf.end()) SetTopItem(It->second);
  OnChange = Change;
  FApplying = WasApplying;
  if (!Same && OnChange) OnChange(this, Selected);
  else UpdateNavigatorButtons();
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
  if (!DataSet || !Node || !FDataLink->GetField(frKey)) return false;
  // Leaving a row posts what another control typed into it (the memo);
  // the selection normally did that before it moved (CanChange). When the
  // post fails, what was typed stays, its edit open, for the user to try
  // again or to drop (Escape): the error says why, and the selection stays
  // on its row (TreeEnter, CanChange).
  if (DataSet->GetState() == dsEdit || DataSet->GetState() == dsInsert) DataSet->CheckBrowseMode();
  return LocateKey(static_cast<int32_t>(Node->GetData()));
}

bool TZarnDBTreeView::LocateKey(int32_t Key) {
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet || !FDataLink->GetField(frKey)) return false;
  TDisableControlsGuard Quiet(DataSet);
  return DataSet->Locate(FDataLink->GetFieldName(frKey), Variant(Key), {});
}

TTreeCommands TZarnDBTreeView::AvailableCommands() const {
  TTreeCommands Commands;
  TDataSet* DataSet = BoundDataSet();
  TTreeNode* Node = GetSelected();
  if (!DataSet || !Node || !DataSet->CanModify()) return Commands;
  if (CanUndo()) Commands.Include(tcUndo);
  // A node the filter hides is no node to act on: the user cannot see it.
  if (!Node->IsVisible()) return Commands;
  if (CanRedo()) Commands.Include(tcRedo);
  const bool Root = NodeKind(Node) == nkRoot;
  // Every command acts on the dataset's current row: offered for a node
  // whose row is not current (a node whose row was not found, or whose row
  // another control moved away from), it would act on another node's row.
  // The root has no row, and needs none to take new nodes.
  if (!Root && !RowIsCurrent(Node)) return Commands;
  if (IsContainerNode(Node)) {
    Commands = Commands + TTreeCommands{tcInsert, tcNewFolder, tcNewItem};
    if (FCutNode && CanDropOn(FCutNode, Node)) Commands.Include(tcPaste);
  }
  if (!Root) {
    Commands.Include(tcCut);
    // A read-only tree edits no label in place.
    if (!GetReadOnly()) Commands.Include(tcRename);
    // Nor Delete for a node with children, an item's included (a table
    // written elsewhere may give items children): the children's rows would
    // stay and come back under the root at the next build.
    if (!Node->HasChildren()) Commands.Include(tcDelete);
  }
  return Commands;
}

void TZarnDBTreeView::UpdateNavigatorButtons() {
  const TTreeCommands Commands = AvailableCommands();
  FIsFolder = GetSelected() && IsContainerNode(GetSelected());
  FCanDelete = Commands.Contains(tcDelete);
  if (!FActiveNavigator) return;
  TNavButtonSet Buttons;
  if (Commands.Contains(tcInsert)) Buttons.Include(nbInsert);
  if (Commands.Contains(tcDelete)) Buttons.Include(nbDelete);
  FActiveNavigator->SetVisibleButtons(Buttons);
}

void TZarnDBTreeView::SettleSelection() noexcept {
  try {
    TTreeNode* Node = GetSelected();
    if (Node && NodeKind(Node) != nkRoot && BoundDataSet() && !RowIsCurrent(Node)) LocateNode(Node);
  } catch (...) {
    // The error that made the command fail is the one to report; this one
    // shows again with the next move.
  }
  try {
    UpdateNavigatorButtons();
  } catch (...) {
  }
}

// Runs SettleSelection when it goes, whatever happened meanwhile.
class TZarnDBTreeView::TSettleGuard {
public:
  explicit TSettleGuard(TZarnDBTreeView* View) : FView(View) {}
  ~TSettleGuard() { FView->SettleSelection(); }
  TSettleGuard(const TSettleGuard&) = delete;
  TSettleGuard& operator=(const TSettleGuard&) = delete;

private:
  TZarnDBTreeView* FView;
};

void TZarnDBTreeView::TreeChange(TObject* Sender, TTreeNode* Node) {
  if (!Node) {
    // No node (an empty tree, or one that could not be built): nothing to offer.
    UpdateNavigatorButtons();
    return;
  }
  // A name typed for a new node belongs to its insertion only while it is
  // the node being named.
  if (FNaming && static_cast<int32_t>(Node->GetData()) != FNamingKey) FNaming = false;
  try {
    LocateNode(Node);
  } catch (...) {
    // A row another control was editing could not be posted: the node's
    // row is not current, and the navigator must not say otherwise.
    UpdateNavigatorButtons();
    throw;
  }
  UpdateNavigatorButtons();
  if (FSavedOnChange) FSavedOnChange(Sender, Node);
  Node->SetSelected(true);
}

void TZarnDBTreeView::TreeClick(TObject*) {
  if (FSavedOnClick) FSavedOnClick(this);
}

void TZarnDBTreeView::TreeEnter(TObject*) {
  // Taking the focus back posts what was typed into the memo. When that
  // fails, the click that brought the focus must not move the selection
  // (and try the post again) in the same gesture: the text stays, with its
  // row, until the user acts again.
  try {
    AttachNavigator(FNavigator);
  } catch (...) {
    FLeaveRefused = true;
    throw;
  }
  if (FSavedOnEnter) FSavedOnEnter(this);
}

void TZarnDBTreeView::TreeExit(TObject*) {
  // The focus going to the navigator the tree drives leaves it driving it:
  // a keyboard user reaches the tree's Insert and Delete there. It is given
  // back once the focus goes on from there to anything but the tree.
  const TCustomForm* Form = GetParentForm(this);
  if (FActiveNavigator && Form && Form->GetActiveControl() == FActiveNavigator) {
    FSavedNavExit = FActiveNavigator->OnExit;
    FActiveNavigator->OnExit = TNotifyEvent(this, &TZarnDBTreeView::NavigatorExit);
  } else {
    DetachNavigator();
  }
  if (FSavedOnExit) FSavedOnExit(this);
}

void TZarnDBTreeView::NavigatorExit(TObject* Sender) {
  TDBNavigator* Navigator = FActiveNavigator;
  if (!Navigator) return;
  Navigator->OnExit = FSavedNavExit;
  FSavedNavExit.Clear();
  const TCustomForm* Form = GetParentForm(this);
  if (!Form || Form->GetActiveControl() != this) DetachNavigator();
  Navigator->OnExit(Sender);
}

void TZarnDBTreeView::TreeEdited(TObject* Sender, TTreeNode* Node, String& S) {
  // The root has no row: its new text shows on screen only. A label left as
  // it was is not written: the row is not touched (nor its time stamp, nor a
  // label the editor could not show as it is).
  if (NodeKind(Node) != nkRoot && S != Node->GetTextView()) {
    TDataSet* DataSet = ActiveDataSet();
    if (!DataSet || !FDataLink->GetField(frKey) || !FDataLink->GetField(frLabel))
      throw EDatabaseError(Qualified("Cannot rename '" + Node->GetText() + "': the table is not open"));
    // The current row is normally the node's own, located when the node was
    // selected; when it is not (its row was not found then), writing would
    // rename another row.
    TField* Key = FDataLink->GetField(frKey);
    const bool OnOwnRow = DataSet->GetState() != dsInsert && !DataSet->IsEmpty() && !Key->IsNull() &&
                          Key->GetAsLargeInt() == static_cast<int64_t>(Node->GetData());
    if (!OnOwnRow && !LocateNode(Node))
      throw EDatabaseError(Qualified(Format("Cannot rename '%s': no row with key %d was found in the table",
                                            {Node->GetText(), IntToStr(Node->GetData())})));
    // Someone else renamed the row while the user typed: the rename would
    // silently undo theirs.
    if (FLabelTakenWhileEditing && FLabelTakenWhileEditing->first == Node->GetData())
      throw EDatabaseError(Qualified(Format("Someone else renamed '%s' to '%s' while you were renaming it: your name "
                                            "was not written. The tree shows their name now.",
                                            {Node->GetText(), FLabelTakenWhileEditing->second})));
    TTreeEdit Rename;
    Rename.Kind = TTreeEdit::ekRename;
    Rename.Key = static_cast<int32_t>(Node->GetData());
    Rename.Before = FDataLink->GetField(frLabel)->GetValue();
    Rename.After = Variant(S);
    Rename.Caption = S;
    {
      TRowEdit Row(DataSet, TRowEdit::rmEdit);
      FDataLink->GetField(frLabel)->SetValue(Variant(S));
      try {
        Row.Post();
      } catch (const ERowConflict& E) {
        throw EDatabaseError(ConflictMessage(E, "rename", Node->GetText()));
      }
    }
    // The name given to a node just inserted is part of its insertion: one
    // undo takes both back.
    TTreeEdit* Last = FHistory->Last();
    if (FNaming && Rename.Key == FNamingKey && Last && Last->Kind == TTreeEdit::ekInsert && Last->Key == FNamingKey) {
      Last->Row.Label = Rename.After;
      Last->Caption = S;
      for (auto& [Name, Value] : Last->Row.Columns)
        if (SameText(Name, FDataLink->GetFieldName(frLabel))) Value = Rename.After;
    } else if (!(Rename.Before == Rename.After)) {
      FHistory->Record(std::move(Rename));
    }
  }
  if (FSavedOnEdited) FSavedOnEdited(Sender, Node, S);
}

void TZarnDBTreeView::Edit(const TTVItem& Item) {
  FNaming = FNaming && Item.Node && static_cast<int32_t>(Item.Node->GetData()) == FNamingKey;
  struct TNamed {
    bool& Naming;
    ~TNamed() { Naming = false; }
  } Named{FNaming};
  // Whatever others changed on the node while it was edited shows once the
  // edit is over, also when the rename failed.
  struct TAfter {
    TZarnDBTreeView* View;
    int Uncaught = std::uncaught_exceptions();
    ~TAfter() noexcept(false) {
      if (std::uncaught_exceptions() == Uncaught) {
        View->ApplyPendingAfterEdit();
        return;
      }
      try {
        View->ApplyPendingAfterEdit();
      } catch (...) {
        // The edit's own error is the one to report.
      }
    }
  } After{this};
  TCustomTreeView::Edit(Item);
  // Only this node can have left its place; the user follows it there.
  if (Item.Node) SortIntoPlace(Item.Node);
  if (Item.Accepted) RevealSelected();
}

// After the user's own change the selected node may have gone to the far end
// of its folder: the view goes with it. Others' changes keep the view still
// instead (ReconcileKeys), and so never come through here.
void TZarnDBTreeView::RevealSelected() {
  if (TTreeNode* Selected = GetSelected()) Selected->MakeVisible();
}

void TZarnDBTreeView::Delete(TTreeNode* Node) {
  if (Node == FCutNode) FCutNode = nullptr;
  TCustomTreeView::Delete(Node);
}

bool TZarnDBTreeView::CanChange(TTreeNode* Node) {
  if (!TCustomTreeView::CanChange(Node)) return false;
  // Not while the tree is being made or brought up to date: those select
  // nodes of their own, and the row stays where it is.
  TDataSet* DataSet = ActiveDataSet();
  const bool Pending = DataSet && (DataSet->GetState() == dsEdit || DataSet->GetState() == dsInsert);
  if (!Pending) FLeaveRefused = false;
  if (!Pending || FApplying || GetItems()->Updating()) return true;
  if (FLeaveRefused) return false;
  DataSet->CheckBrowseMode();
  return true;
}

void TZarnDBTreeView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  FLeaveRefused = false;
  TCustomTreeView::MouseUp(Button, Shift, X, Y);
}

void TZarnDBTreeView::KeyUp(uint16_t& Key, TShiftState Shift) {
  FLeaveRefused = false;
  TCustomTreeView::KeyUp(Key, Shift);
}

String TZarnDBTreeView::ConflictMessage(const ERowConflict& E, const String& What, const String& Label) const {
  String Who;
  switch (E.Cause()) {
    case ERowConflict::rcDeleted: Who = "Someone else deleted '" + Label + "'"; break;
    case ERowConflict::rcChanged: Who = "Someone else changed '" + Label + "'"; break;
    case ERowConflict::rcUnknown: Who = "Someone else changed or deleted '" + Label + "'"; break;
  }
  return Qualified(Format("Cannot %s: %s since it was shown. Nothing was written; the tree shows the table as it is "
                          "now.",
                          {What, Who}));
}

// ---------------------------------------------------------------------------
// The navigator, insertion and deletion

void TZarnDBTreeView::AttachNavigator(TDBNavigator*) {
  if (!FNavigator) return;
  // Back from the navigator it still drives (TreeExit): it is the tree's
  // already, and what it showed before is saved.
  if (FActiveNavigator != FNavigator) {
    DetachNavigator();
    FActiveNavigator = FNavigator;
    FSavedButtons = FActiveNavigator->GetVisibleButtons();
    FSavedBeforeAction = FActiveNavigator->BeforeAction;
  }
  const ENavClick OwnClick(this, &TZarnDBTreeView::NavigatorClick);
  if (!(FActiveNavigator->OnClick == OwnClick)) FSavedNavClick = FActiveNavigator->OnClick;
  FActiveNavigator->SetVisibleButtons({nbInsert, nbDelete});
  FActiveNavigator->SetDataSource(GetDataSource());
  FActiveNavigator->OnClick = OwnClick;
  FActiveNavigator->BeforeAction = ENavClick(this, &TZarnDBTreeView::NavigatorBeforeAction);
  OnChange = TTVChangedEvent(this, &TZarnDBTreeView::TreeChange);
  OnEdited = TTVEditedEvent(this, &TZarnDBTreeView::TreeEdited);
  TreeChange(this, GetSelected());
}

void TZarnDBTreeView::DetachNavigator() {
  if (!FActiveNavigator) return;
  if (FActiveNavigator->OnExit == TNotifyEvent(this, &TZarnDBTreeView::NavigatorExit)) {
    FActiveNavigator->OnExit = FSavedNavExit;
    FSavedNavExit.Clear();
  }
  FActiveNavigator->SetVisibleButtons(FSavedButtons);
  FActiveNavigator->OnClick.Clear();
  FActiveNavigator->BeforeAction = FSavedBeforeAction;
  FSavedBeforeAction.Clear();
  OnChange.Clear();
  OnEdited.Clear();
  FActiveNavigator->SetDataSource(nullptr);
  FActiveNavigator = nullptr;
}

void TZarnDBTreeView::NavigatorClick(TObject*, TNavigateBtn Button) {
  const TSettleGuard Settle(this);
  if (FSavedNavClick) FSavedNavClick(this, Button);
  if (Button == nbDelete) {
    DeleteNode();
  } else if (Button == nbInsert) {
    AskAndInsert();
  }
}

void TZarnDBTreeView::AskAndInsert() {
  FNewNodeKind = nkItem;
  if (MessageDlg("Noeud répertoire?", mtConfirmation, {mbYes, mbNo}, 0) == mrYes) FNewNodeKind = nkFolder;
  AddNode(FNewNodeKind);
}

// Before the navigator acts: the button must still be one the tree offers,
// and a Delete must find the selected node's row current, which is read
// then, every column, for the undo.
void TZarnDBTreeView::NavigatorBeforeAction(TObject* Sender, TNavigateBtn Button) {
  if (FSavedBeforeAction) FSavedBeforeAction(Sender, Button);
  FDeleting.reset();
  SettleSelection();
  const TTreeCommands Commands = AvailableCommands();
  if (Button == nbInsert && !Commands.Contains(tcInsert)) Abort();
  if (Button == nbDelete) {
    if (!Commands.Contains(tcDelete)) Abort();
    FDeleting = std::make_unique<TTreeRow>();
    ReadCurrentRow(*FDeleting);
  }
}

void TZarnDBTreeView::ReadCurrentRow(TTreeRow& Row) const {
  TDataSet* DataSet = FDataLink->GetDataSet();
  Row.Columns.clear();
  for (int I = 0; I < DataSet->FieldCount(); ++I) {
    TField* Field = DataSet->Fields(I);
    Row.Columns.emplace_back(Field->GetFieldName(), Field->GetValue());
  }
  Row.Key = FDataLink->GetField(frKey)->GetAsInteger();
  Row.Parent = FDataLink->GetField(frParent)->GetValue();
  Row.IsFolder = FDataLink->GetField(frIsFolder)->GetValue();
  Row.Label = FDataLink->GetField(frLabel)->GetValue();
}

// A node is offered for deletion only while it shows no children; others may
// have put rows below it since it was shown. Deleting it then would leave
// those naming a parent that is gone, so the delete is refused and the tree
// follows to show them. Deletes the tree does not make are the program's.
void TZarnDBTreeView::CheckOwnDelete(TWriteContext& Stored) const {
  TField* const KeyField = FDataLink->GetField(frKey);
  TField* const ParentField = FDataLink->GetField(frParent);
  if (!KeyField || !ParentField) return;
  const Variant Key = Stored.OldValue(KeyField);
  if (Key.IsNull()) return;
  const bool Own = (FDeleting && Variant(FDeleting->Key) == Key) ||
                   (FRemoving && Variant(static_cast<int32_t>(FRemoving->GetData())) == Key);
  // A row that names itself hangs under the root, and is no child of its own.
  if (!Own || Stored.OldValue(ParentField) == Key) return;
  // While the rows held are the table, every row below the node is a node
  // below it: the node answers (an undo's or redo's, else the selected one,
  // whose row the navigator deletes). Asked instead, the rows held would
  // build an index of the parent column for this one question, which every
  // later write in a folder of half a million would pay to keep up.
  const TTreeNode* Node = FRemoving ? FRemoving : GetSelected();
  const bool NodeAnswers = Stored.HeldIsStored() && Node && Variant(static_cast<int32_t>(Node->GetData())) == Key;
  if (!(NodeAnswers ? Node->HasChildren() : Stored.StoredExists(ParentField, Key))) return;
  TField* const LabelField = FDataLink->GetField(frLabel);
  const Variant Label = LabelField ? Stored.OldValue(LabelField) : Variant();
  throw EDatabaseError(Qualified(Format("Cannot delete '%s': someone else has put rows in it since it was shown. "
                                        "Nothing was written; the tree shows the table as it is now.",
                                        {Label.IsNull() ? String() : Label.AsString()})));
}

void TZarnDBTreeView::DeleteAsked() {
  TDataSet* DataSet = BoundDataSet();
  if (!DataSet) return;
  FDeleting = std::make_unique<TTreeRow>();
  ReadCurrentRow(*FDeleting);
  if (MessageDlg("Delete record?", mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}, 0) == mrOk) DataSet->Delete();
  DeleteNode();
}

// One more than the largest key in the table, so that a new row never takes
// a key another row already has, and than the last key this tree handed out,
// so that a key, once given, names one row only: the key of a row deleted
// since is not given to the next. 1 for the first row of an empty table.
// Rows without a key are passed over.
int32_t TZarnDBTreeView::GetNextKey() {
  int64_t Largest = FNextKey;
  TDataSet* DataSet = FDataLink->GetDataSet();
  if (DataSet->GetRecordCount() != 0) {
    TField* Key = FDataLink->GetField(frKey);
    if (!Key) throw EDatabaseError(Qualified("KeyFieldName is not set: no key can be computed"));
    {
      TBookmarkGuard Back(DataSet);
      TDisableControlsGuard Quiet(DataSet);
      if (Key->GetDataType() == ftInteger || Key->GetDataType() == ftLargeint) {
        // The dataset finds the largest key in its own rows: a walk through a
        // million rows with the cursor took a third of a second. Where the
        // walk left things, this leaves them too: a row in edit or insert
        // mode posted or abandoned, and the cursor, when it stood on a new
        // row, on the last row.
        DataSet->CheckBrowseMode();
        if (!Back.Bookmark().Assigned()) DataSet->Last();
        const Variant Max = DataSet->MaxValue(Key);
        if (!Max.IsNull()) Largest = std::max<int64_t>(Largest, Max.AsLargeInt());
      } else {
        // Keys kept as text or numbers with a fraction: read as integers, as
        // the rows give them.
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
          if (!Key->IsNull()) Largest = std::max(Largest, Key->GetAsLargeInt());
      }
      // Above every parent key too: a row may name a parent that does not
      // exist (it shows under the root), and a new row taking that key would
      // adopt it at the next build while the tree shows it where it was.
      if (TField* Parent = FDataLink->GetField(frParent)) {
        if (Parent->GetDataType() == ftInteger || Parent->GetDataType() == ftLargeint) {
          const Variant Max = DataSet->MaxValue(Parent);
          if (!Max.IsNull()) Largest = std::max<int64_t>(Largest, Max.AsLargeInt());
        } else {
          for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            if (!Parent->IsNull()) Largest = std::max(Largest, Parent->GetAsLargeInt());
        }
      }
    }
  }
  if (Largest >= INT32_MAX)
    throw EDatabaseError(Qualified(Format("The largest key in use is %d: no larger key can be given to a new row",
                                          {IntToStr(Largest)})));
  return static_cast<int32_t>(Largest + 1);
}

void TZarnDBTreeView::AddNode(TNodeKind Kind) {
  TTreeNode* Parent = GetSelected();
  if (!Parent) {
    Parent = GetItems()->GetFirstNode();
    if (!Parent) return;
    Parent->SetSelected(true);
  }
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet) throw EDatabaseError(Qualified("Cannot add a node: the table is not open"));
  for (int Role = 0; Role < FieldRoleCount; ++Role)
    if (!FDataLink->GetField(Role))
      throw EDatabaseError(Qualified(Format("%s is not set: the new row cannot be written", {RoleProperty[Role]})));

  const int32_t NewKey = GetNextKey();
  const int32_t ParentKey = static_cast<int32_t>(Parent->GetData());
  // A row is a folder or an item: the folder column says which.
  const TNodeKind RowKind = Kind == nkFolder ? nkFolder : nkItem;

  // The row goes first: when it cannot be written, no node is left on
  // screen without a row.
  TField* const KeyField = FDataLink->GetField(frKey);
  TField* const ParentField = FDataLink->GetField(frParent);
  int32_t Key = NewKey;
  {
    TRowEdit Row(DataSet, TRowEdit::rmAppend);
    KeyField->SetValue(Variant(NewKey));
    ParentField->SetValue(Variant(ParentKey));
    FDataLink->GetField(frIsFolder)->SetValue(Variant(RowKind == nkFolder));
    FDataLink->GetField(frLabel)->SetValue(Variant(String(ProvisionalLabel)));
    // Inside the write, against the table as stored: another program may
    // have added rows (the key one above theirs too) or deleted the folder
    // since this tree read the table.
    const int64_t Handed = FNextKey;
    Row.Post([&](TWriteContext& Stored) {
      if (ParentKey != 0 && !Stored.StoredExists(KeyField, Variant(ParentKey)))
        throw EDatabaseError(Qualified(Format("Cannot add to '%s': someone else deleted it since it was shown. Nothing "
                                              "was written; the tree shows the table as it is now.",
                                              {Parent->GetText()})));
      int64_t Largest = Handed;
      const Variant Max = Stored.StoredMax({KeyField, ParentField});
      if (!Max.IsNull()) Largest = std::max(Largest, Max.AsLargeInt());
      if (Largest >= INT32_MAX)
        throw EDatabaseError(Qualified(Format(
            "The largest key in use is %d: no larger key can be given to a new row", {IntToStr(Largest)})));
      Stored.SetValue(KeyField, Variant(static_cast<int32_t>(Largest + 1)));
    });
    Key = KeyField->GetAsInteger();
  }
  // Handed out only now: a row that could not be written took no key.
  FNextKey = std::max(FNextKey, Key);
  {
    TTreeEdit Entry;
    Entry.Kind = TTreeEdit::ekInsert;
    Entry.Key = Key;
    Entry.Caption = ProvisionalLabel;
    ReadCurrentRow(Entry.Row);
    FHistory->Record(std::move(Entry));
    FNamingKey = Key;
    FNaming = true;
  }

  TTreeNode* Node = GetItems()->AddChildObjectFirst(Parent, ProvisionalLabel, Key);
  SetKindImages(Node, RowKind);
  Node->MakeVisible();
  Node->SetSelected(true);
  Node->SetFocused(true);
  Node->EditText();
}

void TZarnDBTreeView::DeleteNode() {
  const std::unique_ptr<TTreeRow> Deleted = std::move(FDeleting);
  TTreeNode* Node = GetSelected();
  if (!Node || NodeKind(Node) == nkRoot) return;
  // The navigator has already acted on the row; the node goes only when the
  // row is really gone (not after Cancel, not after a refused delete).
  if (LocateNode(Node)) return;
  if (Deleted && Deleted->Key == static_cast<int32_t>(Node->GetData())) {
    TTreeEdit Entry;
    Entry.Kind = TTreeEdit::ekDelete;
    Entry.Key = Deleted->Key;
    Entry.Caption = Node->GetText();
    Entry.Row = *Deleted;
    FHistory->Record(std::move(Entry));
  }
  Node->Delete();
}

// ---------------------------------------------------------------------------
// Drag-and-drop moves

void TZarnDBTreeView::TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState, bool& Accept) {
  TTreeNode* Target = GetNodeAt(X, Y);
  Accept = Source == Sender && Target && CanDropOn(GetSelected(), Target);

  // Near the edges the tree scrolls by one node per movement.
  TTreeNode* Top = GetTopItem();
  if (!Top) return;
  if (Y < DragScrollZone && Top->GetPrevVisible()) SetTopItem(Top->GetPrevVisible());
  Top = GetTopItem();
  if (Top && Y > GetHeight() - DragScrollZone && Top->GetNextVisible()) SetTopItem(Top->GetNextVisible());
}

bool TZarnDBTreeView::CanDropOn(const TTreeNode* Dragged, const TTreeNode* Target) {
  // No drop on the dragged node itself or anywhere below it.
  return Target && IsContainerNode(Target) && (!Dragged || (Target != Dragged && !Target->HasAsParent(Dragged)));
}

void TZarnDBTreeView::TreeDragDrop(TObject*, TObject*, int X, int Y) {
  TTreeNode* Target = GetNodeAt(X, Y);
  if (!Target) return;
  TTreeNode* Dragged = GetSelected();
  if (!Dragged) return;
  MoveNode(Dragged, Target);
}

void TZarnDBTreeView::MoveNode(TTreeNode* Dragged, TTreeNode* Target) { MoveNodeTo(Dragged, Target, nullptr, true); }

// The drop's move. The row's new parent is Target's key as its row holds it,
// or ParentValue when given (an undo puts back what the row held, which may
// name a row that does not exist); Record keeps it for the undo.
void TZarnDBTreeView::MoveNodeTo(TTreeNode* Dragged, TTreeNode* Target, const Variant* ParentValue, bool Record) {
  TDataSet* DataSet = ActiveDataSet();
  if (!DataSet || !Dragged || !Target) return;

  TDisableControlsGuard Quiet(DataSet);
  // Where the node was, to put it back when the row cannot be written.
  TTreeNode* const OldParent = Dragged->GetParent();
  TTreeNode* const OldNext = Dragged->GetNextSibling();
  TTreeEdit Entry;
  try {
    Dragged->MoveTo(Target, naAddChildFirst);  // which expands Target
    Target->SetSelected(true);
    Variant NewParent = Variant(0);
    if (ParentValue) {
      NewParent = *ParentValue;
    } else if (LocateNode(Target)) {
      NewParent = Variant(FDataLink->GetField(frKey)->GetAsInteger());
    } else if (NodeKind(Target) != nkRoot) {
      throw EDatabaseError(Qualified(Format("Cannot move '%s': the row of '%s' (key %d) was not found in the table",
                                            {Dragged->GetText(), Target->GetText(), IntToStr(Target->GetData())})));
    }
    if (!LocateNode(Dragged))
      throw EDatabaseError(Qualified(Format("Cannot move '%s': no row with key %d was found in the table",
                                            {Dragged->GetText(), IntToStr(Dragged->GetData())})));
    Entry.Kind = TTreeEdit::ekMove;
    Entry.Key = static_cast<int32_t>(Dragged->GetData());
    Entry.Caption = Dragged->GetText();
    Entry.Before = FDataLink->GetField(frParent)->GetValue();
    Entry.After = NewParent;
    {
      TField* const KeyField = FDataLink->GetField(frKey);
      TField* const ParentField = FDataLink->GetField(frParent);
      const Variant DraggedKey = KeyField->GetValue();
      TRowEdit Row(DataSet, TRowEdit::rmEdit);
      if (NewParent.IsNull())
        ParentField->Clear();
      else
        ParentField->SetAsInteger(NewParent.AsInteger());
      // Inside the write, against the table as stored: another program may
      // have deleted the folder, or moved it below the dragged node (each
      // move alone is fine; both together would make a loop of parents).
      // An undo puts back what the row held, which may name no row.
      const auto Refused = [&](const char* Why) {
        return EDatabaseError(Qualified(Format("Cannot move '%s' into '%s': %s. Nothing was written; the tree shows the "
                                               "table as it is now.",
                                               {Dragged->GetText(), Target->GetText(), Why})));
      };
      try {
        Row.Post([&](TWriteContext& Stored) {
          if (NewParent.IsNull() || NewParent == Variant(0)) return;
          if (!ParentValue && !Stored.StoredExists(KeyField, NewParent))
            throw Refused("someone else deleted the folder since it was shown");
          if (Stored.StoredChainReaches(KeyField, ParentField, NewParent, DraggedKey))
            throw Refused("someone else has put the folder inside it since it was shown");
        });
      } catch (const ERowConflict& E) {
        throw EDatabaseError(ConflictMessage(E, "move", Dragged->GetText()));
      }
    }
    SortIntoPlace(Dragged);
  } catch (...) {
    if (OldNext)
      Dragged->MoveTo(OldNext, naInsert);
    else
      Dragged->MoveTo(OldParent, naAddChild);
    Dragged->SetSelected(true);
    RevealSelected();
    throw;
  }
  Dragged->SetSelected(true);
  RevealSelected();
  if (Record && !(Entry.Before == Entry.After)) FHistory->Record(std::move(Entry));
}

// ---------------------------------------------------------------------------
// Commands: keys, the context menu, cut and paste, undo and redo

// The history's way to the table and the nodes: each write a transaction of
// its own through the dataset, the nodes following.
class TZarnDBTreeView::TEditTarget final : public TTreeEditTarget {
public:
  explicit TEditTarget(TZarnDBTreeView* View) : FView(View) {}

  bool ReadRow(int32_t Key, TTreeRow& Row) override {
    if (!FView->LocateKey(Key)) return false;
    FView->ReadCurrentRow(Row);
    return true;
  }
  bool HasChildren(int32_t Key) override {
    TTreeNode* Node = FView->FindNodeByKey(Key);
    return Node && Node->HasChildren();
  }
  bool CanMoveUnder(int32_t Key, const Variant& Parent) override {
    TTreeNode* Node = FView->FindNodeByKey(Key);
    return Node && CanDropOn(Node, ParentNode(Parent));
  }
  bool HasParentNode(const Variant& Parent) override { return ParentNode(Parent) != nullptr; }

  void WriteLabel(int32_t Key, const Variant& Label) override {
    TTreeNode* Node = NodeOf(Key);
    TDataSet* DataSet = FView->ActiveDataSet();
    if (!FView->LocateKey(Key)) Gone(Key);
    {
      TRowEdit Row(DataSet, TRowEdit::rmEdit);
      FView->FDataLink->GetField(frLabel)->SetValue(Label);
      Row.Post();
    }
    Node->SetText(Label.IsNull() ? String() : Label.AsString());
    FView->SortIntoPlace(Node);
    Node->SetSelected(true);
  }
  void WriteParent(int32_t Key, const Variant& Parent) override {
    FView->MoveNodeTo(NodeOf(Key), ParentNode(Parent), &Parent, /*Record=*/false);
  }
  void RemoveRow(int32_t Key) override {
    TTreeNode* Node = NodeOf(Key);
    if (!FView->LocateKey(Key)) Gone(Key);
    FView->FRemoving = Node;
    const struct TDone {
      TZarnDBTreeView* View;
      ~TDone() { View->FRemoving = nullptr; }
    } Done{FView};
    FView->ActiveDataSet()->Delete();
    Node->Delete();
  }
  void RestoreRow(const TTreeRow& Row) override {
    TDataSet* DataSet = FView->ActiveDataSet();
    TTreeNode* Parent = ParentNode(Row.Parent);
    {
      TRowEdit Edit(DataSet, TRowEdit::rmAppend);
      for (const auto& [Name, Value] : Row.Columns)
        if (TField* Field = DataSet->FindField(Name)) Field->SetValue(Value);
      Edit.Post();
    }
    TTreeNode* Node = FView->GetItems()->AddChildObjectFirst(
        Parent, Row.Label.IsNull() ? String() : Row.Label.AsString(), Row.Key);
    SetKindImages(Node, KindOfRow(!Row.IsFolder.IsNull() && Row.IsFolder.AsBoolean()));
    FView->SortIntoPlace(Node);
    Node->MakeVisible();
    Node->SetSelected(true);
  }

private:
  // The node a row with parent key Parent shows under: its parent's node, or
  // the root for 0, an empty parent or a parent with no node (as a build
  // places it).
  TTreeNode* ParentNode(const Variant& Parent) {
    TTreeNode* Root = FView->GetItems()->GetFirstNode();
    if (Parent.IsNull()) return Root;
    const int64_t Key = Parent.AsLargeInt();
    if (Key == 0 || Key < INT32_MIN || Key > INT32_MAX) return Root;
    TTreeNode* Node = FView->FindNodeByKey(static_cast<int32_t>(Key));
    return Node && NodeKind(Node) != nkRoot ? Node : Root;
  }
  TTreeNode* NodeOf(int32_t Key) {
    TTreeNode* Node = FView->FindNodeByKey(Key);
    if (!Node || NodeKind(Node) == nkRoot) Gone(Key);
    return Node;
  }
  [[noreturn]] void Gone(int32_t Key) {
    throw EDatabaseError(FView->Qualified(Format("No node or row with key %d is left", {IntToStr(Key)})));
  }

  TZarnDBTreeView* FView;
};

void TZarnDBTreeView::ExecuteCommand(TTreeCommand Command) {
  SettleSelection();
  if (!AvailableCommands().Contains(Command)) return;
  const TSettleGuard Settle(this);
  TTreeNode* Node = GetSelected();
  // The navigator the tree drives carries Insert and Delete out as its
  // buttons do, with their questions and their options.
  TDBNavigator* Navigator =
      FActiveNavigator && FActiveNavigator->GetDataSource() == GetDataSource() ? FActiveNavigator : nullptr;
  switch (Command) {
    case tcInsert:
      if (Navigator)
        Navigator->BtnClick(nbInsert);
      else
        AskAndInsert();
      break;
    case tcNewFolder: AddNode(nkFolder); break;
    case tcNewItem: AddNode(nkItem); break;
    case tcRename: Node->EditText(); break;
    case tcDelete:
      if (Navigator)
        Navigator->BtnClick(nbDelete);
      else
        DeleteAsked();
      break;
    case tcCut: SetCutNode(Node); break;
    case tcPaste: {
      TTreeNode* Cut = FCutNode;
      SetCutNode(nullptr);
      MoveNode(Cut, Node);
      break;
    }
    case tcUndo:
    case tcRedo: {
      TEditTarget Target(this);
      const bool Undoing = Command == tcUndo;
      if (Undoing)
        FHistory->Undo(Target);
      else
        FHistory->Redo(Target);
      RevealSelected();
      break;
    }
  }
}

// The node cut shows greyed out until it is pasted or forgotten.
void TZarnDBTreeView::SetCutNode(TTreeNode* Node) {
  if (FCutNode) FCutNode->SetCut(false);
  FCutNode = Node;
  if (Node) Node->SetCut(true);
}

bool TZarnDBTreeView::CanUndo() const noexcept { return FHistory && FHistory->CanUndo(); }
bool TZarnDBTreeView::CanRedo() const noexcept { return FHistory && FHistory->CanRedo(); }

void TZarnDBTreeView::ClearUndo() noexcept {
  if (FHistory) FHistory->Clear();
  FNaming = false;
}

void TZarnDBTreeView::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomTreeView::KeyDown(Key, Shift);
  // Keys typed into the label editor are the editor's.
  if (Key == 0 || IsEditing()) return;
  if (Key == VK_ESCAPE && Shift.Empty() && FCutNode) {
    SetCutNode(nullptr);
    Key = 0;
    return;
  }
  if (Key == VK_F3 && (Shift.Empty() || Shift == TShiftState{ssShift}) && !GetFilterText().empty()) {
    Key = 0;
    SelectMatch(Shift.Contains(ssShift));
    return;
  }
  for (const TCommandKey& K : CommandKeys) {
    if (K.Key != Key || !(K.Shift == Shift)) continue;
    // The selection may have moved unheard (no OnChange while no navigator
    // is attached): the command is for the node the user sees selected.
    SettleSelection();
    // A key whose command is not offered goes on to the tree view.
    if (!AvailableCommands().Contains(K.Command)) return;
    Key = 0;
    ExecuteCommand(K.Command);
    return;
  }
}

bool TZarnDBTreeView::SelectMatch(bool Backward) {
  TTreeNode* Match = FindMatch(GetSelected(), Backward);
  if (!Match) return false;
  Match->SetSelected(true);
  // Asked from a find box, the tree has not the focus and hears no change
  // of selection (its OnChange waits for the navigator): the row is located
  // here, so that the memo shows the pick and its commands act on it.
  if (GetSelected() == Match && BoundDataSet() && !RowIsCurrent(Match)) LocateNode(Match);
  Match->MakeVisible();
  return true;
}

void TZarnDBTreeView::DoContextPopup(TPoint MousePos, bool& Handled) {
  TCustomTreeView::DoContextPopup(MousePos, Handled);
  // The label editor has a menu of its own.
  if (Handled || IsEditing() || !FContextMenu) return;
  Handled = true;
  const bool FromKeyboard = MousePos.X == -1 && MousePos.Y == -1;
  if (!FromKeyboard)
    if (TTreeNode* Clicked = GetNodeAt(MousePos.X, MousePos.Y)) Clicked->SetSelected(true);
  TTreeNode* Node = GetSelected();
  // An empty or unbound tree offers nothing, not even a menu of greyed items.
  if (!Node || !BoundDataSet()) return;
  SettleSelection();
  TPoint At = MousePos;
  if (FromKeyboard) {
    Node->MakeVisible();
    const TRect Label = Node->DisplayRect(true);
    At = {Label.Left, Label.Bottom};
  }
  const TPoint OnScreen = ClientToScreen(At);
  FContextMenu->Popup(OnScreen.X, OnScreen.Y);
}

void TZarnDBTreeView::ContextMenuPopup(TObject*) {
  const TTreeCommands Commands = AvailableCommands();
  for (const TMenuLine& Line : MenuLines)
    if (Line.Command >= 0)
      if (TMenuItem* Item = FContextMenu->Find(Line.Caption))
        Item->SetEnabled(Commands.Contains(static_cast<TTreeCommand>(Line.Command)));
}

void TZarnDBTreeView::MenuClick(TObject* Sender) {
  for (const TMenuLine& Line : MenuLines)
    if (Line.Command >= 0 && static_cast<TComponent*>(static_cast<TMenuItem*>(Sender)) == FContextMenu->Find(Line.Caption))
      ExecuteCommand(static_cast<TTreeCommand>(Line.Command));
}


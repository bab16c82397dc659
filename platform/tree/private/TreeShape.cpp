#include "TreeShape_p.h"

#include <algorithm>

using TId = TTreeShape::TId;

// The treap's order is by position; its priorities are fixed per place in
// the store, mixed so that places handed out in a row do not come out in
// order (a treap fed sorted priorities is a list).
uint32_t TTreeShape::Priority(TId Id) noexcept {
  uint32_t H = Id;
  H ^= H >> 16;
  H *= 0x85ebca6bu;
  H ^= H >> 13;
  H *= 0xc2b2ae35u;
  H ^= H >> 16;
  return H;
}

uint32_t TTreeShape::Span(const TTreeNode* Node) noexcept {
  if (Hidden(Node)) return 0;
  return 1 + (Open(Node) && Node->FKids ? At(Node, Node->FKids)->FRows : 0);
}

uint32_t TTreeShape::SpanWith(const TTreeNode* Node, uint16_t Flags) noexcept {
  if (Flags & TTreeNode::fHidden) return 0;
  const bool Opened = (Flags & (TTreeNode::fExpanded | TTreeNode::fShut)) == TTreeNode::fExpanded || IsRoot(Node);
  return 1 + (Opened && Node->FKids ? At(Node, Node->FKids)->FRows : 0);
}

void TTreeShape::Pull(TTreeNode* Node) noexcept {
  const TTreeNode* L = At(Node, Node->FLeft);
  const TTreeNode* R = At(Node, Node->FRight);
  Node->FCount = 1 + (L ? L->FCount : 0) + (R ? R->FCount : 0);
  Node->FRows = Span(Node) + (L ? L->FRows : 0) + (R ? R->FRows : 0);
}

void TTreeShape::FixUp(TTreeNode* Node) noexcept {
  while (Node) {
    TTreeNode* Top = Node;
    for (TTreeNode* N = Node; N; N = At(N, N->FUp)) {
      Pull(N);
      Top = N;
    }
    // A change of the rows below a closed node ends there: its own span
    // does not depend on them.
    TTreeNode* Parent = At(Top, Top->FParent);
    Node = Parent && !IsRoot(Parent) && Open(Parent) ? Parent : nullptr;
  }
}

void TTreeShape::FixUpParentOf(TTreeNode* Parent) noexcept {
  if (!IsRoot(Parent) && Open(Parent)) FixUp(Parent);
}

int TTreeShape::Count(const TTreeNode* Parent) noexcept {
  return Parent->FKids ? static_cast<int>(At(Parent, Parent->FKids)->FCount) : 0;
}

TTreeNode* TTreeShape::Child(const TTreeNode* Parent, int Index) noexcept {
  if (Index < 0 || Index >= Count(Parent)) return nullptr;
  auto K = static_cast<uint32_t>(Index);
  TTreeNode* T = At(Parent, Parent->FKids);
  for (;;) {
    const TTreeNode* L = At(T, T->FLeft);
    const uint32_t Before = L ? L->FCount : 0;
    if (K < Before) {
      T = At(T, T->FLeft);
    } else if (K == Before) {
      return T;
    } else {
      K -= Before + 1;
      T = At(T, T->FRight);
    }
  }
}

int TTreeShape::IndexOf(const TTreeNode* Node) noexcept {
  const TTreeNode* L = At(Node, Node->FLeft);
  uint32_t Index = L ? L->FCount : 0;
  const TId Self = Id(Node);
  TId Below = Self;
  for (const TTreeNode* P = At(Node, Node->FUp); P; P = At(P, P->FUp)) {
    if (P->FRight == Below) {
      const TTreeNode* PL = At(P, P->FLeft);
      Index += 1 + (PL ? PL->FCount : 0);
    }
    Below = Id(P);
  }
  return static_cast<int>(Index);
}

TTreeNode* TTreeShape::First(const TTreeNode* Parent) noexcept {
  TTreeNode* T = At(Parent, Parent->FKids);
  while (T && T->FLeft) T = At(T, T->FLeft);
  return T;
}

TTreeNode* TTreeShape::Last(const TTreeNode* Parent) noexcept {
  TTreeNode* T = At(Parent, Parent->FKids);
  while (T && T->FRight) T = At(T, T->FRight);
  return T;
}

TTreeNode* TTreeShape::Next(const TTreeNode* Node) noexcept {
  if (Node->FRight) {
    TTreeNode* T = At(Node, Node->FRight);
    while (T->FLeft) T = At(T, T->FLeft);
    return T;
  }
  TId Below = Id(Node);
  for (TTreeNode* P = At(Node, Node->FUp); P; P = At(P, P->FUp)) {
    if (P->FLeft == Below) return P;
    Below = Id(P);
  }
  return nullptr;
}

TTreeNode* TTreeShape::Prev(const TTreeNode* Node) noexcept {
  if (Node->FLeft) {
    TTreeNode* T = At(Node, Node->FLeft);
    while (T->FRight) T = At(T, T->FRight);
    return T;
  }
  TId Below = Id(Node);
  for (TTreeNode* P = At(Node, Node->FUp); P; P = At(P, P->FUp)) {
    if (P->FRight == Below) return P;
    Below = Id(P);
  }
  return nullptr;
}

// Node goes above its parent in the treap, the order kept.
void TTreeShape::Rotate(TTreeNode* Node) noexcept {
  TTreeNode* P = At(Node, Node->FUp);
  const TId NodeId = Id(Node), PId = Id(P);
  const TId G = P->FUp;
  if (P->FLeft == NodeId) {
    P->FLeft = Node->FRight;
    if (Node->FRight) At(Node, Node->FRight)->FUp = PId;
    Node->FRight = PId;
  } else {
    P->FRight = Node->FLeft;
    if (Node->FLeft) At(Node, Node->FLeft)->FUp = PId;
    Node->FLeft = PId;
  }
  P->FUp = NodeId;
  Node->FUp = G;
  if (G) {
    TTreeNode* GN = At(Node, G);
    (GN->FLeft == PId ? GN->FLeft : GN->FRight) = NodeId;
  } else {
    At(Node, Node->FParent)->FKids = NodeId;
  }
  Pull(P);
  Pull(Node);
}

void TTreeShape::Insert(TTreeNode* Parent, int Index, TTreeNode* Node) noexcept {
  const TId NodeId = Id(Node);
  Node->FParent = Id(Parent);
  Node->FUp = Node->FLeft = Node->FRight = 0;
  Pull(Node);
  if (!Parent->FKids) {
    Parent->FKids = NodeId;
    FixUpParentOf(Parent);
    return;
  }
  // Down to where the node hangs as a leaf, then up by its priority.
  auto K = static_cast<uint32_t>(std::clamp(Index, 0, Count(Parent)));
  TTreeNode* T = At(Parent, Parent->FKids);
  for (;;) {
    const TTreeNode* L = At(T, T->FLeft);
    const uint32_t Before = L ? L->FCount : 0;
    if (K <= Before) {
      if (!T->FLeft) {
        T->FLeft = NodeId;
        break;
      }
      T = At(T, T->FLeft);
    } else {
      K -= Before + 1;
      if (!T->FRight) {
        T->FRight = NodeId;
        break;
      }
      T = At(T, T->FRight);
    }
  }
  Node->FUp = Id(T);
  const uint32_t Mine = Priority(NodeId);
  while (Node->FUp && Priority(Node->FUp) < Mine) Rotate(Node);
  FixUp(Node);
}

void TTreeShape::Remove(TTreeNode* Node) noexcept {
  TTreeNode* Parent = At(Node, Node->FParent);
  // The node's two subtrees merged into one, down the facing spines: the
  // left one's right spine and the right one's left spine, by priority.
  TId A = Node->FLeft, B = Node->FRight;
  TId Merged = 0;
  TTreeNode* Hook = nullptr;  // the last node of the merged spine
  bool HookRight = false;
  const auto Attach = [&](TId What) {
    if (!Hook)
      Merged = What;
    else
      (HookRight ? Hook->FRight : Hook->FLeft) = What;
    if (What) At(Node, What)->FUp = Hook ? Id(Hook) : 0;
  };
  while (A && B) {
    if (Priority(A) > Priority(B)) {
      Attach(A);
      Hook = At(Node, A);
      HookRight = true;
      A = Hook->FRight;
    } else {
      Attach(B);
      Hook = At(Node, B);
      HookRight = false;
      B = Hook->FLeft;
    }
  }
  Attach(A ? A : B);

  // The merged subtree takes the node's place.
  TTreeNode* Up = At(Node, Node->FUp);
  if (Merged) At(Node, Merged)->FUp = Id(Up);
  if (Up)
    (Up->FLeft == Id(Node) ? Up->FLeft : Up->FRight) = Merged;
  else
    Parent->FKids = Merged;
  Node->FUp = Node->FLeft = Node->FRight = 0;
  Node->FParent = 0;

  // Every node whose subtree changed lies on the path from the hook up.
  if (Hook)
    FixUp(Hook);
  else if (Up)
    FixUp(Up);
  else
    FixUpParentOf(Parent);
}

void TTreeShape::PullAll(TTreeNode* Top, std::vector<TTreeNode*>& Stack) {
  // Post-order: a node after both of its subtrees.
  Stack.clear();
  TTreeNode* Last = nullptr;
  TTreeNode* N = Top;
  while (N || !Stack.empty()) {
    if (N) {
      Stack.push_back(N);
      N = At(N, N->FLeft);
      continue;
    }
    TTreeNode* Peek = Stack.back();
    if (Peek->FRight && At(Peek, Peek->FRight) != Last) {
      N = At(Peek, Peek->FRight);
    } else {
      Pull(Peek);
      Last = Peek;
      Stack.pop_back();
    }
  }
}

// A treap from its sequence in one pass: the right spine on a stack, each
// new node taking over the part of it with lower priorities as its left
// subtree.
void TTreeShape::TSequence::Add(TTreeNode* Node) {
  Node->FUp = Node->FLeft = Node->FRight = 0;
  TTreeNode* Below = nullptr;
  const uint32_t Mine = Priority(Id(Node));
  while (!FSpine.empty() && Priority(Id(FSpine.back())) < Mine) {
    Below = FSpine.back();
    FSpine.pop_back();
  }
  if (Below) {
    Node->FLeft = Id(Below);
    Below->FUp = Id(Node);
  }
  if (!FSpine.empty()) {
    FSpine.back()->FRight = Id(Node);
    Node->FUp = Id(FSpine.back());
  }
  FSpine.push_back(Node);
}

TTreeNode* TTreeShape::TSequence::Finish() {
  if (FSpine.empty()) return nullptr;
  TTreeNode* Top = FSpine.front();
  PullAll(Top, FSpine);
  FSpine.clear();
  return Top;
}

void TTreeShape::Reorder(TTreeNode* Parent, const std::vector<TTreeNode*>& Order) {
  if (Order.empty()) return;
  std::vector<TTreeNode*> Spine;
  TSequence Sequence(Spine);
  for (TTreeNode* N : Order) Sequence.Add(N);
  Parent->FKids = Id(Sequence.Finish());
  // The same nodes: the counts above are what they were.
}

void TTreeShape::Append(TTreeNode* Parent, TTreeNode* Top) noexcept {
  // The old treap's right spine and the new one's left spine merged by
  // priority, as Remove merges the two sides of a node: everything of the
  // old one comes first.
  TId A = Parent->FKids, B = Id(Top);
  TId* Slot = &Parent->FKids;
  TTreeNode* Up = nullptr;
  while (A && B) {
    TTreeNode* Taken;
    if (Priority(A) > Priority(B)) {
      Taken = At(Parent, A);
      A = Taken->FRight;
      *Slot = Id(Taken);
      Taken->FUp = Id(Up);
      Slot = &Taken->FRight;
    } else {
      Taken = At(Parent, B);
      B = Taken->FLeft;
      *Slot = Id(Taken);
      Taken->FUp = Id(Up);
      Slot = &Taken->FLeft;
    }
    Up = Taken;
  }
  const TId Rest = A ? A : B;
  *Slot = Rest;
  if (Rest) At(Parent, Rest)->FUp = Id(Up);
  // The nodes whose subtrees changed lie on the path merged, from its end up.
  if (Up)
    FixUp(Up);
  else
    FixUpParentOf(Parent);
}

int TTreeShape::RowCount(const TTreeNodes* Nodes) noexcept {
  const TTreeNode* Root = Nodes->FRoot;
  return Root && Root->FKids ? static_cast<int>(At(Root, Root->FKids)->FRows) : 0;
}

bool TTreeShape::PlaceShown(const TTreeNode* Node) noexcept {
  if (IsRoot(Node)) return false;
  for (const TTreeNode* P = Parent(Node); !IsRoot(P); P = Parent(P))
    if (!Open(P) || Hidden(P)) return false;
  return true;
}

bool TTreeShape::Shown(const TTreeNode* Node) noexcept { return !Hidden(Node) && PlaceShown(Node); }

int TTreeShape::Row(const TTreeNode* Node) noexcept { return RowOf(Node, false); }
int TTreeShape::PlaceRow(const TTreeNode* Node) noexcept { return RowOf(Node, true); }

int TTreeShape::RowOf(const TTreeNode* Node, bool Place) noexcept {
  if (IsRoot(Node) || (!Place && Hidden(Node))) return -1;
  uint64_t Row = 0;
  for (const TTreeNode* N = Node; !IsRoot(N);) {
    // The rows of the siblings before N, from the treap.
    const TTreeNode* L = At(N, N->FLeft);
    Row += L ? L->FRows : 0;
    TId Below = Id(N);
    for (const TTreeNode* P = At(N, N->FUp); P; P = At(P, P->FUp)) {
      if (P->FRight == Below) {
        const TTreeNode* PL = At(P, P->FLeft);
        Row += Span(P) + (PL ? PL->FRows : 0);
      }
      Below = Id(P);
    }
    const TTreeNode* P = Parent(N);
    if (!IsRoot(P)) {
      if (!Open(P) || Hidden(P)) return -1;
      Row += 1;  // the parent's own row
    }
    N = P;
  }
  return static_cast<int>(Row);
}

TTreeNode* TTreeShape::FirstIn(TTreeNode* T) noexcept {
  while (T && T->FRows > 0) {
    TTreeNode* L = At(T, T->FLeft);
    if (L && L->FRows > 0) {
      T = L;
    } else if (!Hidden(T)) {
      return T;
    } else {
      T = At(T, T->FRight);
    }
  }
  return nullptr;
}

TTreeNode* TTreeShape::LastIn(TTreeNode* T) noexcept {
  while (T && T->FRows > 0) {
    TTreeNode* R = At(T, T->FRight);
    if (R && R->FRows > 0) {
      T = R;
    } else if (!Hidden(T)) {
      return T;
    } else {
      T = At(T, T->FLeft);
    }
  }
  return nullptr;
}

TTreeNode* TTreeShape::FirstShown(const TTreeNode* Parent) noexcept { return FirstIn(At(Parent, Parent->FKids)); }
TTreeNode* TTreeShape::LastShown(const TTreeNode* Parent) noexcept { return LastIn(At(Parent, Parent->FKids)); }

TTreeNode* TTreeShape::NextShown(const TTreeNode* Node) noexcept {
  if (TTreeNode* S = FirstIn(At(Node, Node->FRight))) return S;
  TId Below = Id(Node);
  for (TTreeNode* P = At(Node, Node->FUp); P; P = At(P, P->FUp)) {
    if (P->FLeft == Below) {
      if (!Hidden(P)) return P;
      if (TTreeNode* S = FirstIn(At(P, P->FRight))) return S;
    }
    Below = Id(P);
  }
  return nullptr;
}

TTreeNode* TTreeShape::PrevShown(const TTreeNode* Node) noexcept {
  if (TTreeNode* S = LastIn(At(Node, Node->FLeft))) return S;
  TId Below = Id(Node);
  for (TTreeNode* P = At(Node, Node->FUp); P; P = At(P, P->FUp)) {
    if (P->FRight == Below) {
      if (!Hidden(P)) return P;
      if (TTreeNode* S = LastIn(At(P, P->FLeft))) return S;
    }
    Below = Id(P);
  }
  return nullptr;
}

int TTreeShape::RowAt(const TTreeNode* Parent, int Index) noexcept {
  uint64_t Row = IsRoot(Parent) ? 0 : static_cast<uint64_t>(TTreeShape::Row(Parent)) + 1;
  auto K = static_cast<uint32_t>(std::max(Index, 0));
  for (const TTreeNode* T = At(Parent, Parent->FKids); T;) {
    const TTreeNode* L = At(T, T->FLeft);
    const uint32_t Before = L ? L->FCount : 0;
    if (K <= Before) {
      T = L;
    } else {
      Row += (L ? L->FRows : 0) + Span(T);
      K -= Before + 1;
      T = At(T, T->FRight);
    }
  }
  return static_cast<int>(Row);
}

TTreeNode* TTreeShape::AtRow(const TTreeNodes* Nodes, int Row) noexcept {
  if (Row < 0 || Row >= RowCount(Nodes)) return nullptr;
  auto R = static_cast<uint32_t>(Row);
  TTreeNode* T = At(Nodes->FRoot, Nodes->FRoot->FKids);
  for (;;) {
    const TTreeNode* L = At(T, T->FLeft);
    const uint32_t Before = L ? L->FRows : 0;
    if (R < Before) {
      T = At(T, T->FLeft);
      continue;
    }
    R -= Before;
    const uint32_t Own = Span(T);  // 0 for a hidden node
    if (Own > 0 && R == 0) return T;
    if (R < Own) {
      --R;
      T = At(T, T->FKids);
      continue;
    }
    R -= Own;
    T = At(T, T->FRight);
  }
}

TTreeNode* TTreeShape::NextRow(const TTreeNode* Node) noexcept {
  if (Open(Node) && Node->FKids)
    if (TTreeNode* C = FirstShown(Node)) return C;
  for (const TTreeNode* N = Node; !IsRoot(N); N = Parent(N))
    if (TTreeNode* S = NextShown(N)) return S;
  return nullptr;
}

void TTreeShape::SetFlag(TTreeNode* Node, uint16_t Flag, bool On) noexcept {
  const uint16_t Flags = On ? Node->FFlags | Flag : Node->FFlags & ~Flag;
  if (Flags == Node->FFlags) return;
  Node->FFlags = Flags;
  FixUp(Node);
}

void TTreeShape::SetExpandedUncounted(TTreeNode* Node, bool On) noexcept {
  Node->FFlags = On ? Node->FFlags | TTreeNode::fExpanded : Node->FFlags & ~TTreeNode::fExpanded;
}

void TTreeShape::Subtree(const TTreeNode* Node, std::vector<TTreeNode*>& Out) {
  Out.push_back(const_cast<TTreeNode*>(Node));
  // Tree order without recursion: first child, else the next sibling of the
  // nearest node (up to Node) that has one.
  for (const TTreeNode* N = Node;;) {
    if (N->FKids) {
      N = First(N);
    } else {
      while (N != Node && !Next(N)) N = Parent(N);
      if (N == Node) return;
      N = Next(N);
    }
    Out.push_back(const_cast<TTreeNode*>(N));
  }
}

void TTreeShape::RecountPath(TTreeNode* Below, TTreeNode* Top) noexcept {
  for (TTreeNode* N = Below; N && N != Top && !IsRoot(N); N = Parent(N))
    for (TTreeNode* T = N; T; T = At(T, T->FUp)) Pull(T);
  if (!IsRoot(Top)) FixUp(Top);
}

void TTreeShape::Recount(TTreeNode* Top) {
  // Deepest first: a node's children's spans are known when its own treap
  // of children is counted.
  std::vector<TTreeNode*> Nodes;
  Subtree(Top, Nodes);
  std::vector<TTreeNode*> Stack;
  for (auto It = Nodes.rbegin(); It != Nodes.rend(); ++It)
    if ((*It)->FKids) PullAll(At(*It, (*It)->FKids), Stack);
  if (!IsRoot(Top)) FixUp(Top);
}


void TTreeShape::RecountAll(TTreeNodes* Nodes) {
  TTreeNode* Root = Nodes->FRoot;
  if (!Root || !Root->FKids) return;
  // Each node taken before what hangs below it (its two sides in its
  // search tree and its children's search tree), then counted in the
  // reverse order: what hangs below first. No walk in tree order, no climb.
  std::vector<TTreeNode*> Work{At(Root, Root->FKids)};
  std::vector<TTreeNode*> Order;
  Order.reserve(static_cast<std::size_t>(Nodes->FCount));
  while (!Work.empty()) {
    TTreeNode* N = Work.back();
    Work.pop_back();
    Order.push_back(N);
    if (N->FLeft) Work.push_back(At(N, N->FLeft));
    if (N->FRight) Work.push_back(At(N, N->FRight));
    if (N->FKids) Work.push_back(At(N, N->FKids));
  }
  for (auto It = Order.rbegin(); It != Order.rend(); ++It) Pull(*It);
}

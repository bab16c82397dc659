#pragma once
// Platform-internal: the shape of the node store. The children of a node
// form a treap ordered by position, its priorities a hash of the nodes'
// places: a search tree whose depth is the logarithm of the number of
// children whatever order they came in. Each node of it counts the nodes
// below it and the rows they take in the view, so that
//
//   - the child at an index, the index of a child, adding and removing one
//     cost the logarithm of the number of siblings;
//   - the row of a node and the node at a row cost that once per level;
//   - the rows a node takes (Span) are known at once, so that expanding or
//     collapsing it is a single change of rows in the view.
//
// The view's rows are the nodes whose ancestors are all open (expanded and
// not shut), in tree order. Every change of a count is carried up to the
// first ancestor that is not open: what lies under a collapsed node takes no
// row, however it changes.
//
// While the tree is filtered, a hidden node (fHidden) takes no row, nor does
// anything below it: its span is 0. A node's neighbours on screen are then
// its nearest siblings that are not hidden, found through the counts of
// rows in the search tree, not by stepping over the hidden ones.
//
// Nothing here recurses: a chain of a million nodes is walked with loops.

#include "platform/ComCtrls.h"

#include <cstdint>
#include <vector>

struct TTreeShape {
  using TId = TTreeNode::TId;

  static TTreeNodes* Store(const TTreeNode* Node) noexcept { return TTreeNodes::StoreOf(Node); }
  static TTreeNode* At(const TTreeNode* Any, TId Id) noexcept { return Id ? Store(Any)->At(Id) : nullptr; }
  static TId Id(const TTreeNode* Node) noexcept { return Node ? TTreeNodes::IdOf(Node) : 0; }
  static TTreeNode* Parent(const TTreeNode* Node) noexcept { return At(Node, Node->FParent); }
  static bool IsRoot(const TTreeNode* Node) noexcept { return Node->FParent == 0; }  // the hidden root

  // The children of Parent.
  static int Count(const TTreeNode* Parent) noexcept;
  static TTreeNode* Child(const TTreeNode* Parent, int Index) noexcept;  // nullptr outside
  static int IndexOf(const TTreeNode* Node) noexcept;
  static TTreeNode* First(const TTreeNode* Parent) noexcept;
  static TTreeNode* Last(const TTreeNode* Parent) noexcept;
  static TTreeNode* Next(const TTreeNode* Node) noexcept;  // the next sibling
  static TTreeNode* Prev(const TTreeNode* Node) noexcept;
  // Links a new or unlinked node (with its subtree) in as Parent's child at
  // Index, or unlinks it; the counts of every ancestor follow.
  static void Insert(TTreeNode* Parent, int Index, TTreeNode* Node) noexcept;
  static void Remove(TTreeNode* Node) noexcept;
  // Puts Parent's children in this order (the same nodes).
  static void Reorder(TTreeNode* Parent, const std::vector<TTreeNode*>& Order);

  // A treap of new nodes (unlinked, without children) made from their
  // sequence in one pass, for Append: a list of siblings made at once costs
  // its length, where inserting each costs the logarithm of it as well.
  // Spine lends its room (it is left empty): a build makes one sequence for
  // each of a hundred thousand folders.
  class TSequence {
  public:
    explicit TSequence(std::vector<TTreeNode*>& Spine) : FSpine(Spine) { FSpine.clear(); }
    TSequence(const TSequence&) = delete;
    TSequence& operator=(const TSequence&) = delete;
    void Add(TTreeNode* Node);
    bool Empty() const noexcept { return FSpine.empty(); }
    // The top of the treap, its counts made; the sequence is empty again.
    TTreeNode* Finish();

  private:
    std::vector<TTreeNode*>& FSpine;  // the right spine, top first
  };
  // Links a treap made by TSequence in after Parent's last child; the
  // counts of every ancestor follow.
  static void Append(TTreeNode* Parent, TTreeNode* Top) noexcept;

  // The view's rows.
  static bool Open(const TTreeNode* Node) noexcept {
    return (Node->FFlags & (TTreeNode::fExpanded | TTreeNode::fShut)) == TTreeNode::fExpanded || IsRoot(Node);
  }
  static bool Hidden(const TTreeNode* Node) noexcept { return (Node->FFlags & TTreeNode::fHidden) != 0; }
  // The rows Node takes when it has one: its own and its open descendants'
  // (none when hidden).
  static uint32_t Span(const TTreeNode* Node) noexcept;
  // The same with other flags (fExpanded, fShut).
  static uint32_t SpanWith(const TTreeNode* Node, uint16_t Flags) noexcept;
  static int RowCount(const TTreeNodes* Nodes) noexcept;
  // Whether Node has a row (every ancestor open, none of them nor the node
  // hidden), and which; -1 when not.
  static bool Shown(const TTreeNode* Node) noexcept;
  static int Row(const TTreeNode* Node) noexcept;
  // The same for the place of Node among the rows, whether or not the node
  // itself is hidden: the row it has or would have.
  static bool PlaceShown(const TTreeNode* Node) noexcept;
  static int PlaceRow(const TTreeNode* Node) noexcept;
  // Of Parent's children, the first and last that are not hidden; of a
  // node's siblings, the nearest after and before it that are not hidden.
  // Parent's counts must be up to date (it is not inside a shut subtree).
  static TTreeNode* FirstShown(const TTreeNode* Parent) noexcept;
  static TTreeNode* LastShown(const TTreeNode* Parent) noexcept;
  static TTreeNode* NextShown(const TTreeNode* Node) noexcept;
  static TTreeNode* PrevShown(const TTreeNode* Node) noexcept;
  // Whether any child of Node is not hidden.
  static bool HasShownChildren(const TTreeNode* Node) noexcept {
    return Node->FKids && At(Node, Node->FKids)->FRows > 0;
  }
  // The row a child of Parent would take at Index, Parent being open and
  // shown (or the hidden root); with Index the number of children, the row
  // after the last child's rows.
  static int RowAt(const TTreeNode* Parent, int Index) noexcept;
  static TTreeNode* AtRow(const TTreeNodes* Nodes, int Row) noexcept;
  // The node on the row after Node's (Node shown), or nullptr.
  static TTreeNode* NextRow(const TTreeNode* Node) noexcept;
  // Turns fExpanded or fShut on or off, the rows of every ancestor following.
  static void SetFlag(TTreeNode* Node, uint16_t Flag, bool On) noexcept;
  // Sets fExpanded without counting: for a subtree that is shut, whose
  // counts Recount brings up to date once it is done.
  static void SetExpandedUncounted(TTreeNode* Node, bool On) noexcept;
  // Brings the counts of a shut node's subtree up to date: all of them, or
  // only those on the way up from Below (whose flags alone changed, with
  // those of its ancestors up to Top), Top's own last.
  static void Recount(TTreeNode* Top);
  static void RecountPath(TTreeNode* Below, TTreeNode* Top) noexcept;
  // Every count of the store, from the flags alone (the filter changes
  // those of any node at once): one pass in which a node is counted after
  // the nodes of its search tree below it and its children's.
  static void RecountAll(TTreeNodes* Nodes);

  // Every node of Node's subtree, Node first, in tree order.
  static void Subtree(const TTreeNode* Node, std::vector<TTreeNode*>& Out);

private:
  static void Pull(TTreeNode* Node) noexcept;
  // Pulls from Node up to the top of its treap, then on up the tree while
  // the parent is open.
  static void FixUp(TTreeNode* Node) noexcept;
  static void FixUpParentOf(TTreeNode* Parent) noexcept;
  static uint32_t Priority(TId Id) noexcept;
  static void Rotate(TTreeNode* Node) noexcept;
  static void PullAll(TTreeNode* Top, std::vector<TTreeNode*>& Stack);
  static int RowOf(const TTreeNode* Node, bool Place) noexcept;
  // The first and last nodes that are not hidden in the search tree below T.
  static TTreeNode* FirstIn(TTreeNode* T) noexcept;
  static TTreeNode* LastIn(TTreeNode* T) noexcept;
};

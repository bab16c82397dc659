#pragma once
// The tree view and the tool bar.
//
// The tree's nodes live in a store of our own (TTreeNodes); the widget only
// shows them. The store is built for millions of nodes and for folders of
// hundreds of thousands: a node is a record of 48 bytes in blocks, the labels
// lie in one store beside them, and the children of a node form a balanced
// search tree by position, so that finding, adding, moving and removing a
// child costs the logarithm of their number, and walking the tree in order is
// constant time per step on the whole. Nothing recurses along the tree: a
// chain of a million nodes is as safe as a flat list. A bulk update
// (BeginUpdate/EndUpdate) keeps the widget out of the way until it ends.

#include "platform/Controls.h"
#include "platform/ImgList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class TTreeNode;
class TTreeNodes;
class TCustomTreeView;
class TTextBlock;

enum TNodeAttachMode { naAdd, naAddFirst, naAddChild, naAddChildFirst, naInsert };

// Negative when Node1 goes first, 0 when equal, positive otherwise.
using TTVCompare = std::function<int(TTreeNode* Node1, TTreeNode* Node2, intptr_t Data)>;

class TTreeNode {
public:
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  // The label. The view of GetTextView lasts until a label of the same tree
  // changes or one of its nodes is deleted (the labels share one store,
  // which is compacted now and then); GetText is a copy.
  String GetText() const { return String(GetTextView()); }
  std::string_view GetTextView() const noexcept;
  void SetText(std::string_view Value);
  intptr_t GetData() const noexcept;
  void SetData(intptr_t Value);
  int GetImageIndex() const noexcept;
  void SetImageIndex(int Value);
  int GetSelectedIndex() const noexcept;
  void SetSelectedIndex(int Value);
  int GetStateIndex() const noexcept;
  void SetStateIndex(int Value);

  // nullptr for a top-level node.
  TTreeNode* GetParent() const noexcept;
  int GetLevel() const noexcept;                           // 0 for a top-level node
  int GetIndex() const noexcept;                           // among its siblings
  bool HasChildren() const noexcept { return FKids != 0; }
  int GetCount() const noexcept;
  TTreeNode* GetItem(int Index) const;                     // a child; raises for a bad index
  TTreeNode* GetFirstChild() const noexcept;
  TTreeNode* GetLastChild() const noexcept;
  TTreeNode* GetNextSibling() const noexcept;
  TTreeNode* GetPrevSibling() const noexcept;
  // Tree order: depth first, a node before its children.
  TTreeNode* GetNext() const noexcept;
  TTreeNode* GetPrev() const noexcept;
  // The neighbouring nodes a user sees (every ancestor expanded).
  TTreeNode* GetNextVisible() const noexcept;
  TTreeNode* GetPrevVisible() const noexcept;
  // Whether Value is an ancestor of this node. nullptr counts as the
  // ancestor of every node, as the class library has it.
  bool HasAsParent(const TTreeNode* Value) const noexcept;

  // A node without children is never expanded: expanding it does nothing.
  // Expanding and collapsing ask OnExpanding/OnCollapsing, which may refuse.
  bool GetExpanded() const noexcept { return (FFlags & fExpanded) != 0; }
  void SetExpanded(bool Value);
  void Expand(bool Recurse);
  void Collapse(bool Recurse);
  bool IsVisible() const noexcept;  // every ancestor expanded
  void MakeVisible();               // expands the ancestors and scrolls the node into view

  bool GetSelected() const noexcept;
  void SetSelected(bool Value);  // true selects it through the tree (events fire)
  bool GetFocused() const noexcept;
  void SetFocused(bool Value);   // the tree's focused (caret) item
  // Drawn greyed out, as a node cut for a later paste is.
  bool GetCut() const noexcept { return (FFlags & fCut) != 0; }
  void SetCut(bool Value);

  // Starts in-place editing of the label; false when it could not start (a
  // read-only tree, OnEditing refused, the tree busy with a bulk update).
  bool EditText();
  void EndEdit(bool Cancel);

  // Moves the node with its subtree. The node keeps its text, data, images
  // and selection; naAddChildFirst also expands Destination. No
  // OnChanging/OnChange fires. Moving a node into its own subtree raises
  // EInvalidOperation.
  void MoveTo(TTreeNode* Destination, TNodeAttachMode Mode);
  // Moves the node among its siblings to where SortProc puts it, the other
  // siblings being in that order already: a binary search, and at most one
  // move. Among siblings it compares equal to, it goes after them; when its
  // neighbours already frame it, it stays. Returns whether it moved.
  bool Resort(const TTVCompare& SortProc, intptr_t Data = 0);
  void Delete();
  void DeleteChildren();
  // Sorts this node's children (and with Recurse their children, at every depth).
  void CustomSort(TTVCompare SortProc, intptr_t Data, bool Recurse = false);

  // In the tree's client coordinates: the whole line of the node, or with
  // TextOnly the label alone. Empty while the node is hidden under a
  // collapsed ancestor.
  TRect DisplayRect(bool TextOnly) const;

  TTreeNodes* GetOwner() const noexcept;
  TCustomTreeView* GetTreeView() const noexcept;

private:
  friend class TTreeNodes;
  friend class TCustomTreeView;
  friend struct TTreeViewAccess;
  friend struct TTreeShape;
  friend class TTreeFilter;
  using TId = uint32_t;  // a node's place in its store; 0 is no node
  enum : uint16_t {
    fExpanded = 1,
    fShut = 2,        // shown collapsed whatever fExpanded says, while a subtree changes in bulk
    fWideData = 4,    // the data does not fit FData: the store keeps it
    fWideImages = 8,  // an image index does not fit: the store keeps all three
    fFree = 16,       // the room holds no node
    fCut = 32,        // drawn greyed out (GetCut)
    // While the tree is filtered:
    fHidden = 64,     // no row, nor has anything below it
    fMatch = 128,     // the label holds the filter text
    fKept = 256,      // expanded when the filter came: given back when it goes
  };
  TTreeNode() = default;
  ~TTreeNode() = default;

  // The label: up to 7 bytes in place, else where it lies in the store.
  uint64_t FText = 0;
  uint16_t FFlags = 0;
  int16_t FImageIndex = 0;
  int16_t FSelectedIndex = 0;
  int16_t FStateIndex = -1;
  // The family, by place in the store. The children of a node form a
  // search tree by position (a treap): FKids is its top, FLeft and FRight
  // the subtrees of a child, FUp the child above it (0 at the top).
  TId FParent = 0;  // the store's hidden root for top-level nodes
  TId FUp = 0;
  TId FLeft = 0;
  TId FRight = 0;
  TId FKids = 0;
  // Of the search tree from here down: its nodes, and the rows they take in
  // the view (a node, and when it is expanded the rows of its children).
  uint32_t FCount = 0;
  uint32_t FRows = 0;
  int32_t FData = 0;
};

class TTreeNodes {
public:
  explicit TTreeNodes(TCustomTreeView* AOwner);
  ~TTreeNodes();
  TTreeNodes(const TTreeNodes&) = delete;
  TTreeNodes& operator=(const TTreeNodes&) = delete;

  int GetCount() const noexcept { return FCount; }  // all nodes
  TTreeNode* GetFirstNode() const noexcept;

  // Sibling nullptr means the top level.
  TTreeNode* Add(TTreeNode* Sibling, std::string_view S);            // last sibling
  TTreeNode* AddFirst(TTreeNode* Sibling, std::string_view S);       // first sibling
  TTreeNode* AddObject(TTreeNode* Sibling, std::string_view S, intptr_t Data);
  TTreeNode* AddObjectFirst(TTreeNode* Sibling, std::string_view S, intptr_t Data);
  TTreeNode* Insert(TTreeNode* Sibling, std::string_view S);         // just before Sibling
  TTreeNode* InsertObject(TTreeNode* Sibling, std::string_view S, intptr_t Data);
  // Parent nullptr means the top level.
  TTreeNode* AddChild(TTreeNode* Parent, std::string_view S);        // last child
  TTreeNode* AddChildFirst(TTreeNode* Parent, std::string_view S);   // first child
  TTreeNode* AddChildObject(TTreeNode* Parent, std::string_view S, intptr_t Data);
  TTreeNode* AddChildObjectFirst(TTreeNode* Parent, std::string_view S, intptr_t Data);
  // Count new last children of Parent at once, as many AddChildObject calls
  // followed by SetImageIndex and SetSelectedIndex would make them, Child(I)
  // telling the I-th: a folder of a million filled this way costs a million
  // steps, not that many searches of its children. Returns the first of
  // them (the rest are its next siblings), nullptr when Count is 0.
  // Text lies in Block when one is given: the node then refers to it there,
  // the store keeping the block, instead of taking a copy.
  struct TNewNode {
    std::string_view Text;
    intptr_t Data = 0;
    int ImageIndex = 0;
    int SelectedIndex = 0;
    const TTextBlock* Block = nullptr;
  };
  TTreeNode* AddChildObjects(TTreeNode* Parent, int Count, const std::function<TNewNode(int)>& Child);

  // OnDeletion fires for each node of the subtree (children first) while the
  // tree is still whole; a selection inside the subtree moves as
  // TCustomTreeView::SetSelected describes. An open in-place edit of a
  // deleted node ends without Edit being called.
  void Delete(TTreeNode* Node);
  // Deletes every node; OnChange(nullptr) fires when a node was selected.
  // The memory of the nodes and their labels goes back to the system.
  void Clear();

  // Nests. While updating, the widget is not told of each change; it is
  // brought up to date (nodes, expanded state, selection) when the outermost
  // EndUpdate runs, and shows no nodes until then.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const noexcept { return FUpdateCount > 0; }

  TCustomTreeView* GetOwner() const noexcept { return FOwner; }

private:
  friend class TTreeNode;
  friend class TCustomTreeView;
  friend struct TTreeViewAccess;
  friend struct TTreeShape;
  friend class TTreeFilter;
  using TId = TTreeNode::TId;
  struct TBlock;
  struct TLabels;

  TTreeNode* InternalAdd(TTreeNode* Parent, int Index, std::string_view S, intptr_t Data);
  TTreeNode* AddAt(TTreeNode* Relative, TNodeAttachMode Mode, std::string_view S, intptr_t Data);
  // The nodes' memory: blocks of 2 MiB, aligned to their size so that a node
  // finds its block (and with it its store and its place) from its address;
  // a deleted node's room is reused. Once no node is left, every block goes
  // back to the system.
  TTreeNode* NewNode();
  void FreeNode(TTreeNode* Node) noexcept;
  int FreeSubtree(TTreeNode* Node);  // returns how many nodes went
  void ReleaseAll() noexcept;
  TTreeNode* At(TId Id) const noexcept;
  static TId IdOf(const TTreeNode* Node) noexcept;
  static TTreeNodes* StoreOf(const TTreeNode* Node) noexcept;
  TTreeNode* Root();  // made with the first node
  void CompactLabels();
  std::array<int, 3> WideImages(const TTreeNode* Node) const noexcept;
  void SetImages(TTreeNode* Node, const std::array<int, 3>& Indexes);

  TCustomTreeView* FOwner;
  std::vector<TBlock*> FBlocks;
  TId FNextId = 0;         // the first room never handed out
  TId FFreeNodes = 0;      // a list through the rooms of deleted nodes
  TTreeNode* FRoot = nullptr;  // hidden parent of the top-level nodes
  int FCount = 0;
  int FUpdateCount = 0;
  int FMatches = 0;       // nodes marked fMatch
  uint32_t FEpoch = 0;    // counts the times every node went (ReleaseAll)
  std::unique_ptr<TLabels> FLabels;
  std::vector<TTreeNode*> FSpine;  // room lent to AddChildObjects
  // What does not fit a node's record.
  std::unordered_map<TId, intptr_t> FWideData;
  std::unordered_map<TId, std::array<int, 3>> FWideImages;
};

// While one lives, nodes whose label, images or kind change reach the view
// as one change of every row once the last one ends, not as one change
// each: the view names a node by its row, which costs a walk of the node's
// depth, and a batch of thousands of changes in a deep open tree would pay
// it thousands of times. The nodes' own state changes at once; moves,
// additions and removals reach the view at once as ever. The row of an
// in-place editor is left out, so that what the user typed stays.
class TTreeNodeChangesBatch {
public:
  explicit TTreeNodeChangesBatch(TCustomTreeView* Tree);
  ~TTreeNodeChangesBatch();
  TTreeNodeChangesBatch(const TTreeNodeChangesBatch&) = delete;
  TTreeNodeChangesBatch& operator=(const TTreeNodeChangesBatch&) = delete;

private:
  TCustomTreeView* FTree;
};

// BeginUpdate for the guard's lifetime.
class TTreeNodesUpdate {
public:
  explicit TTreeNodesUpdate(TTreeNodes* Nodes) : FNodes(Nodes) { FNodes->BeginUpdate(); }
  ~TTreeNodesUpdate() { FNodes->EndUpdate(); }
  TTreeNodesUpdate(const TTreeNodesUpdate&) = delete;
  TTreeNodesUpdate& operator=(const TTreeNodesUpdate&) = delete;

private:
  TTreeNodes* FNodes;
};

// What Edit gets when in-place editing ends.
struct TTVItem {
  TTreeNode* Node = nullptr;
  bool Accepted = false;  // false: cancelled (Escape, EndEdit(true))
  String Text;            // the typed text when accepted
};

using TTVChangedEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/>;
using TTVChangingEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/, bool& /*AllowChange*/>;
using TTVEditedEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/, String& /*S*/>;
using TTVEditingEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/, bool& /*AllowEdit*/>;
using TTVExpandingEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/, bool& /*AllowExpansion*/>;
using TTVCollapsingEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/, bool& /*AllowCollapse*/>;
using TTVExpandedEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/>;
using TTVGetImageEvent = TEvent<TObject* /*Sender*/, TTreeNode* /*Node*/>;

class TCustomTreeView : public TWinControl {
public:
  explicit TCustomTreeView(TComponent* AOwner);
  ~TCustomTreeView() override;

  TTreeNodes* GetItems() const noexcept { return FItems.get(); }

  // OnChanging may refuse; OnChange fires whenever the selection really
  // changes: from code, from the user, inside a bulk update, and when
  // deleting the selected node moves the selection to its next sibling, else
  // its previous sibling, else its parent. Selecting a node expands its
  // ancestors; collapsing a node whose descendant is selected selects it.
  TTreeNode* GetSelected() const noexcept { return FSelected; }
  void SetSelected(TTreeNode* Node);

  // The first node shown at the top; setting it scrolls (expanding the
  // node's ancestors when needed). nullptr during a bulk update.
  TTreeNode* GetTopItem() const;
  void SetTopItem(TTreeNode* Node);
  // The node on the line at (X, Y) in client coordinates, or nullptr
  // (always nullptr during a bulk update).
  TTreeNode* GetNodeAt(int X, int Y) const;

  bool IsEditing() const noexcept;
  TTreeNode* GetEditingNode() const noexcept;

  void FullExpand();
  void FullCollapse();

  // The filter. While its text is not empty, the tree shows the nodes whose
  // label holds it, in the user's language and whatever the case and the
  // accents ("creme" finds "Crème brûlée"), and the nodes on the path to
  // each of them, expanded; nothing else. The user's expansion is kept aside
  // meanwhile, and clearing the text gives it back, with the selected node
  // shown in it. Setting the text changes no node and not the selection
  // (which may lie hidden until it moves); the widget hears of it once.
  // While filtered everything else works as it does without: a node whose
  // label changes stays shown (and stops or starts matching), a node added
  // shows where its parent does, a node selected or made visible shows
  // with its ancestors, and expanding a node shows the children of it that
  // are not hidden.
  const String& GetFilterText() const noexcept;
  void SetFilterText(const String& Value);
  // Makes what a filter reads of every label now (it is made by the first
  // filter otherwise, which then takes that much longer): for a find box
  // to call when it takes the focus.
  void PrepareFilter();
  // The filter text as typing sets it: applied once the events waiting now
  // (further keystrokes) are handled, so that a text typed on before the
  // last one was applied supersedes it and only the latest is applied;
  // OnFilterApplied fires then. Setting the text directly drops a pending one.
  void RequestFilterText(const String& Value);
  TNotifyEvent OnFilterApplied;
  // The nodes whose label holds the filter text now; 0 without a filter.
  int GetMatchCount() const noexcept;
  bool IsMatch(const TTreeNode* Node) const noexcept;
  // The match after From in tree order, or with Backward before it, round
  // from one end of the tree to the other (From itself last); without From,
  // the first (the last). nullptr when nothing matches.
  TTreeNode* FindMatch(const TTreeNode* From, bool Backward) const;
  // The top-level nodes, and with Recurse the children of every node at every depth.
  void CustomSort(TTVCompare SortProc, intptr_t Data, bool Recurse = true);

  TImageList* GetImages() const noexcept { return FImages; }
  void SetImages(TImageList* Value);
  TImageList* GetStateImages() const noexcept { return FStateImages; }
  void SetStateImages(TImageList* Value);

  int GetIndent() const noexcept { return FIndent; }
  void SetIndent(int Value);
  bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool GetHideSelection() const noexcept { return FHideSelection; }
  void SetHideSelection(bool Value);
  bool GetRightClickSelect() const noexcept { return FRightClickSelect; }
  void SetRightClickSelect(bool Value) noexcept { FRightClickSelect = Value; }
  bool GetShowButtons() const noexcept { return FShowButtons; }
  void SetShowButtons(bool Value);
  bool GetShowLines() const noexcept { return FShowLines; }
  void SetShowLines(bool Value);
  bool GetShowRoot() const noexcept { return FShowRoot; }
  void SetShowRoot(bool Value);

  TTVChangedEvent OnChange;
  TTVChangingEvent OnChanging;
  TTVEditedEvent OnEdited;
  TTVEditingEvent OnEditing;
  TTVChangedEvent OnCancelEdit;
  TTVExpandingEvent OnExpanding;
  TTVCollapsingEvent OnCollapsing;
  TTVExpandedEvent OnExpanded;
  TTVExpandedEvent OnCollapsed;
  TTVExpandedEvent OnDeletion;
  TTVGetImageEvent OnGetImageIndex;
  TTVGetImageEvent OnGetSelectedIndex;

  // Selects the node under the press point, so that the node dragged is the
  // selected one.
  void DoStartDrag(int X, int Y) override;
  // The node a drag over the tree would drop on: drawn highlighted (and the
  // selection not) while the drag is over it and the tree accepts it, set by
  // DragOver after OnDragOver has answered; nullptr otherwise.
  TTreeNode* GetDropTarget() const noexcept { return FDropTarget; }
  void SetDropTarget(TTreeNode* Node);
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
  // What assistive technology is told a node is (its description, beside
  // its label, level and expanded state); nothing unless a tree says.
  virtual String AccessibleDescription(const TTreeNode* Node) const;

protected:
  // Called when in-place editing ends, accepted or cancelled. When accepted:
  // calls OnEdited(this, Node, S) with S the typed text, then sets the node's
  // text to S (an exception from OnEdited propagates and leaves the text as it
  // was). When cancelled: calls OnCancelEdit.
  virtual void Edit(const TTVItem& Item);
  virtual bool CanEdit(TTreeNode* Node);    // ReadOnly, then OnEditing
  virtual bool CanChange(TTreeNode* Node);  // OnChanging
  virtual void Change(TTreeNode* Node);     // OnChange
  virtual bool CanExpand(TTreeNode* Node);  // OnExpanding
  virtual bool CanCollapse(TTreeNode* Node);  // OnCollapsing
  virtual void Expand(TTreeNode* Node);     // OnExpanded
  virtual void Collapse(TTreeNode* Node);   // OnCollapsed
  virtual void Delete(TTreeNode* Node);     // OnDeletion

  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TTreeNode;
  friend class TTreeNodes;
  friend struct TTreeViewAccess;  // the widget side, in private/
  struct TView;
  void ImagesChanged(TObject* Sender);
  std::unique_ptr<TTreeNodes> FItems;
  std::unique_ptr<TView> FView;
  TTreeNode* FSelected = nullptr;
  TTreeNode* FFocused = nullptr;
  TTreeNode* FDropTarget = nullptr;
  TImageList* FImages = nullptr;
  TImageList* FStateImages = nullptr;
  std::unique_ptr<TChangeLink> FImageChangeLink;
  int FIndent = 19;
  bool FReadOnly = false;
  bool FHideSelection = true;
  bool FRightClickSelect = false;
  bool FShowButtons = true;
  bool FShowLines = true;
  bool FShowRoot = true;
};

class TTreeView : public TCustomTreeView {
public:
  using TCustomTreeView::TCustomTreeView;
};

// A strip along a window's edge (usually aligned to the top) that lays its
// child controls out from left to right, in the order of their Left, each
// centred vertically.
class TToolBar : public TWinControl {
public:
  explicit TToolBar(TComponent* AOwner);
  ~TToolBar() override;

  const String& GetCaption() const noexcept { return FCaption; }
  void SetCaption(const String& Value) { FCaption = Value; }
  int GetButtonHeight() const noexcept { return FButtonHeight; }
  void SetButtonHeight(int Value);
  int GetButtonWidth() const noexcept { return FButtonWidth; }
  void SetButtonWidth(int Value);

  void AlignControls() override;

private:
  String FCaption;
  int FButtonHeight = 22;
  int FButtonWidth = 23;
};

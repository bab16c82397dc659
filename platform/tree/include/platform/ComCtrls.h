#pragma once
// The tree view and the tool bar.
//
// The tree's nodes live in a store of our own (TTreeNodes); the widget only
// shows them. The store is built for a large number of nodes: adding a last
// child is constant time, walking the tree in order is constant time per
// step, and a bulk update (BeginUpdate/EndUpdate) keeps the widget out of the
// way until it ends.

#include "platform/Controls.h"
#include "platform/ImgList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TTreeNode;
class TTreeNodes;
class TCustomTreeView;

enum TNodeAttachMode { naAdd, naAddFirst, naAddChild, naAddChildFirst, naInsert };

// Negative when Node1 goes first, 0 when equal, positive otherwise.
using TTVCompare = std::function<int(TTreeNode* Node1, TTreeNode* Node2, intptr_t Data)>;

class TTreeNode {
public:
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  const String& GetText() const noexcept { return FText; }
  void SetText(const String& Value);
  intptr_t GetData() const noexcept { return FData; }
  void SetData(intptr_t Value) noexcept { FData = Value; }
  int GetImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int Value);
  int GetSelectedIndex() const noexcept { return FSelectedIndex; }
  void SetSelectedIndex(int Value);
  int GetStateIndex() const noexcept { return FStateIndex; }
  void SetStateIndex(int Value);

  // nullptr for a top-level node.
  TTreeNode* GetParent() const noexcept;
  int GetLevel() const noexcept;                           // 0 for a top-level node
  int GetIndex() const noexcept { return FIndex; }         // among its siblings
  bool HasChildren() const noexcept { return !FChildren.empty(); }
  int GetCount() const noexcept { return static_cast<int>(FChildren.size()); }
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
  bool GetExpanded() const noexcept { return FExpanded; }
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
  bool GetCut() const noexcept { return FCut; }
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
  void Delete();
  void DeleteChildren();
  // Sorts this node's children (and with Recurse their children, at every depth).
  void CustomSort(TTVCompare SortProc, intptr_t Data, bool Recurse = false);

  // In the tree's client coordinates: the whole line of the node, or with
  // TextOnly the label alone. Empty while the node is hidden under a
  // collapsed ancestor.
  TRect DisplayRect(bool TextOnly) const;

  TTreeNodes* GetOwner() const noexcept { return FOwner; }
  TCustomTreeView* GetTreeView() const noexcept;

private:
  friend class TTreeNodes;
  friend class TCustomTreeView;
  friend struct TTreeViewAccess;
  explicit TTreeNode(TTreeNodes* AOwner) noexcept : FOwner(AOwner) {}
  ~TTreeNode();

  TTreeNodes* FOwner;
  TTreeNode* FParent = nullptr;  // the store's hidden root for top-level nodes
  std::vector<TTreeNode*> FChildren;
  String FText;
  intptr_t FData = 0;
  int FIndex = 0;
  int FImageIndex = 0;
  int FSelectedIndex = 0;
  int FStateIndex = -1;
  bool FExpanded = false;
  bool FCut = false;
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
  TTreeNode* Add(TTreeNode* Sibling, const String& S);            // last sibling
  TTreeNode* AddFirst(TTreeNode* Sibling, const String& S);       // first sibling
  TTreeNode* AddObject(TTreeNode* Sibling, const String& S, intptr_t Data);
  TTreeNode* AddObjectFirst(TTreeNode* Sibling, const String& S, intptr_t Data);
  TTreeNode* Insert(TTreeNode* Sibling, const String& S);         // just before Sibling
  TTreeNode* InsertObject(TTreeNode* Sibling, const String& S, intptr_t Data);
  // Parent nullptr means the top level.
  TTreeNode* AddChild(TTreeNode* Parent, const String& S);        // last child
  TTreeNode* AddChildFirst(TTreeNode* Parent, const String& S);   // first child
  TTreeNode* AddChildObject(TTreeNode* Parent, const String& S, intptr_t Data);
  // The same, taking the label over: a build of a million nodes copies no label.
  TTreeNode* AddChildObject(TTreeNode* Parent, String&& S, intptr_t Data);
  TTreeNode* AddChildObjectFirst(TTreeNode* Parent, const String& S, intptr_t Data);

  // OnDeletion fires for each node of the subtree (children first) while the
  // tree is still whole; a selection inside the subtree moves as
  // TCustomTreeView::SetSelected describes. An open in-place edit of a
  // deleted node ends without Edit being called.
  void Delete(TTreeNode* Node);
  // Deletes every node; OnChange(nullptr) fires when a node was selected.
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
  TTreeNode* InternalAdd(TTreeNode* Parent, int Index, String S, intptr_t Data);
  TTreeNode* AddAt(TTreeNode* Relative, TNodeAttachMode Mode, String S, intptr_t Data);
  // The nodes' memory: blocks that grow with the tree, a deleted node's room
  // reused. A million nodes allocated one by one took longer than the rest
  // of a build, and as long again to give back.
  TTreeNode* NewNode();
  void FreeNode(TTreeNode* Node) noexcept;
  void ReleaseBlocks() noexcept;  // once no node is left

  TCustomTreeView* FOwner;
  std::unique_ptr<TTreeNode, void (*)(TTreeNode*)> FRoot;  // hidden parent of the top-level nodes
  int FCount = 0;
  int FUpdateCount = 0;
  std::vector<std::unique_ptr<std::byte[], void (*)(void*)>> FBlocks;
  std::size_t FBlockSize = 0;  // nodes in the last block
  std::size_t FBlockUsed = 0;  // of which handed out
  void* FFreeNodes = nullptr;  // a list through the rooms of deleted nodes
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

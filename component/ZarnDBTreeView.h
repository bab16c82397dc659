#pragma once
// TZarnDBTreeView: a tree view that shows the rows of one dataset as folders
// and items under a single root, and writes every change made in the tree
// (rename, insert, delete, move) straight back to the dataset.
//
// Each row names its parent by key:
//
//   RefNo  Parent  IsFolder  Caption            (root)
//   1      0       true      Letters             ├─ Letters
//   2      1       false     To Anna      ==>    │   └─ To Anna
//   3      0       false     Notes               └─ Notes   (items sort before folders)

#include "platform/ComCtrls.h"
#include "platform/DB.h"
#include "platform/DBCtrls.h"
#include "platform/ImgList.h"
#include "platform/Menus.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TZarnDBTreeView;
class TTreeEditHistory;
struct TTreeRow;

// The columns the tree needs, by the index the data link gives each role.
enum TFieldRole : int { frKey = 0, frParent = 1, frIsFolder = 2, frLabel = 3 };
inline constexpr int FieldRoleCount = 4;

// Binds four named columns of the dataset to the roles the tree needs,
// addressed by index (TFieldRole).
class TTreeViewDataLink : public TDataLink {
public:
  explicit TTreeViewDataLink(TZarnDBTreeView* View);

  const String& GetFieldName(int Index) const;
  // Stores the name, then resolves the role at once when the link is active
  // (raising "Field '%s' not found" with the name already stored).
  void SetFieldName(int Index, const String& Name);
  TField* GetField(int Index) const;
  void SetField(int Index, TField* Field);
  void UpdateField(int Index);

  TNotifyEvent OnActiveChange;

  // The tree reads its four columns in every row; the dataset needs no
  // other column of every row for it.
  bool ColumnsOfEveryRow(std::vector<String>& Names) const override;
  // The tree's own deletes take no row that others hang below (TZarnDBTreeView::CheckOwnDelete).
  void CheckDelete(TWriteContext& Stored) override;

protected:
  void ActiveChanged() override;
  // What others wrote to the table: the tree applies it in place.
  void RowsChanged(const TRowChanges& Changes) override;

private:
  friend class TZarnDBTreeView;
  TZarnDBTreeView* FView = nullptr;
  std::array<String, FieldRoleCount> FFieldNames;
  std::array<TField*, FieldRoleCount> FFields{};  // owned by the dataset
};

// The kind of a node, encoded in its image index (NodeKind reads it back).
enum TNodeKind : uint8_t { nkRoot = 0, nkFolder = 1, nkItem = 2 };

// One row as read during a build.
class TItem : public TObject {
public:
  TItem(bool IsFolder, int32_t Key, int32_t ParentKey, String Caption);

  int32_t FKey;
  int32_t FParentKey;
  String FCaption;
  TItem* FParentItem = nullptr;  // not owned; nullptr under the root or when the parent is missing
  bool FIsFolder;

private:
  friend class TZarnDBTreeView;
  bool FOnPath = false;  // marks the chain being placed, to cut loops of parents
};

// The items of one build, in dataset order. Owns its items; they never move,
// so the parent links between them stay valid while the list grows.
class TListOfItems : public TObject {
public:
  TItem& Add(bool IsFolder, int32_t Key, int32_t ParentKey, String Caption);
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TItem& Items(int Index) { return FItems[static_cast<std::size_t>(Index)]; }
  // The first item in list order with that key, or nullptr.
  TItem* FindByKey(int32_t Key);

  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }

private:
  std::deque<TItem> FItems;
  std::unordered_map<int32_t, std::size_t> FFirstByKey;  // built on the first lookup
  bool FIndexed = false;
};

// What a user can ask of the tree, from the keyboard, the context menu or the
// navigator: tcInsert asks whether the new node is a folder, as the
// navigator's Insert does; tcNewFolder and tcNewItem do not ask.
enum TTreeCommand : uint8_t {
  tcInsert, tcNewFolder, tcNewItem, tcRename, tcDelete, tcCut, tcPaste, tcUndo, tcRedo
};
using TTreeCommands = TSet<TTreeCommand>;

class TZarnDBTreeView : public TCustomTreeView {
public:
  explicit TZarnDBTreeView(TComponent* AOwner);
  ~TZarnDBTreeView() override;

  // Published properties, in their stored order.
  const String& GetKeyFieldName() const;
  void SetKeyFieldName(const String& Value);
  const String& GetParentFieldName() const;
  void SetParentFieldName(const String& Value);
  const String& GetIsFolderFieldName() const;
  void SetIsFolderFieldName(const String& Value);
  const String& GetLabelFieldName() const;
  void SetLabelFieldName(const String& Value);
  TDataSource* GetDataSource() const;
  void SetDataSource(TDataSource* Value);
  bool GetMessagesOnDelete() const noexcept { return FMessagesOnDelete; }
  void SetMessagesOnDelete(bool Value) noexcept { FMessagesOnDelete = Value; }
  TDBNavigator* GetNavigator() const noexcept { return FNavigator; }
  void SetNavigator(TDBNavigator* Value);
  // Read when the root node is created, so a new caption shows from the next build.
  const String& GetRootCaption() const noexcept { return FRootCaption; }
  void SetRootCaption(const String& Value) { FRootCaption = Value; }
  bool GetCanDelete() const noexcept { return FCanDelete; }

  // Node kinds and order.
  static TNodeKind NodeKind(const TTreeNode* Node);
  static bool IsContainerNode(const TTreeNode* Node);
  // "root", "folder" or "item", for assistive technology.
  String AccessibleDescription(const TTreeNode* Node) const override;
  // Items before folders and the root, then labels in the user's locale
  // order; equal labels compare equal (the tree's own sorts go on to the key).
  static int CompareNodes(TTreeNode* Node1, TTreeNode* Node2, intptr_t Data);

  // Building.
  void AddRootNode();
  TTreeNode* FindNodeByKey(int32_t Key);
  TTreeNode* AddItemNode(TItem* Item);
  void BuildTree();

  // Selection, renaming and event wiring.
  void Loaded() override;
  bool LocateNode(TTreeNode* Node);
  void TreeChange(TObject* Sender, TTreeNode* Node);
  void TreeClick(TObject* Sender);
  void TreeEnter(TObject* Sender);
  void TreeExit(TObject* Sender);
  void TreeEdited(TObject* Sender, TTreeNode* Node, String& S);

  // The navigator, insertion and deletion.
  void AttachNavigator(TDBNavigator* Navigator);
  void DetachNavigator();
  void NavigatorClick(TObject* Sender, TNavigateBtn Button);
  // Above every key and parent key in the table and every key this tree has
  // handed out; does not hand it out itself.
  int32_t GetNextKey();
  // A folder for nkFolder, an item for any other kind.
  void AddNode(TNodeKind Kind);
  void DeleteNode();

  // Drag-and-drop moves.
  void TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
  void TreeDragDrop(TObject* Sender, TObject* Source, int X, int Y);
  // The drop's rules: only a folder or the root takes a node, never the
  // node itself or one below it.
  static bool CanDropOn(const TTreeNode* Dragged, const TTreeNode* Target);
  // Dragged becomes the first child of Target and its row takes Target's key
  // as its parent, as a drop does; the tree is put back when the row cannot
  // be written.
  void MoveNode(TTreeNode* Dragged, TTreeNode* Target);

  // Commands. Every way of giving one (the navigator's buttons, the keys,
  // the context menu) asks AvailableCommands, the one place that decides:
  //   - nothing while the tree is unbound (its dataset closed, a role not
  //     resolved) or has no node selected;
  //   - for the root: Insert, and Paste of a node cut;
  //   - for a folder or an item, only while its row is the current row:
  //     Rename (unless ReadOnly) and Cut; Insert on a folder; Delete when it
  //     has no children; Paste on a folder;
  //   - Undo and Redo while the history holds an edit.
  // Nothing that writes while the dataset cannot be modified.
  TTreeCommands AvailableCommands() const;
  // Gives Command as its key does; one that is not available does nothing.
  void ExecuteCommand(TTreeCommand Command);
  // The node cut for a later paste, or nullptr.
  TTreeNode* GetCutNode() const noexcept { return FCutNode; }
  bool CanUndo() const noexcept;
  bool CanRedo() const noexcept;
  // Forgets every edit (as opening the table does).
  void ClearUndo() noexcept;

  // Finding: the tree view's filter text (SetFilterText) shows the matches
  // and the path to each. SelectMatch selects the match after the selected
  // node in tree order (before it with Backward), round from one end of the
  // tree to the other, and shows it; false when nothing matches.
  bool SelectMatch(bool Backward);

  // Insert, Delete, Ctrl+X, Ctrl+V, Escape (forgets a cut), Ctrl+Z, Ctrl+Y
  // and Ctrl+Shift+Z; F3 and Shift+F3 (SelectMatch) while a filter text is
  // set; unless the form's OnKeyDown took the key.
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  // The tree's menu, at the node clicked (which becomes the selected one) or,
  // from the keyboard, at the selected node.
  void DoContextPopup(TPoint MousePos, bool& Handled) override;
  TPopupMenu* GetContextMenu() const noexcept { return FContextMenu; }
  void NavigatorBeforeAction(TObject* Sender, TNavigateBtn Button);

  void DataLinkActiveChanged(TObject* Sender);

protected:
  void Edit(const TTVItem& Item) override;
  void Delete(TTreeNode* Node) override;
  // Text typed into another control on the row (the memo) is written before
  // the selection leaves the row; when it cannot be, the selection stays.
  bool CanChange(TTreeNode* Node) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

public:
  // The end of a click or a key press ends a gesture (CanChange).
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;

private:
  class TEditTarget;
  class TSettleGuard;
  // Others' changes, applied in place (ZarnDBTreeViewSync.cpp).
  friend class TTreeViewDataLink;
  struct TWanted;
  void ApplyRowChanges(const TRowChanges& Changes);
  // Brings the nodes of Keys (and what hangs on them) to what the table
  // holds now; false when only a rebuild can (a loop of parents). Labels
  // only: no row came, went or changed its key or parent, so every node
  // keeps its parent and only labels, kinds and the order of siblings may
  // change.
  bool ReconcileKeys(std::vector<int32_t> Keys, const std::unordered_set<int32_t>& Appeared,
                     bool LabelsOnly = false);
  // The tree made again from the rows held, keeping what the user had:
  // expanded folders, the selection, the top line.
  void RebuildKeepingState();
  // After an in-place edit: what others changed on its node meanwhile.
  void ApplyPendingAfterEdit();
  static void SetNodeKind(TTreeNode* Node, TNodeKind Kind);
  // The plain message for a write someone else got in before.
  String ConflictMessage(const ERowConflict& E, const String& What, const String& Label) const;
  // Inside a delete of the user's, against the table as stored.
  void CheckOwnDelete(TWriteContext& Stored) const;

  TDataSet* ActiveDataSet() const;
  // The dataset when it is open and every role has its column.
  TDataSet* BoundDataSet() const;
  bool RowIsCurrent(const TTreeNode* Node) const;
  bool LocateKey(int32_t Key);
  TTreeNode* PlaceItem(TItem* Item, TTreeNode* ParentNode);
  void SortChildren(TTreeNode* Parent);
  void UpdateNavigatorButtons();
  // After a command, failed or not: the selected node's row current again
  // (a failed write may have left the cursor elsewhere) and the navigator
  // showing what the node offers.
  void SettleSelection() noexcept;
  void SortIntoPlace(TTreeNode* Node);
  void RevealSelected();
  // The child of Parent (whose children are in order) before which a node
  // of this kind, label and key goes; nullptr: after the last.
  static TTreeNode* SortedPlace(TTreeNode* Parent, TNodeKind Kind, std::string_view Label, intptr_t Key);
  String Qualified(const String& Message) const;
  void AskAndInsert();
  // The navigator's Delete without a navigator: the same question, the same
  // deletion of the current row, then DeleteNode.
  void DeleteAsked();
  // Every column of the current row.
  void ReadCurrentRow(TTreeRow& Row) const;
  void MoveNodeTo(TTreeNode* Dragged, TTreeNode* Target, const Variant* ParentValue, bool Record);
  void SetCutNode(TTreeNode* Node);
  void ContextMenuPopup(TObject* Sender);
  void MenuClick(TObject* Sender);
  void NavigatorExit(TObject* Sender);

  std::unique_ptr<TTreeViewDataLink> FDataLink;
  String FRootCaption;
  bool FIsFolder = false;
  bool FCanDelete = false;
  bool FMessagesOnDelete = false;
  TDBNavigator* FNavigator = nullptr;
  TDBNavigator* FActiveNavigator = nullptr;
  // The last key GetNextKey gave a row that was written: the high-water mark
  // of the keys this tree handed out, so that the key of a row deleted since
  // is not given out again.
  int32_t FNextKey = 0;
  ENavClick FSavedNavClick;
  TTVChangedEvent FSavedOnChange;
  TNotifyEvent FSavedOnClick;
  TTVEditedEvent FSavedOnEdited;
  TNotifyEvent FSavedOnEnter;
  TNotifyEvent FSavedOnExit;
  TNodeKind FNewNodeKind = nkItem;
  TNavButtonSet FSavedButtons;
  ENavClick FSavedBeforeAction;
  TNotifyEvent FSavedNavExit;
  TImageList* FDefaultImages = nullptr;
  TPopupMenu* FContextMenu = nullptr;
  TTreeNode* FCutNode = nullptr;
  std::unique_ptr<TTreeEditHistory> FHistory;
  // The row a Delete is about to take away, read before the navigator deletes it.
  std::unique_ptr<TTreeRow> FDeleting;
  // The node an undo or redo takes away (TEditTarget::RemoveRow), while it does.
  TTreeNode* FRemoving = nullptr;
  // The node AddNode put into editing: naming it belongs to its insertion.
  int32_t FNamingKey = 0;
  bool FNaming = false;
  // Others' changes that wait for the in-place edit to end: keys to bring
  // up to date, or the whole tree; and the label someone else gave the
  // node being renamed, which the rename must not silently overwrite.
  std::unordered_set<int32_t> FPendingKeys;
  std::unordered_set<intptr_t> FPendingSorts;  // folders by key, 0 the root
  bool FRebuildPending = false;
  std::optional<std::pair<intptr_t, String>> FLabelTakenWhileEditing;  // the node's key, their label
  bool FApplying = false;
  // Taking the focus failed to post the memo's text: the selection stays
  // until the gesture ends.
  bool FLeaveRefused = false;
};

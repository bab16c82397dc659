// What others wrote to the table, applied to the tree in place: the table
// reads the rows afresh and tells the tree's data link which rows were
// added, changed and removed (TDataLink::RowsChanged); the tree brings the
// nodes of those keys to what the table holds now, with the node store's
// own operations (add, move, delete, rename, re-sort of one folder), so
// that the folders the user opened stay open, the selection stays where it
// was (on the parent of a node that went), the line at the top stays at
// the top, and an in-place edit stays open.
//
// Where a node goes is what a build from the table now would give it
// (BuildTree): the first row of a key has the node; it hangs under the node
// of its parent key, or under the root when no row has that key. The one
// thing a key-by-key update cannot know is where a loop of parents is cut,
// which depends on every row read before it: a loop makes the tree rebuild
// itself, keeping the user's state (RebuildKeepingState).

#include "ZarnDBTreeView.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace {

// What a key's node should be, read from the table.
struct TWant {
  bool Exists = false;
  int32_t Parent = 0;  // 0: the root
  bool IsFolder = false;
  String Label;
};

// From this many keys on, a batch's changes of labels and kinds are told to
// the view at once, when the batch is over.
constexpr std::size_t ChangesBatchedFrom = 64;

}  // namespace

struct TZarnDBTreeView::TWanted : std::unordered_map<int32_t, TWant> {};

void TZarnDBTreeView::ApplyRowChanges(const TRowChanges& Changes) {
  if (GetComponentState().Contains(csDesigning) || !ActiveDataSet() || !GetItems()->GetFirstNode()) return;
  for (int Role = 0; Role < FieldRoleCount; ++Role)
    if (!FDataLink->GetField(Role)) return;
  TField* const KeyField = FDataLink->GetField(frKey);
  TField* const ParentField = FDataLink->GetField(frParent);

  std::vector<int32_t> Keys;
  std::unordered_set<int32_t> Appeared;
  // Rows that kept their key and their parent key: the tree keeps its
  // shape, whatever loops of parents it holds and wherever they were cut.
  bool LabelsOnly = true;
  bool Readable = true;
  try {
    for (const TRowChange& Change : Changes) {
      const bool Had = !Change.Old.Empty(), Has = !Change.New.Empty();
      const int32_t OldKey = Had ? Change.Old.GetAsInteger(KeyField) : 0;
      const int32_t NewKey = Has ? Change.New.GetAsInteger(KeyField) : 0;
      if (Had) Keys.push_back(OldKey);
      if (Has) {
        Keys.push_back(NewKey);
        Appeared.insert(NewKey);
      }
      LabelsOnly = LabelsOnly && Had && Has && OldKey == NewKey &&
                   Change.Old.GetAsInteger(ParentField) == Change.New.GetAsInteger(ParentField);
    }
  } catch (const EConvertError&) {
    // A key that reads as no integer: a build says so, with the row.
    Readable = false;
  }
  if (!Readable || !ReconcileKeys(std::move(Keys), Appeared, LabelsOnly)) RebuildKeepingState();
}

bool TZarnDBTreeView::ReconcileKeys(std::vector<int32_t> Keys, const std::unordered_set<int32_t>& Appeared,
                                    bool LabelsOnly) {
  TDataSet* DataSet = ActiveDataSet();
  TTreeNode* const Root = GetItems()->GetFirstNode();
  if (!DataSet || !Root) return true;
  TField* const KeyField = FDataLink->GetField(frKey);
  TField* const ParentField = FDataLink->GetField(frParent);
  TField* const FolderField = FDataLink->GetField(frIsFolder);
  TField* const LabelField = FDataLink->GetField(frLabel);
  // Waiting for an edit, the whole tree is made again then anyway.
  if (FRebuildPending) return IsEditing() ? true : false;

  // The nodes of the keys the batch touches, found by walking the tree once
  // for all the keys it will ask for (the rows' keys and parent keys): a
  // map of every node would cost more than the rest of a small batch at a
  // million rows. A key asked for besides is looked for by a walk of its
  // own. The first node of a key is its node, as in a build.
  std::unordered_map<int32_t, TTreeNode*> NodeOf;
  std::unordered_set<int32_t> Looked;
  const auto Walk = [&](const std::unordered_set<int32_t>& Sought) {
    std::size_t Left = Sought.size();
    for (TTreeNode* N = Root->GetNext(); N && Left > 0; N = N->GetNext()) {
      const auto Key = static_cast<int32_t>(N->GetData());
      if (Sought.count(Key) && NodeOf.emplace(Key, N).second) --Left;
    }
    Looked.insert(Sought.begin(), Sought.end());
  };
  const auto Node = [&](int32_t Key) -> TTreeNode* {
    if (!Looked.count(Key)) Walk({Key});
    const auto It = NodeOf.find(Key);
    return It == NodeOf.end() ? nullptr : It->second;
  };
  {
    std::unordered_set<int32_t> First(Keys.begin(), Keys.end());
    TRowImage Now;
    if (!LabelsOnly)
      for (const int32_t Key : Keys)
        if (DataSet->FindRow(KeyField, Variant(Key), Now)) First.insert(Now.GetAsInteger(ParentField));
    Walk(First);
  }
  // Nodes met on the way are known without a walk.
  const auto Met = [&](TTreeNode* N) {
    const auto Key = static_cast<int32_t>(N->GetData());
    if (Looked.insert(Key).second) NodeOf.emplace(Key, N);
  };

  // Whose place may have changed besides the rows changed: the children of
  // their nodes (their parent may be gone, or another row now), and the
  // nodes under the root whose row names a key that has just appeared (the
  // parent they waited for).
  std::unordered_set<int32_t> Seen;
  std::vector<int32_t> Work;
  const auto Take = [&](int32_t Key) {
    if (Key != 0 && Seen.insert(Key).second) Work.push_back(Key);
  };
  for (const int32_t Key : Keys) Take(Key);
  for (std::size_t I = 0, End = LabelsOnly ? 0 : Work.size(); I < End; ++I)
    if (TTreeNode* N = Node(Work[I]))
      for (TTreeNode* C = N->GetFirstChild(); C; C = C->GetNextSibling()) {
        Met(C);
        Take(static_cast<int32_t>(C->GetData()));
      }
  TRowImage Row;
  if (!LabelsOnly && !Appeared.empty())
    for (TTreeNode* C = Root->GetFirstChild(); C; C = C->GetNextSibling())
      if (DataSet->FindRow(KeyField, Variant(static_cast<int32_t>(C->GetData())), Row) &&
          Appeared.count(Row.GetAsInteger(ParentField))) {
        Met(C);
        Take(static_cast<int32_t>(C->GetData()));
      }

  // What each should be. A parent chain that comes back on itself is a
  // loop, which only a rebuild places as a build would. Each key's chain is
  // followed up to the root, or to a key an earlier chain went through:
  // that one reached the root (else the loop was found then), so this one
  // does too. In a deep chain renamed all along, every key is looked up
  // once, not once per key below it.
  //
  //   root ─ 1 ─ 2 ─ 3 ─ 4       chain of 4: 4 3 2 1, all marked by walk 0
  //                  └ 7 ─ 8     chain of 8: 8 7, then 3 (walk 0): done
  //
  // Meeting a key marked by the same walk is meeting the chain again.
  TWanted Wanted;
  std::unordered_map<int32_t, std::size_t> WalkOf;
  for (std::size_t Index = 0; Index < Work.size(); ++Index) {
    const int32_t Key = Work[Index];
    TWant& W = Wanted[Key];
    if (!DataSet->FindRow(KeyField, Variant(Key), Row)) continue;
    W.Exists = true;
    W.IsFolder = Row.GetAsBoolean(FolderField);
    W.Label = Row.GetAsString(LabelField);
    const int32_t ParentKey = Row.GetAsInteger(ParentField);
    TRowImage Up;
    if (LabelsOnly || ParentKey == 0 || !DataSet->FindRow(KeyField, Variant(ParentKey), Up)) continue;
    W.Parent = ParentKey;
    if (!WalkOf.emplace(Key, Index).second) continue;
    for (int32_t Next = ParentKey;;) {
      const auto [It, New] = WalkOf.emplace(Next, Index);
      if (!New) {
        if (It->second == Index) return false;
        break;
      }
      const int32_t Above = Up.GetAsInteger(ParentField);
      if (Above == 0 || !DataSet->FindRow(KeyField, Variant(Above), Up)) break;
      Next = Above;
    }
  }

  // A node that comes, moves or goes where the tree is open costs the walk
  // up through its open ancestors (its row for the view, the counts of rows
  // above it), where a rebuild costs some sixty such steps for each node of
  // the tree. Where a batch's walks would add up to more than that, as
  // with thousands of moves down a chain open all the way, the tree is
  // made again instead, keeping the user's state. An edit in progress
  // holds moves and removals back anyway (below).
  if (!LabelsOnly && !GetEditingNode()) {
    std::size_t Budget = 64 * static_cast<std::size_t>(GetItems()->GetCount()) + 4096;
    const auto Affordable = [&Budget](TTreeNode* Parent) {
      for (TTreeNode* A = Parent; A && A->GetExpanded(); A = A->GetParent())
        if (Budget-- == 0) return false;
      return true;
    };
    for (const int32_t Key : Work) {
      const TWant& W = Wanted[Key];
      TTreeNode* const N = Node(Key);
      TTreeNode* To = W.Parent == 0 ? Root : Node(W.Parent);
      if (!To) To = Root;
      bool Fits = true;
      if (!W.Exists) Fits = !N || Affordable(N->GetParent());  // goes
      else if (!N) Fits = Affordable(To);                      // comes
      else if (N->GetParent() != To) Fits = Affordable(N->GetParent()) && Affordable(To);  // moves
      if (!Fits) return false;
    }
  }

  TTreeNode* const Editing = GetEditingNode();
  const int32_t EditingKey = Editing ? static_cast<int32_t>(Editing->GetData()) : 0;
  const bool WasApplying = FApplying;
  struct TRestore {
    bool& Flag;
    bool Was;
    ~TRestore() { Flag = Was; }
  } Restore{FApplying, WasApplying};
  FApplying = true;
  // Many changes reach the view as one change of every row: each node's
  // row costs a walk of its depth, paid once per node in a deep open tree.
  std::optional<TTreeNodeChangesBatch> Batch;
  if (Work.size() >= ChangesBatchedFrom) Batch.emplace(this);
  TTreeNode* const TopBefore = GetTopItem();
  const intptr_t TopKey = TopBefore ? TopBefore->GetData() : 0;
  std::optional<String> Lost;  // the label of a node being renamed that someone else deleted

  std::unordered_set<TTreeNode*> ToSort;
  // The node being renamed keeps what the user sees until the edit ends.
  // Its row gone, the edit ends, with a word. Else, while the editor is
  // open, nodes are added and relabelled, but none moves or goes: the view
  // lays itself out anew when a line moves, goes, or leaves a folder
  // empty, and the editor would go with the layout. Those changes, and any
  // of the edited node itself, wait for the edit to end
  // (ApplyPendingAfterEdit).
  if (Editing && Wanted.count(EditingKey) && !Wanted[EditingKey].Exists) {
    Lost = Editing->GetText();
    Editing->EndEdit(/*Cancel=*/true);
  }
  const bool StillEditing = Editing && GetEditingNode() == Editing;
  if (StillEditing && Wanted.count(EditingKey) && Editing->GetText() != Wanted[EditingKey].Label)
    FLabelTakenWhileEditing.emplace(Editing->GetData(), Wanted[EditingKey].Label);
  const auto Later = [&](int32_t Key) { FPendingKeys.insert(Key); };
  // Each node that comes, moves, or changes its label or kind goes to its
  // place at once, one at a time, so that its siblings are always in order
  // but for the one being placed: a binary search, and the view hears of
  // one row, whatever the size of the folder. While an editor is open the
  // nodes stay where they are put and their folders are sorted once the
  // edit ends.
  const bool Placing = GetEditingNode() == nullptr;
  const auto Place = [&](TTreeNode* N) {
    if (Placing)
      SortIntoPlace(N);
    else
      ToSort.insert(N->GetParent());
  };

  // The keys whose nodes may come, move or go: none when only labels
  // changed.
  const std::vector<int32_t> NoKeys;
  const std::vector<int32_t>& Reshaped = LabelsOnly ? NoKeys : Work;

  // New nodes: under their parent when it is there already, else under the
  // root for a start; each straight at its place.
  for (const int32_t Key : Reshaped) {
    const TWant& W = Wanted[Key];
    if (!W.Exists || Node(Key)) continue;
    TTreeNode* Parent = W.Parent == 0 ? Root : Node(W.Parent);
    if (!Parent) Parent = Root;
    const TNodeKind Kind = W.IsFolder ? nkFolder : nkItem;
    TTreeNode* Before = Placing ? SortedPlace(Parent, Kind, W.Label, Key) : nullptr;
    TTreeNode* N = Before ? GetItems()->InsertObject(Before, W.Label, Key)
                          : GetItems()->AddChildObject(Parent, W.Label, Key);
    SetNodeKind(N, Kind);
    NodeOf[Key] = N;
    Looked.insert(Key);
    if (!Placing) ToSort.insert(Parent);
  }
  // Nodes that move, each straight to where it belongs. One whose new
  // parent lies in its own subtree waits for the nodes in between to move
  // out: the parents wanted make no loop, so each round moves one at least.
  std::vector<TTreeNode*> Moving;
  for (const int32_t Key : Reshaped) {
    const TWant& W = Wanted[Key];
    TTreeNode* N = Node(Key);
    if (!W.Exists || !N) continue;
    TTreeNode* Parent = W.Parent == 0 ? Root : Node(W.Parent);
    if (!Parent || N->GetParent() == Parent) continue;
    if (StillEditing) {
      Later(Key);
      continue;
    }
    Moving.push_back(N);
  }
  while (!Moving.empty()) {
    std::vector<TTreeNode*> Blocked;
    for (TTreeNode* N : Moving) {
      const TWant& W = Wanted[static_cast<int32_t>(N->GetData())];
      TTreeNode* Parent = W.Parent == 0 ? Root : Node(W.Parent);
      if (Parent->HasAsParent(N)) {
        Blocked.push_back(N);
        continue;
      }
      if (TTreeNode* Before = Placing ? SortedPlace(Parent, NodeKind(N), N->GetTextView(), N->GetData()) : nullptr)
        N->MoveTo(Before, naInsert);
      else
        N->MoveTo(Parent, naAddChild);
      if (!Placing) ToSort.insert(Parent);
    }
    // Only a loop blocks every one of them; a rebuild places it.
    if (Blocked.size() == Moving.size()) return false;
    Moving.swap(Blocked);
  }
  // Kind and label.
  for (const int32_t Key : Work) {
    const TWant& W = Wanted[Key];
    TTreeNode* N = Node(Key);
    if (!W.Exists || !N) continue;
    const bool KindChanged = (NodeKind(N) == nkFolder) != W.IsFolder;
    const bool LabelChanged = N->GetTextView() != W.Label;
    if (!KindChanged && !LabelChanged) continue;
    if (StillEditing && N == Editing) {
      Later(Key);
      continue;
    }
    if (KindChanged) SetNodeKind(N, W.IsFolder ? nkFolder : nkItem);
    if (LabelChanged) N->SetText(W.Label);
    Place(N);
  }

  // Nodes whose row is gone: their children have moved out already (their
  // rows name a parent no row has now), so each goes alone, the deepest
  // first. The selection, when it is on one, goes to the nearest ancestor
  // that stays, whose row becomes current as any selection's does.
  std::vector<TTreeNode*> Gone;
  for (const int32_t Key : Reshaped)
    if (!Wanted[Key].Exists)
      if (TTreeNode* N = Node(Key)) {
        if (StillEditing) Later(Key);
        else Gone.push_back(N);
      }
  if (!Gone.empty()) {
    std::sort(Gone.begin(), Gone.end(), [](TTreeNode* A, TTreeNode* B) { return A->GetLevel() > B->GetLevel(); });
    const std::unordered_set<TTreeNode*> Going(Gone.begin(), Gone.end());
    TTreeNode* Selected = GetSelected();
    if (Selected && Going.count(Selected)) {
      TTreeNode* Stay = Selected->GetParent();
      while (Stay && Going.count(Stay)) Stay = Stay->GetParent();
      FApplying = WasApplying;
      if (Stay) {
        Stay->SetSelected(true);
        // Without the focus the tree hears no selection (DetachNavigator):
        // the row must follow all the same.
        if (GetSelected() == Stay && !(OnChange == TTVChangedEvent(this, &TZarnDBTreeView::TreeChange)))
          LocateNode(Stay);
      }
      FApplying = true;
    }
    for (TTreeNode* N : Gone) {
      ToSort.erase(N);
      NodeOf.erase(static_cast<int32_t>(N->GetData()));
      N->Delete();
    }
  }

  // The folders whose nodes could not be placed while the editor was open
  // are sorted once the edit ends (ApplyPendingAfterEdit), or now when it
  // has ended meanwhile.
  const bool Editor = GetEditingNode() != nullptr;
  for (TTreeNode* Parent : ToSort) {
    if (!Parent) continue;
    if (Editor) FPendingSorts.insert(Parent == Root ? 0 : Parent->GetData());
    else SortChildren(Parent);
  }

  // The selection stays in sight, as the tree keeps it (collapsing a folder
  // selects the folder): moved into a closed folder, the folder opens.
  if (TTreeNode* Selected = GetSelected())
    for (TTreeNode* Up = Selected->GetParent(); Up; Up = Up->GetParent())
      if (!Up->GetExpanded()) Up->Expand(false);
  if (TopKey != 0)
    if (TTreeNode* Top = Node(static_cast<int32_t>(TopKey))) SetTopItem(Top);
  UpdateNavigatorButtons();
  if (Lost)
    throw EDatabaseError(Qualified(Format("Someone else deleted '%s' while you were renaming it: your name was not "
                                          "written.",
                                          {*Lost})));
  return true;
}

void TZarnDBTreeView::ApplyPendingAfterEdit() {
  FLabelTakenWhileEditing.reset();
  if (FRebuildPending) {
    FPendingSorts.clear();
    RebuildKeepingState();
    return;
  }
  if (!FPendingSorts.empty()) {
    const std::unordered_set<intptr_t> Sorts = std::move(FPendingSorts);
    FPendingSorts.clear();
    TTreeNode* const Root = GetItems()->GetFirstNode();
    for (TTreeNode* N = Root; N; N = N->GetNext())
      if (Sorts.count(N == Root ? 0 : N->GetData())) SortChildren(N);
  }
  if (FPendingKeys.empty()) return;
  std::vector<int32_t> Keys(FPendingKeys.begin(), FPendingKeys.end());
  FPendingKeys.clear();
  if (!ReconcileKeys(std::move(Keys), {})) RebuildKeepingState();
}

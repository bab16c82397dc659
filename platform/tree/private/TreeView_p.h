#pragma once
// Platform-internal: the tree view's widget side, shared by the sources of
// the tree layer (and by the test probes).
//
// How the pieces fit:
//
// TTreeNodes/TTreeNode are the truth: structure, text, images, the expanded
// flags and (in TCustomTreeView) the selection. The widget is a QTreeView over
// a thin model whose internal pointers are the nodes themselves; the store
// tells the model of every change as it happens, except during a bulk update,
// when the model reports no rows at all and is reset once at the end. Qt's
// current index follows the selected node; the widget's own attempts to move
// it (clicks, keys) are turned into SetSelected, which may be refused.
//
//   TreeNodes.cpp        the store, telling the model as it changes
//   TreeView.cpp         the control
//   TreeViewAccess.cpp   the widget kept in step with the store, the user's doing
//                        carried back, expanding and sorting
//   TreeModel_p.h        the item model over the nodes
//   TreeSelection_p.h    the selection model, turning the user's moves into SetSelected
//   TreeDelegate_p.h     the in-place editor, opened only when the tree allows
//   TreeWidget_p.h       the QTreeView: mouse, keys, and the branch lines
//
// "Sync" marks the stretches where we drive the widget ourselves, so that the
// signals it answers with are not mistaken for the user's doing.

#include "platform/ComCtrls.h"

#include <QLineEdit>
#include <QModelIndex>
#include <QPointer>

#include <unordered_map>

struct TTreeViewAccess {
  class Model;
  class Selection;
  class Delegate;
  class Widget;

  // Marks a stretch where we drive the widget ourselves.
  class SyncGuard {
  public:
    explicit SyncGuard(int& Counter) : FCounter(Counter) { ++FCounter; }
    ~SyncGuard() { --FCounter; }
    SyncGuard(const SyncGuard&) = delete;
    SyncGuard& operator=(const SyncGuard&) = delete;

  private:
    int& FCounter;
  };

  static TTreeNode* Root(const TTreeNodes* Nodes) { return Nodes->FRoot.get(); }
  static TCustomTreeView::TView& View(const TCustomTreeView* Tree) { return *Tree->FView; }
  static bool Live(const TCustomTreeView* Tree);
  static QModelIndex IndexOf(const TCustomTreeView* Tree, const TTreeNode* Node);

  // Store -> widget.
  static void SyncCurrent(TCustomTreeView* Tree);
  static void SyncExpanded(TCustomTreeView* Tree, TTreeNode* Node);
  static void NodeChanged(TCustomTreeView* Tree, TTreeNode* Node);
  static void CloseEditorSilently(TCustomTreeView* Tree);
  static void ResetWidget(TCustomTreeView* Tree, bool Empty);

  // Widget -> store.
  static void WidgetExpanded(TCustomTreeView* Tree, const QModelIndex& Index, bool Expanded);
  static bool StartEdit(TCustomTreeView* Tree, TTreeNode* Node);
  static void EndEdit(TCustomTreeView* Tree, TTreeNode* Node, bool Cancel);
  static void SortChildren(TTreeNodes* Nodes, TTreeNode* Parent, const TTVCompare& SortProc, intptr_t Data,
                           bool Recurse);
  static void SetNodeExpanded(TTreeNode* Node, bool Value);
  // Node, and with Recurse every node below it, in tree order; each asks and
  // tells its own events.
  static void SetSubtreeExpanded(TTreeNode* Node, bool Value, bool Recurse);
  static void ExpandAncestors(TTreeNode* Node);  // the top one first
  // A node that lost its last child stops being expanded.
  static void CollapseIfChildless(TTreeNode* Node);
  // The tree is being torn down: no handler hears of the nodes going.
  static bool Quiet(const TCustomTreeView* Tree);
  // Frees a subtree without recursion (a chain of a million nodes must not
  // exhaust the stack); returns how many nodes went.
  static int FreeSubtree(TTreeNode* Node);

  // Assistive technology (TreeAccessible.cpp): the nodes as items of the
  // tree. A node's interface goes with the node; nullptr: every node's.
  static void InstallAccessibility();
  static void ForgetAccessible(TCustomTreeView* Tree, const TTreeNode* Node);
};

struct TCustomTreeView::TView {
  TTreeViewAccess::Model* Model = nullptr;
  TTreeViewAccess::Selection* Selection = nullptr;
  TTreeViewAccess::Delegate* Delegate = nullptr;
  // The widget (and with it the model, selection model and delegate, its
  // children) may go before the tree when the window holding it is torn down.
  QPointer<TTreeViewAccess::Widget> Widget;
  int Sync = 0;
  QPointer<QLineEdit> Editor;
  TTreeNode* EditNode = nullptr;
  bool SilentClose = false;
  bool DraggedSincePress = false;
  bool InData = false;
  bool Destroying = false;
  std::unordered_map<const TTreeNode*, unsigned> AccessibleIds;  // QAccessible::Id of each node asked for
};

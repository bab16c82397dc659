#pragma once
// Platform-internal: the tree view's widget side, shared by the sources of
// the tree layer (and by the test probes).
//
// How the pieces fit:
//
// TTreeNodes/TTreeNode are the truth: structure, text, images, the expanded
// flags and (in TCustomTreeView) the selection. The widget shows the rows a
// user sees, one per visible node in tree order, as a flat list: its model
// has no hierarchy, the widget draws the indentation, the branch lines and
// the expand buttons itself and handles expanding and collapsing. Qt's own
// tree view lays out every expanded row again after each change, with a
// recursion as deep as the tree; a flat list costs it nothing per row, and
// the store (TreeShape_p.h) finds a node's row and the node at a row by
// counting. Every change of the store is told to the model as it happens,
// and only as one change of rows: a node added, removed or moved is one row
// range, a node expanded or collapsed is its descendants' rows coming or
// going. During a bulk update the model reports no rows at all and is reset
// once at the end. Qt's current index follows the selected node; the
// widget's own attempts to move it (clicks, keys) are turned into
// SetSelected, which may be refused.
//
//   TreeNodes.cpp        the store, telling the model as it changes
//   TreeShape.cpp        the store's search trees of children and its rows
//   TreeView.cpp         the control
//   TreeViewAccess.cpp   the widget kept in step with the store, expanding,
//                        moving and sorting
//   TreeModel_p.h        the flat item model over the rows
//   TreeSelection_p.h    the selection model, turning the user's moves into SetSelected
//   TreeDelegate_p.h     a row's icon and label, and the in-place editor
//   TreeLongEditor_p.h   the in-place editor for a label too long for a line editor
//   TreeWidget_p.h       the view: rows, branch lines, buttons, mouse and keys
//   TreeFilter_p.h       the filter: which nodes show while a text is looked for
//
// "Sync" marks the stretches where we drive the widget ourselves, so that the
// signals it answers with are not mistaken for the user's doing.

#include "platform/ComCtrls.h"

#include <QModelIndex>
#include <QPointer>
#include <QString>

#include <memory>
#include <unordered_map>

class TTreeFilter;

struct TTreeViewAccess {
  class Model;
  class Selection;
  class Delegate;
  class Widget;
  class LongEditor;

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

  static TTreeNode* Root(const TTreeNodes* Nodes) { return Nodes->FRoot; }  // nullptr without nodes
  static TCustomTreeView::TView& View(const TCustomTreeView* Tree) { return *Tree->FView; }
  static bool Live(const TCustomTreeView* Tree);
  // The node's row in the model; invalid while it has none (under a
  // collapsed node, during a bulk update).
  static QModelIndex IndexOf(const TCustomTreeView* Tree, const TTreeNode* Node);

  // Store -> widget.
  static void SyncCurrent(TCustomTreeView* Tree);
  static void NodeChanged(TCustomTreeView* Tree, TTreeNode* Node);
  static void BeginChangesBatch(TCustomTreeView* Tree);
  static void EndChangesBatch(TCustomTreeView* Tree);
  static void CloseEditorSilently(TCustomTreeView* Tree);
  static void ResetWidget(TCustomTreeView* Tree, bool Empty);
  static void ScrollTo(TCustomTreeView* Tree, const TTreeNode* Node, bool AtTop);
  static TRect DisplayRect(const TCustomTreeView* Tree, const TTreeNode* Node, bool TextOnly);

  // Widget -> store: the user's expanding or collapsing of a node.
  static void UserExpand(TCustomTreeView* Tree, TTreeNode* Node, bool Expanded);

  static bool StartEdit(TCustomTreeView* Tree, TTreeNode* Node);
  // What the in-place editor holds now, whichever it is.
  static QString EditorText(const QWidget* Editor);
  static void EndEdit(TCustomTreeView* Tree, TTreeNode* Node, bool Cancel);
  static void SortChildren(TTreeNodes* Nodes, TTreeNode* Parent, const TTVCompare& SortProc, intptr_t Data,
                           bool Recurse);
  // Node with its subtree to Parent's children, in front of the child that
  // is at Before now (or last); one change of rows for the view.
  static void MoveNode(TTreeNode* Node, TTreeNode* Parent, int Before);
  static void SetNodeExpanded(TTreeNode* Node, bool Value);
  // The events of expanding or collapsing one node. Counted: the view hears
  // of it at once; otherwise the node lies in a shut subtree whose counts
  // are brought up to date, and whose rows are told, at its end.
  static void ExpandOne(TTreeNode* Node, bool Value, bool Counted);
  // Turns fExpanded or fShut of Node on or off, telling the view of the rows
  // that come or go.
  static void ChangeFlag(TTreeNode* Node, uint16_t Flag, bool On);
  static void Shut(TTreeNode* Node, bool On) { ChangeFlag(Node, TTreeNode::fShut, On); }
  // Node, and with Recurse every node below it, in tree order; each asks and
  // tells its own events.
  static void SetSubtreeExpanded(TTreeNode* Node, bool Value, bool Recurse);
  static void ExpandAncestors(TTreeNode* Node);  // the top one first
  // A node that lost its last child stops being expanded.
  static void CollapseIfChildless(TTreeNode* Node);
  // The tree is being torn down: no handler hears of the nodes going.
  static bool Quiet(const TCustomTreeView* Tree);

  // The filter, made when first asked for; nullptr while it never was.
  static TTreeFilter* FilterOf(const TCustomTreeView* Tree);
  static TTreeFilter& MakeFilter(TCustomTreeView* Tree);
  // Node's label was set or Node added.
  static void LabelChanged(TCustomTreeView* Tree, TTreeNode* Node);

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
  QPointer<QWidget> Editor;  // a QLineEdit, or a LongEditor for a long label
  TTreeNode* EditNode = nullptr;
  QString EditOriginal;  // the label as the editor got it
  bool SilentClose = false;
  bool DraggedSincePress = false;
  bool InData = false;
  bool Destroying = false;
  int ChangesBatch = 0;        // TTreeNodeChangesBatch guards alive
  bool ChangedInBatch = false;  // a node changed while one lived
  std::unordered_map<const TTreeNode*, unsigned> AccessibleIds;  // QAccessible::Id of each node asked for
  std::unique_ptr<TTreeFilter> Filter;
  String PendingFilter;  // what RequestFilterText asked for, until applied
  bool FilterPending = false;
  ~TView();
};

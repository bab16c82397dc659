/*
 * Hands tests the model, widget and open editor of a tree's inner view, fetched through
 * TTreeViewAccess on each call.
 */
#include "TreeViewProbe.h"

#include "TreeModel_p.h"
#include "TreeView_p.h"
#include "TreeWidget_p.h"

QAbstractItemModel* TreeViewModel(TCustomTreeView* Tree) { return TTreeViewAccess::View(Tree).Model; }
QAbstractItemView* TreeViewWidget(TCustomTreeView* Tree) { return TTreeViewAccess::View(Tree).Widget; }
QWidget* TreeViewEditor(TCustomTreeView* Tree) { return TTreeViewAccess::View(Tree).Editor.data(); }

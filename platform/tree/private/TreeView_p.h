#pragma once
// Platform-internal: the tree view's widget side, for the test probes.

#include "platform/ComCtrls.h"

class QAbstractItemModel;
class QTreeView;
class QWidget;

QAbstractItemModel* TreeViewModel(TCustomTreeView* Tree);
QTreeView* TreeViewWidget(TCustomTreeView* Tree);
// The in-place editor while one is open, else nullptr.
QWidget* TreeViewEditor(TCustomTreeView* Tree);

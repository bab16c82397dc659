#pragma once
// Platform-internal: what the tree view's tests reach behind the control.
// Not for component or demo code.

#include "platform/ComCtrls.h"

class QAbstractItemModel;
class QTreeView;

QAbstractItemModel* TreeViewModel(TCustomTreeView* Tree);
QTreeView* TreeViewWidget(TCustomTreeView* Tree);
// The in-place editor while one is open, else nullptr.
QWidget* TreeViewEditor(TCustomTreeView* Tree);

#pragma once
// Test support: what the tree view's tests reach behind the control (its
// item model, its widget and the in-place editor).

#include "platform/ComCtrls.h"

class QAbstractItemModel;
class QAbstractItemView;
class QWidget;

QAbstractItemModel* TreeViewModel(TCustomTreeView* Tree);
QAbstractItemView* TreeViewWidget(TCustomTreeView* Tree);
// The in-place editor while one is open, else nullptr.
QWidget* TreeViewEditor(TCustomTreeView* Tree);

#pragma once
// Test support: what the tree view's tests reach behind the control (its
// item model, its widget and the in-place editor).

#include "TreeView_p.h"

/*
 * Registers the tree view and the tool bar once, however often called.
 */
#include "ComCtrls_p.h"

void PlatformInternal::RegisterComCtrls() {
  static const bool Registered = [] {
    RegisterTreeView();
    RegisterToolBar();
    return true;
  }();
  (void)Registered;
}

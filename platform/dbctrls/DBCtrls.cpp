/*
 * Registers navigator and memo classes once, however many sources call.
 */
#include "DBCtrls_p.h"

void PlatformInternal::RegisterDBCtrls() {
  // The static's initializer runs only on the first call.
  static const bool Registered = [] {
    RegisterDBNavigator();
    RegisterDBMemo();
    return true;
  }();
  (void)Registered;
}

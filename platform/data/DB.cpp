/*
 * Registers the data classes once, however often RegisterDB is called.
 */
#include "DB_p.h"

void PlatformInternal::RegisterDB() {
  static const bool Registered = [] {
    RegisterDataSet();
    RegisterDataSource();
    return true;
  }();
  (void)Registered;
}

#include "Headless.h"

#include "platform/Forms.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Testing {

void UseHeadlessEnvironment() {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string Dir = "/tmp/runtime-" + std::to_string(getuid());
    // An existing one is fine; the toolkit itself checks its rights.
    mkdir(Dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
  }
}

void StartHeadless() {
  UseHeadlessEnvironment();
  Application->Initialize();
}

}  // namespace Testing

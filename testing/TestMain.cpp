// main for every test program: the offscreen platform unless the environment
// names another, the application object started, and no dialog that could
// wait for a person.

#include "platform/Dialogs.h"
#include "platform/Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The toolkit wants a private runtime directory and warns in every test
  // program when the environment names none.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string Dir = "/tmp/runtime-" + std::to_string(getuid());
    mkdir(Dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  Application->Initialize();
  // Outside a Testing::TScriptedDialogs every dialog is a failure of the
  // test that caused it.
  SetDialogResponder([](const TDialogRequest& Request) -> TModalResult {
    ADD_FAILURE() << "Unexpected " << (Request.IsErrorBox ? "error box" : "message dialog") << ": "
                  << Request.Message;
    return mrCancel;
  });
  return RUN_ALL_TESTS();
}

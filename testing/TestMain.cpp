// main for every test program: the toolkit started headless, and no dialog
// or menu that could wait for a person.

#include "platform/Dialogs.h"
#include "platform/Menus.h"
#include "Headless.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Testing::StartHeadless();
  // Outside a Testing::TScriptedDialogs every dialog is a failure of the
  // test that caused it.
  SetDialogResponder([](const TDialogRequest& Request) -> TModalResult {
    ADD_FAILURE() << "Unexpected " << (Request.IsErrorBox ? "error box" : "message dialog") << ": "
                  << Request.Message;
    return mrCancel;
  });
  SetPopupResponder([](const TPopupRequest& Request) {
    ADD_FAILURE() << "Unexpected menu of " << Request.Items.size() << " items";
    return -1;
  });
  return RUN_ALL_TESTS();
}

// main for every test program: the toolkit started headless, and no dialog
// or menu that could wait for a person.

#include "platform/Dialogs.h"
#include "platform/Menus.h"
#include "Headless.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

// Qt's own word that an item model broke its rules (a row it was told of
// that is not there, a persistent index left past the end) fails the test,
// as the model tester's does: only some of those breaches reach the tester.
QtMessageHandler PreviousHandler = nullptr;

void FailOnModelWarnings(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && Message.startsWith(QLatin1String("QAbstractItemModel")))
    ADD_FAILURE() << "Qt: " << Message.toStdString();
  if (PreviousHandler) PreviousHandler(Type, Context, Message);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Testing::StartHeadless();
  PreviousHandler = qInstallMessageHandler(FailOnModelWarnings);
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

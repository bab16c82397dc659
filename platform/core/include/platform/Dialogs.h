#pragma once
// Message dialogs and the error box. Every dialog goes through one seam, so
// that tests answer dialogs instead of a person.

#include "platform/Classes.h"

#include <functional>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                       mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;

// Shows Msg with the buttons asked for and returns the one chosen. Closing
// the dialog without a button returns mrCancel when Cancel is offered, mrNo
// when only Yes and No are, and mrClose otherwise.
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

// The error box: Msg with an error icon and an OK button.
void ShowErrorBox(const String& Msg);

// The seam. A responder installed here answers every dialog and error box
// instead of a window being shown; it gets what would have been shown. The
// error box's answer is ignored. Returns the previous responder.
struct TDialogRequest {
  String Message;
  TMsgDlgType Type = mtCustom;
  TMsgDlgButtons Buttons;
  bool IsErrorBox = false;
};
using TDialogResponder = std::function<TModalResult(const TDialogRequest&)>;
TDialogResponder SetDialogResponder(TDialogResponder Responder);

#include "platform/Dialogs.h"

#include "platform/Forms.h"

#include "QtGlue_p.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

using PlatformInternal::ToQString;

namespace {

TDialogResponder& Responder() {
  static TDialogResponder R;
  return R;
}

struct TButtonEntry {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Standard;  // NoButton: a button of our own
  const char* Text;
  TModalResult Result;
};

constexpr TButtonEntry ButtonTable[] = {
    {mbYes, QMessageBox::Yes, nullptr, mrYes},
    {mbNo, QMessageBox::No, nullptr, mrNo},
    {mbOK, QMessageBox::Ok, nullptr, mrOk},
    {mbCancel, QMessageBox::Cancel, nullptr, mrCancel},
    {mbAbort, QMessageBox::Abort, nullptr, mrAbort},
    {mbRetry, QMessageBox::Retry, nullptr, mrRetry},
    {mbIgnore, QMessageBox::Ignore, nullptr, mrIgnore},
    {mbAll, QMessageBox::NoButton, "&All", mrAll},
    {mbNoToAll, QMessageBox::NoToAll, nullptr, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, nullptr, mrYesToAll},
    {mbHelp, QMessageBox::Help, nullptr, mrNone},
    {mbClose, QMessageBox::Close, nullptr, mrClose},
};

QString Title(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
  }
  return QCoreApplication::applicationName();
}

QMessageBox::Icon IconOf(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

// What closing the box without a button (Escape, the window's close button)
// answers.
TModalResult DismissResult(TMsgDlgButtons Buttons) {
  if (Buttons.Contains(mbCancel)) return mrCancel;
  if (Buttons == TMsgDlgButtons{mbYes, mbNo}) return mrNo;
  return mrClose;
}

TModalResult ShowBox(const TDialogRequest& Request) {
  if (!QCoreApplication::instance()) return DismissResult(Request.Buttons);
  // The box belongs to the window that asked: it is shown over it, and when
  // it closes that window is active again, so that its focused control (a
  // tree about to edit a new node's label) has the focus back. Without a
  // window manager nobody else would give it back.
  QPointer<QWidget> Owner = QApplication::activeWindow();
  QMessageBox Box(IconOf(Request.Type), Title(Request.Type), ToQString(Request.Message), QMessageBox::NoButton,
                  Owner);
  if (Request.IsErrorBox) Box.setWindowTitle(QCoreApplication::applicationName());
  TMsgDlgButtons Buttons = Request.Buttons.Empty() ? TMsgDlgButtons{mbOK} : Request.Buttons;
  QList<QPair<QAbstractButton*, TModalResult>> Map;
  QAbstractButton* Escape = nullptr;
  const TModalResult Dismiss = DismissResult(Buttons);
  for (const TButtonEntry& E : ButtonTable) {
    if (!Buttons.Contains(E.Button)) continue;
    QAbstractButton* B = E.Standard != QMessageBox::NoButton
                             ? static_cast<QAbstractButton*>(Box.addButton(E.Standard))
                             : Box.addButton(QString::fromLatin1(E.Text), QMessageBox::AcceptRole);
    Map.append({B, E.Result});
    if (E.Result == Dismiss) Escape = B;
  }
  if (Escape) Box.setEscapeButton(Escape);
  Box.exec();
  if (Owner && Owner->isVisible()) {
    Owner->activateWindow();
    QApplication::setActiveWindow(Owner);
  }
  QAbstractButton* Clicked = Box.clickedButton();
  for (const auto& [B, Result] : Map)
    if (B == Clicked) return Result;
  return Dismiss;
}

TModalResult Ask(const TDialogRequest& Request) {
  // Whoever asked waits for the answer, on the stack below the dialog's loop.
  const TApplication::THandlerScope Asking;
  if (const TDialogResponder& R = Responder()) return R(Request);
  return ShowBox(Request);
}

}  // namespace

TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int /*HelpCtx*/) {
  TDialogRequest Request;
  Request.Message = Msg;
  Request.Type = DlgType;
  Request.Buttons = Buttons;
  return Ask(Request);
}

void ShowErrorBox(const String& Msg) {
  TDialogRequest Request;
  Request.Message = Msg;
  Request.Type = mtError;
  Request.Buttons = TMsgDlgButtons{mbOK};
  Request.IsErrorBox = true;
  Ask(Request);
}

TDialogResponder SetDialogResponder(TDialogResponder NewResponder) {
  TDialogResponder Previous = std::move(Responder());
  Responder() = std::move(NewResponder);
  return Previous;
}

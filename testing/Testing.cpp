/*
 * Drives the platform's controls from a test as a person would and answers the dialogs and menus
 * that come up. The scripted classes hook in a responder that takes its answers from the front of
 * a queue, and their destructors put the previous one back, so nested ones have to go in reverse
 * order. The mouse and key functions turn control coordinates and virtual keys into Qt events,
 * deliver them directly to a widget and then run ProcessEvents. GGrab and GButtons carry held
 * buttons from call to call, so a MouseDown needs its MouseUp; keys need a focused widget or an
 * active window.
 */
#include "Testing.h"

#include "Controls_p.h"
#include "QtGlue_p.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <cctype>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>
#include <qpa/qwindowsysteminterface.h>

using namespace PlatformInternal;

namespace Testing {

// ---------------------------------------------------------------------------
TScriptedDialogs::TScriptedDialogs(std::initializer_list<TModalResult> Answers) {
  for (TModalResult A : Answers) FExpected.push_back({false, A});
  // The lambda holds this object's address, so the object has to stay where it is until its
  // destructor takes the responder away.
  FPrevious = SetDialogResponder([this](const TDialogRequest& R) { return Respond(R); });
}

TScriptedDialogs::~TScriptedDialogs() {
  SetDialogResponder(std::move(FPrevious));
  if (!FExpected.empty())
    ADD_FAILURE() << FExpected.size() << " expected dialog(s) never came; " << FRequests.size() << " came";
}

TScriptedDialogs& TScriptedDialogs::Answer(TModalResult Result) {
  FExpected.push_back({false, Result});
  return *this;
}

TScriptedDialogs& TScriptedDialogs::ExpectErrorBox() {
  FExpected.push_back({true, mrOk});
  return *this;
}

std::vector<String> TScriptedDialogs::Messages() const {
  std::vector<String> Result;
  for (const auto& R : FRequests)
    if (!R.IsErrorBox) Result.push_back(R.Message);
  return Result;
}

std::vector<String> TScriptedDialogs::ErrorMessages() const {
  std::vector<String> Result;
  for (const auto& R : FRequests)
    if (R.IsErrorBox) Result.push_back(R.Message);
  return Result;
}

TModalResult TScriptedDialogs::Respond(const TDialogRequest& Request) {
  // Recorded before any check, so Messages and ErrorMessages list unexpected requests too.
  FRequests.push_back(Request);
  const char* Kind = Request.IsErrorBox ? "error box" : "message dialog";
  if (FExpected.empty()) {
    ADD_FAILURE() << "Unexpected " << Kind << ": " << Request.Message;
    return mrCancel;
  }
  const TExpected E = FExpected.front();
  // Taken off before the kinds are compared: a dialog of the wrong kind uses up its place, and the
  // following answers still line up.
  FExpected.pop_front();
  if (E.ErrorBox != Request.IsErrorBox) {
    ADD_FAILURE() << "Expected " << (E.ErrorBox ? "an error box" : "a message dialog") << ", got a " << Kind << ": "
                  << Request.Message;
    return mrCancel;
  }
  return E.Answer;
}

// ---------------------------------------------------------------------------
TScriptedMenus::TScriptedMenus(std::initializer_list<String> Picks) : FPicks(Picks) {
  FPrevious = SetPopupResponder([this](const TPopupRequest& R) { return Respond(R); });
}

TScriptedMenus::~TScriptedMenus() {
  SetPopupResponder(std::move(FPrevious));
  if (!FPicks.empty()) ADD_FAILURE() << FPicks.size() << " expected menu(s) never came; " << FRequests.size() << " came";
}

TScriptedMenus& TScriptedMenus::Pick(const String& Caption) {
  FPicks.push_back(Caption);
  return *this;
}

std::vector<String> TScriptedMenus::EnabledCaptions(int Index) const {
  std::vector<String> Result;
  // Index counts menus from 0 in the order they came. at() throws for one that never came, and a
  // negative index turns into a huge number and throws too.
  for (const auto& Item : FRequests.at(static_cast<std::size_t>(Index)).Items)
    if (!Item.Line && Item.Enabled) Result.push_back(Item.Caption);
  return Result;
}

int TScriptedMenus::Respond(const TPopupRequest& Request) {
  FRequests.push_back(Request);
  if (FPicks.empty()) {
    ADD_FAILURE() << "Unexpected menu of " << Request.Items.size() << " items";
    return -1;
  }
  const String Caption = FPicks.front();
  FPicks.pop_front();
  // An empty caption scripts a menu that is closed without a choice.
  if (Caption.empty()) return -1;
  for (std::size_t I = 0; I < Request.Items.size(); ++I) {
    const auto& Item = Request.Items[I];
    // Captions must match exactly, and the first match decides. With Open, a line and Close,
    // picking Close returns 2.
    if (Item.Line || Item.Caption != Caption) continue;
    if (!Item.Enabled) {
      ADD_FAILURE() << "The menu's item " << Caption << " is disabled";
      return -1;
    }
    return static_cast<int>(I);
  }
  ADD_FAILURE() << "The menu has no item " << Caption;
  return -1;
}

// ---------------------------------------------------------------------------
namespace {

QPointer<QWidget> GGrab;  // the widget that got the press while buttons are held
Qt::MouseButtons GButtons;

Qt::KeyboardModifiers ModifiersOf(TShiftState Shift) {
  Qt::KeyboardModifiers M;
  if (Shift.Contains(ssShift)) M |= Qt::ShiftModifier;
  if (Shift.Contains(ssCtrl)) M |= Qt::ControlModifier;
  if (Shift.Contains(ssAlt)) M |= Qt::AltModifier;
  return M;
}

Qt::MouseButton QtButton(TMouseButton Button) {
  switch (Button) {
    case mbRight: return Qt::RightButton;
    case mbMiddle: return Qt::MiddleButton;
    case mbLeft: break;
  }
  return Qt::LeftButton;
}

// Input events get increasing time stamps, as real ones do: the layer tells a
// new event from the same one handed on to a parent widget by them.
quint64 NextStamp() {
  static quint64 Stamp = 1000000;
  Stamp += 10;
  return Stamp;
}

void SendMouse(QWidget* W, QEvent::Type Type, const QPoint& Global, Qt::MouseButton Button,
               Qt::KeyboardModifiers Modifiers) {
  // GButtons must hold the state after the event: with the new button for a press, without it for
  // a release. Callers change it before they call.
  if (!W) return;
  const QPoint Local = W->mapFromGlobal(Global);
  QMouseEvent E(Type, QPointF(Local), QPointF(Global), Button, GButtons, Modifiers,
                QPointingDevice::primaryPointingDevice());
  E.setTimestamp(NextStamp());
  // Spontaneous, as from the window system: a press then moves the focus
  // according to the widget's focus policy.
  QSpontaneKeyEvent::setSpontaneous(&E);
  // notify runs the handlers before it returns, so W may be gone afterwards; callers that use it
  // again keep a QPointer.
  QApplication::instance()->notify(W, &E);
}

// The widget under a point of Control's client area, and the point on screen.
QWidget* WidgetAt(TControl* Control, int X, int Y, QPoint& Global) {
  QWidget* Client = ClientWidgetOf(Control);
  const QPoint Local(X, Y);
  Global = Client->mapToGlobal(Local);
  // As in Qt, the widget that took the press gets the moves and the release even when the pointer
  // has left it. Global still names the real place.
  if (GButtons != Qt::NoButton && GGrab) return GGrab;
  QWidget* Hit = Client->childAt(Local);
  return Hit ? Hit : Client;
}

void SendKey(QWidget* W, QEvent::Type Type, int Key, Qt::KeyboardModifiers Modifiers, const QString& Text) {
  QKeyEvent E(Type, Key, Modifiers, Text);
  QSpontaneKeyEvent::setSpontaneous(&E);
  QApplication::instance()->notify(W, &E);
}

QWidget* KeyTarget() {
  if (QWidget* W = QApplication::focusWidget()) return W;
  return QApplication::activeWindow();
}

QString TextOfKey(uint16_t VirtualKey, TShiftState Shift) {
  if (Shift.Contains(ssCtrl) || Shift.Contains(ssAlt)) return {};
  // Virtual keys of letters are the codes of their capitals: 'A' is 65, and without Shift 65 - 65
  // + 97 gives 'a'.
  if (VirtualKey >= 'A' && VirtualKey <= 'Z')
    return QString(QChar(Shift.Contains(ssShift) ? VirtualKey : VirtualKey - 'A' + 'a'));
  if (VirtualKey >= '0' && VirtualKey <= '9') return QString(QChar(VirtualKey));
  switch (VirtualKey) {
    case VK_SPACE: return QStringLiteral(" ");
    case VK_RETURN: return QStringLiteral("\r");
    case VK_ESCAPE: return QString(QChar(0x1B));
    case VK_BACK: return QString(QChar(0x08));
    case VK_TAB: return QStringLiteral("\t");
    default: return {};
  }
}

}  // namespace

void MouseDown(TControl* Control, int X, int Y, TMouseButton Button, TShiftState Shift) {
  QPoint Global;
  QWidget* W = WidgetAt(Control, X, Y, Global);
  const Qt::MouseButton B = QtButton(Button);
  // Only the first button held picks the widget; a second one pressed meanwhile goes to the same.
  if (GButtons == Qt::NoButton) GGrab = W;
  GButtons |= B;
  QPointer<QWidget> Guard(W);
  SendMouse(W, QEvent::MouseButtonPress, Global, B, ModifiersOf(Shift));
  // Qt makes the context menu event in its window layer, which events sent straight to a widget do
  // not pass, so it is sent here, unless the press destroyed the widget.
  if (Button == mbRight && Guard) {
    QContextMenuEvent Menu(QContextMenuEvent::Mouse, W->mapFromGlobal(Global), Global, ModifiersOf(Shift));
    QSpontaneKeyEvent::setSpontaneous(&Menu);
    QApplication::instance()->notify(W, &Menu);
  }
  ProcessEvents();
}

void MouseMove(TControl* Control, int X, int Y, TShiftState Shift) {
  QPoint Global;
  QWidget* W = WidgetAt(Control, X, Y, Global);
  SendMouse(W, QEvent::MouseMove, Global, Qt::NoButton, ModifiersOf(Shift));
  ProcessEvents();
}

void MouseUp(TControl* Control, int X, int Y, TMouseButton Button, TShiftState Shift) {
  QPoint Global;
  QWidget* W = WidgetAt(Control, X, Y, Global);
  const Qt::MouseButton B = QtButton(Button);
  // Comes after WidgetAt, which needs the held button to find the grabbing widget, and before
  // SendMouse, whose event must report the button as up.
  GButtons &= ~Qt::MouseButtons(B);
  if (GButtons == Qt::NoButton) GGrab = nullptr;
  SendMouse(W, QEvent::MouseButtonRelease, Global, B, ModifiersOf(Shift));
  ProcessEvents();
}

void Click(TControl* Control, int X, int Y, TMouseButton Button, TShiftState Shift) {
  MouseDown(Control, X, Y, Button, Shift);
  MouseUp(Control, X, Y, Button, Shift);
}

void DoubleClick(TControl* Control, int X, int Y) {
  // The toolkit's order for a double click: press, release, press, double
  // click, release.
  MouseDown(Control, X, Y);
  MouseUp(Control, X, Y);
  MouseDown(Control, X, Y);
  QPoint Global;
  QWidget* W = WidgetAt(Control, X, Y, Global);
  SendMouse(W, QEvent::MouseButtonDblClick, Global, Qt::LeftButton, Qt::NoModifier);
  MouseUp(Control, X, Y);
}

void DragAndDrop(TControl* Source, TPoint From, TControl* Target, TPoint To) {
  MouseDown(Source, From.X, From.Y);
  // One pixel more than Qt's start distance: at 10 the first move goes 11 pixels, enough for the
  // source to begin the drag before the pointer reaches the target.
  const int Step = DragDistance() + 1;
  MouseMove(Source, From.X + Step, From.Y);
  // The button is held, so this move still goes to the source's widget, with the target's place on
  // screen.
  MouseMove(Target, To.X, To.Y);
  MouseUp(Target, To.X, To.Y);
}

int DragDistance() { return QApplication::startDragDistance(); }

void PressKey(uint16_t VirtualKey, TShiftState Shift) {
  QWidget* W = KeyTarget();
  if (!W) {
    ADD_FAILURE() << "No widget has the focus to take key " << VirtualKey;
    return;
  }
  const int Key = QtKeyOf(VirtualKey);
  const QString Text = TextOfKey(VirtualKey, Shift);
  QPointer<QWidget> Guard(W);
  SendKey(W, QEvent::KeyPress, Key, ModifiersOf(Shift), Text);
  // The press may have moved the focus (Enter ending an edit): the release
  // goes where the press went, as long as that widget is still there.
  if (Guard) SendKey(W, QEvent::KeyRelease, Key, ModifiersOf(Shift), Text);
  ProcessEvents();
}

void TypeText(const String& Text) {
  const QString All = ToQString(Text);
  // Goes by code points and not UTF-16 units, so a character outside the basic plane arrives
  // whole, as one key press with a text of two units.
  for (uint Code : All.toUcs4()) {
    // Asked again for each character, since the one before may have moved the focus.
    QWidget* W = KeyTarget();
    if (!W) {
      ADD_FAILURE() << "No widget has the focus to take the text " << Text;
      return;
    }
    const char32_t Buffer[1] = {static_cast<char32_t>(Code)};
    const QString Ch = QString::fromUcs4(Buffer, 1);
    int Key = Qt::Key_unknown;
    // Letters get the key of their capital, 'a' giving 65, while the text keeps the case. The
    // limit of 128 keeps isalnum within the values it is defined for.
    if (Code < 128 && std::isalnum(static_cast<int>(Code))) Key = QChar(Code).toUpper().unicode();
    else if (Code == ' ') Key = Qt::Key_Space;
    QPointer<QWidget> Guard(W);
    SendKey(W, QEvent::KeyPress, Key, Qt::NoModifier, Ch);
    if (Guard) SendKey(W, QEvent::KeyRelease, Key, Qt::NoModifier, Ch);
  }
  ProcessEvents();
}

namespace {

void Activate(QWidget* Window) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) Window->raise();
  Window->activateWindow();
  QApplication::setActiveWindow(Window);
  // Waits up to two seconds, running events meanwhile; on a timeout the failure is recorded and
  // the caller goes on.
  if (!QTest::qWaitForWindowActive(Window, 2000)) ADD_FAILURE() << "The window did not become active";
  ProcessEvents();
}

}  // namespace

void ShowForm(TCustomForm* Form) {
  Form->Show();
  Activate(WidgetOf(Form));
}

void ShowWindowOf(TControl* Control) {
  if (TCustomForm* Form = GetParentForm(Control)) {
    ShowForm(Form);
    return;
  }
  QWidget* Window = WidgetOf(Control)->window();
  Window->show();
  Activate(Window);
}

void SetFocusTo(TWinControl* Control) {
  QWidget* Window = WidgetOf(Control)->window();
  // Qt reports a focus widget only in an active window, so keys sent later would miss the control
  // if its window were not shown and activated first.
  if (!Window->isVisible() || !Window->isActiveWindow()) ShowWindowOf(Control);
  try {
    Control->SetFocus();
  } catch (const std::exception& E) {
    ADD_FAILURE() << "Cannot focus " << Control->GetName() << ": " << E.what();
  }
  ProcessEvents();
}

void SwitchAwayAndBack(TCustomForm* Form) {
  // As the window system reports it: the application inactive while
  // another program has the focus, then active again with Form's window.
  QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationInactive);
  // The state change is only queued; flushing and processing it here lets the layer see the
  // application inactive before it is made active again.
  QWindowSystemInterface::flushWindowSystemEvents();
  ProcessEvents();
  Activate(WidgetOf(Form));
  QWindowSystemInterface::handleApplicationStateChanged(Qt::ApplicationActive);
  QWindowSystemInterface::flushWindowSystemEvents();
  ProcessEvents();
}

TControl* FocusedControl() { return FindControl(QApplication::focusWidget()); }

void ProcessEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
  QElapsedTimer Timer;
  Timer.start();
  for (;;) {
    // Checked before the clock, so the condition is tried at least once with a timeout of 0 and
    // once more after the last wait.
    if (Condition()) return true;
    if (Timer.elapsed() > TimeoutMs) return false;
    // Runs the event loop for 5 ms, so timers and posted events that the condition waits for can
    // go on.
    QTest::qWait(5);
  }
}

namespace {

QWidget* Child(TControl* Control, const String& ObjectName) {
  return WidgetOf(Control)->findChild<QWidget*>(ToQString(ObjectName));
}

}  // namespace

bool ClickChild(TControl* Control, const String& ObjectName) {
  QWidget* W = Child(Control, ObjectName);
  if (!W) {
    ADD_FAILURE() << Control->GetName() << " has no child widget named " << ObjectName;
    return false;
  }
  const QPoint Global = W->mapToGlobal(W->rect().center());
  QPointer<QWidget> Guard(W);
  // The event goes to the child itself, without WidgetAt and its grab, so GButtons is set by hand:
  // held for the press, clear for the release.
  GButtons = Qt::LeftButton;
  SendMouse(W, QEvent::MouseButtonPress, Global, Qt::LeftButton, Qt::NoModifier);
  GButtons = Qt::NoButton;
  if (Guard) SendMouse(W, QEvent::MouseButtonRelease, Global, Qt::LeftButton, Qt::NoModifier);
  ProcessEvents();
  return true;
}

TCursor OverrideCursor() {
  const QCursor* C = QApplication::overrideCursor();
  // A null cursor means that no override is in force.
  return C ? CursorOfQtShape(C->shape()) : crDefault;
}

}  // namespace Testing

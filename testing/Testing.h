#pragma once
// Test support: scripted answers to dialogs, and driving controls with the
// toolkit's own input events, so that a test goes through the same paths as a
// person at the keyboard and mouse. Component tests need nothing but this
// header and the platform's; the toolkit stays behind it.
//
// The test program's main (testing_main) runs every test on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise, starts the
// application object, and makes any dialog outside a TScriptedDialogs a test
// failure answered with mrCancel, so that no dialog ever waits for a person.

#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/Menus.h"

#include <deque>
#include <functional>
#include <initializer_list>
#include <vector>

namespace Testing {

// Answers the dialogs of its lifetime from a queue of expected ones, in order,
// and records every request. A dialog beyond the queue, or of the other kind
// (an error box where a message dialog was expected, or the reverse), is a
// test failure answered with mrCancel; expectations left over when the object
// goes are a failure too.
class TScriptedDialogs {
public:
  // Expects the message dialogs answered with Answers, in order, and nothing else.
  TScriptedDialogs(std::initializer_list<TModalResult> Answers = {});
  ~TScriptedDialogs();
  TScriptedDialogs(const TScriptedDialogs&) = delete;
  TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

  // Queues one more expected message dialog, answered with Result.
  TScriptedDialogs& Answer(TModalResult Result);
  // Queues one expected error box.
  TScriptedDialogs& ExpectErrorBox();

  const std::vector<TDialogRequest>& Requests() const noexcept { return FRequests; }
  int Count() const noexcept { return static_cast<int>(FRequests.size()); }
  // The messages of the message dialogs, and of the error boxes, in order.
  std::vector<String> Messages() const;
  std::vector<String> ErrorMessages() const;

private:
  struct TExpected {
    bool ErrorBox;
    TModalResult Answer;
  };
  TModalResult Respond(const TDialogRequest& Request);

  std::deque<TExpected> FExpected;
  std::vector<TDialogRequest> FRequests;
  TDialogResponder FPrevious;
};

// Answers the pop-up menus of its lifetime, in order, each by the caption of
// the item to pick ("" dismisses the menu), and records every menu shown. A
// menu beyond the queue, a caption the menu lacks or an item that is
// disabled (nobody can pick it) is a test failure, and the menu is
// dismissed; picks left over when the object goes are a failure too.
class TScriptedMenus {
public:
  TScriptedMenus(std::initializer_list<String> Picks = {});
  ~TScriptedMenus();
  TScriptedMenus(const TScriptedMenus&) = delete;
  TScriptedMenus& operator=(const TScriptedMenus&) = delete;

  TScriptedMenus& Pick(const String& Caption);
  TScriptedMenus& Dismiss() { return Pick({}); }

  const std::vector<TPopupRequest>& Requests() const noexcept { return FRequests; }
  int Count() const noexcept { return static_cast<int>(FRequests.size()); }
  // The captions of the enabled items of menu Index, lines left out.
  std::vector<String> EnabledCaptions(int Index = 0) const;

private:
  int Respond(const TPopupRequest& Request);

  std::deque<String> FPicks;
  std::vector<TPopupRequest> FRequests;
  TPopupResponder FPrevious;
};

// Mouse input at a point of Control's client area (the coordinates its mouse
// and drag events report). The events go to the widget under the point, as
// the toolkit would deliver them; while a button is held they go to the
// widget that got the press, as the real mouse grab does. A press of the
// right button is followed by the context menu request that the toolkit's
// window makes of it under X11. Pending events are processed after each call.
void MouseDown(TControl* Control, int X, int Y, TMouseButton Button = mbLeft, TShiftState Shift = {});
void MouseMove(TControl* Control, int X, int Y, TShiftState Shift = {});
void MouseUp(TControl* Control, int X, int Y, TMouseButton Button = mbLeft, TShiftState Shift = {});
void Click(TControl* Control, int X, int Y, TMouseButton Button = mbLeft, TShiftState Shift = {});
void DoubleClick(TControl* Control, int X, int Y);
// A whole drag with the left button: press on Source at From, a move past
// the drag distance, a move to To on Target, release there.
void DragAndDrop(TControl* Source, TPoint From, TControl* Target, TPoint To);
// How far the mouse must move with the button down before a drag starts.
int DragDistance();

// Keyboard input to the widget that has the focus (an in-place editor while
// one is open), or to the active window when no widget has it.
void PressKey(uint16_t VirtualKey, TShiftState Shift = {});
void TypeText(const String& Text);

// Shows Form (or the window Control is in) and makes it the active window, so
// that its controls can take the focus on the offscreen platform too.
void ShowForm(TCustomForm* Form);
void ShowWindowOf(TControl* Control);
// Shows Control's window when needed and gives Control the focus.
void SetFocusTo(TWinControl* Control);
// The user switches to another program and back to Form's window: the
// application goes inactive, then active again (its activation hooks run).
void SwitchAwayAndBack(TCustomForm* Form);
// The control that has the focus (the tree for its in-place editor); nullptr
// when the focus is nowhere or outside every control.
TControl* FocusedControl();

// Handles the pending events.
void ProcessEvents();
// Handles events until Condition holds (true) or TimeoutMs pass (false).
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs = 5000);

// Clicks the child widget of Control with that object name (a navigator's
// button: "nbInsert", "nbDelete", ...). False, and a test failure, when there
// is none.
bool ClickChild(TControl* Control, const String& ObjectName);

// The application-wide cursor shown now (during a drag: the target's drag
// cursor or crNoDrop); crDefault when none is set.
TCursor OverrideCursor();

}  // namespace Testing

#pragma once
// Forms, the application object and the screen.

#include "platform/Controls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TEvent<TObject* /*Sender*/, TCloseAction& /*Action*/>;

// A top-level window whose parts are read from a stored text description.
class TCustomForm : public TWinControl {
public:
  explicit TCustomForm(TComponent* AOwner);
  // Runs OnDestroy first (a handler raising is shown in the error box), then
  // destroys the owned components and the window.
  ~TCustomForm() override;
  // `delete` on a form (directly, through unique_ptr, or by its owner) runs
  // OnDestroy before any destructor, while the derived form whose method the
  // handler usually is still stands whole; then it destroys the form.
  static void operator delete(TCustomForm* Form, std::destroying_delete_t);
  // The allocation that goes with it (the global one, named here so that new
  // and delete of a form pair up).
  static void* operator new(std::size_t Size);
  static void operator delete(void* Memory) noexcept;

  const String& GetCaption() const noexcept { return FCaption; }
  void SetCaption(const String& Value);

  // The control of this form that has, or last had, the focus.
  TWinControl* GetActiveControl() const noexcept;
  void SetActiveControl(TWinControl* Control);

  // With KeyPreview, the form's KeyDown (and OnKeyDown) hears a key before
  // the control that has the focus; a key it sets to 0 goes no further.
  bool GetKeyPreview() const noexcept { return FKeyPreview; }
  void SetKeyPreview(bool Value) noexcept { FKeyPreview = Value; }

  void Show();
  void Hide();
  void Close();
  bool Showing() const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TCloseEvent OnClose;

protected:
  // Reads Description with this form as root (see Streaming.h), then runs
  // OnCreate. An exception leaving OnCreate is shown in the error box and the
  // form is kept, as the platform's dispatch does; a description error raises.
  void InitFromDescription(std::string_view Description);
  virtual void DoCreate();

private:
  String FCaption;
  bool FKeyPreview = false;
  void RunOnDestroy();

  // Set when the description could not be read: the derived form's
  // constructor never finished, so its OnDestroy handler must not run.
  bool FReadFailed = false;
  bool FDestroyDone = false;
};

// The form Control sits on (its topmost parent, when that is a form).
TCustomForm* GetParentForm(const TControl* Control);

class TForm : public TCustomForm {
public:
  using TCustomForm::TCustomForm;
};

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // Starts the toolkit; idempotent. The program takes no command line, so
  // none is passed on (the QT_QPA_PLATFORM environment still applies).
  void Initialize();
  bool GetMainFormOnTaskBar() const noexcept { return FMainFormOnTaskBar; }
  void SetMainFormOnTaskBar(bool Value) noexcept { FMainFormOnTaskBar = Value; }

  // Creates a form owned by the application; the first one created becomes
  // the main form. Reference is set before the constructor runs, so that the
  // form's OnCreate handler can already use it, as the class library does.
  template <class T>
  void CreateForm(T*& Reference) {
    void* Memory = T::operator new(sizeof(T));
    Reference = static_cast<T*>(Memory);
    try {
      ::new (Memory) T(this);
    } catch (...) {
      Reference = nullptr;
      T::operator delete(Memory);
      throw;
    }
    if (!FMainForm) FMainForm = Reference;
  }
  TCustomForm* GetMainForm() const noexcept { return FMainForm; }

  // Shows the main form and runs the message loop until it closes.
  void Run();
  // Handles the pending messages and returns. With ExcludeUserInput, input
  // events stay queued: paints and timers run, the user cannot act.
  void ProcessMessages(bool ExcludeUserInput = false);
  // Whether a handler is still at work below the event loop (inside
  // ProcessMessages(true), which keeps the window alive while the work goes
  // on, or waiting for the answer to a dialog), or the user is in the
  // middle of a drag (from the press that may start one). Work that a timer
  // starts and that would change what the handler or the drag works on (a
  // table taking in what others wrote) waits until this is false again.
  bool Busy() const noexcept;
  // Counts as Busy for its lifetime.
  class THandlerScope {
  public:
    THandlerScope() noexcept;
    ~THandlerScope();
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;
  };

  // Hook is called each time the application becomes active, that is one
  // of its windows takes over from another program's: what the user did
  // there (another program writing the table this one shows) shows at once.
  // Hooks run in the order added; the handle returned removes one.
  int AddActivationHook(std::function<void()> Hook);
  void RemoveActivationHook(int Handle) noexcept;
  void Terminate();
  // The executable's full path, independent of the working directory.
  String ExeName() const;
  // The icon of every window of the program, from an image in a format the
  // toolkit reads (XPM, PNG). Raises EInvalidOperation when it reads none.
  void SetIconImage(std::string_view ImageData);

  // Shows the message of the exception being handled in the error box (none
  // for EAbort, the silent one). Called wherever the toolkit calls into our
  // code, so that no exception unwinds through the event loop.
  void HandleException(TObject* Sender) noexcept;
  void ShowException(const std::exception& E);
  // Replaces the default, which is ShowException.
  TEvent<TObject* /*Sender*/, const std::exception& /*E*/> OnException;

protected:
  // Forgets the main form when it is destroyed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void ConnectActivation();
  void Activated();

  bool FTerminated = false;
  TCustomForm* FMainForm = nullptr;
  bool FMainFormOnTaskBar = false;
  int FHandlerDepth = 0;
  std::vector<std::pair<int, std::function<void()>>> FActivationHooks;
  int FNextHook = 1;
  bool FActivationConnected = false;
};

class TScreen : public TComponent {
public:
  explicit TScreen(TComponent* AOwner);
  TCursor GetCursor() const noexcept { return FCursor; }
  // crDefault restores every control's own cursor; anything else overrides them.
  void SetCursor(TCursor Value);

private:
  TCursor FCursor = crDefault;
};

extern TApplication* Application;
extern TScreen* Screen;

// Sets Screen's cursor for the guard's lifetime and restores the previous one.
class TCursorGuard {
public:
  explicit TCursorGuard(TCursor Cursor) : FSaved(Screen->GetCursor()) { Screen->SetCursor(Cursor); }
  ~TCursorGuard() { Screen->SetCursor(FSaved); }
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;

private:
  TCursor FSaved;
};

// Shows the progress of a long piece of work that runs inside an event
// handler (building a tree of a million rows), and keeps the window alive
// meanwhile. Step is cheap enough to call for every row: at most every 50 ms
// it lets the application repaint and run its timers with the user's input
// held back (ProcessMessages(true)), so that nobody acts on a window whose
// data is half built; once the work has run ShowAfterMs, it also shows
// Caption and how far the work is, in a panel over the middle of Control's
// form, until the guard goes. A control on no form gets the pacing alone.
class TProgressGuard {
public:
  TProgressGuard(TControl* Control, const String& Caption, int ShowAfterMs = 500);
  ~TProgressGuard();
  TProgressGuard(const TProgressGuard&) = delete;
  TProgressGuard& operator=(const TProgressGuard&) = delete;

  // Done of Total units of work; Total 0: not known, a busy bar.
  void Step(int64_t Done, int64_t Total) {
    if ((++FCalls & 0xFF) == 1) Pace(Done, Total);  // the first call, then every 256th
  }
  // Whether the panel is up.
  bool Showing() const noexcept;

private:
  struct TPanel;
  void Pace(int64_t Done, int64_t Total);

  TControl* FControl;
  String FCaption;
  int FShowAfterMs;
  uint64_t FCalls = 0;
  int64_t FStart = 0;     // ms, steady clock
  int64_t FLastPace = 0;  // ms
  std::unique_ptr<TPanel> FPanel;
};

// Runs F; an exception leaving it goes to Application->HandleException. Use it
// wherever the toolkit calls into the layer (signal handlers, event filters,
// virtual event overrides).
template <class F>
void Dispatch(TObject* Sender, F&& Fn) noexcept {
  try {
    Fn();
  } catch (...) {
    Application->HandleException(Sender);
  }
}

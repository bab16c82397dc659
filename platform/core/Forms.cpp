#include "platform/Forms.h"

#include "platform/Dialogs.h"
#include "platform/Streaming.h"

#include "Controls_p.h"
#include "DragEngine_p.h"
#include "Forms_p.h"
#include "QtGlue_p.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace PlatformInternal;


// ---------------------------------------------------------------------------
TCustomForm* GetParentForm(const TControl* Control) {
  if (!Control) return nullptr;
  while (Control->GetParent()) Control = Control->GetParent();
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(Control));
}

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  TControlAccess::Of(this).IsForm = true;
  auto* Window = new QWidget(nullptr, Qt::Window);
  Window->setGeometry(0, 0, 320, 240);
  SetWidget(this, Window);
  SetVisible(false);
  SetColor(clBtnFace);
  SetParentFont(false);
}

void* TCustomForm::operator new(std::size_t Size) { return ::operator new(Size); }

void TCustomForm::operator delete(void* Memory) noexcept { ::operator delete(Memory); }

void TCustomForm::operator delete(TCustomForm* Form, std::destroying_delete_t) {
  Form->RunOnDestroy();
  void* Memory = dynamic_cast<void*>(Form);  // the whole object, whatever derives from the form
  Form->~TCustomForm();                      // virtual: the derived destructors run first
  TCustomForm::operator delete(Memory);
}

void TCustomForm::RunOnDestroy() {
  if (FDestroyDone) return;
  FDestroyDone = true;
  if (!FReadFailed) Dispatch(this, [&] { OnDestroy(this); });
}

TCustomForm::~TCustomForm() {
  // A form destroyed without delete (one on the stack) gets here with its
  // derived parts already gone: a handler that is one of its own methods can
  // no longer run, others still do.
  if (!FDestroyDone && OnDestroy.Data() == static_cast<void*>(this)) FDestroyDone = true;
  RunOnDestroy();
  // Hidden first, the window has no focus to hand from one dying control to
  // the next: no enter or exit fires while the parts go.
  TControlAccess::Of(this).ActiveControl = nullptr;
  Destroying();
  if (QWidget* W = WidgetOf(this)) W->hide();
  DestroyComponents();
}

void TCustomForm::SetCaption(const String& Value) {
  FCaption = Value;
  WidgetOf(this)->setWindowTitle(ToQString(Value));
}

TWinControl* TCustomForm::GetActiveControl() const noexcept { return TControlAccess::Of(this).ActiveControl; }

void TCustomForm::SetActiveControl(TWinControl* Control) {
  TControlAccess::Of(this).ActiveControl = Control;
  if (!Control || GetComponentState().Contains(csLoading)) return;
  if (Showing() && WidgetOf(this)->isActiveWindow() && !Control->Focused() && Control->CanFocus()) Control->SetFocus();
}

void TCustomForm::Show() {
  SetVisible(true);
  QWidget* W = WidgetOf(this);
  // The offscreen platform has no stacking order and says so on every raise.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) W->raise();
  W->activateWindow();
}

void TCustomForm::Hide() { SetVisible(false); }

void TCustomForm::Close() { WidgetOf(this)->close(); }

bool TCustomForm::Showing() const { return WidgetOf(this)->isVisible(); }

void TCustomForm::InitFromDescription(std::string_view Description) {
  try {
    ReadComponentFromText(this, Description);
  } catch (...) {
    FReadFailed = true;
    throw;
  }
  Dispatch(this, [&] { DoCreate(); });
}

void TCustomForm::DoCreate() { OnCreate(this); }

namespace {

// Every control on the window, children before the next sibling, asked in
// turn; the first that says no keeps the window open.
bool ControlsMayClose(TWinControl* Parent) {
  for (int I = 0; I < Parent->ControlCount(); ++I) {
    TControl* C = Parent->Controls(I);
    bool May = false;
    Dispatch(C, [&] { May = C->CloseQuery(); });
    if (!May) return false;
    if (auto* W = dynamic_cast<TWinControl*>(C))
      if (!ControlsMayClose(W)) return false;
  }
  return true;
}

}  // namespace

bool PlatformInternal::FormCloseQuery(TCustomForm* Form) {
  if (!ControlsMayClose(Form)) return false;
  TCloseAction Action = caHide;
  bool Raised = true;
  Dispatch(Form, [&] {
    Form->OnClose(Form, Action);
    Raised = false;
  });
  if (Raised || Action == caNone) return false;
  if (Action == caMinimize) {
    WidgetOf(Form)->showMinimized();
    return false;
  }
  if (Form == Application->GetMainForm()) Application->Terminate();
  Form->SetVisible(false);
  if (Action == caFree) {
    // Not from inside the window's own close event: the form goes once the
    // event has been handled.
    QPointer<QWidget> Window = WidgetOf(Form);
    QTimer::singleShot(0, qApp, [Window] {
      if (Window)
        if (auto* F = dynamic_cast<TCustomForm*>(FindControl(Window))) delete F;
    });
  }
  return true;
}

void PlatformInternal::FormShown(TCustomForm* Form) {
  Dispatch(Form, [&] { Form->OnShow(Form); });
  // The first control in tab order, or the one the form names, takes the
  // focus: it gets its OnEnter once the window is active.
  TWinControl* Target = Form->GetActiveControl();
  if (!Target || !Target->GetVisible() || !Target->GetEnabled()) Target = FirstTabStop(Form);
  if (Target) WidgetOf(Target)->setFocus(Qt::ActiveWindowFocusReason);
}

// ---------------------------------------------------------------------------
TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() { DestroyComponents(); }

void TApplication::Initialize() {
  if (QCoreApplication::instance()) return;
  // The program takes no command line: the toolkit sees the program's name
  // alone, so that no argument meant for us is read as one of its options.
  static std::string ProgramPath = ExeName();
  static int Argc = 1;
  static char* Argv[] = {ProgramPath.data(), nullptr};
  new QApplication(Argc, Argv);
  ConnectActivation();
  // The loop ends with the main form, not with the last window: a message
  // box closing after the main form must not end it early, nor the closing
  // of a secondary window.
  QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Run() {
  // Without a main form nothing could ever end the loop.
  if (!FTerminated && FMainForm) {
    FMainForm->Show();
    if (!FTerminated) QApplication::exec();
  }
  // The forms go while the toolkit is still there, so that their OnDestroy
  // handlers run (closing the data they opened).
  DestroyComponents();
}

void TApplication::ProcessMessages(bool ExcludeUserInput) {
  if (!QCoreApplication::instance()) return;
  if (!ExcludeUserInput) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  {
    const THandlerScope Working;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // Qt quirk: input left queued by an excluding pass is not delivered by the
  // following passes until something wakes the event dispatcher; without
  // this, a key typed during a long build would wait for the next timer.
  if (QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance()) Dispatcher->wakeUp();
}

bool TApplication::Busy() const noexcept {
  // A press that may become a drag counts too: the node under the button
  // must still be there when the drag starts.
  return FHandlerDepth > 0 || TDragEngine::Instance().Phase() != TDragEngine::TPhase::Idle;
}

TApplication::THandlerScope::THandlerScope() noexcept { ++Application->FHandlerDepth; }
TApplication::THandlerScope::~THandlerScope() { --Application->FHandlerDepth; }

int TApplication::AddActivationHook(std::function<void()> Hook) {
  const int Handle = FNextHook++;
  FActivationHooks.emplace_back(Handle, std::move(Hook));
  ConnectActivation();
  return Handle;
}

void TApplication::RemoveActivationHook(int Handle) noexcept {
  std::erase_if(FActivationHooks, [Handle](const auto& H) { return H.first == Handle; });
}

// Once the toolkit runs: hooks added before Initialize are connected there.
void TApplication::ConnectActivation() {
  if (FActivationConnected || !qApp) return;
  FActivationConnected = true;
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [this](Qt::ApplicationState State) {
    if (State == Qt::ApplicationActive) Activated();
  });
}

void TApplication::Activated() {
  // By handle, on a copy: a hook may add or remove hooks.
  std::vector<int> Handles;
  for (const auto& H : FActivationHooks) Handles.push_back(H.first);
  for (const int Handle : Handles) {
    const auto It = std::find_if(FActivationHooks.begin(), FActivationHooks.end(),
                                 [Handle](const auto& H) { return H.first == Handle; });
    if (It == FActivationHooks.end()) continue;
    const std::function<void()> Hook = It->second;
    Dispatch(this, [&] { Hook(); });
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

String TApplication::ExeName() const {
  if (QCoreApplication::instance()) {
    const QByteArray Path = QCoreApplication::applicationFilePath().toUtf8();
    if (!Path.isEmpty()) return String(Path.constData(), static_cast<std::size_t>(Path.size()));
  }
  char Buffer[4096];
  const ssize_t N = readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
  return N > 0 ? String(Buffer, static_cast<std::size_t>(N)) : String();
}

void TApplication::SetIconImage(std::string_view ImageData) {
  Initialize();
  QPixmap Image;
  if (!Image.loadFromData(reinterpret_cast<const uchar*>(ImageData.data()), static_cast<uint>(ImageData.size())))
    throw EInvalidOperation("The icon is no image the toolkit can read");
  QApplication::setWindowIcon(QIcon(Image));
}

void TApplication::HandleException(TObject* Sender) noexcept {
  const std::exception_ptr Current = std::current_exception();
  if (!Current) return;
  try {
    try {
      std::rethrow_exception(Current);
    } catch (const EAbort&) {
      // Silent by design: whoever raised it has said all there is to say.
    } catch (const std::exception& E) {
      if (OnException) OnException(Sender, E);
      else ShowException(E);
    } catch (...) {
      const Exception Unknown("An unknown error occurred");
      if (OnException) OnException(Sender, Unknown);
      else ShowException(Unknown);
    }
  } catch (const std::exception& E) {
    // Showing the error failed in turn; nothing is left to show it with.
    std::fprintf(stderr, "Error while handling an error: %s\n", E.what());
  } catch (...) {
    std::fprintf(stderr, "Error while handling an error\n");
  }
}

void TApplication::ShowException(const std::exception& E) { ShowErrorBox(E.what()); }

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && FMainForm && AComponent == static_cast<TComponent*>(FMainForm)) {
    FMainForm = nullptr;
    // The program ends with its main form, whichever way that went.
    Terminate();
  }
}

// ---------------------------------------------------------------------------
TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

void TScreen::SetCursor(TCursor Value) {
  if (Value == FCursor) return;
  if (QCoreApplication::instance()) {
    if (FCursor != crDefault) QApplication::restoreOverrideCursor();
    if (Value != crDefault) QApplication::setOverrideCursor(QCursor(static_cast<Qt::CursorShape>(QtCursorShape(Value))));
  }
  FCursor = Value;
}

// Both exist before main runs: Dispatch and the cursor guard use them
// anywhere, and the toolkit is started only by Initialize.
TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

// ---------------------------------------------------------------------------
static const bool FormsRegistered = [] {
  auto Always = [](TCustomForm*) { return true; };
  RegisterClass<TCustomForm, TWinControl>("TCustomForm")
      // A form stores its client size; the outer size follows from it.
      .IntegerProp<int>("Width", &TControl::GetWidth, &TControl::SetWidth)
      .Default(Always)
      .IntegerProp<int>("Height", &TControl::GetHeight, &TControl::SetHeight)
      .Default(Always)
      .IntegerProp<int>("ClientWidth", &TControl::GetClientWidth, &TControl::SetClientWidth)
      .IntegerProp<int>("ClientHeight", &TControl::GetClientHeight, &TControl::SetClientHeight)
      .BooleanProp("Visible", &TControl::GetVisible, &TControl::SetVisible)
      .Default([](TCustomForm* F) { return !F->GetVisible(); })
      .IntegerProp<TColor>("Color", &TControl::GetColor, &TControl::SetColor)
      .Idents(ColorIdents())
      // A window has no parent to take its colour or font from.
      .BooleanProp("ParentColor", &TControl::GetParentColor, &TControl::SetParentColor)
      .Default(Always)
      .StringProp("Font.Name", &TControl::GetFontName, &TControl::SetFontName)
      .Default([](TCustomForm* F) { return F->GetFontName().empty(); })
      .IntegerProp<int>("Font.Height", &TControl::GetFontHeight, &TControl::SetFontHeight)
      .Default([](TCustomForm* F) { return F->GetFontHeight() == 0; })
      .BooleanProp("ParentFont", &TControl::GetParentFont, &TControl::SetParentFont)
      .Default(Always)
      .StringProp("Caption", &TCustomForm::GetCaption, &TCustomForm::SetCaption)
      .ReferenceProp<TWinControl>("ActiveControl", &TCustomForm::GetActiveControl, &TCustomForm::SetActiveControl)
      .BooleanProp("KeyPreview", &TCustomForm::GetKeyPreview, &TCustomForm::SetKeyPreview)
      .Default([](TCustomForm* F) { return !F->GetKeyPreview(); })
      .EventProp("OnCreate", &TCustomForm::OnCreate)
      .EventProp("OnDestroy", &TCustomForm::OnDestroy)
      .EventProp("OnShow", &TCustomForm::OnShow)
      .EventProp("OnClose", &TCustomForm::OnClose);
  RegisterClass<TForm, TCustomForm>("TForm");
  return true;
}();

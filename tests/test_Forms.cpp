// Forms read from descriptions, the application object, the screen and the
// dialog seam.

#include "platform/Forms.h"
#include "platform/Dialogs.h"
#include "platform/Streaming.h"
#include "Controls_p.h"
#include "Testing.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace Testing;

namespace {

// A minimal control over a real QLineEdit, so that the tests can follow focus and typed text down
// to Qt. The constructor argument only makes it owned; the tests that need it on the window call
// SetParent as well.
class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent* AOwner) : TWinControl(AOwner) { PlatformInternal::SetWidget(this, new QLineEdit()); }
};

// A global rather than a member because it is read after the form is gone. SetUp zeroes it before
// each test of the fixture.
int GDestroyed = 0;  // OnDestroy calls of TSampleForm

// The names here must match what FormsRegistered publishes: the classes TSampleForm and TEdit, the
// field Edit1 and both handlers. The caption, the client size and the focus on Edit1 are checked
// below, so a change here needs the same change there.
const char* const SampleDescription = R"(object SampleForm: TSampleForm
  Caption = 'Sample'
  ClientWidth = 300
  ClientHeight = 200
  Color = clBtnFace
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  object Edit1: TEdit
    Left = 8
    Top = 8
    Width = 120
    Height = 21
    TabOrder = 0
  end
end
)";

// A form class as the demo writes one: fields and handlers published, the
// parts read from its description in the constructor.
class TSampleForm : public TForm {
public:
  // The description is read in the body, after the member initialisers: FRaise must be set before
  // OnCreate runs, which happens during this call, and the nullptr of Edit1 must not overwrite the
  // control the reader stores there.
  explicit TSampleForm(TComponent* AOwner, const char* Description = SampleDescription, bool Raise = true)
      : TForm(AOwner), FRaise(Raise) {
    InitFromDescription(Description);
  }
  TEdit* Edit1 = nullptr;
  TSampleForm** Global = nullptr;
  bool GlobalSetInCreate = false;

  void FormCreate(TObject*) {
    // This leaves the handler but not the constructor: the error ends up in a box, and the caller
    // still gets a complete form.
    if (FRaise) throw Exception("Cannot open the table");
  }
  void FormDestroy(TObject*) { ++GDestroyed; }

private:
  bool FRaise;
};

// Checks in its OnCreate that the application's CreateForm already set the
// global reference.
class TGlobalForm : public TForm {
public:
  explicit TGlobalForm(TComponent* AOwner) : TForm(AOwner) {
    InitFromDescription("object GlobalForm: TGlobalForm\n  OnCreate = FormCreate\nend\n");
  }
  bool SawItself = false;
  void FormCreate(TObject*);
};
// FormCreate is defined after this variable because it compares it with this. A form constructed
// directly, without CreateForm, would find it null and leave SawItself false.
TGlobalForm* GlobalForm = nullptr;
void TGlobalForm::FormCreate(TObject*) { SawItself = GlobalForm == this; }

// The initialiser runs the registrations during static initialisation, before main starts any
// test, so the classes are known by the time a description names them. The value itself only gives
// SetUp something to assert.
const bool FormsRegistered = [] {
  RegisterClass<TEdit, TWinControl>("TEdit");
  RegisterClass<TSampleForm, TForm>("TSampleForm")
      .Field("Edit1", &TSampleForm::Edit1)
      .Method("FormCreate", &TSampleForm::FormCreate)
      .Method("FormDestroy", &TSampleForm::FormDestroy);
  RegisterClass<TGlobalForm, TForm>("TGlobalForm").Method("FormCreate", &TGlobalForm::FormCreate);
  return true;
}();

class FormsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FormsRegistered);
    GDestroyed = 0;
  }
};

TEST_F(FormsTest, AnErrorLeavingOnCreateIsShownAndTheFormIsKept) {
  // Declared outside the block so that the form outlives the scripted dialogs. They must be in
  // place before the constructor runs, since the error box comes up during construction.
  std::unique_ptr<TSampleForm> Form;
  {
    TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    Form = std::make_unique<TSampleForm>(nullptr);
    EXPECT_EQ(Dialogs.ErrorMessages(), std::vector<String>{"Cannot open the table"});
  }
  // From here on the checks show that the failed OnCreate cost nothing the description had set:
  // the part, the name, the caption and the size are all there, and loading has ended.
  ASSERT_NE(Form->Edit1, nullptr);
  EXPECT_EQ(Form->GetName(), "SampleForm");
  EXPECT_EQ(Form->GetCaption(), "Sample");
  EXPECT_EQ(PlatformInternal::WidgetOf(Form.get())->windowTitle().toStdString(), "Sample");
  EXPECT_EQ(Form->GetClientWidth(), 300);
  EXPECT_EQ(Form->GetClientHeight(), 200);
  EXPECT_EQ(Form->Edit1->GetParent(), Form.get());
  EXPECT_FALSE(Form->GetComponentState().Contains(csLoading));
  EXPECT_FALSE(Form->Showing());  // shown only when asked

  ShowForm(Form.get());
  EXPECT_TRUE(Form->Showing());
  EXPECT_EQ(FocusedControl(), Form->Edit1);  // the first control in tab order
  EXPECT_EQ(Form->GetActiveControl(), Form->Edit1);

  // The handler counts while the form is being destroyed, so the count goes from 0 to 1 even
  // though OnCreate failed earlier.
  Form.reset();
  EXPECT_EQ(GDestroyed, 1);
}

TEST_F(FormsTest, ADescriptionErrorRaisesFromTheConstructorWithoutRunningOnDestroy) {
  // Colour is no property of the control, and it stands on the fourth line of the text, counting
  // from the one that opens the literal; the message must name that line. OnDestroy comes before
  // it, so the handler has been read by then and the zero count below means it was held back, not
  // unknown.
  const char* const Broken = R"(object SampleForm: TSampleForm
  OnDestroy = FormDestroy
  object Edit1: TEdit
    Colour = clRed
  end
end
)";
  try {
    TSampleForm Form(nullptr, Broken);
    FAIL() << "the form was read";
  } catch (const EReadError& E) {
    EXPECT_NE(std::string(E.what()).find("Line 4"), std::string::npos) << E.what();
  }
  EXPECT_EQ(GDestroyed, 0);
}

TEST_F(FormsTest, AnErrorLeavingOnDestroyIsShownAndTheFormStillGoes) {
  // The local handler classes in these tests derive from TObject and pair an object with a member
  // function for the event. Each must live as long as the event can still fire.
  struct TRaiser : TObject {
    void Raise(TObject*) { throw Exception("Cannot close the table"); }
  } Raiser;
  auto* Form = new TForm(nullptr);
  new TEdit(Form);
  Form->OnDestroy = TNotifyEvent(&Raiser, &TRaiser::Raise);
  TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  // Destructors are noexcept by default, so an exception that got out of this one would end the
  // whole program. It has to be caught around the handler, and the owned TEdit then goes with the
  // form.
  delete Form;
  EXPECT_EQ(Dialogs.ErrorMessages(), std::vector<String>{"Cannot close the table"});
}

TEST_F(FormsTest, CreateFormSetsTheReferenceBeforeOnCreateRunsAndTheFirstFormIsTheMainForm) {
  // The application object is shared by the tests of this program, so an earlier main form may
  // exist. Only without one does the new form take that role; in both cases the old value must be
  // back after the delete.
  TCustomForm* PreviousMain = Application->GetMainForm();
  Application->CreateForm(GlobalForm);
  ASSERT_NE(GlobalForm, nullptr);
  EXPECT_TRUE(GlobalForm->SawItself);
  EXPECT_EQ(GlobalForm->GetOwner(), Application);
  if (!PreviousMain) {
    EXPECT_EQ(Application->GetMainForm(), GlobalForm);
  }
  // The form belongs to Application but is deleted directly here. The delete leaves GlobalForm
  // dangling, hence the reset by hand at the end.
  delete GlobalForm;
  EXPECT_EQ(Application->GetMainForm(), PreviousMain);  // forgotten when it goes
  GlobalForm = nullptr;
}

TEST_F(FormsTest, OnCloseDecidesWhetherTheWindowCloses) {
  struct TCloser : TObject {
    TCloseAction Action = caNone;
    int Calls = 0;
    // The action comes in by reference and the form acts on what the handler leaves in it: caNone
    // keeps the window open, caHide takes it off the screen.
    void Close(TObject*, TCloseAction& A) {
      ++Calls;
      A = Action;
    }
  } Closer;
  TForm Form(nullptr);
  Form.OnClose = TCloseEvent(&Closer, &TCloser::Close);
  ShowForm(&Form);
  Form.Close();
  EXPECT_EQ(Closer.Calls, 1);
  EXPECT_TRUE(Form.Showing());
  Closer.Action = caHide;
  Form.Close();
  EXPECT_FALSE(Form.Showing());
  EXPECT_FALSE(Form.GetVisible());
}

// Every control on the window is asked, nested ones too, before OnClose:
// one that says no keeps the window open and OnClose unasked.
TEST_F(FormsTest, AControlMayKeepItsWindowOpenBeforeOnCloseIsAsked) {
  struct TKeeper : TWinControl {
    explicit TKeeper(TComponent* AOwner) : TWinControl(AOwner) { PlatformInternal::SetWidget(this, new QWidget()); }
    bool Keep = true;
    int Asked = 0;
    // Returning false refuses the close. The counter tells a control that was asked and agreed
    // from one that was never asked.
    bool CloseQuery() override {
      ++Asked;
      return !Keep;
    }
  };
  struct TCloser : TObject {
    int Calls = 0;
    void Close(TObject*, TCloseAction&) { ++Calls; }
  } Closer;
  TForm Form(nullptr);
  auto* Panel = new TEdit(&Form);
  Panel->SetParent(&Form);
  auto* Keeper = new TKeeper(&Form);
  Keeper->SetParent(&Form);
  Form.OnClose = TCloseEvent(&Closer, &TCloser::Close);
  ShowForm(&Form);
  Form.Close();
  // The first Close stops at the control: asked once, OnClose not called. With Keep off, the
  // second Close asks again, making two, and only then reaches OnClose.
  EXPECT_EQ(Keeper->Asked, 1);
  EXPECT_EQ(Closer.Calls, 0);
  EXPECT_TRUE(Form.Showing());
  Keeper->Keep = false;
  Form.Close();
  EXPECT_EQ(Keeper->Asked, 2);
  EXPECT_EQ(Closer.Calls, 1);
  EXPECT_FALSE(Form.Showing());
}

TEST_F(FormsTest, OnShowRunsWhenTheWindowIsShownAndActiveControlTakesTheFocus) {
  struct TShown : TObject {
    int Calls = 0;
    void Show(TObject*) { ++Calls; }
  } Shown;
  TForm Form(nullptr);
  auto* First = new TEdit(&Form);
  auto* Second = new TEdit(&Form);
  First->SetParent(&Form);
  Second->SetParent(&Form);
  Second->SetTop(40);
  // Set before the form is shown, so that it decides the first focus. Without it the focus would
  // be expected on First, the earlier control in tab order.
  Form.SetActiveControl(Second);
  Form.OnShow = TNotifyEvent(&Shown, &TShown::Show);
  ShowForm(&Form);
  EXPECT_EQ(Shown.Calls, 1);
  EXPECT_EQ(FocusedControl(), Second);
}

// ---------------------------------------------------------------------------
TEST(Application, ExeNameIsTheRunningProgramWhateverTheWorkingDirectory) {
  const String Name = Application->ExeName();
  EXPECT_TRUE(std::filesystem::path(Name).is_absolute()) << Name;
  // Compares the files themselves, not the spelling of their paths; on Linux /proc/self/exe links
  // to the running program.
  EXPECT_TRUE(std::filesystem::equivalent(Name, "/proc/self/exe")) << Name;
  char Saved[PATH_MAX];
  ASSERT_NE(getcwd(Saved, sizeof Saved), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  // An EXPECT, not an ASSERT, so that a failure still reaches the chdir back. The working
  // directory belongs to the whole process, and later tests would inherit the change.
  EXPECT_EQ(Application->ExeName(), Name);
  ASSERT_EQ(chdir(Saved), 0);
}

TEST(Application, ProcessMessagesExcludingInputLeavesInputQueuedButRunsTheRest) {
  TForm Form(nullptr);
  auto* Edit = new TEdit(&Form);
  Edit->SetParent(&Form);
  ShowForm(&Form);
  ASSERT_EQ(FocusedControl(), Edit);
  // The cast holds because the constructor of TEdit gives each one a QLineEdit.
  auto* Line = static_cast<QLineEdit*>(PlatformInternal::WidgetOf(Edit));

  bool Ran = false;
  QTimer::singleShot(0, [&] { Ran = true; });
  // A key from the window system, queued as the platform queues input.
  QWindow* Window = PlatformInternal::WidgetOf(&Form)->windowHandle();
  // Asynchronous delivery leaves the key in the window system's queue. Synchronous delivery would
  // hand it to the edit at once, and there would be nothing for ProcessMessages to hold back. The
  // window handle exists only once the form has a native window, so the form is shown first.
  QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
      Window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
      Window, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));

  // True leaves out user input: the timer fires, but the text stays empty. The plain call after it
  // delivers the same key, which shows that it was kept and not dropped.
  Application->ProcessMessages(true);
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Line->text(), QString());
  Application->ProcessMessages();
  EXPECT_EQ(Line->text(), QStringLiteral("a"));
}

// Work a timer starts must not cut into a handler that waits below the
// event loop: while input is held back, while a dialog waits for its
// answer, and while the user drags, the application is busy.
TEST(Application, BusyWhileAHandlerWaitsBelowTheEventLoopOrADragIsUnderWay) {
  EXPECT_FALSE(Application->Busy());
  // Each flag starts at the opposite of what is expected, here false and further down true, so a
  // callback that never ran fails the test too.
  bool InProcessing = false, InDialog = false;
  QTimer::singleShot(0, [&] { InProcessing = Application->Busy(); });
  Application->ProcessMessages(true);
  EXPECT_TRUE(InProcessing);
  // The responder runs while MessageDlg waits for its answer, which is the moment to sample Busy.
  // The previous one is put back before anything is checked.
  const TDialogResponder Previous = SetDialogResponder([&](const TDialogRequest&) {
    InDialog = Application->Busy();
    return mrOk;
  });
  MessageDlg("Sure?", mtConfirmation, {mbOK, mbCancel}, 0);
  SetDialogResponder(Previous);
  EXPECT_TRUE(InDialog);
  // A plain pass of the loop is no handler waiting.
  bool InPlainPass = true;
  QTimer::singleShot(0, [&] { InPlainPass = Application->Busy(); });
  Application->ProcessMessages();
  EXPECT_FALSE(InPlainPass);

  TForm Form(nullptr);
  Form.SetBounds(0, 0, 300, 200);
  auto* Source = new TEdit(&Form);
  Source->SetParent(&Form);
  Source->SetBounds(10, 10, 100, 30);
  Source->SetDragMode(dmAutomatic);
  ShowForm(&Form);
  MouseDown(Source, 5, 5);
  EXPECT_TRUE(Application->Busy()) << "a press that may become a drag";
  // Twice the drag distance is clearly past the threshold: with a distance of 10 the pointer goes
  // from 5 to 25, which is 20 away. The press alone already counts as busy, since it may still
  // become a drag.
  MouseMove(Source, 5 + 2 * DragDistance(), 5);
  EXPECT_TRUE(Source->Dragging());
  EXPECT_TRUE(Application->Busy());
  MouseUp(Source, 5 + 2 * DragDistance(), 5);
  EXPECT_FALSE(Application->Busy());
}

// What the user did in another program shows when the user comes back:
// the hooks run, in the order added, each time the application becomes
// active, until removed.
TEST(Application, ActivationHooksRunEachTimeTheApplicationBecomesActive) {
  TForm Form(nullptr);
  ShowForm(&Form);
  std::vector<int> Calls;
  // The hooks hold a reference to the local Calls, so both must be removed before the test ends.
  // The number returned is what RemoveActivationHook takes.
  const int First = Application->AddActivationHook([&] { Calls.push_back(1); });
  const int Second = Application->AddActivationHook([&] { Calls.push_back(2); });
  SwitchAwayAndBack(&Form);
  EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
  Application->RemoveActivationHook(First);
  SwitchAwayAndBack(&Form);
  // The first switch added 1 and 2; with the first hook gone the second switch adds only 2. After
  // both are removed the length stays at 3.
  EXPECT_EQ(Calls, (std::vector<int>{1, 2, 2}));
  Application->RemoveActivationHook(Second);
  SwitchAwayAndBack(&Form);
  EXPECT_EQ(Calls.size(), 3u);
}

// A long piece of work shows its progress over the form once it has run
// ShowAfterMs (0 here: at the first step), keeps the user's input queued
// meanwhile, and takes the panel away when it ends.
TEST(ProgressGuard, ShowsHowFarTheWorkIsOverTheFormWithInputHeldBack) {
  TForm Form(nullptr);
  Form.SetBounds(0, 0, 400, 300);
  auto* Edit = new TEdit(&Form);
  Edit->SetParent(&Form);
  ShowForm(&Form);
  ASSERT_EQ(FocusedControl(), Edit);
  auto* Line = static_cast<QLineEdit*>(PlatformInternal::WidgetOf(Edit));
  QWindow* Window = PlatformInternal::WidgetOf(&Form)->windowHandle();
  QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
      Window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  {
    // The guard's lifetime is the work's duration: its destructor takes the panel away, so the
    // panel is looked up inside this block and must be gone right after it.
    TProgressGuard Progress(Edit, "Building", /*ShowAfterMs=*/0);
    Progress.Step(250, 1000);
    EXPECT_TRUE(Progress.Showing());
    auto* Panel = PlatformInternal::WidgetOf(&Form)->findChild<QWidget*>(QStringLiteral("ProgressPanel"));
    ASSERT_NE(Panel, nullptr);
    EXPECT_TRUE(Panel->isVisible());
    EXPECT_EQ(Panel->findChild<QLabel*>(QStringLiteral("ProgressCaption"))->text(), QStringLiteral("Building"));
    auto* Bar = Panel->findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    // A quarter of the work, 250 of 1000, must fill a quarter of the bar. Multiplying avoids
    // relying on the bar's own scale: a maximum of 1000 needs 250, a maximum of 100 needs 25.
    EXPECT_EQ(Bar->value() * 4, Bar->maximum());
    EXPECT_EQ(Line->text(), QString()) << "the key waits for the work to end";
  }
  EXPECT_EQ(PlatformInternal::WidgetOf(&Form)->findChild<QWidget*>(QStringLiteral("ProgressPanel")), nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(Line->text(), QStringLiteral("a"));

  // Work that ends before its time shows nothing; on no form, nothing either.
  TProgressGuard Quick(Edit, "Quick", /*ShowAfterMs=*/60000);
  // A thousand steps finish long before the minute is up, so the panel never gets its turn.
  for (int I = 0; I < 1000; ++I) Quick.Step(I, 1000);
  EXPECT_FALSE(Quick.Showing());
  TEdit Loose(nullptr);
  // The delay is 0 here, so time cannot be the reason that nothing shows; the control simply sits
  // on no form.
  TProgressGuard Nowhere(&Loose, "Nowhere", 0);
  Nowhere.Step(1, 2);
  EXPECT_FALSE(Nowhere.Showing());
}

// At start-up the form's OnCreate opens the table before the form is shown:
// the progress then needs a window of its own, or nothing shows at all.
TEST(ProgressGuard, AFormNotYetShownGetsTheProgressInAWindowOfItsOwn) {
  TForm Form(nullptr);
  Form.SetBounds(0, 0, 400, 300);
  auto* Edit = new TEdit(&Form);
  Edit->SetParent(&Form);
  ASSERT_FALSE(PlatformInternal::WidgetOf(&Form)->isVisible());
  const auto Panel = [] {
    // With the form hidden the panel is a top-level window, not a child of the form, so it is
    // searched among all of those. The search is repeated at each use because a kept pointer would
    // dangle once the guard is gone.
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->objectName() == QStringLiteral("ProgressPanel")) return W;
    return static_cast<QWidget*>(nullptr);
  };
  {
    TProgressGuard Progress(Edit, "Building", /*ShowAfterMs=*/0);
    Progress.Step(1, 2);
    EXPECT_TRUE(Progress.Showing());
    ASSERT_NE(Panel(), nullptr);
    EXPECT_TRUE(Panel()->isWindow());
    EXPECT_EQ(Panel()->findChild<QLabel*>(QStringLiteral("ProgressCaption"))->text(), QStringLiteral("Building"));
    EXPECT_FALSE(PlatformInternal::WidgetOf(&Form)->isVisible()) << "the form shows when its creator says so";
  }
  EXPECT_EQ(Panel(), nullptr);
}

TEST(Application, HandleExceptionShowsTheMessageOrAGenericOneAndOnExceptionReplacesIt) {
  TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox().ExpectErrorBox();
  Dispatch(nullptr, [] { throw Exception("Field 'X' not found"); });
  // An int carries no message and is no std::exception, so the generic text has to stand in.
  Dispatch(nullptr, [] { throw 42; });
  EXPECT_EQ(Dialogs.ErrorMessages(), (std::vector<String>{"Field 'X' not found", "An unknown error occurred"}));

  struct TCatcher : TObject {
    std::string Seen;
    void Handle(TObject*, const std::exception& E) { Seen = E.what(); }
  } Catcher;
  Application->OnException = TEvent<TObject*, const std::exception&>(&Catcher, &TCatcher::Handle);
  Dispatch(nullptr, [] { throw EConvertError("not a number"); });
  // Application outlives this test while Catcher is a local, so the event must be cleared before
  // Catcher goes. The box count stays at 2 because the third error went to the handler instead.
  Application->OnException.Clear();
  EXPECT_EQ(Catcher.Seen, "not a number");
  EXPECT_EQ(Dialogs.Count(), 2);
}

TEST(Screen, TheCursorGuardShowsTheHourGlassAndRestoresThePreviousCursor) {
  EXPECT_EQ(OverrideCursor(), crDefault);
  {
    TCursorGuard Busy(crHourGlass);
    EXPECT_EQ(Screen->GetCursor(), crHourGlass);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    {
      // An inner guard gives back what it found, the outer hourglass, and not the default cursor.
      // Qt's own override is gone only after the outer one ends.
      TCursorGuard Inner(crHourGlass);
    }
    EXPECT_EQ(OverrideCursor(), crHourGlass);
  }
  EXPECT_EQ(Screen->GetCursor(), crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------
TEST(Dialogs, MessageDlgAsksTheResponderWithWhatWouldBeShown) {
  // The answers are handed out in the order given. The second is mrNo although that box offers
  // only OK and Cancel: the scripted answer comes back unchanged.
  TScriptedDialogs Dialogs{mrYes, mrNo};
  EXPECT_EQ(MessageDlg("Noeud répertoire?", mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0), mrYes);
  EXPECT_EQ(MessageDlg("Delete record?", mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}, 0), mrNo);
  ASSERT_EQ(Dialogs.Count(), 2);
  const TDialogRequest& First = Dialogs.Requests()[0];
  EXPECT_EQ(First.Message, "Noeud répertoire?");
  EXPECT_EQ(First.Type, mtConfirmation);
  EXPECT_TRUE(First.Buttons == (TMsgDlgButtons{mbYes, mbNo}));
  EXPECT_FALSE(First.IsErrorBox);
  EXPECT_EQ(Dialogs.Messages(), (std::vector<String>{"Noeud répertoire?", "Delete record?"}));
}

TEST(Dialogs, WithoutAResponderARealMessageBoxShowsTheButtonsAskedFor) {
  TDialogResponder Saved = SetDialogResponder(nullptr);
  // Answered by pressing its buttons once it is up.
  auto Press = [](const char* Text) {
    // MessageDlg blocks, so the press is queued beforehand and fires in the box's own event loop.
    // Text is captured by value because Press has returned by then.
    QTimer::singleShot(0, [Text] {
      for (QWidget* W : QApplication::topLevelWidgets())
        if (W->isVisible() && W->inherits("QMessageBox"))
          for (QAbstractButton* B : W->findChildren<QAbstractButton*>())
            if (B->text().remove('&') == QLatin1String(Text)) B->click();
    });
  };
  Press("Yes");
  EXPECT_EQ(MessageDlg("Noeud répertoire?", mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0), mrYes);
  Press("Cancel");
  EXPECT_EQ(MessageDlg("Delete record?", mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}, 0), mrCancel);
  // Escape answers what closing the box answers.
  QTimer::singleShot(0, [] {
    if (QWidget* Box = QApplication::activeModalWidget()) {
      QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers before it returns, so the event can be a local; a posted one would have
      // to live on the heap. With only Yes and No offered, Escape counts as No.
      QApplication::sendEvent(Box, &Esc);
    }
  });
  EXPECT_EQ(MessageDlg("Go on?", mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, 0), mrNo);
  SetDialogResponder(std::move(Saved));
}

}  // namespace

TEST(Application, AnIconImageBecomesEveryWindowsIconAndNoImageRaises) {
  // The header reads width 2, height 2, two colours and one character per pixel, which is why the
  // icon must report a size of 2 by 2.
  const char* const Dot = "/* XPM */\nstatic const char* const dot[] = {\"2 2 2 1\", \". c None\", \"x c #00FF00\", \"x.\", \".x\"};";
  Application->SetIconImage(Dot);
  EXPECT_EQ(QApplication::windowIcon().availableSizes().value(0), QSize(2, 2));
  TForm Form(nullptr);
  EXPECT_FALSE(PlatformInternal::WidgetOf(&Form)->windowIcon().isNull());
  EXPECT_THROW(Application->SetIconImage("not an image"), EInvalidOperation);
  // The icon belongs to the whole application, so an empty one is set to keep it from the windows
  // of later tests.
  QApplication::setWindowIcon(QIcon());
}

// Controls over the toolkit's widgets: layout, focus (enter and exit), keys,
// mouse, automatic dragging, and errors raised from handlers.

#include "platform/Controls.h"
#include "platform/Forms.h"
#include "platform/Menus.h"
#include "Controls_p.h"
#include "Testing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

using namespace Testing;

namespace {

// A control over a line edit: something that takes the focus and keys.
class TEdit : public TWinControl {
public:
  // The control is handed a bare QLineEdit here, and the static_cast in Line() depends on that:
  // give SetWidget another kind of widget and the cast is wrong without any error.
  explicit TEdit(TComponent* AOwner) : TWinControl(AOwner) { PlatformInternal::SetWidget(this, new QLineEdit()); }
  QLineEdit* Line() const { return static_cast<QLineEdit*>(PlatformInternal::WidgetOf(this)); }
};

// A control whose widget holds a line edit of its own, as a tree holds its
// in-place editor.
class TEditorHost : public TWinControl {
public:
  explicit TEditorHost(TComponent* AOwner) : TWinControl(AOwner) {
    auto* W = new QWidget();
    // A plain QWidget has the policy Qt::NoFocus, so without this neither Tab nor a click would
    // give the host the focus.
    W->setFocusPolicy(Qt::StrongFocus);
    // The line edit is a Qt child of W and is destroyed with it; Editor is a plain pointer that
    // must not be used after that.
    Editor = new QLineEdit(W);
    Editor->setGeometry(0, 0, 80, 20);
    PlatformInternal::SetWidget(this, W);
  }
  QLineEdit* Editor;
};

// Writes everything that happens to controls into one log.
struct TRecorder : TObject {
  std::vector<std::string> Log;
  bool Accept = true;
  int Clicks = 0;

  // The cast gives null both for a null pointer and for an object that is no component, so either
  // is logged as "nil". The drag tests read a missing drop target that way: "Source end nil 0,0".
  static std::string NameOf(TObject* O) {
    auto* C = dynamic_cast<TComponent*>(O);
    return C ? C->GetName() : std::string("nil");
  }
  void Enter(TObject* Sender) { Log.push_back("enter " + NameOf(Sender)); }
  void Exit(TObject* Sender) { Log.push_back("exit " + NameOf(Sender)); }
  void Click(TObject*) { ++Clicks; }
  // Counts before it throws, so the number in the message tells which call raised it: the first
  // gives "Boom 1", the second "Boom 2".
  void Raise(TObject*) {
    ++Clicks;
    throw Exception("Boom " + std::to_string(Clicks));
  }
  // The key is logged before it is changed, so a swallowed key still shows in the log. Key is a
  // reference: setting it to 0 tells the caller that the key is used up, and no character follows
  // from it.
  void KeyDown(TObject*, uint16_t& Key, TShiftState) {
    Log.push_back("down " + std::to_string(Key));
    if (Key == 'A') Key = 0;  // swallowed
  }
  void KeyUp(TObject*, uint16_t& Key, TShiftState) { Log.push_back("up " + std::to_string(Key)); }
  // Logs the character as it came, then replaces it through the reference: 'c' is logged as 99 but
  // reaches the edit as 'x'.
  void KeyPress(TObject*, char32_t& Key) {
    Log.push_back("press " + std::to_string(static_cast<uint32_t>(Key)));
    if (Key == U'c') Key = U'x';
  }
  void DragOver(TObject*, TObject*, int, int, TDragState, bool& A) { A = Accept; }
};

// Notes the drag calls it gets from the layer.
class TDragProbe : public TWinControl {
public:
  // The log is borrowed, not owned, and must outlive the probe. Several probes may share one,
  // which is what puts the calls to source and target in a single sequence.
  TDragProbe(TComponent* AOwner, std::vector<std::string>* ALog) : TWinControl(AOwner), Log(ALog) {}

  // The line is written before the inherited call, so it stands ahead of whatever that call sets
  // off.
  void DoStartDrag(int X, int Y) override {
    Log->push_back(GetName() + " start " + Pt(X, Y));
    TWinControl::DoStartDrag(X, Y);
  }
  void DoEndDrag(TObject* Target, int X, int Y) override {
    Log->push_back(GetName() + " end " + TRecorder::NameOf(Target) + " " + Pt(X, Y));
    TWinControl::DoEndDrag(Target, X, Y);
  }
  // Here the inherited call comes first, because it settles Accept, through OnDragOver if there is
  // one. Logged earlier, the line would show the value passed in and not the answer.
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override {
    TWinControl::DragOver(Source, X, Y, State, Accept);
    // Indexed by the value of State, so the names must keep the order of the enum: 0 is enter, 1
    // is leave, 2 is move.
    static const char* const States[] = {"enter", "leave", "move"};
    Log->push_back(GetName() + " over " + States[State] + " " + Pt(X, Y) + (Accept ? " yes" : " no"));
  }
  void DragDrop(TObject* Source, int X, int Y) override {
    Log->push_back(GetName() + " drop " + Pt(X, Y));
    TWinControl::DragDrop(Source, X, Y);
  }

private:
  static std::string Pt(int X, int Y) { return std::to_string(X) + "," + std::to_string(Y); }
  std::vector<std::string>* Log;
};

class ControlsTest : public ::testing::Test {
protected:
  // The client area of 400 by 300 is what the expected numbers of the layout and drag tests are
  // worked out from.
  void SetUp() override {
    Form = std::make_unique<TForm>(nullptr);
    Form->SetClientWidth(400);
    Form->SetClientHeight(300);
  }
  // The form goes here and not with the fixture's members: those are destroyed in reverse order,
  // Rec before Form, and a derived fixture's log before both. The controls point at them through
  // their handlers and log pointers, so they have to go first.
  void TearDown() override { Form.reset(); }

  // Makes a control owned by the form and places it in the form; the pointer returned is not for
  // the test to free. Further arguments go to the constructor after the owner, as the log does for
  // a TDragProbe.
  template <class T, class... A>
  T* Add(const char* Name, int L, int T0, int W, int H, A... Args) {
    auto* C = new T(Form.get(), Args...);
    C->SetName(Name);
    C->SetParent(Form.get());
    C->SetBounds(L, T0, W, H);
    return C;
  }

  // The order is left, top, width, height, the same as SetBounds takes, so given and expected
  // values can be compared directly.
  static std::vector<int> Bounds(TControl* C) { return {C->GetLeft(), C->GetTop(), C->GetWidth(), C->GetHeight()}; }

  std::unique_ptr<TForm> Form;
  TRecorder Rec;
};

// ---------------------------------------------------------------------------
TEST_F(ControlsTest, AlignsTopInOrderOfTopThenBottomLeftRightAndClientTakesTheRest) {
  // Top2 is both created and aligned before Top1 but starts further down, at 100 against 0. Ending
  // up below Top1 therefore shows that the position decides, not the order of creation.
  auto* Top2 = Add<TWinControl>("Top2", 0, 100, 10, 20);
  auto* Top1 = Add<TWinControl>("Top1", 0, 0, 10, 30);
  auto* Client = Add<TWinControl>("Client", 0, 0, 10, 10);
  auto* Bottom = Add<TWinControl>("Bottom", 0, 0, 10, 25);
  auto* Left = Add<TWinControl>("Left", 0, 0, 50, 10);
  auto* Right = Add<TWinControl>("Right", 0, 0, 60, 10);
  Top2->SetAlign(alTop);
  Top1->SetAlign(alTop);
  Client->SetAlign(alClient);
  Bottom->SetAlign(alBottom);
  Left->SetAlign(alLeft);
  Right->SetAlign(alRight);

  // The two top controls use 30 + 20 = 50 and the bottom one 25, which leaves 300 - 75 = 225 in
  // height for the sides and the client. In width the client gets 400 - 50 - 60 = 290.
  EXPECT_EQ(Bounds(Top1), (std::vector<int>{0, 0, 400, 30}));
  EXPECT_EQ(Bounds(Top2), (std::vector<int>{0, 30, 400, 20}));
  EXPECT_EQ(Bounds(Bottom), (std::vector<int>{0, 275, 400, 25}));
  EXPECT_EQ(Bounds(Left), (std::vector<int>{0, 50, 50, 225}));
  EXPECT_EQ(Bounds(Right), (std::vector<int>{340, 50, 60, 225}));
  EXPECT_EQ(Bounds(Client), (std::vector<int>{50, 50, 290, 225}));

  // Only what hangs on the right edge changes: Right moves to 500 - 60 = 440 and the client widens
  // to 500 - 110 = 390.
  Form->SetClientWidth(500);  // before the window is shown
  EXPECT_EQ(Bounds(Right), (std::vector<int>{440, 50, 60, 225}));
  EXPECT_EQ(Bounds(Client), (std::vector<int>{50, 50, 390, 225}));

  // The 30 pixels of Top1 go back to the others: Top2 moves up to 0, and the client starts at 20
  // with 300 - 20 - 25 = 255 in height.
  Top1->SetVisible(false);  // a hidden control takes no room
  EXPECT_EQ(Bounds(Top2), (std::vector<int>{0, 0, 500, 20}));
  EXPECT_EQ(Bounds(Client), (std::vector<int>{50, 20, 390, 255}));

  ShowForm(Form.get());
  // The size is set on the Qt widget behind the form's back, so the layout has to follow from the
  // toolkit's resize. The client becomes 600 - 110 = 490 by 400 - 45 = 355.
  PlatformInternal::WidgetOf(Form.get())->resize(600, 400);  // as the user would, through the toolkit
  ProcessEvents();
  EXPECT_EQ(Bounds(Client), (std::vector<int>{50, 20, 490, 355}));
}

// A stored form may hold any int for a position or a size; Qt's rectangles
// add them up in ints. What a control is given stays within what a widget
// can be (2^24 - 1 pixels a side), and reads back as that. (The form that
// the fuzzer found with Left = 2147483647 - 20 is in its saved corpus.)
TEST_F(ControlsTest, BoundsStayWithinWhatAWidgetCanBe) {
  constexpr int Most = (1 << 24) - 1;
  struct TCase {
    std::vector<int> Given, Kept;
  };
  // In the first case left plus width would overflow an int. Positions are limited on both sides,
  // to -Most and Most, while a negative size becomes 0. The last case shows that an ordinary
  // negative position is left alone.
  const TCase Cases[] = {{{INT32_MAX - 20, 10, 320, 24}, {Most, 10, 320, 24}},
                         {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {-Most, -Most, Most, Most}},
                         {{5, 6, -7, -8}, {5, 6, 0, 0}},
                         {{-40, 3, 20, 10}, {-40, 3, 20, 10}}};
  auto* C = Add<TWinControl>("C", 0, 0, 10, 10);
  for (const TCase& Case : Cases) {
    C->SetBounds(Case.Given[0], Case.Given[1], Case.Given[2], Case.Given[3]);
    EXPECT_EQ(Bounds(C), Case.Kept);
  }
  // Back to a small size first, so that the values read below can come only from the client
  // setters, which have to keep the same limits as SetBounds.
  C->SetBounds(0, 0, 10, 10);
  C->SetClientWidth(INT32_MAX);
  C->SetClientHeight(INT32_MIN);
  EXPECT_EQ(Bounds(C), (std::vector<int>{0, 0, Most, 0}));
}

// ---------------------------------------------------------------------------
class FocusTest : public ControlsTest {
protected:
  // Both handlers are set before the form is shown, so the focus the form gives out on showing is
  // logged too. Tests that don't want that entry clear the log after ShowForm.
  template <class T>
  T* Watched(const char* Name, int L) {
    auto* C = Add<T>(Name, L, 10, 80, 20);
    C->OnEnter = TNotifyEvent(&Rec, &TRecorder::Enter);
    C->OnExit = TNotifyEvent(&Rec, &TRecorder::Exit);
    return C;
  }
  using Log = std::vector<std::string>;
};

TEST_F(FocusTest, EnterAndExitFollowTheFocusFromControlToControl) {
  auto* Edit1 = Watched<TEdit>("Edit1", 0);
  auto* Edit2 = Watched<TEdit>("Edit2", 100);
  ShowForm(Form.get());  // the first control in tab order takes the focus
  EXPECT_EQ(Rec.Log, (Log{"enter Edit1"}));
  EXPECT_EQ(Form->GetActiveControl(), Edit1);

  // The old control's exit has to come before the new one's enter; the log is compared as a whole,
  // so the reverse order fails as well.
  SetFocusTo(Edit2);
  EXPECT_EQ(Rec.Log, (Log{"enter Edit1", "exit Edit1", "enter Edit2"}));
  EXPECT_TRUE(Edit2->Focused());
  EXPECT_EQ(Form->GetActiveControl(), Edit2);

  Rec.Log.clear();
  PressKey(VK_TAB);  // wraps round to the first
  EXPECT_EQ(Rec.Log, (Log{"exit Edit2", "enter Edit1"}));
  EXPECT_EQ(FocusedControl(), Edit1);
}

TEST_F(FocusTest, AnotherWindowTakingTheFocusAndGivingItBackFiresNothing) {
  auto* Edit1 = Watched<TEdit>("Edit1", 0);
  Watched<TEdit>("Edit2", 100);
  ShowForm(Form.get());
  // Drops the "enter Edit1" from showing the form. Anything found in the log later comes from the
  // change of window.
  Rec.Log.clear();

  QWidget Dialog;
  auto* Field = new QLineEdit(&Dialog);
  Dialog.show();
  QApplication::setActiveWindow(&Dialog);
  Field->setFocus();
  ProcessEvents();
  ASSERT_EQ(QApplication::focusWidget(), Field);
  // The focus is in a widget that belongs to no control, which gives null and not the control that
  // had it last.
  EXPECT_EQ(FocusedControl(), nullptr);

  ShowForm(Form.get());
  EXPECT_EQ(FocusedControl(), Edit1);
  // Log.front() would be invalid on an empty log, but the message is evaluated only when the check
  // fails, and then there is at least one entry.
  EXPECT_TRUE(Rec.Log.empty()) << Rec.Log.front();
  EXPECT_EQ(Form->GetActiveControl(), Edit1);
}

// The focus may move between the host's own widget and its inner editor without any event, since
// both stand for the same control. Enter and exit are a matter of controls, not of Qt widgets.
TEST_F(FocusTest, AWidgetInsideAControlCountsAsTheControl) {
  auto* Host = Watched<TEditorHost>("Host", 0);
  auto* Other = Watched<TEdit>("Other", 100);
  ShowForm(Form.get());
  SetFocusTo(Host);
  Rec.Log.clear();

  Host->Editor->setFocus();  // an in-place edit starts
  ProcessEvents();
  ASSERT_EQ(QApplication::focusWidget(), Host->Editor);
  EXPECT_EQ(FocusedControl(), Host);
  PlatformInternal::WidgetOf(Host)->setFocus();  // and ends
  ProcessEvents();
  EXPECT_TRUE(Rec.Log.empty()) << Rec.Log.front();

  Host->Editor->setFocus();
  SetFocusTo(Other);  // leaving from the editor leaves the control
  EXPECT_EQ(Rec.Log, (Log{"exit Host", "enter Other"}));
  // The editor has no control of its own, so the search has to go up to the widget that holds it.
  EXPECT_EQ(PlatformInternal::FindControl(Host->Editor), Host);
}

TEST_F(FocusTest, TabOrderDecidesTheFocusChainAndTabStopTakesAControlOutOfIt) {
  auto* Edit1 = Watched<TEdit>("Edit1", 0);
  auto* Edit2 = Watched<TEdit>("Edit2", 100);
  auto* Edit3 = Watched<TEdit>("Edit3", 200);
  // Moving the last control to place 0 pushes the others back by one, so the orders stay 0, 1, 2
  // without a gap or a duplicate.
  Edit3->SetTabOrder(0);
  EXPECT_EQ(Edit3->GetTabOrder(), 0);
  EXPECT_EQ(Edit1->GetTabOrder(), 1);
  EXPECT_EQ(Edit2->GetTabOrder(), 2);
  ShowForm(Form.get());
  EXPECT_EQ(FocusedControl(), Edit3);
  PressKey(VK_TAB);
  EXPECT_EQ(FocusedControl(), Edit1);
  // The focus is on Edit1 here. Tab now passes over Edit2 and wraps round to Edit3, the first in
  // order.
  Edit2->SetTabStop(false);
  PressKey(VK_TAB);
  EXPECT_EQ(FocusedControl(), Edit3);
  Click(Edit2, 5, 5);  // still takes the focus from the mouse
  EXPECT_EQ(FocusedControl(), Edit2);
}

TEST_F(FocusTest, SetFocusRaisesForAControlThatCannotTakeIt) {
  auto* Edit1 = Watched<TEdit>("Edit1", 0);
  EXPECT_FALSE(Edit1->CanFocus());  // the form is not shown
  EXPECT_THROW(Edit1->SetFocus(), EInvalidOperation);
  ShowForm(Form.get());
  // The second reason for a refusal: the form is now shown, but the control is disabled. SetFocus
  // raises in both cases instead of doing nothing, and CanFocus tells beforehand.
  Edit1->SetEnabled(false);
  EXPECT_FALSE(Edit1->CanFocus());
  EXPECT_THROW(Edit1->SetFocus(), EInvalidOperation);
}

// ---------------------------------------------------------------------------
TEST_F(ControlsTest, AnErrorFromAHandlerGoesToTheErrorBoxAndEventsGoOn) {
  auto* Panel = Add<TWinControl>("Panel", 0, 0, 100, 100);
  Panel->OnClick = TNotifyEvent(&Rec, &TRecorder::Raise);
  ShowForm(Form.get());
  TScriptedDialogs Dialogs;
  // One box is scripted for each click. The second click is the point of the test: it must still
  // reach the handler after the first exception has left it.
  Dialogs.ExpectErrorBox().ExpectErrorBox();
  Click(Panel, 10, 10);
  Click(Panel, 20, 20);
  EXPECT_EQ(Rec.Clicks, 2);
  EXPECT_EQ(Dialogs.ErrorMessages(), (std::vector<String>{"Boom 1", "Boom 2"}));
}

TEST_F(ControlsTest, MouseEventsComeInClientCoordinatesAndClickNeedsPressAndReleaseInside) {
  struct TMouseLog : TObject {
    std::vector<std::string> Log;
    void Down(TObject*, TMouseButton B, TShiftState S, int X, int Y) {
      // The button is written as its number, 0 for left and 1 for right, followed by "L" if the
      // shift state holds the left button. A left press gives "down 0L 10,20", a right one "down 1
      // 10,20".
      Log.push_back("down " + std::to_string(B) + (S.Contains(ssLeft) ? "L " : " ") + std::to_string(X) + "," +
                    std::to_string(Y));
    }
    void Up(TObject*, TMouseButton, TShiftState, int X, int Y) {
      Log.push_back("up " + std::to_string(X) + "," + std::to_string(Y));
    }
    void Click(TObject*) { Log.push_back("click"); }
    void DblClick(TObject*) { Log.push_back("dblclick"); }
  } M;
  // The panel is set off from the form's corner, so form coordinates would show: a click at 10,20
  // in the panel is 60,60 in the form.
  auto* Panel = Add<TWinControl>("Panel", 50, 40, 100, 100);
  Panel->OnMouseDown = TMouseEvent(&M, &TMouseLog::Down);
  Panel->OnMouseUp = TMouseEvent(&M, &TMouseLog::Up);
  Panel->OnClick = TNotifyEvent(&M, &TMouseLog::Click);
  Panel->OnDblClick = TNotifyEvent(&M, &TMouseLog::DblClick);
  ShowForm(Form.get());

  Click(Panel, 10, 20);
  EXPECT_EQ(M.Log, (std::vector<std::string>{"down 0L 10,20", "up 10,20", "click"}));
  M.Log.clear();
  // The right button gives a press and a release but no OnClick.
  MouseDown(Panel, 10, 20, mbRight);
  MouseUp(Panel, 10, 20, mbRight);
  EXPECT_EQ(M.Log, (std::vector<std::string>{"down 1 10,20", "up 10,20"}));
  M.Log.clear();
  MouseDown(Panel, 10, 20);
  MouseUp(Panel, 150, 20);  // released outside: the grab keeps the control, no click
  EXPECT_EQ(M.Log, (std::vector<std::string>{"down 0L 10,20", "up 150,20"}));
  M.Log.clear();
  // The second press gives its down and then the double click, ahead of the release, and that
  // release adds no second click.
  DoubleClick(Panel, 5, 5);
  EXPECT_EQ(M.Log, (std::vector<std::string>{"down 0L 5,5", "up 5,5", "click", "down 0L 5,5", "dblclick", "up 5,5"}));
}

// ---------------------------------------------------------------------------
TEST_F(ControlsTest, KeysReachTheFocusedControlAsVirtualKeysAndCharacters) {
  auto* Edit = Add<TEdit>("Edit", 0, 0, 100, 20);
  Edit->OnKeyDown = TKeyEvent(&Rec, &TRecorder::KeyDown);
  Edit->OnKeyUp = TKeyEvent(&Rec, &TRecorder::KeyUp);
  Edit->OnKeyPress = TKeyPressEvent(&Rec, &TRecorder::KeyPress);
  ShowForm(Form.get());
  ASSERT_EQ(FocusedControl(), Edit);

  struct TCase {
    uint16_t Key;
    std::vector<std::string> Expected;
  };
  // Return and Escape have a character, 13 and 27, so a press stands between down and up. F2 and
  // the down arrow have none and go without it.
  const TCase Cases[] = {
      {VK_F2, {"down 113", "up 113"}},
      {VK_RETURN, {"down 13", "press 13", "up 13"}},
      {VK_ESCAPE, {"down 27", "press 27", "up 27"}},
      {VK_DOWN, {"down 40", "up 40"}},
  };
  for (const TCase& C : Cases) {
    Rec.Log.clear();
    PressKey(C.Key);
    EXPECT_EQ(Rec.Log, C.Expected) << C.Key;
  }

  // 'a' arrives as key 65 and is set to 0, so no character is typed; 'b' passes unchanged; 'c' is
  // replaced. That leaves "bx" in the edit.
  TypeText("abc");  // 'A' swallowed in KeyDown, 'c' turned into 'x' in KeyPress
  EXPECT_EQ(Edit->Line()->text().toStdString(), "bx");
}

TEST_F(ControlsTest, AKeyInAWidgetInsideTheControlReachesTheControlOnce) {
  auto* Host = Add<TEditorHost>("Host", 0, 0, 100, 40);
  Host->OnKeyDown = TKeyEvent(&Rec, &TRecorder::KeyDown);
  ShowForm(Form.get());
  // The focus goes to the inner line edit, so the key starts at a widget that is not the control's
  // own. One line in the log means it was neither lost nor reported twice on its way up.
  Host->Editor->setFocus();
  ProcessEvents();
  PressKey(VK_F2);  // the line edit ignores F2, which goes on to its parent widget
  EXPECT_EQ(Rec.Log, (std::vector<std::string>{"down 113"}));
}

// The three ways of asking for a context menu reach the control, and one it
// leaves unhandled goes on to the widget's own menu (an editor's).
TEST_F(ControlsTest, TheRightButtonTheMenuKeyAndShiftF10AskForTheContextMenu) {
  auto* Edit = Add<TEdit>("Edit", 10, 10, 100, 20);
  struct TAsked {
    std::vector<TPoint> At;
    // Passed back through Handled: true keeps the line edit's own menu from opening, false lets it
    // through. It is read at each call, so the test can switch it halfway.
    bool Handle = true;
    void Popup(TObject*, TPoint MousePos, bool& Handled) {
      At.push_back(MousePos);
      Handled = Handle;
    }
  } Asked;
  Edit->OnContextPopup = TContextPopupEvent(&Asked, &TAsked::Popup);
  ShowForm(Form.get());
  ASSERT_EQ(FocusedControl(), Edit);
  // The mouse gives the point in the control's own coordinates. The two requests from the keyboard
  // have no point and give -1,-1.
  Click(Edit, 30, 5, mbRight);
  PressKey(VK_APPS);
  PressKey(VK_F10, {ssShift});
  PressKey(VK_F10);  // F10 alone asks for nothing
  EXPECT_EQ(Asked.At, (std::vector<TPoint>{{30, 5}, {-1, -1}, {-1, -1}}));
  EXPECT_EQ(Edit->ClientToScreen({30, 5}), (TPoint{Edit->ClientToScreen({0, 0}).X + 30, Edit->ClientToScreen({0, 0}).Y + 5}));

  // Unhandled, the line edit's own menu would show: a real window, so it is
  // closed from a timer as soon as it is up.
  Asked.Handle = false;
  bool Shown = false;
  // Queued before the key is pressed, so that it can run before Shown is checked. With no popup
  // open it does nothing, and Shown stays false.
  QTimer::singleShot(0, [&Shown] {
    if (QWidget* Menu = QApplication::activePopupWidget()) {
      Shown = true;
      Menu->close();
    }
  });
  PressKey(VK_APPS);
  EXPECT_TRUE(Shown);
}

TEST(PopupMenu, ShowsTheVisibleItemsAndClicksThePickedOneAfterOnPopup) {
  TComponent Owner(nullptr);
  auto* Menu = new TPopupMenu(&Owner);
  struct TLog {
    std::vector<std::string> Lines;
    TPopupMenu* Menu = nullptr;
    // Changes an item while the menu is about to open. Paste being disabled in the request below
    // shows that OnPopup runs before the items are read.
    void Popup(TObject*) {
      Lines.push_back("popup");
      Menu->Find("Paste")->SetEnabled(false);
    }
    // The cast holds because this handler is set on menu items only, and the sender is the item
    // picked.
    void Click(TObject* Sender) { Lines.push_back("click " + static_cast<TMenuItem*>(Sender)->GetCaption()); }
  } Log;
  Log.Menu = Menu;
  Menu->OnPopup = TNotifyEvent(&Log, &TLog::Popup);
  Menu->Add("Cut", TNotifyEvent(&Log, &TLog::Click), "Ctrl+X");
  Menu->Add("Paste", TNotifyEvent(&Log, &TLog::Click), "Ctrl+V");
  Menu->Add("-");
  Menu->Add("Hidden", TNotifyEvent(&Log, &TLog::Click))->SetVisible(false);
  Menu->Add("Undo", TNotifyEvent(&Log, &TLog::Click));
  {
    // One scripted answer for each call of Popup, in order. The block ends the scripting before
    // the log is checked.
    Testing::TScriptedMenus Menus{"Undo", ""};
    Menu->Popup(100, 200);
    Menu->Popup(0, 0);  // dismissed: nothing clicked
    ASSERT_EQ(Menus.Count(), 2);
    const TPopupRequest& R = Menus.Requests()[0];
    EXPECT_EQ(R.At, (TPoint{100, 200}));
    // Five items were added, and the hidden one is left out: Cut, Paste, the line and Undo remain.
    // Of these the line and the disabled Paste are missing from EnabledCaptions.
    ASSERT_EQ(R.Items.size(), 4u);
    EXPECT_EQ(R.Items[0].ShortCutText, "Ctrl+X");
    EXPECT_FALSE(R.Items[1].Enabled);
    EXPECT_TRUE(R.Items[2].Line);
    EXPECT_EQ(Menus.EnabledCaptions(), (std::vector<String>{"Cut", "Undo"}));
  }
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"popup", "click Undo", "popup"}));
}

// ---------------------------------------------------------------------------
class DragTest : public ControlsTest {
protected:
  // Source and Target split the form into halves, so x in Target is 200 more in Source. The
  // inherited SetUp has to run first, since it creates the form that Add uses.
  void SetUp() override {
    ControlsTest::SetUp();
    Source = Add<TDragProbe>("Source", 0, 0, 200, 300, &Log);
    Target = Add<TDragProbe>("Target", 200, 0, 200, 300, &Log);
    Source->SetDragMode(dmAutomatic);
    Source->OnClick = TNotifyEvent(&Rec, &TRecorder::Click);
    // Only Target gets a handler, which answers with Rec.Accept; a test changes the answer by
    // setting that field.
    Target->OnDragOver = TDragOverEvent(&Rec, &TRecorder::DragOver);
    Target->SetDragCursor(crHandPoint);
    ShowForm(Form.get());
  }
  // Moves one pixel further than the drag distance, so that the drag has surely begun when this
  // returns.
  void StartDrag() {
    MouseDown(Source, 10, 10);
    MouseMove(Source, 10 + DragDistance() + 1, 10);
  }

  std::vector<std::string> Log;
  TDragProbe* Source = nullptr;
  TDragProbe* Target = nullptr;
  using L = std::vector<std::string>;
};

TEST_F(DragTest, AcceptedDropRunsTheWholeProtocol) {
  MouseDown(Source, 10, 10);
  MouseMove(Source, 11, 10);  // within the drag distance: nothing yet
  EXPECT_TRUE(Log.empty());
  EXPECT_FALSE(Source->Dragging());

  MouseMove(Source, 10 + DragDistance() + 1, 10);
  // The start is reported where the button went down, 10,10, and the first DragOver where the
  // pointer is now.
  const std::string Past = std::to_string(10 + DragDistance() + 1);
  // The source itself has no OnDragOver: it refuses.
  EXPECT_EQ(Log, (L{"Source start 10,10", "Source over enter " + Past + ",10 no"}));
  EXPECT_TRUE(Source->Dragging());
  EXPECT_EQ(OverrideCursor(), crNoDrop);

  Log.clear();
  // The leave is given in the source's own coordinates, 200 + 5 = 205, and the enter in the
  // target's. The first move onto a control is an enter, the next one a move.
  MouseMove(Target, 5, 6);
  MouseMove(Target, 7, 8);
  EXPECT_EQ(Log, (L{"Source over leave " + std::to_string(205) + ",6 no", "Target over enter 5,6 yes",
                    "Target over move 7,8 yes"}));
  EXPECT_EQ(OverrideCursor(), crHandPoint);

  Log.clear();
  // The target gets its leave before the drop, and the source hears of the end last, with the
  // target that took it.
  MouseUp(Target, 9, 9);
  EXPECT_EQ(Log, (L{"Target over leave 9,9 yes", "Target drop 9,9", "Source end Target 9,9"}));
  EXPECT_FALSE(Source->Dragging());
  EXPECT_EQ(OverrideCursor(), crDefault);
  EXPECT_EQ(Rec.Clicks, 0);  // a drag is no click
}

// The control a drag leaves may free the one the pointer has reached: the
// drag goes on over whatever is under the pointer now.
TEST_F(DragTest, ATargetFreedByTheLeaveOfTheLastOneIsNotCalled) {
  // Acts on the source's leave only, so the enter during StartDrag does no harm to Victim. Victim
  // is then set to null, which keeps a later leave from deleting it again. The fixture's Target
  // dangles from that point and must not be used.
  struct TFreer {
    TControl* Victim;
    void Over(TObject*, TObject*, int, int, TDragState State, bool& Accept) {
      if (State == dsDragLeave && Victim) {
        delete Victim;
        Victim = nullptr;
      }
      Accept = false;
    }
  } Freer{Target};
  Source->OnDragOver = TDragOverEvent(&Freer, &TFreer::Over);
  StartDrag();
  Log.clear();
  // The move is sent through the form, because Target is deleted while it is being handled.
  MouseMove(Form.get(), 205, 6);  // inside Target, which sits at 200,0
  EXPECT_EQ(Freer.Victim, nullptr);
  EXPECT_TRUE(std::none_of(Log.begin(), Log.end(), [](const std::string& Line) { return Line.rfind("Target", 0) == 0; }));
  EXPECT_TRUE(Source->Dragging());
  MouseUp(Form.get(), 1, 1);
  EXPECT_FALSE(Source->Dragging());
}

TEST_F(DragTest, RefusedDropCallsNoDragDropAndEndsWithoutTarget) {
  Rec.Accept = false;
  StartDrag();
  MouseMove(Target, 5, 5);
  EXPECT_EQ(OverrideCursor(), crNoDrop);
  Log.clear();
  MouseUp(Target, 6, 6);
  // A refused drop ends with no target and with 0,0, not with the point of the release.
  EXPECT_EQ(Log, (L{"Target over leave 6,6 no", "Source end nil 0,0"}));
  EXPECT_EQ(OverrideCursor(), crDefault);
}

TEST_F(DragTest, ATargetWithoutOnDragOverRefuses) {
  Target->OnDragOver.Clear();
  StartDrag();
  MouseMove(Target, 5, 5);
  MouseUp(Target, 5, 5);
  EXPECT_EQ(Log.back(), "Source end nil 0,0");
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "Target drop 5,5"), 0);
}

TEST_F(DragTest, EscapeCancelsTheDrag) {
  StartDrag();
  MouseMove(Target, 5, 5);
  Log.clear();
  PressKey(VK_ESCAPE);
  // The target had accepted, yet Escape ends the drag without a drop. The target still gets a
  // leave, at the last position, so it can undo what it showed.
  EXPECT_EQ(Log, (L{"Target over leave 5,5 yes", "Source end nil 0,0"}));  // no drop, whatever it says
  EXPECT_FALSE(Source->Dragging());
  EXPECT_EQ(OverrideCursor(), crDefault);
  Log.clear();
  MouseUp(Target, 5, 5);  // the button comes up later: nothing more
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Rec.Clicks, 0);
}

TEST_F(DragTest, APressAndReleaseWithoutMovingIsAClick) {
  // Even with dmAutomatic a press alone starts nothing: DoStartDrag is not called, and the click
  // comes as usual.
  Click(Source, 10, 10);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Rec.Clicks, 1);
}

TEST_F(DragTest, BeginDragAndEndDragDriveTheSameProtocol) {
  Source->SetDragMode(dmManual);
  // With no press to start from, BeginDrag takes the pointer's present place. That is 5,5 in
  // Target, or 205,5 in Source, and Target is entered at once.
  MouseMove(Target, 5, 5);  // the mouse rests over the target
  Source->BeginDrag(true);
  EXPECT_TRUE(Source->Dragging());
  EXPECT_EQ(Log, (L{"Source start 205,5", "Target over enter 5,5 yes"}));
  Log.clear();
  Source->EndDrag(true);
  EXPECT_EQ(Log, (L{"Target over leave 5,5 yes", "Target drop 5,5", "Source end Target 5,5"}));
  EXPECT_FALSE(Source->Dragging());
}

// ---------------------------------------------------------------------------
TEST_F(ControlsTest, ParentFontAndColourFollowTheParentUntilSetAndReachTheWidget) {
  Form->SetFontName("DejaVu Sans");
  // A negative height is the size of the characters in pixels, so -13 becomes a pixel size of 13
  // in Qt.
  Form->SetFontHeight(-13);
  auto* Edit = Add<TEdit>("Edit", 0, 0, 100, 20);
  EXPECT_EQ(Edit->GetFontName(), "DejaVu Sans");
  EXPECT_EQ(Edit->Line()->font().pixelSize(), 13);
  EXPECT_EQ(Edit->GetColor(), clBtnFace);

  // Setting a value of its own turns ParentFont off, so the form's later -15 passes the edit by.
  // Turning ParentFont on again takes over the parent's present value at once.
  Edit->SetFontHeight(-20);
  EXPECT_FALSE(Edit->GetParentFont());
  Form->SetFontHeight(-15);
  EXPECT_EQ(Edit->GetFontHeight(), -20);
  EXPECT_EQ(Edit->Line()->font().pixelSize(), 20);
  Edit->SetParentFont(true);
  EXPECT_EQ(Edit->GetFontHeight(), -15);
  EXPECT_EQ(Edit->Line()->font().pixelSize(), 15);

  Edit->SetColor(0x0000FF);  // red, stored as 0x00BBGGRR
  EXPECT_FALSE(Edit->GetParentColor());
  EXPECT_EQ(Edit->Line()->palette().color(QPalette::Base), QColor(255, 0, 0));

  // A colour the form gets later reaches a control that follows it as the
  // window colour only: an editor's own white stays.
  auto* Follower = Add<TEdit>("Follower", 0, 30, 100, 20);
  // Read before the form changes colour, to have the editor's own background to compare with.
  const QColor White = Follower->Line()->palette().color(QPalette::Base);
  Form->SetColor(0x00FF00);
  EXPECT_TRUE(Follower->GetParentColor());
  EXPECT_EQ(Follower->GetColor(), 0x00FF00);
  EXPECT_EQ(Follower->Line()->palette().color(QPalette::Window), QColor(0, 255, 0));
  EXPECT_EQ(Follower->Line()->palette().color(QPalette::Base), White);
  Follower->SetParentColor(true);
  EXPECT_EQ(Follower->Line()->palette().color(QPalette::Base), White);

  Edit->SetCursor(crHandPoint);
  EXPECT_EQ(PlatformInternal::WidgetOf(Edit)->cursor().shape(), Qt::PointingHandCursor);
  Edit->SetEnabled(false);
  EXPECT_FALSE(PlatformInternal::WidgetOf(Edit)->isEnabled());
  Edit->SetVisible(false);
  // The form is not shown in this test, so isVisible() would be false in any case; isHidden()
  // tells whether the widget itself was hidden.
  EXPECT_TRUE(PlatformInternal::WidgetOf(Edit)->isHidden());
}

// A control with a frame of its own (a list, a memo) looks sunken with
// Ctl3D and flat without, following its parent while ParentCtl3D holds.
class TFramed : public TWinControl {
public:
  explicit TFramed(TComponent* AOwner) : TWinControl(AOwner) { PlatformInternal::SetWidget(this, new QListWidget()); }
  std::pair<QFrame::Shape, QFrame::Shadow> Look() const {
    // The cast holds because the constructor gives the control a QListWidget, which is a QFrame.
    auto* F = static_cast<QFrame*>(PlatformInternal::WidgetOf(this));
    return {F->frameShape(), F->frameShadow()};
  }
};

TEST_F(ControlsTest, Ctl3DSinksAFramedControlOrDrawsItFlat) {
  const std::pair Sunken{QFrame::StyledPanel, QFrame::Sunken}, Flat{QFrame::Box, QFrame::Plain};
  auto* List = Add<TFramed>("List", 0, 0, 100, 100);
  auto* Edit = Add<TEdit>("Edit", 0, 100, 100, 20);
  EXPECT_EQ(List->Look(), Sunken);
  Form->SetCtl3D(false);
  EXPECT_FALSE(List->GetCtl3D());
  EXPECT_EQ(List->Look(), Flat);
  EXPECT_FALSE(Edit->GetCtl3D());  // no frame to draw, the setting is kept
  // A setting of its own takes the list out of step with the form, as with fonts; SetParentCtl3D
  // below brings back the form's flat look.
  List->SetCtl3D(true);
  EXPECT_FALSE(List->GetParentCtl3D());
  EXPECT_EQ(List->Look(), Sunken);
  List->SetParentCtl3D(true);
  EXPECT_EQ(List->Look(), Flat);

  auto* Late = new TFramed(Form.get());
  Late->SetParent(Form.get());  // takes the flat look of a parent it joins
  EXPECT_EQ(Late->Look(), Flat);
}

TEST_F(ControlsTest, DestroyingAParentDestroysItsChildControls) {
  auto* Outer = Add<TWinControl>("Outer", 0, 0, 100, 100);
  // Inner is owned by the form but has Outer as its parent. Deleting Outer has to destroy it
  // through the parent and also take it off the owner's list, or the form would be left with a
  // dangling component.
  auto* Inner = new TEdit(Form.get());
  Inner->SetName("Inner");
  Inner->SetParent(Outer);
  ASSERT_EQ(Form->ComponentCount(), 2);
  delete Outer;
  EXPECT_EQ(Form->ComponentCount(), 0);
  EXPECT_EQ(Form->ControlCount(), 0);
}

}  // namespace

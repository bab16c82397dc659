// The navigator and the memo on a form, driven offscreen with real input.

#include "platform/DBCtrls.h"

#include "DataFixture.h"
#include "Testing.h"

#include <gmock/gmock.h>

#include <QToolButton>

#include "Controls_p.h"
#include "MemoEditor_p.h"
#include "MemoLines_p.h"

using namespace TestDb;
using ::testing::ElementsAre;

namespace {

const char* const ButtonNames[] = {"nbFirst", "nbPrior", "nbNext", "nbLast",  "nbInsert",
                                   "nbDelete", "nbEdit", "nbPost", "nbCancel", "nbRefresh"};

class DBCtrlsTest : public TDataFixture {
protected:
  DBCtrlsTest() {
    Form->SetBounds(0, 0, 400, 300);
    Nav->SetName("Nav");
    Nav->SetParent(Form);
    Nav->SetBounds(0, 0, 240, 25);
    Memo->SetParent(Form);
    Memo->SetBounds(0, 30, 300, 200);
    Other->SetParent(Form);
    Other->SetBounds(310, 30, 80, 25);
    Nav->OnClick = ENavClick(this, &DBCtrlsTest::NavClicked);
  }

  // '1' per enabled button, in the order nbFirst .. nbRefresh.
  String Enabled() {
    String S;
    for (int I = 0; I <= nbRefresh; ++I) S += Nav->ButtonEnabled(static_cast<TNavigateBtn>(I)) ? '1' : '0';
    return S;
  }
  void NavClicked(TObject* Sender, TNavigateBtn Button) {
    EXPECT_EQ(Sender, Nav);
    Clicks.push_back(String(ButtonNames[Button]) + (Table->GetActive() ? " rec " + std::to_string(Table->GetRecNo()) : ""));
  }
  // The demo's table open, the memo bound to its Memo column, shown and focused.
  void OpenDemoWithTheMemoFocused() {
    CreateDemo();
    Memo->SetDataSource(Source);
    Memo->SetDataField("Memo");
    OpenTable();
    Testing::ShowForm(Form);
    Testing::SetFocusTo(Memo);
  }
  String FileMemo(int Key) { return FileRows("SELECT Memo FROM T WHERE RefNo = " + std::to_string(Key)); }
  TMemoEditor* Editor() { return static_cast<TMemoEditor*>(PlatformInternal::WidgetOf(Memo)); }

  TForm* Form = new TForm(&Owner);
  TDBNavigator* Nav = new TDBNavigator(Form);
  TDBMemo* Memo = new TDBMemo(Form);
  TDBMemo* Other = new TDBMemo(Form);  // somewhere else to put the focus
  std::vector<String> Clicks;
};

}  // namespace

TEST_F(DBCtrlsTest, NavigatorButtonsFollowTheDatasetsState) {
  CreateDemo();
  Nav->SetDataSource(Source);
  //                    First/Prior, Next/Last, Insert, Delete, Edit, Post/Cancel, Refresh
  EXPECT_EQ(Enabled(), "0000000000");  // no open dataset
  OpenTable();
  EXPECT_EQ(Enabled(), "0011111001");
  Table->Next();
  EXPECT_EQ(Enabled(), "1111111001");
  Table->Last();
  Table->Next();
  EXPECT_EQ(Enabled(), "1100111001");
  Table->Edit();
  EXPECT_EQ(Enabled(), "1100000111");
  Table->Cancel();
  Table->Insert();
  EXPECT_EQ(Enabled(), "1111000111");
  Table->Cancel();
  Table->Close();
  EXPECT_EQ(Enabled(), "0000000000");

  TSideConnection(DbPath).Exec("DELETE FROM T");
  Table->Open();
  EXPECT_EQ(Enabled(), "0000101001");  // empty: nothing to delete or move to
  Table->Close();
  Table->SetReadOnly(true);
  Table->Open();
  EXPECT_EQ(Enabled(), "0000000001");
  Source->SetEnabled(false);
  EXPECT_EQ(Enabled(), "0000000000");
}

TEST_F(DBCtrlsTest, BtnClickActsOnTheDatasetThenCallsOnClick) {
  CreateDemo();
  Nav->SetDataSource(Source);
  OpenTable();
  Testing::ShowForm(Form);
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  // Real clicks for the moves: they go through the widget and Dispatch.
  for (const char* Name : {"nbNext", "nbPrior", "nbLast", "nbFirst"}) ASSERT_TRUE(Testing::ClickChild(Nav, Name));
  Nav->BtnClick(nbEdit);
  EXPECT_EQ(Table->GetState(), dsEdit);
  Table->FieldByName("Caption")->SetAsString("edited");
  Nav->BtnClick(nbPost);
  EXPECT_EQ(FileRows("SELECT Caption FROM T WHERE RefNo = 1"), "edited");
  Nav->BtnClick(nbInsert);
  EXPECT_EQ(Table->GetState(), dsInsert);
  Nav->BtnClick(nbCancel);
  EXPECT_EQ(Table->GetState(), dsBrowse);
  TSideConnection(DbPath).Exec("INSERT INTO T VALUES (4,0,0,'new','')");
  Nav->BtnClick(nbRefresh);
  EXPECT_EQ(Table->GetRecordCount(), 4);
  EXPECT_THAT(Clicks, ElementsAre("nbNext rec 3", "nbPrior rec 2", "nbLast rec 3", "nbFirst rec 1", "nbEdit rec 1",
                                  "nbPost rec 1", "nbInsert rec -1", "nbCancel rec 1", "nbRefresh rec 1"));
}

TEST_F(DBCtrlsTest, DeleteAsksAndDeletesOnlyOnOk) {
  CreateDemo();
  Nav->SetDataSource(Source);
  OpenTable();
  struct TCase {
    TModalResult Answer;
    int RowsLeft;
  };
  for (const TCase& C : {TCase{mrCancel, 3}, TCase{mrClose, 3}, TCase{mrOk, 2}}) {
    SCOPED_TRACE(C.Answer);
    Clicks.clear();
    Testing::TScriptedDialogs Dialogs{C.Answer};
    Nav->BtnClick(nbDelete);
    ASSERT_EQ(Dialogs.Count(), 1);
    EXPECT_EQ(Dialogs.Requests()[0].Message, "Delete record?");
    EXPECT_EQ(Dialogs.Requests()[0].Type, mtConfirmation);
    EXPECT_TRUE(Dialogs.Requests()[0].Buttons == (TMsgDlgButtons{mbOK, mbCancel}));
    EXPECT_EQ(FileRows("SELECT count(*) FROM T"), std::to_string(C.RowsLeft));
    EXPECT_EQ(Clicks.size(), 1u) << "OnClick runs whatever the answer";
  }
  Nav->SetConfirmDelete(false);
  Testing::TScriptedDialogs None;
  Nav->BtnClick(nbDelete);
  EXPECT_EQ(FileRows("SELECT count(*) FROM T"), "1");
}

TEST_F(DBCtrlsTest, AnErrorFromTheActionComesBeforeOnClick) {
  TSideConnection(DbPath).Exec(
      "CREATE TABLE T (RefNo INTEGER UNIQUE, Caption TEXT, Memo MEMO);"
      "INSERT INTO T VALUES (1,'a',''),(2,'b','');");
  Nav->SetDataSource(Source);
  Nav->BtnClick(nbFirst);  // nothing open: no action, OnClick all the same
  EXPECT_THAT(Clicks, ElementsAre("nbFirst"));
  OpenTable();
  Clicks.clear();
  EXPECT_THROW(Nav->BtnClick(nbPost), EDatabaseError);  // browsing: nothing to post
  EXPECT_THAT(Clicks, ElementsAre());

  // Through a real click the error reaches the error box, and still no OnClick.
  Testing::ShowForm(Form);
  Table->Edit();
  Table->FieldByName("RefNo")->SetAsInteger(2);
  {
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    ASSERT_TRUE(Testing::ClickChild(Nav, "nbPost"));
    EXPECT_THAT(Dialogs.ErrorMessages(), ElementsAre("Table: UNIQUE constraint failed: T.RefNo"));
  }
  EXPECT_THAT(Clicks, ElementsAre());
  EXPECT_EQ(Table->GetState(), dsEdit);
  Table->Cancel();
}

TEST_F(DBCtrlsTest, HiddenButtonsTakeNoRoomAndButtonsNeverTakeTheFocus) {
  CreateDemo();
  Nav->SetDataSource(Source);
  Memo->SetDataSource(Source);
  Memo->SetDataField("Memo");
  OpenTable();
  Testing::ShowForm(Form);
  Nav->SetVisibleButtons(TNavButtonSet{nbInsert, nbDelete});
  Testing::ProcessEvents();
  for (int I = 0; I <= nbRefresh; ++I) {
    SCOPED_TRACE(ButtonNames[I]);
    EXPECT_EQ(Nav->ButtonVisible(static_cast<TNavigateBtn>(I)), I == nbInsert || I == nbDelete);
  }
  EXPECT_EQ(Nav->GetVisibleButtons(), (TNavButtonSet{nbInsert, nbDelete}));

  Testing::SetFocusTo(Memo);
  ASSERT_EQ(Testing::FocusedControl(), Memo);
  Nav->SetVisibleButtons(TNavButtonSet{nbNext});
  Testing::ProcessEvents();
  ASSERT_TRUE(Testing::ClickChild(Nav, "nbNext"));
  EXPECT_EQ(Testing::FocusedControl(), Memo);
  EXPECT_EQ(Table->GetRecNo(), 2);
}

// Two buttons shown are as wide as with all ten, from the left; each has a
// glyph and a hint.
TEST_F(DBCtrlsTest, ButtonsKeepTheirWidthAndShowAGlyphAndAHint) {
  Testing::ShowForm(Form);
  Nav->SetVisibleButtons(TNavButtonSet{nbInsert, nbDelete});
  Testing::ProcessEvents();
  auto* Panel = PlatformInternal::WidgetOf(Nav);
  for (const char* Name : {"nbInsert", "nbDelete"}) {
    auto* B = Panel->findChild<QToolButton*>(QString::fromLatin1(Name));
    ASSERT_NE(B, nullptr) << Name;
    EXPECT_EQ(B->width(), 24) << Name;
    EXPECT_FALSE(B->icon().isNull()) << Name;
    EXPECT_FALSE(B->toolTip().isEmpty()) << Name;
  }
  EXPECT_EQ(Panel->findChild<QToolButton*>(QStringLiteral("nbInsert"))->x(), 0);
  EXPECT_EQ(Panel->findChild<QToolButton*>(QStringLiteral("nbDelete"))->x(), 24);
}

// Tab reaches the navigator; there the arrow keys choose among the buttons
// that can be clicked and Space clicks, as a mouse would.
TEST_F(DBCtrlsTest, TheNavigatorIsATabStopWorkedWithTheKeyboard) {
  CreateDemo();
  Nav->SetDataSource(Source);
  Memo->SetDataSource(Source);
  Memo->SetDataField("Memo");
  OpenTable();
  Testing::ShowForm(Form);
  Testing::SetFocusTo(Memo);
  Testing::PressKey(VK_TAB, {ssShift});
  ASSERT_EQ(Testing::FocusedControl(), Nav);
  // On the first row: First and Prior cannot be clicked, so Next is chosen.
  EXPECT_EQ(Nav->FocusedButton(), nbNext);
  Testing::PressKey(VK_SPACE);
  EXPECT_EQ(Table->GetRecNo(), 2);
  Testing::PressKey(VK_LEFT);
  EXPECT_EQ(Nav->FocusedButton(), nbPrior);
  Testing::PressKey(VK_RETURN);
  EXPECT_EQ(Table->GetRecNo(), 1);
  Testing::PressKey(VK_END);
  EXPECT_EQ(Nav->FocusedButton(), nbRefresh);
  Testing::PressKey(VK_HOME);
  ASSERT_TRUE(Nav->ButtonEnabled(nbFirst));  // back on the first row by Prior, not at its start
  EXPECT_EQ(Nav->FocusedButton(), nbFirst);
  EXPECT_THAT(Clicks, ElementsAre("nbNext rec 2", "nbPrior rec 1"));
  // A click with the mouse still leaves the focus where it is.
  Testing::SetFocusTo(Memo);
  ASSERT_TRUE(Testing::ClickChild(Nav, "nbNext"));
  EXPECT_EQ(Testing::FocusedControl(), Memo);
}

TEST_F(DBCtrlsTest, BeforeActionMayStopAButtonSilently) {
  CreateDemo();
  Nav->SetDataSource(Source);
  OpenTable();
  Testing::ShowForm(Form);
  struct TStop {
    void Before(TObject*, TNavigateBtn Button) {
      if (Button == nbDelete) Abort();
    }
  } Stop;
  Nav->BeforeAction = ENavClick(&Stop, &TStop::Before);
  ASSERT_TRUE(Testing::ClickChild(Nav, "nbDelete"));  // no question, no error box
  ASSERT_TRUE(Testing::ClickChild(Nav, "nbNext"));
  EXPECT_EQ(Table->GetRecordCount(), 3);
  EXPECT_THAT(Clicks, ElementsAre("nbNext rec 2"));
}

// Tab moves on from the memo, as from any control of a form, unless the
// memo wants tabs typed into its text.
TEST_F(DBCtrlsTest, TabLeavesTheMemoUnlessItWantsTabs) {
  OpenDemoWithTheMemoFocused();
  Testing::PressKey(VK_TAB);
  EXPECT_NE(Testing::FocusedControl(), Memo);
  EXPECT_EQ(Memo->GetText(), "m1");
  Memo->SetWantTabs(true);
  Testing::SetFocusTo(Memo);
  Testing::PressKey(VK_TAB);
  EXPECT_EQ(Testing::FocusedControl(), Memo);
  EXPECT_EQ(Memo->GetText(), "\tm1");
}

TEST_F(DBCtrlsTest, MemoShowsTheCurrentRowAndIsEmptyAndReadOnlyWithoutData) {
  CreateDemo();
  Memo->SetDataSource(Source);
  Memo->SetDataField("Memo");
  EXPECT_EQ(Memo->GetField(), nullptr);
  OpenTable();
  EXPECT_EQ(Memo->GetText(), "m1");
  Table->Last();
  EXPECT_EQ(Memo->GetText(), "m3");
  Memo->SetDataField("Nope");  // a missing field shows nothing and raises nothing
  EXPECT_EQ(Memo->GetText(), "");
  Memo->SetDataField("memo");
  EXPECT_EQ(Memo->GetText(), "m3");

  // Read-only without data: typing changes nothing.
  Table->Close();
  EXPECT_EQ(Memo->GetText(), "");
  Testing::ShowForm(Form);
  Testing::SetFocusTo(Memo);
  Testing::TypeText("abc");
  EXPECT_EQ(Memo->GetText(), "");
}

TEST_F(DBCtrlsTest, TypedTextIsPostedOnAMoveAndOnClose) {
  OpenDemoWithTheMemoFocused();
  Testing::TypeText("typed ");
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_TRUE(Table->GetModified());
  const String Typed = Memo->GetText();
  EXPECT_THAT(Typed, ::testing::HasSubstr("typed "));
  Table->Next();  // the move posts
  EXPECT_EQ(FileMemo(1), Typed);
  EXPECT_EQ(Memo->GetText(), "m2");

  Testing::TypeText("more ");
  const String More = Memo->GetText();
  Table->Close();  // closing posts as well: nothing typed is lost
  EXPECT_EQ(FileMemo(2), More);
}

TEST_F(DBCtrlsTest, EscapeInTheMemoCancelsTheEdit) {
  OpenDemoWithTheMemoFocused();
  Testing::TypeText("oops");
  ASSERT_EQ(Table->GetState(), dsEdit);
  Testing::PressKey(VK_ESCAPE);
  EXPECT_EQ(Table->GetState(), dsBrowse);
  EXPECT_EQ(Memo->GetText(), "m1");
  EXPECT_EQ(FileMemo(1), "m1");
}

// Words of uneven length, so that a character typed moves some line
// breaks and not others; Break between every Every words (none if 0).
String Prose(std::size_t Length, const String& Break = "", int Every = 0) {
  static const char* const Words[] = {"a", "memo", "of", "uneven", "words,", "wrapped", "at", "its", "width;",
                                      "nothing", "lost"};
  String Text;
  for (int I = 0; Text.size() < Length; ++I) {
    Text += Words[(I * 7) % 11];
    Text += (Every && I % Every == Every - 1) ? Break : " ";
  }
  Text.resize(Length);
  return Text;
}

// A memo of one paragraph of 100,000 characters, between lines ending in
// CR LF, LF and a lone CR, comes back byte for byte: loaded, edited in its
// middle where the caret was put, posted. What is typed lands at the caret.
TEST_F(DBCtrlsTest, ALongParagraphRoundTripsThroughEditsInItsMiddle) {
  const String Paragraph = Prose(100'000);
  const String Stored = "first line\r\n" + Paragraph + "\nthird\rlast \xC3\xA9\xF0\x9F\x8C\xBF";
  CreateDemo("(1,0,1,'Letters','" + Stored + "'),(2,1,0,'To Anna','m2')");
  Memo->SetDataSource(Source);
  Memo->SetDataField("Memo");
  OpenTable();
  Testing::ShowForm(Form);
  Testing::SetFocusTo(Memo);
  ASSERT_EQ(Memo->GetText(), Stored);

  // Down into the paragraph, then a click in the middle of the view.
  for (int I = 0; I < 5; ++I) Testing::PressKey(VK_DOWN);
  Testing::Click(Memo, 150, 100);
  const int Caret = Editor()->cursorPosition();
  ASSERT_GT(Caret, 12);
  ASSERT_LT(Caret, 12 + 100'000);
  Testing::TypeText("XYZ");
  Testing::PressKey(VK_BACK);
  QString Expected = QString::fromUtf8(Stored.c_str());
  Expected.insert(Caret, QStringLiteral("XY"));
  EXPECT_EQ(Editor()->text(), Expected);
  EXPECT_EQ(Editor()->cursorPosition(), Caret + 2);

  // Page Down and Shift+Down select from the caret on; typing replaces it.
  Testing::PressKey(VK_NEXT);
  const int From = Editor()->cursorPosition();
  Testing::PressKey(VK_DOWN, {ssShift});
  const int To = Editor()->cursorPosition();
  ASSERT_GT(To, From);
  Testing::TypeText("Q");
  Expected.replace(From, To - From, QStringLiteral("Q"));
  EXPECT_EQ(Editor()->text(), Expected);

  Table->Next();  // posts
  EXPECT_EQ(FileMemo(1), Expected.toStdString());
  EXPECT_EQ(FileMemo(2), "m2");
  Table->Prior();
  EXPECT_EQ(Memo->GetText(), Expected.toStdString());
}

// Line breaks are kept as the text holds them: the caret steps over CR LF
// as over one character, Enter types the text's own break, Backspace takes
// a whole CR LF, and undo and redo give back exactly what was there.
TEST_F(DBCtrlsTest, TheMemoKeepsItsLineBreaksAndUndoesExactly) {
  CreateDemo("(1,0,1,'Letters','ab\r\ncd'),(2,1,0,'To Anna','m2')");
  Memo->SetDataSource(Source);
  Memo->SetDataField("Memo");
  OpenTable();
  Testing::ShowForm(Form);
  Testing::SetFocusTo(Memo);
  struct TKey {
    uint16_t Key;
    TShiftState Shift;
    const char* Text;  // typed instead, when not null
    const char* After;
    int Caret;
  };
  const TKey Keys[] = {
      {VK_HOME, {ssCtrl}, nullptr, "ab\r\ncd", 0},
      {VK_RIGHT, {}, nullptr, "ab\r\ncd", 1},
      {VK_RIGHT, {}, nullptr, "ab\r\ncd", 2},
      {VK_RIGHT, {}, nullptr, "ab\r\ncd", 4},  // over CR LF at once
      {0, {}, "X", "ab\r\nXcd", 5},
      {VK_LEFT, {}, nullptr, "ab\r\nXcd", 4},
      {VK_BACK, {}, nullptr, "abXcd", 2},  // the whole CR LF
      {VK_RETURN, {}, nullptr, "ab\r\nXcd", 4},
      {VK_END, {ssCtrl}, nullptr, "ab\r\nXcd", 7},
      {VK_RETURN, {}, nullptr, "ab\r\nXcd\r\n", 9},
      {VK_HOME, {ssShift}, nullptr, "ab\r\nXcd\r\n", 9},  // an empty last line
      {VK_UP, {ssShift}, nullptr, "ab\r\nXcd\r\n", 4},
      {0, {}, "yz", "ab\r\nyz", 6},                     // typed over the selection, one undo step
      {'Z', {ssCtrl}, nullptr, "ab\r\nXcd\r\n", 4},  // the selection back as it was
      {'Z', {ssCtrl}, nullptr, "ab\r\nXcd", 7},
      {'Z', {ssCtrl}, nullptr, "abXcd", 2},
      {'Y', {ssCtrl}, nullptr, "ab\r\nXcd", 4},
  };
  for (const TKey& K : Keys) {
    SCOPED_TRACE(std::string("after ") + (K.Text ? K.Text : std::to_string(K.Key)));
    if (K.Text)
      Testing::TypeText(K.Text);
    else
      Testing::PressKey(K.Key, K.Shift);
    if (std::string(K.After) != Memo->GetText()) {
      ADD_FAILURE() << "text " << ::testing::PrintToString(Memo->GetText());
      break;
    }
    EXPECT_EQ(Editor()->cursorPosition(), K.Caret);
  }
}

// However the text was edited, and whatever was left to be laid out later,
// the lines end up where a fresh layout of the text puts them; and the
// lines from the edit to a screen below it are right at once.
TEST(MemoLines, EditedLinesMatchAFreshLayout) {
  const QFont Font;
  const int Width = 240;
  QString Text = QString::fromStdString(Prose(6'000, "\r\n", 40) + Prose(20'000) + "\r" + Prose(3'000, "\n", 9));
  TMemoLines Lines;
  Lines.Reset(Text, Font, Width);
  ASSERT_GT(Lines.Count(), 100);
  // The start of a line from character 12,000 on whose first word, Removed
  // characters shorter, goes up to the line before.
  constexpr int kLineStart = -2;
  const auto ShortenedLineStart = [&](int Removed) {
    TMemoLines Now, Then;
    Now.Reset(Text, Font, Width);
    for (int L = Now.LineOf(12'000); L + 1 < Now.Count(); ++L) {
      QString Shorter = Text;
      Shorter.remove(Now.Start(L), Removed);
      Then.Reset(Shorter, Font, Width);
      if (Then.Start(L) != Now.Start(L)) return Now.Start(L);
    }
    ADD_FAILURE() << "no line's first word fits on the line before";
    return 0;
  };
  struct TEdit {
    const char* What;
    int Position, Removed;
    QString Added;
  };
  const TEdit Edits[] = {
      {"a letter at the start", 0, 0, QStringLiteral("k")},
      {"a letter in the long paragraph", 12'000, 0, QStringLiteral("k")},
      {"a line's first word shortened", kLineStart, 3, QString()},  // it may fit on the line before
      {"a space there", 12'001, 0, QStringLiteral(" ")},
      {"a word taken out", 12'500, 7, QString()},
      {"the paragraph broken", 15'000, 0, QStringLiteral("\n")},
      {"a CR LF taken away", 6'000 - 2, 2, QString()},  // two paragraphs become one
      {"a paste of lines", 20'000, 0, QString::fromStdString(Prose(2'000, "\n", 5))},
      {"across paragraphs", 5'000, 20'000, QStringLiteral("joined")},
      {"at the end", -1, 0, QStringLiteral("\r\n")},
      {"everything", 0, -1, QString()},
  };
  for (const TEdit& E : Edits) {
    SCOPED_TRACE(E.What);
    const int Position = E.Position == kLineStart ? ShortenedLineStart(E.Removed)
                         : E.Position < 0        ? static_cast<int>(Text.size())
                                                 : E.Position;
    const int Removed = E.Removed < 0 ? static_cast<int>(Text.size()) - Position : E.Removed;
    Text.replace(Position, Removed, E.Added);
    const int Budget = 30;
    Lines.Edited(Text, Position, Removed, static_cast<int>(E.Added.size()), Budget);
    TMemoLines Fresh;
    Fresh.Reset(Text, Font, Width);
    const int From = Lines.LineOf(Position);
    for (int L = std::max(0, From - 1); L < std::min(From + Budget, Fresh.Count()); ++L)
      ASSERT_EQ(Lines.Start(L), Fresh.Start(L)) << "line " << L << ", at once";
    for (int Round = 0; Round < 100'000 && Lines.Settle(Text, 7); ++Round) {}
    EXPECT_TRUE(Lines.Settled());
    EXPECT_EQ(Lines.Starts(), Fresh.Starts());
  }
}

TEST(DBCtrlsRegistration, PublishesWhatFormsStore) {
  const TClassInfo& Nav = GetClass("TDBNavigator");
  const TPropInfo* Buttons = Nav.FindProperty("VisibleButtons");
  ASSERT_NE(Buttons, nullptr);
  EXPECT_EQ(Buttons->Kind, TPropertyKind::pkSet);
  ASSERT_EQ(Buttons->Symbols.size(), 10u);
  EXPECT_EQ(Buttons->Symbols[5].first, "nbDelete");
  EXPECT_EQ(Nav.FindProperty("OnClick")->EventType, std::type_index(typeid(ENavClick)));
  for (const char* Name : {"DataSource", "ConfirmDelete", "Align", "TabOrder"}) EXPECT_NE(Nav.FindProperty(Name), nullptr) << Name;
  const TClassInfo& Memo = GetClass("TDBMemo");
  for (const char* Name : {"DataSource", "DataField", "Align", "TabOrder"}) EXPECT_NE(Memo.FindProperty(Name), nullptr) << Name;
}

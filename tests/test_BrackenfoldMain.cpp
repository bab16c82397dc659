// The demo's main window, read from its stored description: its parts and
// their places, the database found beside the executable, and what happens
// without one.

#include "BrackenfoldMain.h"
#include "platform/Locale.h"
#include "PgServer.h"
#include "Testing.h"
#include "TestDatabase.h"
#include "TreeDump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// This test program has a folder of its own, so the database it puts beside
// its executable is nobody else's.
class DemoFixture : public ::testing::Test {
protected:
  void SetUp() override {
    SetUserLocale("en_US");
    const String Exe = Application->ExeName();
    Database = Exe.substr(0, Exe.rfind('/') + 1) + "Brackenfold.db";
    std::filesystem::remove(Database);
  }
  void TearDown() override {
    delete Form;
    ConnectionOverride.clear();
    std::filesystem::remove(Database);
  }
  void MakeSampleDatabase() { TestDb::TSideConnection(Database).Exec(ReadScript("sample.sql")); }

  static std::string ReadScript(const char* Name) {
    std::ifstream Script(std::string(TEST_SOURCE_DIR "/../demo/") + Name);
    std::stringstream Text;
    Text << Script.rdbuf();
    return Text.str();
  }

  String Database;
  TForm1* Form = nullptr;
};

TEST_F(DemoFixture, WindowHasItsPartsWhereTheDescriptionPutsThem) {
  MakeSampleDatabase();
  Form = new TForm1(nullptr);
  Testing::ShowForm(Form);
  EXPECT_EQ(Form->GetCaption(), "zarnDBTreeview Demo");
  EXPECT_EQ(Form->GetClientWidth(), 628);
  EXPECT_EQ(Form->GetClientHeight(), 444);
  const TRect Tool{Form->ToolBar1->GetLeft(), Form->ToolBar1->GetTop(),
                   Form->ToolBar1->GetLeft() + Form->ToolBar1->GetWidth(),
                   Form->ToolBar1->GetTop() + Form->ToolBar1->GetHeight()};
  EXPECT_EQ(Tool, (TRect{0, 0, 628, 29}));
  // The find bar below it, its box as wide as the tree below.
  EXPECT_EQ(Form->FindBar->GetTop(), 29);
  EXPECT_EQ(Form->FindBar->GetHeight(), 27);
  EXPECT_EQ(Form->FindEdit->GetLeft(), 0);
  EXPECT_EQ(Form->FindEdit->GetWidth(), 217);
  EXPECT_GE(Form->MatchLabel->GetLeft(), Form->FindEdit->GetWidth());
  EXPECT_EQ(Form->DBTV->GetLeft(), 0);
  EXPECT_EQ(Form->DBTV->GetTop(), 56);
  EXPECT_EQ(Form->DBTV->GetWidth(), 217);
  EXPECT_EQ(Form->DBTV->GetHeight(), 444 - 56);
  EXPECT_EQ(Form->Splitter1->GetLeft(), 217);
  EXPECT_EQ(Form->Splitter1->GetWidth(), 4);
  EXPECT_EQ(Form->Splitter1->GetHeight(), 444 - 56);
  EXPECT_EQ(Form->Memo->GetLeft(), 221);
  EXPECT_EQ(Form->Memo->GetWidth(), 628 - 221);
  EXPECT_EQ(Form->DBNavigator->GetWidth(), 240);
  EXPECT_EQ(Form->DBNavigator->GetLeft(), 0);
  EXPECT_EQ(Form->DBTV->GetIndent(), 19);
  // F3 in the find box picks a match while the tree has no focus: the pick
  // must still show, and beside the memo it says which row the text is of.
  EXPECT_FALSE(Form->DBTV->GetHideSelection());
  EXPECT_EQ(Form->DBTV->GetNavigator(), Form->DBNavigator);
}

TEST_F(DemoFixture, OpensTheSampleBesideTheExecutableWithTheRootExpandedAndItemsFirst) {
  MakeSampleDatabase();
  Form = new TForm1(nullptr);
  TTreeNode* Root = Form->DBTV->GetItems()->GetFirstNode();
  ASSERT_NE(Root, nullptr);
  EXPECT_TRUE(Root->GetExpanded());
  EXPECT_EQ(Form->DBTV->GetSelected(), Root);
  std::vector<String> Shown;
  for (TTreeNode* N = Root->GetFirstChild(); N; N = N->GetNextSibling()) {
    Shown.push_back(N->GetText());
    EXPECT_FALSE(N->GetExpanded()) << N->GetText();
  }
  EXPECT_EQ(Shown, (std::vector<String>{"Inbox", "read me first", "archive", "Garden", "Kitchen", "Travel"}));
  EXPECT_EQ(TestTree::Dump(Form->DBTV), TestTree::FreshBuild(Database));
  // The root is selected but no row is located for it: the memo shows the
  // last row the build read.
  EXPECT_EQ(Form->Memo->GetText(), "Dwarf beans, rocket, sweet peas.");
}

TEST_F(DemoFixture, WithoutTheDatabaseAnErrorBoxShowsAndTheWindowOpensEmpty) {
  Testing::TScriptedDialogs Dialogs;
  Dialogs.ExpectErrorBox();
  Form = new TForm1(nullptr);
  ASSERT_EQ(Dialogs.ErrorMessages().size(), 1u);
  EXPECT_NE(Dialogs.ErrorMessages()[0].find(Database), String::npos) << Dialogs.ErrorMessages()[0];
  EXPECT_FALSE(std::filesystem::exists(Database));
  Testing::ShowForm(Form);
  EXPECT_EQ(Form->DBTV->GetItems()->GetCount(), 0);
  EXPECT_EQ(Form->Memo->GetText(), "");
  EXPECT_FALSE(Form->DBNavigator->ButtonEnabled(nbInsert));
}

// A notebook that cannot be changed (here a read-only file) opens all the
// same, and the window says at once why nothing can be changed.
TEST_F(DemoFixture, ANotebookThatCannotBeChangedOpensAndSaysWhy) {
  MakeSampleDatabase();
  std::filesystem::permissions(Database, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  {
    Testing::TScriptedDialogs Dialogs{mrOk};
    Form = new TForm1(nullptr);
    ASSERT_EQ(Dialogs.Messages().size(), 1u);
    EXPECT_EQ(Dialogs.Messages()[0],
              "The notes can be read but not changed: the file '" + Database + "' is read-only.");
  }
  EXPECT_EQ(TestTree::Dump(Form->DBTV), TestTree::FreshBuild(Database));
  EXPECT_FALSE(Form->Table->CanModify());
  std::filesystem::permissions(Database, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

TEST_F(DemoFixture, ClosingTheWindowPostsTheMemoTextStillBeingTyped) {
  MakeSampleDatabase();
  Form = new TForm1(nullptr);
  Testing::ShowForm(Form);
  Testing::SetFocusTo(Form->Memo);
  Testing::PressKey(VK_END, {ssCtrl});
  Testing::TypeText(" And garlic.");
  delete Form;
  Form = nullptr;
  EXPECT_EQ(TestDb::ReadRows(Database).back().Memo, TestDb::TCell("Dwarf beans, rocket, sweet peas. And garlic."));
}

// A table without the folder column: the tree cannot bind and stays empty.
// A click in the memo and then in the tree used to give the navigator Insert
// and Delete over the empty tree, and Delete then deleted rows nobody could
// see, the dataset's current one after the other. No command acts now, by
// button, key or menu, and the file stays as it was.
TEST_F(DemoFixture, WithAColumnMissingNoCommandActsAndTheFileStaysUnchanged) {
  TestDb::TSideConnection(Database).Exec(
      "CREATE TABLE DBTreeviewTable (RefNo INTEGER, Parent INTEGER, Caption VARCHAR(255), Memo MEMO);"
      "INSERT INTO DBTreeviewTable VALUES (1, 0, 'one', 'first'), (2, 0, 'two', 'second'), (3, 1, 'three', NULL);");
  const std::string Before = TestDb::TSideConnection(Database).Query("SELECT * FROM DBTreeviewTable");
  {
    Testing::TScriptedDialogs Dialogs;
    Dialogs.ExpectErrorBox();
    Form = new TForm1(nullptr);
    ASSERT_EQ(Dialogs.ErrorMessages(), std::vector<String>{"DBTV: Field 'IsFolder' not found"});
  }
  Testing::ShowForm(Form);
  ASSERT_EQ(Form->DBTV->GetItems()->GetCount(), 0);
  Testing::Click(Form->Memo, 20, 20);
  Testing::Click(Form->DBTV, 20, 20);
  ASSERT_EQ(Testing::FocusedControl(), Form->DBTV);
  EXPECT_TRUE(Form->DBNavigator->GetVisibleButtons().Empty());
  EXPECT_TRUE(Form->DBTV->AvailableCommands().Empty());

  // Outside a scripted answer any question or menu fails the test: none
  // may come.
  for (uint16_t Key : {VK_DELETE, VK_INSERT, VK_APPS}) Testing::PressKey(Key);
  Testing::PressKey(VK_F10, {ssShift});
  Testing::PressKey('V', {ssCtrl});
  Testing::PressKey('Z', {ssCtrl});
  Testing::Click(Form->DBTV, 20, 20, mbRight);
  // The hidden buttons, clicked all the same.
  Testing::ClickChild(Form->DBNavigator, "nbDelete");
  Testing::ClickChild(Form->DBNavigator, "nbInsert");
  EXPECT_EQ(TestDb::TSideConnection(Database).Query("SELECT * FROM DBTreeviewTable"), Before);
}

// The splitter shares the room between tree and memo; neither gets narrower
// than its MinSize.
TEST_F(DemoFixture, DraggingTheSplitterWidensTheTreeAndNarrowsTheMemo) {
  MakeSampleDatabase();
  Form = new TForm1(nullptr);
  Testing::ShowForm(Form);
  TSplitter* Splitter = Form->Splitter1;
  EXPECT_EQ(Splitter->ResizedControl(), Form->DBTV);
  EXPECT_EQ(Splitter->GetCursor(), crHSplit);
  const struct {
    int By, TreeWidth;
  } Drags[] = {{60, 277}, {-100, 177}, {-500, 60}, {1000, 628 - 4 - 60}};
  for (const auto& D : Drags) {
    Testing::MouseDown(Splitter, 1, 100);
    Testing::MouseMove(Splitter, 1 + D.By / 2, 100);
    Testing::MouseMove(Splitter, 1 + D.By - D.By / 2, 100);  // from where the splitter is now
    Testing::MouseUp(Splitter, 1, 100);
    EXPECT_EQ(Form->DBTV->GetWidth(), D.TreeWidth) << D.By;
    EXPECT_EQ(Splitter->GetLeft(), D.TreeWidth) << D.By;
    EXPECT_EQ(Form->Memo->GetLeft(), D.TreeWidth + 4) << D.By;
    EXPECT_EQ(Form->Memo->GetWidth(), 628 - D.TreeWidth - 4) << D.By;
  }
}

TEST(DemoIcon, TheProgramsIconIsAnImageTheToolkitReads) { EXPECT_NO_THROW(Application->SetIconImage(BrackenfoldIcon)); }

// The hook BrackenfoldShared sets from its command line: the same window on
// the table demo/postgres.sql makes on a server, which holds the rows of
// the sample file.
TEST_F(DemoFixture, ConnectionOverrideOpensTheSharedTableInPlaceOfTheFile) {
  MakeSampleDatabase();
  TestPg::TDatabase Server;
  TestPg::TSideConnection(Server.ConnInfo()).Exec(ReadScript("postgres.sql"));
  ConnectionOverride = Server.ConnectionString();
  Form = new TForm1(nullptr);
  EXPECT_EQ(Form->Table->GetConnectionString(), Server.ConnectionString());
  EXPECT_EQ(TestTree::Dump(Form->DBTV), TestTree::FreshBuild(Database));
  Testing::ShowForm(Form);
  ASSERT_TRUE(Form->Table->Locate("RefNo", 23, {}));
  EXPECT_EQ(Form->Memo->GetText(), "500 ml cream, 5 yolks, 80 g sugar, a vanilla pod.\nBake at 150 °C in a water bath for 40 minutes.");
  delete Form;
  Form = nullptr;
}

// Finding from the keyboard: Ctrl+F, typing (the letters typed before the
// tree was filtered for the first of them give one filter, for all of
// them), Enter, F3 and Shift+Enter through the matches, Escape.
TEST_F(DemoFixture, CtrlFTypeEnterF3AndEscapeFindAndKeepThePick) {
  MakeSampleDatabase();
  Form = new TForm1(nullptr);
  Testing::ShowForm(Form);
  Testing::SetFocusTo(Form->DBTV);
  Testing::PressKey('F', {ssCtrl});
  ASSERT_EQ(Testing::FocusedControl(), Form->FindEdit);
  Testing::TypeText("LIST");
  ASSERT_TRUE(Testing::WaitFor([&] { return Form->MatchLabel->GetCaption() == "2 matches"; }))
      << Form->MatchLabel->GetCaption();
  EXPECT_EQ(Form->DBTV->GetFilterText(), "LIST");
  const auto Selected = [&] { return Form->DBTV->GetSelected() ? Form->DBTV->GetSelected()->GetText() : "-"; };
  const auto Row = [&] { return Form->Table->FieldByName("Caption")->GetAsString(); };
  Testing::PressKey(VK_RETURN);
  EXPECT_EQ(Selected(), "Pantry list");
  EXPECT_EQ(Row(), "Pantry list");
  Testing::PressKey(VK_F3);
  EXPECT_EQ(Selected(), "Packing list");
  Testing::PressKey(VK_RETURN, {ssShift});
  EXPECT_EQ(Selected(), "Pantry list");
  EXPECT_EQ(Testing::FocusedControl(), Form->FindEdit);
  // A text nothing holds.
  Testing::TypeText("x");
  ASSERT_TRUE(Testing::WaitFor([&] { return Form->MatchLabel->GetCaption() == "no match"; }));
  Testing::PressKey(VK_ESCAPE);
  EXPECT_EQ(Form->FindEdit->GetText(), "");
  EXPECT_EQ(Form->MatchLabel->GetCaption(), "");
  EXPECT_EQ(Form->DBTV->GetFilterText(), "");
  EXPECT_EQ(Testing::FocusedControl(), Form->DBTV);
  EXPECT_EQ(Selected(), "Pantry list");
  EXPECT_TRUE(Form->DBTV->GetSelected()->IsVisible());
  // The rest of the tree as built: Kitchen opened for the pick, nothing else.
  for (TTreeNode* N = Form->DBTV->GetItems()->GetFirstNode()->GetFirstChild(); N; N = N->GetNextSibling())
    EXPECT_EQ(N->GetExpanded(), N->GetText() == "Kitchen") << N->GetText();
}

}  // namespace

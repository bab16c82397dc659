// Hostile tables: files that a person or another program could leave where
// the tree looks for its data. Every case opens the file through the same
// components as the demo (a TADOTable, a TDataSource and a TZarnDBTreeView
// named DBTV) and checks three things: nothing crashes or hangs, the outcome
// is the tree the rows call for or the error that names the culprit, and the
// file is byte for byte what it was (no journal or WAL left beside it).

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/Locale.h"
#include "platform/Streaming.h"
#include "TestDatabase.h"
#include "TreeDump.h"
#include "TreeForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using TestDb::TRow;

namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// What opening must leave alone: the file's bytes and the directory's names
// (a -journal, -wal or -shm left behind counts as a change).
struct TFileState {
  bool Exists = false;
  uint64_t Hash = 0;
  std::set<std::string> Names;
  friend bool operator==(const TFileState&, const TFileState&) = default;
};

TFileState StateOf(const std::string& Path) {
  TFileState S;
  std::ifstream In(Path, std::ios::binary);
  S.Exists = fs::is_regular_file(Path);
  if (S.Exists) {
    uint64_t H = 14695981039346656037ull;  // FNV-1a
    for (std::istreambuf_iterator<char> It(In), End; It != End; ++It) {
      H ^= static_cast<unsigned char>(*It);
      H *= 1099511628211ull;
    }
    S.Hash = H;
  }
  for (const auto& Entry : fs::directory_iterator(fs::path(Path).parent_path()))
    S.Names.insert(Entry.path().filename().string());
  return S;
}

std::vector<TRow> Chain(int Depth) {
  // Deepest first, so that every row's ancestors are still unplaced when it is.
  std::vector<TRow> Rows;
  for (int Key = Depth; Key >= 1; --Key) Rows.push_back({Key, Key - 1, true, "n"});
  return Rows;
}

std::vector<TRow> Loop(int Length) {
  // Each row names the next as its parent, the last names the first.
  std::vector<TRow> Rows;
  for (int Key = 1; Key <= Length; ++Key) Rows.push_back({Key, Key == Length ? 1 : Key + 1, true, "n"});
  return Rows;
}

// The single line of first children below the root, as (level, key).
void ExpectSingleLine(const TZarnDBTreeView* Tree, int Length, int TopKey, int Step) {
  ASSERT_EQ(Tree->GetItems()->GetCount(), Length + 1);
  TTreeNode* Root = Tree->GetItems()->GetFirstNode();
  ASSERT_EQ(Root->GetCount(), 1);
  int Level = 0;
  int Key = TopKey;
  for (TTreeNode* N = Root->GetFirstChild(); N; N = N->GetFirstChild()) {
    ++Level;
    if (N->GetData() != Key || N->GetCount() > 1) {
      ADD_FAILURE() << "level " << Level << ": key " << N->GetData() << " with " << N->GetCount()
                    << " children, expected key " << Key;
      return;
    }
    Key += Step;
  }
  EXPECT_EQ(Level, Length);
}

const std::string Megabyte(1 << 20, 'm');

// ---------------------------------------------------------------------------
// The cases

enum class TOutcome {
  otTree,           // the build succeeds: Tree (a picture) or Check
  otConvertError,   // a cell cannot be read as its role's type: the root alone
  otFieldNotFound,  // a role's column is missing: no tree at all, the table open
  otDataSetError,   // the file cannot be opened as the table: nothing open
};

struct THostileCase {
  const char* Name;
  std::function<void(const std::string& Path)> Make;
  TOutcome Outcome;
  std::string Tree;                             // otTree: the picture, unless Check is given
  std::function<void(TZarnDBTreeView*)> Check;  // otTree: for trees too large to picture
  std::vector<std::string> Message;             // errors: parts of the message ("{path}" is the file)
};

std::function<void(const std::string&)> Rows(std::vector<TRow> R) {
  return [R = std::move(R)](const std::string& Path) { TestDb::CreateTable(Path, R); };
}
std::function<void(const std::string&)> Sql(std::string S) {
  return [S = std::move(S)](const std::string& Path) { TestDb::TSideConnection(Path).Exec(S); };
}
std::function<void(const std::string&)> Bytes(std::string B) {
  return [B = std::move(B)](const std::string& Path) { WriteBytes(Path, B); };
}

// GoogleTest names the failing case by its name, not by its bytes.
void PrintTo(const THostileCase& C, std::ostream* Out) { *Out << C.Name; }

THostileCase TreeCase(const char* Name, std::vector<TRow> R, std::string Picture) {
  return {Name, Rows(std::move(R)), TOutcome::otTree, std::move(Picture), {}, {}};
}
THostileCase CheckedTree(const char* Name, std::function<void(const std::string&)> Make,
                         std::function<void(TZarnDBTreeView*)> Check) {
  return {Name, std::move(Make), TOutcome::otTree, {}, std::move(Check), {}};
}
THostileCase Error(const char* Name, std::function<void(const std::string&)> Make, TOutcome Outcome,
                   std::vector<std::string> Message) {
  return {Name, std::move(Make), Outcome, {}, {}, std::move(Message)};
}
// A conversion error names the value as stored and the column it is in.
THostileCase BadCell(const char* Name, std::vector<TRow> R, const std::string& Value, const std::string& Column,
                     const std::string& Type = "integer") {
  return Error(Name, Rows(std::move(R)), TOutcome::otConvertError,
               {"'" + Value + "' is not a valid " + Type + " value for field '" + Column + "'"});
}

const THostileCase Cases[] = {
    // Rows that name each other strangely: every row with a key gets at most one node.
    TreeCase("DuplicateKeysFirstRowWins",
             {{1, 0, true, "first"}, {2, 1, false, "child"}, {1, 0, false, "second"}, {2, 0, false, "again"}},
             "[R] \n  [F] first #1\n    [I] child #2\n"),
    TreeCase("RowThatIsItsOwnParent", {{1, 1, false, "self"}, {2, 2, true, "self folder"}},
             "[R] \n  [I] self #1\n  [F] self folder #2\n"),
    TreeCase("TwoRowsNamingEachOtherAndAThirdHangingOnThem",
             {{3, 1, false, "hanger"}, {1, 2, true, "a"}, {2, 1, true, "b"}},
             "[R] \n  [F] b #2\n    [F] a #1\n      [I] hanger #3\n"),
    CheckedTree("LoopOfAHundredThousandIsCutWhereItCloses", Rows(Loop(100000)),
                // Placing row 1 walks the whole loop: the last row goes under the root.
                [](TZarnDBTreeView* T) { ExpectSingleLine(T, 100000, 100000, -1); }),
    CheckedTree("ChainAHundredThousandDeep", Rows(Chain(100000)),
                [](TZarnDBTreeView* T) { ExpectSingleLine(T, 100000, 1, 1); }),
    TreeCase("OrphansGoUnderTheRootWithTheirOwnChildren",
             {{1, 99, false, "orphan"}, {2, 3, false, "under lost"}, {3, -5, true, "lost"}},
             "[R] \n  [I] orphan #1\n  [F] lost #3\n    [I] under lost #2\n"),
    TreeCase("NullInEveryColumn",
             {{nullptr, nullptr, nullptr, nullptr, nullptr}, {7, nullptr, nullptr, nullptr, nullptr}},
             "[R] \n  [I]  #7\n"),
    TreeCase("KeyZeroGetsNoNodeAndItsChildrenStayUnderTheRoot",
             {{0, 0, true, "zero"}, {1, 0, false, "one"}, {0, 1, false, "zero again"}},
             "[R] \n  [I] one #1\n"),
    TreeCase("KeysAtTheThirtyTwoBitLimits",
             {{2147483647, 0, true, "max"}, {-2147483648, 2147483647, false, "min"}, {-1, -2147483648, false, "m1"}},
             "[R] \n  [F] max #2147483647\n    [I] min #-2147483648\n      [I] m1 #-1\n"),
    TreeCase("TextThatSpellsANumberOrIsBlankReads",
             {{" 7 ", "", "yes", 123}, {"8", " 7", " TRUE ", "eight"}, {9, "   ", "no", "nine"}},
             "[R] \n  [I] nine #9\n  [F] 123 #7\n    [F] eight #8\n"),
    CheckedTree("LabelsOfAMegabyte", Rows({{1, 0, false, Megabyte + "z"}, {2, 0, false, Megabyte + "y"}}),
                [](TZarnDBTreeView* T) {
                  TTreeNode* First = T->GetItems()->GetFirstNode()->GetFirstChild();
                  ASSERT_NE(First, nullptr);
                  ASSERT_NE(First->GetNextSibling(), nullptr);
                  EXPECT_TRUE(First->GetText() == Megabyte + "y");
                  EXPECT_TRUE(First->GetNextSibling()->GetText() == Megabyte + "z");
                }),
    TreeCase("EmptyTable", {}, "[R] \n"),
    // Databases whose file is written in another journal mode, or cannot be written.
    CheckedTree("WriteAheadLogDatabase",
                [](const std::string& Path) {
                  TestDb::CreateTable(Path, {{1, 0, false, "one"}});
                  TestDb::Exec(Path, "PRAGMA journal_mode=WAL");
                },
                [](TZarnDBTreeView* T) { EXPECT_EQ(TestTree::Dump(T), "[R] \n  [I] one #1\n"); }),
    CheckedTree("ReadOnlyFile",
                [](const std::string& Path) {
                  TestDb::CreateTable(Path, {{1, 0, false, "one"}});
                  fs::permissions(Path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                },
                [](TZarnDBTreeView* T) {
                  EXPECT_EQ(TestTree::Dump(T), "[R] \n  [I] one #1\n");
                  EXPECT_FALSE(T->GetDataSource()->GetDataSet()->CanModify());
                }),

    // Cells that cannot be read as their role's type: the first one, in the
    // documented order of the roles (key, parent, folder, label), is named.
    BadCell("TextInTheKeyColumn", {{1, 0, false, "fine"}, {"abc", 0, false, "bad key"}}, "abc", "RefNo"),
    BadCell("TextInEveryColumnNamesTheKeyFirst", {{"k", "p", "f", "l"}}, "k", "RefNo"),
    BadCell("TextInTheParentColumn", {{1, "p", false, "x"}}, "p", "Parent"),
    BadCell("TextInTheFolderColumn", {{1, 0, "maybe", "x"}}, "maybe", "IsFolder", "boolean"),
    BadCell("KeyOneBeyondTheLargest", {{int64_t{2147483648}, 0, false, "x"}}, "2147483648", "RefNo"),
    BadCell("KeyOneBeyondTheSmallest", {{int64_t{-2147483649}, 0, false, "x"}}, "-2147483649", "RefNo"),
    // Read modulo 2^32 this would be parent 1, a row of the table.
    BadCell("ParentThatWouldWrapToAnotherRow", {{1, 0, true, "one"}, {2, int64_t{4294967297}, false, "x"}},
            "4294967297", "Parent"),
    BadCell("KeyAtTheSixtyFourBitLimit", {{int64_t{9223372036854775807}, 0, false, "x"}}, "9223372036854775807",
            "RefNo"),
    Error("FractionalKey", Sql(TestDb::Schema() + "; INSERT INTO DBTreeviewTable VALUES (2.5, 0, 0, 'x', NULL)"),
          TOutcome::otConvertError, {"'2.5' is not a valid integer value for field 'RefNo'"}),

    // Tables that lack what the tree needs.
    Error("MissingParentColumn",
          Sql("CREATE TABLE DBTreeviewTable (RefNo INTEGER, IsFolder BOOLEAN, Caption TEXT);"
              "INSERT INTO DBTreeviewTable VALUES (1, 0, 'x')"),
          TOutcome::otFieldNotFound, {"DBTV: Field 'Parent' not found"}),
    Error("NoSuchTable", Sql("CREATE TABLE Other (RefNo INTEGER)"), TOutcome::otDataSetError,
          {"Table: ", "no such table: DBTreeviewTable"}),

    // Files that are no database of ours.
    Error("MissingFile", [](const std::string&) {}, TOutcome::otDataSetError,
          {"Table: ", "not found", "{path}"}),
    Error("EmptyFile", Bytes(""), TOutcome::otDataSetError, {"Table: ", "no such table: DBTreeviewTable"}),
    Error("TextFile", Bytes("RefNo;Parent;IsFolder;Caption\n1;0;1;Letters\n" + std::string(200, '#')),
          TOutcome::otDataSetError, {"Table: ", "file is not a database"}),
    Error("DatabaseHeaderFollowedByNoise",
          Bytes(std::string("SQLite format 3\0", 16) + std::string(4080, '\xA5')), TOutcome::otDataSetError,
          {"Table: ", "{path}"}),
    Error("DirectoryInsteadOfAFile", [](const std::string& Path) { fs::create_directory(Path); },
          TOutcome::otDataSetError, {"Table: ", "is a directory"}),
};

// ---------------------------------------------------------------------------

class HostileFixture : public ::testing::Test {
protected:
  void SetUp() override { SetUserLocale("en_US"); }

  // The demo's arrangement, with the demo's names.
  void Bind() {
    const TestForm::TBound Bound = TestForm::BindTree(Owner.get(), Path);
    Table = Bound.Table;
    Tree = Bound.Tree;
  }

  TestDb::TTempDir Dir;
  std::string Path = Dir.File("hostile.db");
  std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
  TADOTable* Table = nullptr;
  TZarnDBTreeView* Tree = nullptr;
};

class HostileCases : public HostileFixture, public ::testing::WithParamInterface<THostileCase> {};

TEST_P(HostileCases, OpeningGivesTheTreeOrTheErrorAndLeavesTheFileAsItWas) {
  const THostileCase& C = GetParam();
  C.Make(Path);
  const TFileState Before = StateOf(Path);
  Bind();

  std::string Message;
  bool Converting = false, Database = false;
  try {
    Table->Open();
  } catch (const EConvertError& E) {
    Converting = true;
    Message = E.what();
  } catch (const EDatabaseError& E) {
    Database = true;
    Message = E.what();
  }

  switch (C.Outcome) {
    case TOutcome::otTree:
      ASSERT_TRUE(Message.empty()) << Message;
      if (C.Check) {
        C.Check(Tree);
      } else {
        EXPECT_EQ(TestTree::Dump(Tree), C.Tree);
      }
      EXPECT_TRUE(Table->Eof());
      break;
    case TOutcome::otConvertError:
      EXPECT_TRUE(Converting) << Message;
      EXPECT_EQ(TestTree::Dump(Tree), "[R] \n");
      break;
    case TOutcome::otFieldNotFound:
      EXPECT_TRUE(Database) << Message;
      EXPECT_EQ(Tree->GetItems()->GetCount(), 0);
      EXPECT_TRUE(Table->GetActive());
      break;
    case TOutcome::otDataSetError:
      EXPECT_TRUE(Database) << Message;
      EXPECT_EQ(Tree->GetItems()->GetCount(), 0);
      EXPECT_FALSE(Table->GetActive());
      break;
  }
  for (std::string Part : C.Message) {
    if (Part == "{path}") Part = Path;
    EXPECT_NE(Message.find(Part), std::string::npos) << "'" << Part << "' not in: " << Message;
  }
  // Whatever the build did, the handler is back for the selection.
  if (Tree->GetItems()->GetCount() > 0) {
    EXPECT_TRUE(Tree->OnChange == TTVChangedEvent(Tree, &TZarnDBTreeView::TreeChange));
  }

  Table->Close();
  Owner.reset();
  EXPECT_TRUE(StateOf(Path) == Before) << "the file or its directory changed";
}

INSTANTIATE_TEST_SUITE_P(ZarnDBTreeView, HostileCases, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The file goes while the table is open: what still reaches the open handle
// works, what does not fails with the dataset's error, and nothing is left
// behind in the directory.
TEST_F(HostileFixture, FileRemovedWhileOpenFailsCleanlyAndLeavesNothingBehind) {
  TestDb::CreateTable(Path, {{1, 0, true, "Letters"}, {2, 1, false, "To Anna"}});
  Bind();
  Table->Open();
  const std::string Built = TestTree::Dump(Tree);
  fs::remove(Path);

  // Each step may work on the open handle or fail with the dataset's error.
  const auto Cleanly = [](const std::function<void()>& Step) {
    try {
      Step();
    } catch (const EDatabaseError&) {
    }
  };
  TTreeNode* Item = Tree->GetItems()->GetFirstNode()->GetFirstChild()->GetFirstChild();
  ASSERT_NE(Item, nullptr);
  Cleanly([&] { Item->SetSelected(true); });
  Cleanly([&] { EXPECT_EQ(Tree->GetNextKey(), 3); });
  Cleanly([&] {
    String Text = "To Bob";
    Tree->TreeEdited(Tree, Item, Text);
  });
  EXPECT_NE(Table->GetState(), dsEdit) << "a failed write must not leave the row pending";
  Cleanly([&] { Table->Refresh(); });
  Table->Close();
  EXPECT_EQ(TestTree::Dump(Tree), Built);

  try {
    Table->Open();
    FAIL() << "a removed file opened";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(std::string(E.what()).find("not found"), std::string::npos) << E.what();
  }
  EXPECT_EQ(TestTree::Dump(Tree), Built) << "a failed open leaves the tree as it was";
  Owner.reset();
  EXPECT_TRUE(fs::is_empty(Dir.Path())) << "something was written beside the removed file";
}

// A stored form description is a file too. Each nested object is a level of
// recursion in the reader, so nesting is bounded before the stack is.
TEST(HostileForm, DescriptionNestedAHundredThousandDeepIsRefusedWithoutOverflowingTheStack) {
  const auto Nested = [](int Depth) {
    std::string Text = "object Root: TComponent\n";
    for (int I = 0; I < Depth; ++I) Text += "object TDataSource\n";
    for (int I = 0; I <= Depth; ++I) Text += "end\n";
    return Text;
  };
  TComponent Deep(nullptr);
  try {
    ReadComponentFromText(&Deep, Nested(100000));
    FAIL() << "read";
  } catch (const EReadError& E) {
    EXPECT_STREQ(E.what(), "Line 257: Objects nested more than 256 deep");
  }
  TComponent Fine(nullptr);
  EXPECT_NO_THROW(ReadComponentFromText(&Fine, Nested(255)));
  EXPECT_EQ(Fine.ComponentCount(), 255);
}

}  // namespace

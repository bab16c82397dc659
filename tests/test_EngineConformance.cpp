// The same cases on every engine behind TADOTable: an SQLite file and a
// table on a PostgreSQL server (a throwaway one of this program's own).
// Reading, field types, NULLs, hostile names, updates, inserts, deletes,
// read-only tables and errors must look alike to the dataset's user.

#include "platform/ADODB.h"

#include "Backend.h"
#include "DataFixture.h"

#include <gmock/gmock.h>

#include <map>

using namespace TestDb;
using ::testing::HasSubstr;
using TType = TBackend::TType;

// Runs each case against one engine, named by GetParam(). A test usually creates its table through
// Db, opens Table on it, works through Table and its fields, then checks the result with Rows(),
// which asks the engine itself and not the dataset. A value that only looks right in the dataset's
// buffer therefore still fails.
class EngineConformance : public ::testing::TestWithParam<std::string> {
protected:
  EngineConformance() : Db(MakeBackend(GetParam())) {
    // The component's name opens the messages it raises, so the "Table: " in the expected error
    // texts depends on this line.
    Table->SetName("Table");
    Source->SetDataSet(Table);
  }

  // The demo's columns with a primary key on the key, holding Rows (an SQL
  // VALUES list that reads alike in both dialects).
  void CreateDemo(const std::string& Name = "T",
                  const std::string& Rows = "(1,0,true,'Letters','m1'),(2,1,false,'To Anna','m2'),(3,0,false,'Notes','m3')") {
    // The column names are quoted because PostgreSQL folds unquoted ones to lower case, and the
    // tests look for "RefNo" as written. Db->Type gives each type in the engine's own spelling.
    Db->Exec("CREATE TABLE " + QuoteName(Name) + " (\"RefNo\" " + Db->Type(TType::Integer) + " PRIMARY KEY, \"Parent\" " +
             Db->Type(TType::Integer) + ", \"IsFolder\" " + Db->Type(TType::Boolean) + ", \"Caption\" " +
             Db->Type(TType::Varchar) + ", \"Memo\" " + Db->Type(TType::Memo) + ")");
    if (!Rows.empty()) Db->Exec("INSERT INTO " + QuoteName(Name) + " VALUES " + Rows);
  }
  // Sets the connection and the name on each call, so a test may call it again after a Close or a
  // failed open, with another table if it likes.
  void Open(const std::string& Name = "T") {
    Table->SetConnectionString(Db->ConnectionString());
    Table->SetTableName(Name);
    Table->Open();
  }
  // The table as the backend holds it, in key order.
  std::string Rows(const std::string& Columns = "\"RefNo\", \"Parent\", \"IsFolder\", \"Caption\"",
                   const std::string& Name = "T") {
    // ORDER BY 1 sorts by the first column listed, so the key has to come first in Columns for the
    // rows to be in key order. The result has commas between columns and semicolons between rows,
    // with 1 or 0 for a boolean and "-" for NULL: "2,-,-,-,-" is row 2 with all else NULL, while
    // an empty text leaves nothing between its commas.
    return Db->Query("SELECT " + Columns + " FROM " + QuoteName(Name) + " ORDER BY 1");
  }
  bool LocateKey(int Key, const std::string& KeyName = "RefNo") { return Table->Locate(KeyName, Key, {}); }

  // Declared before Owner and so destroyed after it: the table that Owner holds is gone before its
  // backend is.
  std::unique_ptr<TBackend> Db;
  TComponent Owner{nullptr};
  TADOTable* Table = new TADOTable(&Owner);
  TDataSource* Source = new TDataSource(&Owner);
};

// The engine's name becomes the suffix of each test's name, so it may hold only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Engines, EngineConformance, ::testing::ValuesIn(BackendNames()),
                         [](const auto& Info) { return Info.param; });

// Every column type the engines map, with the values at their edges and
// NULL in each: the field types and the values read are the same.
// "changed: message", "deleted: message", or what else was raised.
std::string ConflictOf(const std::function<void()>& Fn) {
  // Turns the outcome into one text, so that a single comparison checks the kind of exception, the
  // cause and the message. Handlers are tried in order, and ERowConflict stands first so that its
  // cause gets into the text.
  try {
    Fn();
  } catch (const ERowConflict& E) {
    return std::string(E.Cause() == ERowConflict::rcChanged ? "changed: " : E.Cause() == ERowConflict::rcDeleted ? "deleted: " : "unknown: ") + E.Message();
  } catch (const Exception& E) {
    return "other: " + E.Message();
  }
  // Without this text a write that wrongly succeeded would have nothing to be compared with; here
  // it shows up as a mismatch.
  return "nothing raised";
}

TEST_P(EngineConformance, ReadsEveryTypeAndNull) {
  // These column names are lower case and unquoted, which PostgreSQL's folding leaves as they are,
  // so FieldByName finds them on both engines.
  Db->Exec("CREATE TABLE \"T\" (k " + Db->Type(TType::Integer) + " PRIMARY KEY, big " + Db->Type(TType::BigInt) + ", flag " +
           Db->Type(TType::Boolean) + ", label " + Db->Type(TType::Varchar) + ", memo " + Db->Type(TType::Memo) +
           ", ratio " + Db->Type(TType::Float) + ")");
  const std::string Long(100000, 'x');
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: read through a
  // double it would come back ending in 992. The keys include both ends of the 32-bit range, and
  // the third row is NULL in every column but its key.
  Db->Exec("INSERT INTO \"T\" VALUES (1, 9007199254740993, true, 'Crème brûlée', 'line one\nline two', 0.1),"
           "(2, -9223372036854775807, false, '', '" + Long + "', -2.5e300),"
           "(-2147483648, NULL, NULL, NULL, NULL, NULL),"
           "(2147483647, 0, true, 'It''s \"quoted\"', '', 1e-300)");
  Open();
  const std::map<std::string, TFieldType> Types{{"k", ftInteger},   {"big", ftLargeint}, {"flag", ftBoolean},
                                               {"label", ftString}, {"memo", ftMemo},    {"ratio", ftFloat}};
  for (const auto& [Name, Type] : Types) EXPECT_EQ(Table->FieldByName(Name)->GetDataType(), Type) << Name;
  EXPECT_EQ(Table->GetRecordCount(), 4);

  struct TExpected {
    int Key;
    std::string Big, Flag, Label, Memo;
    double Ratio;
    bool NullRow;
  };
  // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // putting a minus before it would give a wider type.
  const std::vector<TExpected> Expected{
      {1, "9007199254740993", "True", "Crème brûlée", "line one\nline two", 0.1, false},
      {2, "-9223372036854775807", "False", "", Long, -2.5e300, false},
      {-2147483647 - 1, "", "", "", "", 0, true},
      {2147483647, "0", "True", "It's \"quoted\"", "", 1e-300, false},
  };
  for (const TExpected& E : Expected) {
    SCOPED_TRACE(E.Key);
    ASSERT_TRUE(LocateKey(E.Key, "k"));
    // Checks both directions: all five fields are NULL in the NULL row, and none is in the others,
    // where 0, false and empty texts must not be taken for NULL.
    for (const char* Name : {"big", "flag", "label", "memo", "ratio"})
      EXPECT_EQ(Table->FieldByName(Name)->IsNull(), E.NullRow) << Name;
    // Has to come before the value checks, since std::stoll would throw on the empty Big of the
    // NULL row.
    if (E.NullRow) continue;
    EXPECT_EQ(Table->FieldByName("big")->GetAsString(), E.Big);
    EXPECT_EQ(Table->FieldByName("big")->GetAsLargeInt(), std::stoll(E.Big));
    EXPECT_EQ(Table->FieldByName("flag")->GetAsString(), E.Flag);
    EXPECT_EQ(Table->FieldByName("label")->GetAsString(), E.Label);
    EXPECT_FALSE(Table->FieldByName("label")->IsNull()) << "an empty text is not NULL";
    EXPECT_EQ(Table->FieldByName("memo")->GetAsString(), E.Memo);
    // Compared for exact equality on purpose: a ratio that passed through a text with too few
    // digits would differ in its last bits.
    EXPECT_EQ(Table->FieldByName("ratio")->GetAsFloat(), E.Ratio);
  }
}

TEST_P(EngineConformance, NullsAndValuesGoBackAsTheyCame) {
  CreateDemo();
  Open();
  ASSERT_TRUE(LocateKey(2));
  Table->Edit();
  for (const char* Name : {"Parent", "IsFolder", "Caption", "Memo"}) Table->FieldByName(Name)->Clear();
  Table->Post();
  EXPECT_EQ(Rows("\"RefNo\", \"Parent\", \"IsFolder\", \"Caption\", \"Memo\""),
            "1,0,1,Letters,m1;2,-,-,-,-;3,0,0,Notes,m3");
  for (const char* Name : {"Parent", "IsFolder", "Caption", "Memo"}) EXPECT_TRUE(Table->FieldByName(Name)->IsNull()) << Name;

  // No LocateKey is needed here: after the Post, row 2 is still the current one.
  Table->Edit();
  Table->FieldByName("Parent")->SetAsInteger(-7);
  Table->FieldByName("IsFolder")->SetAsBoolean(true);
  // An empty text must be stored as such and not as NULL. In the expected row "2,-7,1,,ünïcode ✓"
  // it is the gap between two commas, where a NULL would show "-".
  Table->FieldByName("Caption")->SetAsString("");
  Table->FieldByName("Memo")->SetAsString("ünïcode ✓");
  Table->Post();
  EXPECT_EQ(Rows("\"RefNo\", \"Parent\", \"IsFolder\", \"Caption\", \"Memo\""),
            "1,0,1,Letters,m1;2,-7,1,,ünïcode ✓;3,0,0,Notes,m3");
  // Opening again makes the next checks read what the engine stored, not what the dataset kept
  // from the edit.
  Table->Close();
  Open();
  ASSERT_TRUE(LocateKey(2));
  EXPECT_FALSE(Table->FieldByName("Caption")->IsNull());
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "ünïcode ✓");
  EXPECT_TRUE(Table->FieldByName("IsFolder")->GetAsBoolean());
}

// Quotes, spaces, semicolons and keywords in the names of the table and its
// columns, and SQL in the values: all reach the engine quoted or bound.
TEST_P(EngineConformance, HostileNamesAndValuesAreQuotedOrBound) {
  // If this name were pasted into a statement unquoted, or its inner quotes were not doubled, the
  // rest of it could run as SQL and drop Sentinel, which is there to show whether that happened.
  const std::string Name = R"(my "odd" table; DROP TABLE "Sentinel"; --)";
  Db->Exec("CREATE TABLE \"Sentinel\" (x " + Db->Type(TType::Integer) + ")");
  Db->Exec("CREATE TABLE " + QuoteName(Name) + " (" + QuoteName(R"(the "key")") + " " + Db->Type(TType::Integer) +
           " PRIMARY KEY, " + QuoteName("select") + " " + Db->Type(TType::Varchar) + ", " + QuoteName("Étiquette; x") +
           " " + Db->Type(TType::Memo) + ")");
  Db->Exec("INSERT INTO " + QuoteName(Name) + " VALUES (1, 'one', 'first')");
  Open(Name);
  EXPECT_EQ(Table->FieldByName(R"(the "key")")->GetAsInteger(), 1);
  EXPECT_EQ(Table->FieldByName("Étiquette; x")->GetAsString(), "first");
  Table->Edit();
  Table->FieldByName("select")->SetAsString("Robert'); DROP TABLE \"Sentinel\";--");
  // Looks like the parameter markers of several SQL dialects; it must be stored as plain text and
  // not be taken for a place to bind a value.
  Table->FieldByName("Étiquette; x")->SetAsString("$1 ? :name");
  Table->Post();
  Table->Append();
  Table->FieldByName(R"(the "key")")->SetAsInteger(2);
  Table->FieldByName("select")->SetAsString("two");
  Table->Post();
  ASSERT_TRUE(LocateKey(1, R"(the "key")"));
  EXPECT_EQ(Table->FieldByName("Étiquette; x")->GetAsString(), "$1 ? :name");
  Table->Delete();
  // Row 1 is deleted; row 2 remains with a NULL in the last column, which was never assigned.
  EXPECT_EQ(Rows("*", Name), "2,two,-");
  Table->Close();

  // The first name tries to close the quoting early, the second counts on there being none. Each
  // must be looked up as one whole name and so not be found, with the same words from either
  // engine.
  for (const std::string Hostile : {R"(T"; DROP TABLE "Sentinel"; --)", "Sentinel; DROP TABLE \"Sentinel\""}) {
    Table->SetTableName(Hostile);
    EXPECT_THAT(ErrorOf([&] { Open(Hostile); }), HasSubstr("no such table"));
  }
  // "0" proves that Sentinel still exists: had it been dropped, the query would fail instead of
  // counting no rows.
  EXPECT_EQ(Db->Query("SELECT count(*) FROM \"Sentinel\""), "0");
}

TEST_P(EngineConformance, UpdateInsertAndDeleteWriteThroughAndTouchNoOtherRow) {
  CreateDemo();
  Open();
  ASSERT_TRUE(LocateKey(3));
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("Renamed");
  Table->FieldByName("Parent")->SetAsInteger(1);
  Table->Post();
  EXPECT_EQ(Rows(), "1,0,1,Letters;2,1,0,To Anna;3,1,0,Renamed");
  EXPECT_EQ(Rows("\"Memo\""), "m1;m2;m3") << "a column not written keeps its value";

  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(4);
  Table->FieldByName("Parent")->SetAsInteger(1);
  Table->FieldByName("IsFolder")->SetAsBoolean(true);
  // Five spaces, which must reach the table untrimmed; the expected row 4 below ends in them.
  Table->FieldByName("Caption")->SetAsString("     ");
  Table->Post();
  EXPECT_EQ(Table->FieldByName("RefNo")->GetAsInteger(), 4) << "the new row is the current one";
  EXPECT_EQ(Rows(), "1,0,1,Letters;2,1,0,To Anna;3,1,0,Renamed;4,1,1,     ");
  // The row posted is readable at once, also its memo, which it has none of.
  EXPECT_TRUE(Table->FieldByName("Memo")->IsNull());
  // Edits the row just inserted without locating or reopening, so Post must have left the dataset
  // able to find that row again in the engine.
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("Folder");
  Table->Post();

  ASSERT_TRUE(LocateKey(1));
  Table->Delete();
  EXPECT_EQ(Rows(), "2,1,0,To Anna;3,1,0,Renamed;4,1,1,Folder");
  EXPECT_EQ(Table->GetRecordCount(), 3);
}

TEST_P(EngineConformance, PostedRowShowsWhatTheEngineStoredDefaultsIncluded) {
  Db->Exec("CREATE TABLE \"T\" (\"RefNo\" " + Db->Type(TType::Integer) + " PRIMARY KEY, \"Caption\" " +
           Db->Type(TType::Varchar) + " DEFAULT 'untitled', \"Flag\" " + Db->Type(TType::Boolean) + " DEFAULT false)");
  Open();
  // Caption and Flag are left unassigned. An explicit NULL in the INSERT would override their
  // defaults, so the statement must leave them out, and the row must be read back for the defaults
  // to show.
  Table->Append();
  Table->FieldByName("RefNo")->SetAsString("7");  // text into an integer column
  Table->Post();
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "untitled");
  EXPECT_FALSE(Table->FieldByName("Flag")->IsNull());
  EXPECT_FALSE(Table->FieldByName("Flag")->GetAsBoolean());
  EXPECT_EQ(Table->FieldByName("RefNo")->GetAsInteger(), 7);
  EXPECT_EQ(Rows("\"RefNo\", \"Caption\", \"Flag\""), "7,untitled,0");
}

TEST_P(EngineConformance, MemoIsReadForTheCurrentRowAndWrittenBack) {
  CreateDemo("T", "(1,0,false,'a','first memo'),(2,0,false,'b',NULL),(3,0,false,'c','third memo')");
  Open();
  // The field is fetched once and kept through moves, edits and posts; it gives the value of
  // whichever row is current.
  TField* Memo = Table->FieldByName("Memo");
  EXPECT_EQ(Memo->GetDataType(), ftMemo);
  std::map<int, std::string> Seen;
  for (Table->First(); !Table->Eof(); Table->Next())
    Seen[Table->FieldByName("RefNo")->GetAsInteger()] = Memo->IsNull() ? "NULL" : Memo->GetAsString();
  EXPECT_EQ(Seen, (std::map<int, std::string>{{1, "first memo"}, {2, "NULL"}, {3, "third memo"}}));
  Db->Exec("UPDATE \"T\" SET \"Memo\" = 'changed elsewhere' WHERE \"RefNo\" = 1");
  ASSERT_TRUE(LocateKey(1));
  EXPECT_EQ(Memo->GetAsString(), "changed elsewhere") << "the memo is not held in the snapshot";
  // The memo was changed from outside after the table was opened, yet this Post must go through:
  // such a change is not treated as a row conflict here.
  Table->Edit();
  Memo->SetAsString(std::string(200000, 'y'));
  Table->Post();
  EXPECT_EQ(Memo->GetAsString().size(), 200000u);
  // Only lengths are compared, to keep the expected text short: "third memo" has 10 characters,
  // and the length of a NULL is NULL.
  EXPECT_EQ(Rows("\"RefNo\", length(\"Memo\")"), "1,200000;2,-;3,10");
}

TEST_P(EngineConformance, ReadOnlyTableIsReadWholeAndRefusesEveryWriteSayingWhy) {
  CreateDemo();
  // Done before Open, so the table is read-only from the moment it is opened. The backend returns
  // the reason, which the refusal messages must then contain.
  const std::string Why = Db->MakeReadOnly("T");
  Open();
  EXPECT_FALSE(Table->CanModify());
  EXPECT_EQ(Table->GetRecordCount(), 3);
  ASSERT_TRUE(LocateKey(2));
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "m2") << "its memos still read";
  for (const auto& Write : std::vector<std::function<void()>>{
           [&] { Table->Edit(); }, [&] { Table->Append(); }, [&] { Table->Insert(); }, [&] { Table->Delete(); }}) {
    // ErrorOf runs the write, so each one is tried twice. That works only because a refused write
    // leaves the dataset browsing, ready for the next attempt.
    EXPECT_THAT(ErrorOf(Write), HasSubstr("Cannot modify a read-only dataset: ")) << Why;
    EXPECT_THAT(ErrorOf(Write), HasSubstr(Why));
    EXPECT_EQ(Table->GetState(), dsBrowse);
  }
  EXPECT_EQ(Rows(), "1,0,1,Letters;2,1,0,To Anna;3,0,0,Notes");
}

TEST_P(EngineConformance, FailuresRaiseTheEnginesMessageAndWriteNothing) {
  CreateDemo();
  EXPECT_THAT(ErrorOf([&] { Open("Nope"); }), HasSubstr("no such table"));
  EXPECT_FALSE(Table->GetActive());
  Table->SetTableName("");
  EXPECT_THAT(ErrorOf([&] { Open(""); }), HasSubstr("TableName is empty"));
  Open();

  // A key that is taken: the engine refuses, the row stays pending.
  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(2);
  Table->FieldByName("Caption")->SetAsString("twin");
  EXPECT_THAT(ErrorOf([&] { Table->Post(); }), HasSubstr("Table: "));
  EXPECT_EQ(Table->GetState(), dsInsert);
  // Only the key is corrected; the caption "twin" is kept from the refused Post, as the row
  // "5,-,-,twin" below shows.
  Table->FieldByName("RefNo")->SetAsInteger(5);
  Table->Post();
  EXPECT_EQ(Rows(), "1,0,1,Letters;2,1,0,To Anna;3,0,0,Notes;5,-,-,twin");

  // Rows another program changed or deleted under the snapshot: the same
  // conflict on either engine, and nothing written.
  Table->SetAutoRefresh(false);
  Db->Exec("DELETE FROM \"T\" WHERE \"RefNo\" = 1; UPDATE \"T\" SET \"Caption\" = 'Anna' WHERE \"RefNo\" = 2");
  // The row is already gone from the engine, but it is still found because the snapshot holds it.
  // The conflict comes to light only when something is written.
  ASSERT_TRUE(LocateKey(1));
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("x");
  EXPECT_EQ(ConflictOf([&] { Table->Post(); }), "deleted: Table: Someone else deleted the row (RefNo 1) since it was read: nothing was written");
  EXPECT_EQ(Table->GetState(), dsEdit);
  // The failed Post left the row in edit state with its pending change; cancelling returns it to
  // browsing, so that Delete is tried on its own.
  Table->Cancel();
  EXPECT_EQ(ConflictOf([&] { Table->Delete(); }), "deleted: Table: Someone else deleted the row (RefNo 1) since it was read: nothing was deleted");
  ASSERT_TRUE(LocateKey(2));
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("y");
  EXPECT_EQ(ConflictOf([&] { Table->Post(); }), "changed: Table: Someone else changed the row (RefNo 2) since it was read: nothing was written");
  Table->Cancel();
  EXPECT_EQ(Rows(), "2,1,0,Anna;3,0,0,Notes;5,-,-,twin");
}

TEST_P(EngineConformance, RefreshReadsWhatOthersWrote) {
  CreateDemo();
  Open();
  Db->Exec("INSERT INTO \"T\" VALUES (9,0,false,'Other','');DELETE FROM \"T\" WHERE \"RefNo\" = 1;"
           "UPDATE \"T\" SET \"Caption\" = 'Anna' WHERE \"RefNo\" = 2");
  Table->Refresh();
  // Three rows, less one deleted, plus one added, is three again, so the count alone could hide a
  // refresh that did nothing. The captions below settle it.
  EXPECT_EQ(Table->GetRecordCount(), 3);
  std::string Seen;
  // Collects the captions without relying on the order of the rows, hence the substring checks.
  for (Table->First(); !Table->Eof(); Table->Next()) Seen += Table->FieldByName("Caption")->GetAsString() + ";";
  EXPECT_THAT(Seen, HasSubstr("Anna;"));
  EXPECT_THAT(Seen, HasSubstr("Other;"));
  EXPECT_THAT(Seen, ::testing::Not(HasSubstr("Letters")));
  // Row 2 was changed from outside, but Refresh has read the new caption, so this edit starts from
  // what the engine holds and posts without a conflict.
  ASSERT_TRUE(LocateKey(2));
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("Anna K.");
  Table->Post();
  EXPECT_EQ(Rows(), "2,1,0,Anna K.;3,0,0,Notes;9,0,0,Other");
}

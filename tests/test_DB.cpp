// Datasets, fields, data sources and data links, over real SQLite files.

#include "platform/DB.h"

#include "DataFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>

using namespace TestDb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Variant

TEST(Variant, ConversionsAndTheirErrorsNameValueAndType) {
  // A case either returns text or raises, and Expected serves for both. One table can thus mix
  // results with error messages.
  struct TCase {
    Variant Value;
    std::function<String(const Variant&)> Convert;
    String Expected;  // the result, or the error message
  };
  // The converters turn their result into text so that numbers, booleans and strings share the one
  // Expected column.
  const auto Int = [](const Variant& V) { return std::to_string(V.AsInteger()); };
  const auto Bool = [](const Variant& V) { return String(V.AsBoolean() ? "true" : "false"); };
  const auto Str = [](const Variant& V) { return V.AsString(); };
  // The fifth case needs more than 32 bits: 5000000000 is above 2147483647, so the value is intact
  // as Int64 but cannot become an Integer.
  const std::vector<TCase> Cases = {
      {Variant(), Int, "Could not convert variant of type (Null) into type (Integer)"},
      {Variant(), Bool, "Could not convert variant of type (Null) into type (Boolean)"},
      {Variant(), Str, "Could not convert variant of type (Null) into type (String)"},
      {Variant("abc"), Int, "Could not convert variant 'abc' of type (String) into type (Integer)"},
      {Variant(int64_t{5000000000}), Int, "Could not convert variant '5000000000' of type (Int64) into type (Integer)"},
      {Variant("maybe"), Bool, "Could not convert variant 'maybe' of type (String) into type (Boolean)"},
      {Variant(" 42 "), Int, "42"},
      {Variant("\t\v42\f\r\n"), Int, "42"},  // all the white space SQLite skips around a number
      {Variant(2.5), Int, "2"},  // rounded half to even
      {Variant(true), Int, "1"},
      {Variant("TRUE"), Bool, "true"},
      {Variant(0), Bool, "false"},
      {Variant(false), Str, "False"},
      {Variant(1.5), Str, "1.5"},
      {Variant(7), Str, "7"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Value) + " -> " + C.Expected);
    // No separate check for a missing error is needed: if a conversion that should raise returns
    // instead, its text differs from the expected message and the comparison fails. An unexpected
    // error fails the same way in the handler.
    try {
      EXPECT_EQ(C.Convert(C.Value), C.Expected);
    } catch (const EVariantError& E) {
      EXPECT_EQ(E.Message(), C.Expected);
    }
  }
}

// The rules of + seen here: null wins over a number, text plus a number adds numerically ("41" + 1
// is 42, not "411"), and two texts are joined.
TEST(Variant, SumWithNullIsNullAndIntegersStayIntegers) {
  EXPECT_TRUE((Variant() + 1).IsNull());
  EXPECT_THROW((Variant() + 1).AsInteger(), EVariantError);  // GetNextKey on an empty last key
  EXPECT_EQ((Variant(41) + 1).AsInteger(), 42);
  EXPECT_EQ((Variant(41) + 1).Type(), Variant::TType::vtInteger);
  EXPECT_EQ((Variant("41") + 1).AsInteger(), 42);
  // The sum is carried out in 64 bits: 2147483647 + 1 gives 2147483648. The addition itself
  // succeeds, and the error comes only when the result is asked for as a 32-bit integer.
  EXPECT_EQ((Variant(int64_t{2147483647}) + 1).AsLargeInt(), 2147483648);
  EXPECT_THROW((Variant(int64_t{2147483647}) + 1).AsInteger(), EVariantError);
  EXPECT_EQ(Variant("a") + Variant("b"), Variant("ab"));
}

// ---------------------------------------------------------------------------
// Fields

class FieldTest : public TDataFixture {};

// One table gets a column per case, named c0, c1 and so on, so a single opening checks all the
// declared types. The last case declares no type at all, which SQLite allows.
TEST_F(FieldTest, TypeFollowsTheDeclaredTypeOfTheColumn) {
  const std::vector<std::pair<String, TFieldType>> Cases = {
      {"INTEGER", ftInteger},   {"INT", ftInteger},        {"BIGINT", ftLargeint}, {"BOOLEAN", ftBoolean},
      {"BOOL", ftBoolean},      {"BIT", ftBoolean},        {"YESNO", ftBoolean},   {"VARCHAR(50)", ftString},
      {"TEXT", ftString},       {"CHARACTER(20)", ftString}, {"MEMO", ftMemo},     {"LONGTEXT", ftMemo},
      {"CLOB", ftMemo},         {"REAL", ftFloat},         {"DOUBLE", ftFloat},    {"", ftString},
  };
  String Columns;
  // Builds "c0 INTEGER, c1 INT, ...": the separator goes before each column but the first, and the
  // number in the name is the index of the case.
  for (std::size_t I = 0; I < Cases.size(); ++I) Columns += (I ? ", c" : "c") + std::to_string(I) + " " + Cases[I].first;
  TSideConnection(DbPath).Exec("CREATE TABLE T (" + Columns + ")");
  OpenTable();
  ASSERT_EQ(Table->FieldCount(), static_cast<int>(Cases.size()));
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(Cases[I].first);
    EXPECT_EQ(Table->Fields(static_cast<int>(I))->GetDataType(), Cases[I].second);
    // Fields() counts from 0 but GetFieldNo() from 1, hence the added one.
    EXPECT_EQ(Table->Fields(static_cast<int>(I))->GetFieldNo(), static_cast<int>(I) + 1);
  }
}

// SQLite stores what it is given; each row below holds one value in one
// column, and the field reads it by its own type's rules.
TEST_F(FieldTest, StoredValuesReadByTheFieldsRules) {
  // Column and Stored say what goes into the file, Read how it is fetched. The same stored value
  // can appear in several cases with different readers.
  struct TCase {
    const char* Column;
    const char* Stored;  // SQL literal
    std::function<String(TField*)> Read;
    String Expected;  // the value read, or the error message
  };
  const auto Int = [](TField* F) { return std::to_string(F->GetAsInteger()); };
  const auto Large = [](TField* F) { return std::to_string(F->GetAsLargeInt()); };
  const auto Bool = [](TField* F) { return String(F->GetAsBoolean() ? "true" : "false"); };
  const auto Str = [](TField* F) { return F->GetAsString(); };
  const auto Value = [](TField* F) { return ::testing::PrintToString(F->GetValue()); };
  // 'abc' in RefNo fails even when read as a string, since the field first makes an integer of it.
  // By contrast 5000000000 fails only as a 32-bit integer and reads well as a large one. 7.0 has
  // no fraction to lose and gives 7, while 7.5 is refused rather than rounded.
  const std::vector<TCase> Cases = {
      {"RefNo", "NULL", Int, "0"},
      {"RefNo", "NULL", Value, "Null"},
      {"IsFolder", "NULL", Bool, "false"},
      {"Caption", "NULL", Str, ""},
      {"RefNo", "'12'", Int, "12"},
      {"RefNo", "'abc'", Int, "'abc' is not a valid integer value for field 'RefNo'"},
      {"RefNo", "'abc'", Str, "'abc' is not a valid integer value for field 'RefNo'"},
      {"RefNo", "5000000000", Int, "'5000000000' is not a valid integer value for field 'RefNo'"},
      {"RefNo", "5000000000", Large, "5000000000"},
      {"RefNo", "7.0", Int, "7"},
      {"RefNo", "7.5", Int, "'7.5' is not a valid integer value for field 'RefNo'"},
      {"IsFolder", "1", Bool, "true"},
      {"IsFolder", "0", Bool, "false"},
      {"IsFolder", "'true'", Bool, "true"},
      {"IsFolder", "'False'", Bool, "false"},
      {"IsFolder", "'maybe'", Bool, "'maybe' is not a valid boolean value for field 'IsFolder'"},
      {"IsFolder", "1", Str, "True"},
      {"Caption", "42", Str, "42"},
      {"Caption", "'17'", Int, "17"},
  };
  TSideConnection Db(DbPath);
  // INTEGER affinity turns '12' into 12 on the way in; text that spells no
  // number ('abc') and numbers beyond 32 bits are kept as they are.
  Db.Exec("CREATE TABLE T (RefNo INTEGER, IsFolder BOOLEAN, Caption VARCHAR(20))");
  // Each case adds its own row, with the other columns left NULL. Rows are read back in the order
  // of insertion, so the loop below can walk cases and rows side by side.
  for (const TCase& C : Cases) Db.Exec(String("INSERT INTO T (") + C.Column + ") VALUES (" + C.Stored + ")");
  OpenTable();
  Table->First();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(String(C.Column) + " = " + C.Stored);
    try {
      EXPECT_EQ(C.Read(Table->FieldByName(C.Column)), C.Expected);
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Expected);
    }
    // Stands outside the try so that it also runs after a conversion error. Otherwise the rows
    // would fall behind the cases and later comparisons would use the wrong value.
    Table->Next();
  }
}

// Three stages: a write in browse mode is refused, a write that cannot be converted is refused and
// leaves the row unmodified, and good writes stay pending until Post puts them in the file.
TEST_F(FieldTest, WritesConvertToTheFieldsTypeAndNeedEditMode) {
  CreateDemo("(1,0,0,'a','')");
  OpenTable();
  TField* RefNo = Table->FieldByName("RefNo");
  try {
    RefNo->SetAsInteger(5);
    FAIL() << "no error outside edit mode";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "Table: Dataset not in edit or insert mode");
  }
  Table->Edit();
  try {
    RefNo->SetAsString("abc");
    FAIL() << "no conversion error";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'abc' is not a valid integer value for field 'RefNo'");
  }
  // The failed SetAsString must not count as a change; a later move would otherwise post a row
  // nobody altered.
  EXPECT_FALSE(Table->GetModified());
  RefNo->SetAsString("12");
  // The values are given in a type other than the field's on purpose: text for the boolean, a
  // number for the caption. The query after Post shows them stored as integer 1 and text 7.
  Table->FieldByName("IsFolder")->SetValue(Variant("true"));
  Table->FieldByName("Caption")->SetAsInteger(7);
  EXPECT_TRUE(Table->GetModified());
  EXPECT_EQ(RefNo->GetAsInteger(), 12);  // the pending value reads back
  Table->Post();
  // FileRows joins columns with commas and rows with semicolons. It shows what is in the file
  // rather than what the dataset holds in memory.
  EXPECT_EQ(FileRows("SELECT typeof(RefNo), RefNo, typeof(IsFolder), IsFolder, typeof(Caption), Caption FROM T"),
            "integer,12,integer,1,text,7");
}

// ---------------------------------------------------------------------------
// Moving, editing, inserting, deleting

class DataSetTest : public TDataFixture {};

// With three rows, the third Next has nowhere to go: it sets Eof and leaves row 3 current. That is
// why the loop sees each row once and the record number is still 3 afterwards.
TEST_F(DataSetTest, ScanVisitsEveryRowAndEndsOnTheLastWithEof) {
  CreateDemo();
  OpenTable();
  EXPECT_TRUE(Table->Bof());
  String Seen;
  for (Table->First(); !Table->Eof(); Table->Next()) Seen += Caption() + "|";
  EXPECT_EQ(Seen, "Letters|To Anna|Notes|");
  EXPECT_EQ(Table->GetRecNo(), 3);
  EXPECT_EQ(Caption(), "Notes");
  Table->Prior();
  EXPECT_FALSE(Table->Eof());
  // MoveBy returns the distance really moved. Prior went from row 3 to row 2, so of the five rows
  // asked for, one step back is possible and the answer is -1.
  EXPECT_EQ(Table->MoveBy(-5), -1);
  EXPECT_TRUE(Table->Bof());
  EXPECT_EQ(Table->GetRecNo(), 1);
}

// With no rows the record number is -1, and a field can still be read and is null instead of
// raising.
TEST_F(DataSetTest, EmptyTableIsAtBothEnds) {
  CreateDemo("");
  OpenTable();
  EXPECT_TRUE(Table->IsEmpty());
  EXPECT_TRUE(Table->Bof() && Table->Eof());
  Table->Next();
  EXPECT_TRUE(Table->Eof());
  EXPECT_EQ(Table->GetRecNo(), -1);
  EXPECT_TRUE(Table->FieldByName("RefNo")->IsNull());
}

// Every move (and Insert, Append, Close) first posts a modified row and
// cancels an unmodified one.
TEST_F(DataSetTest, MovesPostAModifiedRowAndCancelAnUnmodifiedOne) {
  // Insert and Append open a new row, so their entries cancel it to end in browse mode like the
  // others. GotoBookmark goes to the row it is already on, which shows that a move to the same
  // place settles the edit too.
  const std::vector<std::pair<const char*, std::function<void(TDataSet*)>>> Moves = {
      {"First", [](TDataSet* D) { D->First(); }},
      {"Next", [](TDataSet* D) { D->Next(); }},
      {"Prior", [](TDataSet* D) { D->Prior(); }},
      {"Last", [](TDataSet* D) { D->Last(); }},
      {"MoveBy", [](TDataSet* D) { D->MoveBy(1); }},
      {"Locate", [](TDataSet* D) { D->Locate("RefNo", 3, {}); }},
      {"GotoBookmark", [](TDataSet* D) { D->GotoBookmark(D->GetBookmark()); }},
      {"Refresh", [](TDataSet* D) { D->Refresh(); }},
      {"Insert", [](TDataSet* D) { D->Insert(); D->Cancel(); }},
      {"Append", [](TDataSet* D) { D->Append(); D->Cancel(); }},
      {"Close", [](TDataSet* D) { D->Close(); }},
  };
  CreateDemo();
  OpenTable();
  for (const auto& [Name, Move] : Moves) {
    SCOPED_TRACE(Name);
    if (!Table->GetActive()) Table->Open();
    ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
    // Read afresh in each round, because the round before has renamed the row: when Next is tried,
    // Caption is already "by First".
    const String Before = FileRows("SELECT Caption FROM T WHERE RefNo = 2");
    // First half: Edit without a change. The move must leave the file as it was and end the edit.
    Table->Edit();
    Move(Table);
    EXPECT_EQ(Table->GetState(), Table->GetActive() ? dsBrowse : dsInactive);
    EXPECT_EQ(FileRows("SELECT Caption FROM T WHERE RefNo = 2"), Before);

    // The first half may have ended with Close, and Locate needs an open table.
    if (!Table->GetActive()) Table->Open();
    ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
    // Second half: the same move with a changed Caption. The name of the move is written into the
    // row, so the value in the file shows that this very move posted it.
    Table->Edit();
    Table->FieldByName("Caption")->SetAsString(String("by ") + Name);
    Move(Table);
    EXPECT_EQ(Table->GetState(), Table->GetActive() ? dsBrowse : dsInactive);
    EXPECT_EQ(FileRows("SELECT Caption FROM T WHERE RefNo = 2"), String("by ") + Name);
  }
}

// Row numbers traced: Insert at row 2 makes the new row number 2 once posted and pushes "To Anna"
// to 3. That makes four rows, so the appended one becomes number 5.
TEST_F(DataSetTest, InsertStandsBeforeTheCurrentRowAndAppendAtTheEnd) {
  CreateDemo();
  OpenTable();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  Table->Insert();
  EXPECT_EQ(Table->GetState(), dsInsert);
  // Until it is posted the new row has no number, and the record count leaves it out.
  EXPECT_EQ(Table->GetRecNo(), -1);
  EXPECT_EQ(Table->GetRecordCount(), 3);  // the new row counts once posted
  EXPECT_TRUE(Table->FieldByName("Caption")->IsNull());
  Table->FieldByName("RefNo")->SetAsInteger(10);
  Table->FieldByName("Caption")->SetAsString("inserted");
  Table->Post();
  EXPECT_EQ(Table->GetRecNo(), 2);
  EXPECT_EQ(Caption(), "inserted");

  // Starting from the first row shows that Append goes to the end whatever row is current.
  Table->First();
  Table->Append();
  Table->FieldByName("Caption")->SetAsString("appended");
  Table->Post();
  EXPECT_EQ(Table->GetRecNo(), 5);

  String Order;
  for (Table->First(); !Table->Eof(); Table->Next()) Order += Caption() + "|";
  EXPECT_EQ(Order, "Letters|inserted|To Anna|Notes|appended|");
  // The file keeps its own order (rowid): the inserted row was written last but one.
  EXPECT_EQ(FileRows("SELECT Caption FROM T ORDER BY rowid"), "Letters;To Anna;Notes;inserted;appended");
}

// Insert and Append are both tried from row 2, and both must come back to it after Cancel, with
// the value typed into the new row lost.
TEST_F(DataSetTest, CancelDropsTheNewRowAndGoesBackToTheCurrentOne) {
  CreateDemo();
  OpenTable();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  for (bool Append : {false, true}) {
    Append ? Table->Append() : Table->Insert();
    Table->FieldByName("Caption")->SetAsString("gone");
    Table->Cancel();
    EXPECT_EQ(Table->GetState(), dsBrowse);
    EXPECT_EQ(Table->GetRecordCount(), 3);
    EXPECT_EQ(Caption(), "To Anna");
  }
  // Delete on a new row cancels it too.
  Table->Insert();
  // In insert mode Delete discards the unposted row and does not touch "To Anna", the row that was
  // current before. The count in the file confirms it.
  Table->Delete();
  EXPECT_EQ(Table->GetRecordCount(), 3);
  EXPECT_EQ(FileRows("SELECT count(*) FROM T"), "3");
}

// Traced on a, b, c, d: deleting b makes c current; deleting d, the last, falls back to c. Two
// more deletions remove c and then a, and a further Delete on the empty table raises.
TEST_F(DataSetTest, DeleteMakesTheNextRowCurrentOrThePreviousAfterTheLast) {
  CreateDemo("(1,0,0,'a',''),(2,0,0,'b',''),(3,0,0,'c',''),(4,0,0,'d','')");
  OpenTable();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  Table->Delete();
  EXPECT_EQ(Caption(), "c");
  Table->Last();
  Table->Delete();
  EXPECT_EQ(Caption(), "c");
  // The row is now the last one, but Eof stays false: it tells of an attempt to move past the end,
  // not of standing on the last row.
  EXPECT_FALSE(Table->Eof());
  EXPECT_EQ(FileRows("SELECT Caption FROM T ORDER BY rowid"), "a;c");
  Table->Delete();
  Table->Delete();
  EXPECT_TRUE(Table->IsEmpty());
  EXPECT_THROW(Table->Delete(), EDatabaseError);
}

TEST_F(DataSetTest, LocateMakesTheFirstMatchCurrentAndKeepsTheRowWhenNotFound) {
  CreateDemo("(5,0,0,'Alpha',''),(6,0,0,'beta',''),(7,0,0,'Beta',''),(8,0,0,'alphabet','')");
  OpenTable();
  Table->Last();
  // The search fails from the last row with Eof set, so that any movement, even away and back,
  // would show in Caption or Eof.
  EXPECT_FALSE(Table->Locate("RefNo", 42, {}));
  EXPECT_EQ(Caption(), "alphabet");
  EXPECT_TRUE(Table->Eof());  // nothing moved

  struct TCase {
    const char* Field;
    Variant Key;
    TLocateOptions Options;
    String Found;  // caption of the row found, "" when none
  };
  // The captions differ in case and length so that each option set picks another row: exact "Beta"
  // passes over "beta", partial "alpha" passes over "Alpha" and finds "alphabet", and adding
  // loCaseInsensitive brings "Alpha" first. The text key "7" matches the integer 7.
  const std::vector<TCase> Cases = {
      {"refno", 6, {}, "beta"},  // the name without regard to case
      {"RefNo", "7", {}, "Beta"},
      {"Caption", "Beta", {}, "Beta"},
      {"Caption", "BETA", {loCaseInsensitive}, "beta"},
      {"Caption", "alpha", {loPartialKey}, "alphabet"},
      {"Caption", "alpha", {loPartialKey, loCaseInsensitive}, "Alpha"},
      {"Caption", "alpha", {}, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(String(C.Field) + " " + ::testing::PrintToString(C.Key));
    // Each search starts on the last row, so a hit further up proves that Locate looks from the
    // top and not from the current row.
    Table->Last();
    EXPECT_EQ(Table->Locate(C.Field, C.Key, C.Options), !C.Found.empty());
    EXPECT_EQ(Caption(), C.Found.empty() ? "alphabet" : C.Found);
  }
  EXPECT_THROW(Table->Locate("Nope", 1, {}), EDatabaseError);
}

TEST_F(DataSetTest, FailedPostStaysInEditModeAndIsTriedAgainOnTheNextMove) {
  TSideConnection(DbPath).Exec(
      "CREATE TABLE T (RefNo INTEGER UNIQUE, Parent INTEGER, IsFolder BOOLEAN, Caption TEXT);"
      "INSERT INTO T VALUES (1,0,0,'a'),(2,0,0,'b');");
  OpenTable();
  // The last row has RefNo 2. Setting it to 1 collides with the first row, and the UNIQUE
  // constraint makes the post fail.
  Table->Last();
  Table->Edit();
  Table->FieldByName("RefNo")->SetAsInteger(1);
  try {
    Table->Post();
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_THAT(E.Message(), HasSubstr("Table: UNIQUE constraint failed: T.RefNo"));
  }
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_EQ(Table->FieldByName("RefNo")->GetAsInteger(), 1);  // still pending
  // First must settle the pending change before moving, so it tries the post again and raises the
  // same kind of error. The row stays in edit mode until the value is corrected or Cancel drops
  // it.
  EXPECT_THROW(Table->First(), EDatabaseError);
  EXPECT_EQ(Table->GetState(), dsEdit);
  Table->Cancel();
  EXPECT_EQ(Table->FieldByName("RefNo")->GetAsInteger(), 2);
  EXPECT_EQ(FileRows("SELECT RefNo FROM T ORDER BY rowid"), "1;2");
}

// ---------------------------------------------------------------------------
// Bookmarks and guards

TEST_F(DataSetTest, BookmarkLeadsBackAndAnAbsentOneLeadsNowhere) {
  CreateDemo();
  OpenTable();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  TBookmark B = Table->GetBookmark();
  ASSERT_TRUE(B.Assigned());
  Table->First();
  // The new row goes in before row 1 and pushes "To Anna" from row 2 to row 3. A bookmark that
  // remembered the row number would now lead to "Letters".
  Table->Insert();  // rows shift under a bookmark: it follows its row
  Table->FieldByName("Caption")->SetAsString("x");
  Table->Post();
  EXPECT_TRUE(Table->BookmarkValid(B));
  Table->GotoBookmark(B);
  EXPECT_EQ(Caption(), "To Anna");

  Table->Insert();
  // The row being inserted has not been posted, so there is nothing to mark and the bookmark comes
  // back unassigned.
  const TBookmark Absent = Table->GetBookmark();
  EXPECT_FALSE(Absent.Assigned());
  // Going to an assigned bookmark would cancel the unmodified new row. An unassigned one returns
  // before that, which is why the state is still dsInsert.
  Table->GotoBookmark(Absent);
  EXPECT_EQ(Table->GetState(), dsInsert);  // nothing at all happened

  // Cancel returns to "To Anna", the row B marks, and Delete then removes it. B is still assigned
  // but no longer valid, and going to it raises instead of picking some other row.
  Table->Cancel();
  Table->Delete();
  EXPECT_FALSE(Table->BookmarkValid(B));
  EXPECT_THROW(Table->GotoBookmark(B), EDatabaseError);
  // Resets the variable passed in, so B reads as unassigned afterwards.
  Table->FreeBookmark(B);
  EXPECT_FALSE(B.Assigned());
}

// The navigator's Insert followed by a look at the last row: the empty new
// row is abandoned and, having no bookmark, stays abandoned.
TEST_F(DataSetTest, BookmarkGuardGoesBackAlsoOnErrorsAndNotToAnAbsentRow) {
  CreateDemo();
  OpenTable();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  try {
    // The guard notes the row when it is made and returns to it in its destructor. Unwinding runs
    // the destructor too, so the row is restored although the block ends in an exception.
    TBookmarkGuard Guard(Table);
    Table->Last();
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Caption(), "To Anna");

  Table->Insert();
  {
    // Made while a new row is open, so the guard holds an unassigned bookmark. Last then cancels
    // the empty row, and the guard has no place to return to, which leaves "Notes" current.
    TBookmarkGuard Guard(Table);
    Table->Last();
    EXPECT_EQ(Table->GetState(), dsBrowse);
    // The largest RefNo is in the last row: 3 + 1 gives 4 as the next key.
    EXPECT_EQ((Table->FieldByName("RefNo")->GetValue() + 1).AsInteger(), 4);
  }
  EXPECT_EQ(Caption(), "Notes");
  EXPECT_EQ(Table->GetRecordCount(), 3);
}

// ---------------------------------------------------------------------------
// Data sources and links

class DataLinkTest : public TDataFixture {
protected:
  // Recording links append to this one list, so it also shows the order between several links. As
  // a member of the fixture it outlives the links, which are locals of the tests.
  std::vector<String> Log;
};

TEST_F(DataLinkTest, DisabledControlsHearNothingUntilTheLastEnableCatchesThemUp) {
  CreateDemo();
  OpenTable();
  TRecordingLink Link(Log, "L");
  Link.SetDataSource(Source);
  // Attaching to an open dataset already logs an activation, which is dropped here to leave just
  // what follows.
  Log.clear();
  Table->DisableControls();
  {
    // Disabling nests. When this inner guard ends, the outer DisableControls still holds, so
    // nothing may reach the link yet.
    TDisableControlsGuard Inner(Table);
    Table->Next();
    Table->Edit();
  }
  EXPECT_TRUE(Table->ControlsDisabled());
  Table->Next();  // posts nothing (unmodified), cancels
  Table->Edit();
  EXPECT_THAT(Log, ElementsAre());
  Table->EnableControls();
  EXPECT_FALSE(Table->ControlsDisabled());
  // The catch-up reports the final state, not the history: Edit ran twice with a Next between, yet
  // there is one "editing" and no scroll, followed by one general change.
  EXPECT_THAT(Log, ElementsAre("L:editing", "L:changed"));

  Log.clear();
  try {
    // The guard must enable controls again when the block is left by an exception; otherwise they
    // would stay silent for good. The Cancel inside shows up as the change to browsing.
    TDisableControlsGuard Guard(Table);
    Table->Cancel();
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(Log, ElementsAre("L:browsing", "L:changed"));
  EXPECT_FALSE(Table->ControlsDisabled());
}

TEST_F(DataLinkTest, ActiveChangedRunsOnlyWhenTheActiveStateFlips) {
  CreateDemo();
  TRecordingLink Link(Log, "L");
  Link.SetDataSource(Source);  // the dataset is closed: nothing
  EXPECT_THAT(Log, ElementsAre());
  OpenTable();
  Table->Next();
  Table->Edit();
  Table->Cancel();
  Table->Close();
  // The link was attached while the dataset was closed, so its first entry comes from the opening.
  // Moving and editing log other events but no further activation.
  EXPECT_THAT(Log, ElementsAre("L:active", "L:scrolled 1", "L:editing", "L:record *", "L:browsing", "L:changed",
                               "L:inactive"));

  Log.clear();
  Table->Open();
  Link.SetDataSource(nullptr);
  Link.SetDataSource(Source);
  Source->SetEnabled(false);
  Source->SetEnabled(true);
  Source->SetDataSet(nullptr);
  // Six ways to flip the state, one entry for each: open, detach the link, attach it, disable the
  // source, enable it, take the dataset away. Disabling a source thus looks to its links just like
  // closing the dataset.
  EXPECT_THAT(Log, ElementsAre("L:active", "L:inactive", "L:active", "L:inactive", "L:active", "L:inactive"));
}

// The demo's start-up: the tree's link is told first; when it raises, the
// links after it are not told and the table stays open.
TEST_F(DataLinkTest, LinksHearOfTheOpeningInOrderAndAnErrorStopsTheRest) {
  CreateDemo();
  TRecordingLink First(Log, "1"), Second(Log, "2"), Third(Log, "3");
  // The links are told in the order in which they were attached here.
  for (TRecordingLink* L : {&First, &Second, &Third}) L->SetDataSource(Source);
  OpenTable();
  EXPECT_THAT(Log, ElementsAre("1:active", "2:active", "3:active"));
  Table->Close();

  Log.clear();
  // The first link raises while it is being told of the opening, and the error comes out of Open
  // itself.
  First.RaiseOnActivation = true;
  try {
    Table->Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), "1 failed");
  }
  // Open is not undone by the error. The first link counts as active although it raised; the
  // second was never reached and remains inactive, so the Next below is heard by the first alone.
  EXPECT_TRUE(Table->GetActive());
  EXPECT_TRUE(First.GetActive());
  EXPECT_FALSE(Second.GetActive());
  Table->Next();
  EXPECT_THAT(Log, ElementsAre("1:active", "1:scrolled 1"));  // the others stay out
}

TEST_F(DataLinkTest, PendingInputOfAControlReachesTheRowBeforeAPost) {
  CreateDemo();
  OpenTable();
  TRecordingLink Memo(Log, "memo");
  Memo.SetDataSource(Source);
  // Stands for a control holding typed text that is not in the row yet. The handler runs when the
  // dataset asks its links for pending input, and writes that text into the field.
  Memo.OnUpdateData = [&] { Table->FieldByName("Caption")->SetAsString("typed"); };
  EXPECT_TRUE(Memo.Edit());
  EXPECT_EQ(Table->GetState(), dsEdit);
  {
    // A search with controls disabled still asks controls for their input.
    TDisableControlsGuard Guard(Table);
    // Locate has to settle row 1 before moving to row 3. If the input were not fetched first, the
    // row would look unmodified and be cancelled, and the typed text would be lost.
    Table->Locate("RefNo", 3, {});
  }
  EXPECT_EQ(FileRows("SELECT Caption FROM T WHERE RefNo = 1"), "typed");
}

TEST_F(DataLinkTest, MissingFieldMessagesNameTheOwner) {
  CreateDemo();
  OpenTable();
  TComponent Tree(nullptr);
  Tree.SetName("DBTV");
  TComponent Unnamed(nullptr);
  // The prefix is the name of the component passed as owner, or the dataset's name when the
  // dataset itself is asked. An owner without a name gives the message with no prefix and no
  // colon.
  const std::vector<std::pair<std::function<void()>, String>> Cases = {
      {[&] { GetFieldProperty(Table, &Tree, "Nope"); }, "DBTV: Field 'Nope' not found"},
      {[&] { GetFieldProperty(Table, &Unnamed, "Nope"); }, "Field 'Nope' not found"},
      {[&] { Table->FieldByName("Nope"); }, "Table: Field 'Nope' not found"},
  };
  for (const auto& [Call, Message] : Cases) {
    try {
      Call();
      ADD_FAILURE() << "no error for " << Message;
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.Message(), Message);
    }
  }
  // Field names match without regard to case and lead to the same field object. FindField answers
  // a missing name with nullptr where FieldByName raises.
  EXPECT_EQ(GetFieldProperty(Table, &Tree, "caption"), Table->FieldByName("Caption"));
  EXPECT_EQ(Table->FindField("Nope"), nullptr);
}

TEST_F(DataLinkTest, DestroyingTheDataSourceOrDataSetDeactivatesTheLinks) {
  CreateDemo();
  OpenTable();
  TRecordingLink Link(Log, "L");
  Link.SetDataSource(Source);
  // The dataset goes first: the source must forget it and the link must turn inactive, or both
  // would keep a pointer to a destroyed object.
  delete Table;
  EXPECT_FALSE(Link.GetActive());
  EXPECT_EQ(Source->GetDataSet(), nullptr);
  // The link is inactive already, so losing its source adds no second "inactive" to the log.
  delete Source;
  EXPECT_EQ(Link.GetDataSource(), nullptr);
  EXPECT_THAT(Log, ElementsAre("L:active", "L:inactive"));
}

// ---------------------------------------------------------------------------
// Locate on an integer column and MaxValue keep what they know of the column
// between calls; they must answer what reading every row would, whatever
// was changed in between.

class ColumnAidTest : public TDataFixture {
protected:
  // Every row's key as Locate compares it: nullopt when empty or no number.
  std::vector<std::optional<int64_t>> Keys() {
    std::vector<std::optional<int64_t>> Result;
    TField* Key = Table->FieldByName("RefNo");
    // The scan moves the dataset and leaves it on the last row with Eof set, so callers cannot
    // count on the current row afterwards.
    for (Table->First(); !Table->Eof(); Table->Next()) {
      try {
        const Variant V = Key->GetValue();
        Result.push_back(V.IsNull() ? std::nullopt : std::optional<int64_t>(V.AsLargeInt()));
      } catch (const EConvertError&) {
        Result.push_back(std::nullopt);
      }
    }
    return Result;
  }

  // Locate of each probe finds the first row reading in order finds.
  void ExpectLocateAgreesWithTheRows(const char* After) {
    SCOPED_TRACE(After);
    // The expected answers come from reading every row, independently of what Locate remembers of
    // the column.
    const std::vector<std::optional<int64_t>> Rows = Keys();
    // The probes mix keys that occur, keys that came or went in the steps, and absent ones. With
    // 0, an empty or unreadable key wrongly taken for zero would be noticed.
    for (const int64_t Probe : {0, 2, 5, 7, 9, 10, 11, 12, 99}) {
      // 0 means not found, which is free for this use because record numbers start at 1. It also
      // ends the loop at the first match.
      int Expected = 0;
      for (std::size_t I = 0; I < Rows.size() && !Expected; ++I)
        if (Rows[I] == Probe) Expected = static_cast<int>(I) + 1;
      EXPECT_EQ(Table->Locate("RefNo", Probe, {}) ? Table->GetRecNo() : 0, Expected) << "key " << Probe;
    }
  }

  // Rows are picked by Caption, so the steps do not lean on the integer search that is being
  // checked.
  void LocateCaption(const String& Value) { ASSERT_TRUE(Table->Locate("Caption", Value, {})); }
  // Works on the current row, so the caller locates it first. A null Variant empties the key.
  void SetKey(const Variant& Value) {
    Table->Edit();
    Table->FieldByName("RefNo")->SetValue(Value);
    Table->Post();
  }
};

TEST_F(ColumnAidTest, LocateByIntegerFindsTheFirstRowThatReadingEveryRowFinds) {
  // Keys 5 and 7 occur twice. After "a" changes from 5 to 10, the first 5 is "c" in row 3, and a
  // search that still led to row 1 would be wrong.
  CreateDemo("(5,0,0,'a',''),(7,0,0,'b',''),(5,0,0,'c',''),(' 9 ',0,0,'d',''),('x',0,0,'e',''),"
             "(NULL,0,0,'f',''),('',0,0,'g',''),(2.0,0,0,'h',''),(7,0,0,'i','')");
  OpenTable();
  ExpectLocateAgreesWithTheRows("opening");
  LocateCaption("a");
  SetKey(10);
  ExpectLocateAgreesWithTheRows("a key changed: the second row of a key comes first");
  // The new row also gets 7 and stands before "b", so it must become the first 7, at row 2, while
  // later rows move down by one.
  LocateCaption("b");
  Table->Insert();
  Table->FieldByName("RefNo")->SetAsInteger(7);
  Table->FieldByName("Caption")->SetAsString("inserted");
  Table->Post();
  ExpectLocateAgreesWithTheRows("a row inserted in the middle: the rows after it moved");
  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(11);
  Table->Post();
  ExpectLocateAgreesWithTheRows("a row appended");
  LocateCaption("c");
  Table->Delete();
  LocateCaption("inserted");
  Table->Delete();
  ExpectLocateAgreesWithTheRows("rows deleted");
  // Written through another connection, so the dataset learns of it only by reading the rows
  // again. Refresh must also drop what was remembered of the column.
  TSideConnection(DbPath, omExisting).Exec("UPDATE T SET RefNo = 12 WHERE Caption = 'e'");
  Table->Refresh();
  ExpectLocateAgreesWithTheRows("rows read again");
  LocateCaption("h");
  SetKey(Variant());
  ExpectLocateAgreesWithTheRows("a key emptied");
  Table->Close();
  Table->Open();
  // Asks for the index ahead of the first search; the answers must be the same as when Locate is
  // simply called.
  Table->PrepareLocate("RefNo");
  ExpectLocateAgreesWithTheRows("opened again, the index made at once");
  EXPECT_THROW(Table->PrepareLocate("Nope"), EDatabaseError);
}

// Rows sharing a key: whichever of them goes, comes or changes its key,
// Locate finds the first of those left, in dataset order.
TEST_F(ColumnAidTest, AGroupOfEqualKeysKeepsItsFirstRowThroughEveryChange) {
  std::string Values;
  for (int I = 0; I < 40; ++I) {
    // Rows divisible by four get 7, the ones after them 5, and the rest 5, 7 or 9. For example r1
    // gets 5 and r3 gets 5 + 2 * 0 = 5, so once r1 is deleted r3 is the first 5.
    const int Key = I % 4 == 0 ? 7 : I % 4 == 1 ? 5 : 5 + 2 * (I % 3);
    Values += (Values.empty() ? "(" : ",(") + std::to_string(Key) + ",0,0,'r" + std::to_string(I) + "','')";
  }
  CreateDemo(Values);
  OpenTable();
  ExpectLocateAgreesWithTheRows("opening");
  struct TStep {
    const char* What;
    std::function<void()> Do;
  };
  // The steps build on each other and must keep their order: "first five", for instance, has to be
  // inserted before it can change its key. Captions name the rows because record numbers shift.
  const TStep Steps[] = {
      {"the first row of a group deleted", [&] { LocateCaption("r1"); Table->Delete(); }},
      {"the first row left of it changes its key", [&] { LocateCaption("r2"); SetKey(10); }},
      {"a row of the group in the middle deleted", [&] { LocateCaption("r9"); Table->Delete(); }},
      {"a row inserted before the group, with its key",
       [&] {
         // r0 is the very first row here, so the row inserted before it comes ahead of all others
         // with key 5.
         LocateCaption("r0");
         Table->Insert();
         Table->FieldByName("RefNo")->SetAsInteger(5);
         Table->FieldByName("Caption")->SetAsString("first five");
         Table->Post();
       }},
      {"a later row takes the group's key", [&] { LocateCaption("r38"); SetKey(5); }},
      {"the new first row leaves the group", [&] { LocateCaption("first five"); SetKey(11); }},
      {"every row of another group deleted but its last",
       [&] {
         for (const char* Caption : {"r0", "r4", "r8", "r12", "r16", "r20", "r24", "r28", "r32"}) {
           LocateCaption(Caption);
           Table->Delete();
         }
       }},
      {"the last row of that group leaves it", [&] { LocateCaption("r36"); SetKey(99); }},
  };
  for (const TStep& Step : Steps) {
    Step.Do();
    ExpectLocateAgreesWithTheRows(Step.What);
  }
}

// Deletions are held back from the index and folded in together once there
// are many: a long run of them, then deletions mixed with rows inserted in
// the middle and keys changed, checked against the rows at every step count.
TEST_F(ColumnAidTest, LocateAgreesWithTheRowsThroughThousandsOfDeletions) {
  constexpr int Rows = 3000;
  // The seed is fixed so that a failing run can be repeated with the same standard library.
  std::mt19937 Random(20261215);
  std::vector<int> Keys(Rows);
  // The unique keys run from 101 to 3099 (row 1 gets 1 + 100). That leaves 99 free as a key that
  // is never found, and the new keys from 100000 up cannot collide.
  for (int I = 0; I < Rows; ++I) Keys[I] = I % 10 == 0 ? 7 : I + 100;  // a group of 300 among unique keys
  std::shuffle(Keys.begin(), Keys.end(), Random);
  std::string Values;
  for (int I = 0; I < Rows; ++I)
    Values += (I ? ",(" : "(") + std::to_string(Keys[I]) + ",0,0,'r" + std::to_string(I) + "','')";
  // Thousands of writes, each synced: in memory where the machine has it.
  const TTempDir Memory(TTempDir::TPlace::Memory);
  // Has to be set before the table is created and opened, since both go by DbPath.
  DbPath = Memory.File("data.db");
  CreateDemo(Values);
  OpenTable();
  // The index exists before the first deletion, so all the changes below have to be carried into
  // it.
  Table->PrepareLocate("RefNo");
  int NextKey = 100000;
  const auto Check = [&](int Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    // Needs this->, because the local vector Keys hides the member function.
    const std::vector<std::optional<int64_t>> Now = this->Keys();
    // emplace leaves an existing entry alone, so for a repeated key the map keeps its first row,
    // just what Locate should find.
    std::map<int64_t, int> First;
    for (std::size_t I = 0; I < Now.size(); ++I)
      if (Now[I]) First.emplace(*Now[I], static_cast<int>(I) + 1);
    int Checked = 0;
    for (const auto& [Key, RecNo] : First) {
      // Reading all rows is cheap next to searching for every key, so one key in seven is tried,
      // plus the big group with key 7 each time.
      if (Checked++ % 7 != 0 && Key != 7) continue;
      ASSERT_TRUE(Table->Locate("RefNo", Key, {})) << "key " << Key;
      ASSERT_EQ(Table->GetRecNo(), RecNo) << "key " << Key;
    }
    EXPECT_FALSE(Table->Locate("RefNo", 99, {}));
  };
  // Goes by position and not by Locate, so choosing a row does not use the index under test.
  const auto GoTo = [&](int RecNo) {
    Table->First();
    Table->MoveBy(RecNo - 1);
  };
  // The first 1100 steps only delete, from 3000 rows down to 1900. The other 700 hold 18
  // insertions, 24 key changes and 658 deletions, ending at 1260 rows, so there is always a row to
  // pick.
  for (int Step = 1; Step <= 1800; ++Step) {
    const int Count = Table->GetRecordCount();
    GoTo(std::uniform_int_distribution<int>(1, Count)(Random));
    // Tested before the multiples of 25, so step 1200, a multiple of both, inserts. Step 1120
    // inserts a 7 because it divides by 80, and step 1160 a fresh key.
    if (Step > 1100 && Step % 40 == 0) {
      Table->Insert();
      Table->FieldByName("RefNo")->SetAsInteger(Step % 80 == 0 ? 7 : NextKey++);
      Table->FieldByName("Caption")->SetAsString("inserted");
      Table->Post();
    } else if (Step > 1100 && Step % 25 == 0) {
      // Step 1150 divides by 50 and moves a row into the group of 7s; step 1125 does not and gives
      // the row a fresh key.
      SetKey(Step % 50 == 0 ? 7 : NextKey++);
    } else {
      Table->Delete();
    }
    // Up to step 1100 the step number equals the number of rows deleted, so these extra checks
    // look at the index just before, at and just after 1024 deletions.
    if (Step % 100 == 0 || Step == 1023 || Step == 1024 || Step == 1025) Check(Step);
    // An ASSERT inside Check leaves only that lambda, so the loop has to look for failures itself
    // to stop at the first bad step.
    if (HasFailure()) break;
  }
  // Closed here because Memory is a local: it is destroyed when the test body ends, before the
  // fixture and its table.
  Table->Close();
}

TEST_F(ColumnAidTest, MaxValueFollowsEveryChangeAndRaisesForAValueThatIsNoNumber) {
  CreateDemo("(5,0,0,'a',''),(9,0,0,'b',''),(NULL,0,0,'c',''),(' 7 ',0,0,'d','')");
  OpenTable();
  TField* Key = Table->FieldByName("RefNo");
  Table->PrepareMaxValue(Key);
  // The empty key in row "c" is passed over, and ' 7 ' counts as 7, so the largest of 5, 9 and 7
  // is 9.
  EXPECT_EQ(Table->MaxValue(Key), Variant(9));
  LocateCaption("b");
  // The largest key itself shrinks from 9 to 3. The remembered maximum is then useless, and the
  // answer has to come from the remaining 5, 3 and 7.
  SetKey(3);
  EXPECT_EQ(Table->MaxValue(Key), Variant(7)) << "the largest changed: the rows are read again";
  Table->Append();
  Key->SetAsInteger(12);
  Table->Post();
  EXPECT_EQ(Table->MaxValue(Key), Variant(12));
  // The appended row is still current, so this removes the 12 and the maximum falls back to 7.
  Table->Delete();
  EXPECT_EQ(Table->MaxValue(Key), Variant(7));

  // Comes in from outside and is seen after Refresh. MaxValue must raise for it with the field's
  // own message instead of skipping the row.
  TSideConnection(DbPath, omExisting).Exec("INSERT INTO T VALUES ('abc',0,0,'bad','')");
  Table->Refresh();
  try {
    Table->MaxValue(Key);
    ADD_FAILURE() << "no error for a key that is no number";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'abc' is not a valid integer value for field 'RefNo'");
  }
  // With the bad row gone MaxValue works again, so the earlier error must not be remembered.
  LocateCaption("bad");
  Table->Delete();
  EXPECT_EQ(Table->MaxValue(Key), Variant(7));

  EXPECT_EQ(Table->MaxValue(Table->FieldByName("Caption")), Variant("d")) << "text by its bytes";
  EXPECT_THROW(Table->MaxValue(nullptr), EDatabaseError);
  while (!Table->IsEmpty()) Table->Delete();
  // An empty table has no maximum, and the answer is null rather than 0 or an error.
  EXPECT_TRUE(Table->MaxValue(Key).IsNull());
}

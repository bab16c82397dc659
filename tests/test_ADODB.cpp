// TADOTable over SQLite files: connection strings, opening failures,
// write-through, read-only files and quoted identifiers.

#include "platform/ADODB.h"

#include "DataFixture.h"
#include "FaultVfs.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

using namespace TestDb;
using ::testing::HasSubstr;

// Runs Table against SQLite files on disk and compares two views of the data: what the component
// shows, and what FileRows or a side query finds in the file. A test first makes the schema
// through CreateDemo or a TSideConnection, then opens Table, moves and edits through its fields,
// and reads the file again while Table is often still open. Table and DbPath are shared with the
// fixture, so the schema has to exist before OpenTable. Expected opening failures go through
// OpenError, which turns the exception into text that tables of cases can compare.
class ADOTableTest : public TDataFixture {
protected:
  // The message of the error Open raises; "" when it opens.
  String OpenError() {
    // Only EDatabaseError becomes text. Any other exception leaves this helper and fails the test
    // that called it.
    try {
      Table->Open();
      return "";
    } catch (const EDatabaseError& E) {
      // A failed Open must leave the table closed and without fields, so each failing case of the
      // callers checks this as well.
      EXPECT_FALSE(Table->GetActive());
      EXPECT_EQ(Table->FieldCount(), 0);
      return E.Message();
    }
  }
};

TEST_F(ADOTableTest, ConnectionStringKeysIgnoreCaseAndUnknownKeys) {
  CreateDemo();
  Table->SetTableName("T");
  struct TCase {
    String Connection;
    String Error;  // part of the message; "" when it opens
  };
  // The second case mixes key case, puts blanks around the key and the path, and adds a Mode key
  // that must be ignored. The third quotes the path. The fourth names the right file but a
  // provider that is refused, and the fifth has a provider and no Data Source.
  const std::vector<TCase> Cases = {
      {ConnectionString(DbPath), ""},
      {"provider=sqlite; DATA SOURCE = " + DbPath + " ;Mode=Share Deny None", ""},
      {"Data Source=\"" + DbPath + "\";Provider=SQLite3", ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + DbPath,
       "Table: Provider 'Microsoft.Jet.OLEDB.4.0' is not available"},
      {"Provider=SQLite;Persist Security Info=False", "Table: The connection string names no database"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Connection);
    Table->SetConnectionString(C.Connection);
    const String Error = OpenError();
    // The empty string needs a comparison of its own: HasSubstr("") matches every message, so a
    // failed opening would pass unnoticed.
    if (C.Error.empty()) EXPECT_EQ(Error, "");
    else EXPECT_THAT(Error, HasSubstr(C.Error));
    // This also runs after an opening that failed, so Close has to accept a table that is already
    // closed.
    Table->Close();
  }
}

TEST_F(ADOTableTest, OpeningFailuresSayWhatIsWrong) {
  // Only the name is made here. No file is written under it, which the last check of the test
  // relies on.
  const String Missing = Dir.File("missing.db");
  const String Garbage = Dir.File("garbage.db");
  std::ofstream(Garbage) << "this is no database, just some text that is long enough to be read as a header......";
  CreateDemo();
  // Every name of the row id taken by a column, and no primary key: no way
  // to tell one row from another.
  TSideConnection(DbPath).Exec("CREATE TABLE Anonymous (rowid TEXT, _rowid_ TEXT, oid TEXT)");
  struct TCase {
    String File, TableName, Error;
  };
  // The first three cases fail because of the file, the last three because of the table name in a
  // good file. The Anonymous case needs the table created above, in which all three row id names
  // are ordinary columns.
  const std::vector<TCase> Cases = {
      {Missing, "T", "Database file not found: '" + Missing + "'"},
      {Dir.Path(), "T", "is a directory"},
      {Garbage, "T", "file is not a database"},
      {DbPath, "Nope", "no such table: Nope"},
      {DbPath, "Anonymous", "no row id and no primary key"},
      {DbPath, "", "TableName is empty"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File + " " + C.TableName);
    Table->SetConnectionString(ConnectionString(C.File));
    Table->SetTableName(C.TableName);
    EXPECT_THAT(OpenError(), HasSubstr(C.Error));
  }
  // SQLite's plain open call creates a file that is not there, so the error message alone would
  // not show that the disk was left as it was.
  EXPECT_FALSE(std::filesystem::exists(Missing)) << "a missing database must not be created";
}

TEST_F(ADOTableTest, PostAndDeleteAreWrittenThroughAtOnce) {
  CreateDemo();
  OpenTable();
  // The demo rows are Letters, To Anna and Notes, so the edit below turns Notes into Renamed.
  Table->Last();
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("Renamed");
  Table->Post();
  // The file is read while Table is still open, so the change must have been written by Post and
  // not by a later Close.
  EXPECT_EQ(FileRows(), "1,0,1,Letters;2,1,0,To Anna;3,0,0,Renamed");

  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(4);
  Table->FieldByName("Parent")->SetAsInteger(1);
  Table->FieldByName("IsFolder")->SetAsBoolean(true);
  // Five blanks must reach the file as they are: trimming them, or taking them for an empty value,
  // would change the end of the next expected string.
  Table->FieldByName("Caption")->SetAsString("     ");
  Table->Post();
  EXPECT_EQ(FileRows(), "1,0,1,Letters;2,1,0,To Anna;3,0,0,Renamed;4,1,1,     ");

  Table->First();
  // Deletes Letters, RefNo 1. Row 2 stays although its Parent is 1, since the table deletes just
  // the current row, and the row after the deleted one becomes current.
  Table->Delete();
  EXPECT_EQ(FileRows(), "2,1,0,To Anna;3,0,0,Renamed;4,1,1,     ");
  EXPECT_EQ(Caption(), "To Anna");
}

// The current row's readers and a row image apart from it follow the same
// rules for whatever a column holds: integers at and beyond 32 bits, as
// flags, text spelling numbers, blanks, reals, NULL. The readers of the
// current row take a shorter way for plain integers; it must end where the
// rules do, errors included.
TEST_F(ADOTableTest, TheCurrentRowReadsAsARowImageDoes) {
  // SQLite converts values by the declared column type. In N, '42' is stored as the integer 42 and
  // 2.0 as 2, while 2.5 stays a real and the blanks stay text. In S the numbers become text. The
  // rows therefore cover each kind of stored value, not just what the literals look like.
  TSideConnection(DbPath).Exec(
      "CREATE TABLE T (N INTEGER, F BOOLEAN, S TEXT);"
      "INSERT INTO T VALUES (0, 0, 0), (1, 1, 1), (-1, -1, -1), (2147483647, 2, 7), (-2147483648, 5, ''),"
      "(2147483648, 2147483648, 'x'), (-9223372036854775808, -9223372036854775807, '12'), (NULL, NULL, NULL),"
      "('42', 'yes', 3.5), ('  ', ' ', 'no'), (2.0, 0.5, 9223372036854775807), (2.5, 'maybe', -0.0)");
  OpenTable();
  // What a reader gives: its value, or the error it raises.
  const auto Outcome = [](const auto& Read) -> std::string {
    try {
      // to_string lets one lambda serve 32-bit, 64-bit and boolean readers; true becomes "1".
      return std::to_string(Read());
    } catch (const Exception& E) {
      // The message is part of the result, so two readers that both fail but say different things
      // count as different.
      return "error: " + E.Message();
    }
  };
  int Record = 0;
  for (Table->First(); !Table->Eof(); Table->Next()) {
    // GetRow counts records from 1, so the number is raised before it is used. It has to step
    // together with Next, or the image and the current row would be different rows.
    ++Record;
    TRowImage Image;
    ASSERT_TRUE(Table->GetRow(Record, Image));
    for (const char* Name : {"N", "F", "S"}) {
      TField* Field = Table->FieldByName(Name);
      SCOPED_TRACE("row " + std::to_string(Record) + ", column " + Name);
      EXPECT_EQ(Outcome([&] { return Field->GetAsInteger(); }), Outcome([&] { return Image.GetAsInteger(Field); }));
      EXPECT_EQ(Outcome([&] { return Field->GetAsLargeInt(); }), Outcome([&] { return Image.GetAsLargeInt(Field); }));
      EXPECT_EQ(Outcome([&] { return Field->GetAsBoolean(); }), Outcome([&] { return Image.GetAsBoolean(Field); }));
    }
  }
  // Without this count, a loop that ended early or never ran would pass with nothing compared.
  EXPECT_EQ(Record, 12);
  // A row being edited reads what was typed, not what is stored.
  Table->First();
  Table->Edit();
  Table->FieldByName("N")->SetAsInteger(77);
  Table->FieldByName("F")->SetAsBoolean(true);
  EXPECT_EQ(Table->FieldByName("N")->GetAsInteger(), 77);
  EXPECT_EQ(Table->FieldByName("N")->GetAsLargeInt(), 77);
  EXPECT_TRUE(Table->FieldByName("F")->GetAsBoolean());
  EXPECT_EQ(Table->FieldByName("F")->GetAsInteger(), 1);
  // Cancel drops the typed 77 and true, so the readers must return to the stored 0 and 0 of the
  // first row.
  Table->Cancel();
  EXPECT_EQ(Table->FieldByName("N")->GetAsInteger(), 0);
  EXPECT_FALSE(Table->FieldByName("F")->GetAsBoolean());
}

// A table of many row ids is read in two halves on two connections at once,
// the halves' stores joined. Every row must read as the one connection of a
// write-ahead log's file reads it, the same rows in the same order: row ids
// with gaps in both halves, and an upper half whose columns hold what the
// lower half's do not (integers beyond 32 bits, text in a column of
// integers, a fraction among flags, blobs, integers and NULL among labels, a
// memo only there), so that joining widens every kind of column. A writer
// holding its reserved lock meanwhile changes nothing read.
TEST_F(ADOTableTest, ALargeTableReadInTwoHalvesReadsAsOneConnectionReadsIt) {
  const String Wal = Dir.File("wal.db");
  TSideConnection(DbPath).Exec(
      "CREATE TABLE T (RefNo INTEGER, Parent INTEGER, IsFolder BOOLEAN, Caption VARCHAR(255), Memo MEMO);"
      "WITH RECURSIVE C(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM C WHERE I < 240000) "
      "INSERT INTO T (rowid, RefNo, Parent, IsFolder, Caption, Memo) SELECT I, "
      "CASE WHEN I > 120000 AND I % 97 = 0 THEN 3000000000 + I ELSE I END, "
      "CASE WHEN I > 120000 AND I % 89 = 0 THEN 'p' || I ELSE I / 3 END, "
      "CASE WHEN I > 120000 AND I % 83 = 0 THEN 0.5 ELSE I % 2 END, "
      "CASE WHEN I % 79 = 0 THEN NULL WHEN I > 120000 AND I % 73 = 0 THEN CAST('blob' || I AS BLOB) "
      "WHEN I > 120000 AND I % 71 = 0 THEN I ELSE 'label ' || I END, "
      "CASE WHEN I > 120000 AND I % 7 = 0 THEN 'memo ' || I END FROM C;"
      "DELETE FROM T WHERE rowid BETWEEN 50000 AND 50999 OR rowid BETWEEN 170000 AND 170999;"
      "VACUUM INTO '" + Wal + "'");
  TSideConnection(Wal, omExisting).Exec("PRAGMA journal_mode = WAL");
  TSideConnection Writer(DbPath, omExisting);
  Writer.Exec("BEGIN IMMEDIATE; INSERT INTO T (rowid, RefNo) VALUES (250000, 1); DELETE FROM T WHERE rowid = 3");
  OpenTable();
  Writer.Exec("ROLLBACK");
  auto* Reference = new TADOTable(&Owner);
  Reference->SetConnectionString(ConnectionString(Wal));
  Reference->SetTableName("T");
  Reference->Open();

  ASSERT_EQ(Table->GetRecordCount(), 238000);
  ASSERT_EQ(Reference->GetRecordCount(), Table->GetRecordCount());
  // A cell as the field reads it: its value, or the error it raises.
  const auto Read = [](const TRowImage& Row, TField* Field) -> std::string {
    try {
      if (Row.IsNull(Field)) return "null";
      return Row.GetValue(Field).AsString() + " (" + std::to_string(static_cast<int>(Row.GetValue(Field).Type())) + ")";
    } catch (const Exception& E) {
      return "error: " + E.Message();
    }
  };
  const char* const Names[] = {"RefNo", "Parent", "IsFolder", "Caption", "Memo"};
  for (int Record = 1; Record <= Table->GetRecordCount(); ++Record) {
    TRowImage Mine, Theirs;
    ASSERT_TRUE(Table->GetRow(Record, Mine));
    ASSERT_TRUE(Reference->GetRow(Record, Theirs));
    for (const char* Name : Names)
      ASSERT_EQ(Read(Mine, Table->FieldByName(Name)), Read(Theirs, Reference->FieldByName(Name)))
          << "record " << Record << ", " << Name;
  }
  // The joined store's index finds a key of each half.
  ASSERT_TRUE(Table->Locate("RefNo", Variant(int64_t{120000}), {}));
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "label 120000");
  ASSERT_TRUE(Table->Locate("RefNo", Variant(int64_t{3000000000} + 120183), {}));
  EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "memo 120183");
}

// The second connection failing at its first read, or part of the way into
// its half: the table's own connection reads that half itself, and every
// row is there once, in order.
TEST_F(ADOTableTest, ALargeTableWhoseSecondReaderFailsIsReadWholeByTheFirst) {
  TSideConnection(DbPath).Exec(
      "CREATE TABLE T (RefNo INTEGER, Caption VARCHAR(255));"
      "WITH RECURSIVE C(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM C WHERE I < 240000) "
      "INSERT INTO T (rowid, RefNo, Caption) SELECT I, I, 'label ' || I FROM C");
  for (const int ReadsFirst : {0, 40}) {
    SCOPED_TRACE("the second connection fails after " + std::to_string(ReadsFirst) + " reads");
    Testing::TFaultVfs Vfs;
    Vfs.FailReaders(ReadsFirst);
    OpenTable();
    EXPECT_GT(Vfs.Failures(), 0) << "the second connection did not read";
    ASSERT_EQ(Table->GetRecordCount(), 240000);
    TRowImage Row;
    for (int Record = 1; Record <= 240000; ++Record) {
      ASSERT_TRUE(Table->GetRow(Record, Row));
      ASSERT_EQ(Row.GetAsInteger(Table->FieldByName("RefNo")), Record);
    }
    ASSERT_TRUE(Table->Locate("RefNo", Variant(int64_t{239999}), {}));
    EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "label 239999");
    Table->Close();
  }
}

TEST_F(ADOTableTest, PostedRowShowsWhatTheFileHoldsDefaultsIncluded) {
  TSideConnection(DbPath).Exec("CREATE TABLE T (RefNo INTEGER, Caption TEXT DEFAULT 'untitled', Flag BOOLEAN DEFAULT 0)");
  OpenTable();
  // Caption and Flag stay unset. SQLite applies a DEFAULT only to columns an INSERT leaves out;
  // writing NULL for them would store NULL and lose both defaults.
  Table->Append();
  Table->FieldByName("RefNo")->SetAsString("7");
  Table->Post();
  // Neither this text nor the flag was set through a field, so the posted row has to take them
  // over from the file.
  EXPECT_EQ(Caption(), "untitled");
  EXPECT_FALSE(Table->FieldByName("Flag")->IsNull());
  EXPECT_EQ(FileRows("SELECT RefNo, Caption, Flag FROM T"), "7,untitled,0");
}

TEST_F(ADOTableTest, LargeTextIsReadForTheCurrentRowAndWrittenBack) {
  CreateDemo("(1,0,0,'a','first memo'),(2,0,0,'b',NULL),(3,0,0,'c','third memo')");
  OpenTable();
  // One field object serves the whole test: it reads whichever row is current, so it stays valid
  // while the table moves.
  TField* Memo = Table->FieldByName("Memo");
  EXPECT_EQ(Memo->GetDataType(), ftMemo);
  String Seen;
  for (Table->First(); !Table->Eof(); Table->Next()) Seen += Memo->GetAsString() + "|";
  // The NULL memo of row 2 reads as an empty string, which leaves two bars side by side.
  EXPECT_EQ(Seen, "first memo||third memo|");
  TSideConnection(DbPath).Exec("UPDATE T SET Memo = 'changed elsewhere' WHERE RefNo = 1");
  Table->First();
  EXPECT_EQ(Memo->GetAsString(), "changed elsewhere");  // not held in the snapshot
  Table->Edit();
  Memo->SetAsString(String(100000, 'x'));
  Table->Post();
  EXPECT_EQ(Memo->GetAsString().size(), 100000u);
  // SQLite itself counts the characters, so this checks the stored text and not what the field
  // remembers.
  EXPECT_EQ(FileRows("SELECT length(Memo) FROM T WHERE RefNo = 1"), "100000");
}

// A data link that reads the named columns in every row, as a tree does.
class TManyRowsLink : public TDataLink {
public:
  explicit TManyRowsLink(std::vector<String> Names) : FNames(std::move(Names)) {}
  bool ColumnsOfEveryRow(std::vector<String>& Names) const override {
    // Adds to the list without clearing it, so names that are already in it are kept.
    Names.insert(Names.end(), FNames.begin(), FNames.end());
    return true;
  }

private:
  std::vector<String> FNames;
};

// With a control of many rows on the table, its snapshot holds the columns
// that control reads and the key, whatever the others are declared as: a
// memo declared TEXT and a number are read for the row that asks, and
// written back as any. Without such a control every column is held.
TEST_F(ADOTableTest, OnlyTheColumnsAControlReadsInEveryRowAreHeldForEveryRow) {
  TSideConnection(DbPath).Exec(
      "CREATE TABLE T (Id INTEGER PRIMARY KEY, RefNo INTEGER, Caption TEXT, Memo TEXT, Extra INTEGER);"
      "INSERT INTO T VALUES (1, 10, 'a', 'first', 100), (2, 20, 'b', 'second', 200)");
  // The name "refno" is in lower case on purpose: the column is declared as RefNo and must still
  // be found.
  TManyRowsLink Link({"refno", "Caption"});
  // The link is attached while the table is closed. The second half of the test also changes it
  // only between Close and OpenTable.
  Link.SetDataSource(Source);
  OpenTable();
  // Reads through a row image and not the current row, so it shows what the snapshot holds. A
  // column that is not held looks like NULL there and prints as "-".
  const auto Held = [&](int RecNo) {
    TRowImage Row;
    EXPECT_TRUE(Table->GetRow(RecNo, Row));
    String Text;
    for (const char* Name : {"Id", "RefNo", "Caption", "Memo", "Extra"})
      Text += (Row.IsNull(Table->FieldByName(Name)) ? String("-") : Row.GetValue(Table->FieldByName(Name)).AsString()) + " ";
    return Text;
  };
  // Id is held though the link does not name it, because it is the key. Memo and Extra have values
  // in the file, 'second' and 200, but are not in the snapshot.
  EXPECT_EQ(Held(2), "2 20 b - - ");
  TField* Memo = Table->FieldByName("Memo");
  TField* Extra = Table->FieldByName("Extra");
  Table->Last();
  EXPECT_EQ(Memo->GetAsString(), "second");
  EXPECT_EQ(Extra->GetAsInteger(), 200);
  Table->First();
  EXPECT_EQ(Memo->GetAsString(), "first");
  Table->Edit();
  Memo->SetAsString("typed");
  Extra->SetAsInteger(101);
  Table->Post();
  EXPECT_EQ(FileRows("SELECT Memo, Extra FROM T ORDER BY Id"), "typed,101;second,200");
  EXPECT_EQ(Memo->GetAsString(), "typed");

  Table->Close();
  Link.SetDataSource(nullptr);
  OpenTable();
  EXPECT_EQ(Held(2), "2 20 b second 200 ");
}

TEST_F(ADOTableTest, RefreshReadsRowsAddedElsewhereAndKeepsTheCurrentRow) {
  CreateDemo();
  OpenTable();
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  {
    // The block ends the side connection before Refresh reads the file again.
    TSideConnection Other(DbPath);
    Other.Exec("INSERT INTO T VALUES (9,0,0,'Other','');DELETE FROM T WHERE RefNo = 1");
  }
  Table->Refresh();
  // Three rows, less one, plus one, is three again, so the count alone would not prove a refresh.
  // The captions below do.
  EXPECT_EQ(Table->GetRecordCount(), 3);
  // To Anna was the second row and is now the first: the current row is found again by its
  // identity, not by its position.
  EXPECT_EQ(Caption(), "To Anna");
  Table->Last();
  EXPECT_EQ(Caption(), "Other");
}

// A row deleted by another program cannot be updated: the error says so and
// the edit stays pending.
TEST_F(ADOTableTest, UpdatingARowGoneFromTheFileFails) {
  CreateDemo();
  OpenTable();
  TSideConnection(DbPath).Exec("DELETE FROM T WHERE RefNo = 1");
  // The table has not been refreshed and still shows the deleted row, so Edit succeeds and the
  // loss comes out at Post.
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("x");
  // An UPDATE that matches no row is not an error to SQLite, so Post has to notice by itself that
  // nothing was changed.
  EXPECT_THROW(Table->Post(), EDatabaseError);
  EXPECT_EQ(Table->GetState(), dsEdit);
  Table->Cancel();
}

TEST_F(ADOTableTest, FailedWriteIsRolledBack) {
  TSideConnection Db(DbPath);
  // The trigger copies each new caption into a NOT NULL column, so a row without a caption is good
  // for T but fails in Audit, after the insert into T has begun.
  Db.Exec(
      "CREATE TABLE T (RefNo INTEGER, Caption TEXT);"
      "CREATE TABLE Audit (Caption TEXT NOT NULL);"
      "CREATE TRIGGER T_Audit AFTER INSERT ON T BEGIN INSERT INTO Audit VALUES (NEW.Caption); END;");
  OpenTable();
  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(1);  // no caption: the trigger's insert fails
  try {
    Table->Post();
    FAIL() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_THAT(E.Message(), HasSubstr("NOT NULL constraint failed: Audit.Caption"));
  }
  EXPECT_EQ(Table->GetState(), dsInsert);
  EXPECT_EQ(Db.Query("SELECT count(*) FROM T"), "0");
  // The failed row is still pending with RefNo 1, so filling in the caption is enough for the
  // second Post.
  Table->FieldByName("Caption")->SetAsString("now");
  Table->Post();
  EXPECT_EQ(Db.Query("SELECT RefNo, Caption FROM T; "), "1,now");
}

TEST_F(ADOTableTest, ReadOnlyFileOrDirectoryOpensAndRefusesEveryWrite) {
  CreateDemo();
  // The file comes first and the folder second. Both must open for reading and refuse writes, each
  // with its own cause.
  for (const bool ReadOnlyDirectory : {false, true}) {
    SCOPED_TRACE(ReadOnlyDirectory ? "directory" : "file");
    const auto Target = std::filesystem::path(ReadOnlyDirectory ? Dir.Path() : DbPath);
    std::filesystem::permissions(Target, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    OpenTable();
    EXPECT_FALSE(Table->CanModify());
    EXPECT_EQ(Table->GetRecordCount(), 3);
    for (const auto& Write : std::vector<std::function<void()>>{
             [&] { Table->Edit(); }, [&] { Table->Append(); }, [&] { Table->Insert(); }, [&] { Table->Delete(); }}) {
      // The message names what cannot be written.
      const String Cause = ReadOnlyDirectory
                               ? "the folder '" + Dir.Path() + "' cannot be written, and the database writes its journal there"
                               : "the file '" + DbPath + "' is read-only";
      try {
        Write();
        // ADD_FAILURE lets the test go on, where FAIL would return at once and leave the write
        // permission taken away.
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Table: Cannot modify a read-only dataset: " + Cause);
      }
      EXPECT_EQ(Table->GetReadOnlyReason(), Cause);
      EXPECT_EQ(Table->GetState(), dsBrowse);
    }
    Table->Close();
    // The write bit comes back before the next round, so that the second round is refused because
    // of the folder and not because of the file.
    std::filesystem::permissions(Target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  // The file and folder can be written again here, so the refusal now comes from the ReadOnly
  // property alone.
  Table->SetReadOnly(true);
  OpenTable();
  EXPECT_FALSE(Table->CanModify());
  EXPECT_THROW(Table->Edit(), EDatabaseError);
  EXPECT_EQ(FileRows(), "1,0,1,Letters;2,1,0,To Anna;3,0,0,Notes");
}

TEST_F(ADOTableTest, NamesWithQuotesAndSpacesAreQuotedAndCannotRunSql) {
  TSideConnection Db(DbPath);
  // A doubled quote inside a quoted SQL name stands for one quote, so the table is called my "odd"
  // table. The brackets hold a column name with a semicolon.
  Db.Exec(R"(CREATE TABLE "my ""odd"" table" ("the ""key""" INTEGER, "rowid" TEXT, [label; x] TEXT);)"
          R"(INSERT INTO "my ""odd"" table" VALUES (1, 'r', 'one');)"
          "CREATE TABLE T (RefNo INTEGER);");
  // The name is passed plain, without SQL quoting. Quoting it is the component's work.
  OpenTable(R"(my "odd" table)");
  EXPECT_EQ(Table->FieldByName(R"(the "key")")->GetAsInteger(), 1);
  EXPECT_EQ(Table->FieldByName("rowid")->GetAsString(), "r");  // a column may take the row id's name
  Table->Edit();
  Table->FieldByName("label; x")->SetAsString("Robert'); DROP TABLE T;--");
  Table->Post();
  Table->Append();
  Table->FieldByName(R"(the "key")")->SetAsInteger(2);
  Table->Post();
  Table->First();
  Table->Delete();
  // The row with key 1 is gone and the appended one has no label, which Query prints as "-".
  EXPECT_EQ(Db.Query(R"(SELECT "the ""key""", "label; x" FROM "my ""odd"" table")"), "2,-");
  Table->Close();

  // Each text must be taken as one long table name, so the error is a missing table and nothing
  // after the semicolon runs.
  for (const String Hostile : {R"(T"; DROP TABLE T; --)", "T; DROP TABLE T"}) {
    Table->SetTableName(Hostile);
    EXPECT_THAT(OpenError(), HasSubstr("no such table"));
  }
  // Asks the schema and not T itself, so a dropped table would give "0" in place of an error. It
  // covers the label typed above as well as the two table names.
  EXPECT_EQ(Db.Query("SELECT count(*) FROM sqlite_schema WHERE name = 'T'"), "1");
}

TEST(ADOTableRegistration, PublishesWhatFormsStore) {
  for (const auto& [Class, Property] : std::vector<std::pair<const char*, const char*>>{
           {"TADOTable", "ConnectionString"}, {"TADOTable", "TableName"}, {"TADOTable", "CursorType"},
           {"TADOTable", "ReadOnly"}, {"TDataSource", "DataSet"}, {"TDataSource", "Enabled"}}) {
    SCOPED_TRACE(String(Class) + "." + Property);
    const TClassInfo* Info = FindClass(Class);
    ASSERT_NE(Info, nullptr);
    EXPECT_NE(Info->FindProperty(Property), nullptr);
  }
  // Owner destroys the created table at the end of the test, so the table is not deleted here.
  TComponent Owner(nullptr);
  auto* Table = dynamic_cast<TADOTable*>(GetClass("TADOTable").Create(&Owner));
  ASSERT_NE(Table, nullptr);
  const TPropInfo* Cursor = GetClass("TADOTable").FindProperty("CursorType");
  TPropertyValue Value;
  // An enumeration travels as an integer in TPropertyValue. The getter below shows that it arrives
  // as the same cursor type.
  Value.Integer = ctStatic;
  Cursor->Write(Table, Value);
  EXPECT_EQ(Table->GetCursorType(), ctStatic);
}

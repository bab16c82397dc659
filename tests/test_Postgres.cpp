// What only a server has: connection strings and passwords, the libpq
// layer's streaming read, the server's own types and rights, and a server
// that goes away under the table (backend ended, restarted, stopped), on a
// throwaway PostgreSQL server of this program's own.

#include "platform/ADODB.h"
#include "platform/Forms.h"

#include "DataFixture.h"
#include "PgServer.h"
#include "Pq_p.h"
#include "TableEngine_p.h"
#include "TestDatabase.h"
#include "Testing.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <poll.h>

#include <QTimer>

using namespace TestDb;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sets an environment variable for the guard's lifetime.
class TEnvironment {
public:
  TEnvironment(const char* Name, const std::string& Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old, FHadOld = true;
    setenv(Name, Value.c_str(), 1);
  }
  ~TEnvironment() {
    if (FHadOld) setenv(FName, FOld.c_str(), 1);
    else unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHadOld = false;
};

class PostgresTest : public ::testing::Test {
protected:
  PostgresTest() {
    Table->SetName("Table");
    Source->SetDataSet(Table);
  }
  TestPg::TSideConnection& Side() {
    if (!FSide) FSide = std::make_unique<TestPg::TSideConnection>(Db.ConnInfo());
    return *FSide;
  }
  void CreateDemo(const std::vector<TRow>& Rows = {{1, 0, true, "Letters", "m1"}, {2, 1, false, "To Anna", "m2"},
                                                   {3, 0, false, "Notes", "m3"}}) {
    TestPg::CreateTable(Db.ConnInfo(), Rows);
  }
  void Open(const std::string& Connection = "", const std::string& Name = DemoTable) {
    Table->SetConnectionString(Connection.empty() ? Db.ConnectionString() : Connection);
    Table->SetTableName(Name);
    Table->Open();
  }
  void Rename(int Key, const std::string& Caption) {
    ASSERT_TRUE(Table->Locate("RefNo", Key, {}));
    Table->Edit();
    Table->FieldByName("Caption")->SetAsString(Caption);
    Table->Post();
  }
  // On a connection of their own: the server may have restarted since the last.
  std::string Captions() { return TestPg::TSideConnection(Db.ConnInfo()).Query("SELECT \"Caption\" FROM \"DBTreeviewTable\" ORDER BY \"RefNo\""); }
  // The server process that serves the table, found by the name its
  // connection gives itself.
  int TableBackend() {
    return std::stoi(TestPg::TSideConnection(Db.ConnInfo()).Query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND application_name = 'Brackenfold'"));
  }

  TestPg::TDatabase Db;
  TComponent Owner{nullptr};
  TADOTable* Table = new TADOTable(&Owner);
  TDataSource* Source = new TDataSource(&Owner);

private:
  std::unique_ptr<TestPg::TSideConnection> FSide;
};

}  // namespace

TEST(PostgresConnectionString, MessagesShowItWithoutThePassword) {
  struct TCase {
    std::string ConnInfo;
    std::vector<std::string> Shown;
  };
  const std::vector<TCase> Cases{
      {"host=/tmp/x dbname=notes user=ann password=s3cret", {"host=/tmp/x", "dbname=notes", "user=ann"}},
      {"host=db password='s3cret with spaces' dbname='my notes'", {"host=db", "dbname='my notes'"}},
      {"postgresql://ann:s3cret@db.example.org:5433/notes?sslmode=disable",
       {"user=ann", "host=db.example.org", "port=5433", "dbname=notes", "sslmode=disable"}},
      {"postgresql://ann:s3cret@/notes?host=/tmp/x", {"host=/tmp/x", "dbname=notes"}},
      {"notes", {"dbname=notes"}},
      // libpq's own message would quote the part it cannot read.
      {"host=db password=s3cret junk", {"cannot read"}},
      {"postgresql://ann:s3cret@db/notes?nonsense=1", {"cannot read"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.ConnInfo);
    const std::string Safe = Pq::SafeConnectionString(C.ConnInfo);
    EXPECT_THAT(Safe, Not(HasSubstr("s3cret")));
    for (const std::string& Part : C.Shown) EXPECT_THAT(Safe, HasSubstr(Part));
  }
}

TEST_F(PostgresTest, ConnectionFailuresSayWhereAndNeverShowThePassword) {
  CreateDemo();
  const std::string Nowhere = "/tmp/brackenfold-no-server-here";
  struct TCase {
    std::string DataSource;
    std::vector<std::string> Said;
  };
  const std::vector<TCase> Cases{
      {"host=" + Nowhere + " dbname=x user=ann password=s3cret", {"Cannot connect to", Nowhere, "user=ann"}},
      {"postgresql://ann:s3cret@/x?host=" + Nowhere, {"Cannot connect to", Nowhere}},
      {"host=" + Nowhere + " password=s3cret junk", {"Cannot connect to", "cannot read", "missing"}},
      {Db.ConnInfo() + " password=s3cret", {"Cannot open table \"Nope\"", "no such table"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.DataSource);
    const std::string Error = ErrorOf([&] { Open("Provider=PostgreSQL;Data Source=\"" + C.DataSource + "\"", "Nope"); });
    EXPECT_THAT(Error, Not(HasSubstr("s3cret")));
    for (const std::string& Part : C.Said) EXPECT_THAT(Error, HasSubstr(Part));
    EXPECT_FALSE(Table->GetActive());
  }
}

// A role that must give a password: from the connection string, from
// PGPASSWORD, from the password file (~/.pgpass), as libpq reads them; a
// wrong one is refused without being shown.
TEST_F(PostgresTest, PasswordsComeFromWhereLibpqLooks) {
  CreateDemo();
  Side().Exec("CREATE ROLE alice LOGIN PASSWORD 'Open-Sesame-42'");
  Side().Exec("GRANT SELECT ON \"DBTreeviewTable\" TO alice");
  const std::string Hba = TestPg::Server().Folder() + "/data/pg_hba.conf";
  {
    std::ifstream In(Hba);
    const std::string Old((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::ofstream(Hba) << "local all alice scram-sha-256\n" << Old;
  }
  Side().Exec("SELECT pg_reload_conf()");
  const std::string Alice = "host=" + TestPg::Server().Folder() + " dbname=" + Db.Name() + " user=alice";
  const auto OpenAs = [&](const std::string& ConnInfo) {
    return ErrorOf([&] {
      Table->Close();
      Open("Provider=PostgreSQL;Data Source=\"" + ConnInfo + "\"");
    });
  };

  const std::string Wrong = OpenAs(Alice + " password=Wrong-Guess-17");
  EXPECT_THAT(Wrong, HasSubstr("password authentication failed for user \"alice\""));
  EXPECT_THAT(Wrong, Not(HasSubstr("Wrong-Guess-17")));
  EXPECT_EQ(OpenAs(Alice + " password=Open-Sesame-42"), "");
  EXPECT_EQ(Table->GetRecordCount(), 3);
  {
    TEnvironment Password("PGPASSWORD", "Open-Sesame-42");
    EXPECT_EQ(OpenAs(Alice), "");
  }
  TTempDir Home;
  {
    std::ofstream(Home.File(".pgpass")) << "*:*:*:alice:Open-Sesame-42\n";
    std::filesystem::permissions(Home.File(".pgpass"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TEnvironment HomeDir("HOME", Home.Path());
    EXPECT_EQ(OpenAs(Alice), "");
  }
  EXPECT_THAT(OpenAs(Alice), HasSubstr("no password supplied"));
  Table->Close();
  std::ofstream(Hba) << "local all all trust\n";
  Side().Exec("SELECT pg_reload_conf()");
}

// A large table is read in two halves of its pages at once, the second
// connection on the first's snapshot: every row once, in the order of their
// places, none that another client has not committed, and the rows it
// deleted without committing still there.
TEST_F(PostgresTest, ALargeTableReadInTwoHalvesReadsEveryRowOnceFromOneSnapshot) {
  Side().Exec(
      "CREATE TABLE big (\"RefNo\" integer, \"Parent\" integer, \"IsFolder\" boolean, \"Caption\" varchar(255), "
      "\"Memo\" text);"
      "INSERT INTO big SELECT i, i / 3, i % 2 = 0, CASE WHEN i % 79 = 0 THEN NULL ELSE 'label ' || i END, "
      "CASE WHEN i % 7 = 0 THEN 'memo ' || i END FROM generate_series(1, 240000) AS i;"
      "DELETE FROM big WHERE \"RefNo\" BETWEEN 50000 AND 50999 OR \"RefNo\" BETWEEN 170000 AND 170999;"
      "ANALYZE big");
  TestPg::TSideConnection Writer(Db.ConnInfo());
  Writer.Exec("BEGIN; INSERT INTO big VALUES (999999, 0, false, 'uncommitted', NULL); DELETE FROM big WHERE \"RefNo\" = 3");
  Open("", "big");
  Writer.Exec("ROLLBACK");

  std::stringstream Expected(Side().Query(
      "SELECT \"RefNo\", \"Parent\", \"IsFolder\"::int, \"Caption\", \"Memo\" FROM big ORDER BY ctid"));
  const auto Text = [](TField* Field) { return Field->IsNull() ? std::string("-") : std::string(Field->GetAsString()); };
  int Records = 0;
  for (Table->First(); !Table->Eof(); Table->Next()) {
    std::string Want;
    ASSERT_TRUE(std::getline(Expected, Want, ';')) << "more rows read than the table holds, at " << Records;
    const std::string Got = Text(Table->FieldByName("RefNo")) + "," + Text(Table->FieldByName("Parent")) + "," +
                            (Table->FieldByName("IsFolder")->GetAsBoolean() ? "1" : "0") + "," +
                            Text(Table->FieldByName("Caption")) + "," + Text(Table->FieldByName("Memo"));
    ASSERT_EQ(Got, Want) << "record " << Records + 1;
    ++Records;
  }
  EXPECT_EQ(Records, 238000);
  ASSERT_TRUE(Table->Locate("RefNo", 239999, {}));
  EXPECT_EQ(Table->FieldByName("Caption")->GetAsString(), "label 239999");
}

TEST_F(PostgresTest, ServerTypesMapToFieldsAndOthersReadAndWriteAsText) {
  Side().Exec(
      "CREATE TABLE \"T\" (id uuid PRIMARY KEY, small smallint, single real, amount numeric(10,2), day date, "
      "code char(3), free varchar, doc jsonb);"
      "INSERT INTO \"T\" VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', -32768, 1.5, 3.14, '2024-02-29', 'ab', "
      "'unbounded', '{\"k\": [1, 2]}')");
  Open("", "T");
  const std::vector<std::pair<std::string, TFieldType>> Types{{"id", ftString},   {"small", ftInteger}, {"single", ftFloat},
                                                              {"amount", ftString}, {"day", ftString},  {"code", ftString},
                                                              {"free", ftString}, {"doc", ftString}};
  for (const auto& [Name, Type] : Types) EXPECT_EQ(Table->FieldByName(Name)->GetDataType(), Type) << Name;
  EXPECT_EQ(Table->FieldByName("small")->GetAsInteger(), -32768);
  EXPECT_EQ(Table->FieldByName("single")->GetAsFloat(), 1.5);
  EXPECT_EQ(Table->FieldByName("amount")->GetAsString(), "3.14");
  EXPECT_EQ(Table->FieldByName("day")->GetAsString(), "2024-02-29");
  EXPECT_EQ(Table->FieldByName("code")->GetAsString(), "ab ");
  EXPECT_EQ(Table->FieldByName("doc")->GetAsString(), "{\"k\": [1, 2]}");
  // A row named by a key of another type than integer.
  Table->Edit();
  Table->FieldByName("amount")->SetAsString("2.5");
  Table->FieldByName("day")->SetAsString("2025-01-31");
  Table->Post();
  EXPECT_EQ(Table->FieldByName("amount")->GetAsString(), "2.50") << "the row as the server stored it";
  EXPECT_EQ(Side().Query("SELECT amount, day FROM \"T\""), "2.50,2025-01-31");
  Table->Edit();
  Table->FieldByName("day")->SetAsString("not a date");
  EXPECT_THAT(ErrorOf([&] { Table->Post(); }), HasSubstr("invalid input syntax for type date"));
  Table->Cancel();
  Table->Delete();
  EXPECT_EQ(Side().Query("SELECT count(*) FROM \"T\""), "0");
}

TEST_F(PostgresTest, CompositeKeyNamesTheRowAlsoAfterAKeyColumnChanged) {
  Side().Exec("CREATE TABLE \"T\" (a integer, b text, v text, PRIMARY KEY (b, a));"
              "INSERT INTO \"T\" VALUES (1, 'x', 'one'), (1, 'y', 'two'), (2, 'x', 'three')");
  Open("", "T");
  ASSERT_TRUE(Table->Locate("v", "two", {}));
  EXPECT_EQ(Table->FieldByName("b")->GetDataType(), ftMemo) << "text, but held: it is part of the key";
  Table->Edit();
  Table->FieldByName("b")->SetAsString("z");
  Table->Post();
  Table->Edit();
  Table->FieldByName("v")->SetAsString("two, moved");
  Table->Post();
  ASSERT_TRUE(Table->Locate("v", "three", {}));
  Table->Delete();
  EXPECT_EQ(Side().Query("SELECT a, b, v FROM \"T\" ORDER BY v"), "1,x,one;1,z,two, moved");
}

TEST_F(PostgresTest, ViewsAndTablesTheUserMayNotChangeOpenReadOnlySayingWhy) {
  CreateDemo();
  Side().Exec("CREATE VIEW \"Folders\" AS SELECT * FROM \"DBTreeviewTable\" WHERE \"IsFolder\";"
              "CREATE ROLE reader LOGIN; GRANT SELECT ON \"DBTreeviewTable\" TO reader");
  struct TCase {
    std::string Connection, Table, Why;
    int Rows;
  };
  const std::vector<TCase> Cases{
      {Db.ConnectionString(), "Folders", "\"Folders\" is a view", 1},
      {"Provider=PostgreSQL;Data Source=\"" + Db.ConnInfo() + " user=reader\"", DemoTable,
       "the user may not change \"DBTreeviewTable\"", 3},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Table);
    Open(C.Connection, C.Table);
    EXPECT_FALSE(Table->CanModify());
    EXPECT_EQ(Table->GetRecordCount(), C.Rows);
    EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "m1");
    EXPECT_THAT(ErrorOf([&] { Table->Edit(); }), HasSubstr(C.Why));
    Table->Close();
  }
}

TEST_F(PostgresTest, StreamingReadTakesEmptyTablesAndTablesOfLargeTextOnly) {
  Side().Exec("CREATE TABLE \"Empty\" (k integer PRIMARY KEY, t text);"
              "CREATE TABLE \"OnlyText\" (k text PRIMARY KEY, t text);"
              "INSERT INTO \"OnlyText\" SELECT 'k' || i, repeat('x', i) FROM generate_series(1, 2000) i");
  Open("", "Empty");
  EXPECT_EQ(Table->GetRecordCount(), 0);
  Table->Append();
  Table->FieldByName("k")->SetAsInteger(1);
  Table->Post();
  EXPECT_EQ(Side().Query("SELECT k FROM \"Empty\""), "1");
  Table->Close();
  Open("", "OnlyText");
  EXPECT_EQ(Table->GetRecordCount(), 2000);
  ASSERT_TRUE(Table->Locate("k", "k1999", {}));
  EXPECT_EQ(Table->FieldByName("t")->GetAsString().size(), 1999u);
}

// The libpq layer on its own: the rows of a binary COPY as the server
// sends them, and a copy left early leaves the connection usable.
TEST_F(PostgresTest, BinaryCopyRowsAndACopyLeftEarly) {
  Pq::TConnection C(Db.ConnInfo());
  {
    Pq::TBinaryRows Rows(C, "COPY (SELECT i, i::int8 * 4294967296, i % 2 = 0, 'r' || i, NULL::int, ''::text "
                            "FROM generate_series(-2, 2) i) TO STDOUT (FORMAT binary)");
    std::string Seen;
    while (Rows.Next()) {
      ASSERT_EQ(Rows.FieldCount(), 6);
      Seen += std::to_string(Pq::DecodeInteger(Rows.Bytes(0))) + "," + std::to_string(Pq::DecodeInteger(Rows.Bytes(1))) +
              "," + std::to_string(Pq::DecodeInteger(Rows.Bytes(2))) + "," + std::string(Rows.Bytes(3)) + "," +
              (Rows.IsNull(4) ? "null" : "value") + "," + (Rows.IsNull(5) ? "null" : "empty") + ";";
    }
    EXPECT_EQ(Seen,
              "-2,-8589934592,1,r-2,null,empty;-1,-4294967296,0,r-1,null,empty;0,0,1,r0,null,empty;"
              "1,4294967296,0,r1,null,empty;2,8589934592,1,r2,null,empty;");
  }
  {
    Pq::TBinaryRows Rows(C, "COPY (SELECT i FROM generate_series(1, 100000) i) TO STDOUT (FORMAT binary)");
    ASSERT_TRUE(Rows.Next());
  }
  EXPECT_EQ(std::string(C.Query("SELECT 41 + 1").Text(0, 0)), "42");
  try {
    Pq::TBinaryRows Rows(C, "COPY (SELECT 1 / (i - 3) FROM generate_series(1, 5) i) TO STDOUT (FORMAT binary)");
    while (Rows.Next()) {
    }
    ADD_FAILURE() << "no error";
  } catch (const Pq::EServerError& E) {
    EXPECT_EQ(E.SqlState(), "22012");
    EXPECT_THAT(E.Message(), HasSubstr("division by zero"));
  }
  EXPECT_EQ(std::string(C.Query("SELECT $1::int + 1", {Variant(41)}).Text(0, 0)), "42");
}

// The connection goes while nothing is under way: the backend ended by an
// administrator, or the whole server restarted. The next action connects
// again and does what it was asked.
TEST_F(PostgresTest, ConnectionLostBetweenActionsCostsTheUserNothing) {
  CreateDemo();
  const std::vector<std::pair<std::string, std::function<void()>>> Faults{
      {"backend ended", [&] { TestPg::TSideConnection(Db.ConnInfo()).Query("SELECT pg_terminate_backend(" + std::to_string(TableBackend()) + ")"); }},
      {"server restarted",
       [&] {
         TestPg::Server().Stop();
         TestPg::Server().Start();
       }},
  };
  Open();
  int Round = 0;
  for (const auto& [Name, Fault] : Faults) {
    SCOPED_TRACE(Name);
    Fault();
    ++Round;
    Rename(2, "After " + Name);
    EXPECT_EQ(Captions(), "Letters;After " + Name + ";Notes");
    Fault();
    ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
    EXPECT_EQ(Table->FieldByName("Memo")->GetAsString(), "m3") << "the memo read on demand";
  }
  EXPECT_EQ(Round, 2);
}

// The server stopped: every write is refused with a message that says so,
// nothing is written, the edit stays pending; once the server is back the
// same Post goes through.
TEST_F(PostgresTest, ServerGoneRefusesClearlyAndTheNextActionReconnects) {
  CreateDemo();
  Open();
  // An edit reads the row's memo: with the server gone it cannot begin.
  ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
  TestPg::Server().Stop();
  EXPECT_THAT(ErrorOf([&] { Table->Edit(); }), HasSubstr("The connection to the server is lost"));
  EXPECT_EQ(Table->GetState(), dsBrowse);
  TestPg::Server().Start();
  ASSERT_TRUE(Table->Locate("RefNo", 1, {}));
  Table->Edit();
  TestPg::Server().Stop();
  Table->FieldByName("Caption")->SetAsString("Offline");
  const std::string Error = ErrorOf([&] { Table->Post(); });
  EXPECT_THAT(Error, HasSubstr("connection to the server"));
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_EQ(Table->GetRecordCount(), 3);
  EXPECT_THAT(ErrorOf([&] { Table->Post(); }), HasSubstr("Cannot connect to"));
  TestPg::Server().Start();
  EXPECT_EQ(Captions(), "Letters;To Anna;Notes");
  Table->Post();
  EXPECT_EQ(Captions(), "Offline;To Anna;Notes");
}

// The backend ended while it writes (a trigger holds the update until the
// test has ended it): the change is not half made, the user is told, and
// the next Post, once the trigger is gone, writes it.
TEST_F(PostgresTest, ConnectionLostDuringAWriteWritesNothing) {
  CreateDemo();
  Side().Exec(
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(30); RETURN NEW; END $$;"
      "CREATE TRIGGER slow BEFORE UPDATE ON \"DBTreeviewTable\" FOR EACH ROW EXECUTE FUNCTION slow()");
  Open();
  const int Backend = TableBackend();
  std::thread Killer([&] {
    TestPg::TSideConnection Own(Db.ConnInfo());
    for (int I = 0; I < 600; ++I) {
      if (Own.Query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(Backend) +
                    " AND wait_event = 'PgSleep'") == "1")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Own.Query("SELECT pg_terminate_backend(" + std::to_string(Backend) + ")");
  });
  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  Table->Edit();
  Table->FieldByName("Caption")->SetAsString("Half");
  const std::string Error = ErrorOf([&] { Table->Post(); });
  Killer.join();
  EXPECT_THAT(Error, HasSubstr("The connection to the server was lost: nothing was written"));
  EXPECT_EQ(Table->GetState(), dsEdit);
  EXPECT_EQ(Captions(), "Letters;To Anna;Notes");
  Side().Exec("DROP TRIGGER slow ON \"DBTreeviewTable\"");
  Table->Post();
  EXPECT_EQ(Captions(), "Letters;To Anna;Half");
}

// The engine hears of others' changes through the trigger demo/postgres.sql
// makes: its socket wakes, and its data version moves on, once; its own
// writes, a transaction rolled back and a table without the trigger bring
// no news (without the trigger the application coming to the front counts
// as news); a connection lost and made anew reports that news may have
// been missed; inside a write it cannot tell, so the checks read the table.
TEST_F(PostgresTest, EngineHearsOthersChangesThroughTheDemosTrigger) {
  const auto Readable = [](int Socket) {
    pollfd P{Socket, POLLIN, 0};
    return Socket >= 0 && ::poll(&P, 1, 5000) == 1;
  };
  {
    CreateDemo();
    auto Silent = dbengine::OpenPostgresTable(Db.ConnInfo(), DemoTable);
    EXPECT_EQ(Silent->ChangeSocket(), -1);
    dbengine::TRowStore Rows(static_cast<int>(Silent->Columns().size()));
    const uint64_t Read = Silent->ReadAll(Rows);
    Side().Exec("UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'x' WHERE \"RefNo\" = 1");
    EXPECT_EQ(Silent->DataVersion(), Read) << "not told";
    Silent->Activated();
    const uint64_t Activated = Silent->DataVersion();
    EXPECT_NE(Activated, Read) << "the application came to the front";
    EXPECT_EQ(Silent->DataVersion(), Activated) << "once";
    Side().Exec("DROP TABLE \"DBTreeviewTable\"");
  }
  std::ifstream Script(TEST_SOURCE_DIR "/../demo/postgres.sql");
  std::stringstream Text;
  Text << Script.rdbuf();
  Side().Exec(Text.str());

  auto Engine = dbengine::OpenPostgresTable(Db.ConnInfo(), DemoTable);
  ASSERT_GE(Engine->ChangeSocket(), 0);
  dbengine::TRowStore Rows(static_cast<int>(Engine->Columns().size()));
  const uint64_t Read = Engine->ReadAll(Rows);
  EXPECT_EQ(Engine->DataVersion(), Read);

  Side().Exec("UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'Jardin' WHERE \"RefNo\" = 1");
  EXPECT_TRUE(Readable(Engine->ChangeSocket()));
  uint64_t Now = Engine->DataVersion();
  EXPECT_NE(Now, Read);
  EXPECT_EQ(Engine->DataVersion(), Now) << "told once";
  Engine->Activated();
  EXPECT_EQ(Engine->DataVersion(), Now) << "a table that is told does not guess";

  {
    dbengine::TTransaction Own(*Engine);
    EXPECT_NE(Engine->DataVersion(), Now) << "inside a write the engine cannot tell";
    dbengine::TRowAddress Where;
    Where.Columns = {0};
    Where.Values = {Rows.Get(0, 0)};
    EXPECT_EQ(Engine->UpdateRow(Where, {3}, {Variant("Own write")}).Outcome, dbengine::TWriteOutcome::Written);
    Own.Commit();
  }
  Side().Exec("BEGIN; DELETE FROM \"DBTreeviewTable\"; ROLLBACK");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Engine->DataVersion(), Now) << "its own write, and a rollback, are no news";

  const std::string Backend = std::to_string(TableBackend());
  TestPg::TSideConnection(Db.ConnInfo()).Query("SELECT pg_terminate_backend(" + Backend + ", 5000)");
  EXPECT_TRUE(Readable(Engine->ChangeSocket())) << "the server closed it";
  EXPECT_NE(Engine->DataVersion(), Now) << "a connection made anew may have missed news";
  Now = Engine->DataVersion();
  EXPECT_NE(std::to_string(TableBackend()), Backend);
  Side().Exec("INSERT INTO \"DBTreeviewTable\" VALUES (99, 0, false, 'New', NULL)");
  EXPECT_TRUE(Readable(Engine->ChangeSocket()));
  EXPECT_NE(Engine->DataVersion(), Now);
}

// The table takes in what another client committed: at once through the
// demo's trigger (no timer running: only the notification can tell it),
// and without the trigger when the application becomes active.
TEST_F(PostgresTest, TheTableFollowsOthersAtOnceWithTheTriggerAndOnActivationWithout) {
  // By key: a server keeps no order of rows that lasts past an update.
  const auto Held = [&] {
    std::map<int64_t, std::string> ByKey;
    for (Table->First(); !Table->Eof(); Table->Next())
      ByKey[Table->FieldByName("RefNo")->GetAsLargeInt()] = Table->FieldByName("Caption")->GetAsString();
    std::string Text;
    for (const auto& [Key, Caption] : ByKey) Text += Caption + ";";
    return Text;
  };
  const auto Settled = [&](const std::string& Expected) {
    return Testing::WaitFor([&] { return Held() == Expected; });
  };
  CreateDemo();
  TForm Form(nullptr);
  Testing::ShowForm(&Form);
  Table->SetRefreshInterval(0);
  Open();
  Side().Exec("UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'Silent' WHERE \"RefNo\" = 1");
  Testing::WaitFor([] { return false; }, 300);
  EXPECT_EQ(Held(), "Letters;To Anna;Notes;") << "without the trigger nothing tells the table";
  Testing::SwitchAwayAndBack(&Form);
  EXPECT_TRUE(Settled("Silent;To Anna;Notes;")) << Held();

  Table->Close();
  Side().Exec(TestPg::NotifyTrigger());
  Open();
  Side().Exec("UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'Heard' WHERE \"RefNo\" = 3");
  EXPECT_TRUE(Settled("Silent;To Anna;Heard;")) << Held();
  // Heard again after the connection was made anew.
  TestPg::TSideConnection(Db.ConnInfo()).Query("SELECT pg_terminate_backend(" + std::to_string(TableBackend()) + ", 5000)");
  Side().Exec("UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'Again' WHERE \"RefNo\" = 3");
  EXPECT_TRUE(Settled("Silent;To Anna;Again;")) << Held();
}

// Another client is in the middle of a write to the table (its row lock
// and its table lock held): the rename waits for it with the window alive
// (timers run, the wait cursor shows), and goes through once it committed.
TEST_F(PostgresTest, AWriteWaitingForARowAnotherClientHoldsKeepsTheWindowAlive) {
  CreateDemo();
  Open();
  TestPg::TSideConnection Holder(Db.ConnInfo());
  Holder.Exec("BEGIN; UPDATE \"DBTreeviewTable\" SET \"Memo\" = 'held' WHERE \"RefNo\" = 2");
  std::thread Release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Holder.Exec("COMMIT");
  });
  bool TimerRan = false;
  TCursor CursorMeanwhile = crDefault;
  QTimer::singleShot(300, [&] {
    TimerRan = true;
    CursorMeanwhile = Screen->GetCursor();
  });
  Rename(2, "Anna");
  Release.join();
  EXPECT_TRUE(TimerRan) << "the window was kept alive while the write waited";
  EXPECT_EQ(CursorMeanwhile, crHourGlass);
  EXPECT_EQ(Screen->GetCursor(), crDefault);
  EXPECT_EQ(Captions(), "Letters;Anna;Notes");
}

// Another client holds the table's lock past the wait: whether the write's
// first statement is a check's look (an insert that takes the key above
// every key and parent key stored) or the write itself (a rename), the user
// gets the one plain message, nothing is written and the edit stays
// pending; once the lock is free the same Post goes through.
TEST_F(PostgresTest, ALockHeldPastTheWaitRefusesPlainlyAndTheSamePostGoesThroughOnceFree) {
  CreateDemo();
  Open();
  Table->SetLockTimeout(100);
  TField* RefNo = Table->FieldByName("RefNo");
  TField* Parent = Table->FieldByName("Parent");
  // Not read by the table: only the stored table knows of parent 70.
  Side().Exec("INSERT INTO \"DBTreeviewTable\" VALUES (5, 70, false, 'Theirs', NULL)");
  const TWriteCheck NextKey = [&](TWriteContext& Stored) {
    Stored.SetValue(RefNo, Stored.StoredMax({RefNo, Parent}).AsLargeInt() + 1);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Start;
    bool Checked;
    TDataSetState Pending;
    std::string After;
  };
  const std::vector<TCase> Cases{
      {"rename",
       [&] {
         ASSERT_TRUE(Table->Locate("RefNo", 2, {}));
         Table->Edit();
         Table->FieldByName("Caption")->SetAsString("Anna");
       },
       false, dsEdit, "Letters;Anna;Notes;Theirs"},
      {"insert with a check",
       [&] {
         Table->Append();
         Table->FieldByName("Caption")->SetAsString("Mine");
       },
       true, dsInsert, "Letters;Anna;Notes;Theirs;Mine"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Before = Captions();
    Case.Start();
    const auto Post = [&] { Case.Checked ? Table->Post(NextKey) : Table->Post(); };
    TestPg::TSideConnection Holder(Db.ConnInfo());
    Holder.Exec("BEGIN; LOCK TABLE \"DBTreeviewTable\" IN SHARE ROW EXCLUSIVE MODE");
    EXPECT_EQ(ErrorOf(Post), "Table: The table is locked by another program: nothing was written. Try again.");
    EXPECT_EQ(Table->GetState(), Case.Pending);
    EXPECT_EQ(Captions(), Before);
    Holder.Exec("COMMIT");
    Post();
    EXPECT_EQ(Table->GetState(), dsBrowse);
    EXPECT_EQ(Captions(), Case.After);
  }
  EXPECT_EQ(TestPg::TSideConnection(Db.ConnInfo()).Query("SELECT \"RefNo\" FROM \"DBTreeviewTable\" WHERE \"Caption\" = 'Mine'"), "71");
}

// The large text read right after a write is the row's as the write left
// it, a trigger's change included; another row's is its own.
TEST_F(PostgresTest, LargeTextReadRightAfterAWriteIsAsTheWriteLeftIt) {
  CreateDemo();
  Side().Exec("CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
              "NEW.\"Memo\" := 'stamped ' || NEW.\"Caption\"; RETURN NEW; END $$;"
              "CREATE TRIGGER stamp BEFORE INSERT OR UPDATE ON \"DBTreeviewTable\" FOR EACH ROW EXECUTE FUNCTION stamp()");
  Open();
  TField* Memo = Table->FieldByName("Memo");
  Rename(2, "Anna");
  EXPECT_EQ(Memo->GetAsString(), "stamped Anna");
  Table->Append();
  Table->FieldByName("RefNo")->SetAsInteger(4);
  Table->FieldByName("Caption")->SetAsString("New");
  Table->Post();
  EXPECT_EQ(Memo->GetAsString(), "stamped New");
  ASSERT_TRUE(Table->Locate("RefNo", 3, {}));
  EXPECT_EQ(Memo->GetAsString(), "m3");
  ASSERT_TRUE(Table->Locate("RefNo", 4, {}));
  EXPECT_EQ(Memo->GetAsString(), "stamped New");
}

// ---------------------------------------------------------------------------
// Others' changes named by key

namespace {

// A row as the table holds it, without its large text: "2,1,0,To Anna"
// (NULL as "-", Booleans as 1 and 0), as the side connection's Query gives.
String Line(const TRowImage& Row, TDataSet* D) {
  String Text;
  for (const char* Name : {"RefNo", "Parent", "IsFolder", "Caption"}) {
    TField* F = D->FieldByName(Name);
    if (!Text.empty()) Text += ",";
    if (Row.IsNull(F)) Text += "-";
    else if (F->GetDataType() == ftBoolean) Text += Row.GetValue(F).AsBoolean() ? "1" : "0";
    else Text += Row.GetAsString(F);
  }
  return Text;
}

// Every batch of changes a link hears, each change one line: "+4,1,0,New",
// "~2,1,0,To Anna>2,1,0,Dear", "-3,0,0,Notes"; sorted, as a server keeps
// no order of rows.
class TBatchLink : public TDataLink {
public:
  std::vector<std::set<String>> Batches;

protected:
  void RowsChanged(const TRowChanges& Changes) override {
    std::set<String> Lines;
    for (const TRowChange& C : Changes) {
      if (C.Kind == rcAdded) Lines.insert("+" + Line(C.New, GetDataSet()));
      else if (C.Kind == rcRemoved) Lines.insert("-" + Line(C.Old, GetDataSet()));
      else Lines.insert("~" + Line(C.Old, GetDataSet()) + ">" + Line(C.New, GetDataSet()));
    }
    Batches.push_back(Lines);
  }
};

// The stored rows by key, each as Line gives it.
std::map<std::string, std::string> StoredLines(TestPg::TSideConnection& Side) {
  std::map<std::string, std::string> Rows;
  std::stringstream All(Side.Query("SELECT \"RefNo\", \"Parent\", \"IsFolder\", \"Caption\" FROM \"DBTreeviewTable\""));
  for (std::string Row; std::getline(All, Row, ';');)
    if (!Row.empty()) Rows[Row.substr(0, Row.find(','))] = Row;
  return Rows;
}

// What a whole read compared with the rows held before tells: each row
// added, changed and removed, matched by key.
std::set<String> WholeReadBatch(const std::map<std::string, std::string>& Before,
                                const std::map<std::string, std::string>& After) {
  std::set<String> Lines;
  for (const auto& [Key, Row] : After) {
    const auto Was = Before.find(Key);
    if (Was == Before.end()) Lines.insert("+" + Row);
    else if (Was->second != Row) Lines.insert("~" + Was->second + ">" + Row);
  }
  for (const auto& [Key, Row] : Before)
    if (!After.count(Key)) Lines.insert("-" + Row);
  return Lines;
}

struct TNamedCase {
  const char* Name;
  bool Keyed;         // the demo's trigger; else an older script's, whose payload is empty
  const char* Sql;    // the other client's
  const char* Named;  // the keys the engine is told, in order; "*" for none (a whole read); "" for no news
};

class NamedCases : public PostgresTest, public ::testing::WithParamInterface<TNamedCase> {};

}  // namespace

// The demo's trigger names the keys of the rows each statement touched,
// before and after it; over many rows, on TRUNCATE and from an older
// trigger the news names nothing. The engine reads just the rows named, in
// one query, and the table tells its links what a whole read and compare
// would (a key changed: the old row removed, the new one added), and then
// holds what the server holds.
TEST_P(NamedCases, TheRowsNamedAreReadAloneAndToldAsAWholeReadWouldTellThem) {
  const TNamedCase& P = GetParam();
  CreateDemo({{1, 0, true, "Letters", "m1"}, {2, 1, false, "To Anna", "m2"}, {3, 0, false, "Notes", "m3"},
              {5, 1, true, "Old", nullptr}});
  Side().Exec(P.Keyed ? TestPg::NotifyTrigger() : TestPg::EmptyNotifyTrigger());
  auto Engine = dbengine::OpenPostgresTable(Db.ConnInfo(), DemoTable);
  const int Width = static_cast<int>(Engine->Columns().size());
  dbengine::TRowStore Held(Width), Keys(Width), Rows(Width);
  const uint64_t Read = Engine->ReadAll(Held);
  Table->SetRefreshInterval(0);
  Open();
  TBatchLink Link;
  Link.SetDataSource(Source);
  const auto Before = StoredLines(Side());

  Side().Exec(P.Sql);
  const auto After = StoredLines(Side());
  const std::string Expected = P.Named;
  if (Expected.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Engine->DataVersion(), Read) << "a statement that touched no row is no news";
    EXPECT_FALSE(Table->RefreshChanges());
    EXPECT_TRUE(Link.Batches.empty());
    return;
  }
  pollfd Poll{Engine->ChangeSocket(), POLLIN, 0};
  ASSERT_EQ(::poll(&Poll, 1, 5000), 1) << "no news";
  ASSERT_NE(Engine->DataVersion(), Read);
  uint64_t Version = 0;
  const bool Named = Engine->ReadNamedRows(Keys, Rows, Version);
  if (Expected == "*") {
    EXPECT_FALSE(Named) << "news that names no rows: the table is read whole";
  } else {
    ASSERT_TRUE(Named);
    std::set<int64_t> KeysTold, RowsRead;
    for (int K = 0; K < Keys.RowCount(); ++K) KeysTold.insert(Keys.Integer(K, 0));
    for (int R = 0; R < Rows.RowCount(); ++R) RowsRead.insert(Rows.Integer(R, 0));
    std::string Told;
    for (const int64_t K : KeysTold) Told += (Told.empty() ? "" : ",") + std::to_string(K);
    EXPECT_EQ(Told, Expected);
    EXPECT_EQ(Keys.RowCount(), static_cast<int>(KeysTold.size())) << "each key once";
    for (const int64_t K : KeysTold)
      EXPECT_EQ(RowsRead.count(K), After.count(std::to_string(K))) << "the row now stored under " << K;
    EXPECT_EQ(Engine->DataVersion(), Version) << "the news was taken in";
  }

  EXPECT_TRUE(Table->RefreshChanges());
  const std::set<String> Whole = WholeReadBatch(Before, After);
  if (Whole.empty()) EXPECT_TRUE(Link.Batches.empty());
  else EXPECT_THAT(Link.Batches, ::testing::ElementsAre(Whole));
  std::map<std::string, std::string> Shown;
  TRowImage Row;
  for (int R = 1; Table->GetRow(R, Row); ++R) {
    const String Text = Line(Row, Table);
    Shown[Text.substr(0, Text.find(','))] = Text;
  }
  EXPECT_EQ(Shown, After);
  EXPECT_FALSE(Table->RefreshChanges()) << "nothing left to take in";
}

INSTANTIATE_TEST_SUITE_P(
    Postgres, NamedCases,
    ::testing::Values(
        TNamedCase{"Rename", true, "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'Dear' WHERE \"RefNo\" = 2", "2"},
        TNamedCase{"Insert", true, "INSERT INTO \"DBTreeviewTable\" VALUES (4, 1, false, 'New', 'n')", "4"},
        TNamedCase{"Delete", true, "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 3", "3"},
        TNamedCase{"Move", true, "UPDATE \"DBTreeviewTable\" SET \"Parent\" = 5 WHERE \"RefNo\" = 2", "2"},
        TNamedCase{"KeyChanged", true, "UPDATE \"DBTreeviewTable\" SET \"RefNo\" = 30 WHERE \"RefNo\" = 3", "3,30"},
        TNamedCase{"KeysSwapped", true,
                   "BEGIN; UPDATE \"DBTreeviewTable\" SET \"RefNo\" = 99 WHERE \"RefNo\" = 3; "
                   "UPDATE \"DBTreeviewTable\" SET \"RefNo\" = 3 WHERE \"RefNo\" = 5; "
                   "UPDATE \"DBTreeviewTable\" SET \"RefNo\" = 5 WHERE \"RefNo\" = 99; COMMIT",
                   "3,5,99"},
        TNamedCase{"MultiRowStatement", true,
                   "UPDATE \"DBTreeviewTable\" SET \"Caption\" = \"Caption\" || '!' WHERE \"RefNo\" >= 2", "2,3,5"},
        TNamedCase{"StatementsOfOneTransaction", true,
                   "BEGIN; INSERT INTO \"DBTreeviewTable\" VALUES (4, 5, false, 'New', NULL); "
                   "UPDATE \"DBTreeviewTable\" SET \"IsFolder\" = true WHERE \"RefNo\" = 3; "
                   "DELETE FROM \"DBTreeviewTable\" WHERE \"RefNo\" = 1; COMMIT",
                   "1,3,4"},
        TNamedCase{"LargeTextOnly", true, "UPDATE \"DBTreeviewTable\" SET \"Memo\" = 'other' WHERE \"RefNo\" = 1", "1"},
        TNamedCase{"NoRowTouched", true, "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'x' WHERE \"RefNo\" = 99", ""},
        TNamedCase{"OverThePayloadLimit", true,
                   "INSERT INTO \"DBTreeviewTable\" SELECT g, 5, false, 'n' || g, NULL FROM generate_series(100, 700) g",
                   "*"},
        TNamedCase{"Truncate", true, "TRUNCATE \"DBTreeviewTable\"", "*"},
        TNamedCase{"OlderTriggersEmptyPayload", false,
                   "UPDATE \"DBTreeviewTable\" SET \"Caption\" = 'Dear' WHERE \"RefNo\" = 2", "*"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

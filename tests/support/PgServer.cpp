/*
 * Runs a throwaway PostgreSQL server for the test process and gives each test a database of its
 * own on it. The first call to Server() creates a folder, starts a watchdog process and then has
 * the cluster script start the server; later calls share that instance. TDatabase creates and
 * drops its database through short side connections to it. Those connections also serve tests that
 * need to write or read behind the back of the table under test.
 */
#include "PgServer.h"

#include "Pq_p.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace TestPg {

namespace {

const std::string ClusterScript = BRACKENFOLD_SOURCE_DIR "/scripts/pg-cluster.sh";

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Doubles quotes inside the name, and keeps its capitals, which PostgreSQL folds to lower case in
// a bare name.
std::string Quote(const std::string& Name) {
  std::string Result = "\"";
  for (char C : Name) Result += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Result + "\"";
}

Variant ParameterOf(const TestDb::TCell& Cell) {
  switch (Cell.Kind) {
    case TestDb::TCell::TKind::Null: return Variant();
    case TestDb::TCell::TKind::Integer: return Variant(Cell.Integer);
    case TestDb::TCell::TKind::Real: return Variant(Cell.Real);
    default: return Variant(String(Cell.Text));
  }
}

constexpr Oid BoolOid = 16;

}  // namespace

TServer::TServer(TSync Sync) : FSync(Sync) {
  // Short: the socket's path must fit 107 bytes.
  std::string Template = "/tmp/brackenfold-pg-XXXXXX";
  // mkdtemp replaces the X's in place, so Template then holds the real folder name.
  if (!mkdtemp(Template.data())) throw std::runtime_error("mkdtemp failed for the test's PostgreSQL server");
  FFolder = Template;

  // The watchdog: reads its end of a pipe until every writer is gone, which
  // is when this process ends, however it ends; then stops the server and
  // removes the folder. Our end is closed on exec, so that neither the
  // server nor any other child holds the pipe open.
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The copy made by dup2 does not inherit close-on-exec, so the watchdog keeps this end as its
  // standard input while both original descriptors close in it.
  posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  // A session of its own: ctest ending the test's process group on a
  // timeout does not end the watchdog with it.
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
  // The shell sees the cluster script as $0 and the folder as $1, so neither has to be quoted into
  // the script text. cat returns at end of input, and the semicolons let the folder be removed
  // even when the kill fails.
  std::string Shell = "/bin/sh", Dash = "-c",
              Script = "cat >/dev/null; bash \"$0\" kill \"$1\"; rm -rf \"$1\"";
  std::string Folder = FFolder, ScriptPath = ClusterScript;
  char* Argv[] = {Shell.data(), Dash.data(), Script.data(), ScriptPath.data(), Folder.data(), nullptr};
  pid_t Pid = 0;
  const int Rc = posix_spawn(&Pid, "/bin/sh", &Actions, &Attributes, Argv, environ);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  close(Pipe[0]);
  if (Rc != 0) {
    close(Pipe[1]);
    throw std::runtime_error("Cannot start the PostgreSQL server's watchdog");
  }
  // Kept open for the life of this object. The watchdog is in place before Start, so if Start
  // throws, and the destructor therefore never runs, the end of the process still triggers the
  // cleanup.
  FWatchdog = Pipe[1];
  Start();
}

TServer::~TServer() {
  try {
    Kill();
  } catch (const std::exception&) {
    // The watchdog tries again when our end of its pipe closes.
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. The pipe
  // is closed last, so the watchdog repeats the kill and the removal only after this attempt is
  // over.
  std::error_code Ignored;
  std::filesystem::remove_all(FFolder, Ignored);
  if (FWatchdog >= 0) close(FWatchdog);
}

void TServer::Run(const std::string& Command) {
  // Beside the folder, not in it. The output is read and deleted before the result is checked, so
  // a failure leaves no file behind and its text goes into the exception.
  const std::string Out = FFolder + ".out";
  const std::string Line = "bash '" + ClusterScript + "' " + Command + " '" + FFolder + "'" +
                           (FSync == TSync::Throwaway ? " fast" : "") + " >'" + Out + "' 2>&1";
  const int Rc = std::system(Line.c_str());
  const std::string Said = ReadFile(Out);
  std::remove(Out.c_str());
  if (Rc != 0)
    throw std::runtime_error("The test's PostgreSQL server (" + FFolder + "): " + Command + " failed: " + Said);
}

void TServer::Start() { Run("start"); }
void TServer::Stop() { Run("stop"); }
void TServer::Kill() { Run("kill"); }

std::string TServer::Log() const { return ReadFile(FFolder + "/server.log"); }

std::string TServer::ConnInfo(const std::string& Database) const {
  // A host that starts with a slash is a socket directory, and the port only names the socket file
  // in it, .s.PGSQL.5432. Servers in different folders can therefore share the port number. The
  // path takes 26 + 14 = 40 bytes.
  return "host=" + FFolder + " port=5432 dbname=" + Database + " user=postgres";
}

std::string TServer::ConnectionString(const std::string& Database) const {
  // Quoted because the connection info itself contains spaces and equals signs.
  return "Provider=PostgreSQL;Data Source=\"" + ConnInfo(Database) + "\"";
}

// A failed start is remembered: the first caller gets the original exception, later ones the same
// message at once, without another attempt to start.
TServer& Server() {
  static std::unique_ptr<TServer> Instance;
  static std::string Failure;
  if (!Instance) {
    if (!Failure.empty()) throw std::runtime_error(Failure);
    try {
      Instance = std::make_unique<TServer>();
    } catch (const std::exception& E) {
      Failure = E.what();
      throw;
    }
  }
  return *Instance;
}

TDatabase::TDatabase() {
  static std::atomic<int> Counter{0};
  // The counter separates databases within a process and the process id those of different
  // processes: test_4711_1, then test_4711_2.
  FName = "test_" + std::to_string(getpid()) + "_" + std::to_string(++Counter);
  TSideConnection(Server().ConnInfo()).Exec("CREATE DATABASE " + Quote(FName));
}

TDatabase::~TDatabase() {
  try {
    // FORCE: a test that failed may have left a table open on it.
    TSideConnection(Server().ConnInfo()).Exec("DROP DATABASE IF EXISTS " + Quote(FName) + " WITH (FORCE)");
  } catch (const std::exception&) {
    // A stopped server takes its databases with it when the cluster goes.
  }
}

std::string Schema(const std::string& Table) {
  return "CREATE TABLE " + Quote(Table) +
         " (\"RefNo\" integer PRIMARY KEY, \"Parent\" integer, \"IsFolder\" boolean, \"Caption\" varchar(255), "
         "\"Memo\" text); CREATE INDEX ON " + Quote(Table) + " (\"Parent\")";
}

// Sends the touched keys as array text on a channel named after the table. An update that moves
// key 3 to 9 reports both, since old and new rows are united. No rows means no message; over 500
// keys, or text over 7900 bytes, sends an empty payload, as NOTIFY allows less than 8000 bytes.
// LIMIT 501 is enough to tell "over 500". PostgreSQL allows transition tables only on single-event
// triggers, hence one trigger each, and none for TRUNCATE, which gets the empty payload.
std::string NotifyTrigger(const std::string& Table) {
  const std::string On = " ON " + Quote(Table) + " ";
  return "CREATE OR REPLACE FUNCTION brackenfold_notify_keys() RETURNS trigger LANGUAGE plpgsql AS $$ "
         "DECLARE touched text := CASE TG_OP WHEN 'INSERT' THEN 'SELECT %1$I AS k FROM n' "
         "WHEN 'DELETE' THEN 'SELECT %1$I AS k FROM o' ELSE 'SELECT %1$I AS k FROM o UNION SELECT %1$I FROM n' END; "
         "keys text; many boolean; "
         "BEGIN EXECUTE format('SELECT array_agg(k)::text, count(*) > 500 FROM (SELECT DISTINCT k FROM (' || touched || "
         "') AS r LIMIT 501) AS s', TG_ARGV[0]) INTO keys, many; "
         "IF keys IS NULL THEN RETURN NULL; END IF; "
         "IF many OR octet_length(keys) > 7900 THEN keys := ''; END IF; "
         "PERFORM pg_notify(TG_TABLE_NAME, keys); RETURN NULL; END $$; "
         "CREATE OR REPLACE FUNCTION brackenfold_notify() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN PERFORM pg_notify(TG_TABLE_NAME, ''); RETURN NULL; END $$; "
         "CREATE TRIGGER brackenfold_notify_insert AFTER INSERT" + On +
         "REFERENCING NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify_keys('RefNo'); "
         "CREATE TRIGGER brackenfold_notify_update AFTER UPDATE" + On +
         "REFERENCING OLD TABLE AS o NEW TABLE AS n FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify_keys('RefNo'); "
         "CREATE TRIGGER brackenfold_notify_delete AFTER DELETE" + On +
         "REFERENCING OLD TABLE AS o FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify_keys('RefNo'); "
         "CREATE TRIGGER brackenfold_notify AFTER TRUNCATE" + On + "FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify()";
}

// Statement triggers fire even when no row matched, so here such a statement still sends its empty
// message. Use either this or NotifyTrigger on a table: both create a trigger called
// brackenfold_notify, and a second one of that name is refused.
std::string EmptyNotifyTrigger(const std::string& Table) {
  return "CREATE OR REPLACE FUNCTION brackenfold_notify() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN PERFORM pg_notify(TG_TABLE_NAME, ''); RETURN NULL; END $$; "
         "CREATE TRIGGER brackenfold_notify AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " +
         Quote(Table) + " FOR EACH STATEMENT EXECUTE FUNCTION brackenfold_notify()";
}

struct TSideConnection::TImpl {
  // Named, so that tests tell the table's own connections from this one.
  explicit TImpl(const std::string& ConnInfo) : Db(ConnInfo + " application_name=brackenfold-test-side") {}
  Pq::TConnection Db;
};

TSideConnection::TSideConnection(const std::string& ConnInfo) : FImpl(std::make_unique<TImpl>(ConnInfo)) {}
TSideConnection::~TSideConnection() = default;

void TSideConnection::Exec(const std::string& Sql) {
  try {
    FImpl->Db.Exec(Sql);
  } catch (const EDatabaseError& E) {
    // The SQL is added so that a failing test shows which statement was refused.
    throw EDatabaseError(E.Message() + " in: " + Sql);
  }
}

std::string TSideConnection::Query(const std::string& Sql) {
  Pq::TResult R;
  try {
    R = FImpl->Db.Query(Sql);
  } catch (const EDatabaseError& E) {
    throw EDatabaseError(E.Message() + " in: " + Sql);
  }
  std::string Result;
  for (int Row = 0; Row < R.Rows(); ++Row) {
    if (Row) Result += ';';
    for (int Col = 0; Col < R.Columns(); ++Col) {
      if (Col) Result += ',';
      // Booleans are told by column type, not by value, so a text "t" stays "t". Rows (1, NULL,
      // true) and (2, 1, false) give "1,-,1;2,1,0".
      if (R.IsNull(Row, Col)) Result += "-";
      else if (R.ColumnType(Col) == BoolOid) Result += R.Text(Row, Col) == "t" ? "1" : "0";
      else Result += R.Text(Row, Col);
    }
  }
  return Result;
}

// Values go by position with no column list, so the table needs its columns in the order Schema
// declares them. Each row is a statement of its own; without a surrounding transaction, rows
// before a failing one stay.
void TSideConnection::Insert(const std::vector<TestDb::TRow>& Rows, const std::string& Table) {
  for (const TestDb::TRow& Row : Rows)
    FImpl->Db.Query("INSERT INTO " + Quote(Table) + " VALUES ($1, $2, $3, $4, $5)",
                    {ParameterOf(Row.RefNo), ParameterOf(Row.Parent), ParameterOf(Row.IsFolder),
                     ParameterOf(Row.Caption), ParameterOf(Row.Memo)});
}

std::vector<TestDb::TRow> TSideConnection::Rows(const std::string& Table) {
  Pq::TResult R = FImpl->Db.Query("SELECT \"RefNo\", \"Parent\", \"IsFolder\", \"Caption\", \"Memo\" FROM " +
                                  Quote(Table) + " ORDER BY \"RefNo\"");
  // Converts by position: columns 0 and 1 are integers, 2 is a boolean that arrives as "t" or "f",
  // and the rest are text. NULL becomes an empty cell.
  const auto Cell = [&](int Row, int Col) -> TestDb::TCell {
    if (R.IsNull(Row, Col)) return {};
    const std::string Text(R.Text(Row, Col));
    if (Col <= 1) return TestDb::TCell(static_cast<int64_t>(std::stoll(Text)));
    if (Col == 2) return TestDb::TCell(Text == "t");
    return TestDb::TCell(Text);
  };
  std::vector<TestDb::TRow> Rows;
  for (int Row = 0; Row < R.Rows(); ++Row)
    Rows.push_back({Cell(Row, 0), Cell(Row, 1), Cell(Row, 2), Cell(Row, 3), Cell(Row, 4)});
  return Rows;
}

int TSideConnection::BackendPid() { return PQbackendPID(FImpl->Db.Handle()); }

void CreateTable(const std::string& ConnInfo, const std::vector<TestDb::TRow>& Rows, const std::string& Table) {
  TSideConnection C(ConnInfo);
  // One transaction, so other connections see the table only once it has all its rows.
  C.Exec("BEGIN");
  C.Exec(Schema(Table));
  C.Insert(Rows, Table);
  C.Exec("COMMIT");
}

}  // namespace TestPg

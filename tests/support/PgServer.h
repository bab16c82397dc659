#pragma once
// A throwaway PostgreSQL server for a test program, and a connection of the
// test's own to it.
//
// The cluster lies in a temporary folder, made by scripts/pg-cluster.sh
// (initdb as an unprivileged user, a Unix socket in that folder, no TCP
// port, no syncing to disk). It is stopped and removed when the program
// ends, and also when it dies: a watchdog of its own, in a session of its
// own, waits for the program to go and then stops the server.

#include "TestDatabase.h"

#include <memory>
#include <string>
#include <vector>

namespace TestPg {

class TServer {
public:
  // Raises std::runtime_error with the server's own words when it cannot
  // start: a test that needs it fails, never skips. A throwaway server does
  // not sync to disk; a durable one does, as a real server would (for the
  // benchmark, where a commit's cost counts).
  enum class TSync { Throwaway, Durable };
  explicit TServer(TSync Sync = TSync::Throwaway);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  const std::string& Folder() const { return FFolder; }
  // libpq's connection string, for the superuser on Database.
  std::string ConnInfo(const std::string& Database = "postgres") const;
  // A TADOTable's connection string.
  std::string ConnectionString(const std::string& Database = "postgres") const;

  // Stops the server the way an administrator does: every connection ended.
  void Stop();
  // Stops it at once, as a crash of the machine would.
  void Kill();
  void Start();
  // The server's log, for messages.
  std::string Log() const;

private:
  void Run(const std::string& Command);

  std::string FFolder;
  TSync FSync;
  int FWatchdog = -1;  // our end of the watchdog's pipe
};

// The one server of this test program, started by the first test that asks.
TServer& Server();

// A database of the test's own on the server, dropped when it goes; every
// test starts on an empty one.
class TDatabase {
public:
  TDatabase();
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const std::string& Name() const { return FName; }
  std::string ConnInfo() const { return Server().ConnInfo(FName); }
  std::string ConnectionString() const { return Server().ConnectionString(FName); }

private:
  std::string FName;
};

// The demo's table with a primary key on its key column, as
// demo/postgres.sql makes it (without its trigger).
std::string Schema(const std::string& Table = TestDb::DemoTable);

// The trigger demo/postgres.sql puts on the demo's table, through which
// every client hears at once of what another committed.
// Its notifications name the keys of the rows each statement touched.
std::string NotifyTrigger(const std::string& Table = TestDb::DemoTable);
// The trigger of older scripts: every notification empty, "read everything".
std::string EmptyNotifyTrigger(const std::string& Table = TestDb::DemoTable);

// A connection of the test's own, beside the code under test.
class TSideConnection {
public:
  explicit TSideConnection(const std::string& ConnInfo);
  ~TSideConnection();
  TSideConnection(const TSideConnection&) = delete;
  TSideConnection& operator=(const TSideConnection&) = delete;

  void Exec(const std::string& Sql);
  // As TestDb::TSideConnection::Query: columns joined with ',', rows with
  // ';', NULL as "-", Booleans as 1 and 0.
  std::string Query(const std::string& Sql);
  // Appends Rows to the demo's table.
  void Insert(const std::vector<TestDb::TRow>& Rows, const std::string& Table = TestDb::DemoTable);
  // Every row of the demo's table in key order; Booleans as 1 and 0.
  std::vector<TestDb::TRow> Rows(const std::string& Table = TestDb::DemoTable);
  // The server's process id of this connection, for pg_terminate_backend.
  int BackendPid();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Creates the demo's table (Schema) holding Rows, in a database.
void CreateTable(const std::string& ConnInfo, const std::vector<TestDb::TRow>& Rows,
                 const std::string& Table = TestDb::DemoTable);

}  // namespace TestPg

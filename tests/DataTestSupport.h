#pragma once
// Shared by the data tests: a temporary directory per test, SQLite files
// made and inspected through a connection of their own, and a table with its
// data source ready to open.

#include "platform/ADODB.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace datatest {

class TTempDir {
public:
  TTempDir() {
    char Template[] = "/tmp/brackenfold-data-XXXXXX";
    if (!::mkdtemp(Template)) throw std::runtime_error("mkdtemp failed");
    Path = Template;
  }
  ~TTempDir() {
    std::error_code Ignored;
    // Tests make files and directories read-only; give the rights back first.
    for (auto& E : std::filesystem::recursive_directory_iterator(Path, Ignored))
      std::filesystem::permissions(E.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(Path, Ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::filesystem::path Path;
};

// A connection of the test's own, independent of the dataset under test.
class TSideConnection {
public:
  explicit TSideConnection(const String& File, bool Create = true) {
    const int Flags = SQLITE_OPEN_READWRITE | (Create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(File.c_str(), &FDb, Flags, nullptr) != SQLITE_OK) {
      const String Message = sqlite3_errmsg(FDb);
      sqlite3_close(FDb);
      throw std::runtime_error(Message);
    }
  }
  ~TSideConnection() { sqlite3_close(FDb); }
  TSideConnection(const TSideConnection&) = delete;
  TSideConnection& operator=(const TSideConnection&) = delete;

  void Exec(const String& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
      const String Message = Error ? Error : "?";
      sqlite3_free(Error);
      throw std::runtime_error(Message + " in: " + Sql);
    }
  }
  // The rows of a query, columns joined with ',' and rows with ';'; NULL as "-".
  String Query(const String& Sql) {
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &Stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(String(sqlite3_errmsg(FDb)) + " in: " + Sql);
    String Result;
    int Rc;
    while ((Rc = sqlite3_step(Stmt)) == SQLITE_ROW) {
      if (!Result.empty()) Result += ';';
      for (int I = 0; I < sqlite3_column_count(Stmt); ++I) {
        if (I) Result += ',';
        const auto* Text = sqlite3_column_text(Stmt, I);
        Result += Text ? reinterpret_cast<const char*>(Text) : "-";
      }
    }
    sqlite3_finalize(Stmt);
    if (Rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    return Result;
  }

private:
  sqlite3* FDb = nullptr;
};

inline String ConnectionStringFor(const String& File) {
  return "Provider=SQLite;Data Source=" + File + ";Persist Security Info=False";
}

// The demo's table: key, parent key, folder flag, label and free text.
inline const char* const DemoSchema =
    "CREATE TABLE T (RefNo INTEGER, Parent INTEGER, IsFolder BOOLEAN, Caption VARCHAR(100), Memo MEMO);";

class TDataFixture : public ::testing::Test {
protected:
  TDataFixture() {
    Table->SetName("Table");
    Source->SetDataSet(Table);
  }

  void CreateDemo(const String& Rows = "(1,0,1,'Letters','m1'),(2,1,0,'To Anna','m2'),(3,0,0,'Notes','m3')") {
    TSideConnection Db(DbPath);
    Db.Exec(DemoSchema);
    if (!Rows.empty()) Db.Exec("INSERT INTO T VALUES " + Rows);
  }
  void OpenTable(const String& Name = "T") {
    Table->SetConnectionString(ConnectionStringFor(DbPath));
    Table->SetTableName(Name);
    Table->Open();
  }
  // What the file holds now, read through another connection.
  String FileRows(const String& Sql = "SELECT RefNo, Parent, IsFolder, Caption FROM T ORDER BY rowid") {
    TSideConnection Db(DbPath, false);
    return Db.Query(Sql);
  }
  String Caption() { return Table->FieldByName("Caption")->GetAsString(); }

  TTempDir Dir;
  String DbPath = (Dir.Path / "data.db").string();
  TComponent Owner{nullptr};
  TADOTable* Table = new TADOTable(&Owner);
  TDataSource* Source = new TDataSource(&Owner);
};

// A data link that writes down what it is told.
class TRecordingLink : public TDataLink {
public:
  TRecordingLink(std::vector<String>& Log, String Name) : FLog(Log), FName(std::move(Name)) {}
  bool RaiseOnActivation = false;
  std::function<void()> OnUpdateData;

protected:
  void ActiveChanged() override {
    FLog.push_back(FName + (GetActive() ? ":active" : ":inactive"));
    if (RaiseOnActivation && GetActive()) throw EDatabaseError(FName + " failed");
  }
  void DataSetChanged() override { FLog.push_back(FName + ":changed"); }
  void DataSetScrolled(int Distance) override { FLog.push_back(FName + ":scrolled " + std::to_string(Distance)); }
  void EditingChanged() override { FLog.push_back(FName + (GetEditing() ? ":editing" : ":browsing")); }
  void RecordChanged(TField* Field) override {
    FLog.push_back(FName + ":record " + (Field ? Field->GetFieldName() : String("*")));
  }
  void UpdateData() override {
    if (OnUpdateData) OnUpdateData();
  }

private:
  std::vector<String>& FLog;
  String FName;
};

}  // namespace datatest

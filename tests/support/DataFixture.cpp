/*
 * Prepares a database file through side connections, opens a table component on it and records
 * what a data link is told. CreateDemo has to run before OpenTable can find table T. Links given
 * the same log vector write into one sequence, so a test can check the order between them.
 */
#include "DataFixture.h"

namespace TestDb {

// Only EDatabaseError is turned into text; any other exception passes through to the test.
String ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
    return "";
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
}

TDataFixture::TDataFixture() {
  Table->SetName("Table");
  Source->SetDataSet(Table);
}

void TDataFixture::CreateDemo(const String& Rows) {
  TSideConnection Db(DbPath);
  Db.Exec(Schema("T"));
  // Empty Rows leaves the table empty; an INSERT with nothing after VALUES would be a syntax
  // error.
  if (!Rows.empty()) Db.Exec("INSERT INTO T VALUES " + Rows);
}

void TDataFixture::OpenTable(const String& Name) {
  Table->SetConnectionString(ConnectionString(DbPath));
  Table->SetTableName(Name);
  Table->Open();
}

String TDataFixture::FileRows(const String& Sql) {
  return TSideConnection(DbPath, omExisting).Query(Sql);
}

String TDataFixture::Caption() { return Table->FieldByName("Caption")->GetAsString(); }

void TRecordingLink::ActiveChanged() {
  // Logged before the throw, so the log shows the activation even when it fails.
  FLog.push_back(FName + (GetActive() ? ":active" : ":inactive"));
  if (RaiseOnActivation && GetActive()) throw EDatabaseError(FName + " failed");
}

void TRecordingLink::DataSetChanged() { FLog.push_back(FName + ":changed"); }

void TRecordingLink::DataSetScrolled(int Distance) { FLog.push_back(FName + ":scrolled " + std::to_string(Distance)); }

void TRecordingLink::EditingChanged() { FLog.push_back(FName + (GetEditing() ? ":editing" : ":browsing")); }

void TRecordingLink::RecordChanged(TField* Field) {
  FLog.push_back(FName + ":record " + (Field ? Field->GetFieldName() : String("*")));
}

void TRecordingLink::UpdateData() {
  if (OnUpdateData) OnUpdateData();
}

}  // namespace TestDb

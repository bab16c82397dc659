#pragma once
// The data tests' fixture: a file of their own holding table T (the demo's
// columns), a table and its data source ready to open on it, and the file
// read back through a side connection; a data link that writes down what it
// is told; and the message of the data layer's error an action raises.

#include "TestDatabase.h"

#include "platform/ADODB.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace TestDb {

// The message of the EDatabaseError Action raises; "" when it goes through.
String ErrorOf(const std::function<void()>& Action);

class TDataFixture : public ::testing::Test {
protected:
  TDataFixture();

  // Table T with the demo's columns, holding Rows (an SQL VALUES list).
  void CreateDemo(const String& Rows = "(1,0,1,'Letters','m1'),(2,1,0,'To Anna','m2'),(3,0,0,'Notes','m3')");
  void OpenTable(const String& Name = "T");
  // What the file holds now, read through another connection.
  String FileRows(const String& Sql = "SELECT RefNo, Parent, IsFolder, Caption FROM T ORDER BY rowid");
  String Caption();

  TTempDir Dir;
  String DbPath = Dir.File("data.db");
  TComponent Owner{nullptr};
  TADOTable* Table = new TADOTable(&Owner);
  TDataSource* Source = new TDataSource(&Owner);
};

class TRecordingLink : public TDataLink {
public:
  TRecordingLink(std::vector<String>& Log, String Name) : FLog(Log), FName(std::move(Name)) {}
  bool RaiseOnActivation = false;
  std::function<void()> OnUpdateData;

protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int Distance) override;
  void EditingChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;

private:
  std::vector<String>& FLog;
  String FName;
};

}  // namespace TestDb

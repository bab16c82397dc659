#include "TreeForm.h"

#include "Testing.h"
#include "TestDatabase.h"

namespace TestForm {

TBound BindTree(TComponent* Owner, const std::string& DatabasePath) {
  TBound B;
  B.Table = new TADOTable(Owner);
  B.Table->SetName("Table");
  B.Table->SetConnectionString(TestDb::ConnectionString(DatabasePath));
  B.Table->SetTableName("DBTreeviewTable");
  B.Source = new TDataSource(Owner);
  B.Source->SetName("DataSource");
  B.Source->SetDataSet(B.Table);
  B.Tree = new TZarnDBTreeView(Owner);
  B.Tree->SetName("DBTV");
  B.Tree->SetKeyFieldName("RefNo");
  B.Tree->SetParentFieldName("Parent");
  B.Tree->SetIsFolderFieldName("IsFolder");
  B.Tree->SetLabelFieldName("Caption");
  B.Tree->SetDataSource(B.Source);
  return B;
}

std::string Description(const TLayout& Layout) {
  std::string Extras;
  if (!Layout.TreeExtras.empty()) {
    std::size_t Start = 0;
    while (Start <= Layout.TreeExtras.size()) {
      const std::size_t End = std::min(Layout.TreeExtras.find('\n', Start), Layout.TreeExtras.size());
      Extras += "    " + Layout.TreeExtras.substr(Start, End - Start) + "\n";
      Start = End + 1;
    }
  }
  return "object " + Layout.Name + ": T" + Layout.Name + "\n" +
         "  ClientHeight = " + std::to_string(Layout.ClientHeight) + "\n" +
         "  ClientWidth = " + std::to_string(Layout.ClientWidth) + "\n" +
         "  object DBTV: TZarnDBTreeView\n"
         "    Align = alLeft\n"
         "    Width = " + std::to_string(Layout.TreeWidth) + "\n" +
         "    TabOrder = 0\n"
         "    KeyFieldName = 'RefNo'\n"
         "    ParentFieldName = 'Parent'\n"
         "    IsFolderFieldName = 'IsFolder'\n"
         "    LabelFieldName = 'Caption'\n"
         "    DataSource = DataSource\n"
         "    MessagesOnDelete = False\n"
         "    Navigator = DBNavigator\n" +
         Extras +
         "  end\n"
         "  object Memo: TDBMemo\n"
         "    Align = alClient\n"
         "    DataField = 'Memo'\n"
         "    DataSource = DataSource\n"
         "    TabOrder = 1\n"
         "  end\n"
         "  object ToolBar1: TToolBar\n"
         "    Align = alTop\n"
         "    Height = 29\n"
         "    TabOrder = 2\n"
         "    object DBNavigator: TDBNavigator\n"
         "      Width = 240\n"
         "      Height = 25\n"
         "      DataSource = DataSource\n"
         "    end\n"
         "  end\n"
         "  object DataSource: TDataSource\n"
         "    DataSet = Table\n"
         "  end\n"
         "  object Table: TADOTable\n"
         "    TableName = 'DBTreeviewTable'\n"
         "  end\n"
         "end\n";
}

void TTreeTestForm::OpenOn(const std::string& DatabasePath) {
  Table->SetConnectionString(TestDb::ConnectionString(DatabasePath));
  Table->Open();
  Testing::ShowForm(this);
}

namespace {

// The fields every derived form finds by name.
const bool Registered = [] {
  RegisterClass<TTreeTestForm, TForm>("TTreeTestForm")
      .Field("DBTV", &TTreeTestForm::DBTV)
      .Field("Memo", &TTreeTestForm::Memo)
      .Field("DBNavigator", &TTreeTestForm::DBNavigator)
      .Field("Table", &TTreeTestForm::Table);
  return true;
}();

}  // namespace

}  // namespace TestForm

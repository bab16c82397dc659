// A program of someone else's, built against the installed control: a form
// made in code, with a table, a data source and the tree, on the SQLite file
// named on the command line. Prints the tree, one node a line, and the number
// of nodes.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/Forms.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.db\n", argv[0]);
    return 2;
  }
  try {
    Application->Initialize();
    const auto Form = std::make_unique<TForm>(nullptr);
    auto* Table = new TADOTable(Form.get());
    Table->SetConnectionString(String("Provider=SQLite;Data Source=") + argv[1]);
    Table->SetTableName("Notes");
    auto* Source = new TDataSource(Form.get());
    Source->SetDataSet(Table);
    auto* Tree = new TZarnDBTreeView(Form.get());
    Tree->SetParent(Form.get());
    Tree->SetRootCaption("Notes");
    Tree->SetKeyFieldName("Id");
    Tree->SetParentFieldName("ParentId");
    Tree->SetIsFolderFieldName("IsFolder");
    Tree->SetLabelFieldName("Title");
    Tree->SetDataSource(Source);
    Tree->Loaded();  // what reading a stored form ends with: the tree takes its events
    Table->Open();   // the tree builds itself

    for (TTreeNode* Node = Tree->GetItems()->GetFirstNode(); Node; Node = Node->GetNext())
      std::printf("%*s%s\n", 2 * Node->GetLevel(), "", Node->GetText().c_str());
    std::printf("nodes: %d\n", Tree->GetItems()->GetCount());
    Table->Close();
    return 0;
  } catch (const Exception& E) {
    std::fprintf(stderr, "%s\n", E.Message().c_str());
    return 1;
  }
}

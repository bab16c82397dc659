// A program of someone else's, built against the installed control: a form
// made in code, with a table, a data source and the tree, on the SQLite file
// named on the command line. Instead of running the window it prints the
// tree, one node a line, and the number of nodes.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/Forms.h"

#include <cstdio>

class TNotesForm : public TForm {
public:
  TNotesForm(TComponent* AOwner, const String& File) : TForm(AOwner) {
    SetCaption("Notes");
    Table = new TADOTable(this);
    Table->SetConnectionString("Provider=SQLite;Data Source=" + File);
    Table->SetTableName("Notes");
    auto* Source = new TDataSource(this);
    Source->SetDataSet(Table);
    Tree = new TZarnDBTreeView(this);
    Tree->SetParent(this);
    Tree->SetAlign(alClient);
    Tree->SetRootCaption("Notes");
    Tree->SetKeyFieldName("Id");
    Tree->SetParentFieldName("ParentId");
    Tree->SetIsFolderFieldName("IsFolder");
    Tree->SetLabelFieldName("Title");
    Tree->SetDataSource(Source);
    Tree->Loaded();  // what reading a stored form ends with: the tree takes its events
    Table->Open();   // and builds itself
  }

  TADOTable* Table;
  TZarnDBTreeView* Tree;
};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.db\n", argv[0]);
    return 2;
  }
  try {
    Application->Initialize();
    TNotesForm Form(nullptr, argv[1]);
    for (TTreeNode* Node = Form.Tree->GetItems()->GetFirstNode(); Node; Node = Node->GetNext())
      std::printf("%*s%s\n", 2 * Node->GetLevel(), "", Node->GetText().c_str());
    std::printf("nodes: %d\n", Form.Tree->GetItems()->GetCount());
    return 0;
  } catch (const Exception& E) {
    std::fprintf(stderr, "%s\n", E.Message().c_str());
    return 1;
  }
}

#pragma once
// The demo's arrangement for the tests that drive a tree through a window:
// the tree on the left bound to DBTreeviewTable, the memo beside it, the
// navigator in a toolbar above, the table and its data source. Each test
// program derives its form class from TTreeTestForm and registers it, so
// that the description names a class of its own (and, where it wants them,
// handlers of its own chained behind the tree's).

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/DBCtrls.h"
#include "platform/Forms.h"

#include <string>
#include <utility>

namespace TestForm {

// The table, its data source and a tree bound to the four columns, named as
// in the demo (Table, DataSource, DBTV) and owned by Owner, on no form;
// nothing is opened yet.
struct TBound {
  TADOTable* Table;
  TDataSource* Source;
  TZarnDBTreeView* Tree;
};
TBound BindTree(TComponent* Owner, const std::string& DatabasePath);

struct TLayout {
  std::string Name;        // the form's name; its class is "T" + Name
  std::string TreeExtras;  // further property lines of the tree, e.g. "OnChange = UserChange"
  int ClientWidth;
  int ClientHeight;
  int TreeWidth;
  TLayout(std::string AName, std::string ATreeExtras = {}, int AClientWidth = 600, int AClientHeight = 400,
          int ATreeWidth = 250)
      : Name(std::move(AName)), TreeExtras(std::move(ATreeExtras)), ClientWidth(AClientWidth),
        ClientHeight(AClientHeight), TreeWidth(ATreeWidth) {}
};

std::string Description(const TLayout& Layout);

class TTreeTestForm : public TForm {
public:
  TZarnDBTreeView* DBTV = nullptr;
  TDBMemo* Memo = nullptr;
  TDBNavigator* DBNavigator = nullptr;
  TADOTable* Table = nullptr;

  // Points the table at the file, opens it (the tree builds) and shows the
  // window.
  void OpenOn(const std::string& DatabasePath);

protected:
  // Reads Description(Layout) into the form; call it from the derived
  // class's constructor, once its own registration is in place.
  explicit TTreeTestForm(TComponent* AOwner) : TForm(AOwner) {}
  void Read(const TLayout& Layout) { InitFromDescription(Description(Layout)); }
};

}  // namespace TestForm

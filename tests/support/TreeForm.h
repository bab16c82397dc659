#pragma once
// The demo's window for the tests that drive a tree through one: TForm1's
// parts, read from the demo's own description with what a test changes in
// it. Each test program derives its form class from TTreeTestForm and
// registers it, so that the description names a class of its own (and,
// where it wants them, handlers of its own chained behind the tree's).

#include "BrackenfoldMain.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

class QAbstractItemModelTester;

namespace TestForm {

// The table, its data source and a tree bound to the four columns, named as
// in the demo (Table, DataSource, DBTV) and owned by Owner, on no form;
// nothing is opened yet. Database is an SQLite file's path, or a whole
// connection string ("Provider=...").
struct TBound {
  TADOTable* Table;
  TDataSource* Source;
  TZarnDBTreeView* Tree;
};
TBound BindTree(TComponent* Owner, const std::string& Database);

// What a test changes in the demo's description; the sizes left unset are
// the demo's own.
struct TLayout {
  std::string Name;        // the form's name; its class is "T" + Name
  std::string TreeExtras;  // further property lines of the tree, e.g. "OnChange = UserChange"
  std::optional<int> ClientWidth;
  std::optional<int> ClientHeight;
  std::optional<int> TreeWidth;
  TLayout(std::string AName, std::string ATreeExtras = {}, std::optional<int> AClientWidth = {},
          std::optional<int> AClientHeight = {}, std::optional<int> ATreeWidth = {})
      : Name(std::move(AName)), TreeExtras(std::move(ATreeExtras)), ClientWidth(AClientWidth),
        ClientHeight(AClientHeight), TreeWidth(ATreeWidth) {}
};

// The demo's description with Layout's changes, and without the demo's
// OnCreate and OnDestroy: a test opens and closes the table itself, on a
// file of its own.
std::string Description(const TLayout& Layout);

// Qt's model tester watches the tree's item model for as long as the form
// lives, in its fatal mode: every change of rows the tree tells its view of
// is checked against Qt's rules for models, and a breach ends the test
// program.
class TTreeTestForm : public TForm1 {
public:
  ~TTreeTestForm() override;

  // Points the table at the file (or connection string: ConnectionFor),
  // opens it (the tree builds) and shows the window.
  void OpenOn(const std::string& Database);

protected:
  // Reads Description(Layout) into the form; call it from the derived
  // class's constructor, once its own registration is in place.
  explicit TTreeTestForm(TComponent* AOwner);
  void Read(const TLayout& Layout);

private:
  std::unique_ptr<QAbstractItemModelTester> FModelTester;
};

}  // namespace TestForm

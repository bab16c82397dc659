/*
 * Builds the tree under test, either bare with its table and data source or inside a form made
 * from the demo's description. For a form, the layout becomes a list of edits, the description is
 * rewritten line by line with them, and the form reads the result. Read has to come before OpenOn,
 * which uses the table that the description creates.
 */
#include "TreeForm.h"

#include "Testing.h"
#include "TestDatabase.h"
#include "TreeViewProbe.h"

#include <QAbstractItemModelTester>

#include <sstream>
#include <vector>

namespace TestForm {

namespace {

// A property of one object of the description set to Value, or dropped when
// Value is empty.
struct TEdit {
  std::string Object;  // "" for the form's own properties
  std::string Property;
  std::string Value;
};

std::vector<TEdit> EditsFor(const TLayout& Layout) {
  // The two events are dropped for every layout. A size left unset adds no edit, so the demo's
  // line stays as it is.
  std::vector<TEdit> Edits = {{"", "OnCreate", ""}, {"", "OnDestroy", ""}};
  const auto Set = [&](const char* Object, const char* Property, const std::optional<int>& Value) {
    if (Value) Edits.push_back({Object, Property, std::to_string(*Value)});
  };
  Set("", "ClientWidth", Layout.ClientWidth);
  Set("", "ClientHeight", Layout.ClientHeight);
  Set("DBTV", "Width", Layout.TreeWidth);
  return Edits;
}

}  // namespace

TBound BindTree(TComponent* Owner, const std::string& Database) {
  TBound B;
  B.Table = new TADOTable(Owner);
  B.Table->SetName("Table");
  B.Table->SetConnectionString(TestDb::ConnectionFor(Database));
  B.Table->SetTableName(TestDb::DemoTable);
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
  const std::vector<TEdit> Edits = EditsFor(Layout);
  std::istringstream In(BrackenfoldMainForm);
  std::string Result, Line;
  std::vector<std::string> Objects;  // the object each line is in, innermost last
  while (std::getline(In, Line)) {
    const std::size_t Start = Line.find_first_not_of(' ');
    // A line of spaces only counts wholly as indent, which leaves Text empty.
    const std::string Indent = Line.substr(0, Start == std::string::npos ? Line.size() : Start);
    const std::string Text = Line.substr(Indent.size());
    // The word "object" and its space take 7 characters, so "object DBTV: TSome" pushes "DBTV".
    // The stack is what tells the tree's Width from that of another object.
    if (Text.starts_with("object ")) {
      // The form itself goes by "" whatever the demo names it.
      Objects.push_back(Objects.empty() ? std::string() : Text.substr(7, Text.find(':') - 7));
      if (Objects.size() == 1) Line = Indent + "object " + Layout.Name + ": T" + Layout.Name;
    } else if (Text == "end") {
      // The extra lines go in just before the tree's own "end", one step deeper than it.
      if (!Objects.empty() && Objects.back() == "DBTV") {
        std::istringstream Extras(Layout.TreeExtras);
        for (std::string Extra; std::getline(Extras, Extra);) Result += Indent + "  " + Extra + "\n";
      }
      if (!Objects.empty()) Objects.pop_back();
    } else if (!Objects.empty()) {
      // A line without " = " is taken whole as the property name and so matches no edit.
      const std::string Property = Text.substr(0, Text.find(" = "));
      bool Dropped = false;
      for (const TEdit& E : Edits) {
        // Edits only replace or drop lines that are there: a property the description lacks is not
        // added. With ClientWidth set to 640, the form's line becomes "ClientWidth = 640".
        if (E.Object != Objects.back() || E.Property != Property) continue;
        Dropped = E.Value.empty();
        Line = Indent + Property + " = " + E.Value;
      }
      if (Dropped) continue;
    }
    Result += Line + "\n";
  }
  return Result;
}

TTreeTestForm::TTreeTestForm(TComponent* AOwner) : TForm1(AOwner, TCreateNew{}) {}

// Before the parts go: the tester lets go of the model first.
TTreeTestForm::~TTreeTestForm() = default;

void TTreeTestForm::Read(const TLayout& Layout) {
  InitFromDescription(Description(Layout));
  // DBTV gets its tree from the description, so the tester can be attached only after that has
  // been read.
  FModelTester = std::make_unique<QAbstractItemModelTester>(TreeViewModel(DBTV),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
}

void TTreeTestForm::OpenOn(const std::string& Database) {
  Table->SetConnectionString(TestDb::ConnectionFor(Database));
  Table->Open();
  Testing::ShowForm(this);
}

namespace {

// Its parts are TForm1's, found through TForm1's registration.
const bool Registered = [] {
  // Runs while the program's static objects are set up, so no test has to call it.
  RegisterClass<TTreeTestForm, TForm1>("TTreeTestForm");
  return true;
}();

}  // namespace

}  // namespace TestForm

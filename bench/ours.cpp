// Our program as a contender: the table opened through the table component
// and shown by a TZarnDBTreeView on Qt's offscreen platform, measured the
// way the floor and the usual choice are (contenders.h).
//
// RunOurs, in this order:
//   1. Before the meters: the application object (offscreen), a form, the
//      table, its data source and the tree view with its four columns, as a
//      program has them when its form has been read (Loaded has run, so the
//      tree's own handlers are installed); none of that is the tree's cost.
//   2. PeakRssMeter and Stopwatch; open the table, which activates the tree
//      view's data link and builds the tree.
//   3. The tree is ready when Open returns (built, sorted, collapsed); no
//      event loop turn is needed for that. Report ready_ms and peak_rss_mb.
//      With TREEBENCH_SHOW=1 in the environment the form is shown first and
//      the figures include the events that lay the tree out and paint it.
//   4. Outside the timed parts: nodes and order (OrderHash in depth-first
//      order, the key from each node's data slot, the root at depth 0).
//   5. Close the table and free the form with the tree; report free_ms.
//
// RunOursOps opens the copy it is given the same way, takes the navigator
// over as the tree does when it gets the focus (TreeEnter, called directly:
// the offscreen form is not shown), then times each operation through the
// paths a user's action takes, each until its write to the file is made,
// seven times on other nodes each time, and reports the medians:
//   select  SetSelected on an item deep in the tree, made visible first (its
//           branch expanded, as when the user clicks it) -> OnChange ->
//           TreeChange -> LocateNode (the row becomes current);
//   rename  the selected item through the in-place editor: EditText opens
//           it, the text is put into it (as typed) and EndEdit(false) closes
//           it, which runs Edit -> TreeEdited (edit and post the row) ->
//           re-sort of the siblings;
//   insert  the navigator's Insert button (BtnClick(nbInsert)): the dataset
//           goes into insert mode, NavigatorClick asks "Noeud répertoire?"
//           (answered No through the dialog seam), AddNode computes the next
//           key, appends and posts the row and opens the new node's editor;
//   delete  the navigator's Delete button on a selected item: "Delete
//           record?" answered OK, the row is deleted, then DeleteNode;
//   move    TreeDragDrop at the point of a top-level folder's line (the drop
//           of a drag that TreeDragOver accepted) with the dragged item
//           selected.
// Every dialog and error box goes through SetDialogResponder; an error box
// fails the run.
#include "contenders.h"

#include <stdexcept>

#include "Headless.h"
#include "TreeForm.h"
#include "TreeViewProbe.h"
#include "platform/Dialogs.h"

#include <QtWidgets/QLineEdit>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

namespace {

bool ShowRequested() {
  const char* v = std::getenv("TREEBENCH_SHOW");
  return v && *v && std::string(v) != "0";
}

// Everything a program has before it opens its table.
struct Program {
  TForm* Form = nullptr;
  TADOTable* Table = nullptr;
  TDataSource* Source = nullptr;
  TDBNavigator* Navigator = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  std::vector<std::string> Errors;  // error boxes shown
  TDialogResponder Previous;

  explicit Program(const std::string& file) {
    Testing::StartHeadless();
    Previous = SetDialogResponder([this](const TDialogRequest& r) -> TModalResult {
      if (r.IsErrorBox) {
        Errors.push_back(r.Message);
        return mrOk;
      }
      if (r.Buttons.Contains(mbOK)) return mrOk;  // "Delete record?"
      return mrNo;                                // "Noeud répertoire?": an item
    });
    Form = new TForm(nullptr);
    Form->SetBounds(0, 0, 400, 700);
    const TestForm::TBound bound = TestForm::BindTree(Form, file);
    Table = bound.Table;
    Source = bound.Source;
    Tree = bound.Tree;
    Navigator = new TDBNavigator(Form);
    Navigator->SetParent(Form);
    Navigator->SetBounds(0, 0, 400, 25);
    Tree->SetParent(Form);
    Tree->SetBounds(0, 25, 400, 675);
    Tree->SetNavigator(Navigator);
    // What reading the form ends with: the tree installs its own handlers.
    Tree->Loaded();
  }

  ~Program() {
    delete Form;
    SetDialogResponder(Previous);
  }

  void CheckNoErrors(const char* what) const {
    if (!Errors.empty()) throw std::runtime_error(std::string(what) + ": " + Errors.front());
  }
};

std::string OrderOf(TZarnDBTreeView* tree, std::int64_t& nodes) {
  OrderHash hash;
  nodes = 0;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n; n = n->GetNext()) {
    hash.Add(n->GetLevel(), static_cast<std::int32_t>(n->GetData()));
    ++nodes;
  }
  return hash.Hex();
}

// The first node in tree order, from the middle of the tree on, that
// satisfies `want`.
template <class F>
TTreeNode* PickNode(TZarnDBTreeView* tree, F want) {
  const int count = tree->GetItems()->GetCount();
  int i = 0;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n; n = n->GetNext(), ++i)
    if (i >= count / 2 && want(n)) return n;
  throw std::runtime_error("no node fit for the operation");
}

int KeyOfCurrentRow(TADOTable* table) { return table->FieldByName("RefNo")->GetAsInteger(); }

// Each operation runs this many times, on other nodes each time, and counts
// with the median, as the bare update beside it does: a single write now and
// then waits for the disk far longer than the others.
constexpr int kOpRuns = 7;

class Medians {
public:
  void Add(std::string_view key, double ms) {
    for (auto& [k, values] : FValues)
      if (k == key) {
        values.push_back(ms);
        return;
      }
    FValues.emplace_back(std::string(key), std::vector<double>{ms});
  }
  bench::Report Report() {
    bench::Report report;
    for (auto& [key, values] : FValues) {
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      report.Set(key, values[values.size() / 2]);
    }
    return report;
  }

private:
  std::vector<std::pair<std::string, std::vector<double>>> FValues;
};

}  // namespace

Report RunOurs(const std::string& file) {
  auto program = std::make_unique<Program>(file);
  const bool show = ShowRequested();
  Report report;
  const PeakRssMeter peak;
  const Stopwatch clock;
  if (show) program->Form->Show();
  program->Table->Open();
  if (show) Application->ProcessMessages();
  report.Set(keys::ReadyMs, clock.ElapsedMs());
  report.Set(keys::PeakRssMb, peak.PeakMb());
  program->CheckNoErrors("open");

  std::int64_t nodes = 0;
  const std::string order = OrderOf(program->Tree, nodes);
  report.SetCount(keys::Nodes, nodes);
  report.SetText(keys::Order, order);

  const Stopwatch freeClock;
  program->Table->Close();
  program.reset();
  report.Set(keys::FreeMs, freeClock.ElapsedMs());
  return report;
}

Report RunOursOps(const std::string& file) {
  Program program(file);
  TZarnDBTreeView* tree = program.Tree;
  TADOTable* table = program.Table;
  table->Open();
  program.CheckNoErrors("open");
  tree->TreeEnter(tree);  // the tree gets the focus: it takes the navigator over

  // Items at depth 3 or more, without children, spread over the second half
  // of the tree: a different one for every operation.
  std::vector<TTreeNode*> items;
  {
    const int count = tree->GetItems()->GetCount();
    int i = 0;
    const auto wanted = static_cast<std::size_t>(4 * kOpRuns);
    for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n && items.size() < wanted; n = n->GetNext(), ++i)
      if (i >= count / 2 + static_cast<int>(items.size()) * (count / (8 * kOpRuns)) &&
          TZarnDBTreeView::NodeKind(n) == nkItem && n->GetLevel() >= 3 && !n->HasChildren())
        items.push_back(n);
    if (items.size() < wanted) throw std::runtime_error("too few items for the operations");
  }
  std::size_t used = 0;
  const auto next = [&items, &used] { return items.at(used++); };
  Medians medians;

  for (int run = 0; run < kOpRuns; ++run) {
    // Select. On screen first, as a node is when the user clicks it:
    // revealing a collapsed branch is the widget laying out rows.
    TTreeNode* item = next();
    item->MakeVisible();
    {
      const Stopwatch clock;
      item->SetSelected(true);
      medians.Add(keys::SelectMs, clock.ElapsedMs());
    }
    if (KeyOfCurrentRow(table) != item->GetData()) throw std::runtime_error("select did not locate the row");

    // Rename the selected node through the in-place editor.
    const QString name = QStringLiteral("Renamed by treebench %1").arg(run);
    {
      const Stopwatch clock;
      if (!item->EditText()) throw std::runtime_error("the editor did not open");
      auto* editor = qobject_cast<QLineEdit*>(TreeViewEditor(tree));
      if (!editor) throw std::runtime_error("no line editor");
      editor->setText(name);
      item->EndEdit(false);
      medians.Add(keys::RenameMs, clock.ElapsedMs());
    }
    program.CheckNoErrors("rename");
    if (item->GetText() != name.toStdString() || table->FieldByName("Caption")->GetAsString() != item->GetText())
      throw std::runtime_error("rename did not reach the row");

    // Insert an item into the folder of another item.
    TTreeNode* folder = next()->GetParent();
    folder->SetSelected(true);
    const int rowsBefore = table->GetRecordCount();
    {
      const Stopwatch clock;
      program.Navigator->BtnClick(nbInsert);
      medians.Add(keys::InsertMs, clock.ElapsedMs());
    }
    program.CheckNoErrors("insert");
    TTreeNode* added = tree->GetSelected();
    if (table->GetRecordCount() != rowsBefore + 1 || !added || added->GetParent() != folder ||
        KeyOfCurrentRow(table) != added->GetData())
      throw std::runtime_error("insert did not add the row and its node");
    added->EndEdit(true);  // leaves the provisional label, as Escape would

    // Delete an item.
    TTreeNode* doomed = next();
    doomed->MakeVisible();
    doomed->SetSelected(true);
    {
      const Stopwatch clock;
      program.Navigator->BtnClick(nbDelete);
      medians.Add(keys::DeleteMs, clock.ElapsedMs());
    }
    program.CheckNoErrors("delete");
    if (table->GetRecordCount() != rowsBefore) throw std::runtime_error("delete did not remove the row");

    // Move an item onto a folder at the top of the tree, dropped at the
    // point of its line as a drag that TreeDragOver accepted ends.
    TTreeNode* dragged = next();
    TTreeNode* target = nullptr;
    int skip = run;
    for (TTreeNode* n = tree->GetItems()->GetFirstNode()->GetFirstChild(); n && !target; n = n->GetNextSibling())
      if (TZarnDBTreeView::IsContainerNode(n) && !dragged->HasAsParent(n) && skip-- == 0) target = n;
    if (!target) throw std::runtime_error("no folder to move to");
    dragged->MakeVisible();
    dragged->SetSelected(true);
    tree->SetTopItem(target);
    const TRect line = target->DisplayRect(false);
    if (line.Height() <= 0) throw std::runtime_error("the target folder is not on screen");
    {
      const Stopwatch clock;
      tree->TreeDragDrop(tree, tree, line.Left + 5, (line.Top + line.Bottom) / 2);
      medians.Add(keys::MoveMs, clock.ElapsedMs());
    }
    program.CheckNoErrors("move");
    if (dragged->GetParent() != target || table->FieldByName("Parent")->GetAsInteger() != target->GetData())
      throw std::runtime_error("move did not reach the row");
  }
  return medians.Report();
}

}  // namespace bench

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
//
// RunOursWideOps does the same in the wide folder of a Shape::Wide table
// (half the rows in one folder): the items renamed and deleted lie in it, the
// inserts go into it and the moves end in it. RunOursExpandedOps expands the
// whole tree first (expand_all_ms), runs the operations of RunOursOps with
// every row laid out, then collapses it all (collapse_all_ms).
#include "contenders.h"
#include "gen_table.h"
#include "ours_program.h"

#include "TreeViewProbe.h"

#include <QtWidgets/QLineEdit>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

// The depth of each node from the path to it, kept as the walk goes: asked
// of each node, the depth of a chain of a million costs a million steps each.
std::string OrderOf(TZarnDBTreeView* tree, std::int64_t& nodes) {
  OrderHash hash;
  nodes = 0;
  std::vector<TTreeNode*> path;  // the node's ancestors, the top first
  for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n; n = n->GetNext()) {
    TTreeNode* parent = n->GetParent();
    while (!path.empty() && path.back() != parent) path.pop_back();
    hash.Add(static_cast<int>(path.size()), static_cast<std::int32_t>(n->GetData()));
    path.push_back(n);
    ++nodes;
  }
  return hash.Hex();
}

// What the operations act on: Items[3 * run .. 3 * run + 2] are renamed,
// give the folder an item is inserted into (unless InsertInto names one) and
// deleted; Dragged[run] is moved onto Target(run, dragged).
struct Plan {
  std::vector<TTreeNode*> Items;
  std::vector<TTreeNode*> Dragged;
  TTreeNode* InsertInto = nullptr;
  std::function<TTreeNode*(int, TTreeNode*)> Target;
};

// Items without children, at Level or deeper, outside Outside's children,
// spread over the second half of the tree (in tree order) or, with
// FromStart, over all of it: Count of them, each a different one.
std::vector<TTreeNode*> DeepItems(TZarnDBTreeView* tree, std::size_t count, int level = 3,
                                  const TTreeNode* outside = nullptr, bool fromStart = false) {
  std::vector<TTreeNode*> items;
  const int total = tree->GetItems()->GetCount();
  const int first = fromStart ? 0 : total / 2;
  const int stride = std::max(1, (total - first) / (4 * static_cast<int>(count)));
  int i = 0;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n && items.size() < count; n = n->GetNext(), ++i)
    if (i >= first + static_cast<int>(items.size()) * stride && TZarnDBTreeView::NodeKind(n) == nkItem &&
        n->GetLevel() >= level && !n->HasChildren() && (!outside || n->GetParent() != outside))
      items.push_back(n);
  if (items.size() < count) throw std::runtime_error("too few items for the operations");
  return items;
}

// A top-level folder (under the root) the dragged node may go into, another
// one for each run.
TTreeNode* TopFolder(TZarnDBTreeView* tree, int run, TTreeNode* dragged) {
  int skip = run;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode()->GetFirstChild(); n; n = n->GetNextSibling())
    if (TZarnDBTreeView::IsContainerNode(n) && !dragged->HasAsParent(n) && skip-- == 0) return n;
  throw std::runtime_error("no folder to move to");
}

void TimeOperations(Program& program, const Plan& plan, Medians& medians) {
  TZarnDBTreeView* tree = program.Tree;
  TADOTable* table = program.Table;
  for (int run = 0; run < kOpRuns; ++run) {
    // Select. On screen first, as a node is when the user clicks it:
    // revealing a collapsed branch is the widget laying out rows.
    TTreeNode* item = plan.Items.at(static_cast<std::size_t>(3 * run));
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

    // Insert an item into a folder.
    TTreeNode* folder = plan.InsertInto ? plan.InsertInto : plan.Items.at(static_cast<std::size_t>(3 * run + 1))->GetParent();
    folder->MakeVisible();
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
    TTreeNode* doomed = plan.Items.at(static_cast<std::size_t>(3 * run + 2));
    doomed->MakeVisible();
    doomed->SetSelected(true);
    {
      const Stopwatch clock;
      program.Navigator->BtnClick(nbDelete);
      medians.Add(keys::DeleteMs, clock.ElapsedMs());
    }
    program.CheckNoErrors("delete");
    if (table->GetRecordCount() != rowsBefore) throw std::runtime_error("delete did not remove the row");

    // Move an item onto a folder, dropped at the point of its line as a drag
    // that TreeDragOver accepted ends.
    TTreeNode* dragged = plan.Dragged.at(static_cast<std::size_t>(run));
    TTreeNode* target = plan.Target(run, dragged);
    dragged->MakeVisible();
    dragged->SetSelected(true);
    target->MakeVisible();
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
}

// The plan of RunOursOps: items deep in the tree, moves onto top folders.
Plan DeepPlan(TZarnDBTreeView* tree) {
  Plan plan;
  std::vector<TTreeNode*> all = DeepItems(tree, static_cast<std::size_t>(4 * kOpRuns));
  plan.Items.assign(all.begin(), all.begin() + 3 * kOpRuns);
  plan.Dragged.assign(all.begin() + 3 * kOpRuns, all.end());
  plan.Target = [tree](int run, TTreeNode* dragged) { return TopFolder(tree, run, dragged); };
  return plan;
}

void OpenForOperations(Program& program) {
  program.Table->Open();
  program.CheckNoErrors("open");
  program.Tree->TreeEnter(program.Tree);  // the tree gets the focus: it takes the navigator over
}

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
  OpenForOperations(program);
  Medians medians;
  TimeOperations(program, DeepPlan(program.Tree), medians);
  return medians.Report();
}

Report RunOursWideOps(const std::string& file) {
  Program program(file);
  OpenForOperations(program);
  TZarnDBTreeView* tree = program.Tree;
  TTreeNode* wide = nullptr;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode()->GetFirstChild(); n && !wide; n = n->GetNextSibling())
    if (n->GetText() == kWideFolderLabel) wide = n;
  if (!wide) throw std::runtime_error("no wide folder: the table is not of the wide shape");
  Plan plan;
  // Items of the wide folder, spread over it.
  std::vector<TTreeNode*> items;
  for (TTreeNode* n = wide->GetFirstChild(); n; n = n->GetNextSibling())
    if (TZarnDBTreeView::NodeKind(n) == nkItem && !n->HasChildren()) items.push_back(n);
  for (std::size_t i = 0; i < static_cast<std::size_t>(3 * kOpRuns) && !items.empty(); ++i)
    plan.Items.push_back(items[(2 * i + 1) * items.size() / (6 * kOpRuns)]);
  if (static_cast<int>(plan.Items.size()) < 3 * kOpRuns) throw std::runtime_error("too few items in the wide folder");
  plan.Dragged = DeepItems(tree, kOpRuns, 2, wide, true);
  plan.InsertInto = wide;
  plan.Target = [wide](int, TTreeNode*) { return wide; };
  Medians medians;
  TimeOperations(program, plan, medians);
  Report report = medians.Report();
  report.SetCount("wide_count", wide->GetCount());
  return report;
}

Report RunOursExpandedOps(const std::string& file) {
  Program program(file);
  OpenForOperations(program);
  TZarnDBTreeView* tree = program.Tree;
  Plan plan = DeepPlan(tree);
  Report timings;
  {
    const Stopwatch clock;
    tree->FullExpand();
    timings.Set(keys::ExpandAllMs, clock.ElapsedMs());
  }
  Medians medians;
  TimeOperations(program, plan, medians);
  Report report = medians.Report();
  report.SetText(keys::ExpandAllMs, *timings.Text(keys::ExpandAllMs));
  {
    const Stopwatch clock;
    tree->FullCollapse();
    report.Set(keys::CollapseAllMs, clock.ElapsedMs());
  }
  return report;
}

}  // namespace bench

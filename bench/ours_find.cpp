// Finding in our program: the tree's filter text set as the demo's find box
// sets it, a keystroke at a time, each timed with the view brought up to
// date and painted (the form is shown, offscreen). Seven rounds, medians:
//
//   find_prepare_ms     what the filter reads of every label made, as the
//                       demo's find box does when it takes the focus
//   find_first_cold_ms  the first letter typed without that, which makes them
//   find_first_ms       one letter typed into the empty box
//   find_rare_ms        the slowest keystroke of a rare word typed on from
//                       that letter (each narrows the last one's matches)
//   find_half_ms        the one letter with the most matches, typed into
//                       the empty box (four tenths of the rows or so: the
//                       labels are random letters)
//   find_clear_ms       the box cleared from there: the user's expansion
//                       back, the selection shown
// and the matches of each (find_*_count).
#include "contenders.h"
#include "ours_program.h"

#include "TreeViewProbe.h"

#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>

#include <stdexcept>
#include <string>

namespace bench {

namespace {

// One keystroke: the text set, the view told and painted.
double Keystroke(TZarnDBTreeView* tree, QWidget* view, const std::string& text) {
  const Stopwatch clock;
  tree->SetFilterText(text);
  view->repaint();
  return clock.ElapsedMs();
}

}  // namespace

Report RunOursFind(const std::string& file) {
  Program program(file);
  program.Form->SetBounds(0, 0, 400, 800);
  program.Form->Show();
  program.Table->Open();
  program.CheckNoErrors("open");
  TZarnDBTreeView* tree = program.Tree;
  QWidget* view = TreeViewWidget(tree)->viewport();
  QApplication::processEvents();

  // The very first keystroke makes the labels' search keys; a tree of the
  // same table, prepared first, has them before.
  const double cold = Keystroke(tree, view, "q");
  tree->SetFilterText("");
  program.Table->Close();
  program.Table->Open();
  QApplication::processEvents();
  double prepare = 0;
  {
    const Stopwatch clock;
    tree->PrepareFilter();
    prepare = clock.ElapsedMs();
  }
  // The letter with the most matches.
  std::string half;
  int halfCount = -1;
  for (char c = 'a'; c <= 'z'; c += 5) {
    tree->SetFilterText(std::string(1, c));
    if (tree->GetMatchCount() > halfCount) {
      halfCount = tree->GetMatchCount();
      half = std::string(1, c);
    }
  }
  tree->SetFilterText("");

  static const char* const kRare[kOpRuns] = {"qxzv", "jwkq", "zvqx", "kqjw", "xjzq", "wqvz", "vzkj"};
  Medians medians;
  Report counts;
  for (int run = 0; run < kOpRuns; ++run) {
    const std::string rare = kRare[run];
    tree->SetFilterText("");
    QApplication::processEvents();
    const double first = Keystroke(tree, view, rare.substr(0, 1));
    medians.Add("find_first_ms", first);
    if (run == 0) counts.SetCount("find_first_count", tree->GetMatchCount());
    double slowest = 0;
    for (std::size_t n = 2; n <= rare.size(); ++n) slowest = std::max(slowest, Keystroke(tree, view, rare.substr(0, n)));
    medians.Add("find_rare_ms", slowest);
    if (run == 0) counts.SetCount("find_rare_count", tree->GetMatchCount());
    // A match picked, as a user would before clearing.
    if (TTreeNode* pick = tree->FindMatch(nullptr, false)) pick->SetSelected(true);

    tree->SetFilterText("");
    QApplication::processEvents();
    medians.Add("find_half_ms", Keystroke(tree, view, half));
    if (tree->GetMatchCount() != halfCount) throw std::runtime_error("the same text found other nodes");
    medians.Add("find_clear_ms", Keystroke(tree, view, ""));
    if (!tree->GetFilterText().empty() || tree->GetMatchCount() != 0) throw std::runtime_error("clearing left a filter");
  }
  program.CheckNoErrors("find");
  Report report = medians.Report();
  report.SetText("find_half_text", half);
  report.SetCount("find_half_count", halfCount);
  for (const char* key : {"find_first_count", "find_rare_count"})
    if (auto v = counts.Number(key)) report.SetCount(key, static_cast<std::int64_t>(*v));
  report.Set("find_first_cold_ms", cold);
  report.Set("find_prepare_ms", prepare);
  return report;
}

}  // namespace bench

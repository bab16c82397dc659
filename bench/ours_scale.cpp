// Our program on the awkward tables (gen_table.h's shapes), as a user meets
// them. Each contender prints its figures as it goes (one line each time, the
// driver reads the last), so that a run killed half-way still says how far
// it came.
//
// RunOursDeep, on a Shape::Deep table (one chain):
//   reveal_ms        the bottom node made visible from the tree as built
//                    (every ancestor expanded, the view scrolled to it)
//   collapse_all_ms  FullCollapse
//   expand_all_ms    FullExpand
//   scroll_paint_ms  the shown view scrolled to the bottom node and painted
//   rename_ms        the bottom node renamed through the in-place editor
//   loop_rebuild_ms  another program's loop of parents at the top taken in:
//                    the tree rebuilt with every folder open again
// RunOursReopen, on any table: resident memory before the table opens, once
// it is open, closed (the nodes stay on screen), and once the form is freed;
// then ten openings and closings in one new form (the largest and the last
// resident memory after an opening), and that form freed in turn.
// RunOursText, on a Shape::MegaLabel table: the in-place editor on the label
// of a million characters, opened and closed with Enter; whether the file
// still holds that label; a paint of the view with a 5 MB label on screen
// and with short ones; one key typed into the memo at 10 characters, at
// 10,000 and at 100,000 (in lines, and in one paragraph).
#include "contenders.h"
#include "gen_table.h"
#include "ours_program.h"

#include "Testing.h"
#include "Sqlite_p.h"
#include "TreeViewProbe.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

void Progress(const Report& report) {
  std::printf("%s\n", report.Line().c_str());
  std::fflush(stdout);
}

void Rename(Program& program, TTreeNode* node, const QString& name) {
  if (!node->EditText()) throw std::runtime_error("the editor did not open");
  auto* editor = qobject_cast<QLineEdit*>(TreeViewEditor(program.Tree));
  if (!editor) throw std::runtime_error("no line editor");
  editor->setText(name);
  node->EndEdit(false);
  program.CheckNoErrors("rename");
}

double PaintMs(TCustomTreeView* tree) {
  QWidget* viewport = TreeViewWidget(tree)->viewport();
  const Stopwatch clock;
  viewport->repaint();
  return clock.ElapsedMs();
}

}  // namespace

Report RunOursDeep(const std::string& file) {
  Program program(file);
  TZarnDBTreeView* tree = program.Tree;
  Report report;
  {
    const PeakRssMeter peak;
    const Stopwatch clock;
    program.Table->Open();
    report.Set(keys::ReadyMs, clock.ElapsedMs());
    report.Set(keys::PeakRssMb, peak.PeakMb());
  }
  program.CheckNoErrors("open");
  TTreeNode* bottom = tree->GetItems()->GetFirstNode();
  std::int64_t depth = 0;
  while (bottom->GetFirstChild()) {
    bottom = bottom->GetFirstChild();
    ++depth;
  }
  report.SetCount(keys::Depth, depth);
  Progress(report);

  {
    const Stopwatch clock;
    bottom->MakeVisible();
    report.Set(keys::RevealMs, clock.ElapsedMs());
  }
  Progress(report);
  {
    const Stopwatch clock;
    tree->FullCollapse();
    report.Set(keys::CollapseAllMs, clock.ElapsedMs());
  }
  Progress(report);
  {
    const Stopwatch clock;
    tree->FullExpand();
    report.Set(keys::ExpandAllMs, clock.ElapsedMs());
  }
  Progress(report);
  Testing::ShowForm(program.Form);
  {
    const Stopwatch clock;
    tree->SetTopItem(bottom);
    TreeViewWidget(tree)->viewport()->repaint();
    report.Set(keys::ScrollPaintMs, clock.ElapsedMs());
  }
  bool onScreen = false;
  for (int y = 0; y < tree->GetClientHeight() && !onScreen; y += 2) onScreen = tree->GetNodeAt(1, y) == bottom;
  if (!onScreen) throw std::runtime_error("the view did not scroll to the bottom node");
  Progress(report);
  bottom->SetSelected(true);
  {
    const Stopwatch clock;
    Rename(program, bottom, QStringLiteral("Renamed at the bottom"));
    report.Set(keys::RenameMs, clock.ElapsedMs());
  }
  if (program.Table->FieldByName("Caption")->GetAsString() != "Renamed at the bottom")
    throw std::runtime_error("the rename at the bottom did not reach the row");
  Progress(report);

  // Another program makes the top row name its child as its parent: a loop,
  // which the tree places by a rebuild that opens every folder again.
  const intptr_t bottomKey = bottom->GetData();
  {
    TTreeNode* const top = tree->GetItems()->GetFirstNode()->GetFirstChild();
    Sqlite::TConnection other(file, SQLITE_OPEN_READWRITE);
    other.Exec(R"(UPDATE "DBTreeviewTable" SET "Parent" = )" + std::to_string(top->GetFirstChild()->GetData()) +
               R"( WHERE "RefNo" = )" + std::to_string(top->GetData()));
  }
  {
    const Stopwatch clock;
    if (!program.Table->RefreshChanges()) throw std::runtime_error("the table did not see the loop");
    report.Set(keys::LoopRebuildMs, clock.ElapsedMs());
  }
  program.CheckNoErrors("the loop");
  TTreeNode* const selected = tree->GetSelected();
  if (!selected || selected->GetData() != bottomKey || !selected->IsVisible())
    throw std::runtime_error("the rebuild did not keep the bottom node selected and in sight");
  return report;
}

Report RunOursReopen(const std::string& file) {
  Report report;
  {
    auto program = std::make_unique<Program>(file);
    report.Set(keys::RssBefore, CurrentRssMb());
    report.Set(keys::PrivateBefore, CurrentPrivateRssMb());
    program->Table->Open();
    program->CheckNoErrors("open");
    report.Set(keys::RssOpen, CurrentRssMb());
    program->Table->Close();
    report.Set(keys::RssClosed, CurrentRssMb());
    program.reset();
    report.Set(keys::RssFreed, CurrentRssMb());
    report.Set(keys::PrivateFreed, CurrentPrivateRssMb());
  }
  Progress(report);
  auto program = std::make_unique<Program>(file);
  double largest = 0;
  for (int i = 0; i < 10; ++i) {
    program->Table->Open();
    program->CheckNoErrors("reopen");
    const double rss = CurrentRssMb();
    if (i == 0) report.Set(keys::RssReopenFirst, rss);
    largest = std::max(largest, rss);
    report.Set(keys::RssReopenLast, rss);
    program->Table->Close();
  }
  report.Set(keys::RssReopenMax, largest);
  program.reset();
  report.Set(keys::RssFreedAgain, CurrentRssMb());
  report.Set(keys::PrivateFreedAgain, CurrentPrivateRssMb());
  return report;
}

Report RunOursText(const std::string& file) {
  Program program(file);
  TZarnDBTreeView* tree = program.Tree;
  TADOTable* table = program.Table;
  Testing::ShowForm(program.Form);
  table->Open();
  program.CheckNoErrors("open");
  Report report;

  TTreeNode* mega = nullptr;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode()->GetFirstChild(); n && !mega; n = n->GetNextSibling())
    if (n->GetText().rfind(kMegaLabelStart, 0) == 0) mega = n;
  if (!mega) throw std::runtime_error("no label of a million characters: the table is not of the mega-label shape");
  const String label = mega->GetText();
  mega->SetSelected(true);
  {
    const Stopwatch clock;
    if (!mega->EditText()) throw std::runtime_error("the editor did not open");
    Application->ProcessMessages();
    report.Set(keys::EditorOpenMs, clock.ElapsedMs());
  }
  Progress(report);
  {
    const Stopwatch clock;
    mega->EndEdit(false);
    Application->ProcessMessages();
    report.Set(keys::EditorEnterMs, clock.ElapsedMs());
  }
  program.CheckNoErrors("enter");
  report.SetText(keys::LabelKept, table->FieldByName("Caption")->GetAsString() == label ? "yes" : "no");
  Progress(report);

  // A node on screen with a label of 5 MB; the tree only, the file is not
  // written.
  TTreeNode* shown = tree->GetItems()->GetFirstNode()->GetFirstChild();
  const String before = shown->GetText();
  shown->SetText(String(5 << 20, 'w'));
  Application->ProcessMessages();
  PaintMs(tree);  // the first paint after a change lays out what it must
  double longest = 0;
  for (int i = 0; i < 3; ++i) longest = std::max(longest, PaintMs(tree));
  report.Set(keys::PaintLongMs, longest);
  shown->SetText(before);
  Application->ProcessMessages();
  PaintMs(tree);
  double shortest = 0;
  for (int i = 0; i < 3; ++i) shortest = std::max(shortest, PaintMs(tree));
  report.Set(keys::PaintShortMs, shortest);
  Progress(report);

  // Typing into the memo of an item: per key, where the caret is once the
  // text is set (its start), in a text of 10 characters, and of 10,000 and
  // 100,000 in lines of words and in one paragraph. A key at the start of a
  // paragraph of words of one length moves every line break after it: the
  // worst case for a layout kept from key to key.
  TTreeNode* item = mega;
  item->SetSelected(true);
  Testing::SetFocusTo(program.Memo);
  const auto PerKey = [&](const String& text) {
    program.Memo->SetText(text);
    // The first key lays the new text out at the memo's width: that is the
    // text's arrival, not the typing.
    Testing::TypeText("k");
    constexpr int kKeys = 40;
    const Stopwatch clock;
    for (int i = 0; i < kKeys; ++i) Testing::TypeText("k");
    const double ms = clock.ElapsedMs() / kKeys;
    if (program.Memo->GetText().size() != text.size() + kKeys + 1) throw std::runtime_error("the memo lost keys");
    return ms;
  };
  const auto Words = [](std::size_t chars, bool lines) {
    String text;
    for (int word = 0; text.size() < chars; ++word)
      text += (lines && word % 12 == 11) ? "lorem ipsum\n" : "dolor sit ";
    text.resize(chars);
    return text;
  };
  report.Set(keys::MemoKeyShortMs, PerKey(Words(10, true)));
  Progress(report);
  report.Set(keys::MemoKeyMidMs, PerKey(Words(10'000, true)));
  Progress(report);
  report.Set(keys::MemoKeyMidParagraphMs, PerKey(Words(10'000, false)));
  Progress(report);
  report.Set(keys::MemoKeyLongMs, PerKey(Words(100'000, true)));
  Progress(report);
  report.Set(keys::MemoKeyParagraphMs, PerKey(Words(100'000, false)));
  table->Cancel();
  return report;
}

}  // namespace bench

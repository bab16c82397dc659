// Our program following another client of the server (contenders.h): the
// table, its data source and the tree on an offscreen form, as in ours.cpp,
// the table open and looking for others' changes on its own, as in the
// demo. Another client renames a row (autocommit), and the clock runs from
// its commit until the tree shows the new label: the server's notification
// (naming the row), the table's look, its read of that row and the tree's
// change in place.
#include "contenders.h"

#include "Headless.h"
#include "Pq_p.h"
#include "TreeForm.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

Report RunServerFollow(const std::string& conninfo) {
  Testing::StartHeadless();
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 400, 700);
  const TestForm::TBound bound =
      TestForm::BindTree(form.get(), "Provider=PostgreSQL;Data Source=\"" + conninfo + "\"");
  bound.Tree->SetParent(form.get());
  bound.Tree->SetBounds(0, 0, 400, 700);
  bound.Tree->Loaded();
  bound.Table->Open();

  // A hundred samples at every size: the trigger names the row renamed, so
  // each look reads that row alone.
  const int samples = 100;
  std::vector<TTreeNode*> nodes;
  for (TTreeNode* n = bound.Tree->GetItems()->GetFirstNode(); n; n = n->GetNext())
    if (n->GetData() != 0) nodes.push_back(n);
  if (nodes.empty()) throw std::runtime_error("the tree shows no rows");

  Pq::TConnection other(conninfo);
  const std::string sql = R"(UPDATE "DBTreeviewTable" SET "Caption" = $1 WHERE "RefNo" = $2)";
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    TTreeNode* node = nodes[static_cast<std::size_t>(i) * nodes.size() / static_cast<std::size_t>(samples)];
    const std::string label = "renamed by another client " + std::to_string(i);
    other.QueryPrepared(sql, {Variant(label), Variant(static_cast<std::int64_t>(node->GetData()))});
    const Stopwatch clock;
    while (node->GetText() != label) {
      if (clock.ElapsedMs() > 10'000) throw std::runtime_error("the tree did not follow another client's rename");
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    times.push_back(clock.ElapsedMs());
  }
  std::sort(times.begin(), times.end());
  Report report;
  report.Set(keys::FollowMedianMs, times[times.size() / 2]);
  report.Set(keys::FollowWorstMs, times.back());
  report.SetCount(keys::FollowSamples, samples);
  bound.Table->Close();
  return report;
}

}  // namespace bench

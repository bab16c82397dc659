// Our program following another program's writes (contenders.h): the
// table, its data source and the tree on an offscreen form, as in ours.cpp,
// the table open; then another connection renames rows, and the table's
// RefreshChanges reads the file again, matches its rows to those held by
// key, and the tree applies the difference in place. Timed from the call to
// the tree showing the new labels. The tree must not be rebuilt: it must
// delete no node (OnDeletion counts them), and the renamed nodes must show
// the new labels.
#include "contenders.h"

#include "Headless.h"
#include "Sqlite_p.h"
#include "TreeForm.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bench {

namespace {

struct TFollower : TObject {
  int Deleted = 0;
  void NodeDeleted(TObject*, TTreeNode*) { ++Deleted; }
};

// Every node, in tree order.
std::vector<TTreeNode*> NodesOf(TZarnDBTreeView* tree) {
  std::vector<TTreeNode*> nodes;
  for (TTreeNode* n = tree->GetItems()->GetFirstNode(); n; n = n->GetNext()) nodes.push_back(n);
  return nodes;
}

}  // namespace

Report RunOursRefresh(const std::string& file) {
  Testing::StartHeadless();
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 400, 700);
  const TestForm::TBound bound = TestForm::BindTree(form.get(), file);
  bound.Tree->SetParent(form.get());
  bound.Tree->SetBounds(0, 0, 400, 700);
  bound.Tree->Loaded();
  TFollower follower;
  bound.Tree->OnDeletion = TTVExpandedEvent(&follower, &TFollower::NodeDeleted);
  // The look on its own is the test's to make, at the moment it times.
  bound.Table->SetAutoRefresh(false);
  bound.Table->Open();

  Sqlite::TConnection other(file, SQLITE_OPEN_READWRITE);
  const int rows = bound.Table->GetRecordCount();
  // The label each renamed key's node must show: that of the key's first
  // row, which holds the node when several rows share a key.
  const auto labelsOf = [&](const std::string& where) {
    std::unordered_map<std::int64_t, std::optional<std::string>> found;
    {
      Sqlite::TStatement select(other, R"(SELECT "RefNo" FROM "DBTreeviewTable" WHERE )" + where);
      while (select.Step()) found.emplace(select.ColumnInt64(0), std::nullopt);
    }
    Sqlite::TStatement all(other, R"(SELECT "RefNo", "Caption" FROM "DBTreeviewTable" ORDER BY rowid)");
    while (all.Step()) {
      const auto it = found.find(all.ColumnInt64(0));
      if (it != found.end() && !it->second) it->second = std::string(all.ColumnText(1));
    }
    return found;
  };
  const auto check = [&](const std::string& where) {
    const auto expected = labelsOf(where);
    std::unordered_set<std::int64_t> met;
    for (TTreeNode* n : NodesOf(bound.Tree)) {
      const auto it = expected.find(n->GetData());
      if (it == expected.end() || !met.insert(it->first).second) continue;
      if (n->GetText() != *it->second)
        throw std::runtime_error("the tree did not follow the rename of row " + std::to_string(it->first));
    }
    if (follower.Deleted != 0) throw std::runtime_error("the tree was rebuilt to follow");
  };

  Report report;
  std::vector<double> one;
  for (int run = 0; run < 3; ++run) {
    const std::string where = "rowid = " + std::to_string(rows / 2 + run * 997 % std::max(rows / 4, 1));
    other.Exec(R"(UPDATE "DBTreeviewTable" SET "Caption" = 'renamed by another program )" + std::to_string(run) +
               "' WHERE " + where);
    const Stopwatch clock;
    if (!bound.Table->RefreshChanges()) throw std::runtime_error("the table did not see the change");
    one.push_back(clock.ElapsedMs());
    check(where);
  }
  std::nth_element(one.begin(), one.begin() + 1, one.end());
  report.Set(keys::RefreshOneMs, one[1]);

  const int many = std::min(10'000, std::max(rows / 10, 1));
  const int every = std::max(rows / many, 1);
  const std::string where = "rowid % " + std::to_string(every) + " = 1";
  other.Exec(R"(UPDATE "DBTreeviewTable" SET "Caption" = 'many ' || "Caption" WHERE rowid IN (SELECT rowid FROM )"
             R"("DBTreeviewTable" WHERE )" +
             where + " LIMIT " + std::to_string(many) + ")");
  {
    const Stopwatch clock;
    if (!bound.Table->RefreshChanges()) throw std::runtime_error("the table did not see the changes");
    report.Set(keys::RefreshManyMs, clock.ElapsedMs());
  }
  check(where);
  report.SetCount(keys::RefreshManyRows, many);

  // As many other rows moved up a level, each under its parent's parent: in
  // a chain, a move beside the node's old place at any depth. A table where
  // rows share a key holds loops of parents through it, which only a
  // rebuild places: it is left out.
  std::unordered_map<std::int64_t, std::int64_t> parentOf;
  bool shared = false;
  {
    Sqlite::TStatement all(other, R"(SELECT "RefNo", "Parent" FROM "DBTreeviewTable" ORDER BY rowid)");
    while (all.Step() && !shared) shared = !parentOf.emplace(all.ColumnInt64(0), all.ColumnInt64(1)).second;
  }
  struct TMove {
    std::int64_t RowId, Key, To;
  };
  std::vector<TMove> moves;
  if (!shared) {
    Sqlite::TStatement pick(other, R"(SELECT rowid, "RefNo", "Parent" FROM "DBTreeviewTable" WHERE rowid % )" +
                                       std::to_string(every) + " = 2");
    while (pick.Step() && static_cast<int>(moves.size()) < many) {
      const auto up = parentOf.find(pick.ColumnInt64(2));
      if (up != parentOf.end()) moves.push_back({pick.ColumnInt64(0), pick.ColumnInt64(1), up->second});
    }
  }
  // Rows all at the top have nothing to move up to.
  if (!moves.empty()) {
    other.Exec("BEGIN");
    Sqlite::TStatement move(other, R"(UPDATE "DBTreeviewTable" SET "Parent" = ? WHERE rowid = ?)");
    for (const TMove& m : moves) {
      move.Reset();
      move.BindInt64(1, m.To);
      move.BindInt64(2, m.RowId);
      move.Run();
      parentOf[m.Key] = m.To;
    }
    other.Exec("COMMIT");
    {
      const Stopwatch clock;
      if (!bound.Table->RefreshChanges()) throw std::runtime_error("the table did not see the moves");
      report.Set(keys::RefreshMovesMs, clock.ElapsedMs());
    }
    std::unordered_map<std::int64_t, TTreeNode*> nodeOf;
    for (TTreeNode* n : NodesOf(bound.Tree)) nodeOf.emplace(n->GetData(), n);
    for (const TMove& m : moves) {
      TTreeNode* const n = nodeOf.at(m.Key);
      const std::int64_t under = n->GetParent() ? n->GetParent()->GetData() : -1;
      if (under != m.To && !(under == 0 && !parentOf.count(m.To)))
        throw std::runtime_error("the tree did not follow the move of row " + std::to_string(m.Key));
    }
    if (follower.Deleted != 0) throw std::runtime_error("the tree was rebuilt to follow the moves");
    report.SetCount(keys::RefreshMovesRows, static_cast<std::int64_t>(moves.size()));
  }

  bound.Table->Close();
  return report;
}

}  // namespace bench

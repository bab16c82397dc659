// The floor: what a plain C++ program does to get the tree of a
// DBTreeviewTable ready, with nothing between it and sqlite3 and ICU but
// the inline owners of the handles. No widget, no model, no dataset: the
// figures every layer above it is judged against.
#include "contenders.h"

#include "Sqlite_p.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

struct Node {
  std::int32_t Key;
  std::int32_t ParentKey;
  std::uint32_t CaptionOffset;  // into Tree::Captions
  std::uint32_t CaptionBytes;
  bool IsFolder;
};

// Nodes in stored order behind the root at index 0; the children of node p
// are Children[First[p] .. First[p + 1]), in sorted order once built. The
// labels share one buffer: a string per node would add a pointer, a length
// and often an allocation to each of a million small labels.
struct Tree {
  std::vector<Node> Nodes;
  std::string Captions;  // UTF-8, as stored
  std::vector<std::uint32_t> First;
  std::vector<std::uint32_t> Children;
  std::unordered_map<std::int32_t, std::uint32_t> IndexOfKey;

  std::string_view Caption(const Node& n) const {
    return std::string_view(Captions).substr(n.CaptionOffset, n.CaptionBytes);
  }
};

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

Collator OpenCollator() {
  UErrorCode status = U_ZERO_ERROR;
  Collator collator(ucol_open("en_US", &status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ucol_open: ") + u_errorName(status));
  // Tertiary is ICU's default already; stated because the rule depends on it
  // (case and accents order labels that are otherwise equal).
  ucol_setStrength(collator.get(), UCOL_TERTIARY);
  return collator;
}

void ReadNodes(const Sqlite::TConnection& db, Tree& tree) {
  // Counting first costs one more pass over the table's pages, and saves the
  // node vector and the hash map from growing as they fill, which costs
  // more: every growth moves what is there into fresh memory, and the map
  // rehashes every key.
  Sqlite::TStatement count(db, R"(SELECT count(*) FROM "DBTreeviewTable")");
  count.Step();
  const auto rows = static_cast<std::size_t>(count.ColumnInt64(0));
  tree.Nodes.reserve(rows + 1);
  tree.IndexOfKey.reserve(rows);

  // The root: key 0, and a container like a folder.
  tree.Nodes.push_back(Node{0, 0, 0, 0, true});
  Sqlite::TStatement select(db, kSelectTreeColumns);
  while (select.Step()) {
    const std::int32_t key = select.ColumnInt(0);
    // Key 0 is the root's; such a row would only shadow it.
    if (key == 0) continue;
    const auto next = static_cast<std::uint32_t>(tree.Nodes.size());
    if (!tree.IndexOfKey.try_emplace(key, next).second) continue;  // the first row of a key wins
    const std::string_view text = select.ColumnText(3);
    const auto bytes = static_cast<std::uint32_t>(text.size());
    if (tree.Captions.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::runtime_error("the labels exceed 4 GiB");
    tree.Nodes.push_back(Node{key, select.ColumnInt(1),
                              static_cast<std::uint32_t>(tree.Captions.size()), bytes,
                              select.ColumnInt(2) != 0});
    tree.Captions.append(text);
  }

  // Parent links by index; unknown parents go under the root.
  std::vector<std::int32_t> parent(tree.Nodes.size(), 0);
  for (std::size_t i = 1; i < tree.Nodes.size(); ++i) {
    const std::int32_t parentKey = tree.Nodes[i].ParentKey;
    if (parentKey == 0) continue;
    const auto found = tree.IndexOfKey.find(parentKey);
    if (found != tree.IndexOfKey.end()) parent[i] = static_cast<std::int32_t>(found->second);
  }
  CutParentLoops(parent);

  // Children lists as one array sliced by parent, filled in stored order so
  // that a stable sort leaves equal siblings in that order.
  const std::size_t n = tree.Nodes.size();
  tree.First.assign(n + 1, 0);
  for (std::size_t i = 1; i < n; ++i) ++tree.First[parent[i] + 1];
  for (std::size_t p = 0; p < n; ++p) tree.First[p + 1] += tree.First[p];
  tree.Children.resize(n - 1);
  std::vector<std::uint32_t> fill(tree.First.begin(), tree.First.end() - 1);
  for (std::size_t i = 1; i < n; ++i)
    tree.Children[fill[parent[i]]++] = static_cast<std::uint32_t>(i);
}

void SortSiblings(Tree& tree, const UCollator* collator) {
  const auto less = [&](std::uint32_t i, std::uint32_t j) {
    const Node& x = tree.Nodes[i];
    const Node& y = tree.Nodes[j];
    if (x.IsFolder != y.IsFolder) return !x.IsFolder;  // items before folders
    const std::string_view a = tree.Caption(x), b = tree.Caption(y);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(collator, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                         static_cast<std::int32_t>(b.size()), &status);
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("ucol_strcollUTF8: ") + u_errorName(status));
    // Equal labels go by key: in a folder of half a million, labels of a
    // few letters meet their equals.
    return r == UCOL_LESS || (r == UCOL_EQUAL && x.Key < y.Key);
  };
  for (std::size_t p = 0; p + 1 < tree.First.size(); ++p) {
    const auto begin = tree.Children.begin() + tree.First[p];
    const auto end = tree.Children.begin() + tree.First[p + 1];
    if (end - begin > 1) std::stable_sort(begin, end, less);
  }
}

std::string HashOrder(const Tree& tree) {
  OrderHash hash;
  std::vector<std::pair<std::uint32_t, int>> stack{{0u, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    hash.Add(depth, tree.Nodes[node].Key);
    // Pushed last to first, so that the first child comes off the stack first.
    for (std::uint32_t c = tree.First[node + 1]; c > tree.First[node]; --c)
      stack.emplace_back(tree.Children[c - 1], depth + 1);
  }
  return hash.Hex();
}

}  // namespace

Report RunFloor(const std::string& file) {
  Report report;
  const PeakRssMeter peak;
  const Stopwatch clock;
  // Kept open beside the tree, as a program that shows a table keeps it for
  // its writes; closed with the tree at the end.
  auto db = std::make_unique<Sqlite::TConnection>(file, SQLITE_OPEN_READONLY);
  Collator collator = OpenCollator();
  auto tree = std::make_unique<Tree>();
  ReadNodes(*db, *tree);
  SortSiblings(*tree, collator.get());
  report.Set(keys::ReadyMs, clock.ElapsedMs());
  report.Set(keys::PeakRssMb, peak.PeakMb());

  report.SetCount(keys::Nodes, static_cast<std::int64_t>(tree->Nodes.size()));
  report.SetText(keys::Order, HashOrder(*tree));

  const Stopwatch freeClock;
  tree.reset();
  collator.reset();
  db.reset();
  report.Set(keys::FreeMs, freeClock.ElapsedMs());
  return report;
}

Report RunFloorUpdate(const std::string& file) {
  // Rows spread evenly over the table, each written in a transaction of its
  // own with the engine's default journal and durability, as an untuned
  // program would. Rows are addressed by rowid: the figure is the engine's
  // cost of one durable write, with no search for the row in it (the table
  // has no index on RefNo).
  constexpr int kSamples = 21;
  Sqlite::TConnection db(file, SQLITE_OPEN_READWRITE);
  Sqlite::TStatement range(db, R"(SELECT min(rowid), max(rowid) FROM "DBTreeviewTable")");
  if (!range.Step() || range.ColumnIsNull(0)) throw std::runtime_error("the table has no rows to update");
  const std::int64_t lo = range.ColumnInt64(0);
  const std::int64_t hi = range.ColumnInt64(1);

  Sqlite::TStatement begin(db, "BEGIN");
  Sqlite::TStatement update(db, R"(UPDATE "DBTreeviewTable" SET "Caption" = ?1 WHERE rowid = ?2)");
  Sqlite::TStatement commit(db, "COMMIT");
  std::vector<double> times;
  for (int i = 0; i < kSamples; ++i) {
    const std::int64_t rowid = lo + (hi - lo) * i / (kSamples - 1);
    const std::string caption = "Updated " + std::to_string(i);
    const Stopwatch clock;
    begin.Step();
    update.BindTextNoCopy(1, caption);
    update.BindInt64(2, rowid);
    update.Step();
    const bool wrote = db.Changes() == 1;
    commit.Step();
    const double ms = clock.ElapsedMs();
    begin.Reset();
    update.Reset();
    commit.Reset();
    // A gap in the rowids makes an empty transaction, which says nothing.
    if (wrote) times.push_back(ms);
  }
  if (times.empty()) throw std::runtime_error("no row could be updated");
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  Report report;
  report.Set(keys::UpdateMs, times[times.size() / 2]);
  return report;
}

}  // namespace bench

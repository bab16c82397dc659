// What every benchmark program shares: the statement the contenders read the
// tree with, the clocks and memory meters that produce the figures, the tree
// rule the contenders have in common, and the one-line report a contender
// hands back to the driver. sqlite3 is reached through the platform's own
// owners (Sqlite_p.h), the same the table engine uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// ---------------------------------------------------------------- table

// The statement every contender reads the tree with: the four columns the
// tree needs, in the table's stored order.
inline constexpr std::string_view kSelectTreeColumns =
    R"(SELECT "RefNo", "Parent", "IsFolder", "Caption" FROM "DBTreeviewTable")";

// ---------------------------------------------------------------- meters

class Stopwatch {
public:
  Stopwatch() : FStart(std::chrono::steady_clock::now()) {}
  double ElapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FStart)
        .count();
  }

private:
  std::chrono::steady_clock::time_point FStart;
};

// Peak resident memory of this process above the point where the meter was
// made. The kernel's high-water mark is reset there when it allows it, so
// that what the process touched while starting up (dynamic loading, Qt's
// start-up) is not charged to the work measured after it.
class PeakRssMeter {
public:
  PeakRssMeter();
  double PeakMb() const;  // MiB

private:
  long FBaselineKb = 0;
};

// ---------------------------------------------------------------- tree rule

// Parent links by node index; parent[0] belongs to the root and is ignored,
// and a node whose chain of parents comes back to itself never reaches the
// root. Walks every chain once and, wherever a chain closes on itself, hangs
// the node whose link closed it under the root (index 0). Linear in the
// number of nodes.
void CutParentLoops(std::vector<std::int32_t>& parent);

// A fingerprint of a tree's shape and order: fed the nodes in depth-first
// order (a node before its children, siblings in their sorted order), two
// trees give the same value only when they hold the same keys in the same
// places. It lets the driver check that every contender built the tree the
// benchmark asks for, so that no contender is fast because it is wrong.
class OrderHash {
public:
  void Add(int depth, std::int32_t key);
  std::string Hex() const;

private:
  std::uint64_t FValue = 14695981039346656037ull;  // FNV-1a offset basis
};

// ---------------------------------------------------------------- report

// The figures of one contender run. A child process prints them as one line
// of key=value pairs on its standard output, keys in the order they were set;
// the driver parses that line back. Numbers carry a fixed precision so that
// the line stays readable when printed by `treebench --open`.
class Report {
public:
  void Set(std::string_view key, double value);
  void SetCount(std::string_view key, std::int64_t value);
  void SetText(std::string_view key, std::string value);

  std::optional<double> Number(std::string_view key) const;
  std::optional<std::string> Text(std::string_view key) const;

  std::string Line() const;
  // Reads a line written by Line(); unknown keys are kept, malformed pairs
  // make the whole line invalid.
  static std::optional<Report> Parse(std::string_view line);

private:
  std::vector<std::pair<std::string, std::string>> FFields;
};

// Keys shared by the contenders and the driver.
namespace keys {
inline constexpr std::string_view ReadyMs = "ready_ms";
inline constexpr std::string_view PeakRssMb = "peak_rss_mb";
inline constexpr std::string_view FreeMs = "free_ms";
inline constexpr std::string_view Nodes = "nodes";
inline constexpr std::string_view Order = "order";
// Operations on a loaded tree, each including its write to the file.
inline constexpr std::string_view SelectMs = "select_ms";
inline constexpr std::string_view RenameMs = "rename_ms";
inline constexpr std::string_view InsertMs = "insert_ms";
inline constexpr std::string_view DeleteMs = "delete_ms";
inline constexpr std::string_view MoveMs = "move_ms";
// One bare single-row update transaction, for scale beside the operations.
inline constexpr std::string_view UpdateMs = "update_ms";
// The whole tree expanded and collapsed (FullExpand, FullCollapse).
inline constexpr std::string_view ExpandAllMs = "expand_all_ms";
inline constexpr std::string_view CollapseAllMs = "collapse_all_ms";
// A deep chain: its bottom node made visible from a collapsed tree, the view
// scrolled to it and painted, and renamed through the editor.
inline constexpr std::string_view RevealMs = "reveal_ms";
inline constexpr std::string_view LoopRebuildMs = "loop_rebuild_ms";
inline constexpr std::string_view ScrollPaintMs = "scroll_paint_ms";
inline constexpr std::string_view Depth = "depth";
// Resident memory, MiB: before the table opens, once open, once closed (the
// nodes still shown), once the form is freed, and the largest and the last
// after each of ten reopenings in one form.
inline constexpr std::string_view RssBefore = "rss_before";
inline constexpr std::string_view RssOpen = "rss_open";
inline constexpr std::string_view RssClosed = "rss_closed";
inline constexpr std::string_view RssFreed = "rss_freed";
// The process's own part of the same before the open and once freed.
inline constexpr std::string_view PrivateBefore = "private_before";
inline constexpr std::string_view PrivateFreed = "private_freed";
inline constexpr std::string_view RssReopenFirst = "rss_reopen_first";
inline constexpr std::string_view RssReopenMax = "rss_reopen_max";
inline constexpr std::string_view RssReopenLast = "rss_reopen_last";
// That second form freed too: against RssFreed, what ten more openings left
// behind, with the code and data files the first opening read already in.
inline constexpr std::string_view RssFreedAgain = "rss_freed_again";
inline constexpr std::string_view PrivateFreedAgain = "private_freed_again";
// Long text: the in-place editor opened on a label of a million characters
// and closed with Enter; whether the file kept that label; a paint of the
// view with a 5 MB label on screen and with short labels; one key typed into
// the memo holding 10, 10,000 and 100,000 characters (in lines of words, and
// in one paragraph).
inline constexpr std::string_view EditorOpenMs = "editor_open_ms";
inline constexpr std::string_view EditorEnterMs = "editor_enter_ms";
inline constexpr std::string_view LabelKept = "label_kept";
inline constexpr std::string_view PaintLongMs = "paint_long_ms";
inline constexpr std::string_view PaintShortMs = "paint_short_ms";
inline constexpr std::string_view MemoKeyShortMs = "memo_key_10_ms";
inline constexpr std::string_view MemoKeyMidMs = "memo_key_10k_ms";
inline constexpr std::string_view MemoKeyMidParagraphMs = "memo_key_10k_paragraph_ms";
inline constexpr std::string_view MemoKeyLongMs = "memo_key_100k_ms";
inline constexpr std::string_view MemoKeyParagraphMs = "memo_key_100k_paragraph_ms";

// Another program's changes taken in (RefreshChanges) and applied to the
// tree: one row renamed, 10,000 rows renamed (fewer at sizes below a
// hundred thousand: a tenth of the rows), and as many others each moved
// under its parent's parent (not on a table where rows share a key).
inline constexpr std::string_view RefreshOneMs = "refresh_one_ms";
inline constexpr std::string_view RefreshManyMs = "refresh_many_ms";
inline constexpr std::string_view RefreshManyRows = "refresh_many_rows";
inline constexpr std::string_view RefreshMovesMs = "refresh_moves_ms";
inline constexpr std::string_view RefreshMovesRows = "refresh_moves_rows";

// Another client's rename on the server, from its commit to the tree showing
// it, the table looking on its own: the median and the worst of the samples.
inline constexpr std::string_view FollowMedianMs = "follow_median_ms";
inline constexpr std::string_view FollowWorstMs = "follow_worst_ms";
inline constexpr std::string_view FollowSamples = "follow_samples";
}  // namespace keys

}  // namespace bench

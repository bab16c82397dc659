#include "gen_table.h"

#include "bench_support.h"
#include "Sqlite_p.h"

#include <array>
#include <filesystem>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace bench {

namespace {

// SplitMix64 with our own range and chance helpers. The std:: engines would
// do, but the std:: distributions are free to differ between standard
// libraries, and the files must be the same wherever they are generated.
class Rng {
public:
  explicit Rng(std::uint64_t seed) : FState(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (FState += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n) by multiply-and-shift; its bias, below 2^-32, does not
  // matter here.
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((Next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }

  // Uniform in [lo, hi].
  std::uint32_t Between(std::uint32_t lo, std::uint32_t hi) { return lo + Below(hi - lo + 1); }

  // True with probability `percent` / 100.
  bool Percent(std::uint32_t percent) { return Below(100) < percent; }

private:
  std::uint64_t FState;
};

template <typename T>
void Shuffle(std::vector<T>& v, Rng& rng) {
  for (std::size_t i = v.size(); i > 1; --i)
    std::swap(v[i - 1], v[rng.Below(static_cast<std::uint32_t>(i))]);
}

constexpr std::uint32_t kFolderPercent = 20;
constexpr std::uint32_t kAccentPercent = 6;        // per letter
constexpr std::uint32_t kUpperFirstPercent = 60;   // first letter of a label
constexpr std::uint32_t kUpperOtherPercent = 10;   // every further letter
constexpr std::uint32_t kMaxMemo = 200;

// Accented letters in lower and upper case, pairwise. Each is two bytes of
// UTF-8, so they also exercise a collation that must not compare bytes.
constexpr std::array<const char*, 23> kAccentLower = {
    "à", "á", "â", "ä", "ç", "è", "é", "ê", "ë", "ì", "í", "î",
    "ï", "ñ", "ò", "ó", "ô", "ö", "ù", "ú", "û", "ü", "ý"};
constexpr std::array<const char*, 23> kAccentUpper = {
    "À", "Á", "Â", "Ä", "Ç", "È", "É", "Ê", "Ë", "Ì", "Í", "Î",
    "Ï", "Ñ", "Ò", "Ó", "Ô", "Ö", "Ù", "Ú", "Û", "Ü", "Ý"};

void MakeLabel(Rng& rng, std::string& out, std::uint32_t letters) {
  out.clear();
  for (std::uint32_t i = 0; i < letters; ++i) {
    const bool upper = rng.Percent(i == 0 ? kUpperFirstPercent : kUpperOtherPercent);
    if (rng.Percent(kAccentPercent)) {
      const std::uint32_t which = rng.Below(static_cast<std::uint32_t>(kAccentLower.size()));
      out += upper ? kAccentUpper[which] : kAccentLower[which];
    } else {
      out += static_cast<char>((upper ? 'A' : 'a') + rng.Below(26));
    }
  }
}

// Lower-case words of 1 to 10 letters separated by single spaces, cut at the
// chosen length. Returns false for a memo of no characters, which the table
// keeps as NULL, as a memo never written is.
bool MakeMemo(Rng& rng, std::string& out) {
  out.clear();
  const std::uint32_t length = rng.Between(0, kMaxMemo);
  if (length == 0) return false;
  while (out.size() < length) {
    if (!out.empty()) out += ' ';
    for (std::uint32_t n = rng.Between(1, 10); n > 0; --n)
      out += static_cast<char>('a' + rng.Below(26));
  }
  out.resize(length);
  return true;
}

void RemoveDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
}

// What the rows of a table are, in the order the tree grows.
struct Rows {
  std::vector<bool> IsFolder;
  std::vector<std::int32_t> ParentRow;  // -1: under the root
  std::vector<std::int32_t> Key;
  std::int32_t Folders = 0;
  std::int32_t Special = -1;  // the wide folder, or the row of the mega label
};

// Labels and memos are drawn row by row in stored order, so that a million
// rows never hold more than one of each in memory.
void WriteRows(const std::string& path, Rng& rng, const Rows& tree, Shape shape,
               const std::vector<std::int32_t>& storeOrder) {
  const std::vector<std::int32_t>& key = tree.Key;
  const std::vector<std::int32_t>& parentRow = tree.ParentRow;
  const std::vector<bool>& isFolder = tree.IsFolder;
  Sqlite::TConnection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A file being made from nothing needs no crash safety: a failed run is
  // simply generated again.
  db.Exec("PRAGMA journal_mode = OFF");
  db.Exec("PRAGMA synchronous = OFF");
  if (shape == Shape::TextMemo) {
    db.Exec(R"(CREATE TABLE "DBTreeviewTable" ("RefNo" INTEGER, "Parent" INTEGER, )"
            R"("IsFolder" BOOLEAN, "Caption" VARCHAR(255), "Memo" TEXT))");
  } else {
    db.Exec(kCreateTreeTable);
  }
  db.Exec("BEGIN");
  {
    Sqlite::TStatement insert(db,
                              R"(INSERT INTO "DBTreeviewTable" ("RefNo", "Parent", "IsFolder", "Caption", )"
                              R"("Memo") VALUES (?1, ?2, ?3, ?4, ?5))");
    std::string label;
    std::string memo;
    for (const std::int32_t t : storeOrder) {
      MakeLabel(rng, label, shape == Shape::LongLabels ? 200 : rng.Between(5, 20));
      if (t == tree.Special && shape == Shape::Wide) label = kWideFolderLabel;
      if (t == tree.Special && shape == Shape::MegaLabel) {
        label = kMegaLabelStart;
        while (label.size() < static_cast<std::size_t>(kMegaLabelChars)) label += "abcdefghij";
        label.resize(static_cast<std::size_t>(kMegaLabelChars));
      }
      const bool hasMemo = MakeMemo(rng, memo);
      insert.BindInt64(1, key[t]);
      insert.BindInt64(2, parentRow[t] < 0 ? 0 : key[parentRow[t]]);
      insert.BindInt64(3, isFolder[t] ? 1 : 0);
      // Not copied: both strings stay as they are until the row is written.
      insert.BindTextNoCopy(4, label);
      if (hasMemo) insert.BindTextNoCopy(5, memo);
      else insert.BindNull(5);
      insert.Step();
      insert.Reset();
    }
  }
  db.Exec("COMMIT");
}

}  // namespace

const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::Random: return "random";
    case Shape::Flat: return "flat";
    case Shape::Wide: return "wide";
    case Shape::Deep: return "deep";
    case Shape::SparseKeys: return "sparse-keys";
    case Shape::SharedKey: return "shared-key";
    case Shape::LongLabels: return "long-labels";
    case Shape::MegaLabel: return "mega-label";
    case Shape::TextMemo: return "text-memo";
  }
  return "?";
}

bool ParseShape(const std::string& name, Shape& shape) {
  for (const Shape s : kAllShapes)
    if (name == ShapeName(s)) {
      shape = s;
      return true;
    }
  return false;
}

namespace {

// The usual growth: row t is a folder or not, and hangs under the root or
// under a folder made before it.
void Grow(Rows& tree, Rng& rng, std::int32_t from, std::int32_t to, std::vector<std::int32_t>& folders) {
  for (std::int32_t t = from; t < to; ++t) {
    const std::uint32_t pick = rng.Below(static_cast<std::uint32_t>(folders.size()) + 1);
    tree.ParentRow[t] = pick == 0 ? -1 : folders[pick - 1];
    tree.IsFolder[t] = rng.Percent(kFolderPercent);
    if (tree.IsFolder[t]) folders.push_back(t);
  }
}

}  // namespace

GenTableResult GenerateTable(const std::string& path, const GenTableOptions& options) {
  if (options.Rows < 0 || options.Rows > std::numeric_limits<std::int32_t>::max())
    throw std::invalid_argument("row count out of range: " + std::to_string(options.Rows));
  const auto rows = static_cast<std::int32_t>(options.Rows);
  const Shape shape = options.TableShape;
  Rng rng(options.Seed);

  Rows tree;
  tree.IsFolder.assign(rows, false);
  tree.ParentRow.assign(rows, -1);
  std::vector<std::int32_t> folders;
  folders.reserve(rows / 4);
  switch (shape) {
    case Shape::Flat:
      for (std::int32_t t = 0; t < rows; ++t) tree.IsFolder[t] = rng.Percent(kFolderPercent);
      break;
    case Shape::Deep:
      for (std::int32_t t = 0; t < rows; ++t) {
        tree.ParentRow[t] = t - 1;
        tree.IsFolder[t] = true;
      }
      break;
    case Shape::Wide: {
      // The first half grows as usual; then the wide folder, at the top, and
      // every later row in it.
      const std::int32_t wide = rows / 2;
      Grow(tree, rng, 0, wide, folders);
      if (wide < rows) {
        tree.IsFolder[wide] = true;
        tree.Special = wide;
      }
      for (std::int32_t t = wide + 1; t < rows; ++t) {
        tree.ParentRow[t] = wide;
        tree.IsFolder[t] = rng.Percent(kFolderPercent);
      }
      break;
    }
    default:
      Grow(tree, rng, 0, rows, folders);
      // Row 0 always grows under the root: an item there is on screen at once.
      if (shape == Shape::MegaLabel && rows > 0) {
        tree.Special = 0;
        tree.IsFolder[0] = false;
      }
      break;
  }
  for (std::int32_t t = 0; t < rows; ++t) tree.Folders += tree.IsFolder[t] ? 1 : 0;

  tree.Key.resize(rows);
  if (shape == Shape::SparseKeys) {
    // Distinct, never 0 (the root's), drawn from the whole range.
    std::unordered_set<std::int32_t> used;
    used.reserve(static_cast<std::size_t>(rows) * 2);
    for (std::int32_t t = 0; t < rows; ++t) {
      std::int32_t k = 0;
      do {
        k = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.Next()));
      } while (k == 0 || !used.insert(k).second);
      tree.Key[t] = k;
    }
  } else {
    std::iota(tree.Key.begin(), tree.Key.end(), 1);
    Shuffle(tree.Key, rng);
  }
  if (shape == Shape::SharedKey && rows > 0) {
    // Three rows in ten take the key of one row; children of theirs then
    // name a key that several rows carry.
    const std::int32_t shared = tree.Key[rng.Below(static_cast<std::uint32_t>(rows))];
    for (std::int32_t t = 0; t < rows; ++t)
      if (rng.Percent(30)) tree.Key[t] = shared;
  }

  std::vector<std::int32_t> storeOrder(rows);
  std::iota(storeOrder.begin(), storeOrder.end(), 0);
  Shuffle(storeOrder, rng);

  RemoveDatabaseFiles(path);
  try {
    WriteRows(path, rng, tree, shape, storeOrder);
  } catch (...) {
    // A half-written file would pass for a table; leave none behind.
    RemoveDatabaseFiles(path);
    throw;
  }
  return {rows, static_cast<std::int64_t>(tree.Folders)};
}

}  // namespace bench

// Writes realistic tree tables for the benchmarks: the shape of the
// hierarchies users keep in a DBTreeviewTable, at any size, the same file for
// the same seed on every machine.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The table every contender reads; the demo's sample database has the same.
inline constexpr const char* kCreateTreeTable =
    R"(CREATE TABLE "DBTreeviewTable" ("RefNo" INTEGER, "Parent" INTEGER, )"
    R"("IsFolder" BOOLEAN, "Caption" VARCHAR(255), "Memo" MEMO))";

// Tables a user brings that our generator's usual table is not: each stresses
// one thing the tree must take in its stride.
enum class Shape {
  Random,      // the usual table below
  Flat,        // every row directly under the root
  Wide,        // half the rows in one folder, the rest as usual
  Deep,        // one chain: every row the parent of the next, all folders
  SparseKeys,  // keys spread over the whole 32-bit range, negative ones too
  SharedKey,   // three rows in ten share one key (only the first gets a node)
  LongLabels,  // labels of 200 characters
  MegaLabel,   // as usual, but one label of a million characters
  TextMemo,    // as usual, the memo column declared TEXT, as most tables have it
};

// The name used on the command line and in the tables; Parse gives false for
// an unknown one.
const char* ShapeName(Shape shape);
bool ParseShape(const std::string& name, Shape& shape);
inline constexpr Shape kAllShapes[] = {Shape::Random,     Shape::Flat,      Shape::Wide,
                                       Shape::Deep,       Shape::SparseKeys, Shape::SharedKey,
                                       Shape::LongLabels, Shape::MegaLabel, Shape::TextMemo};

struct GenTableOptions {
  std::int64_t Rows = 0;   // 0 .. INT32_MAX
  std::uint64_t Seed = 1;  // equal seeds, row counts and shapes give identical files
  Shape TableShape = Shape::Random;
};

// The label of the wide folder (Shape::Wide) and of the row whose label is a
// million characters long (Shape::MegaLabel) start with these, so that the
// benchmark finds them.
inline constexpr const char* kWideFolderLabel = "Wide folder";
inline constexpr const char* kMegaLabelStart = "Mega label ";
inline constexpr std::int64_t kMegaLabelChars = 1'000'000;

struct GenTableResult {
  std::int64_t Rows = 0;
  std::int64_t Folders = 0;
};

// Creates `path` afresh (an existing file there is replaced) holding one
// table of options.Rows rows:
// - keys: a random permutation of 1..Rows, so they are unique and carry no
//   hint of the tree;
// - about one row in five a folder; each row's parent is a random folder
//   created before it, or 0 (the root), so every chain ends at the root;
// - labels of 5 to 20 letters, mixed case, some of them accented;
// - memo text of 0 to 200 characters (none at all for 0);
// - rows stored in an order unrelated to the tree, so children often come
//   before their parents.
// Other shapes change this as their names say (Shape).
// Throws std::invalid_argument for a bad row count and EDatabaseError
// carrying the engine's message when the file cannot be written.
GenTableResult GenerateTable(const std::string& path, const GenTableOptions& options);

}  // namespace bench

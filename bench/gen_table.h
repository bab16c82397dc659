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

struct GenTableOptions {
  std::int64_t Rows = 0;   // 0 .. INT32_MAX
  std::uint64_t Seed = 1;  // equal seeds and row counts give identical files
};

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
// Throws std::invalid_argument for a bad row count and EDatabaseError
// carrying the engine's message when the file cannot be written.
GenTableResult GenerateTable(const std::string& path, const GenTableOptions& options);

}  // namespace bench

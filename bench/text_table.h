// Text for the benchmark's tables: numbers as people read them, and a table
// of right-aligned columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// 1234567 -> "1,234,567".
std::string Thousands(std::int64_t n);
std::string Format(const char* format, double value);
// Milliseconds with about three significant digits, and microseconds below
// a tenth of a millisecond.
std::string Ms(double ms);
std::string Mb(double mb);

// A table of right-aligned columns under headings, with optional group
// titles centred over runs of columns.
class TextTable {
public:
  explicit TextTable(std::vector<std::string> headings) : FHeadings(std::move(headings)) {}

  void Group(std::string title, std::size_t first, std::size_t span) {
    FGroups.push_back({std::move(title), first, span});
  }
  void Row(std::vector<std::string> cells) { FRows.push_back(std::move(cells)); }
  void Print(std::FILE* to) const;

private:
  struct GroupTitle {
    std::string Title;
    std::size_t First;
    std::size_t Span;
  };

  static void PrintRow(std::FILE* to, const std::vector<std::string>& cells,
                       const std::vector<std::size_t>& width, std::size_t gap);

  std::vector<std::string> FHeadings;
  std::vector<GroupTitle> FGroups;
  std::vector<std::vector<std::string>> FRows;
};

}  // namespace bench

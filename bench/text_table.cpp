/*
 * Turns numbers into text and prints right-aligned tables. Print first measures all headings and
 * rows, then widens columns for group titles, and only then writes the title line, the headings
 * and the rows, so each line shares the same widths.
 */
#include "text_table.h"

#include <algorithm>

namespace bench {

std::string Thousands(std::int64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits left: 1234567 gets commas with 6 and 3 left; the sign check keeps -123456
    // from becoming "-,123,456".
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Format(const char* format, double value) {
  char text[32];
  // Text beyond 31 characters is cut off.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Ms(double ms) {
  return Format(ms < 0.1 ? "%.3f" : ms < 10 ? "%.2f" : ms < 100 ? "%.1f" : "%.0f", ms);
}

std::string Mb(double mb) { return Format("%.1f", mb); }

void TextTable::Print(std::FILE* to) const {
  constexpr std::size_t kGap = 3;
  std::vector<std::size_t> width(FHeadings.size());
  for (std::size_t c = 0; c < width.size(); ++c) {
    width[c] = FHeadings[c].size();
    for (const auto& row : FRows)
      if (c < row.size()) width[c] = std::max(width[c], row[c].size());
  }
  // A group title, with a space and a dash either side, wider than its
  // columns widens the last of them.
  for (const auto& g : FGroups) {
    std::size_t span = (g.Span - 1) * kGap;
    for (std::size_t c = g.First; c < g.First + g.Span; ++c) span += width[c];
    // Two 7-wide columns span 17; an 18-character title needs 22, so the last column grows by 5.
    if (g.Title.size() + 4 > span) width[g.First + g.Span - 1] += g.Title.size() + 4 - span;
  }
  const auto columnStart = [&](std::size_t col) {
    std::size_t x = 0;
    for (std::size_t c = 0; c < col; ++c) x += width[c] + kGap;
    return x;
  };
  if (!FGroups.empty()) {
    // Each title centred in a rule as wide as its columns.
    std::string line;
    for (const auto& g : FGroups) {
      const std::string title = " " + g.Title + " ";
      const std::size_t start = columnStart(g.First);
      const std::size_t span = columnStart(g.First + g.Span) - kGap - start;
      const std::size_t left = (span - title.size()) / 2;
      // Groups must be added left to right: a smaller start would cut off titles already written.
      line.resize(start, ' ');
      line.append(left, '-');
      line += title;
      line.append(span - left - title.size(), '-');
    }
    std::fprintf(to, "%s\n", line.c_str());
  }
  PrintRow(to, FHeadings, width, kGap);
  for (const auto& row : FRows) PrintRow(to, row, width, kGap);
}

void TextTable::PrintRow(std::FILE* to, const std::vector<std::string>& cells,
                          const std::vector<std::size_t>& width, std::size_t gap) {
  std::string line;
  for (std::size_t c = 0; c < width.size(); ++c) {
    // A short row is filled with blanks; cells beyond the headings are not printed.
    const std::string& cell = c < cells.size() ? cells[c] : std::string();
    if (c > 0) line.append(gap, ' ');
    line.append(width[c] - cell.size(), ' ');
    line += cell;
  }
  std::fprintf(to, "%s\n", line.c_str());
}

}  // namespace bench

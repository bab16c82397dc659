#include "bench_support.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {

// ---------------------------------------------------------------- meters

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in kB; 0 when missing.
long StatusKb(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

}  // namespace

PeakRssMeter::PeakRssMeter() {
  // Writing 5 resets VmHWM to the current RSS (Linux 4.0 and later). Where
  // that is refused, the mark may still hold a start-up peak above today's
  // RSS, and the figure errs on the high side.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  FBaselineKb = StatusKb("VmRSS");
}

double PeakRssMeter::PeakMb() const {
  const long peak = StatusKb("VmHWM") - FBaselineKb;
  return peak > 0 ? static_cast<double>(peak) / 1024.0 : 0.0;
}

// ---------------------------------------------------------------- tree rule

void CutParentLoops(std::vector<std::int32_t>& parent) {
  enum : std::uint8_t { Unseen, OnPath, Done };
  std::vector<std::uint8_t> state(parent.size(), Unseen);
  std::vector<std::int32_t> path;
  if (!parent.empty()) state[0] = Done;
  for (std::size_t start = 1; start < parent.size(); ++start) {
    std::int32_t v = static_cast<std::int32_t>(start);
    while (state[v] == Unseen) {
      state[v] = OnPath;
      path.push_back(v);
      v = parent[v];
    }
    // Every earlier walk ended Done, so a node still OnPath lies on this one:
    // the last link taken closed a loop.
    if (state[v] == OnPath) parent[path.back()] = 0;
    for (std::int32_t p : path) state[p] = Done;
    path.clear();
  }
}

void OrderHash::Add(int depth, std::int32_t key) {
  // Depth goes in with the key so that a node moved to another level changes
  // the value even when the depth-first sequence of keys stays the same.
  const std::uint64_t word =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(depth)) << 32) |
      static_cast<std::uint32_t>(key);
  for (int i = 0; i < 8; ++i) {
    FValue ^= (word >> (8 * i)) & 0xffu;
    FValue *= 1099511628211ull;  // FNV-1a prime
  }
}

std::string OrderHash::Hex() const {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(FValue));
  return text;
}

// ---------------------------------------------------------------- report

void Report::Set(std::string_view key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  SetText(key, text);
}

void Report::SetCount(std::string_view key, std::int64_t value) {
  SetText(key, std::to_string(value));
}

void Report::SetText(std::string_view key, std::string value) {
  for (auto& [k, v] : FFields)
    if (k == key) {
      v = std::move(value);
      return;
    }
  FFields.emplace_back(std::string(key), std::move(value));
}

std::optional<std::string> Report::Text(std::string_view key) const {
  for (const auto& [k, v] : FFields)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<double> Report::Number(std::string_view key) const {
  const auto text = Text(key);
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    const double value = std::stod(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Report::Line() const {
  std::string line;
  for (const auto& [k, v] : FFields) {
    if (!line.empty()) line += ' ';
    line += k;
    line += '=';
    line += v;
  }
  return line;
}

std::optional<Report> Report::Parse(std::string_view line) {
  Report report;
  while (!line.empty()) {
    const auto end = line.find(' ');
    const std::string_view pair = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
    report.SetText(pair.substr(0, eq), std::string(pair.substr(eq + 1)));
  }
  if (report.FFields.empty()) return std::nullopt;
  return report;
}

}  // namespace bench

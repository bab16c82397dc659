// gentable --rows N --seed S [--shape NAME] --out FILE
// Writes a realistic DBTreeviewTable of N rows to FILE (replacing it), for
// benchmarks and for trying the demo on a large table; --shape makes one of
// the awkward tables of bench::Shape instead.
#include "gen_table.h"

#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

void Usage(std::FILE* to) {
  std::fputs("usage: gentable --rows N [--seed S] [--shape NAME] --out FILE\n"
             "Writes a DBTreeviewTable of N rows to the SQLite file FILE, replacing it.\n"
             "Equal N, S (default 1) and shapes give identical files. Shapes: random (the\n"
             "default), flat, wide, deep, sparse-keys, shared-key, long-labels, mega-label,\n"
             "text-memo.\n",
             to);
}

// Whole decimal numbers only: "1e6" or "12abc" are refused rather than read
// as 1 or 12.
bool ParseCount(const char* text, std::uint64_t& out) {
  if (!*text) return false;
  std::size_t used = 0;
  try {
    out = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    return false;
  }
  return used == std::strlen(text) && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  bench::GenTableOptions options;
  std::string out;
  bool haveRows = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      Usage(stderr);
      return 2;
    }
    const char* value = argv[++i];
    std::uint64_t number = 0;
    if (arg == "--rows" && ParseCount(value, number)) {
      options.Rows = static_cast<std::int64_t>(number);
      haveRows = true;
    } else if (arg == "--seed" && ParseCount(value, number)) {
      options.Seed = number;
    } else if (arg == "--shape" && bench::ParseShape(value, options.TableShape)) {
    } else if (arg == "--out") {
      out = value;
    } else {
      std::fprintf(stderr, "gentable: bad option %s %s\n", arg.c_str(), value);
      Usage(stderr);
      return 2;
    }
  }
  if (!haveRows || out.empty()) {
    Usage(stderr);
    return 2;
  }

  try {
    const bench::Stopwatch clock;
    const auto result = bench::GenerateTable(out, options);
    std::printf("wrote %lld rows (%lld folders) to %s in %.0f ms\n",
                static_cast<long long>(result.Rows), static_cast<long long>(result.Folders),
                out.c_str(), clock.ElapsedMs());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gentable: %s\n", e.what());
    return 1;
  }
  return 0;
}

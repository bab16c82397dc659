// treebench: how long until the tree of a large DBTreeviewTable is ready,
// and at what memory, for the floor, the usual Qt choice and our program,
// side by side; then the same for the floor and ours on tables of awkward
// shapes, with the edits, expansions, memory and long text they stress.
//
//   treebench [--sizes 10000,100000,1000000] [--shapes all] [--shape-rows N]
//             [--repeat 3] [--seed 1] [--timeout 300] [--dir DIR] [--keep]
//       generates a table of each size, runs every contender on it and
//       prints the tables of figures; then a table of each shape at the
//       largest size (or N rows). Exit status 1 when a contender failed
//       or built a different tree than the floor.
//   treebench --open FILE
//       opens FILE through our component and prints one line
//       "ready_ms=<n> peak_rss_mb=<n> ...".
//   treebench --contender NAME --file FILE          (used by the driver)
//       runs one contender in this process and prints its figures.
//
// Every contender run is a fresh process (this program again, with
// --contender): peak memory is a per-process figure, and nothing one
// contender allocated, cached or fragmented may weigh on the next.
#include "bench_support.h"
#include "contenders.h"
#include "gen_table.h"
#include "PgServer.h"
#include "text_table.h"

#include <sqlite3.h>
#include <unicode/uversion.h>

#include <QtCore/QtGlobal>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {

// ---------------------------------------------------------------- contenders

struct Contender {
  std::string_view Name;   // as given to --contender
  std::string_view Title;  // as printed
  Report (*Run)(const std::string& file);
};

// Contenders that build the tree, in the order of the table's columns.
constexpr Contender kReady[] = {
    {"floor", "floor", RunFloor},
    {"peer", "QStandardItemModel", RunPeer},
    {"ours", "ours", RunOurs},
};
// Contenders that time writes on a loaded table.
constexpr Contender kOursOps = {"ours-ops", "ours", RunOursOps};
constexpr Contender kOursFind = {"ours-find", "finding", RunOursFind};
constexpr Contender kFloorUpdate = {"floor-update", "bare SQLite update", RunFloorUpdate};
// Our program following another program's writes.
constexpr Contender kOursRefresh = {"ours-refresh", "ours", RunOursRefresh};
// The same table on a PostgreSQL server: our program opening it (given the
// table's connection string), its operations there, and the bare update
// round trip (given libpq's connection string).
constexpr Contender kOursServer = {"ours-server", "ours on the server", RunOurs};
constexpr Contender kOursServerOps = {"ours-server-ops", "ours on the server", RunOursOps};
constexpr Contender kServerUpdate = {"server-update", "bare server update", RunServerUpdate};
// Contenders on the awkward shapes of tables (gen_table.h).
constexpr Contender kOursWideOps = {"ours-wide-ops", "in a folder of half the rows", RunOursWideOps};
constexpr Contender kOursExpandedOps = {"ours-expanded-ops", "the whole tree expanded", RunOursExpandedOps};
constexpr Contender kOursDeep = {"ours-deep", "deep chain", RunOursDeep};
constexpr Contender kOursReopen = {"ours-reopen", "reopening", RunOursReopen};
constexpr Contender kOursText = {"ours-text", "long text", RunOursText};
constexpr Contender kServerFollow = {"server-follow", "ours following another client", RunServerFollow};

const Contender* FindContender(std::string_view name) {
  for (const Contender& c : kReady)
    if (c.Name == name) return &c;
  for (const Contender* c : {&kOursOps, &kOursFind, &kFloorUpdate, &kOursWideOps, &kOursExpandedOps, &kOursDeep,
                             &kOursReopen, &kOursText, &kOursRefresh, &kOursServer, &kOursServerOps,
                             &kServerUpdate, &kServerFollow})
    if (c->Name == name) return c;
  return nullptr;
}

// Runs one contender here and prints its figures as the last line of the
// standard output. Exit status 1 when it fails, 2 for an unknown name, 3 when
// the contender is not built into this program.
int RunHere(std::string_view name, const std::string& file) {
  const Contender* contender = FindContender(name);
  if (!contender) {
    std::fprintf(stderr, "treebench: no contender named %.*s\n", static_cast<int>(name.size()),
                 name.data());
    return 2;
  }
  try {
    const Report report = contender->Run(file);
    std::printf("%s\n", report.Line().c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "treebench: %.*s on %s: %s\n", static_cast<int>(name.size()),
                 name.data(), file.c_str(), e.what());
    return 1;
  }
}

// ---------------------------------------------------------------- child runs

struct ChildRun {
  std::optional<Report> Figures;
  std::string Error;  // why the run failed; Figures then holds what it printed before, if anything
};

// A child that runs longer than this is stopped (SIGALRM, set before exec so
// that it outlives it) and reported as timed out, with whatever figures it
// printed so far.
unsigned ChildTimeoutSeconds = 300;

// The last line of a child's output as figures.
std::optional<Report> LastLine(std::string out) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const std::size_t start = out.rfind('\n');
  return Report::Parse(start == std::string::npos ? out : out.substr(start + 1));
}

// This program again, with `args`, its standard output read back through a
// pipe; its standard error goes where ours goes.
ChildRun RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  static char self[] = "/proc/self/exe";
  argv.push_back(self);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {std::nullopt, std::string("pipe: ") + std::strerror(errno)};
  std::fflush(nullptr);  // or the child repeats whatever our buffers hold
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {std::nullopt, std::string("fork: ") + std::strerror(errno)};
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    alarm(ChildTimeoutSeconds);
    execv(self, argv.data());
    std::fprintf(stderr, "treebench: exec %s: %s\n", self, std::strerror(errno));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return {LastLine(out), WTERMSIG(status) == SIGALRM
                               ? "timed out after " + std::to_string(ChildTimeoutSeconds) + " s"
                               : "killed by signal " + std::to_string(WTERMSIG(status)) +
                                     (WTERMSIG(status) == SIGSEGV ? " (segmentation fault)" : "")};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {LastLine(out), "exit status " + std::to_string(WEXITSTATUS(status))};

  // The figures are the last line; anything a library printed before is not.
  auto figures = LastLine(out);
  if (!figures) return {std::nullopt, "no figures in its output"};
  return {std::move(figures), {}};
}

// ---------------------------------------------------------------- figures

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// All runs of one contender on one table.
struct Runs {
  std::vector<Report> Reports;
  std::vector<std::string> Errors;

  bool Failed() const { return !Errors.empty(); }
  std::optional<double> Median(std::string_view key) const {
    std::vector<double> values;
    for (const Report& r : Reports)
      if (const auto v = r.Number(key)) values.push_back(*v);
    if (values.empty() || Failed()) return std::nullopt;
    return MedianOf(std::move(values));
  }
};

// The runs of one contender that reports figures as it goes: what it printed
// before failing counts, the rest of its cells say how it failed.
struct PartialRun {
  Report Figures;
  std::string Error;
};

Runs RunContender(const Contender& c, const std::string& file, int repeat) {
  Runs runs;
  for (int i = 0; i < repeat; ++i) {
    ChildRun run = RunChild({"--contender", std::string(c.Name), "--file", file});
    if (run.Error.empty())
      runs.Reports.push_back(std::move(*run.Figures));
    else
      runs.Errors.push_back(std::move(run.Error));
  }
  return runs;
}

PartialRun RunOnce(const Contender& c, const std::string& file) {
  ChildRun run = RunChild({"--contender", std::string(c.Name), "--file", file});
  if (!run.Error.empty())
    std::fprintf(stderr, "treebench: %.*s failed: %s\n", static_cast<int>(c.Title.size()), c.Title.data(),
                 run.Error.c_str());
  return {run.Figures.value_or(Report{}), std::move(run.Error)};
}

// ---------------------------------------------------------------- figures of runs

// A figure of a set of runs: "fail" when a run failed.
std::string Cell(const Runs& runs, std::string_view key, std::string (*format)(double)) {
  if (runs.Failed()) return "fail";
  const auto v = runs.Median(key);
  return v ? format(*v) : "-";
}

// A figure of a single run that reports as it goes: "timeout", "crash" or
// "fail" for a figure it did not get to.
std::string Cell(const PartialRun& run, std::string_view key, std::string (*format)(double)) {
  if (const auto v = run.Figures.Number(key)) return format(*v);
  if (const auto t = run.Figures.Text(key)) return *t;
  if (run.Error.empty()) return "-";
  if (run.Error.rfind("timed out", 0) == 0) return "timeout";
  if (run.Error.find("signal") != std::string::npos) return "crash";
  return "fail";
}

std::string Ratio(const Runs& a, const Runs& b, std::string_view key) {
  const auto x = a.Median(key);
  const auto y = b.Median(key);
  if (!x || !y || *y <= 0) return "n/a";
  return Format("%.1fx", *x / *y);
}

// ---------------------------------------------------------------- driver

struct Options {
  std::vector<std::int64_t> Sizes{10'000, 100'000, 1'000'000};
  std::vector<Shape> Shapes{std::begin(kAllShapes), std::end(kAllShapes)};
  std::int64_t ShapeRows = 0;  // 0: the largest of Sizes
  int Repeat = 3;
  std::uint64_t Seed = 1;
  std::string Dir;  // empty: a temporary directory of our own
  bool Keep = false;
};

// Where the generated tables live; a directory we made is removed with them
// unless asked to keep it.
class WorkDir {
public:
  explicit WorkDir(const Options& options) {
    if (!options.Dir.empty()) {
      FPath = options.Dir;
      fs::create_directories(FPath);
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) +
                          "/treebench-XXXXXX";
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    FPath = pattern;
    FRemove = !options.Keep;
  }
  ~WorkDir() {
    std::error_code ignored;
    if (FRemove) fs::remove_all(FPath, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const fs::path& Path() const { return FPath; }
  bool Kept() const { return !FRemove; }

private:
  fs::path FPath;
  bool FRemove = false;
};

struct SizeResult {
  std::int64_t Rows = 0;
  std::vector<Runs> Ready;  // parallel to kReady
  Runs Server;              // ours, on the server
  Runs Follow;              // ours, following another client there
};

// Every report of every contender must show the floor's tree; a contender
// that is fast because it built something else would make the table a lie.
bool CheckSameTree(const SizeResult& size, std::vector<std::string>& notes) {
  const Report* reference = nullptr;
  std::string_view referenceTitle;
  bool same = true;
  for (std::size_t c = 0; c <= size.Ready.size(); ++c)
    for (const Report& r : c < size.Ready.size() ? size.Ready[c].Reports : size.Server.Reports) {
      const std::string_view title = c < size.Ready.size() ? kReady[c].Title : kOursServer.Title;
      if (!reference) {
        reference = &r;
        referenceTitle = title;
        continue;
      }
      const auto nodes = r.Text(keys::Nodes), order = r.Text(keys::Order);
      if (nodes == reference->Text(keys::Nodes) && order == reference->Text(keys::Order))
        continue;
      same = false;
      notes.push_back("at " + Thousands(size.Rows) + " rows " + std::string(title) +
                      " built a different tree than " + std::string(referenceTitle) +
                      ": nodes " + nodes.value_or("?") + " vs " +
                      reference->Text(keys::Nodes).value_or("?") + ", order " +
                      order.value_or("?") + " vs " + reference->Text(keys::Order).value_or("?"));
      break;
    }
  return same;
}

void PrintReady(const std::vector<SizeResult>& sizes, int repeat) {
  std::printf("\nTree ready: from opening the table file to the tree sorted by the ordering\n"
              "rule. Median of %d run%s, each in a fresh process. Peak: resident memory\n"
              "high-water mark above the contender's own start-up, MiB.\n\n",
              repeat, repeat == 1 ? "" : "s");
  std::vector<std::string> headings{"rows"};
  for (std::size_t c = 0; c < std::size(kReady); ++c) {
    headings.push_back("time ms");
    headings.push_back("peak MB");
  }
  TextTable table(headings);
  for (std::size_t c = 0; c < std::size(kReady); ++c)
    table.Group(std::string(kReady[c].Title), 1 + 2 * c, 2);
  for (const SizeResult& s : sizes) {
    std::vector<std::string> row{Thousands(s.Rows)};
    for (const Runs& runs : s.Ready) {
      row.push_back(Cell(runs, keys::ReadyMs, Ms));
      row.push_back(Cell(runs, keys::PeakRssMb, Mb));
    }
    table.Row(std::move(row));
  }
  table.Print(stdout);

  // Floor, peer, ours are kReady[0..2].
  std::printf("\nRatios (time, peak):\n\n");
  TextTable ratios({"rows", "time", "peak", "time", "peak", "time", "peak"});
  ratios.Group("model / floor", 1, 2);
  ratios.Group("ours / floor", 3, 2);
  ratios.Group("ours / model", 5, 2);
  for (const SizeResult& s : sizes) {
    const Runs& floor = s.Ready[0];
    const Runs& peer = s.Ready[1];
    const Runs& ours = s.Ready[2];
    ratios.Row({Thousands(s.Rows), Ratio(peer, floor, keys::ReadyMs),
                Ratio(peer, floor, keys::PeakRssMb), Ratio(ours, floor, keys::ReadyMs),
                Ratio(ours, floor, keys::PeakRssMb), Ratio(ours, peer, keys::ReadyMs),
                Ratio(ours, peer, keys::PeakRssMb)});
  }
  ratios.Print(stdout);
}

void PrintOperations(std::int64_t rows, const Runs& ours, const Runs& update) {
  std::printf("\nOperations at %s rows, ms, each including its write to the file (median of 7);\n"
              "last column: one bare single-row UPDATE transaction in SQLite (median of 21):\n\n",
              Thousands(rows).c_str());
  TextTable table({"", "select", "rename", "insert", "delete", "move", "SQLite update"});
  table.Row({"ours", Cell(ours, keys::SelectMs, Ms), Cell(ours, keys::RenameMs, Ms),
             Cell(ours, keys::InsertMs, Ms), Cell(ours, keys::DeleteMs, Ms),
             Cell(ours, keys::MoveMs, Ms), Cell(update, keys::UpdateMs, Ms)});
  table.Print(stdout);
}

// Beside the full open of the same table: following a change must cost a
// read of the rows, not a rebuild of the tree.
void PrintRefresh(std::int64_t rows, const Runs& refresh, const Runs& open) {
  const auto many = refresh.Reports.empty() ? std::nullopt : refresh.Reports.front().Number(keys::RefreshManyRows);
  std::printf("\nTaking in another program's changes at %s rows, ms: the table reads the file again,\n"
              "matches the rows by key and the tree changes the nodes in place (one row renamed:\n"
              "median of 3; many renamed; as many others each moved under its parent's parent);\n"
              "beside it the full open of the same table:\n\n",
              Thousands(rows).c_str());
  const std::string manyHeading =
      (many ? Thousands(static_cast<std::int64_t>(*many)) : std::string("?")) + " rows";
  TextTable table({"", "one row", manyHeading, "as many moved", "full open"});
  table.Row({"ours", Cell(refresh, keys::RefreshOneMs, Ms), Cell(refresh, keys::RefreshManyMs, Ms),
             Cell(refresh, keys::RefreshMovesMs, Ms), Cell(open, keys::ReadyMs, Ms)});
  table.Print(stdout);
}

// The goals of the shared table: opening from the server at most 1.3 times
// the file's open, each edit at most 3 times a bare UPDATE round trip.
void PrintServer(const std::vector<SizeResult>& sizes, std::int64_t rows, const Runs& ops, const Runs& update) {
  std::printf("\nThe same table on a PostgreSQL server (local, Unix socket, durable): ours, tree ready, ms\n"
              "(median of the same runs as above):\n\n");
  TextTable open({"rows", "SQLite file", "server", "server / file"});
  for (const SizeResult& s : sizes)
    open.Row({Thousands(s.Rows), Cell(s.Ready[2], keys::ReadyMs, Ms), Cell(s.Server, keys::ReadyMs, Ms),
              Ratio(s.Server, s.Ready[2], keys::ReadyMs)});
  open.Print(stdout);

  std::printf("\nAnother client's rename, from its commit to the tree showing it, ms (the table\n"
              "looking on its own, as in the demo):\n\n");
  TextTable follow({"rows", "samples", "median", "worst"});
  for (const SizeResult& s : sizes) {
    const auto count = s.Follow.Failed() || s.Follow.Reports.empty() ? std::nullopt
                                                                      : s.Follow.Reports.front().Number(keys::FollowSamples);
    follow.Row({Thousands(s.Rows), count ? Thousands(static_cast<std::int64_t>(*count)) : std::string("-"),
                Cell(s.Follow, keys::FollowMedianMs, Ms), Cell(s.Follow, keys::FollowWorstMs, Ms)});
  }
  follow.Print(stdout);

  std::printf("\nOperations at %s rows on the server, ms, each including its write (median of 7);\n"
              "last column: one bare single-row UPDATE round trip to the same server (median of 21):\n\n",
              Thousands(rows).c_str());
  TextTable table({"", "select", "rename", "insert", "delete", "move", "bare UPDATE"});
  table.Row({"ours", Cell(ops, keys::SelectMs, Ms), Cell(ops, keys::RenameMs, Ms), Cell(ops, keys::InsertMs, Ms),
             Cell(ops, keys::DeleteMs, Ms), Cell(ops, keys::MoveMs, Ms), Cell(update, keys::UpdateMs, Ms)});
  // Each write against the bare update.
  const auto ratio = [&](std::string_view key) {
    const auto x = ops.Median(key);
    const auto y = update.Median(keys::UpdateMs);
    return x && y && *y > 0 ? Format("%.1fx", *x / *y) : std::string("n/a");
  };
  TextTable ratios({"", "rename", "insert", "delete", "move"});
  ratios.Row({"/ UPDATE", ratio(keys::RenameMs), ratio(keys::InsertMs), ratio(keys::DeleteMs), ratio(keys::MoveMs)});
  table.Print(stdout);
  std::printf("\n");
  ratios.Print(stdout);
}

void PrintFind(std::int64_t rows, const PartialRun& find, const char* of = "") {
  std::printf("\nFinding at %s rows%s, ms per keystroke, the view updated and painted (median of 7);\n"
              "focus: what the filter reads of every label made as the find box takes the focus;\n"
              "unprepared: the first letter typed without that:\n\n",
              Thousands(rows).c_str(), of);
  const auto Count = [&](std::string_view key) {
    const auto v = find.Figures.Number(key);
    return v ? Thousands(static_cast<std::int64_t>(*v)) : std::string("-");
  };
  const std::string half = find.Figures.Text("find_half_text").value_or("?");
  TextTable table({"", "first letter", "rare word", "\"" + half + "\"", "clearing", "focus", "unprepared"});
  table.Row({"ms", Cell(find, "find_first_ms", Ms), Cell(find, "find_rare_ms", Ms), Cell(find, "find_half_ms", Ms),
             Cell(find, "find_clear_ms", Ms), Cell(find, "find_prepare_ms", Ms), Cell(find, "find_first_cold_ms", Ms)});
  table.Row({"matches", Count("find_first_count"), Count("find_rare_count"), Count("find_half_count"), "0", "",
             Count("find_first_count")});
  table.Print(stdout);
}

void PrintClose(const std::vector<SizeResult>& sizes) {
  std::printf("\nClosing the table and freeing the tree, ms:\n\n");
  std::vector<std::string> headings{"rows"};
  for (const Contender& c : kReady) headings.emplace_back(c.Title);
  TextTable table(headings);
  for (const SizeResult& s : sizes) {
    std::vector<std::string> row{Thousands(s.Rows)};
    for (const Runs& runs : s.Ready) row.push_back(Cell(runs, keys::FreeMs, Ms));
    table.Row(std::move(row));
  }
  table.Print(stdout);
}

void ReportErrors(std::string_view what, std::int64_t rows, const Runs& runs) {
  for (const std::string& e : runs.Errors)
    std::fprintf(stderr, "treebench: %.*s at %s rows failed: %s\n",
                 static_cast<int>(what.size()), what.data(), Thousands(rows).c_str(), e.c_str());
}

// ---------------------------------------------------------------- shapes

struct ShapeResult {
  Shape Kind;
  Runs Floor, Ours;
};

void PrintShapes(std::int64_t rows, const std::vector<ShapeResult>& shapes, int repeat) {
  std::printf("\nShapes at %s rows: tree ready, ms, and peak, MB (median of %d, the contenders\n"
              "interleaved), and ours beside the floor:\n\n",
              Thousands(rows).c_str(), repeat);
  TextTable table({"shape", "time ms", "peak MB", "time ms", "peak MB", "time", "peak"});
  table.Group("floor", 1, 2);
  table.Group("ours", 3, 2);
  table.Group("ours / floor", 5, 2);
  for (const ShapeResult& s : shapes)
    table.Row({ShapeName(s.Kind), Cell(s.Floor, keys::ReadyMs, Ms), Cell(s.Floor, keys::PeakRssMb, Mb),
               Cell(s.Ours, keys::ReadyMs, Ms), Cell(s.Ours, keys::PeakRssMb, Mb),
               Ratio(s.Ours, s.Floor, keys::ReadyMs), Ratio(s.Ours, s.Floor, keys::PeakRssMb)});
  table.Print(stdout);
}

// The same on the shapes where it has been slow, beside each one's open.
void PrintShapeRefresh(std::int64_t rows, const std::vector<std::pair<Shape, Runs>>& refresh,
                       const std::vector<ShapeResult>& shapes) {
  if (refresh.empty()) return;
  std::printf("\nTaking in another program's changes on the shapes at %s rows, ms (as above):\n\n",
              Thousands(rows).c_str());
  TextTable table({"shape", "one row", "many renamed", "as many moved", "rows", "full open"});
  for (const auto& [shape, runs] : refresh) {
    const auto open = std::find_if(shapes.begin(), shapes.end(), [s = shape](const ShapeResult& r) { return r.Kind == s; });
    const auto many = runs.Reports.empty() ? std::nullopt : runs.Reports.front().Number(keys::RefreshManyRows);
    table.Row({ShapeName(shape), Cell(runs, keys::RefreshOneMs, Ms), Cell(runs, keys::RefreshManyMs, Ms),
               Cell(runs, keys::RefreshMovesMs, Ms), many ? Thousands(static_cast<std::int64_t>(*many)) : std::string("?"),
               open == shapes.end() ? std::string("-") : Cell(open->Ours, keys::ReadyMs, Ms)});
  }
  table.Print(stdout);
}

// The operations where a folder is huge and where every row is laid out,
// beside the collapsed tree's of the size series and the bare update.
void PrintEdits(std::int64_t rows, const Runs& collapsed, const PartialRun& wide, const PartialRun& expanded,
                const Runs& update) {
  std::printf("\nOperations at %s rows, ms, each including its write to the file (median of 7),\n"
              "and the bare single-row UPDATE transaction (median of 21):\n\n",
              Thousands(rows).c_str());
  TextTable table({"", "select", "rename", "insert", "delete", "move"});
  const auto Row = [&table](const char* title, const auto& run) {
    table.Row({title, Cell(run, keys::SelectMs, Ms), Cell(run, keys::RenameMs, Ms), Cell(run, keys::InsertMs, Ms),
               Cell(run, keys::DeleteMs, Ms), Cell(run, keys::MoveMs, Ms)});
  };
  Row("random, collapsed", collapsed);
  const std::string wideTitle = "in a folder of " + Thousands(static_cast<std::int64_t>(
                                                        wide.Figures.Number("wide_count").value_or(0)));
  Row(wideTitle.c_str(), wide);
  Row("all expanded", expanded);
  table.Print(stdout);
  std::printf("\nbare SQLite update: %s ms\n", Cell(update, keys::UpdateMs, Ms).c_str());
}

void PrintExpansion(const PartialRun& expanded, const PartialRun& deep) {
  std::printf("\nExpanding and collapsing, ms:\n\n");
  TextTable table({"", "nodes", "expand all", "collapse all", "reveal bottom", "scroll+paint", "rename bottom",
                   "loop, rebuilt open"});
  table.Row({"random", "", Cell(expanded, keys::ExpandAllMs, Ms), Cell(expanded, keys::CollapseAllMs, Ms), "", "",
             "", ""});
  table.Row({"deep chain", Cell(deep, keys::Depth, [](double d) { return Thousands(static_cast<std::int64_t>(d + 1)); }),
             Cell(deep, keys::ExpandAllMs, Ms), Cell(deep, keys::CollapseAllMs, Ms), Cell(deep, keys::RevealMs, Ms),
             Cell(deep, keys::ScrollPaintMs, Ms), Cell(deep, keys::RenameMs, Ms), Cell(deep, keys::LoopRebuildMs, Ms)});
  table.Print(stdout);
}

void PrintMemory(const PartialRun& reopen) {
  std::printf("\nResident memory of the process, MB, around one table (random shape):\n\n");
  TextTable table({"before open", "open", "closed", "form freed", "10 reopenings: first", "largest", "last"});
  table.Row({Cell(reopen, keys::RssBefore, Mb), Cell(reopen, keys::RssOpen, Mb), Cell(reopen, keys::RssClosed, Mb),
             Cell(reopen, keys::RssFreed, Mb), Cell(reopen, keys::RssReopenFirst, Mb),
             Cell(reopen, keys::RssReopenMax, Mb), Cell(reopen, keys::RssReopenLast, Mb)});
  table.Print(stdout);
  std::printf("\nof which the process's own (anonymous) memory: %s before the open, %s once the form is freed\n",
              Cell(reopen, keys::PrivateBefore, Mb).c_str(), Cell(reopen, keys::PrivateFreed, Mb).c_str());
  std::printf("the form of the ten reopenings freed in turn: %s (%s own), against %s once the first was freed\n",
              Cell(reopen, keys::RssFreedAgain, Mb).c_str(), Cell(reopen, keys::PrivateFreedAgain, Mb).c_str(),
              Cell(reopen, keys::RssFreed, Mb).c_str());
}

void PrintText(const PartialRun& text) {
  std::printf("\nLong text, ms: the editor on a label of a million characters (opened, Enter\n"
              "without typing, the label kept in the file); a paint with a label of 5 MB on\n"
              "screen and with short labels:\n\n");
  TextTable table({"editor open", "Enter", "label kept", "paint 5 MB", "paint short"});
  table.Row({Cell(text, keys::EditorOpenMs, Ms), Cell(text, keys::EditorEnterMs, Ms), Cell(text, keys::LabelKept, Ms),
             Cell(text, keys::PaintLongMs, Ms), Cell(text, keys::PaintShortMs, Ms)});
  table.Print(stdout);
  std::printf("\nA key typed into the memo, ms, at the start of its text (laid out once\n"
              "before), in lines of words and in one paragraph:\n\n");
  TextTable memo({"memo holds", "10 characters", "10,000", "100,000"});
  memo.Row({"lines", Cell(text, keys::MemoKeyShortMs, Ms), Cell(text, keys::MemoKeyMidMs, Ms),
            Cell(text, keys::MemoKeyLongMs, Ms)});
  memo.Row({"one paragraph", "", Cell(text, keys::MemoKeyMidParagraphMs, Ms), Cell(text, keys::MemoKeyParagraphMs, Ms)});
  memo.Print(stdout);
}

// A copy of a table for a contender that writes to it.
std::string CopyOf(const fs::path& dir, const std::string& file, const char* what) {
  const std::string copy = (dir / (std::string(what) + ".sqlite")).string();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// The one-minute load average, as /proc/loadavg gives it; "?" without it.
std::string LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  char text[16] = "?";
  if (std::fscanf(f, "%15s", text) != 1) std::strcpy(text, "?");
  std::fclose(f);
  return text;
}

int Drive(const Options& options) {
  // The same conditions for every contender, whoever runs the benchmark: no
  // window ever shown, and the English (United States) order of labels for
  // a component that follows the user's locale.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_COLLATE");

  // Other work on the machine moves every figure; the table says how busy
  // it was.
  const std::string loadAtStart = LoadAverage();
  WorkDir dir(options);
  std::fprintf(stderr, "[treebench] tables in %s\n", dir.Path().c_str());
  // Qt wants a private runtime directory and warns in every process without
  // one; one beside the tables keeps the contenders' output quiet.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const fs::path runtime = dir.Path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  bool ok = true;
  std::vector<std::string> notes;
  std::vector<SizeResult> sizes;
  // Operations are timed on the million-row table, or on the largest one
  // when the run is limited to smaller sizes.
  const std::int64_t opsRows =
      std::find(options.Sizes.begin(), options.Sizes.end(), 1'000'000) != options.Sizes.end()
          ? 1'000'000
          : *std::max_element(options.Sizes.begin(), options.Sizes.end());
  Runs opsOurs, opsUpdate, refreshOurs, refreshOpen, opsServer, opsServerUpdate;
  // A server of the benchmark's own, syncing to disk as a real one does: a
  // commit's cost is part of every edit and of the bare update alike.
  TestPg::TServer server(TestPg::TServer::TSync::Durable);
  TestPg::TSideConnection(server.ConnInfo()).Exec("CREATE DATABASE bench");
  const std::string serverInfo = server.ConnInfo("bench");
  const std::string serverTable = server.ConnectionString("bench");
  PartialRun find;

  for (const std::int64_t rows : options.Sizes) {
    const std::string file = (dir.Path() / ("rows-" + std::to_string(rows) + ".sqlite")).string();
    const Stopwatch genClock;
    const auto generated = GenerateTable(file, {rows, options.Seed});
    std::fprintf(stderr, "[treebench] %s rows (%s folders) generated in %s ms, %.0f MiB\n",
                 Thousands(rows).c_str(), Thousands(generated.Folders).c_str(),
                 Ms(genClock.ElapsedMs()).c_str(),
                 static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));

    SizeResult result{rows, {}, {}, {}};
    for (const Contender& c : kReady) {
      Runs runs = RunContender(c, file, options.Repeat);
      ReportErrors(c.Title, rows, runs);
      ok = ok && !runs.Failed();
      if (!runs.Failed())
        std::fprintf(stderr, "[treebench]   %-20.*s %10s ms %8s MiB\n",
                     static_cast<int>(c.Title.size()), c.Title.data(),
                     Cell(runs, keys::ReadyMs, Ms).c_str(),
                     Cell(runs, keys::PeakRssMb, Mb).c_str());
      result.Ready.push_back(std::move(runs));
    }
    {
      const Stopwatch copyClock;
      CopyToServer(file, serverInfo);
      std::fprintf(stderr, "[treebench] copied onto the server in %s ms\n", Ms(copyClock.ElapsedMs()).c_str());
      result.Server = RunContender(kOursServer, serverTable, options.Repeat);
      ReportErrors(kOursServer.Title, rows, result.Server);
      ok = ok && !result.Server.Failed();
      if (!result.Server.Failed())
        std::fprintf(stderr, "[treebench]   %-20s %10s ms %8s MiB\n", "ours on the server",
                     Cell(result.Server, keys::ReadyMs, Ms).c_str(), Cell(result.Server, keys::PeakRssMb, Mb).c_str());
    }
    result.Follow = RunContender(kServerFollow, serverInfo, 1);
    ReportErrors(kServerFollow.Title, rows, result.Follow);
    ok = ok && !result.Follow.Failed();
    ok = CheckSameTree(result, notes) && ok;
    sizes.push_back(std::move(result));

    if (rows == opsRows) {
      // The writes go to a copy, so that the kept tables stay as generated.
      const std::string copy = (dir.Path() / ("ops-" + std::to_string(rows) + ".sqlite")).string();
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      opsUpdate = RunContender(kFloorUpdate, copy, 1);
      opsOurs = RunContender(kOursOps, copy, 1);
      ReportErrors(kFloorUpdate.Title, rows, opsUpdate);
      ReportErrors("ours operations", rows, opsOurs);
      ok = ok && !opsUpdate.Failed() && !opsOurs.Failed();
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      refreshOurs = RunContender(kOursRefresh, copy, 1);
      refreshOpen = sizes.back().Ready[2];
      ReportErrors("ours following another program", rows, refreshOurs);
      ok = ok && !refreshOurs.Failed();
      fs::remove(copy);
      opsServerUpdate = RunContender(kServerUpdate, serverInfo, 1);
      opsServer = RunContender(kOursServerOps, serverTable, 1);
      ReportErrors(kServerUpdate.Title, rows, opsServerUpdate);
      ReportErrors("ours operations on the server", rows, opsServer);
      ok = ok && !opsServerUpdate.Failed() && !opsServer.Failed();
      find = RunOnce(kOursFind, file);
      ok = ok && find.Error.empty();
    }
    // Tables from 10^6 rows on take room; keep only what was asked for.
    if (!dir.Kept()) fs::remove(file);
  }

  // The shapes, at the largest size: the floor and ours on each, their runs
  // interleaved so that a busy spell on the machine weighs on both; then on
  // some of them the edits, the expansions, the memory given back and the
  // long text.
  const std::int64_t shapeRows =
      options.ShapeRows > 0 ? options.ShapeRows : *std::max_element(options.Sizes.begin(), options.Sizes.end());
  std::vector<ShapeResult> shapes;
  PartialRun wideOps, expandedOps, deep, reopen, text, findLong;
  Runs shapeUpdate;
  std::vector<std::pair<Shape, Runs>> shapeRefresh;
  for (const Shape shape : options.Shapes) {
    const std::string file = (dir.Path() / (std::string("shape-") + ShapeName(shape) + ".sqlite")).string();
    const Stopwatch genClock;
    GenerateTable(file, {shapeRows, options.Seed, shape});
    std::fprintf(stderr, "[treebench] %s, %s rows, generated in %s ms, %.0f MiB\n", ShapeName(shape),
                 Thousands(shapeRows).c_str(), Ms(genClock.ElapsedMs()).c_str(),
                 static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
    ShapeResult result{shape, {}, {}};
    for (int i = 0; i < options.Repeat; ++i) {
      for (Runs* runs : {&result.Floor, &result.Ours}) {
        const Runs one = RunContender(runs == &result.Floor ? kReady[0] : kReady[2], file, 1);
        runs->Reports.insert(runs->Reports.end(), one.Reports.begin(), one.Reports.end());
        runs->Errors.insert(runs->Errors.end(), one.Errors.begin(), one.Errors.end());
      }
    }
    ReportErrors(std::string("floor, ") + ShapeName(shape), shapeRows, result.Floor);
    ReportErrors(std::string("ours, ") + ShapeName(shape), shapeRows, result.Ours);
    ok = ok && !result.Floor.Failed() && !result.Ours.Failed();
    SizeResult same{shapeRows, {}, {}, {}};
    same.Ready = {result.Floor, Runs{}, result.Ours};
    if (!CheckSameTree(same, notes)) {
      ok = false;
      notes.back() = std::string(ShapeName(shape)) + ": " + notes.back();
    }
    std::fprintf(stderr, "[treebench]   floor %10s ms %8s MiB, ours %10s ms %8s MiB\n",
                 Cell(result.Floor, keys::ReadyMs, Ms).c_str(), Cell(result.Floor, keys::PeakRssMb, Mb).c_str(),
                 Cell(result.Ours, keys::ReadyMs, Ms).c_str(), Cell(result.Ours, keys::PeakRssMb, Mb).c_str());
    shapes.push_back(std::move(result));

    const auto Once = [&](const Contender& c, bool writes) {
      const std::string target = writes ? CopyOf(dir.Path(), file, "copy") : file;
      PartialRun run = RunOnce(c, target);
      if (writes) fs::remove(target);
      ok = ok && run.Error.empty();
      if (!run.Error.empty()) notes.push_back(std::string(c.Title) + ": " + run.Error);
      return run;
    };
    // Where another program's changes have been slow to take in: a folder
    // of a million, a chain as deep, a key that many rows share.
    if (shape == Shape::Flat || shape == Shape::Deep || shape == Shape::SharedKey) {
      const std::string copy = CopyOf(dir.Path(), file, "copy");
      Runs refresh = RunContender(kOursRefresh, copy, 1);
      fs::remove(copy);
      ReportErrors(std::string("ours following another program, ") + ShapeName(shape), shapeRows, refresh);
      ok = ok && !refresh.Failed();
      shapeRefresh.emplace_back(shape, std::move(refresh));
    }
    switch (shape) {
      case Shape::Random:
        expandedOps = Once(kOursExpandedOps, true);
        reopen = Once(kOursReopen, false);
        break;
      case Shape::Wide: {
        wideOps = Once(kOursWideOps, true);
        const std::string copy = CopyOf(dir.Path(), file, "copy");
        shapeUpdate = RunContender(kFloorUpdate, copy, 1);
        fs::remove(copy);
        break;
      }
      case Shape::Deep:
        deep = Once(kOursDeep, true);
        break;
      case Shape::MegaLabel:
        text = Once(kOursText, true);
        break;
      case Shape::LongLabels:
        findLong = Once(kOursFind, false);
        break;
      default:
        break;
    }
    if (!dir.Kept()) fs::remove(file);
  }

  std::printf("treebench: SQLite %s, ICU %s, Qt %s, %ld CPUs, load average %s at start\n",
              sqlite3_libversion(), U_ICU_VERSION, qVersion(), sysconf(_SC_NPROCESSORS_ONLN),
              loadAtStart.c_str());
  PrintReady(sizes, options.Repeat);
  PrintOperations(opsRows, opsOurs, opsUpdate);
  PrintRefresh(opsRows, refreshOurs, refreshOpen);
  PrintFind(opsRows, find);
  PrintClose(sizes);
  PrintServer(sizes, opsRows, opsServer, opsServerUpdate);
  if (!shapes.empty()) {
    PrintShapes(shapeRows, shapes, options.Repeat);
    PrintShapeRefresh(shapeRows, shapeRefresh, shapes);
    const auto Has = [&options](Shape s) {
      return std::find(options.Shapes.begin(), options.Shapes.end(), s) != options.Shapes.end();
    };
    if (Has(Shape::Wide) || Has(Shape::Random))
      PrintEdits(shapeRows, shapeRows == opsRows ? opsOurs : Runs{}, wideOps, expandedOps,
                 Has(Shape::Wide) ? shapeUpdate : opsUpdate);
    if (Has(Shape::Random) || Has(Shape::Deep)) PrintExpansion(expandedOps, deep);
    if (Has(Shape::Random)) PrintMemory(reopen);
    if (Has(Shape::MegaLabel)) PrintText(text);
    if (Has(Shape::LongLabels)) PrintFind(shapeRows, findLong, " of 200-character labels");
  }
  for (const std::string& n : notes) std::printf("\nnote: %s\n", n.c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// ---------------------------------------------------------------- options

void Usage(std::FILE* to) {
  std::fputs(
      "usage: treebench [--sizes N,N,...] [--shapes S,S,...|all|none] [--shape-rows N]\n"
      "                 [--repeat R] [--seed S] [--timeout SECONDS] [--dir DIR] [--keep]\n"
      "       treebench --open FILE\n"
      "Generates a DBTreeviewTable of each size (default 10000,100000,1000000; k and M\n"
      "suffixes allowed), times the floor, a QStandardItemModel and our component on it,\n"
      "each run in a fresh process, and prints the figures. --repeat: runs per contender\n"
      "and size, the median is shown (default 3). --dir: put the tables there and keep\n"
      "them; --keep: keep the temporary directory. --open: open FILE through our\n"
      "component and print ready_ms=<n> peak_rss_mb=<n>.\n"
      "Then the floor and ours on each shape of table (--shapes, default all: random,\n"
      "flat, wide, deep, sparse-keys, shared-key, long-labels, mega-label, text-memo)\n"
      "at the largest size (or --shape-rows), with the edits in a huge folder and\n"
      "with every row expanded, the deep chain, the memory given back and the long\n"
      "text. A contender still running after --timeout seconds (default 300) is\n"
      "stopped and shows \"timeout\".\n",
      to);
}

// Decimal digits only, no sign, no overflow.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

// A row count: 1 up to the largest key, with an optional k or M.
std::optional<std::int64_t> ParseSize(std::string_view text) {
  std::uint64_t scale = 1;
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) scale = 1'000;
  if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) scale = 1'000'000;
  if (scale != 1) text.remove_suffix(1);
  const auto n = ParseUnsigned(text);
  if (!n || *n < 1 || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) / scale)
    return std::nullopt;
  return static_cast<std::int64_t>(*n * scale);
}

std::optional<std::vector<std::int64_t>> ParseSizes(std::string_view text) {
  std::vector<std::int64_t> sizes;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto size = ParseSize(text.substr(0, comma));
    if (!size) return std::nullopt;
    sizes.push_back(*size);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  if (sizes.empty()) return std::nullopt;
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string contender, file, open;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--keep") {
      options.Keep = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "treebench: %s needs a value\n", argv[i]);
      Usage(stderr);
      return 2;
    }
    const std::string_view value = argv[++i];
    bool good = true;
    if (arg == "--sizes") {
      const auto sizes = ParseSizes(value);
      good = sizes.has_value();
      if (good) options.Sizes = *sizes;
    } else if (arg == "--shapes") {
      options.Shapes.clear();
      good = true;
      std::string_view list = value;
      while (good && !list.empty() && list != "none") {
        const auto comma = list.find(',');
        const std::string name(list.substr(0, comma));
        Shape shape{};
        if (name == "all") {
          options.Shapes.assign(std::begin(kAllShapes), std::end(kAllShapes));
        } else if (ParseShape(name, shape)) {
          options.Shapes.push_back(shape);
        } else {
          good = false;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (arg == "--shape-rows") {
      const auto rows = ParseSize(value);
      good = rows.has_value();
      if (good) options.ShapeRows = *rows;
    } else if (arg == "--timeout") {
      const auto n = ParseUnsigned(value);
      good = n && *n >= 1 && *n <= 86400;
      if (good) ChildTimeoutSeconds = static_cast<unsigned>(*n);
    } else if (arg == "--repeat") {
      const auto n = ParseUnsigned(value);
      good = n && *n >= 1 && *n <= 100;
      if (good) options.Repeat = static_cast<int>(*n);
    } else if (arg == "--seed") {
      const auto n = ParseUnsigned(value);
      good = n.has_value();
      if (good) options.Seed = *n;
    } else if (arg == "--dir") {
      options.Dir = value;
    } else if (arg == "--open") {
      open = value;
    } else if (arg == "--contender") {
      contender = value;
    } else if (arg == "--file") {
      file = value;
    } else {
      good = false;
    }
    if (!good) {
      std::fprintf(stderr, "treebench: bad option %s %s\n", argv[i - 1], argv[i]);
      Usage(stderr);
      return 2;
    }
  }

  if (!open.empty()) return RunHere("ours", open);
  if (!contender.empty() || !file.empty()) {
    if (contender.empty() || file.empty()) {
      std::fprintf(stderr, "treebench: --contender and --file go together\n");
      return 2;
    }
    return RunHere(contender, file);
  }
  try {
    return Drive(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "treebench: %s\n", e.what());
    return 1;
  }
}

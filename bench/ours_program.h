// Our program as the benchmark runs it: the demo's arrangement on a form that
// is read from no description (a table, its data source, a navigator, the
// tree and a memo), on Qt's offscreen platform, and what the contenders of
// ours.cpp and ours_scale.cpp share to drive it.
#pragma once

#include "bench_support.h"

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/DBCtrls.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// Everything a program has before it opens its table. Every dialog and error
// box goes through the dialog seam: "Delete record?" is answered OK,
// "Noeud répertoire?" No, and an error box is recorded (CheckNoErrors then
// fails the run).
struct Program {
  TForm* Form = nullptr;
  TADOTable* Table = nullptr;
  TDataSource* Source = nullptr;
  TDBNavigator* Navigator = nullptr;
  TZarnDBTreeView* Tree = nullptr;
  TDBMemo* Memo = nullptr;
  std::vector<std::string> Errors;  // error boxes shown
  TDialogResponder Previous;

  explicit Program(const std::string& file);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void CheckNoErrors(const char* what) const;
};

// TREEBENCH_SHOW=1: the form is shown before the table opens.
bool ShowRequested();

// The key of the table's current row.
int KeyOfCurrentRow(TADOTable* table);

// The process's resident memory now, MiB.
double CurrentRssMb();
// The part of it that is the process's own memory (anonymous pages: the
// heap, mappings of its own), without the pages of programs, libraries and
// data files mapped from disk, which the kernel takes back as it needs and
// which stay resident once touched (code first run, ICU's collation data).
double CurrentPrivateRssMb();

// Each operation runs this many times, on other nodes each time, and counts
// with the median, as the bare update beside it does: a single write now and
// then waits for the disk far longer than the others.
inline constexpr int kOpRuns = 7;

// Several samples per figure, reported as their medians.
class Medians {
public:
  void Add(std::string_view key, double ms);
  bench::Report Report();

private:
  std::vector<std::pair<std::string, std::vector<double>>> FValues;
};

}  // namespace bench

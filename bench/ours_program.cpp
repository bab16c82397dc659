/*
 * Builds the form and its wired controls that a benchmark drives, and supplies the memory readings
 * and medians it reports. The constructor routes dialogs to a responder before any control exists;
 * error boxes gather in Errors until CheckNoErrors turns the first into an exception. The
 * destructor undoes both steps in reverse.
 */
#include "ours_program.h"

#include "Headless.h"
#include "TreeForm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace bench {

Program::Program(const std::string& file) {
  Testing::StartHeadless();
  Previous = SetDialogResponder([this](const TDialogRequest& r) -> TModalResult {
    // Tested before the buttons, so an error box that offers OK is still recorded.
    if (r.IsErrorBox) {
      Errors.push_back(r.Message);
      return mrOk;
    }
    if (r.Buttons.Contains(mbOK)) return mrOk;  // "Delete record?"
    return mrNo;                                // "Noeud répertoire?": an item
  });
  Form = new TForm(nullptr);
  Form->SetBounds(0, 0, 700, 700);
  const TestForm::TBound Bound = TestForm::BindTree(Form, file);
  Table = Bound.Table;
  Source = Bound.Source;
  Tree = Bound.Tree;
  Navigator = new TDBNavigator(Form);
  Navigator->SetParent(Form);
  Navigator->SetBounds(0, 0, 400, 25);
  Tree->SetParent(Form);
  Tree->SetBounds(0, 25, 400, 675);
  Tree->SetNavigator(Navigator);
  Memo = new TDBMemo(Form);
  Memo->SetParent(Form);
  Memo->SetBounds(400, 25, 300, 675);
  Memo->SetDataSource(Source);
  Memo->SetDataField("Memo");
  // What reading the form ends with: the tree installs its own handlers.
  Tree->Loaded();
}

Program::~Program() {
  // The form goes first, while the responder and Errors still exist for any box its teardown
  // raises.
  delete Form;
  SetDialogResponder(Previous);
}

void Program::CheckNoErrors(const char* what) const {
  // Errors is never emptied, so after one error every later check throws too.
  if (!Errors.empty()) throw std::runtime_error(std::string(what) + ": " + Errors.front());
}

bool ShowRequested() {
  const char* v = std::getenv("TREEBENCH_SHOW");
  // Unset, empty and "0" mean no; any other text, even "no", means yes.
  return v && *v && std::string(v) != "0";
}

int KeyOfCurrentRow(TADOTable* table) { return table->FieldByName("RefNo")->GetAsInteger(); }

double CurrentRssMb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // statm counts pages: 25600 of 4096 bytes give 100 MiB. An unreadable file gives 0.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double CurrentPrivateRssMb() {
  long kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return static_cast<double>(kb) / 1024.0;
}

void Medians::Add(std::string_view key, double ms) {
  for (auto& [k, values] : FValues)
    if (k == key) {
      values.push_back(ms);
      return;
    }
  FValues.emplace_back(std::string(key), std::vector<double>{ms});
}

bench::Report Medians::Report() {
  bench::Report report;
  for (auto& [key, values] : FValues) {
    // Seven samples give index 3, the fourth smallest; an even count gives the upper middle one.
    // Add never leaves a list empty.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    report.Set(key, values[values.size() / 2]);
  }
  return report;
}

}  // namespace bench

// Fuzz target: the stored form description reader.
//
// The input is read as the description of a form of the demo's form class,
// whose parts are the demo's (the tree view, a memo, a toolbar with a
// navigator, a data source and a table). Whatever the text, reading it must end normally or raise one of
// the platform's exceptions (EReadError for the text itself, another
// Exception from a part's own Loaded, such as a table that cannot open);
// anything else escaping, or any crash, is a fault. A description that reads
// is written back, and what is written must read again.
//
// The work directory holds "t.db" with a small table, so a description that
// names it (Data Source=t.db) opens the table and builds the tree. Inputs
// holding a '/' are passed over: a path could name any database on the
// machine.

#include "FuzzSupport.h"

#include "BrackenfoldMain.h"
#include "platform/Dialogs.h"
#include "platform/Streaming.h"
#include "TestDatabase.h"

#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The demo's form class under a name of its own, whose handlers do nothing
// but mark the label an edit gives back: the demo's own would open the
// database beside the executable.
class TFuzzForm : public TForm1 {
public:
  explicit TFuzzForm(TComponent* AOwner) : TForm1(AOwner, TCreateNew{}) {}

  void FormCreate(TObject*) {}
  void FormDestroy(TObject*) {}
  void TreeChange(TObject*, TTreeNode*) {}
  void TreeEdited(TObject*, TTreeNode*, String& S) { S += "!"; }
};

const bool Registered = [] {
  RegisterClass<TFuzzForm, TForm1>("TFuzzForm")
      .Method("FormCreate", &TFuzzForm::FormCreate)
      .Method("FormDestroy", &TFuzzForm::FormDestroy)
      .Method("TreeChange", &TFuzzForm::TreeChange)
      .Method("TreeEdited", &TFuzzForm::TreeEdited);
  return true;
}();

void MakeSampleDatabase() {
  TestDb::CreateTable("t.db", {{1, 0, true, "Letters", "letters"},
                               {2, 1, false, "To Anna", "dear Anna"},
                               {3, 0, true, "Empty", nullptr},
                               {4, 0, false, "note", "four"},
                               {5, 5, false, "self", nullptr}});
}

// The work directory is current while an input runs, and only then: the
// fuzzer reads its corpus and writes its findings relative to its own.
class TWorkDir {
public:
  TWorkDir() {
    if (!getcwd(FPrevious, sizeof FPrevious)) Fuzz::Fail("getcwd failed");
    if (chdir(Fuzz::WorkDir().c_str()) != 0) Fuzz::Fail("cannot enter the work directory");
  }
  ~TWorkDir() {
    if (chdir(FPrevious) != 0) Fuzz::Fail("cannot go back to the starting directory");
  }
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;

private:
  char FPrevious[4096];
};

enum class TRead { rOk, rReadError, rOtherError };

// Reads Text into a new form; other exceptions than the platform's escape.
TRead ReadForm(std::string_view Text, String* Written) {
  auto* Form = new TFuzzForm(nullptr);
  TRead Result = TRead::rOk;
  try {
    ReadComponentFromText(Form, Text);
    if (Written) *Written = WriteComponentToText(Form);
  } catch (const EReadError&) {
    Result = TRead::rReadError;
  } catch (const Exception&) {
    Result = TRead::rOtherError;
  }
  delete Form;
  return Result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Fuzz::Initialize(argc, argv);
  // Error boxes raised from handlers during the read are answered at once.
  SetDialogResponder([](const TDialogRequest&) { return mrCancel; });
  TWorkDir Here;
  MakeSampleDatabase();
  // The harness's form must take the demo's own description, or the inputs
  // would explore nothing but errors.
  const std::string Demo = BrackenfoldMainForm;
  if (ReadForm("object Form1: TFuzzForm" + Demo.substr(Demo.find('\n')), nullptr) != TRead::rOk)
    Fuzz::Fail("the demo's description does not read into the harness's form");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  if (Text.find('/') != std::string_view::npos) return 0;
  TWorkDir Here;
  const uint64_t Before = Fuzz::HashFile("t.db");

  String Written;
  if (ReadForm(Text, &Written) == TRead::rOk) {
    // What the writer gives back must be a description the reader takes.
    if (ReadForm(Written, nullptr) == TRead::rReadError)
      Fuzz::Fail("a written description does not read back:\n" + Fuzz::Escape(Written));
  }
  if (Fuzz::HashFile("t.db") != Before) Fuzz::Fail("reading a form changed t.db");
  return 0;
}

// The demo's window on a table that others share: the same form as
// Brackenfold, opened on the connection string given on the command line,
// typically a table on a PostgreSQL server:
//
//   BrackenfoldShared --connection 'Provider=PostgreSQL;Data Source="host=db.example.org dbname=notes user=ann"'
//
// Brackenfold itself takes no command line; this program is the one that
// does, and it takes only this.

#include "BrackenfoldMain.h"

#include <cstdio>
#include <cstring>

namespace {

int Usage(const char* Program) {
  std::fprintf(stderr,
               "usage: %s --connection CONNECTION-STRING\n"
               "  e.g. %s --connection 'Provider=PostgreSQL;Data Source=\"host=/path/to/socket dbname=brackenfold\"'\n",
               Program, Program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  String Connection;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--connection") == 0 && I + 1 < argc) Connection = argv[++I];
    else if (std::strncmp(argv[I], "--connection=", 13) == 0) Connection = argv[I] + 13;
    else return Usage(argv[0]);
  }
  if (Connection.empty()) return Usage(argv[0]);
  ConnectionOverride = Connection;
  Application->Initialize();
  Application->SetMainFormOnTaskBar(true);
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}

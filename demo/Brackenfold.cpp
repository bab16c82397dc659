// The demo program: one window with a tree of folders and notes bound to the
// table in Brackenfold.db beside the executable.

#include "BrackenfoldMain.h"

int main() {
  Application->Initialize();
  Application->SetIconImage(BrackenfoldIcon);
  Application->SetMainFormOnTaskBar(true);
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}

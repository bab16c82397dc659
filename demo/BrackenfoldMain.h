#pragma once
// The demo's main window: the tree on the left, the memo of the selected row
// on the right with a splitter between them, the navigator above them and
// below it the find box, with the number of matches beside it.
//
// Finding: Ctrl+F puts the focus in the find box (Tab passes it by, so that
// Shift+Tab from the tree still reaches the navigator); what is typed there
// filters the tree (the nodes whose label holds it, and the path to each);
// Enter and Shift+Enter (or F3 and Shift+F3) select the next and previous
// match; Escape clears the box and goes back to the tree.

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "platform/ComCtrls.h"
#include "platform/DB.h"
#include "platform/DBCtrls.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/StdCtrls.h"

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* AOwner);

  // Filled by the form's stored description.
  TZarnDBTreeView* DBTV = nullptr;
  TSplitter* Splitter1 = nullptr;
  TDBMemo* Memo = nullptr;
  TToolBar* ToolBar1 = nullptr;
  TDBNavigator* DBNavigator = nullptr;
  TToolBar* FindBar = nullptr;
  TEdit* FindEdit = nullptr;
  TLabel* MatchLabel = nullptr;
  TDataSource* DataSource = nullptr;
  TADOTable* Table = nullptr;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void FindEditChange(TObject* Sender);
  void FindEditEnter(TObject* Sender);
  void FindEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void FilterApplied(TObject* Sender);

protected:
  // For a class derived from this one that reads a description of its own,
  // as the class library's CreateNew: TForm1's parts and handlers, nothing
  // read yet.
  struct TCreateNew {};
  TForm1(TComponent* AOwner, TCreateNew);
};

extern TForm1* Form1;

// The one way in for another entry point: a connection string that
// FormCreate opens in place of the file beside the executable, when it is
// not empty. Set before the form is created. Brackenfold never sets it (the
// program takes no command line); BrackenfoldShared sets it from its
// --connection argument.
extern String ConnectionOverride;

// The stored description of TForm1, built into the program.
extern const char* const BrackenfoldMainForm;
// The program's icon (XPM), built in too.
extern const char* const BrackenfoldIcon;

#include "BrackenfoldMain.h"

#include "platform/Dialogs.h"

#include <string>

TForm1* Form1 = nullptr;
String ConnectionOverride;

namespace {

const bool Registered = [] {
  RegisterClass<TForm1, TForm>("TForm1")
      .Field("DBTV", &TForm1::DBTV)
      .Field("Splitter1", &TForm1::Splitter1)
      .Field("Memo", &TForm1::Memo)
      .Field("ToolBar1", &TForm1::ToolBar1)
      .Field("DBNavigator", &TForm1::DBNavigator)
      .Field("FindBar", &TForm1::FindBar)
      .Field("FindEdit", &TForm1::FindEdit)
      .Field("MatchLabel", &TForm1::MatchLabel)
      .Field("DataSource", &TForm1::DataSource)
      .Field("Table", &TForm1::Table)
      .Method("FormCreate", &TForm1::FormCreate)
      .Method("FormDestroy", &TForm1::FormDestroy)
      .Method("FormKeyDown", &TForm1::FormKeyDown)
      .Method("FindEditChange", &TForm1::FindEditChange)
      .Method("FindEditEnter", &TForm1::FindEditEnter)
      .Method("FindEditKeyDown", &TForm1::FindEditKeyDown)
      .Method("FilterApplied", &TForm1::FilterApplied);
  return true;
}();

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) { InitFromDescription(BrackenfoldMainForm); }

// Out of line, so that a program deriving a form from TForm1 links this unit
// and with it TForm1's registration, which its parts are found through.
TForm1::TForm1(TComponent* AOwner, TCreateNew) : TForm(AOwner) {}

// The database lies beside the executable, wherever the program is started from.
void TForm1::FormCreate(TObject*) {
  if (ConnectionOverride.empty()) {
    const String ExeName = Application->ExeName();
    const String Directory = ExeName.substr(0, ExeName.rfind('/') + 1);
    Table->SetConnectionString("Provider=SQLite;Data Source=" + Directory + "Brackenfold.db;" +
                               "Persist Security Info=False");
  } else {
    Table->SetConnectionString(ConnectionOverride);
  }
  Table->Open();
  // The window shows a table it cannot change: say why at once, rather than
  // at the first change the user tries.
  if (const String Reason = Table->GetReadOnlyReason(); !Reason.empty())
    MessageDlg("The notes can be read but not changed: " + Reason + ".", mtInformation, {mbOK}, 0);
}

// Closing posts what is still being typed (the memo's text) before the table
// goes, so nothing typed is lost.
void TForm1::FormDestroy(TObject*) { Table->Close(); }

void TForm1::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
  if (Key == 'F' && Shift == TShiftState{ssCtrl} && FindEdit->CanFocus()) {
    Key = 0;
    FindEdit->SetFocus();
    FindEdit->SelectAll();
  }
}

// Typing on while the tree is still being filtered for the last text
// replaces that text: only the latest is applied.
void TForm1::FindEditChange(TObject*) { DBTV->RequestFilterText(FindEdit->GetText()); }

// What the filter reads of every label is made as the box takes the focus,
// not at the first key typed into it.
void TForm1::FindEditEnter(TObject*) { DBTV->PrepareFilter(); }

void TForm1::FindEditKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
  const bool Back = Shift == TShiftState{ssShift};
  if ((Key == VK_RETURN || Key == VK_F3) && (Shift.Empty() || Back)) {
    Key = 0;
    // The text as it stands, should its filter still be waiting.
    DBTV->SetFilterText(FindEdit->GetText());
    FilterApplied(DBTV);
    DBTV->SelectMatch(Back);
  } else if (Key == VK_ESCAPE && Shift.Empty()) {
    Key = 0;
    FindEdit->SetText("");
    DBTV->SetFilterText("");
    FilterApplied(DBTV);
    if (DBTV->CanFocus()) DBTV->SetFocus();
  }
}

void TForm1::FilterApplied(TObject*) {
  if (DBTV->GetFilterText().empty()) {
    MatchLabel->SetCaption("");
    return;
  }
  const int Count = DBTV->GetMatchCount();
  MatchLabel->SetCaption(Count == 0 ? String("no match") : Count == 1 ? String("1 match") : std::to_string(Count) + " matches");
}

#include "TreeEditHistory.h"

namespace {

const char* const KindName[] = {"rename", "move", "insertion", "deletion"};

[[noreturn]] void Refuse(const TTreeEdit& Edit, bool Undoing, const String& Why) {
  throw EDatabaseError(Format("Cannot %s the %s of '%s': %s",
                              {Undoing ? "undo" : "redo", KindName[Edit.Kind], Edit.Caption, Why}));
}

// The columns the tree's edits write: a row still holds what an insertion
// left, or what a deletion took away, when these are as they were. The rest
// (the memo) is the user's to change meanwhile, and travels along.
bool SameRoles(const TTreeRow& A, const TTreeRow& B) {
  return A.Key == B.Key && A.Parent == B.Parent && A.IsFolder == B.IsFolder && A.Label == B.Label;
}

// Applies Edit forwards (Redo) or backwards, after checking the table.
void Apply(TTreeEdit& Edit, bool Forwards, TTreeEditTarget& Target) {
  const bool Undoing = !Forwards;
  TTreeRow Now;
  const bool Present = Target.ReadRow(Edit.Key, Now);
  switch (Edit.Kind) {
    case TTreeEdit::ekRename:
    case TTreeEdit::ekMove: {
      const Variant& Expected = Forwards ? Edit.Before : Edit.After;
      const Variant& Wanted = Forwards ? Edit.After : Edit.Before;
      if (!Present) Refuse(Edit, Undoing, "its row is gone");
      const Variant& Held = Edit.Kind == TTreeEdit::ekRename ? Now.Label : Now.Parent;
      if (!(Held == Expected)) Refuse(Edit, Undoing, "its row was changed meanwhile");
      if (Edit.Kind == TTreeEdit::ekRename) {
        Target.WriteLabel(Edit.Key, Wanted);
      } else {
        if (!Target.CanMoveUnder(Edit.Key, Wanted)) Refuse(Edit, Undoing, "the folder it came from is not there to take it");
        Target.WriteParent(Edit.Key, Wanted);
      }
      return;
    }
    case TTreeEdit::ekInsert:
    case TTreeEdit::ekDelete: {
      // An insertion taken back, or a deletion made again, removes the row;
      // the other two bring it back.
      const bool Removes = (Edit.Kind == TTreeEdit::ekInsert) == Undoing;
      if (Removes) {
        if (!Present || !SameRoles(Now, Edit.Row)) Refuse(Edit, Undoing, "its row was changed meanwhile");
        if (Target.HasChildren(Edit.Key)) Refuse(Edit, Undoing, "it has children now");
        // Whatever the row holds now comes back with it.
        Edit.Row = Now;
        Target.RemoveRow(Edit.Key);
      } else {
        if (Present) Refuse(Edit, Undoing, "another row has its key now");
        if (!Target.HasParentNode(Edit.Row.Parent)) Refuse(Edit, Undoing, "its folder is gone");
        Target.RestoreRow(Edit.Row);
      }
      return;
    }
  }
}

}  // namespace

void TTreeEditHistory::Record(TTreeEdit Edit) {
  FUndo.push_back(std::move(Edit));
  FRedo.clear();
}

void TTreeEditHistory::Clear() noexcept {
  FUndo.clear();
  FRedo.clear();
}

void TTreeEditHistory::Undo(TTreeEditTarget& Target) {
  if (FUndo.empty()) return;
  TTreeEdit Edit = std::move(FUndo.back());
  FUndo.pop_back();
  Apply(Edit, /*Forwards=*/false, Target);
  FRedo.push_back(std::move(Edit));
}

void TTreeEditHistory::Redo(TTreeEditTarget& Target) {
  if (FRedo.empty()) return;
  TTreeEdit Edit = std::move(FRedo.back());
  FRedo.pop_back();
  Apply(Edit, /*Forwards=*/true, Target);
  FUndo.push_back(std::move(Edit));
}

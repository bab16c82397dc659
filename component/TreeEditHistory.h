#pragma once
// The undo and redo history of one tree: what each edit wrote, and what the
// table must still hold for the edit to be taken back or made again. An edit
// whose row someone else changed meanwhile is refused, never applied over
// their change.
//
//   edit     undo needs the row to hold      undo writes             redo needs
//   rename   the new label                   the old label           the old label
//   move     the new parent                  the old parent          the old parent
//   insert   the row as inserted (4 roles)   the row deleted         no row of the key
//   delete   no row of the key               the row, every column   the row (4 roles)
//
// The history speaks to the tree through TTreeEditTarget: it reads rows and
// asks for writes, each of which the tree makes through its dataset as a
// transaction of its own, moving its nodes along.

#include "platform/DB.h"

#include <cstdint>
#include <utility>
#include <vector>

// Every column of one row, by field name in field order, and its roles.
struct TTreeRow {
  std::vector<std::pair<String, Variant>> Columns;
  int32_t Key = 0;
  Variant Parent, IsFolder, Label;
};

class TTreeEditTarget {
public:
  virtual ~TTreeEditTarget() = default;
  // The row with Key; false when the table has none.
  virtual bool ReadRow(int32_t Key, TTreeRow& Row) = 0;
  // Whether the row's node has children of its own (its row cannot go).
  virtual bool HasChildren(int32_t Key) = 0;
  // Whether the node of Key may go under the node of Parent (the root for 0
  // or a parent with no node) by the drop's rules.
  virtual bool CanMoveUnder(int32_t Key, const Variant& Parent) = 0;
  // The node of Parent, or the root, must exist for a row to come back under it.
  virtual bool HasParentNode(const Variant& Parent) = 0;
  virtual void WriteLabel(int32_t Key, const Variant& Label) = 0;
  virtual void WriteParent(int32_t Key, const Variant& Parent) = 0;
  virtual void RemoveRow(int32_t Key) = 0;
  virtual void RestoreRow(const TTreeRow& Row) = 0;
};

struct TTreeEdit {
  enum TKind { ekRename, ekMove, ekInsert, ekDelete };
  TKind Kind = ekRename;
  int32_t Key = 0;
  Variant Before, After;  // rename: labels; move: parents
  TTreeRow Row;           // insert: the row as inserted; delete: as it was
  String Caption;         // the node's label, for messages
};

class TTreeEditHistory {
public:
  // A new edit: it goes on top, and what was undone cannot be redone any more.
  void Record(TTreeEdit Edit);
  // The last edit recorded, for an insert whose node is named right after.
  TTreeEdit* Last() noexcept { return FUndo.empty() ? nullptr : &FUndo.back(); }
  void Clear() noexcept;

  bool CanUndo() const noexcept { return !FUndo.empty(); }
  bool CanRedo() const noexcept { return !FRedo.empty(); }
  // Takes the last edit back, or makes the last one undone again. When the
  // table no longer holds what it needs, raises EDatabaseError saying why;
  // then, as when the write itself fails, the edit is forgotten, so that the
  // older ones stay within reach.
  void Undo(TTreeEditTarget& Target);
  void Redo(TTreeEditTarget& Target);

private:
  std::vector<TTreeEdit> FUndo, FRedo;
};

/*
 * Turns a tree into text by walking its nodes in tree order, with or without their state. A fresh
 * build binds a tree to a table, opens the table so that the tree fills, and takes the same text
 * from it. Expected and actual trees can thus be compared as strings.
 */
#include "TreeDump.h"

#include "TestDatabase.h"

namespace TestTree {

namespace {

std::string Kind(const TTreeNode* Node) {
  switch (TZarnDBTreeView::NodeKind(Node)) {
    case nkRoot: return "[R]";
    case nkFolder: return "[F]";
    default: return "[I]";
  }
}

std::string Lines(const TCustomTreeView* Tree, bool WithState) {
  std::string Result;
  for (TTreeNode* Node = Tree->GetItems()->GetFirstNode(); Node; Node = Node->GetNext()) {
    Result += std::string(static_cast<std::size_t>(Node->GetLevel()) * 2, ' ');
    if (WithState) {
      // The state takes two characters after the indent: "-*" is a collapsed node that is
      // selected.
      Result += !Node->HasChildren() ? " " : Node->GetExpanded() ? "+" : "-";
      Result += Node == Tree->GetSelected() ? "*" : " ";
    }
    Result += Kind(Node) + " " + Node->GetText();
    if (TZarnDBTreeView::NodeKind(Node) != nkRoot) Result += " #" + std::to_string(Node->GetData());
    Result += "\n";
  }
  return Result;
}

}  // namespace

std::string Dump(const TCustomTreeView* Tree) { return Lines(Tree, false); }
std::string DumpState(const TCustomTreeView* Tree) { return Lines(Tree, true); }

std::string FreshBuild(const std::string& Database) { return TFreshBuild().Of(Database); }

// FOwner is declared before FBound and so already exists when BindTree gives it the components.
TFreshBuild::TFreshBuild() : FBound(TestForm::BindTree(&FOwner, {})) {}

std::string TFreshBuild::Of(const std::string& Database) {
  FBound.Table->SetConnectionString(TestDb::ConnectionFor(Database));
  FBound.Table->Open();
  std::string Result = Dump(FBound.Tree);
  // The table is closed so that the next call can point it at another database.
  FBound.Table->Close();
  return Result;
}

}  // namespace TestTree

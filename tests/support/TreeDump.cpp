#include "TreeDump.h"

#include "ZarnDBTreeView.h"
#include "platform/ADODB.h"
#include "TestDatabase.h"
#include "TreeForm.h"

#include <memory>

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

std::string FreshBuild(const std::string& DatabasePath) {
  TComponent Owner(nullptr);
  const auto [Table, Source, Tree] = TestForm::BindTree(&Owner, DatabasePath);
  Table->Open();
  std::string Result = Dump(Tree);
  Table->Close();
  return Result;
}

}  // namespace TestTree

#pragma once
// Text pictures of trees, so that a test states the whole tree it expects:
//
//   [R] Notes
//     [I] apple #3
//     [F] Bin #2
//
// A line per node in tree order, two spaces per level, the node's kind by its
// image index ([R] root, [F] folder, [I] item), its text and its key.

#include "TreeForm.h"

#include <string>

namespace TestTree {

std::string Dump(const TCustomTreeView* Tree);
// The same with each node's expanded state (+ expanded, - collapsed, blank
// without children) and a * on the selected node.
std::string DumpState(const TCustomTreeView* Tree);
// The tree a new TZarnDBTreeView builds from the file now (or from the
// table a connection string names: TestDb::ConnectionFor).
std::string FreshBuild(const std::string& Database);

// The same, with the tree and its table kept from one build to the next:
// a new tree for each of tens of thousands of checks would spend most of the
// run making its default images. Each build still starts from nothing, when
// the table opens.
class TFreshBuild {
public:
  TFreshBuild();
  TFreshBuild(const TFreshBuild&) = delete;
  TFreshBuild& operator=(const TFreshBuild&) = delete;
  std::string Of(const std::string& Database);

private:
  TComponent FOwner{nullptr};
  TestForm::TBound FBound;
};

}  // namespace TestTree

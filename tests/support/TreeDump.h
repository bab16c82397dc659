#pragma once
// Text pictures of trees, so that a test states the whole tree it expects:
//
//   [R] Notes
//     [I] apple #3
//     [F] Bin #2
//
// A line per node in tree order, two spaces per level, the node's kind by its
// image index ([R] root, [F] folder, [I] item), its text and its key.

#include <string>

class TCustomTreeView;

namespace TestTree {

std::string Dump(const TCustomTreeView* Tree);
// The same with each node's expanded state (+ expanded, - collapsed, blank
// without children) and a * on the selected node.
std::string DumpState(const TCustomTreeView* Tree);
// The tree a new TZarnDBTreeView builds from the file now.
std::string FreshBuild(const std::string& DatabasePath);

}  // namespace TestTree

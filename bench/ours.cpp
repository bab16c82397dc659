// Our program as a contender: the table opened through the table component
// and shown by a TZarnDBTreeView on Qt's offscreen platform, measured the
// way the floor and the usual choice are (contenders.h).
//
// STUB. This file is compiled into treebench in every build, and with
// TREEBENCH_WITH_COMPONENT defined only when the component target and its
// public header exist (bench/CMakeLists.txt), so that the benchmark builds
// before the component does. Until the bodies below are written the
// contenders report themselves unavailable and treebench prints "n/a" in
// their columns; `treebench --open FILE` says the component is not built.
//
// What RunOurs has to do, in this order:
//   1. Before the meters: make the QApplication (offscreen) and the form,
//      table and data source objects that a program has before it opens a
//      table; none of that is the tree's cost.
//   2. Make PeakRssMeter and Stopwatch; open the table on `file`, which
//      activates the tree view's data link and builds the tree.
//   3. Once the tree is ready (built and sorted; no event loop turn is
//      needed for that), report ready_ms and peak_rss_mb.
//   4. Outside the timed parts: nodes (root included) and order (OrderHash
//      over the nodes in depth-first order, key taken from each node's data
//      slot, the root at depth 0), so that the driver can check that the
//      tree is the one the floor builds.
//   5. Close the table and free the tree view; report free_ms.
// RunOursOps: open `file` (a copy the driver makes) as above, then time one
// selection of a node, one rename, one insertion, one deletion and one move,
// each until its write to the file has been made; report the select_ms,
// rename_ms, insert_ms, delete_ms and move_ms keys.
// With TREEBENCH_WITH_COMPONENT, treebench links the component and the
// platform: include "component/ZarnDBTreeView.h" here when writing the
// bodies. The stub includes nothing of them, so that a component in the
// middle of its own changes cannot break the benchmark's build.
#include "contenders.h"

#include <stdexcept>

namespace bench {

bool OursAvailable() { return false; }  // STUB: true once RunOurs measures the component

Report RunOurs(const std::string& /*file*/) {
  throw std::logic_error("our component's contender is not written yet");
}

bool OursOpsAvailable() { return false; }  // STUB: true once RunOursOps measures the component

Report RunOursOps(const std::string& /*file*/) {
  throw std::logic_error("our component's operations are not measured yet");
}

}  // namespace bench

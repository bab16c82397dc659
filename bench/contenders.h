// The contenders treebench puts side by side. Each runs in a process of its
// own (see treebench.cpp), opens the table file it is given, and hands back
// its figures under the names in bench::keys.
//
// The "ready" contenders report ready_ms (opening the file to a tree sorted
// by the ordering rule), peak_rss_mb (PeakRssMeter, made after the process's
// own start-up), free_ms (closing the table and freeing the tree), nodes
// (root included) and order (OrderHash of the finished tree, taken outside
// the timed parts).
//
// The ordering rule all of them follow: a row whose key is 0 gets no node;
// of several rows with one key only the first, in stored order, gets one; a
// row whose parent key is 0 or names no node goes under the root, and so
// does the row that closes a loop of parents; among siblings, items (IsFolder
// false) come before folders, each group ordered by label under the ICU
// collator of en_US at tertiary strength, equal labels by key.
#pragma once

#include "bench_support.h"

#include <string>

namespace bench {

// The floor: sqlite3 C API, a hash map from key to node, flat arrays of nodes,
// labels and children, ICU compared directly (floor.cpp).
Report RunFloor(const std::string& file);

// The floor for writes: one single-row UPDATE in a transaction of its own, as
// the engine does it with its default durability (floor.cpp). Writes to the
// file: give it a copy. Reports update_ms.
Report RunFloorUpdate(const std::string& file);

// The usual Qt choice: a QStandardItemModel sorted through QStandardItem's
// operator< with QCollator (qsim_peer.cpp).
Report RunPeer(const std::string& file);

// Our program: the table component and TZarnDBTreeView (ours.cpp).
Report RunOurs(const std::string& file);

// Our program's operations on a loaded tree at scale: select_ms, rename_ms,
// insert_ms, delete_ms, move_ms, each including its write to the file, the
// median of seven runs on other nodes (ours.cpp). Writes to the file: give
// it a copy.
Report RunOursOps(const std::string& file);
// ours_find.cpp: the filter text typed a letter at a time at scale.
Report RunOursFind(const std::string& file);

// The same operations in the folder of half a million of a Shape::Wide table
// (RunOursWideOps), and with the whole tree expanded, reporting also how long
// expanding and collapsing it all took (RunOursExpandedOps) (ours.cpp).
// Both write to the file: give them a copy.
Report RunOursWideOps(const std::string& file);
Report RunOursExpandedOps(const std::string& file);

// A Shape::Deep chain revealed, collapsed, expanded, scrolled and renamed at
// its bottom; the resident memory around closing and reopening the table; a
// label of a million characters edited and painted, and the memo's cost of a
// key (ours_scale.cpp). RunOursDeep and RunOursText write to the file.
Report RunOursDeep(const std::string& file);
Report RunOursReopen(const std::string& file);
Report RunOursText(const std::string& file);

// Our program taking in what another program wrote to the file it shows:
// refresh_one_ms (one row renamed, the median of three), refresh_many_ms
// (10,000 rows renamed, or a tenth of a smaller table), each from the look
// that finds the file changed to the tree showing it, without a rebuild
// (ours_refresh.cpp). Writes to the file: give it a copy.
Report RunOursRefresh(const std::string& file);

// On a PostgreSQL server. Our program (RunOurs, RunOursOps) opens a table
// there when `file` is a connection string ("Provider=PostgreSQL;...").

// Copies the generated table in `file` onto the server at `conninfo` (a
// libpq connection string), as demo/postgres.sql makes it, rows in stored
// order (server.cpp).
void CopyToServer(const std::string& file, const std::string& conninfo);

// One bare single-row UPDATE round trip on the server, autocommit, by the
// primary key (server.cpp). Reports update_ms, the median of 21.
Report RunServerUpdate(const std::string& conninfo);

// Our program following another client's renames on the server at
// `conninfo`, as the demo does on its own: follow_median_ms, follow_worst_ms
// over follow_samples renames, each from its commit to the tree showing it
// (server_follow.cpp).
Report RunServerFollow(const std::string& conninfo);

}  // namespace bench

// The benchmark on a PostgreSQL server: the generated table copied onto it,
// and the bare single-row UPDATE that our edits are held against
// (contenders.h). The server itself is the tests' throwaway kind, durable.
#include "contenders.h"

#include "PgServer.h"
#include "Pq_p.h"
#include "Sqlite_p.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

void CopyToServer(const std::string& file, const std::string& conninfo) {
  Sqlite::TConnection db(file, SQLITE_OPEN_READONLY);
  Sqlite::TStatement select(db, R"(SELECT "RefNo", "Parent", "IsFolder", "Caption", "Memo" FROM "DBTreeviewTable" ORDER BY rowid)");
  Pq::TConnection server(conninfo);
  // The demo's table as demo/postgres.sql makes it: a primary key on the
  // key, an index on the parent key, and the trigger that tells the other
  // clients of each change.
  server.Exec(R"(DROP TABLE IF EXISTS "DBTreeviewTable";)" + TestPg::Schema() + ";" + TestPg::NotifyTrigger());
  // In stored order, so that the server's physical order is the file's and
  // the trees come out alike, ties included.
  {
    Pq::TCopyIn copy(server, R"(COPY "DBTreeviewTable" FROM STDIN)");
    std::string row;
    const auto cell = [&](int col, bool boolean) {
      if (select.ColumnIsNull(col)) row += "\\N";
      else if (boolean) row += select.ColumnInt64(col) ? "t" : "f";
      else Pq::TCopyIn::Escape(select.ColumnText(col), row);
    };
    while (select.Step()) {
      row.clear();
      cell(0, false);
      row += '\t';
      cell(1, false);
      row += '\t';
      cell(2, true);
      row += '\t';
      cell(3, false);
      row += '\t';
      cell(4, false);
      row += '\n';
      copy.Put(row);
    }
    copy.End();
  }
  // The planner's row count, which the table reserves its snapshot by.
  server.Exec(R"(VACUUM ANALYZE "DBTreeviewTable")");
}

Report RunServerUpdate(const std::string& conninfo) {
  // As the SQLite floor: rows spread over the table, each written in a
  // transaction of its own (autocommit: one round trip), addressed by the
  // primary key.
  constexpr int kSamples = 21;
  Pq::TConnection server(conninfo);
  const Pq::TResult all = server.Query(R"(SELECT min("RefNo"), max("RefNo") FROM "DBTreeviewTable")");
  if (all.IsNull(0, 0)) throw std::runtime_error("the table has no rows to update");
  const std::int64_t lo = std::stoll(std::string(all.Text(0, 0)));
  const std::int64_t hi = std::stoll(std::string(all.Text(0, 1)));
  const std::string sql = R"(UPDATE "DBTreeviewTable" SET "Caption" = $1 WHERE "RefNo" = $2)";
  std::vector<double> times;
  for (int i = 0; i < kSamples; ++i) {
    const std::int64_t key = lo + (hi - lo) * i / (kSamples - 1);
    const Stopwatch clock;
    const Pq::TResult result = server.QueryPrepared(sql, {Variant("Updated " + std::to_string(i)), Variant(key)});
    const double ms = clock.ElapsedMs();
    if (result.Affected() == 1) times.push_back(ms);
  }
  if (times.empty()) throw std::runtime_error("no row could be updated");
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  Report report;
  report.Set(keys::UpdateMs, times[times.size() / 2]);
  return report;
}

}  // namespace bench

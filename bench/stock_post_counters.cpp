// What one stock receipt costs the database, counted instead of timed: the
// save (POST /api/v1/stock-issue-receipts, 10 lines of 1 unit) and the post
// (POST .../:id/post) through the real route table in process, and around
// each the database's own counters from the monitoring tables (page reads,
// writes, fetches and marks; record reads in natural and index order,
// inserts and updates per table), less what a read of the counters itself
// costs. bench/stock_posting.sh runs it on its pair once the server has
// stopped (the embedded engine opens a file in one process only), before
// and after the fill.
//
//   stock_post_counters <user> <password> <main db> <files db> <warehouse> <receipts> <item ids, comma-separated>
//
// Prints, per save and per post: statements, pages read, written, fetched
// and marked, and the record reads, inserts and updates of each table that
// has any, and milliseconds (p50) for comparison only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/modules.hpp"
#include "core/config.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

namespace {

// The database-wide counters; the tables' record counters under "table.kind".
using Counters = std::map<std::string, int64_t>;

Counters read(const std::shared_ptr<db::Database>& monitor) {
  Counters c;
  const core::Context ctx = core::Context::background();
  // A transaction of its own: the monitoring tables are a snapshot per transaction.
  db::Tx tx = monitor->begin(ctx, db::TxOptions::fresh_read_only());
  auto io = tx.query_row(ctx,
                         "SELECT MON$PAGE_READS, MON$PAGE_WRITES, MON$PAGE_FETCHES, MON$PAGE_MARKS "
                         "FROM MON$IO_STATS WHERE MON$STAT_GROUP = 0");
  c["reads"] = io->get_int64(0);
  c["writes"] = io->get_int64(1);
  c["fetches"] = io->get_int64(2);
  c["marks"] = io->get_int64(3);
  auto rows = tx.query(ctx,
                       "SELECT TRIM(t.MON$TABLE_NAME), r.MON$RECORD_SEQ_READS, r.MON$RECORD_IDX_READS, "
                       "r.MON$RECORD_INSERTS, r.MON$RECORD_UPDATES FROM MON$TABLE_STATS t "
                       "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$RECORD_STAT_ID "
                       "WHERE t.MON$STAT_GROUP = 0 AND t.MON$TABLE_NAME NOT STARTING WITH 'RDB$' "
                       "AND t.MON$TABLE_NAME NOT STARTING WITH 'MON$'");
  while (rows.next()) {
    const std::string t = rows.get_string(0);
    c[t + ".natural"] = rows.get_int64(1);
    c[t + ".indexed"] = rows.get_int64(2);
    c[t + ".inserts"] = rows.get_int64(3);
    c[t + ".updates"] = rows.get_int64(4);
  }
  tx.commit();
  return c;
}

void add(Counters& sum, const Counters& after, const Counters& before, const Counters& overhead) {
  for (const auto& [k, v] : after) {
    auto b = before.find(k);
    auto o = overhead.find(k);
    sum[k] += v - (b == before.end() ? 0 : b->second) - (o == overhead.end() ? 0 : o->second);
  }
}

struct Step {
  Counters sum;
  uint64_t statements = 0;
  std::vector<double> ms;
  void print(const char* name, int n) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: %.1f statements, pages read %.1f, written %.1f, fetched %.1f, marked %.1f; p50 %.2f ms\n", name,
                double(statements) / n, double(sum["reads"]) / n, double(sum["writes"]) / n, double(sum["fetches"]) / n,
                double(sum["marks"]) / n, ms[ms.size() / 2]);
    std::map<std::string, std::string> tables;
    for (const auto& [k, v] : sum) {
      const auto dot = k.rfind('.');
      if (dot == std::string::npos || v == 0) continue;
      tables[k.substr(0, dot)] += fmt::format(" {} {:.1f}", k.substr(dot + 1), double(v) / n);
    }
    for (const auto& [t, s] : tables) std::printf("  %s:%s\n", t.c_str(), s.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: stock_post_counters <user> <password> <main db> <files db> <warehouse> <receipts> <items>\n");
    return 2;
  }
  const int receipts = std::max(1, std::atoi(argv[6]));
  bench::InProcessServer server;
  auto& app = server.router;
  const std::string token = bench::signInEmbedded(*app, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  nlohmann::json lines = nlohmann::json::array();
  std::stringstream list(argv[7]);
  for (std::string id; lines.size() < 10 && std::getline(list, id, ',');)
    lines.push_back({{"itemId", std::atoll(id.c_str())}, {"qty", 1}});
  const std::string body =
      nlohmann::json{{"kind", "in"}, {"warehouseId", std::atoll(argv[5])}, {"notes", "bench"}, {"lines", lines}}.dump();
  const bench::SignedInCalls signedIn(*app, token);
  auto call = [&](const std::string& target, const std::string& b) { return signedIn("POST", target, b); };
  auto save = [&] { return call("/api/v1/stock-issue-receipts", body); };
  // One receipt warms the pool, the statement caches and the schema cache.
  auto first = save();
  if (first.status != 200 ||
      call(fmt::format("/api/v1/stock-issue-receipts/{}/post", first.json()["item"].value("id", 0)), "").status != 200) {
    std::fprintf(stderr, "stock_post_counters: the first receipt failed: %s\n", first.res.body.c_str());
    return 1;
  }

  auto monitor =
      db::Database::open({.dsn = fmt::format("SYSDBA:unused@127.0.0.1/{}", argv[3]), .connection_type = "embedded"});
  // What reading the counters costs, as the least of a few empty rounds.
  Counters overhead;
  {
    read(monitor);
    for (int i = 0; i < 5; ++i) {
      const Counters a = read(monitor), b = read(monitor);
      for (const auto& [k, v] : b) {
        const int64_t d = v - (a.count(k) ? a.at(k) : 0);
        if (i == 0 || d < overhead[k]) overhead[k] = d;
      }
    }
  }
  Step saves, posts;
  // One request into the step's sums; false (the reply shown) when it fails.
  auto measure = [&](Step& step, const std::string& target, const std::string& b, testsupport::Reply& reply) {
    const Counters before = read(monitor);
    const uint64_t s0 = db::statementsRun();
    const auto t0 = std::chrono::steady_clock::now();
    reply = call(target, b);
    step.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    step.statements += db::statementsRun() - s0;
    add(step.sum, read(monitor), before, overhead);
    if (reply.status == 200) return true;
    std::fprintf(stderr, "stock_post_counters: POST %s failed: %s\n", target.c_str(), reply.res.body.c_str());
    return false;
  };
  for (int i = 0; i < receipts; ++i) {
    testsupport::Reply saved, posted;
    if (!measure(saves, "/api/v1/stock-issue-receipts", body, saved)) return 1;
    const std::string target = fmt::format("/api/v1/stock-issue-receipts/{}/post", saved.json()["item"].value("id", 0));
    if (!measure(posts, target, "", posted)) return 1;
  }
  std::printf("per receipt of 10 lines, %d receipts (counter reads' own cost taken off):\n", receipts);
  saves.print("save", receipts);
  posts.print("post", receipts);
  monitor->close();
  return 0;
}

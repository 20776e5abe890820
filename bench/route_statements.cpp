// The statements of one GET of each target, and for comparison of one
// GET /api/v1/auth/me (the protected road's own share): the real route table in
// process (sign-in, the protected road and the handler, no transport) on a
// seeded database, counting what the database layer runs. The list benchmarks
// (bench/account_cards.sh, bench/branches_list.sh) run it on their database
// once the server has stopped (the embedded engine opens a file in one process
// only), with the server's environment.
//
//   route_statements <user> <password> <main db> <files db> <requests> <target>...
//
// ROUTE_STATEMENTS_TIMES=1: one more request of each target with each
// statement's text and the time until the next one starts (the last: until
// the reply), to standard error. ROUTE_STATEMENTS_EACH=1: the time and the
// statements of each request, the first one's too, the statements it ran 20
// times or more and those 10 ms or more long, to standard error (what a fresh
// process's first requests cost).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/modules.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

namespace {

std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> g_started;
void started(std::string_view sql) { g_started.emplace_back(std::chrono::steady_clock::now(), std::string(sql)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: route_statements <user> <password> <main db> <files db> <requests> <target>...\n");
    return 2;
  }
  const int requests = std::atoi(argv[5]);
  bench::InProcessServer server;
  auto& app = server.router;
  const std::string token = bench::signInEmbedded(*app, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  // Statements per request of the target, the pool and the schema cache
  // warmed up by one request outside the count; -1 when a request fails.
  const bool each = core::env::get("ROUTE_STATEMENTS_EACH") == "1";
  auto served = [&](const std::string& target, int n) {
    const uint64_t before = db::statementsRun();
    if (each) {
      g_started.clear();
      db::setStatementObserver(started);
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = testsupport::serve(*app, "GET", target, token).status;
    if (each) {
      db::setStatementObserver(nullptr);
      std::fprintf(stderr, "GET %s #%d: %.1f ms, %llu statements\n", target.c_str(), n,
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                   static_cast<unsigned long long>(db::statementsRun() - before));
      // The statements run most often (a loop over rows), with their count,
      // and those until whose next one 10 ms or more passed.
      const auto end = std::chrono::steady_clock::now();
      std::map<std::string, int> times;
      for (size_t k = 0; k < g_started.size(); ++k) {
        const auto& [at, sql] = g_started[k];
        ++times[sql.substr(0, 160)];
        const double ms =
            std::chrono::duration<double, std::milli>((k + 1 < g_started.size() ? g_started[k + 1].first : end) - at)
                .count();
        if (ms >= 10) std::fprintf(stderr, "  %8.1f ms %s\n", ms, sql.substr(0, 200).c_str());
      }
      for (const auto& [sql, k] : times)
        if (k >= 20) std::fprintf(stderr, "  %6d x %s\n", k, sql.c_str());
    }
    return status == 200;
  };
  auto perRequest = [&](const std::string& target) {
    if (!served(target, 0)) return -1.0;
    const uint64_t before = db::statementsRun();
    for (int i = 0; i < requests; ++i) {
      if (!served(target, i + 1)) return -1.0;
    }
    return static_cast<double>(db::statementsRun() - before) / requests;
  };
  std::string counts;
  for (int i = 6; i <= argc; ++i) {
    const std::string target = i < argc ? argv[i] : "/api/v1/auth/me";
    const double n = perRequest(target);
    if (n < 0) {
      std::fprintf(stderr, "route_statements: a request of %s failed\n", target.c_str());
      return 1;
    }
    counts += fmt::format("{}GET {} {:.1f}", counts.empty() ? "" : ", ", target, n);
    if (core::env::get("ROUTE_STATEMENTS_TIMES") == "1") {
      g_started.clear();
      db::setStatementObserver(started);
      testsupport::serve(*app, "GET", target, token);
      db::setStatementObserver(nullptr);
      const auto end = std::chrono::steady_clock::now();
      std::fprintf(stderr, "GET %s:\n", target.c_str());
      for (size_t k = 0; k < g_started.size(); ++k) {
        const auto next = k + 1 < g_started.size() ? g_started[k + 1].first : end;
        std::fprintf(stderr, "  %8.2f ms  %s\n",
                     std::chrono::duration<double, std::milli>(next - g_started[k].first).count(),
                     g_started[k].second.substr(0, 300).c_str());
      }
    }
  }
  std::printf("statements per request (%d requests each): %s\n", requests, counts.c_str());
  return 0;
}

// The in-process half of bench/dashboard_poll.sh, once the server has
// stopped: the statements and schema DDL of a steady GET of each target
// (the dashboard summary), beside GET /api/v1/auth/me's.
//
//   dashboard_statements <user> <password> <main db> <files db> <requests> <target>...
//
// DASHBOARD_TRACE=1 prints, after the timed requests, each statement of one
// more request with the time until the next one began (its own time and
// the code after it), slowest first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/env.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

namespace {

std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> g_trace;

void traceStatement(std::string_view sql) { g_trace.emplace_back(std::chrono::steady_clock::now(), std::string(sql)); }

void printTrace(std::chrono::steady_clock::time_point end) {
  std::vector<std::pair<double, std::string>> spans;
  for (size_t i = 0; i < g_trace.size(); ++i) {
    const auto next = i + 1 < g_trace.size() ? g_trace[i + 1].first : end;
    spans.emplace_back(std::chrono::duration<double, std::milli>(next - g_trace[i].first).count(),
                       g_trace[i].second.substr(0, 160));
  }
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [ms, sql] : spans) std::printf("  %7.2f ms  %s\n", ms, sql.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <requests> <target>...\n", argv[0]);
    return 2;
  }
  const int requests = std::atoi(argv[5]);
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  for (int i = 0; i < 2; ++i) call("GET", "/api/v1/auth/me");
  uint64_t before = db::statementsRun();
  call("GET", "/api/v1/auth/me");
  std::printf("GET /api/v1/auth/me: %llu statements\n", static_cast<unsigned long long>(db::statementsRun() - before));
  for (int t = 6; t < argc; ++t) {
    const std::string target = argv[t];
    for (int i = 0; i < 2; ++i) call("GET", target);
    const uint64_t ddl = db::schemaDDLCount();
    before = db::statementsRun();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
      auto r = call("GET", target);
      if (r.status != 200) {
        std::fprintf(stderr, "%s answered %d: %s\n", target.c_str(), r.status, r.res.body.c_str());
        return 1;
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("GET %s: %.1f statements per request, %.1f ms in process, schema DDL in %d steady requests: %llu\n",
                target.c_str(), static_cast<double>(db::statementsRun() - before) / requests, ms / requests, requests,
                static_cast<unsigned long long>(db::schemaDDLCount() - ddl));
    if (core::env::get("DASHBOARD_TRACE") == "1") {
      g_trace.clear();
      db::setStatementObserver(traceStatement);
      call("GET", target);
      const auto end = std::chrono::steady_clock::now();
      db::setStatementObserver(nullptr);
      printTrace(end);
    }
  }
  return 0;
}

// The in-process half of bench/pickup_board.sh, once the server has stopped:
// the statements and schema DDL of a steady GET /api/v1/pos/pickup-orders
// for each target given (boards of different sizes), beside GET
// /api/v1/auth/me's, with the items each board shows.
//
//   pickup_board_statements <user> <password> <main db> <files db> <requests> <target>...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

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
    size_t items = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
      auto r = call("GET", target);
      if (r.status != 200) {
        std::fprintf(stderr, "%s answered %d: %s\n", target.c_str(), r.status, r.res.body.c_str());
        return 1;
      }
      items = r.json()["items"].size();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "GET %s: %zu orders, %.1f statements per request, %.1f ms in process, schema DDL in %d steady "
        "requests: %llu\n",
        target.c_str(), items, static_cast<double>(db::statementsRun() - before) / requests, ms / requests, requests,
        static_cast<unsigned long long>(db::schemaDDLCount() - ddl));
  }
  return 0;
}

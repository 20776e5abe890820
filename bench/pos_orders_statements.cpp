// The in-process half of bench/pos_orders.sh, once the server has stopped:
// the statements of one GET /api/v1/pos/active-orders over the branch's open
// orders and of one update of an order (beside GET /api/v1/auth/me, the
// road's own share), and whether steady lists and updates run schema DDL.
// The real route table, no transport.
//
//   pos_orders_statements <user> <password> <main db> <files db> <requests>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <requests>\n", argv[0]);
    return 2;
  }
  const int requests = std::atoi(argv[5]);
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string list = "/api/v1/pos/active-orders";
  const std::string update = nlohmann::json{{"sessionId", 1}, {"diningTableId", 1}, {"guests", 2}}.dump();
  for (int i = 0; i < 2; ++i) call("GET", list), call("POST", list, update), call("GET", "/api/v1/auth/me");

  uint64_t before = db::statementsRun();
  call("GET", "/api/v1/auth/me");
  const uint64_t road = db::statementsRun() - before;
  size_t listed = 0;
  // Runs the requests of one kind; statements per request, or -1 on a failure.
  auto measure = [&](const char* method, const std::string& body) {
    const uint64_t start = db::statementsRun();
    for (int i = 0; i < requests; ++i) {
      auto r = call(method, list, body);
      if (r.status != 200) {
        std::fprintf(stderr, "%s %s answered %d: %s\n", method, list.c_str(), r.status, r.res.body.c_str());
        return -1.0;
      }
      if (body.empty()) listed = r.json()["items"].size();
    }
    return static_cast<double>(db::statementsRun() - start) / requests;
  };
  const uint64_t ddl = db::schemaDDLCount();
  const double perList = measure("GET", "");
  const double perUpdate = measure("POST", update);
  if (perList < 0 || perUpdate < 0) return 1;
  std::printf("GET %s (%zu open orders): %.1f statements per list; POST (update of a table's order): %.1f; "
              "GET /auth/me: %llu; schema DDL in %d steady lists and %d updates: %llu\n",
              list.c_str(), listed, perList, perUpdate, static_cast<unsigned long long>(road), requests, requests,
              static_cast<unsigned long long>(db::schemaDDLCount() - ddl));
  return 0;
}

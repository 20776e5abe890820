// The in-process half of bench/drug_interactions.sh, once the server has
// stopped: the statements of one interaction check of the cart (and of one
// GET /api/v1/auth/me, the road's own share), its hits, and the schema
// probes and DDL of steady checks. The real route table, no transport.
//
//   drug_interactions_statements <user> <password> <main db> <files db> <checks> <item id>...
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <checks> <item id>...\n", argv[0]);
    return 2;
  }
  const int checks = std::atoi(argv[5]);
  nlohmann::json ids = nlohmann::json::array();
  for (int i = 6; i < argc; ++i) ids.push_back(std::atoll(argv[i]));
  const std::string body = nlohmann::json{{"itemIds", ids}}.dump();
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const char* path = "/api/v1/pos/drug-interactions/check";
  for (int i = 0; i < 2; ++i) call("POST", path, body), call("GET", "/api/v1/auth/me");

  uint64_t before = db::statementsRun();
  call("GET", "/api/v1/auth/me");
  const uint64_t road = db::statementsRun() - before;
  const uint64_t probes = db::schemaProbeCount(), ddl = db::schemaDDLCount();
  size_t hits = 0;
  before = db::statementsRun();
  for (int i = 0; i < checks; ++i) {
    auto r = call("POST", path, body);
    if (r.status != 200) {
      std::fprintf(stderr, "check answered %d: %s\n", r.status, r.res.body.c_str());
      return 1;
    }
    hits = r.json()["hits"].size();
  }
  std::printf(
      "check of %zu items: %.1f statements per check (GET /auth/me: %llu), %zu hits; in %d steady checks "
      "schema probes %llu, DDL %llu\n",
      ids.size(), static_cast<double>(db::statementsRun() - before) / checks, static_cast<unsigned long long>(road),
      hits, checks, static_cast<unsigned long long>(db::schemaProbeCount() - probes),
      static_cast<unsigned long long>(db::schemaDDLCount() - ddl));
  return 0;
}

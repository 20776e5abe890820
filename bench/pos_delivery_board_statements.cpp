// The in-process half of bench/pos_delivery_board.sh, once the server has
// stopped: the statements and schema DDL of a steady GET
// /api/v1/pos/delivery-queue (beside GET /api/v1/auth/me's), and the same
// board built one delivery at a time with the projection every item has,
// which must give the same items, with what that form costs.
//
//   pos_delivery_board_statements <user> <password> <main db> <files db> <branch id> <requests>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dsn.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "pos/server/delivery_queue.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <branch> <requests>\n", argv[0]);
    return 2;
  }
  const int64_t branch = std::atoll(argv[5]);
  const int requests = std::atoi(argv[6]);
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string board = "/api/v1/pos/delivery-queue";
  for (int i = 0; i < 2; ++i) call("GET", board), call("GET", "/api/v1/auth/me");

  uint64_t before = db::statementsRun();
  call("GET", "/api/v1/auth/me");
  const uint64_t road = db::statementsRun() - before;
  const uint64_t ddl = db::schemaDDLCount();
  before = db::statementsRun();
  nlohmann::json items;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    auto r = call("GET", board);
    if (r.status != 200) {
      std::fprintf(stderr, "the board answered %d: %s\n", r.status, r.res.body.c_str());
      return 1;
    }
    items = r.json()["items"];
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "board of %zu items: %.1f statements per request (GET /auth/me: %llu), %.1f ms in process, schema DDL "
      "in %d steady requests: %llu\n",
      items.size(), static_cast<double>(db::statementsRun() - before) / requests, static_cast<unsigned long long>(road),
      ms / requests, requests, static_cast<unsigned long long>(db::schemaDDLCount() - ddl));

  // The same items one delivery at a time.
  const auto creds = core::firebird::DefaultCredentials();
  const auto ctx = core::Context::background();
  auto db = server.application.pools.AcquireMainDBByDSN(ctx, core::firebird::CanonicalDSN(creds.User, creds.Password,
                                                                                          "127.0.0.1:3050", argv[3]));
  before = db::statementsRun();
  size_t same = 0;
  for (const auto& item : items) {
    auto one = pos::loadCompatDeliveryProjectionInBranch(ctx, db, item["id"].get<int64_t>(), branch);
    if (one && nlohmann::json::parse(one->toJSON().dump()) == item) ++same;
  }
  std::printf(
      "one delivery at a time: %zu of %zu items the same, %llu statements for the items alone (the "
      "per-delivery fired reads come on top)\n",
      same, items.size(), static_cast<unsigned long long>(db::statementsRun() - before));
  return same == items.size() ? 0 : 1;
}

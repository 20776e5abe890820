// The in-process half of bench/pos_cash.sh, once the server has stopped:
// the statements of one cash deposit with its journal entry (and of one
// GET /api/v1/auth/me, the road's own share), whether steady deposits run
// any schema DDL, and the time and statements of the session detail
// (GET /api/v1/pos/cash-sessions/:id) once the session holds <movements>
// movements. The real route table, no transport.
//
//   pos_cash_statements <user> <password> <main db> <files db> <register id> <deposits> <movements>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dsn.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s <user> <password> <main db> <files db> <register> <deposits> <movements>\n",
                 argv[0]);
    return 2;
  }
  const int deposits = std::atoi(argv[6]);
  const int64_t movements = std::atoll(argv[7]);
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  auto open = call("GET", std::string("/api/v1/pos/cash-sessions/open?bankAccountId=") + argv[5]);
  const int64_t session = open.json()["item"].value("id", int64_t{0});
  if (session < 1) {
    std::fprintf(stderr, "no open session of register %s: %s\n", argv[5], open.res.body.c_str());
    return 1;
  }
  const std::string base = "/api/v1/pos/cash-sessions/" + std::to_string(session);
  const std::string deposit = nlohmann::json{{"type", "Deposit"}, {"amount", 7.25}}.dump();
  for (int i = 0; i < 2; ++i) call("POST", base + "/movement", deposit), call("GET", "/api/v1/auth/me");

  uint64_t before = db::statementsRun();
  call("GET", "/api/v1/auth/me");
  const uint64_t road = db::statementsRun() - before;
  const uint64_t ddl = db::schemaDDLCount();
  before = db::statementsRun();
  for (int i = 0; i < deposits; ++i) {
    auto r = call("POST", base + "/movement", deposit);
    if (r.status != 201) {
      std::fprintf(stderr, "deposit answered %d: %s\n", r.status, r.res.body.c_str());
      return 1;
    }
  }
  std::printf(
      "deposit with its entry: %.1f statements per movement (GET /auth/me: %llu), schema DDL in %d steady "
      "deposits: %llu\n",
      static_cast<double>(db::statementsRun() - before) / deposits, static_cast<unsigned long long>(road), deposits,
      static_cast<unsigned long long>(db::schemaDDLCount() - ddl));

  // The session topped up to the given number of movements, outside the measure.
  {
    auto db = server.application.pools.AcquireMainDBByDSN(
        core::Context::background(),
        core::firebird::CanonicalDSN(core::firebird::DefaultCredentials().User,
                                     core::firebird::DefaultCredentials().Password, "127.0.0.1:3050", argv[3]));
    const auto ctx = core::Context::background();
    const int64_t have =
        db->query_row(ctx, "SELECT COUNT(*) FROM \"posCashMovement\" WHERE \"posCashMovementSessionId\" = ?", {session})
            ->get_int64(0);
    db::Tx tx = db->begin(ctx);
    for (int64_t i = have; i < movements; ++i) {
      tx.exec(ctx,
              "INSERT INTO \"posCashMovement\" (\"posCashMovementSessionId\", \"posCashMovementType\", "
              "\"posCashMovementAmount\", \"posCashMovementNote\", \"posCashMovementIsDeleted\") "
              "VALUES (?, 'Count', 0, 'bench', FALSE)",
              {session});
    }
    tx.commit();
  }
  call("GET", base);
  std::vector<double> ms;
  before = db::statementsRun();
  constexpr int kReads = 30;
  for (int i = 0; i < kReads; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = call("GET", base);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (r.status != 200) {
      std::fprintf(stderr, "detail answered %d\n", r.status);
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("GET /pos/cash-sessions/:id at %lld movements: p50 %.2f ms, p99 %.2f ms, %.1f statements per request\n",
              static_cast<long long>(movements), ms[ms.size() / 2], ms.back(),
              static_cast<double>(db::statementsRun() - before) / kReads);
  return 0;
}

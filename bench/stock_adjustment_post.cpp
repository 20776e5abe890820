// The post of one stock adjustment of 20 lines through the real route table
// in process (sign-in, the protected road, the handler; no transport) on a
// fresh embedded installation: milliseconds and database statements per
// post, each adjustment written beforehand outside the measure. The
// statements of one GET /api/v1/auth/me (the road's own share) are shown
// beside them.
//
//   stock_adjustment_post [posts]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "catalog/item_schema.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "stock/warehouses.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  constexpr int kLines = 20;
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App application;
  auto router = api::NewRouter(application, false, api::serverModules());
  std::vector<int64_t> items;
  int64_t warehouse = 0;
  {
    testsupport::SignInInstall inst(application);
    inst.addUser({.username = "bench", .password = "bench-pass-1"});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    catalog::ensureItemSchema(inst.ctx(), inst.db());
    stock::ensureWarehouseSchema(inst.ctx(), inst.db());
    warehouse = inst.insertID("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Main') RETURNING \"warehouseId\"");
    for (int i = 0; i < kLines; ++i) {
      items.push_back(inst.insertID("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (?, ?) RETURNING \"itemId\"",
                                    {"B-" + std::to_string(i), "Item " + std::to_string(i)}));
    }
    nlohmann::json lines = nlohmann::json::array();
    for (int i = 0; i < kLines; ++i) lines.push_back({{"itemId", items[i]}, {"qtyDelta", i % 2 ? -1.5 : 2}, {"conversionRate", 12}});
    const std::string body = nlohmann::json{{"warehouseId", warehouse}, {"lines", lines}}.dump();
    auto call = [&](const char* method, const std::string& target, const std::string& b = {}) {
      testsupport::Call c;
      c.method = method;
      c.target = target;
      c.body = b;
      c.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
      return testsupport::serve(*router, c);
    };
    auto write = [&] { return call("POST", "/api/v1/stock-adjustments", body).json()["item"]["id"].get<int64_t>(); };
    // Warm the pool, the schema and the statement caches.
    call("POST", "/api/v1/stock-adjustments/" + std::to_string(write()) + "/post");
    call("GET", "/api/v1/auth/me");
    uint64_t before = db::statementsRun();
    call("GET", "/api/v1/auth/me");
    const uint64_t road = db::statementsRun() - before;

    std::vector<double> ms;
    uint64_t statements = 0;
    for (int i = 0; i < posts; ++i) {
      const std::string target = "/api/v1/stock-adjustments/" + std::to_string(write()) + "/post";
      before = db::statementsRun();
      const auto start = std::chrono::steady_clock::now();
      auto r = call("POST", target);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      statements += db::statementsRun() - before;
      if (r.status != 200) {
        std::fprintf(stderr, "stock_adjustment_post: post failed: %s\n", r.res.body.c_str());
        return 1;
      }
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("post of a %d-line stock adjustment, %d posts: mean %.2f ms, median %.2f ms, p99 %.2f ms; "
                "%.1f statements per post (GET /auth/me: %llu)\n",
                kLines, posts, sum / posts, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)],
                static_cast<double>(statements) / posts, static_cast<unsigned long long>(road));
  }
  application.pools.ShutdownAllPools();
  return 0;
}

// The post of one stock adjustment of 20 lines through the real route table
// in process (sign-in, the protected road, the handler; no transport) on a
// fresh embedded installation: milliseconds and database statements per
// post, each adjustment written beforehand outside the measure. The
// statements of one GET /api/v1/auth/me (the road's own share) are shown
// beside them.
//
//   stock_adjustment_post [posts]
#include <algorithm>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "catalog/item_schema.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "document_post_bench.hpp"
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
    inst.addUser(
        {.username = "bench", .password = "bench-pass-1", .roleID = testsupport::addRole(inst, "Administrator", true)});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    catalog::ensureItemSchema(inst.ctx(), inst.db());
    stock::ensureWarehouseSchema(inst.ctx(), inst.db());
    warehouse = inst.insertID("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Main') RETURNING \"warehouseId\"");
    for (int i = 0; i < kLines; ++i) {
      items.push_back(inst.insertID(
          "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsAcceptNegativeSelling\") VALUES (?, ?, TRUE) RETURNING \"itemId\"",
          {"B-" + std::to_string(i), "Item " + std::to_string(i)}));
    }
    nlohmann::json lines = nlohmann::json::array();
    for (int i = 0; i < kLines; ++i)
      lines.push_back({{"itemId", items[i]}, {"qtyDelta", i % 2 ? -1.5 : 2}, {"conversionRate", 12}});
    const std::string body = nlohmann::json{{"warehouseId", warehouse}, {"lines", lines}}.dump();
    const bench::SignedInCalls call(*router, token);
    auto write = [&] { return call("POST", "/api/v1/stock-adjustments", body).json()["item"]["id"].get<int64_t>(); };
    if (bench::measurePosts(call, "stock_adjustment_post", "a 20-line stock adjustment", posts, write,
                            "/api/v1/stock-adjustments") != 0)
      return 1;
  }
  application.pools.ShutdownAllPools();
  return 0;
}

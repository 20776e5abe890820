// The post of one purchase invoice of 20 lines (each its own item, taxed)
// through the real route table in process (sign-in, the protected road, the
// handler; no transport) on a fresh embedded installation: milliseconds and
// database statements per post, each invoice written beforehand outside
// the measure. The statements of one GET /api/v1/auth/me (the road's own
// share) are shown beside them.
//
//   purchase_invoice_post [posts]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "document_post_bench.hpp"
#include "ledger/account_card_schema.hpp"
#include "purchases/purchase_invoices.hpp"
#include "session/pools.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;

// Builds a fresh installation with its master records, then measures in two stages that share the
// sign-in, the items helper and the invoice writer. The first hands single 20-line posts to
// measurePosts; the second times concurrent posts itself, once on separate items and once on
// shared ones. Every master row must exist before the first invoice is written, since the invoice
// bodies carry the ids of those rows.
int main(int argc, char** argv) {
  // Anything atoi reads as zero or less becomes 1, so the later divisions always have at least one
  // post.
  const int posts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  constexpr int kLines = 20;
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
  // Set before the router is built and held until main returns, so it covers every request of the
  // run.
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App application;
  auto router = api::NewRouter(application, false, api::serverModules());
  {
    testsupport::SignInInstall inst(application);
    inst.addUser(
        {.username = "bench", .password = "bench-pass-1", .roleID = testsupport::addRole(inst, "Administrator", true)});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    // The rows below are inserted by plain SQL, so their tables have to be there first.
    purchases::ensurePurchaseInvoiceSchema(inst.ctx(), inst.db());
    ledger::ensureAccountCardSchema(inst.ctx(), inst.db());
    // The code doubles as the card's name. Vendor, warehouse and tax each get a card of their own.
    auto card = [&](const char* code) {
      return inst.insertID(
          "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") "
          "VALUES (?, ?, 'detail') RETURNING \"accountCardId\"",
          {code, code});
    };
    const int64_t vendor = inst.insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES ('Vendor', 1, ?) "
        "RETURNING \"accountId\"",
        {card("2111")});
    const int64_t branch =
        inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    const int64_t currency = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyValue\", \"currencyType\") VALUES ('Riyal', 1, 0) "
        "RETURNING \"currencyId\"");
    const int64_t warehouse = inst.insertID(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseAccountInventoryId\") VALUES ('Main', ?) "
        "RETURNING \"warehouseId\"",
        {card("1141")});
    const int64_t tax = inst.insertID(
        "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxAccountCardId\") VALUES ('VAT', 15, ?) "
        "RETURNING \"taxId\"",
        {card("1151")});
    // Runs on across all calls of itemLines, so no code repeats: the 20-line invoice takes B-0 to
    // B-19, the eight client sets B-20 to B-99, the shared set B-100 to B-109.
    int itemNo = 0;
    auto itemLines = [&](int n) {
      nlohmann::json lines = nlohmann::json::array();
      for (int i = 0; i < n; ++i, ++itemNo) {
        const int64_t item = inst.insertID(
            "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsAcceptBuy\") VALUES (?, ?, TRUE) "
            "RETURNING \"itemId\"",
            {"B-" + std::to_string(itemNo), "Item " + std::to_string(itemNo)});
        lines.push_back({{"itemId", item}, {"qty", 2 + i}, {"unitPrice", 3.25 + i}, {"taxId", tax}});
      }
      return lines;
    };
    // Gives each invoice its own supplier number, as all of them name the same vendor.
    int ref = 0;
    // The client threads below all go through this one object, so they act as a single signed-in
    // user.
    const bench::SignedInCalls call(*router, token);
    auto writeOf = [&](const nlohmann::json& lines) {
      const nlohmann::json body{{"vendorId", vendor},
                                {"branchId", branch},
                                {"currencyId", currency},
                                {"warehouseId", warehouse},
                                {"externalRef", "S-" + std::to_string(++ref)},
                                {"lines", lines}};
      // An answer without an item id throws here instead of passing a wrong id on to the post.
      return call("POST", "/api/v1/purchase-invoices", body.dump()).json()["item"]["id"].get<int64_t>();
    };
    const nlohmann::json lines = itemLines(kLines);
    if (bench::measurePosts(
            call, "purchase_invoice_post", "a 20-line purchase invoice", posts, [&] { return writeOf(lines); },
            "/api/v1/purchase-invoices") != 0)
      return 1;

    // 10-line invoices from 8 clients at once, each on its own items, then
    // all on the same 10 items (their posts queue on the item locks).
    constexpr int kClients = 8;
    // Integer division: 50 posts give 6 per client, 48 in all; fewer than 8 posts still give one
    // each.
    const int each = std::max(1, posts / kClients);
    std::vector<nlohmann::json> own;
    for (int c = 0; c < kClients; ++c) own.push_back(itemLines(10));
    const nlohmann::json same = itemLines(10);
    for (bool shared : {false, true}) {
      std::vector<std::vector<int64_t>> ids(kClients);
      // Written one after another before the clock starts, so only the posts are timed.
      for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < each; ++i) ids[c].push_back(writeOf(shared ? same : own[c]));
      }
      // Each thread appends only to its own inner vector, so no lock is needed; the failure count
      // is shared and therefore atomic.
      std::vector<std::vector<double>> ms(kClients);
      std::atomic<int> failed{0};
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> threads;
      for (int c = 0; c < kClients; ++c) {
        // c is copied because the loop changes it while threads run; the rest can be referenced,
        // as the threads are joined within this same pass.
        threads.emplace_back([&, c] {
          for (int64_t id : ids[c]) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = call("POST", "/api/v1/purchase-invoices/" + std::to_string(id) + "/post");
            ms[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            // A failed post keeps its time in ms, so it also counts in the printed posts and rate.
            if (r.status != 200) ++failed;
          }
        });
      }
      // The timings may be read only after every thread has finished.
      for (auto& t : threads) t.join();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::vector<double> all;
      for (const auto& m : ms) all.insert(all.end(), m.begin(), m.end());
      std::sort(all.begin(), all.end());
      std::printf(
          "%d clients, 10-line invoices on %s items: %zu posts in %.2f s, %.0f invoices/s, p99 %.2f ms, "
          "%d failed\n",
          kClients, shared ? "the same 10" : "their own", all.size(), seconds, all.size() / seconds,
          all[std::min(all.size() - 1, all.size() * 99 / 100)], failed.load());
    }
  }
  // Comes after the inner block, so the installation and the calls are gone before the pools
  // close.
  application.pools.ShutdownAllPools();
  return 0;
}

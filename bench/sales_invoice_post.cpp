// The create and the post of one cash sale of 10 Item lines (2 at 10.50,
// tax 15 % exclusive, average cost 6, one cash tender of 241.50) through the
// real route table in process (sign-in, the protected road, the handler; no
// transport) on a fresh embedded installation: milliseconds and database
// statements per create and per post. Beside them, the same rows (header,
// 10 lines, the tender; then the locked status read, 10 on-hand changes and
// movements, the entry of 5 lines and the status) written by plain
// statements through the database layer, one transaction for each half, and
// the ratio of the two. Last, the same invoice unposted and posted again,
// cycle after cycle: milliseconds and statements of each.
//
//   sales_invoice_post [invoices]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "cash_sale_rows.hpp"
#include "document_post_bench.hpp"
#include "ledger/account_card_schema.hpp"
#include "sales/invoice_schema.hpp"
#include "session/pools.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using Clock = std::chrono::steady_clock;

namespace {

// Gathers one duration per run and the sum of the statements of all runs. The median and the p99
// sort ms in place, so after print() the samples no longer stand in the order they were taken.
struct Timed {
  std::vector<double> ms;
  uint64_t statements = 0;
  void add(double v, uint64_t n) {
    ms.push_back(v);
    statements += n;
  }
  // Takes the upper middle for an even count: 200 samples give index 100, the 101st smallest. It
  // sorts by itself, so it needs no earlier call.
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double mean() const {
    double sum = 0;
    for (double v : ms) sum += v;
    return ms.empty() ? 0 : sum / ms.size();
  }
  // The index is rounded down: 200 samples give 198, the second largest. Up to 100 samples it is
  // the last one, so a short run prints its slowest request as p99.
  double p99() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  void print(const char* what) {
    std::printf("%-28s mean %7.2f ms, median %7.2f ms, p99 %7.2f ms, %6.1f statements\n", what, mean(), median(), p99(),
                ms.empty() ? 0.0 : double(statements) / ms.size());
  }
};

// Adds one run of fn to t. The statement count is the difference of db::statementsRun() around the
// call, and the first reading is taken before the clock starts so that it is not timed.
template <typename F>
void timed(Timed& t, F&& fn) {
  const uint64_t before = db::statementsRun();
  const auto start = Clock::now();
  fn();
  t.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), db::statementsRun() - before);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1, so at least one invoice runs and the
  // means below have something to divide by.
  const int invoices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // The tender in the body, the check of the live movements and the trace titles all rest on 10
  // lines; a change here must be carried to them.
  constexpr int kLines = 10;
  db::setSchemaCachePoolCheck(
      [](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h); });
  // A named object, so it lives until main returns; it stands before the application and the
  // router so that both are built with the setting in place.
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App application;
  auto router = api::NewRouter(application, false, api::serverModules());
  {
    // The installation, the token and the database handle live in this inner block, so they are
    // gone before the pools are shut down at the end of main.
    testsupport::SignInInstall inst(application);
    inst.addUser(
        {.username = "bench", .password = "bench-pass-1", .roleID = testsupport::addRole(inst, "Administrator", true)});
    const std::string token = testsupport::signInThrough(*router, inst, "bench", "bench-pass-1");
    if (token.empty()) return 1;
    const auto& ctx = inst.ctx();
    const bench::SignedInCalls call(*router, token);
    // A create ensures every table an invoice names before it reads the body.
    call("POST", "/api/v1/sales-invoices", "{}");
    // The master rows below are inserted by plain SQL, not through routes, so the tables and
    // columns they name must exist by now.
    sales::ensureSalesInvoiceSchema(ctx, inst.db());
    ledger::ensureAccountCardSchema(ctx, inst.db());
    stock::ensureItemWarehouseQuantityDecimal(ctx, inst.db());
    stock::ensureInventoryMovementSchema(ctx, inst.db());
    // Inserts an account card with the code as its text too and returns its new id.
    auto card = [&](const char* code) {
      return inst.insertID(
          "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") "
          "VALUES (?, ?, 'detail') RETURNING \"accountCardId\"",
          {code, code});
    };
    const int64_t cashCard = card("1111"), revenue = card("4111"), cogs = card("5111"), inventory = card("1141"),
                  vat = card("2151");
    const int64_t branch =
        inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    const int64_t currency = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyValue\", \"currencyType\") VALUES ('Riyal', 1, 0) "
        "RETURNING \"currencyId\"");
    // Mind the order of the parameters: revenue goes to warehouseSoldId, cogs to
    // warehouseDifferenceId and inventory to warehouseAccountInventoryId.
    const int64_t warehouse = inst.insertID(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseSoldId\", \"warehouseDifferenceId\", "
        "\"warehouseAccountInventoryId\") VALUES ('Main', ?, ?, ?) RETURNING \"warehouseId\"",
        {revenue, cogs, inventory});
    const int64_t tax = inst.insertID(
        "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxAccountCardId\") VALUES ('VAT', 15, ?) "
        "RETURNING \"taxId\"",
        {vat});
    // Comes before the payment method, which refers to it by id; both carry the same cash card.
    const int64_t box = inst.insertID(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountStatus\", \"bankAccountAccountCardGLId\") "
        "VALUES ('Till', 'نشط', ?) RETURNING \"bankAccountId\"",
        {cashCard});
    const int64_t cash = inst.insertID(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
        "\"payMethodAccountCardId\", \"payMethodIsActive\", \"payMethodShowInSales\") "
        "VALUES ('Cash', 'نقدي (Cash)', ?, ?, TRUE, TRUE) RETURNING \"payMethodId\"",
        {box, cashCard});
    std::vector<int64_t> items;
    for (int i = 0; i < kLines; ++i) {
      const int64_t id = inst.insertID(
          "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemAverageCost\") VALUES (?, ?, 6) RETURNING \"itemId\"",
          {"S-" + std::to_string(i), "Item " + std::to_string(i)});
      // Each posted sale takes 2 of every item. A default run leaves 204 sales posted through the
      // route, 408 units of each item, so the stock does not run out.
      inst.db()->exec(ctx,
                      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
                      "\"itemWarehouseQuantity\") VALUES (?, ?, 1000000)",
                      {id, warehouse});
      items.push_back(id);
    }
    nlohmann::json lines = nlohmann::json::array();
    for (int64_t item : items) {
      lines.push_back({{"lineKind", "Item"},
                       {"sourceId", item},
                       {"warehouseId", warehouse},
                       {"qty", 2},
                       {"unitPrice", 10.5},
                       {"taxId", tax}});
    }
    // Serialized once, so building the JSON is not part of any timing and each create sends the
    // same bytes. The tender has to equal the total: 10 lines x 2 x 10.50 = 210, plus 15 % =
    // 31.50, makes 241.50.
    const std::string body =
        nlohmann::json{{"branchId", branch},
                       {"currencyId", currency},
                       {"warehouseId", warehouse},
                       {"taxInclusive", false},
                       {"lines", lines},
                       {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 241.5}}})}}
            .dump();

    // The invoice all the calls below work on: create() sets it, post() and unpost() read it. A
    // post therefore concerns the latest create, and a second create before it would leave the
    // first invoice a draft.
    int64_t id = 0;
    auto create = [&] {
      auto r = call("POST", "/api/v1/sales-invoices", body);
      // A create answers 201, a post 200. Any other status ends the program, so that refused
      // requests never enter the figures.
      if (r.status != 201) {
        std::fprintf(stderr, "create answered %d: %s\n", r.status, r.res.body.c_str());
        std::exit(1);
      }
      id = r.json()["item"]["id"].get<int64_t>();
    };
    auto post = [&] {
      auto r = call("POST", "/api/v1/sales-invoices/" + std::to_string(id) + "/post");
      if (r.status != 200) {
        std::fprintf(stderr, "post answered %d: %s\n", r.status, r.res.body.c_str());
        std::exit(1);
      }
    };
    // Warm the pool, the caches and the road: a schema routine that made
    // something on its first run is remembered after its second.
    for (int i = 0; i < 2; ++i) {
      create();
      post();
    }
    // Lets the background work of the warm-up finish, so that it does not run beside the traced
    // requests.
    application.background.drain();
    for (int i = 0; i < 2; ++i) call("GET", "/api/v1/auth/me");
    {
      // Each trace has a block of its own, so one is gone before the next begins.
      bench::StatementTrace t;
      call("GET", "/api/v1/auth/me");
      t.print("GET /auth/me");
    }
    {
      bench::StatementTrace t;
      call("GET", "/api/v1/sales-invoices?page=1&pageSize=20");
      t.print("GET /sales-invoices page");
    }
    {
      bench::StatementTrace t;
      create();
      t.print("create of a 10-line invoice");
    }
    {
      bench::StatementTrace t;
      // Posts the invoice made in the block above, through id.
      post();
      t.print("post of a 10-line invoice");
    }
    {
      // Both requests of one sale: the post's updates of rows its create
      // wrote show apart.
      bench::StatementTrace t;
      create();
      post();
      t.print("create and post of a 10-line invoice");
    }
    application.background.drain();
    Timed creates, posts;
    for (int i = 0; i < invoices; ++i) {
      // Create and post alternate, so each post finds a fresh draft.
      timed(creates, create);
      timed(posts, post);
    }

    // Unposting the last invoice and posting it again: its statements, and
    // cycles of both on that one invoice; afterwards it has one live entry
    // and ten live movements.
    auto unpost = [&] {
      auto r = call("POST", "/api/v1/sales-invoices/" + std::to_string(id) + "/unpost");
      if (r.status != 200) {
        std::fprintf(stderr, "unposting answered %d: %s\n", r.status, r.res.body.c_str());
        std::exit(1);
      }
    };
    {
      bench::StatementTrace t;
      unpost();
      t.print("unposting of a 10-line invoice");
    }
    // The traced unposting left the invoice unposted; the cycles start with an unposting and need
    // it posted again.
    post();
    application.background.drain();
    Timed unposts, reposts;
    for (int i = 0; i < invoices; ++i) {
      // Each cycle ends as it began, with the invoice posted, so any number of them can follow
      // each other.
      timed(unposts, unpost);
      timed(reposts, post);
    }
    application.background.drain();
    // Runs a COUNT query with the id of the cycled invoice as its only parameter.
    const auto live = [&](const char* sql) { return inst.db()->query_row(ctx, sql, {id})->get_int64(0); };
    // IS DISTINCT FROM TRUE counts a NULL flag as live as well as FALSE; a plain <> TRUE would
    // drop the NULL rows.
    const int64_t entries = live(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = "
        "'salesInvoice' AND \"journalEntrySourceId\" = ? "
        "AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE");
    const int64_t movements = live(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE "
        "\"inventoryMovementSourceType\" = 'salesInvoice' AND "
        "\"inventoryMovementSourceId\" = ? AND \"inventoryMovementIsDeleted\" "
        "IS DISTINCT FROM TRUE");
    // An unposting that left its rows live would show here: one such cycle gives 2 entries and 20
    // movements instead of 1 and 10.
    if (entries != 1 || movements != kLines) {
      std::fprintf(stderr, "after the cycles: %lld live entries, %lld live movements\n",
                   static_cast<long long>(entries), static_cast<long long>(movements));
      return 1;
    }

    // The same rows by plain statements.
    const bench::CashSaleMasters masters{.branch = branch,
                                         .currency = currency,
                                         .warehouse = warehouse,
                                         .tax = tax,
                                         .cash = cash,
                                         .box = box,
                                         .cashCard = cashCard,
                                         .revenue = revenue,
                                         .cogs = cogs,
                                         .inventory = inventory,
                                         .vat = vat};
    Timed plainCreates, plainPosts;
    // This variable has the name of the namespace, yet db::Tx below still compiles: a name before
    // :: is looked up among namespaces and types only, while db->begin uses the variable.
    const auto db = inst.db();
    int64_t plainID = 0;
    for (int i = 0; i < invoices; ++i) {
      const std::string number = "PL-" + std::to_string(i);
      // Begin and commit are inside the timed call, so the cost of the commit counts. The id goes
      // out through plainID to the post half.
      timed(plainCreates, [&] {
        db::Tx tx = db->begin(ctx);
        plainID = bench::insertCashSaleDocument(ctx, tx, masters, items, number, "Draft");
        tx.commit();
      });
      timed(plainPosts, [&] {
        db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
        // The status itself is not used: the read is here for its cost and its row lock, which
        // holds until the commit.
        tx.query_row(ctx,
                     "SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                     "FOR UPDATE WITH LOCK",
                     {plainID});
        // Passes a name other than the 'salesInvoice' that the live counts above search for.
        bench::insertCashSalePosting(ctx, tx, masters, items, plainID, number, "plainSalesInvoice");
        // The condition on 'Draft' matches the status the create half wrote; for another status
        // the update would change no row.
        tx.exec(ctx,
                "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted', \"salesInvoiceApprovedByUserId\" = 1, "
                "\"salesInvoiceApprovedAt\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
                "AND \"salesInvoiceStatus\" = 'Draft'",
                {plainID});
        tx.commit();
      });
    }
    std::printf("%d invoices of %d lines, in process, embedded database\n", invoices, kLines);
    creates.print("create through the route:");
    posts.print("post through the route:");
    plainCreates.print("create rows, plain:");
    plainPosts.print("post rows, plain:");
    unposts.print("unposting through the route:");
    reposts.print("post again through the route:");
    // The last ratio compares whole sales and is not the average of the other two: route means of
    // 12 and 18 ms against plain ones of 3 and 2 ms give 4.0, 9.0 and 30 / 5 = 6.0.
    std::printf("ratio route / plain: create %.1f, post %.1f, both %.1f (by mean)\n",
                creates.mean() / plainCreates.mean(), posts.mean() / plainPosts.mean(),
                (creates.mean() + posts.mean()) / (plainCreates.mean() + plainPosts.mean()));
  }
  application.pools.ShutdownAllPools();
  return 0;
}

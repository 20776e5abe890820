// A fresh database as the server starts on it: the warm-up runs, then 16
// clients whose first requests (sign-in, then the post of a sales invoice)
// all come at once. No request makes a table: the warm-up made them all.
#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "api/modules.hpp"
#include "api/routes.hpp"
#include "db/database.hpp"
#include "post_fixture.hpp"
#include "setup/warmup.hpp"
#include "support/signed_in_http.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using testsupport::D;

namespace {

// Seeds a warmed-up database with masters and one draft invoice per client, then has one thread
// per client sign in and post its own draft through a single shared router. While the threads run,
// a statement observer passes SQL to noteDDL, which keeps the table-making statements in ddlSeen
// under ddlMu. The observer goes on only after the seeding and comes off after the joins.
// Failures, recorded statements, stock and journals are then checked on the main thread.
std::mutex ddlMu;
std::set<std::string> ddlSeen;  // the statements' first 100 bytes

// Skips leading spaces and newlines, then compares prefixes without regard to case, so "\n create
// table x" matches and "INSERT INTO x" does not. The size test comes first because a string_view
// need not end in a null, and strncasecmp must not run past it.
bool isTableDDL(std::string_view sql) {
  while (!sql.empty() && (sql.front() == ' ' || sql.front() == '\n')) sql.remove_prefix(1);
  for (std::string_view kw : {"CREATE TABLE", "RECREATE TABLE", "ALTER TABLE", "CREATE INDEX", "CREATE UNIQUE",
                              "CREATE DESCENDING", "CREATE ASCENDING", "CREATE SEQUENCE", "CREATE GENERATOR"}) {
    if (sql.size() >= kw.size() && strncasecmp(sql.data(), kw.data(), kw.size()) == 0) return true;
  }
  return false;
}

void noteDDL(std::string_view sql) {
  if (!isTableDDL(sql)) return;
  std::lock_guard lk(ddlMu);
  // The set folds the same statement sent by several clients into one entry; substr stops at the
  // end of a shorter statement.
  ddlSeen.emplace(sql.substr(0, 100));
}

TEST(FreshStart, SixteenFirstClientsPostWithoutMakingTables) {
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App app;
  testsupport::SignInInstall inst(app);
  const auto modules = api::serverModules();
  auto router = api::NewRouter(app, false, modules);
  auto& ctx = inst.ctx();
  setup::WarmupCoreSchemas(ctx, inst.db(), api::warmupSteps(modules));

  // Masters and drafts written straight into the tables the warm-up made.
  testsupport::PostMasters m(inst.db());
  const int64_t cash = m.card("cash"), rev = m.card("revenue"), cogs = m.card("COGS"), inv = m.card("inventory"),
                vat = m.card("VAT");
  const int64_t branch = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
  const int64_t currency = inst.insertID(
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
  const int64_t wh = m.warehouse(rev, cogs, inv, branch);
  const int64_t vatTax = m.tax(vat);
  const int64_t item = m.item(wh, 1000);
  constexpr int kClients = 16;
  const int64_t role = testsupport::addEveryMenuRole(inst, "Staff");
  std::vector<int64_t> drafts;
  for (int i = 0; i < kClients; ++i) {
    inst.addUser({.username = "clerk" + std::to_string(i), .password = "pass-word-1", .roleID = role});
    sales::SalesInvoiceNorm n;
    n.docDate = core::Time::from_unix(1'700'000'000);
    n.fulfillmentMode = "Immediate";
    n.branchID = branch;
    n.currencyID = currency;
    n.warehouseID = wh;
    n.taxTotal = D(15);
    // The line's 100 plus 15 tax makes 115, and the single pay line of 115 covers it in full.
    n.netTotal = n.paidTotal = D(115);
    n.lines = {testsupport::itemLine(item, 1, 100, 15, 60, vatTax, wh)};
    n.payLines = {testsupport::payLine(115, cash)};
    drafts.push_back(m.insert(n).id);
  }

  db::setStatementObserver(noteDDL);
  // Sized before the threads start, so each client writes only its own element and no lock is
  // needed.
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it; everything else is by
    // reference and outlives the joins below.
    clients.emplace_back([&, i] {
      auto call = [&](const std::string& target, const std::string& body, const std::string& token) {
        testsupport::Call c{.method = "POST",
                            .target = target,
                            .body = body,
                            .remote_ip = "10.3.0." + std::to_string(i + 1)};
        if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
        if (!token.empty()) c.headers.push_back({"Authorization", "Bearer " + token});
        return testsupport::serve(*router, c);
      };
      auto in = call("/api/v1/auth/login", inst.loginBody("clerk" + std::to_string(i), "pass-word-1").dump(), "");
      if (in.status != 200) {
        failures[i] = "sign-in " + std::to_string(in.status) + " " + in.res.body;
        return;
      }
      // The post has no body, so no Content-Type is sent. A sign-in reply without a token yields
      // an empty string, and then no Authorization header goes out either.
      auto post =
          call("/api/v1/sales-invoices/" + std::to_string(drafts[i]) + "/post", "", in.json().value("token", ""));
      if (post.status != 200) failures[i] = "post " + std::to_string(post.status) + " " + post.res.body;
    });
  }
  for (auto& t : clients) t.join();
  db::setStatementObserver(nullptr);
  app.background.drain();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;
  EXPECT_EQ(ddlSeen, std::set<std::string>{}) << "tables made on a request path";
  // Each post takes one unit: 1000 - 16 leaves 984. An update lost between two clients would leave
  // more.
  EXPECT_EQ(m.onHand(item, wh), D(1000 - kClients));
  for (int64_t id : drafts) EXPECT_EQ(m.journalCount(id), 1) << id;
}

}  // namespace

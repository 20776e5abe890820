// The operational seed applied through POST /setup/operational-seed and the
// workshop demonstration purged through POST /setup/purge-operational-seed-demo,
// on an embedded pair onboarded through the real route table.
#include <nlohmann/json.hpp>

#include <thread>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "core/env.hpp"
#include "install/default_bootstrap.hpp"
#include "setup/warmup.hpp"
#include "session/session.hpp"
#include "installation/install_settings.hpp"
#include "installation/manifest.hpp"
#include "setup/seed/seed_apply.hpp"
#include "setup/seed/seed_fixture.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::seedtest {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

// Both paths are written without the version prefix, which call() adds. Several tests loop over
// the pair, since the two routes share their refusals.
constexpr const char* kSeed = "/setup/operational-seed";
constexpr const char* kPurge = "/setup/purge-operational-seed-demo";

// Sends requests to both routes and checks the outcome in the database behind them. A test usually
// onboards first, then seeds or purges, and compares rows read before and after. Ids and numbers
// of demo documents have to be read before a purge, because the helpers that find them look at
// live requests.
class SeedRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    setup::Manifest m;
    m.InstallDir = inst.install().root();
    m.SystemFolder = m.InstallDir + "/data";
    m.OnboardingPending = true;
    m.FirstRunPending = true;
    m.OnboardingToken = "T";
    setup::WriteFile(inst.install().root() + "/install.json", m);
  }
  // Each call from its own loopback address unless one is given, so the
  // per-address limit stays out of the way.
  ts::Reply call(const std::string& method, const std::string& path, const std::string& body = {}, std::string ip = {},
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Gives last octets from 1 to 250: the first call gets 2, the 249th gets 250, the 250th gets
    // 1. An address comes round again after 250 calls.
    if (ip.empty()) ip = "127.0.4." + std::to_string(++calls % 250 + 1);
    ts::Call c{.method = method, .target = "/api/v1" + path, .body = body, .remote_ip = ip};
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    for (auto& h : headers) c.headers.push_back(h);
    return ts::serve(*router, c);
  }
  // Joins status and message into one string, such as "409 setup.firstRunNotComplete", so one
  // comparison covers both. A reply without a message leaves just the status and a blank.
  static std::string refusal(const ts::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", std::string());
  }
  // Returns nothing because ASSERT_EQ needs a void function. A failure in it ends this helper but
  // not the test that called it.
  void onboard(const std::string& activity = "sales", bool withSeed = true) {
    const int64_t country = call("GET", "/setup/countries").json()["items"].at(0)["id"].get<int64_t>();
    const json b = {{"companyName", "شركة النور"}, {"systemActivity", activity},
                    {"currencyTxt", "ريال"},       {"currencySymbol", "ر.س"},
                    {"currencyValue", 1},          {"countryId", country},
                    {"adminUsername", "owner"},    {"adminPassword", "s3cret"},
                    {"onboardingToken", "T"},      {"seedOperationalDefaults", withSeed}};
    auto r = call("POST", "/setup/onboarding", b.dump());
    ASSERT_EQ(r.status, 200) << r.res.body;
  }
  // A null value is sent as an empty body and not as the text "null", so a test can ask for the
  // route's defaults.
  ts::Reply seed(const json& body) { return call("POST", kSeed, body.is_null() ? "" : body.dump()); }
  ts::Reply purge() { return call("POST", kPurge); }
  // Also used to read single ids. No row and a NULL both give 0, which is why tests assert that an
  // id is greater than 0 before they build on it.
  int64_t count(const std::string& sql, db::Params p = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, p);
    return r && !r->is_null(0) ? r->get_int64(0) : 0;
  }
  std::string text(const std::string& sql, db::Params p = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, p);
    return r && !r->is_null(0) ? r->get_string(0) : "";
  }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, p); }
  // Takes in the demo requests through the common start of their receipt numbers, MR-W, whatever
  // follows it.
  int64_t liveRequests() {
    return count(
        "SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestIsDeleted\" IS DISTINCT FROM "
        "TRUE AND \"maintenanceRequestReceiptNo\" STARTING WITH 'MR-W'");
  }
  // Counts each live user except user 1. The number is that of the demo users just in tests that
  // add no user of their own.
  int64_t liveDemoUsers() {
    return count("SELECT COUNT(*) FROM \"user\" WHERE \"userId\" <> 1 AND \"userIsDeleted\" IS DISTINCT FROM TRUE");
  }
  // The posted deposit invoice of the deposit demo request.
  int64_t depositInvoice() {
    // Gives 0 once the request is deleted or its link is cleared, so a test that needs the invoice
    // after a purge has to keep the id from before.
    return count(
        "SELECT \"maintenanceRequestDepositSalesInvoiceId\" FROM \"maintenanceRequest\" WHERE "
        "\"maintenanceRequestReceiptNo\" = 'MR-W4-DEPOSIT' AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM "
        "TRUE");
  }
  // Packs status, number and deletion into one string, for example "Posted|N|live", so a test can
  // compare the whole state at once. A NULL deletion flag reads as live, and TRIM drops blanks
  // that may pad the last word. A NULL status or number makes the whole string NULL, which text()
  // returns as empty.
  std::string invoiceState(int64_t id) {
    return text(
        "SELECT TRIM(\"salesInvoiceStatus\" || '|' || \"salesInvoiceDocumentNo\" || '|' || "
        "IIF(\"salesInvoiceIsDeleted\", 'deleted', 'live')) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
        {id});
  }

  api::App app;
  // Takes app in its constructor, so app has to stand above it; the order of these members is not
  // free.
  ts::SignInInstall inst{app, false};
  std::unique_ptr<http::Router> router;
  int calls = 0;
};

// Walks through the refusals in the order the routes apply them: the caller's address, the body,
// the state of the installation, and at the end the limit per address. A request that breaks two
// rules shows which one is tested first.
TEST_F(SeedRoutes, RefusalsOfBothRoutes) {
  struct Case {
    const char* name;
    const char* path;
    std::string ip, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  // Each row has an address of its own, so none of them runs into the limit. The case with a
  // broken body from another machine expects 403, so the address is judged before the body. The
  // broken bodies from loopback expect 400, so the body is judged before the state of the
  // onboarding. A forwarded header does not make a remote caller local.
  const std::vector<Case> beforeOnboarding = {
      {"another machine", kSeed, "10.0.0.5", "", {}, "403 setup.onboardingLocalOnly"},
      {"another machine", kPurge, "192.168.1.20", "", {}, "403 setup.onboardingLocalOnly"},
      {"a forwarded loopback from another machine",
       kSeed,
       "10.0.0.6",
       "",
       {{"X-Forwarded-For", "127.0.0.1"}},
       "403 setup.onboardingLocalOnly"},
      {"another machine with a body that is no JSON", kSeed, "10.0.0.7", "{", {}, "403 setup.onboardingLocalOnly"},
      {"::1", kSeed, "::1", "", {}, "409 setup.onboardingNotComplete"},
      {"an IPv4-mapped loopback", kPurge, "::ffff:127.0.0.9", "", {}, "409 setup.onboardingNotComplete"},
      {"a loopback page's Origin",
       kSeed,
       "127.0.0.3",
       "",
       {{"Origin", "http://127.0.0.1:5173"}},
       "409 setup.onboardingNotComplete"},
      {"a body that is no JSON", kSeed, "127.0.0.4", "{not json", {}, "400 invalidBody"},
      {"a body of the wrong shape", kSeed, "127.0.0.5", "{\"seedSampleItems\":\"yes\"}", {}, "400 invalidBody"},
  };
  for (const auto& c : beforeOnboarding) {
    EXPECT_EQ(refusal(call("POST", c.path, c.body, c.ip, c.headers)), c.want) << c.name << " " << c.path;
  }
  // Another machine is refused before any database opens: with no database
  // to reach, the loopback client alone meets the 503.
  {
    // Points the main database at a folder that does not exist. The block ends its scope, so the
    // requests after it reach the real database again.
    core::env::ScopedSet gone{"QORVAN_DATABASE", inst.install().root() + "/missing/QORVANDB.FDB"};
    for (const char* path : {kSeed, kPurge}) {
      EXPECT_EQ(refusal(call("POST", path, "", "10.1.1.1")), "403 setup.onboardingLocalOnly") << path;
      EXPECT_EQ(refusal(call("POST", path)), "503 connection.mainDatabaseFailed") << path;
    }
  }
  // Completes the onboarding but leaves the first run pending, so the refusal moves on to the next
  // condition.
  setup::installsettings::MarkOnboardingComplete(inst.ctx(), inst.db(), "sales");
  for (const char* path : {kSeed, kPurge}) {
    EXPECT_EQ(refusal(call("POST", path)), "409 setup.firstRunNotComplete") << path;
  }
  // The sixth request of one address in a minute.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call("POST", kPurge, "", "127.0.9.9").status, 409) << i;
  // The five refused requests count towards the limit as well, although they changed nothing; the
  // sixth is stopped by the limit before it gets its 409.
  EXPECT_EQ(call("POST", kPurge, "", "127.0.9.9").status, 429);
}

// Called with a session, the routes are an administrator's, as their
// screens are; without one they keep the loopback rule above.
TEST_F(SeedRoutes, ASignedInCallerMustBeAnAdministrator) {
  onboard("sales");
  inst.addUser({.username = "plain", .password = "plain-pw-1"});
  const std::string plain = ts::signInThrough(*router, inst, "plain", "plain-pw-1");
  const std::string owner = ts::signInThrough(*router, inst, "owner", "s3cret");
  // With an empty token the checks below would test a broken header and not the rights of the
  // user.
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(owner.empty());
  // Leaves the address empty, so call() supplies a loopback one. A refusal then comes from the
  // session and not from where the caller sits.
  const auto as = [&](const std::string& path, const std::string& auth) {
    return call("POST", path, "", {}, {{"Authorization", auth}});
  };
  const int64_t users = count("SELECT COUNT(*) FROM \"user\" WHERE \"userIsDeleted\" IS DISTINCT FROM TRUE");
  for (const char* path : {kSeed, kPurge}) {
    EXPECT_EQ(refusal(as(path, "Bearer " + plain)), "403 forbiddenOperation") << path;
    // An unknown token gets 401 even from loopback: a caller who sends a bad session is not
    // treated as one who sent none.
    EXPECT_EQ(refusal(as(path, "Bearer not-a-session")), "401 invalid session") << path;
  }
  // The number of live users is unchanged, so the refused calls neither added demo users nor
  // removed anyone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" WHERE \"userIsDeleted\" IS DISTINCT FROM TRUE"), users);
  // The seed goes first, and both calls use the same session, so seeding must leave the owner
  // signed in and an administrator.
  EXPECT_EQ(as(kSeed, "Bearer " + owner).status, 200);
  EXPECT_EQ(as(kPurge, "Bearer " + owner).status, 200);
}

TEST_F(SeedRoutes, SeedsTheActivityAskedForWithoutStoringIt) {
  onboard("sales");
  // An empty body. The activity then comes from the stored settings, "sales", and no sample items
  // are written.
  auto r = seed(nullptr);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Compares the whole reply, so a field added to it has to be added here too.
  EXPECT_EQ(r.json(),
            json({{"status", "ok"},
                  {"data",
                   {{"systemActivity", "sales"}, {"seedOperationalApplied", true}, {"seedSampleItemsApplied", false}}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'"), 1)
      << "the main warehouse is not written twice";

  r = seed({{"systemActivity", "restaurant"}, {"seedSampleItems", true}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["data"]["systemActivity"], "restaurant");
  EXPECT_EQ(r.json()["data"]["seedSampleItemsApplied"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTable\" WHERE \"diningTableCode\" = 'TBL-01' AND "
                  "\"diningTableIsDeleted\" IS DISTINCT FROM TRUE"),
            1);
  EXPECT_GT(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" STARTING WITH 'ITEM-RST-' AND \"itemIsDeleted\" IS "
                  "DISTINCT FROM TRUE"),
            0);
  // The restaurant was seeded on request, but the activity kept in the settings is still the one
  // chosen at onboarding.
  EXPECT_EQ(setup::installsettings::Get(inst.ctx(), inst.db()).SystemActivity, "sales");

  // The workshop's demonstration comes with its activity and goes with any
  // other.
  r = seed({{"systemActivity", "salesMaintenance"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestReceiptNo\" = 'MR-W4-DEPOSIT' "
                  "AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE"),
            1);
  EXPECT_EQ(liveDemoUsers(), 3);
  // "Posted|" is seven characters long; the document number after it is left open.
  EXPECT_EQ(invoiceState(depositInvoice()).substr(0, 7), "Posted|");
  r = seed({{"systemActivity", "restaurant"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(liveRequests(), 0);
  EXPECT_EQ(liveDemoUsers(), 0);
  // Searched by its sales channel, because depositInvoice() finds nothing once the request is
  // deleted. The invoice is not removed from the table: it is set back to Draft, renumbered and
  // marked deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceSalesChannel\" = 'MaintenanceDeposit' AND "
                  "\"salesInvoiceIsDeleted\" = TRUE AND \"salesInvoiceStatus\" = 'Draft' AND \"salesInvoiceDocumentNo\" "
                  "CONTAINING '-SEED-PURGE-'"),
            1);

  // Without a live branch nothing of the seed is written.
  exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE");
  const int64_t items = count("SELECT COUNT(*) FROM \"item\"");
  // Sample items are asked for as well, so the item count below shows whether anything was written
  // before the missing branch stopped the seed. That count takes in deleted items too.
  EXPECT_EQ(seed({{"systemActivity", "pharmacy"}, {"seedSampleItems", true}}).status, 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\""), items);
  EXPECT_EQ(setup::installsettings::Get(inst.ctx(), inst.db()).SystemActivity, "sales");
}

// An installation onboarded without the seed, where the owner has since
// signed in and made records of his own: a record holding the
// name of a seed row refuses the seed with 409 and leaves the database as it
// was; renamed, the seed goes through for every activity in turn.
TEST_F(SeedRoutes, AStaffedPairWhoseRecordTakesASeedNameIsRefusedUntilRenamed) {
  onboard("sales", false);
  const std::string owner = ts::signInThrough(*router, inst, "owner", "s3cret");
  ASSERT_FALSE(owner.empty());
  // Sends the body with the owner's session, as the records below are made through the ordinary
  // routes and not by direct inserts.
  const auto as = [&](const std::string& method, const std::string& path, const json& body) {
    return call(method, path, body.dump(), {}, {{"Authorization", "Bearer " + owner}});
  };
  struct Case {
    const char* name;
    const char* path;
    json body;
    // Serves as the table name, as the start of its column names ("warehouse" gives "warehouseTxt"
    // and "warehouseId") and as the first half of the expected detail.
    const char* table;
  };
  const std::vector<Case> cases = {
      {"a warehouse named as the seed's main one", "/warehouses", {{"txt", "المخزن الرئيسي"}}, "warehouse"},
      {"a bank named as the seed's bank", "/banks", {{"txt", "البنك الافتراضي"}}, "bank"},
      {"an employee named as the seed's demo employee", "/accounts", {{"type", 0}, {"txt", "موظف تجريبي"}}, "account"},
  };
  // Adds up two rows that the seed writes, the output tax and the main warehouse. If the sum does
  // not move, a refused seed left neither behind.
  const auto seeded = [&] {
    return count("SELECT COUNT(*) FROM \"tax\" WHERE \"taxTxt\" = 'ضريبة مخرجات 15%'") +
           count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'");
  };
  // The counts read tables that must exist already, so the schemas are made before the first of
  // them.
  setup::ensureOperationalSeedSchemas(inst.ctx(), inst.db());
  const int64_t before = seeded();
  for (const auto& c : cases) {
    auto made = as("POST", c.path, c.body);
    ASSERT_TRUE(made.status == 200 || made.status == 201) << c.name << " " << made.res.body;
    const int64_t id = made.json()["item"]["id"].get<int64_t>();
    auto r = seed({{"systemActivity", "restaurant"}});
    EXPECT_EQ(refusal(r), "409 setup.seedRecordExists") << c.name << " " << r.res.body;
    // The detail is the table and the name, such as "warehouse: المخزن الرئيسي", which tells the
    // owner which record to rename.
    EXPECT_EQ(r.json().value("detail", std::string()), std::string(c.table) + ": " + c.body["txt"].get<std::string>())
        << c.name << ": the refusal names the record";
    // The clash may be met after other seed rows are written, so this holds only if the seed is
    // undone as a whole.
    EXPECT_EQ(seeded(), before) << c.name << ": nothing of the seed stays";
    // Adds a suffix to the owner's record, so the next case meets its own clash and not this one
    // again.
    exec("UPDATE \"" + std::string(c.table) + "\" SET \"" + c.table + "Txt\" = \"" + c.table +
             "Txt\" || ' (الفرع)' WHERE \"" + c.table + "Id\" = ?",
         {id});
  }
  // The hospital has to stay last. Each seed prunes the samples of other activities, and the step
  // below needs a database whose live samples are the hospital's.
  for (const char* activity : {"sales", "restaurant", "pharmacy", "clinics", "hospital"}) {
    auto r = seed({{"systemActivity", activity}, {"seedSampleItems", true}});
    EXPECT_EQ(r.status, 200) << activity << " " << r.res.body;
  }
  // The workshop keeps none of the hospital's sample items, and its
  // demonstration requests need an item: refused, nothing of them written
  // and the samples kept, until the owner has an item of his own.
  const int64_t items = count("SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE");
  auto r = seed({{"systemActivity", "salesMaintenance"}});
  // Pruning for the workshop would leave no item for its demo requests, so the seed stops with a
  // missing prerequisite and not with a name clash.
  EXPECT_EQ(refusal(r), "409 setup.seedPrerequisiteMissing") << r.res.body;
  EXPECT_NE(r.json().value("detail", std::string()).find("no items"), std::string::npos) << r.res.body;
  EXPECT_EQ(liveRequests(), 0);
  // The same number of live items shows that the pruning was undone together with the rest of the
  // refused seed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE"), items);
  // The code has none of the sample prefixes, so pruning leaves this item alone and the demo
  // requests have one to use.
  auto item = as("POST", "/items", {{"code", "RICE-1"}, {"txt", "أرز بسمتي"}, {"unitUnitName", "حبة"}});
  ASSERT_TRUE(item.status == 200 || item.status == 201) << item.res.body;
  // The workshop first, which needs the new item, then sales, which has to clear the demonstration
  // away again.
  for (const char* activity : {"salesMaintenance", "sales"}) {
    r = seed({{"systemActivity", activity}});
    EXPECT_EQ(r.status, 200) << activity << " " << r.res.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN' AND \"warehouseIsDeleted\" IS "
                  "DISTINCT FROM TRUE"),
            1);
  // The owner's own records stay as he left them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseTxt\" = 'المخزن الرئيسي (الفرع)' AND "
                  "\"warehouseIsDeleted\" IS DISTINCT FROM TRUE"),
            1);
}

TEST_F(SeedRoutes, PurgeRemovesTheDemonstrationAndASecondRunNothing) {
  onboard("sales");
  ASSERT_EQ(seed({{"systemActivity", "salesMaintenance"}}).status, 200);
  // Read now, as is the number below: after the purge the request is deleted and the invoice
  // carries another number.
  const int64_t deposit = depositInvoice();
  ASSERT_GT(deposit, 0);
  const int64_t live = liveRequests();
  // A lower bound, so more demo requests can be added without touching this test; the exact number
  // is kept in live and compared below.
  ASSERT_GE(live, 6);
  const std::string depositNo =
      text("SELECT \"salesInvoiceDocumentNo\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {deposit});
  // A demo user signed in somewhere, and the administrator.
  const int64_t tech = count(
      "SELECT MIN(\"userId\") FROM \"user\" WHERE \"userId\" <> 1 AND \"userIsDeleted\" IS "
      "DISTINCT FROM TRUE");
  session::UserInfo demo{}, admin{};
  demo.ID = tech;
  admin.ID = 1;
  auto& sessions = app.sessions;
  // Both sessions are made directly in the app's store, without a sign-in request. The demo user's
  // must end with the purge and the administrator's must go on.
  const auto s1 = sessions.Create(demo, std::chrono::hours(1), inst.mainDSN(), "", "embedded", "", "", 0);
  const auto s2 = sessions.Create(admin, std::chrono::hours(1), inst.mainDSN(), "", "embedded", "", "", 0);
  // User 1 bearing a demo name stays.
  exec("UPDATE \"user\" SET \"userNameLookup\" = 'maint-coord-w2' WHERE \"userId\" = 1");

  auto r = purge();
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json d = r.json()["data"];
  EXPECT_EQ(d["purgeSeedDemoApplied"], true);
  const json p = d["purged"];
  EXPECT_EQ(p["requestIds"].size(), static_cast<size_t>(live));
  EXPECT_EQ(p["softDeletedRequests"], live);
  EXPECT_GE(p["softDeletedTickets"].get<int>(), 1);
  EXPECT_EQ(p["unpostedSalesInvoice"], 1);
  EXPECT_EQ(p["softDeletedUsers"], 3);
  // One and not two: the administrator's session does not count, even though user 1 bears a demo
  // name at this point.
  EXPECT_EQ(p["revokedSessions"], 1);
  EXPECT_GE(p["softDeletedDevices"].get<int>(), 1);
  // With nothing refused the key is left out of the reply altogether and is not sent as an empty
  // list.
  EXPECT_FALSE(p.contains("skippedGuard")) << p.dump();
  // The new number is the old one, the marker and the invoice's id: a number N on invoice 12
  // becomes "N-SEED-PURGE-12".
  EXPECT_EQ(invoiceState(deposit), "Draft|" + depositNo + "-SEED-PURGE-" + std::to_string(deposit) + "|deleted");
  EXPECT_EQ(liveRequests(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = 1 AND \"userIsDeleted\" IS DISTINCT FROM TRUE"), 1);
  EXPECT_NO_THROW(sessions.Validate(s2->Token));
  EXPECT_THROW(sessions.Validate(s1->Token), core::Error);
  // The employee accounts of the demo staff go along with their users.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountType\" = 0 AND \"accountCode\" IN ('EMP-MAINT-W2', "
                  "'MAINT-RECV-UAT', 'MAINT-COORD-UAT') AND \"accountIsDeleted\" IS DISTINCT FROM TRUE"),
            0);

  r = purge();
  ASSERT_EQ(r.status, 200) << r.res.body;
  // A second run finds nothing, and its reply is compared in full: requestIds is null and not an
  // empty list, the counters are 0, and there is no skippedGuard.
  EXPECT_EQ(r.json()["data"]["purged"], json({{"requestIds", nullptr},
                                              {"unpostedSalesInvoice", 0},
                                              {"unpostedPaymentVoucher", 0},
                                              {"unpostedStockTransfer", 0},
                                              {"softDeletedRequests", 0},
                                              {"softDeletedTickets", 0},
                                              {"softDeletedDevices", 0},
                                              {"softDeletedUsers", 0},
                                              {"revokedSessions", 0},
                                              {"softDeletedFiles", 0}}));
  // The marker is still there once, so the second run did not rename the invoice again.
  EXPECT_EQ(invoiceState(deposit), "Draft|" + depositNo + "-SEED-PURGE-" + std::to_string(deposit) + "|deleted");

  // Without any demo request the devices go still.
  exec(
      "UPDATE \"customerDevice\" SET \"customerDeviceIsDeleted\" = FALSE WHERE \"customerDeviceSerial\" = 'DEV-W2-DEMO'");
  r = purge();
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The device was brought back by hand while its requests stayed deleted, so devices must be
  // found by themselves and not through a request.
  EXPECT_EQ(r.json()["data"]["purged"]["softDeletedDevices"], 1);
  EXPECT_TRUE(r.json()["data"]["purged"]["requestIds"].is_null());
}

// Records the purge may not remove stay as they are, each listed once; the
// rest goes.
TEST_F(SeedRoutes, GuardedRecordsStayListed) {
  // Plants one obstacle of each kind before the purge: a receipt on the invoice, a cancelled
  // invoice, an approved material request, a freight journal and a files database that can't be
  // reached. The purge must still answer 200, name each obstacle and remove the other demo
  // records.
  onboard("sales");
  ASSERT_EQ(seed({{"systemActivity", "salesMaintenance"}}).status, 200);
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  // The rows below are inserted directly, so the tables of receipts and of maintenance documents
  // have to exist first.
  vouchers::ensureReceiptVoucherSchema(ctx, db);
  setup::ensureMaintenanceSchemasForPurge(ctx, db);
  const int64_t deposit = depositInvoice();
  const std::string depositNo =
      text("SELECT \"salesInvoiceDocumentNo\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {deposit});
  // A posted receipt allocated to the posted deposit invoice.
  const int64_t receipt = inst.insertID(
      "INSERT INTO \"receiptVoucher\" (\"receiptVoucherStatus\", \"receiptVoucherDocumentNo\") VALUES ('Posted', "
      "'RV-1') RETURNING \"receiptVoucherId\"");
  // This line is what holds the deposit invoice: the purge reports it as hasReceiptAllocations and
  // leaves it posted.
  inst.insertID(
      "INSERT INTO \"receiptVoucherAllocLine\" (\"receiptVoucherId\", \"receiptVoucherAllocLineSalesInvoiceId\", "
      "\"receiptVoucherAllocLineAmount\") VALUES (?, ?, 10) RETURNING \"receiptVoucherAllocLineId\"",
      {receipt, deposit});
  // A cancelled repair invoice of a demo request, found by its notes.
  const int64_t cancelled = inst.insertID(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceStatus\", \"salesInvoiceSalesChannel\", "
      "\"salesInvoiceNotes\") VALUES ('SI-C1', 'Cancelled', 'MaintenanceRepair', 'Maintenance repair MR-W3-DEMO') "
      "RETURNING \"salesInvoiceId\"");
  // Posted transfers on the stock demo's ticket: one also behind an approved
  // material request, one with a freight journal.
  const int64_t request5 = count(
      "SELECT \"maintenanceRequestId\" FROM \"maintenanceRequest\" WHERE "
      "\"maintenanceRequestReceiptNo\" = 'MR-W5-STOCK' AND \"maintenanceRequestIsDeleted\" "
      "IS DISTINCT FROM TRUE");
  const int64_t ticket5 = count(
      "SELECT MIN(\"maintenanceTicketId\") FROM \"maintenanceTicket\" WHERE "
      "\"maintenanceTicketMaintenanceRequestId\" = ?",
      {request5});
  // The purge reaches the transfers through this ticket. With an id of 0 they would hang on no
  // demo record, and the checks below would say nothing.
  ASSERT_GT(ticket5, 0);
  // Makes a posted transfer on the stock demo's ticket. Both warehouses are 1, as the checks below
  // look at the status and the links and not at stock.
  const auto transfer = [&](const char* no) {
    return inst.insertID(
        "INSERT INTO \"stockTransfer\" (\"stockTransferDocumentNo\", \"stockTransferStatus\", "
        "\"stockTransferFromWarehouseId\", \"stockTransferToWarehouseId\", "
        "\"stockTransferMaintenanceTicketId\") VALUES (?, 'Posted', 1, 1, ?) RETURNING \"stockTransferId\"",
        {std::string(no), ticket5});
  };
  const int64_t approvedTransfer = transfer("ST-A");
  const int64_t freightTransfer = transfer("ST-F");
  // No journal entry 999 is inserted here; the filled column is enough for the purge to refuse the
  // transfer.
  exec("UPDATE \"stockTransfer\" SET \"stockTransferFreightJournalEntryId\" = 999 WHERE \"stockTransferId\" = ?",
       {freightTransfer});
  const int64_t material = count(
      "SELECT MIN(\"maintenanceMaterialRequestId\") FROM \"maintenanceMaterialRequest\" WHERE "
      "\"maintenanceMaterialRequestMaintenanceRequestId\" = ?",
      {request5});
  ASSERT_GT(material, 0);
  // The link is set on both sides, here from the material request to the transfer and below from
  // the transfer back to the request.
  exec(
      "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = 'Approved', "
      "\"maintenanceMaterialRequestStockTransferId\" = ? WHERE \"maintenanceMaterialRequestId\" = ?",
      {approvedTransfer, material});
  exec("UPDATE \"stockTransfer\" SET \"stockTransferMaintenanceMaterialRequestId\" = ? WHERE \"stockTransferId\" = ?",
       {material, approvedTransfer});
  // A stored file of a demo request, with no files database to reach.
  exec(
      "INSERT INTO \"maintenanceRequestDocument\" (\"maintenanceRequestDocumentMaintenanceRequestId\", "
      "\"maintenanceRequestDocumentFileId\") VALUES (?, 77)",
      {request5});
  // The main database stays in reach, so the purge goes on and just the stored file is left over.
  core::env::ScopedSet noFiles{"QORVAN_FILES_DATABASE", inst.install().root() + "/missing/FILES.FDB"};

  auto r = purge();
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json p = r.json()["data"]["purged"];
  // Falls back to an empty list when the key is missing, so the counts below fail with 0 instead
  // of throwing.
  const std::vector<std::string> guards = p.value("skippedGuard", std::vector<std::string>{});
  // Compares whole strings of the form kind, id and reason. A result of 1 says both that the guard
  // is listed and that it is not listed twice.
  const auto listed = [&](const std::string& g) { return std::count(guards.begin(), guards.end(), g); };
  EXPECT_EQ(listed("si:" + std::to_string(deposit) + ":hasReceiptAllocations"), 1) << p.dump();
  EXPECT_EQ(listed("si:" + std::to_string(cancelled) + ":softDelete"), 1) << p.dump();
  EXPECT_EQ(listed("st:" + std::to_string(approvedTransfer) + ":materialRequestBlocksUnpost"), 1) << p.dump();
  EXPECT_EQ(listed("st:" + std::to_string(freightTransfer) + ":freightJournalBlocksUnpost"), 1) << p.dump();
  // Matched by its start, since the rest of this entry is left open here.
  EXPECT_EQ(std::count_if(guards.begin(), guards.end(), [](const std::string& g) { return g.starts_with("files:"); }), 1)
      << p.dump();
  EXPECT_EQ(p["softDeletedFiles"], 0);
  // Of the two transfers, the one behind the approved material request is unposted although it is
  // listed; the one with the freight journal is not.
  EXPECT_EQ(p["unpostedStockTransfer"], 1);
  EXPECT_EQ(invoiceState(deposit), "Posted|" + depositNo + "|live");
  // Listed as not deleted, yet already renumbered: a cancelled invoice keeps its status and stays
  // live but gives up its number.
  EXPECT_EQ(invoiceState(cancelled), "Cancelled|SI-C1-SEED-PURGE-" + std::to_string(cancelled) + "|live");
  // The guarded documents do not hold back the requests themselves; each demo request is gone.
  EXPECT_EQ(liveRequests(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestDepositSalesInvoiceId\" = ?",
                  {deposit}),
            0)
      << "the request no longer points at the kept invoice";
  EXPECT_EQ(text("SELECT TRIM(\"stockTransferStatus\" || '|' || IIF(\"stockTransferIsDeleted\", 'deleted', 'live')) FROM "
                 "\"stockTransfer\" WHERE \"stockTransferId\" = ?",
                 {approvedTransfer}),
            "Draft|deleted");
  // The approval that stood in the way is turned into a rejection with the purge's own reason,
  // which fits the transfer above ending as a deleted draft.
  EXPECT_EQ(text("SELECT \"maintenanceMaterialRequestStatus\" || '|' || \"maintenanceMaterialRequestRejectReason\" FROM "
                 "\"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ?",
                 {material}),
            "Rejected|QORVAN_SEED_PURGE");
  EXPECT_EQ(text("SELECT TRIM(\"stockTransferStatus\" || '|' || IIF(\"stockTransferIsDeleted\", 'deleted', 'live')) FROM "
                 "\"stockTransfer\" WHERE \"stockTransferId\" = ?",
                 {freightTransfer}),
            "Posted|live");

  // A second run refuses the same records again and renames nothing twice.
  r = purge();
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(invoiceState(cancelled), "Cancelled|SI-C1-SEED-PURGE-" + std::to_string(cancelled) + "|live");
  const json again = r.json()["data"]["purged"];
  const std::vector<std::string> guards2 = again.value("skippedGuard", std::vector<std::string>{});
  // Still found on the second run, although no request points at this invoice any more.
  EXPECT_EQ(std::count(guards2.begin(), guards2.end(), "si:" + std::to_string(deposit) + ":hasReceiptAllocations"), 1)
      << again.dump();
}

// A failure in the cascade leaves every document the run had purged as it
// was.
TEST_F(SeedRoutes, AFailureInTheCascadeRollsTheDocumentsBack) {
  // A trigger makes the soft delete of the requests fail, a step that comes after documents were
  // purged. The states taken beforehand must be found unchanged afterwards.
  onboard("sales");
  ASSERT_EQ(seed({{"systemActivity", "salesMaintenance"}}).status, 200);
  const int64_t deposit = depositInvoice();
  const std::string before = invoiceState(deposit);
  ASSERT_EQ(before.substr(0, 7), "Posted|");
  const int64_t live = liveRequests();
  exec("CREATE EXCEPTION \"testCascadeDown\" 'cascade down'");
  // Fires its exception when a request changes from not deleted to deleted, and lets other updates
  // of the table pass. So the purge can work on the requests until it tries to delete one.
  exec(
      "CREATE TRIGGER \"testRefuseRequestDelete\" FOR \"maintenanceRequest\" BEFORE UPDATE AS BEGIN "
      "IF (NEW.\"maintenanceRequestIsDeleted\" AND OLD.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE) THEN "
      "EXCEPTION \"testCascadeDown\"; END");
  EXPECT_EQ(purge().status, 500);
  // Posted again under its old number, so the unposting, the renaming and the deletion of the
  // requests stand or fall together.
  EXPECT_EQ(invoiceState(deposit), before);
  EXPECT_EQ(liveRequests(), live);
  // Unposting deletes journal entries, so one left marked as deleted would mean that a part of the
  // purge had been kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryIsDeleted\" = TRUE"), 0);
  // The trigger has to go before the exception, because Firebird does not drop an exception that a
  // trigger still uses.
  exec("DROP TRIGGER \"testRefuseRequestDelete\"");
  exec("DROP EXCEPTION \"testCascadeDown\"");
  auto r = purge();
  ASSERT_EQ(r.status, 200) << r.res.body;
  // With the trigger gone the same purge succeeds and still finds the invoice to unpost, so the
  // failed run left nothing half done.
  EXPECT_EQ(r.json()["data"]["purged"]["unpostedSalesInvoice"], 1);
}

// The purge of the route and the one of a seed's pruning take turns: each
// document is unposted and renumbered once.
TEST_F(SeedRoutes, APurgeRacingASeedsPruningPurgesEachDocumentOnce) {
  // Starts a purge through its route and a restaurant seed, which prunes the workshop's
  // demonstration, at the same moment. Either may get to the documents first; the outcome has to
  // be the same.
  onboard("sales");
  for (int round = 0; round < 3; ++round) {
    // Seeds the demonstration anew in each round, since the round before removed it.
    ASSERT_EQ(seed({{"systemActivity", "salesMaintenance"}}).status, 200) << round;
    const int64_t deposit = depositInvoice();
    ASSERT_GT(deposit, 0) << round;
    const std::string number =
        text("SELECT \"salesInvoiceDocumentNo\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {deposit});
    // Each thread fills its own reply, and the test reads the two after both joins and not
    // earlier.
    ts::Reply byRoute, bySeed;
    std::thread a([&] { byRoute = purge(); });
    std::thread b([&] { bySeed = seed({{"systemActivity", "restaurant"}}); });
    a.join();
    b.join();
    ASSERT_EQ(byRoute.status, 200) << byRoute.res.body;
    ASSERT_EQ(bySeed.status, 200) << bySeed.res.body;
    // Holds whichever side came first. A second pass over the same invoice would show as a second
    // marker in its number.
    EXPECT_EQ(invoiceState(deposit), "Draft|" + number + "-SEED-PURGE-" + std::to_string(deposit) + "|deleted") << round;
    EXPECT_EQ(liveRequests(), 0) << round;
    // One unposting: the invoice's journal entries were deleted once.
    EXPECT_LE(byRoute.json()["data"]["purged"]["unpostedSalesInvoice"].get<int>(), 1) << round;
  }
}

// The first run of a template made by the default bootstrap, for the
// restaurant with its samples: the catalogue written and the other
// activities' samples pruned in the same transaction.
TEST_F(SeedRoutes, FirstRunSeedsTheRestaurantCatalogue) {
  core::env::ScopedSet name{"QORVAN_DEFAULT_ADMIN_USERNAME", std::string("tadmin")};
  core::env::ScopedSet password{"QORVAN_DEFAULT_ADMIN_PASSWORD", std::string("template-pw")};
  setup::WarmupCoreSchemas(inst.ctx(), inst.db(), api::warmupSteps(api::serverModules()));
  install::ApplyDefaultBootstrap(inst.ctx(), inst.db(), install::serverBootstrapSteps());
  // The route called below is the one for a pending first run, so the test makes sure that the
  // bootstrap left the database in that state.
  ASSERT_TRUE(setup::installsettings::IsFirstRunPending(inst.ctx(), inst.db()));
  // Planted by hand as a sample of another activity; choosing the restaurant below has to prune
  // it.
  exec("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('ITEM-PH-T1', 'A pharmacy sample')");
  const int64_t country = call("GET", "/setup/countries").json()["items"].at(0)["id"].get<int64_t>();
  // Asks for the sample items but does not mention the operational defaults. The dining table
  // checked at the end shows that the operational rows are written all the same.
  const json b = {{"companyName", "Acme"},   {"systemActivity", "restaurant"},
                  {"currencyTxt", "EGP"},    {"currencySymbol", "LE"},
                  {"currencyValue", 1},      {"countryId", country},
                  {"adminUsername", "boss"}, {"adminPassword", "n3w-pw"},
                  {"onboardingToken", "T"},  {"seedSampleItems", true}};
  auto r = call("PUT", "/setup/first-run", b.dump());
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["data"]["seedSampleItemsApplied"], true);
  EXPECT_GT(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" STARTING WITH 'ITEM-RST-' AND \"itemIsDeleted\" IS "
                  "DISTINCT FROM TRUE"),
            0);
  // The row is still in the table, marked as deleted, so pruning flags samples and does not erase
  // them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" = 'ITEM-PH-T1' AND \"itemIsDeleted\" = TRUE"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTable\" WHERE \"diningTableCode\" = 'TBL-01' AND "
                  "\"diningTableIsDeleted\" IS DISTINCT FROM TRUE"),
            1);
}

}  // namespace
}  // namespace qorvan::seedtest

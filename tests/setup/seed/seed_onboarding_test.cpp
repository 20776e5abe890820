// The seed through its roads: onboarding through the real route table on a
// fresh embedded pair, the warm-up afterwards, and the template bootstrap
// that the first run and the template deployment then accept.
#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "db/schema.hpp"
#include "installation/first_run_check.hpp"
#include "installation/manifest.hpp"
#include "installation/operational_db_probe.hpp"
#include "setup/warmup.hpp"
#include "setup/seed/seed_fixture.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

namespace qorvan::seedtest {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

// Tests here post one onboarding through the router and then read the database behind it directly
// through inst, so the checks see stored rows rather than what the reply claims. The members build
// on each other: inst and the router are both made from app.
class SeedOnboarding : public ::testing::Test {
 protected:
  // The manifest has to be on disk before the first request. It marks onboarding and the first run
  // as pending and holds the token "T", the same one onboard() posts; the two must be changed
  // together.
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
  // The last octet is the running call number, so no two requests of a test share an address. A
  // test here makes two calls, the country list and the onboarding, which get 1 and 2.
  ts::Reply call(const std::string& method, const std::string& path, const std::string& body = {}) {
    const auto n = ++calls;
    ts::Call c{.method = method, .target = "/api/v1" + path, .body = body, .remote_ip = "127.0.3." + std::to_string(n)};
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    return ts::serve(*router, c);
  }
  // The country id is read from the route because the ids belong to the database of this run. With
  // an empty list at(0) throws, so the test stops there instead of posting a request without a
  // country.
  ts::Reply onboard(const std::string& activity) {
    const int64_t country = call("GET", "/setup/countries").json()["items"].at(0)["id"].get<int64_t>();
    const json b = {{"companyName", "شركة النور"},    {"systemActivity", activity}, {"currencyTxt", "ريال"},
                    {"currencySymbol", "ر.س"},        {"currencyValue", 1},         {"countryId", country},
                    {"adminUsername", "owner"},       {"adminPassword", "s3cret"},  {"onboardingToken", "T"},
                    {"seedOperationalDefaults", true}};
    return call("POST", "/setup/onboarding", b.dump());
  }
  // Reads the first column of the first row. A missing row and a NULL both come out as 0, so a 0
  // here does not tell the two apart.
  int64_t count(const std::string& sql, db::Params p = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, p);
    return r && !r->is_null(0) ? r->get_int64(0) : 0;
  }

  api::App app;
  // Declared after app, which it is built from, and before the router. Members are destroyed in
  // reverse order, so the router goes first and app last.
  ts::SignInInstall inst{app, false};
  std::unique_ptr<http::Router> router;
  int calls = 0;
};

// The queries join over the stored links and do not stop at the rows themselves. With inner joins,
// a link that is NULL or points at another row drops the row, and the count is 0 instead of 1; a
// row seeded twice gives 2.
TEST_F(SeedOnboarding, SalesOnboardingLeavesADatabaseReadyForDailyWork) {
  auto r = onboard("sales");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json d = r.json()["data"];
  EXPECT_EQ(d["seedOperationalApplied"], true);
  // Taken from the reply, so the later queries test links to the very branch this onboarding made.
  const int64_t branch = d["branchId"];
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"costCenter\" WHERE \"costCenterTxt\" = 'مركز التكلفة الرئيسي'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"department\" WHERE \"departmentCode\" = 'MAIN' "
                  "AND \"departmentShowInBooking\" = TRUE"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bank\" WHERE \"bankCode\" = 'MAIN'"), 1);
  // The cash box counts when its ledger card is the one coded 111; a box booked on another card
  // would give 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bankAccount\" a JOIN \"accountCard\" c ON c.\"accountCardId\" = "
                  "a.\"bankAccountAccountCardGLId\" WHERE a.\"bankAccountName\" = 'الخزنة الرئيسية' "
                  "AND c.\"accountCardCode\" = '111' AND a.\"bankAccountFormType\" = 'صندوق مالية (خزنة)'"),
            1);
  EXPECT_EQ(count(
                "SELECT COUNT(*) FROM \"tax\" t JOIN \"accountCard\" c ON c.\"accountCardId\" = t.\"taxAccountCardId\" "
                "WHERE t.\"taxTxt\" = 'ضريبة مخرجات 15%' AND c.\"accountCardCode\" = '212' AND t.\"taxType\" = 'sales'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"branch\" b JOIN \"warehouse\" w ON w.\"warehouseId\" = "
                  "b.\"branchDefaultWarehouseId\" JOIN \"tax\" t ON t.\"taxId\" = b.\"branchTaxId\" "
                  "WHERE b.\"branchId\" = ? AND w.\"warehouseCode\" = 'MAIN' AND t.\"taxTxt\" = 'ضريبة مخرجات 15%'",
                  {branch}),
            1);
  // Follows user 1 to the employee account, from there to its card 116-001, and separately to the
  // main department and the new branch. One broken link in the chain is enough for a 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" u JOIN \"account\" a ON a.\"accountId\" = u.\"userEmployeeAccountId\" "
                  "JOIN \"accountCard\" c ON c.\"accountCardId\" = a.\"accountAccountCardId\" "
                  "JOIN \"department\" d ON d.\"departmentId\" = u.\"userDepartmentId\" "
                  "WHERE u.\"userId\" = 1 AND a.\"accountCode\" = 'EMP-DEMO' AND c.\"accountCardCode\" = '116-001' "
                  "AND d.\"departmentCode\" = 'MAIN' AND u.\"userBranchId\" = ?",
                  {branch}),
            1);
  // The tenders went to the branch and only the cash one is the default.
  EXPECT_GT(count("SELECT COUNT(*) FROM \"paymentMethod\" WHERE \"payMethodBranchId\" = ?", {branch}), 0);
  // Exactly one default per branch, whatever the number of payment methods; the check above leaves
  // that number open.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"paymentMethod\" WHERE \"payMethodIsDefault\" = TRUE AND \"payMethodBranchId\" = ?",
            {branch}),
      1);

  // The start-up warm-up afterwards runs no DDL.
  auto steps = api::warmupSteps(api::serverModules());
  setup::WarmupCoreSchemas(inst.ctx(), inst.db(), steps);
  // Read after a first warm-up, so schema statements that pass still had to run are not held
  // against the second one. The counter belongs to no handle, so it is compared with its earlier
  // value and not with 0.
  const uint64_t ddl = db::schemaDDLCount();
  setup::WarmupCoreSchemas(inst.ctx(), inst.db(), steps);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

TEST_F(SeedOnboarding, RestaurantOnboardingSeatsTheFirstTable) {
  auto r = onboard("restaurant");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["data"]["seedOperationalApplied"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"diningTable\" WHERE \"diningTableCode\" = 'TBL-01'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"bankAccount\" WHERE \"bankAccountName\" = 'الخزنة الرئيسية'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"productionCenter\" WHERE \"productionCenterCode\" = 'PC-MAIN'"), 1);
  // The till opens on the branch's first shift, and the staff's roles are there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"workShift\" WHERE \"workShiftCode\" = 'WS-MAIN'"), 1);
  // Three names and a count of 3: a missing role gives 2, a doubled one 4. IS DISTINCT FROM TRUE
  // also counts rows whose deletion flag is NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRole\" WHERE \"userRoleTxt\" IN ('نادل', 'مطبخ', 'كاشير مطعم') "
                  "AND \"userRoleIsDeleted\" IS DISTINCT FROM TRUE"),
            3);
}

// Works without the fixture: it has its own temporary install and handle, and calls the bootstrap
// directly, with no router or request between.
TEST(SeedTemplate, TheBootstrappedTemplatePassesTheFirstRunAndDeploymentChecks) {
  core::env::ScopedSet key{"QORVAN_USER_IDENTITY_KEY", "template-seed-test-key"};
  core::env::ScopedSet name{"QORVAN_DEFAULT_ADMIN_USERNAME", "admin"};
  core::env::ScopedSet password{"QORVAN_DEFAULT_ADMIN_PASSWORD", "Templ@te-1"};
  // Run once the key is set and again as the last step, so that identity state is not carried in
  // from an earlier test or out to a later one.
  auth::ResetUserIdentityForTest();
  testsupport::TempInstall inst;
  const core::Context ctx = core::Context::background();
  auto db = inst.open_main();
  // As the template commands do: the schema warm-up, then the bootstrap.
  setup::WarmupCoreSchemas(ctx, db, api::warmupSteps(api::serverModules()));
  install::ApplyDefaultBootstrap(ctx, db, install::serverBootstrapSteps());
  EXPECT_NO_THROW(setup::validateFirstRunBootstrapConn(ctx, db));
  try {
    // Caught by hand so that a failure reports the text of the error. ADD_FAILURE does not end the
    // test, so the row checks below still run.
    setup::validateOperationalDatabaseConn(ctx, db);
  } catch (const core::Error& e) {
    ADD_FAILURE() << e.text();
  }
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'")->get_int64(0), 1);
  // The template asks for no demo item.
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" = 'ITEM-DEMO'")->get_int64(0), 0);
  // A second bootstrap finds the seed done.
  install::ApplyDefaultBootstrap(ctx, db, install::serverBootstrapSteps());
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"bankAccount\" WHERE \"bankAccountName\" = 'الخزنة الرئيسية'")
                ->get_int64(0),
            1);
  // Closed while the temporary install still exists; inst is destroyed at the end of the test.
  db->close();
  auth::ResetUserIdentityForTest();
}

}  // namespace
}  // namespace qorvan::seedtest

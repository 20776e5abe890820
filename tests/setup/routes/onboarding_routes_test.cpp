// Onboarding and the first run through the real route table, on a fresh
// embedded database pair made the process's installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/full_access.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "org/departments.hpp"
#include "setup/onboarding/wizard_routes.hpp"
#include "installation/install_settings.hpp"
#include "installation/manifest.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

// Base of the fixtures below. Requests go through the router as a client's would, while count and
// row read the same database directly, so a test can compare what a reply says with what was
// stored.
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }

  // Each call from its own loopback address, so the routes' limits of 5 a
  // minute never meet unless a test means them to.
  ts::Reply call(const std::string& method, const std::string& path, const std::string& body = {}, std::string ip = {}) {
    if (ip.empty()) {
      const auto n = ++calls;
      ip = "127.0." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
    }
    ts::Call c{.method = method, .target = "/api/v1" + path, .body = body, .remote_ip = ip};
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    return ts::serve(*router, c);
  }
  // Joins status and message into one text such as "409 usernameExists", so a single comparison
  // checks both.
  static std::string refusal(const ts::Reply& r) { return ts::statusAndMessage(r); }

  // Takes the id from the route's own list instead of assuming a number; place is the position in
  // that list, and at() throws if the list is shorter.
  int64_t countryID(size_t place = 0) {
    auto r = call("GET", "/setup/countries");
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["items"].at(place)["id"].get<int64_t>();
  }
  std::string manifestPath() const { return inst.install().root() + "/install.json"; }
  // Replaces the manifest of the test's installation. OnboardingPending is set whatever the
  // arguments are; the token is what a request's onboardingToken is then compared with.
  void writeManifest(const std::string& token, bool firstRunPending) {
    setup::Manifest m;
    m.InstallDir = inst.install().root();
    m.SystemFolder = m.InstallDir + "/data";  // the pair of the test
    m.OnboardingPending = true;
    m.FirstRunPending = firstRunPending;
    m.OnboardingToken = token;
    setup::WriteFile(manifestPath(), m);
  }
  // Any status but 200 reads as a failed sign-in, so the fresh address that call picks matters: a
  // reply from the rate limit would look the same as a wrong password.
  bool signsIn(const std::string& username, const std::string& password) {
    return call("POST", "/auth/login", inst.loginBody(username, password).dump()).status == 200;
  }
  // Reads the first column of the first row without checking that there is one. COUNT gives a row
  // in every case; a plain SELECT passed here must be sure to match.
  int64_t count(const std::string& sql, db::Params params = {}) {
    return inst.db()->query_row(inst.ctx(), sql, params)->get_int64(0);
  }
  std::optional<db::Row> row(const std::string& sql, db::Params params = {}) {
    return inst.db()->query_row(inst.ctx(), sql, params);
  }

  // The order of these members matters. inst is built from app, and the router is made from app
  // later in SetUp; as members are destroyed in reverse, the router goes first and app last.
  api::App app;
  ts::SignInInstall inst{app, false};
  std::unique_ptr<http::Router> router;
  int calls = 0;
};

class Onboarding : public Wizard {
 protected:
  json body() {
    // Looked up on first use and then kept, with 0 meaning not yet known. The first body() of a
    // test therefore sends a request of its own, which needs the router to be there.
    if (!country) country = countryID();
    // The blanks around the company, user name and password are deliberate input: the tests expect
    // them trimmed, so " Owner " with " s3cret " later signs in as owner with s3cret.
    return {{"companyName", " شركة النور "}, {"systemActivity", "Sales"},   {"currencyTxt", "EGP"},
            {"currencySymbol", "ج.م"},       {"currencyValue", 0},          {"countryId", country},
            {"adminUsername", " Owner "},    {"adminPassword", " s3cret "}, {"onboardingToken", "T"}};
  }
  ts::Reply onboard(const json& b, const std::string& ip = {}) {
    return call("POST", "/setup/onboarding", b.dump(), ip);
  }
  int64_t country = 0;
};

TEST_F(Onboarding, MakesAnInstallationTheAdministratorSignsInTo) {
  writeManifest("T", true);
  const json b = body();
  // The time is printed for information and no limit is set on it.
  const auto started = std::chrono::steady_clock::now();
  auto r = onboard(b);
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << "one onboarding on a fresh embedded pair took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json d = r.json()["data"];
  EXPECT_EQ(d["systemActivity"], "sales");
  EXPECT_EQ(d["seedOperationalApplied"], false);
  EXPECT_EQ(d["seedSampleItemsApplied"], false);
  // The ids in the reply are used to find the rows below, so the reply is checked against the
  // database and not just for its shape.
  const int64_t branchID = d["branchId"], currencyID = d["currencyId"];

  auto branch =
      row("SELECT \"branchCode\", \"branchTxt\", \"branchCompanyInfoEn\", \"branchDefaultCurrencyId\", "
          "\"branchCountryId\" FROM \"branch\" WHERE \"branchId\" = ?",
          {branchID});
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->get_string(0), "MAIN");
  EXPECT_EQ(branch->get_string(1), "شركة النور");  // named after the company
  EXPECT_EQ(branch->get_string(2), "شركة النور");
  EXPECT_EQ(branch->get_int64(3), currencyID);
  EXPECT_EQ(branch->get_int64(4), country);
  // A rate of 0 is stored as 1.
  EXPECT_EQ(row("SELECT \"currencyValue\" FROM \"currency\" WHERE \"currencyId\" = ?", {currencyID})->get_decimal(0),
            core::Decimal::from_int(1));
  auto admin =
      row("SELECT r.\"userRoleTxt\", r.\"userRoleFullAccess\", p.\"userPermissionCode\", u.\"userBranchId\" "
          "FROM \"user\" u JOIN \"userRole\" r ON r.\"userRoleId\" = u.\"userRoleId\" "
          "JOIN \"userPermission\" p ON p.\"userPermissionId\" = u.\"userPermissionId\" WHERE u.\"userId\" = 1");
  // The joins are inner ones, so a missing role or permission for user 1 would give no row at all
  // and stop the test here.
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->get_string(0), "Administrator");
  EXPECT_TRUE(admin->get_bool(1));
  EXPECT_EQ(admin->get_string(2), "admin.full");
  EXPECT_EQ(admin->get_int64(3), branchID);

  // The name was sent as " Owner ", so this holds just if sign-in or storage disregards both the
  // blanks and the letter case.
  EXPECT_TRUE(signsIn("owner", "s3cret"));
  const setup::Manifest m = setup::ReadFile(manifestPath());
  EXPECT_FALSE(m.OnboardingPending);
  EXPECT_TRUE(m.OnboardingToken.empty());
  // Equality, not a subset: the rewritten manifest must be readable and writable by its owner and
  // carry no other right.
  EXPECT_EQ(std::filesystem::status(manifestPath()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(m.FirstRunPending);  // untouched
  // Sends the same body again. The manifest's token has been cleared by now, and the answer still
  // names the finished onboarding and not the token.
  EXPECT_EQ(refusal(onboard(b)), "409 setup.onboardingAlreadyComplete");
  // The manifest still says that the first run is pending, so this refusal cannot come from that
  // flag: finishing the onboarding by hand leaves no first run to do.
  EXPECT_EQ(refusal(call("GET", "/setup/first-run")), "409 setup.firstRunAlreadyComplete");
}

TEST_F(Onboarding, Refusals) {
  writeManifest("T", false);
  inst.addUser({.username = "first", .password = "pw"});  // user 1 may keep its name
  // This is user 2. Onboarding writes user 1, so a name held by any other user is a conflict, and
  // "TAKEN" in the table shows that letter case does not matter.
  inst.addUser({.username = "taken", .password = "pw"});
  // A null change sends the standard body, an empty ip picks a fresh loopback address, and notJson
  // replaces the body with text that cannot be parsed. Two values sit just past a limit: a
  // password of 73 bytes, and country 2^63, one more than a signed 64-bit integer holds, which
  // must be reported as not found and not wrap to a negative id.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string want;
    const char* ip = "";
    bool notJson = false;
  } cases[] = {
      {"another machine, before the body", nullptr, "403 setup.onboardingLocalOnly", "10.0.0.7", true},
      {"not JSON", nullptr, "400 invalidBody", "", true},
      {"a text member of another type", [](json& b) { b["companyName"] = 5; }, "400 invalidBody"},
      {"no company", [](json& b) { b["companyName"] = "  "; }, "400 setup.companyRequired"},
      {"country 0", [](json& b) { b["countryId"] = 0; }, "400 setup.countryRequired"},
      {"no user name", [](json& b) { b.erase("adminUsername"); }, "400 usernameRequired"},
      {"no password", [](json& b) { b["adminPassword"] = "   "; }, "400 passwordRequired"},
      {"a password over 72 bytes", [](json& b) { b["adminPassword"] = std::string(73, 'p'); }, "400 passwordTooLong"},
      {"no currency symbol", [](json& b) { b["currencySymbol"] = ""; }, "400 setup.currencyRequired"},
      {"token with a blank", [](json& b) { b["onboardingToken"] = " T"; }, "403 setup.onboardingTokenInvalid"},
      {"no token", [](json& b) { b.erase("onboardingToken"); }, "403 setup.onboardingTokenInvalid"},
      {"unknown activity", [](json& b) { b["systemActivity"] = "x"; }, "400 setup.activityRequired"},
      {"unknown country", [](json& b) { b["countryId"] = 999; }, "400 country.notFound"},
      {"a country beyond any id", [](json& b) { b["countryId"] = uint64_t(1) << 63; }, "400 country.notFound"},
      {"another user's name", [](json& b) { b["adminUsername"] = "TAKEN"; }, "409 usernameExists"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one change does not carry over to the next.
    json b = body();
    if (c.change) c.change(b);
    auto r = call("POST", "/setup/onboarding", c.notJson ? "{not json" : b.dump(), c.ip);
    EXPECT_EQ(refusal(r), c.want) << c.name;
  }
  // One look after the whole table is enough, because a single request that slipped through would
  // have set the mark for good.
  EXPECT_FALSE(setup::installsettings::IsOnboardingComplete(inst.ctx(), inst.db()));
  // The limit: five a minute from one address.
  for (int i = 1; i <= 6; ++i) {
    // The fixed address makes these six requests count together. Requests 1 to 5 get 400 for their
    // body and the sixth gets 429, so refused requests use up the allowance too.
    auto r = call("POST", "/setup/onboarding", "{not json", "127.0.99.1");
    EXPECT_EQ(r.status, i <= 5 ? 400 : 429) << i;
  }
}

// A seed whose first step after the commit fails once.
setup::OperationalSeed failingOnce(std::shared_ptr<int> failures) {
  // Builds the seed for the wizard's routes with one step replaced. The counter is shared with the
  // test and captured by value, so it lives as long as the handler that holds the step.
  setup::OperationalSeed seed;
  // The old value is compared before the increment takes effect: the first call sees 0 and throws,
  // the second sees 1 and passes.
  seed.finalizeOperationalSeedPaymentMethods = [failures](const core::Context&, const setup::DB&) {
    if ((*failures)++ == 0) throw core::Error("injected failure after the commit");
  };
  return seed;
}

TEST_F(Onboarding, FindsBeforeItInsertsAndARepeatCompletes) {
  // Rows an earlier, half-done attempt or an operator left.
  org::ensureCurrencySchema(inst.ctx(), inst.db());
  auth::ensureUserRoleFullAccessSchema(inst.ctx(), inst.db());
  // The request below names the same currency with another symbol and another rate, so the checks
  // at the end can tell a row that was kept from one that was overwritten.
  const int64_t egp = inst.insertID(
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
      "VALUES ('EGP', 'E£', 48.5, 0) RETURNING \"currencyId\"");
  // Put in without full access, so that onboarding has to find this role by its name.
  const int64_t role = inst.insertID(
      "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") VALUES ('Administrator', FALSE) "
      "RETURNING \"userRoleId\"");
  // No manifest token: any token passes.
  auto failures = std::make_shared<int>(0);
  // A copy of the module table is changed, and in it just the handler of this one route. Its
  // method, limits and origin rules stay those of the server.
  api::Modules modules = api::serverModules();
  const setup::WizardRoutes wizard = setup::wizardRoutes(failingOnce(failures));
  for (auto& m : modules) {
    for (auto& r : m.routes) {
      if (r.path == "/setup/onboarding") r.handler = wizard.postOnboarding;
    }
  }
  // Replaces the router made in SetUp, which still leads to the plain handler.
  router = api::NewRouter(app, false, modules);

  json b = body();
  // Must match the stored 'EGP' after trimming and without regard to case, or a second currency
  // would be inserted.
  b["currencyTxt"] = " egp ";
  b["currencySymbol"] = "LE";
  b["currencyValue"] = 2;
  b["branchName"] = "الفرع الرئيسي";
  b["onboardingToken"] = "anything";
  b["seedOperationalDefaults"] = true;
  b["seedSampleItems"] = true;
  auto first = onboard(b);
  // The injected step throws after the commit, so the rows are already in the database when the
  // client gets its 500. The completion mark is not set, which is what lets the same request be
  // sent again.
  EXPECT_EQ(first.status, 500) << first.res.body;
  EXPECT_FALSE(setup::installsettings::IsOnboardingComplete(inst.ctx(), inst.db()));
  // The repeat meets rows from the operator and rows from the first attempt. The counts below stay
  // at one because each is found before an insert is tried.
  auto again = onboard(b);
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(again.json()["data"]["currencyId"], egp);
  EXPECT_EQ(again.json()["data"]["seedOperationalApplied"], true);
  EXPECT_EQ(again.json()["data"]["seedSampleItemsApplied"], true);

  auto currency = row("SELECT \"currencyTxt2\", \"currencyValue\" FROM \"currency\" WHERE \"currencyId\" = ?", {egp});
  EXPECT_EQ(currency->get_string(0), "E£");
  // Decimals are given in millionths here, so 48'500'000 is the stored 48.5; the 2 of the request
  // was not written.
  EXPECT_EQ(currency->get_decimal(1), core::Decimal::from_micros(48'500'000));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"currency\" WHERE LOWER(TRIM(\"currencyTxt\")) = 'egp'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"branch\""), 1);
  EXPECT_EQ(row("SELECT \"branchTxt\", \"branchCompanyInfoAr\" FROM \"branch\"")->get_string(0), "الفرع الرئيسي");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRole\" WHERE LOWER(\"userRoleTxt\") = 'administrator'"), 1);
  // The role that was there is the administrator's (the token reconcile
  // then gives it full access, as every sign-in does for that name).
  EXPECT_EQ(count("SELECT \"userRoleId\" FROM \"user\" WHERE \"userId\" = 1"), role);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionCode\" = 'admin.full'"), 1);
  // Two passes over the same role and permission must leave one link between them, not two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"rolePermissionLink\" WHERE \"rolePermissionLinkRoleId\" = ?", {role}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"country\""), 22);
}

TEST_F(Onboarding, FourAtOneMomentOneWinsAndTheOthersFindItDone) {
  // No manifest token: any token passes, so each request reaches the step.
  const json b = body();
  // Sized in advance so that each thread writes its own element and the vector never grows while
  // they run; no lock is needed.
  std::vector<ts::Reply> replies(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    // Separate addresses keep the limit of five a minute out of the picture. Naming them also
    // keeps call from touching its counter, which has no lock.
    const std::string ip = "127.0.77." + std::to_string(i + 1);
    // The index and address are copied because they change with the loop. The rest is taken by
    // reference and outlives the threads, which are joined before it is used.
    threads.emplace_back([&, i, ip] { replies[i] = onboard(b, ip); });
  }
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& r : replies) {
    if (r.status == 200) {
      ++ok;
      continue;
    }
    // A loser must get the same answer as a late request, not a database error from the collision.
    EXPECT_EQ(refusal(r), "409 setup.onboardingAlreadyComplete") << r.res.body;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(setup::installsettings::IsOnboardingComplete(inst.ctx(), inst.db()));
  // The status codes alone would not show a loser that inserted rows before it was refused; these
  // counts do.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"branch\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"currency\" WHERE LOWER(TRIM(\"currencyTxt\")) = 'egp'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRole\" WHERE LOWER(\"userRoleTxt\") = 'administrator'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionCode\" = 'admin.full'"), 1);
  EXPECT_TRUE(signsIn("owner", "s3cret"));
}

TEST_F(Onboarding, WritesUserOneWhateverUsersThereAre) {
  // Takes ids 1 to 9. The delete below frees id 1 while the later ids stay in use, so onboarding
  // must insert that exact id and not the next free one.
  for (int i = 1; i <= 9; ++i) inst.addUser({.username = "user" + std::to_string(i), .password = "pw"});
  inst.db()->exec(inst.ctx(), "DELETE FROM \"user\" WHERE \"userId\" = 1");
  ASSERT_EQ(onboard(body()).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = 1 AND \"userIsDeleted\" = FALSE"), 1);
  // Writing id 1 explicitly must leave the id sequence where it was. Had it been set back to 1,
  // the next user would be given 2, which is in use.
  EXPECT_EQ(inst.addUser({.username = "next", .password = "pw"}), 10);
  EXPECT_TRUE(signsIn("owner", "s3cret"));
}

TEST_F(Onboarding, UndeletesASoftDeletedUserOne) {
  ASSERT_EQ(inst.addUser({.username = "old-admin", .password = "old"}), 1);
  // No WHERE is needed, as user 1 is the one user in the table.
  inst.db()->exec(inst.ctx(), "UPDATE \"user\" SET \"userIsDeleted\" = TRUE, \"userIsActive\" = FALSE");
  ASSERT_EQ(onboard(body()).status, 200);
  auto u = row("SELECT \"userIsDeleted\", \"userIsActive\" FROM \"user\" WHERE \"userId\" = 1");
  EXPECT_FALSE(u->get_bool(0));
  EXPECT_TRUE(u->get_bool(1));
  // The deleted row is taken over, not joined by a second one; its old name and password stop
  // working, as the last check shows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\""), 1);
  EXPECT_TRUE(signsIn("owner", "s3cret"));
  EXPECT_FALSE(signsIn("old-admin", "old"));
}

// A database deployed from the template: a branch with its country and
// currency, the main warehouse and department, user 1 with the template's
// name and password, onboarding done and the first run not.
class FirstRun : public Wizard {
 protected:
  void SetUp() override {
    // Comes first because it makes the router, which countryID needs. The schema calls must in
    // turn come before the inserts into their tables.
    Wizard::SetUp();
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    // The second country of the list, so a form that merely showed the first one would not match.
    country = countryID(1);
    org::ensureCurrencySchema(ctx, db);
    org::ensureBranchSchema(ctx, db);
    org::ensureDepartmentSchema(ctx, db);
    stock::ensureWarehouseSchema(ctx, db);
    const int64_t currency = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
        "VALUES ('SAR', 'ر.س', 1, 0) RETURNING \"currencyId\"");
    // The English company name is left empty, so the form has to fill it from branchTxt.
    inst.insertID(
        "INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\", \"branchCompanyInfoEn\", \"branchDefaultCurrencyId\", "
        "\"branchCountryId\") VALUES ('MAIN', 'Template Co', '', ?, ?) RETURNING \"branchId\"",
        {currency, country});
    // A template made before warehouse names and codes were unique holds
    // two main warehouses, and no index over them.
    for (const char* index : {"IX_warehouse_liveTxt", "IX_warehouse_liveCode"}) {
      // ensureWarehouseSchema has just made these indexes. They must go before the inserts below,
      // as both warehouses carry the same code ' Main '.
      db->exec(ctx, "DROP INDEX \"" + std::string(index) + "\"");
    }
    // The order counts: the form is expected to show "Main store", the first of the two, while a
    // replacement renames both.
    for (const char* name : {"Main store", "Second main"}) {
      inst.insertID(
          "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\") VALUES (' Main ', ?) "
          "RETURNING \"warehouseId\"",
          {std::string(name)});
    }
    inst.insertID(
        "INSERT INTO \"department\" (\"departmentCode\", \"departmentTxt\") VALUES ('MAIN', 'Main dept') "
        "RETURNING \"departmentId\"");
    // The first run rewrites user 1, so the template's administrator must get exactly that id.
    ASSERT_EQ(inst.addUser({.username = "tadmin", .password = "template-pw"}), 1);
    // The activity is left blank, and the form is expected to offer "sales" for it.
    setup::installsettings::MarkOnboardingComplete(ctx, db, "");
    writeManifest("T", true);
  }
  json body() const {
    // Names no warehouse or department, so the default names are used for both unless a test adds
    // them.
    return {{"companyName", "Acme"},   {"systemActivity", "restaurant"},
            {"currencyTxt", "EGP"},    {"currencySymbol", "LE"},
            {"currencyValue", 0},      {"countryId", country},
            {"adminUsername", "boss"}, {"adminPassword", "n3w-pw"},
            {"onboardingToken", "T"}};
  }
  ts::Reply put(const json& b) { return call("PUT", "/setup/first-run", b.dump()); }

  // As members these two are set before SetUp runs and last until the fixture is destroyed, so
  // every request of a test sees them. They match the name and password given to user 1.
  core::env::ScopedSet templateName{"QORVAN_DEFAULT_ADMIN_USERNAME", std::string("tadmin")};
  core::env::ScopedSet templatePassword{"QORVAN_DEFAULT_ADMIN_PASSWORD", std::string("template-pw")};
  int64_t country = 0;
};

TEST_F(FirstRun, ShowsTheTemplate) {
  auto r = call("GET", "/setup/first-run");
  ASSERT_EQ(r.status, 200) << r.res.body;
  json d = r.json()["data"];
  json countries = d["countries"];
  // Taken out so that the rest can be compared as one whole object, where a missing or an extra
  // member fails; the list itself is compared with the countries route below.
  d.erase("countries");
  EXPECT_EQ(d, json({{"companyName", "Template Co"},
                     {"companyNameEn", "Template Co"},
                     {"departmentName", "Main dept"},
                     {"warehouseName", "Main store"},
                     {"systemActivity", "sales"},
                     {"currencyTxt", "SAR"},
                     {"currencySymbol", "ر.س"},
                     {"currencyValue", 1.0},
                     {"countryId", country},
                     {"adminUsernameSuggested", "tadmin"}}));
  EXPECT_EQ(countries, call("GET", "/setup/countries").json()["items"]);
  EXPECT_EQ(countries.size(), 22u);
}

TEST_F(FirstRun, RefusedUntilTheTemplateIsComplete) {
  // Clears the mark behind the application's back. In this state the two methods answer
  // differently: GET says there is no first run to do, PUT says the template is not complete.
  inst.db()->exec(inst.ctx(), "UPDATE \"installSetting\" SET \"installSettingOnboardingComplete\" = FALSE");
  ASSERT_FALSE(setup::installsettings::IsOnboardingComplete(inst.ctx(), inst.db()));
  EXPECT_EQ(refusal(call("GET", "/setup/first-run")), "409 setup.firstRunAlreadyComplete");
  EXPECT_EQ(refusal(put(body())), "409 setup.firstRunBootstrapIncomplete");

  // Sets the mark again so that the deleted warehouses are the one thing missing in the second
  // half. Both methods then give the same code.
  setup::installsettings::MarkOnboardingComplete(inst.ctx(), inst.db(), "");
  inst.db()->exec(inst.ctx(), "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE");
  EXPECT_EQ(refusal(call("GET", "/setup/first-run")), "409 setup.firstRunBootstrapIncomplete");
  EXPECT_EQ(refusal(put(body())), "409 setup.firstRunBootstrapIncomplete");
}

TEST_F(FirstRun, ReplacesTheTemplatesNamesAndPassword) {
  // Kept so that the refused attempts can be shown to have left the stored password untouched.
  const std::string templateHash = row("SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = 1")->get_string(0);
  // The last value equals the template's password once trimmed. Keeping that password is refused
  // with the same code as giving none.
  for (const char* password : {"", "  ", " template-pw "}) {
    json b = body();
    b["adminPassword"] = password;
    EXPECT_EQ(refusal(put(b)), "400 passwordRequired") << "[" << password << "]";
  }
  // Nothing changed.
  EXPECT_EQ(row("SELECT \"branchTxt\" FROM \"branch\"")->get_string(0), "Template Co");
  EXPECT_EQ(row("SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = 1")->get_string(0), templateHash);
  EXPECT_TRUE(setup::installsettings::IsFirstRunPending(inst.ctx(), inst.db()));

  json b = body();
  // A blank name counts as not given, so the default warehouse name is expected below.
  b["warehouseName"] = " ";
  auto r = put(b);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["data"]["systemActivity"], "restaurant");
  EXPECT_EQ(r.json()["data"]["seedSampleItemsApplied"], false);
  // Three sign-ins tell the cases apart: the new pair works, the template's pair does not, and the
  // new name with the old password does not, so both parts were replaced.
  EXPECT_TRUE(signsIn("boss", "n3w-pw"));
  EXPECT_FALSE(signsIn("tadmin", "template-pw"));
  EXPECT_FALSE(signsIn("boss", "template-pw"));

  // Both main warehouses are renamed, which also shows that the code ' Main ' is recognised
  // despite its blanks and letter case.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseTxt\" = 'المخزن الرئيسي' "
                  "AND \"warehouseTxt2\" = 'Main warehouse'"),
            2);
  EXPECT_EQ(row("SELECT \"departmentTxt\" FROM \"department\"")->get_string(0), "القسم الرئيسي");
  auto branch = row("SELECT \"branchCode\", \"branchTxt\", \"branchCompanyInfoEn\" FROM \"branch\"");
  EXPECT_EQ(branch->get_string(0), "MAIN");
  EXPECT_EQ(branch->get_string(1), "Acme");
  EXPECT_EQ(branch->get_string(2), "Acme");
  // Found by the id in the reply, since the template's own currency was SAR. The rate of 0 that
  // was sent is stored as 1, as in the onboarding.
  auto currency =
      row("SELECT \"currencyTxt\", \"currencyTxt2\", \"currencyValue\" FROM \"currency\" "
          "WHERE \"currencyId\" = ?",
          {r.json()["data"]["currencyId"].get<int64_t>()});
  EXPECT_EQ(currency->get_string(0), "EGP");
  EXPECT_EQ(currency->get_string(1), "LE");
  EXPECT_EQ(currency->get_decimal(2), core::Decimal::from_int(1));
  EXPECT_EQ(setup::installsettings::Get(inst.ctx(), inst.db()).SystemActivity, "restaurant");

  const setup::Manifest m = setup::ReadFile(manifestPath());
  // The first run clears both pending flags and the token, whereas the onboarding leaves
  // FirstRunPending as it was.
  EXPECT_FALSE(m.OnboardingPending);
  EXPECT_FALSE(m.FirstRunPending);
  EXPECT_TRUE(m.OnboardingToken.empty());
  EXPECT_EQ(refusal(call("GET", "/setup/first-run")), "409 setup.firstRunAlreadyComplete");
  EXPECT_EQ(refusal(put(body())), "409 setup.firstRunAlreadyComplete");
  // The new user gets id 2, so the administrator was changed in place and no further user was
  // made.
  EXPECT_EQ(inst.addUser({.username = "next", .password = "pw"}), 2);
}

TEST_F(FirstRun, KeepsTheTemplateAdministratorsOwnNameButNoOtherUsers) {
  inst.addUser({.username = "clerk", .password = "pw"});
  json b = body();
  // Differs from user 2's name in letter case alone and is still a conflict.
  b["adminUsername"] = "CLERK";
  EXPECT_EQ(refusal(put(b)), "409 usernameExists");
  // The name user 1 already has is no conflict with itself. With the name valid again, the wrong
  // token is the one cause left for the 403.
  b["adminUsername"] = "tadmin";
  b["onboardingToken"] = "wrong";
  EXPECT_EQ(refusal(put(b)), "403 setup.onboardingTokenInvalid");
  b["onboardingToken"] = "T";
  // Also shows that the two refusals before it left the first run pending and the manifest's token
  // in force.
  ASSERT_EQ(put(b).status, 200);
  EXPECT_TRUE(signsIn("tadmin", "n3w-pw"));
}

// Pages of other sites open in a browser on this machine never reach the
// set-up rows: an Origin that is not a loopback one is refused before the
// body is looked at (a body that is not JSON still answers 403), while no
// Origin and the web client's loopback origins are answered as usual.
TEST_F(Onboarding, SetupRowsRefuseForeignOrigins) {
  writeManifest("T", true);
  struct Row {
    const char* method;
    const char* path;
    std::string body;
  };
  // Position 1 holds the one body that would complete the onboarding, and the end of the test
  // refers to it by that index. Keep it there when adding rows.
  const Row rows[] = {
      {"POST", "/setup/onboarding", "{not json"},
      {"POST", "/setup/onboarding", body().dump()},
      {"POST", "/setup/probe", "{}"},
      {"POST", "/setup/create-empty", "{}"},
      {"PUT", "/setup/deployment-role", "{\"role\":\"nope\"}"},
      {"GET", "/setup/status", ""},
      {"GET", "/setup/first-run", ""},
  };
  // A null origin sends no Origin header at all, while "" sends an empty one. The two are treated
  // differently: the first is answered as usual, the second is refused.
  auto send = [&](const Row& row, const char* origin) {
    const int n = ++calls;
    // Same scheme as in call and the same counter, but under 127.1, so these addresses do not meet
    // those that call hands out.
    std::string ip = "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
    ts::Call c{.method = row.method, .target = std::string("/api/v1") + row.path, .body = row.body, .remote_ip = ip};
    if (!row.body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    if (origin) c.headers.push_back({"Origin", origin});
    return ts::serve(*router, c);
  };
  const char* refused[] = {"http://evil.example",
                           "http://127.0.0.1.evil.example",
                           "null",
                           "file://",
                           "http://localhost.evil.example:80",
                           "https://[::2]:443",
                           "http://128.0.0.1",
                           "ftp://127.0.0.1",
                           "http://127.0.0.1:5173/path",
                           "http://user@localhost",
                           "http://localhost:99999",
                           "qorvan://evil",
                           "qorvan://app.evil.example",
                           "qorvan://app/",
                           "qorvan://app:80",
                           ""};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    for (const char* origin : refused) {
      EXPECT_EQ(refusal(send(row, origin)), "403 setup.originNotLocal") << '"' << origin << '"';
    }
  }
  // Nothing of the refused onboarding was done.
  EXPECT_TRUE(setup::ReadFile(manifestPath()).OnboardingPending);
  // Loopback covers the whole 127 block and the IPv6 address, with or without a port, and the
  // letter case of scheme and host does not matter.
  const char* passed[] = {"http://127.0.0.1:5173", "http://localhost:8080", "http://[::1]:3000",
                          "HTTPS://LOCALHOST",     "http://127.255.0.9",    "qorvan://app"};
  for (const auto& row : rows) {
    // The comparison holds because body() keeps its country and so yields the same text each time.
    if (row.body == body().dump()) continue;  // would complete the onboarding
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    // The rows answer with different codes, so each is compared with its own reply to a request
    // without an Origin. This needs rows whose requests change nothing that alters the next
    // answer.
    const auto plain = send(row, nullptr);
    // Guards the comparison below: if the plain request were itself refused for its origin, equal
    // answers would prove nothing.
    EXPECT_NE(refusal(plain), "403 setup.originNotLocal");
    for (const char* origin : passed) {
      const auto r = send(row, origin);
      EXPECT_EQ(r.status, plain.status) << origin << " " << r.res.body;
      EXPECT_EQ(refusal(r), refusal(plain)) << origin;
    }
  }
  // The web client on a loopback address completes the onboarding.
  EXPECT_EQ(send(rows[1], "http://127.0.0.1:5173").status, 200);
  EXPECT_FALSE(setup::ReadFile(manifestPath()).OnboardingPending);
}

}  // namespace

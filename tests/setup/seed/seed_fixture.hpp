#pragma once
// A database as the default bootstrap leaves it without the seed (company,
// branch, currency, user 1, the chart, the countries), made once per test
// program and copied for each test, with the seed's schemas ensured. Tests
// run the seed's writers on the copy and read the rows back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/user_identity.hpp"
#include "core/context.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "install/default_bootstrap.hpp"
#include "setup/seed/seed_writers.hpp"
#include "support/temp_db.hpp"

namespace qorvan::seedtest {

inline std::string embeddedDSN(const std::string& path) { return "sysdba:seed@127.0.0.1:3050/" + path; }

// The prepared file, made on first use and removed at exit.
class SeedTemplate {
 public:
  static const std::string& path() {
    static SeedTemplate t;
    return t.path_;
  }

 private:
  SeedTemplate() {
    core::env::set("QORVAN_USER_IDENTITY_KEY", "operational-seed-test-key");
    core::env::set("QORVAN_DEFAULT_ADMIN_USERNAME", "admin");
    core::env::set("QORVAN_DEFAULT_ADMIN_PASSWORD", "Seed-Test-1");
    auth::ResetUserIdentityForTest();
    const core::Context ctx = core::Context::background();
    auto db = inst_.open_main();
    install::DefaultBootstrapSteps steps = install::serverBootstrapSteps();
    steps.seed = {};
    // The workshop's account settings of the template's branch would count
    // among the rows these tests expect the seed to write.
    steps.ensureMaintenanceDamageGlBranchSettings = {};
    steps.ensureMaintenanceWarrantyGlBranchSettings = {};
    install::ApplyDefaultBootstrap(ctx, db, steps);
    setup::ensureOperationalSeedSchemas(ctx, db);
    db->close();
    path_ = inst_.main_path();
  }
  testsupport::TempInstall inst_;
  std::string path_;
};

class SeedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qorvan-seed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    const std::string path = dir + "/seed.fdb";
    std::filesystem::copy_file(SeedTemplate::path(), path);
    db = db::Database::open({.dsn = embeddedDSN(path), .connection_type = "embedded"});
    branchID = count("SELECT MIN(\"branchId\") FROM \"branch\"");
    currencyID = count("SELECT MIN(\"currencyId\") FROM \"currency\"");
  }
  void TearDown() override {
    if (db) db->close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  setup::operationalSeedParams params(std::string activity) const {
    return {.BranchID = branchID,
            .CurrencyID = currencyID,
            .SystemActivity = std::move(activity),
            .CompanyName = "الشركة الرئيسية"};
  }
  // The defaults in one committed transaction.
  void seed(const setup::operationalSeedParams& p, const setup::SeedPlugs& plugs = {}) {
    db::Tx tx = db->begin(ctx);
    setup::seedInstallOperationalDefaults(ctx, db, tx, p, plugs);
    tx.commit();
  }
  // Any writer in one committed transaction.
  template <typename Fn>
  void inTx(Fn&& fn) {
    db::Tx tx = db->begin(ctx);
    fn(tx);
    tx.commit();
  }
  int64_t count(const std::string& sql, db::Params p = {}) {
    auto r = db->query_row(ctx, sql, p);
    return r && !r->is_null(0) ? r->get_int64(0) : 0;
  }
  std::optional<db::Row> row(const std::string& sql, db::Params p = {}) { return db->query_row(ctx, sql, p); }
  void exec(const std::string& sql, db::Params p = {}) { db->exec(ctx, sql, p); }

  // Live rows of the seed's tables, to see that a run wrote nothing.
  std::vector<int64_t> liveCounts() {
    std::vector<int64_t> out;
    for (const char* t :
         {"warehouse",        "costCenter",       "department",   "bank",        "bankAccount", "tax",
          "account",          "accountCard",      "iUnit",        "iDepartment", "item",        "itemUnit",
          "itemWarehouse",    "itemBarcode",      "itemMaterial", "service",     "diningTable", "printType",
          "productionCenter", "posBranchSetting", "jobEmployer",  "diagnosis",   "country"}) {
      out.push_back(count(std::string("SELECT COUNT(*) FROM \"") + t + "\""));
    }
    return out;
  }

  core::Context ctx = core::Context::background();
  std::string dir;
  std::shared_ptr<db::Database> db;
  int64_t branchID = 0, currencyID = 0;
};

}  // namespace qorvan::seedtest

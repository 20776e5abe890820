// The currency health diagnostic through the real route table, on the
// installation's own database and without a session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "core/env.hpp"
#include "db/schema.hpp"
#include "org/currencies.hpp"
#include "org/currency_health.hpp"
#include "installation/operational_db_probe.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

// Requested by every test through diag(), so a change of route needs an edit only here.
constexpr const char* kPath = "/api/v1/diag/currencies-health";

// Order matters twice: the reply must list its checks in exactly this sequence, and the step test
// addresses entries by index. Index 0 is the table check and 1 to 8 are the column checks, so a
// new column belongs inside that run and the loop bound that uses it must grow too.
const std::vector<std::string> kCheckIDs = {"currencyTable",
                                            "column.currencyId",
                                            "column.currencyTxt",
                                            "column.currencyTxt2",
                                            "column.currencyValue",
                                            "column.currencyIsDeleted",
                                            "column.currencyUserId",
                                            "column.currencyDateTime",
                                            "column.currencyType",
                                            "ensureCurrencySchema",
                                            "seedCount",
                                            "operationalProbe",
                                            "listQuery"};

class CurrencyHealthHttp : public ::testing::Test {
 protected:
  // The second argument is the setup-mode switch. It is false here, and AbsentInSetupMode builds
  // its own router with true.
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }

  // Sends one request without a session. The address defaults to loopback so that the call passes
  // the local-client guard; a null r means the fixture's router.
  ts::Reply diag(const std::string& ip = "127.0.0.1", const std::unique_ptr<http::Router>* r = nullptr) {
    ts::Call c;
    c.target = kPath;
    c.remote_ip = ip;
    return ts::serve(r ? **r : *router, c);
  }
  // The checks by id, in run order.
  static std::vector<std::string> ids(const json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply["checks"]) out.push_back(c.value("id", ""));
    return out;
  }
  // Keyed by id for lookup, so run order is lost and a repeated id would keep only its last entry.
  // Comparing ids() with the full list covers both.
  static std::map<std::string, json> byID(const json& reply) {
    std::map<std::string, json> out;
    for (const auto& c : reply["checks"]) out[c.value("id", "")] = c;
    return out;
  }
  // What the operational check wants besides the currency table.
  void completeInstallation() {
    // This has to come first: the inserts below fill "branch", "department" and "warehouse", which
    // the DDL list does not create.
    const core::Context& ctx = inst.ctx();
    ts::createUserJoinTables(ctx, inst.db());
    for (const char* ddl :
         {R"(CREATE TABLE "country" ("countryId" INTEGER, "countryIsDeleted" BOOLEAN))",
          R"(CREATE TABLE "printType" ("printTypeId" INTEGER, "printTypeCode" VARCHAR(40), "printTypeIsDeleted" BOOLEAN))",
          R"(CREATE TABLE "printer" ("printerId" INTEGER, "printerIsDeleted" BOOLEAN))",
          R"(CREATE TABLE "purchaseInvoice" ("purchaseInvoiceId" INTEGER, "purchaseInvoiceDate" TIMESTAMP))",
          R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER, "salesInvoiceDate" TIMESTAMP))",
          R"(CREATE TABLE "itemUnit" ("itemUnitId" INTEGER))",
          R"(CREATE TABLE "journalEntry" ("journalEntryId" INTEGER, "journalEntryDate" TIMESTAMP))"}) {
      inst.db()->exec_ddl(ctx, ddl);
    }
    for (const char* sql : {R"(INSERT INTO "country" ("countryId") VALUES (1))",
                            R"(INSERT INTO "branch" ("branchTxt", "branchCountryId") VALUES ('Main', 1))",
                            R"(INSERT INTO "department" ("departmentCode") VALUES ('main'))",
                            R"(INSERT INTO "warehouse" ("warehouseCode") VALUES ('main'))"}) {
      inst.db()->exec(ctx, sql);
    }
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(inst.addUser({.username = "admin", .password = "pass-word-1"}), 1);
  }
  // Asks the database directly rather than the endpoint, so a test can tell whether a request
  // created the table.
  bool currencyTable() { return setup::relationExists(inst.ctx(), inst.db(), "currency"); }

  // Declared before inst, which is constructed from it, and therefore destroyed after both inst
  // and router.
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
};

TEST_F(CurrencyHealthHttp, AnotherMachineIsRefusedBeforeAnyDatabase) {
  // Taken before the refused calls. An unchanged counter afterwards shows that the guard answered
  // before any schema probe ran.
  const uint64_t probes = db::schemaProbeCount();
  // A private network address, an address with a port and an empty address are all refused: an
  // unknown caller does not count as local.
  for (const char* ip : {"10.0.0.7", "10.0.0.7:51000", "192.168.1.20", ""}) {
    auto r = diag(ip);
    EXPECT_EQ(r.status, 403) << ip;
    EXPECT_EQ(r.json(), json::parse(R"({"status":"error","message":"localClientOnly"})")) << ip << r.res.body;
  }
  EXPECT_EQ(db::schemaProbeCount(), probes);
  EXPECT_FALSE(currencyTable()) << "the schema step ran";
}

// One database through the states the diagnostic tells apart, each step
// starting from what the one before left.
TEST_F(CurrencyHealthHttp, ReportsAndRepairsStepByStep) {
  const core::Context& ctx = inst.ctx();
  struct Step {
    std::string name;
    std::function<void()> prepare;
    std::string summary, recommendation, text;
    // An id that is absent from this map must report ok, so an empty map means that every check
    // passes.
    std::map<std::string, std::string> failed;  // id -> detail ("*" any text)
  };
  const std::map<std::string, std::string> probeOnly = {{"operationalProbe", "*"}};
  std::map<std::string, std::string> noTable = probeOnly;
  noTable["currencyTable"] = "currencyTableMissing";
  // Covers the eight column ids only. ensureCurrencySchema, seedCount and listQuery stay out
  // because they pass even on the first call: the columns are inspected first, then the same
  // request creates and seeds the table.
  for (size_t i = 1; i <= 8; ++i) noTable[kCheckIDs[i]] = "missing";

  // When several checks fail, the summary names the most basic one: a missing table outranks
  // missing columns, and missing columns outrank the operational probe, which fails in the first
  // four steps.
  const std::vector<Step> steps = {
      {"no currency table", [] {}, "CURRENCY_TABLE_MISSING", "retryDeployDb",
       "جدول currency غير موجود — شغّل retry-deploy-db.ps1 أو أعد التثبيت من Qorvan-Setup.", noTable},
      // The first call created and seeded the table; the rest of the
      // installation is not in place.
      {"only the operational probe fails", [] {}, "OPERATIONAL_PROBE_FAILED", "retryDeployDb",
       "probe التشغيل فشل — retry-deploy-db.ps1 --force على مجلد التثبيت.", probeOnly},
      // An older table: the unique index over live names reads the kind, so
      // it goes with the column.
      {"kind column missing",
       [&] {
         inst.db()->exec(ctx, "DROP INDEX \"IX_currency_liveTxt\"");
         // Only this column goes, so the other seven column checks must still pass. The call
         // reports it missing and adds it back, which the next step relies on.
         db::dropColumn(ctx, inst.db(), "currency", "currencyType");
       },
       "CURRENCY_COLUMNS_MISSING",
       "updateServerThenOpenCurrencies",
       "أعمدة ناقصة في currency — حدّث Qorvan Server.exe ثم افتح شاشة العملات (ensure-schema) أو retry-deploy-db.ps1.",
       {{"column.currencyType", "missing"}, {"operationalProbe", "*"}}},
      {"kind column added by the call before", [] {}, "OPERATIONAL_PROBE_FAILED", "retryDeployDb",
       "probe التشغيل فشل — retry-deploy-db.ps1 --force على مجلد التثبيت.", probeOnly},
      {"the rest of the installation in place",
       [&] { completeInstallation(); },
       "PASS",
       "none",
       "لا إجراء — القائمة يجب أن تعمل.",
       {}},
  };
  for (const auto& s : steps) {
    s.prepare();
    auto r = diag();
    // Stops the whole sequence on a bad status, since later steps build on the repair this call
    // should have made.
    ASSERT_EQ(r.status, 200) << s.name << " " << r.res.body;
    const json j = r.json();
    EXPECT_EQ(j["status"], "ok") << s.name;
    EXPECT_EQ(j["summary"], s.summary) << s.name;
    EXPECT_EQ(j["recommendation"], s.recommendation) << s.name;
    EXPECT_EQ(j["recommendationAr"], s.text) << s.name;
    // Named within the installation, not by the machine's folders.
    EXPECT_EQ(j["database"],
              json({{"mainPath", "data/QORVANDB.FDB"}, {"filesPath", "data/QORVANDBFILES.FDB"}, {"dbReady", true}}))
        << s.name;
    // Every check must appear in every state, even with no table. This also guarantees that each
    // id in s.failed is really met by the loop below.
    EXPECT_EQ(ids(j), kCheckIDs) << s.name;
    for (const auto& [id, check] : byID(j)) {
      auto f = s.failed.find(id);
      if (f == s.failed.end()) {
        EXPECT_EQ(check["ok"], true) << s.name << " " << check;
        continue;
      }
      EXPECT_EQ(check["ok"], false) << s.name << " " << check;
      // An exact detail is compared as it stands; "*" only requires some non-empty text.
      if (f->second != "*") EXPECT_EQ(check.value("detail", ""), f->second) << s.name << " " << check;
      else EXPECT_FALSE(check.value("detail", "").empty()) << s.name << " " << check;
    }
    // The seed the schema step keeps, counted twice.
    auto checks = byID(j);
    // Whole objects are compared, so an added field would fail too. The count stays 1 through all
    // five calls, which shows that repeating the schema step adds no second seed row.
    EXPECT_EQ(checks["seedCount"], json::parse(R"({"id":"seedCount","ok":true,"detail":"ok","count":1})")) << s.name;
    EXPECT_EQ(checks["listQuery"], json::parse(R"({"id":"listQuery","ok":true,"count":1})")) << s.name;
    EXPECT_TRUE(org::relationColumnExists(ctx, inst.db(), "currency", "currencyType")) << s.name;
  }
}

TEST_F(CurrencyHealthHttp, UnreachableDatabase) {
  // Must be a named object: a temporary would end with this statement, before diag() runs.
  core::env::ScopedSet missing("QORVAN_DATABASE", inst.install().root() + "/data/none.fdb");
  auto r = diag();
  // A failed connection is still a 200; the failure is told in the body.
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["summary"], "DATABASE_CONNECT_FAILED");
  EXPECT_EQ(j["recommendation"], "checkDatabasePaths");
  EXPECT_EQ(j["database"].size(), 2u) << j["database"];
  EXPECT_FALSE(j["database"].contains("dbReady"));
  // An ASSERT, because indexing a const json array past its end is undefined behaviour. With no
  // connection the reply holds this single check instead of the usual list.
  ASSERT_EQ(j["checks"].size(), 1u) << r.res.body;
  EXPECT_EQ(j["checks"][0]["id"], "databaseConnect");
  EXPECT_EQ(j["checks"][0]["ok"], false);
  EXPECT_FALSE(j["checks"][0].value("detail", "").empty());
  // The detail is free text about the failed connection, so the whole body is searched for the
  // installation's password.
  EXPECT_EQ(r.res.body.find(inst.install().password()), std::string::npos) << r.res.body;
}

TEST_F(CurrencyHealthHttp, ThirtyCallsPerMinuteFromOneAddress) {
  // The limit comes before the local-client guard: refused calls count.
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(diag("10.4.4.4").status, 403) << i;
  // Call 31 from this address. Were the guard ahead of the limit, it would answer 403 like the
  // thirty before it.
  auto over = diag("10.4.4.4");
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.json()["message"], "too many requests");
  EXPECT_EQ(diag().status, 200) << "another address has its own budget";
}

TEST_F(CurrencyHealthHttp, AbsentInSetupMode) {
  auto setup = api::NewRouter(app, true, api::serverModules());
  // Called from loopback, so the local-client guard cannot be the reason for the refusal: 404
  // means this router does not serve the path.
  EXPECT_EQ(diag("127.0.0.1", &setup).status, 404);
  EXPECT_FALSE(currencyTable());
}

}  // namespace

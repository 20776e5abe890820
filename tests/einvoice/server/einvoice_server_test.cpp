#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/modules.hpp"
#include "auth/permission_epoch.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "einvoice/eta_client.hpp"
#include "einvoice/eta_material.hpp"
#include "einvoice/server/branch_context.hpp"
#include "org/branches.hpp"
#include "security/field_secret.hpp"
#include "session/session.hpp"
#include "support/authority_standin.hpp"
#include "support/http_call.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace qorvan::einvoice;
using nlohmann::json;

namespace {

// The process-wide field cipher is built once, from this key.
const bool kFieldKey = [] {
  // Runs as a static initializer, so the key stands before a test seals or opens its first secret.
  core::env::set("QORVAN_FIELD_SECRET_KEY", "einvoice-test-field-key");
  return true;
}();

// Each test has its own database. insertBranch() commits a row, and read() then loads it in a
// later transaction of its own.
class BranchContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the branch table is built here; BuyerVatNumber relies on the account table being absent
    // at first.
    org::ensureBranchSchema(ctx, tdb.db());
    // Its branches share one seller's name: the context reads names only.
    tdb.db()->exec(ctx, "DROP INDEX \"IX_branch_liveTxt\"");
  }

  // Values come typed, so a test can store a boolean. At least one column is needed, or the INSERT
  // would have an empty column list.
  int64_t insertBranch(std::vector<std::pair<std::string, db::Value>> cols) {
    std::string names, marks;
    std::vector<db::Value> values;
    for (auto& [n, v] : cols) {
      names += (names.empty() ? "" : ", ") + ("\"" + n + "\"");
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(v);
    }
    auto tx = tdb->begin(ctx);
    auto row = tx.query_row(ctx, "INSERT INTO \"branch\" (" + names + ") VALUES (" + marks + ") RETURNING \"branchId\"",
                            values);
    // read() opens another transaction, which would not see the row without this commit.
    tx.commit();
    return row->get_int64("branchId");
  }
  // The read-only transaction also shows that loading the context needs no write.
  branchEInvoiceCtx read(int64_t id) {
    auto tx = tdb->begin(ctx, db::TxOptions::read_only());
    return loadBranchEInvoiceCtx(ctx, tx, id);
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb;
};

}  // namespace

TEST_F(BranchContextTest, WordsVatNumberAndSecrets) {
  // Sealed under another key, so the process cipher cannot open it; the case that stores it
  // expects an empty secret and no exception.
  std::string foreign = security::NewFieldSecretFromSecret("another-key").Encrypt("s3cr3t-other");
  // The provider is trimmed and matched without regard to case, and an unknown one becomes "None".
  // "PRODUCTION" gives production, but "prod" falls back to sandbox. The VAT number is the first
  // non-blank of branchVatNumber, branchVatRegistrationNum and branchTaxNumber: "  ", " 311 ",
  // "999" gives "311".
  struct Case {
    std::vector<std::pair<std::string, db::Value>> cols;
    // A sealed secret is trimmed after it is opened, and text stored unsealed is accepted as well:
    // " plain " gives "plain".
    std::string provider, environment, vat, secret;
  } cases[] = {
      {{{"branchEInvoiceProvider", db::Value(" eta ")}, {"branchEInvoiceEnvironment", db::Value("PRODUCTION")}},
       "ETA",
       "production",
       "",
       ""},
      {{{"branchEInvoiceProvider", db::Value("ZaTcA")}, {"branchEInvoiceEnvironment", db::Value("prod")}},
       "ZATCA",
       "sandbox",
       "",
       ""},
      {{{"branchEInvoiceProvider", db::Value("fta")},
        {"branchVatNumber", db::Value("  ")},
        {"branchVatRegistrationNum", db::Value(" 311 ")},
        {"branchTaxNumber", db::Value("999")}},
       "None",
       "sandbox",
       "311",
       ""},
      {{{"branchVatNumber", db::Value(" 300 ")},
        {"branchVatRegistrationNum", db::Value("311")},
        {"branchClientSecret", db::Value(security::SealForStorage("  s3cr3t  "))}},
       "None",
       "sandbox",
       "300",
       "s3cr3t"},
      {{{"branchTaxNumber", db::Value(" 999 ")}, {"branchClientSecret", db::Value(foreign)}},
       "None",
       "sandbox",
       "999",
       ""},
      {{{"branchClientSecret", db::Value(" plain ")}}, "None", "sandbox", "", "plain"},
  };
  for (auto& c : cases) {
    // Every case stores the same padded name, which must come back trimmed as the seller's name.
    c.cols.push_back({"branchTxt", db::Value(" Branch ")});
    auto b = read(insertBranch(c.cols));
    EXPECT_EQ(b.provider, c.provider);
    EXPECT_EQ(b.environment, c.environment);
    EXPECT_EQ(b.vatNumber, c.vat);
    EXPECT_EQ(b.clientSecret, c.secret);
    EXPECT_EQ(b.sellerName, "Branch");
  }
  // A missing or deleted branch: the no-rows error.
  int64_t gone = insertBranch({{"branchIsDeleted", db::Value(true)}});
  for (int64_t id : {gone, int64_t(987654)}) {
    try {
      read(id);
      // Reached only when read() returns, which means the absent branch was taken for a real one.
      ADD_FAILURE() << id;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), "sql: no rows in result set");
    }
  }
  // On the handle, with the other fields trimmed and the sealed password.
  int64_t full = insertBranch({{"branchClientId", db::Value(" cid ")},
                               {"branchEtaPfxPassword", db::Value(security::SealForStorage("pfx-pass"))},
                               {"branchDeviceId", db::Value(" dev ")},
                               {"branchActivityCode", db::Value(" 4620 ")},
                               {"branchEncryptionFile", db::Value(" a.p12 ")},
                               {"branchSecurityCertificate", db::Value(" b.pem ")}});
  auto b = loadBranchEInvoiceCtxDB(ctx, tdb.db(), full);
  EXPECT_EQ(b.clientID, "cid");
  EXPECT_EQ(b.etaPfxPassword, "pfx-pass");
  EXPECT_EQ(b.deviceID, "dev");
  EXPECT_EQ(b.activityCode, "4620");
  EXPECT_EQ(b.encryptionFile, "a.p12");
  EXPECT_EQ(b.securityCertificate, "b.pem");

  // The password: the branch's, else the setting as set, else "".
  EXPECT_EQ(resolveETACertPassword(b), "pfx-pass");
  // Its password is empty by default, so the lookup has to go on to the setting.
  branchEInvoiceCtx none;
  {
    // Cleared so that a value in the surrounding environment cannot answer; the block ends before
    // the next ScopedSet for the same name is made.
    core::env::ScopedSet unset("QORVAN_ETA_PFX_PASSWORD", std::nullopt);
    EXPECT_EQ(resolveETACertPassword(none), "");
  }
  core::env::ScopedSet set("QORVAN_ETA_PFX_PASSWORD", std::string(" env-pass "));
  // The spaces stay, unlike those around a client secret, since they may belong to the password.
  EXPECT_EQ(resolveETACertPassword(none), " env-pass ");
}

TEST_F(BranchContextTest, BuyerVatNumber) {
  // Before the party table exists: "".
  EXPECT_EQ(loadAccountCompanyTaxNumber(ctx, tdb.db(), 1), "");
  // Made by hand instead of by the ledger schema, so the test can pass through each state: no
  // table, no column, then both.
  tdb->exec_ddl(ctx,
                "CREATE TABLE \"account\" (\"accountId\" INTEGER NOT NULL PRIMARY KEY, "
                "\"accountIsDeleted\" BOOLEAN)");
  // The table without the column: "".
  EXPECT_EQ(loadAccountCompanyTaxNumber(ctx, tdb.db(), 1), "");
  // The same database was asked twice without the column. If the loader remembered that answer,
  // the first case below would get "" instead of "300123".
  tdb->exec_ddl(ctx, "ALTER TABLE \"account\" ADD \"accountCompanyTaxNumber\" VARCHAR(222)");
  {
    auto tx = tdb->begin(ctx);
    // Values go by position: id, deleted flag, tax number. A NULL flag counts as not deleted, so
    // row 1 is found, while row 2 is not.
    tx.exec(ctx, "INSERT INTO \"account\" VALUES (1, NULL, ' 300123 ')");
    tx.exec(ctx, "INSERT INTO \"account\" VALUES (2, TRUE, '300456')");
    tx.exec(ctx, "INSERT INTO \"account\" VALUES (3, FALSE, NULL)");
    tx.commit();
  }
  // Zero, a negative id, no id and an id without a row all give "" and no error, as does a NULL
  // number in a live row.
  struct Case {
    std::optional<int64_t> id;
    std::string want;
  } cases[] = {{1, "300123"}, {2, ""}, {3, ""}, {0, ""}, {-1, ""}, {std::nullopt, ""}, {99, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(loadAccountCompanyTaxNumber(ctx, tdb.db(), c.id), c.want);
    auto tx = tdb->begin(ctx, db::TxOptions::read_only());
    // The lookup takes the handle or an open transaction, and both must give the same answer.
    EXPECT_EQ(loadAccountCompanyTaxNumber(ctx, &tx, c.id), c.want);
  }
  // A null source is accepted too and gives "".
  EXPECT_EQ(loadAccountCompanyTaxNumber(ctx, nullptr, 1), "");
}

// A branch's signing file counts only inside QORVAN_ETA_CERT_DIR; a file
// elsewhere is never opened and the document stays unsigned.
TEST(BranchSigningFiles, ConfinedToTheCertificateFolder) {
  einvoice::testing::TempDir dir;
  std::filesystem::create_directories(dir / "certs");
  // Despite its name, inside.pem lies beside the certs folder and so outside it; only the copy
  // made next, seller.pem, is within.
  auto inside = einvoice::testing::makeRSAMaterial(dir, "inside");
  std::filesystem::copy_file(inside.pem, dir / "certs" / "seller.pem");
  core::env::ScopedSet certDir("QORVAN_ETA_CERT_DIR", (dir / "certs").string());
  // Cleared with the next one, since a value from the surrounding environment could change which
  // file is picked or whether a missing one is refused.
  core::env::ScopedSet noPfx("QORVAN_ETA_PFX_PATH", std::nullopt);
  core::env::ScopedSet noUnsigned("QORVAN_ETA_ALLOW_UNSIGNED", std::nullopt);
  // The token path gets a token and any other path an accepted submission, so a signed document
  // ends with an empty code and no real authority is contacted.
  testsupport::AuthorityStandin eta([](const testsupport::StandinRequest& r) {
    if (r.target == "/connect/token") return testsupport::StandinReply{200, R"({"access_token":"tok-1"})"};
    return testsupport::StandinReply{202, R"({"submissionId":"S-1"})"};
  });
  core::env::ScopedSet id("QORVAN_ETA_IDENTITY_BASE", eta.base());
  core::env::ScopedSet api("QORVAN_ETA_API_BASE", eta.base());

  branchEInvoiceCtx b;
  b.clientID = "cid";
  b.clientSecret = "secret";
  // An absolute path outside the folder and a relative one that climbs out of it both leave no
  // certificate. A missing first file gives way to securityCertificate, and an absolute path is
  // accepted when it lies inside the folder.
  struct Case {
    std::string encryptionFile, securityCertificate;
    std::string wantPath, wantCode;
  } cases[] = {
      {inside.pem.string(), "", "", "etaCertMissing"},
      {"../inside.pem", "", "", "etaCertMissing"},
      {"missing.pem", "seller.pem", (dir / "certs" / "seller.pem").string(), ""},
      {(dir / "certs" / "seller.pem").string(), "", (dir / "certs" / "seller.pem").string(), ""},
  };
  for (const auto& c : cases) {
    b.encryptionFile = c.encryptionFile;
    b.securityCertificate = c.securityCertificate;
    auto creds = branchETACredentials(b);
    // Both sides are made canonical, so a symlinked temporary folder or another spelling of the
    // same path does not fail the comparison.
    EXPECT_EQ(std::filesystem::weakly_canonical(creds.CertPath).string(),
              c.wantPath.empty() ? "" : std::filesystem::weakly_canonical(c.wantPath).string())
        << c.encryptionFile;
    // Submitting shows that the chosen file can really be used, and that an empty path stops with
    // etaCertMissing.
    auto r = SubmitETA(core::Context::background(), creds, {});
    EXPECT_EQ(r.Code, c.wantCode) << c.encryptionFile;
  }
  // The setting stands in for the branch's files, wherever it points.
  core::env::ScopedSet pfx("QORVAN_ETA_PFX_PATH", " " + inside.pem.string() + " ");
  // seller.pem would be accepted by itself, so getting inside.pem shows that the setting wins, is
  // trimmed, and may point outside the certificate folder.
  b.encryptionFile = "seller.pem";
  EXPECT_EQ(branchETACredentials(b).CertPath, inside.pem.string());
}

namespace {

class EngineStatusRoute : public ::testing::Test {
 protected:
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }
  void TearDown() override {
    for (const auto& t : tokens) app.sessions.Revoke(t);
  }
  // A session whose databases do not exist: the route must not need them.
  std::string signIn() {
    session::UserInfo u;
    // The session is made directly in the store without a login, so this user need not exist in
    // any table.
    u.ID = 7;
    u.Username = "clerk";
    u.BranchID = 1;
    // Full access: no allowed-menu set to read from the missing database.
    u.FullAccess = true;
    // The folder "none" is never created, so an attempt to open this database would fail and show
    // up in the reply.
    std::string missing = dir.path().string() + "/none/main.fdb";
    auto dsn = core::firebird::CanonicalDSN("sysdba", "x", "127.0.0.1:3050", missing);
    auto s = app.sessions.Create(u, std::chrono::nanoseconds(0), dsn, dsn, "embedded", "web", "",
                                 auth::permissionepoch::Current());
    tokens.push_back(s->Token);
    return s->Token;
  }
  // The status is written only when the caller asks for it; the body is parsed as JSON whatever
  // the status.
  json get(const std::string& token, int* status = nullptr) {
    auto r = testsupport::serve(*router, "GET", "/api/v1/e-invoice/engine-status", token);
    if (status) *status = r.status;
    return r.json();
  }

  // Declared first, so the setting holds before app and router are made and until both are gone.
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  einvoice::testing::TempDir dir;
  api::App app;
  // Declared after app, which it is built on, so it is destroyed first.
  std::unique_ptr<http::Router> router;
  std::vector<std::string> tokens;
};

}  // namespace

TEST_F(EngineStatusRoute, AnswersTheSwitchesWithoutADatabase) {
  // Kept in a vector so that the settings stay cleared to the end of the test and not just for one
  // pass of the loop.
  std::vector<std::unique_ptr<core::env::ScopedSet>> clear;
  for (const char* n : {"QORVAN_ZATCA_CSID_PATH", "QORVAN_ZATCA_PHASE2_DRY_RUN", "QORVAN_ZATCA_PHASE2_SUBMIT",
                        "QORVAN_ZATCA_REQUIRE_PHASE2"}) {
    clear.push_back(std::make_unique<core::env::ScopedSet>(n, std::nullopt));
  }
  std::string token = signIn();
  int status = 0;
  // The whole body is compared as text, which works because nlohmann::json keeps keys sorted; an
  // added field would fail here too.
  EXPECT_EQ(
      get(token, &status).dump(),
      R"({"item":{"zatcaPhase2DryRun":false,"zatcaPhase2Status":"notConfigured","zatcaPhase2SubmitEnabled":false,"zatcaRequirePhase2":false},"status":"ok"})");
  EXPECT_EQ(status, 200);

  // The router was built in SetUp, so "ready" below also shows that the settings and the file are
  // read per request, not at start.
  einvoice::testing::writeFile(dir / "csid.json", R"({"binarySecurityToken":"TUlJ","secret":"csid-secret"})");
  core::env::ScopedSet csid("QORVAN_ZATCA_CSID_PATH", (dir / "csid.json").string());
  // " Yes " and "1" both count as on. The submit switch stays unset and must read false even
  // though the CSID is ready.
  core::env::ScopedSet dry("QORVAN_ZATCA_PHASE2_DRY_RUN", std::string(" Yes "));
  core::env::ScopedSet req("QORVAN_ZATCA_REQUIRE_PHASE2", std::string("1"));
  auto item = get(token)["item"];
  EXPECT_EQ(item, json({{"zatcaPhase2Status", "ready"},
                        {"zatcaPhase2DryRun", true},
                        {"zatcaPhase2SubmitEnabled", false},
                        {"zatcaRequirePhase2", true}}));
  // The reply may tell that a CSID is configured, but must not carry its secret.
  EXPECT_EQ(get(token).dump().find("csid-secret"), std::string::npos);
  // Without a session: the protected road refuses.
  EXPECT_EQ(testsupport::serve(*router, "GET", "/api/v1/e-invoice/engine-status").status, 401);
}

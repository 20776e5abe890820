#include <gtest/gtest.h>

#include "einvoice/einvoice_settings.hpp"
#include "material.hpp"

using namespace qorvan;
using namespace qorvan::einvoice;
using core::env::ScopedSet;

TEST(EInvoiceSettings, Flags) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{"1", true},  {" yes ", true}, {"TRUE", true}, {"Yes", true},         {"on", false},
               {"y", false}, {"2", false},    {"", false},    {std::nullopt, false}, {"true1", false}};
  struct Switch {
    const char* name;
    bool (*read)();
  } switches[] = {{"QORVAN_EINVOICE_DRY_RUN", dryRunEnabled},
                  {"QORVAN_EINVOICE_ETA_AUTH_ONLY", authOnlyEnabled},
                  {"QORVAN_ETA_ALLOW_UNSIGNED", etaAllowUnsigned},
                  {"QORVAN_ZATCA_REQUIRE_PHASE2", ZatcaRequirePhase2},
                  {"QORVAN_ZATCA_PHASE2_DRY_RUN", zatcaPhase2DryRun},
                  {"QORVAN_ZATCA_PHASE2_SUBMIT", zatcaPhase2SubmitEnabled},
                  {"QORVAN_ZATCA_ALLOW_UNSIGNED_SUBMIT", zatcaAllowUnsignedSubmit}};
  for (const auto& s : switches) {
    for (const auto& c : cases) {
      ScopedSet set(s.name, c.value);
      EXPECT_EQ(s.read(), c.on) << s.name << "=" << c.value.value_or("(unset)");
    }
  }
}

TEST(EInvoiceSettings, ZatcaPhase2Status) {
  einvoice::testing::TempDir dir;
  einvoice::testing::writeFile(dir / "ready.json", R"({"binarySecurityToken":" TUlJ ","secret":"s"})");
  einvoice::testing::writeFile(dir / "nosecret.json", R"({"binarySecurityToken":"TUlJ","secret":"  "})");
  einvoice::testing::writeFile(dir / "notoken.json", R"({"secret":"s"})");
  einvoice::testing::writeFile(dir / "broken.json", "{not json");
  struct Case {
    std::optional<std::string> path;
    std::string want;
  } cases[] = {{std::nullopt, "notConfigured"},
               {"  ", "notConfigured"},
               {(dir / "missing.json").string(), "certMissing"},
               {dir.path().string(), "credInvalid"},
               {(dir / "nosecret.json").string(), "credInvalid"},
               {(dir / "notoken.json").string(), "credInvalid"},
               {(dir / "broken.json").string(), "credInvalid"},
               {" " + (dir / "ready.json").string() + " ", "ready"}};
  for (const auto& c : cases) {
    ScopedSet set("QORVAN_ZATCA_CSID_PATH", c.path);
    EXPECT_EQ(ZatcaPhase2Status(), c.want) << c.path.value_or("(unset)");
  }
}

TEST(EInvoiceSettings, Addresses) {
  ScopedSet noBase("QORVAN_ZATCA_API_BASE", std::nullopt);
  ScopedSet noClearance("QORVAN_ZATCA_CLEARANCE_URL", std::nullopt);
  const std::string gw = "https://gw-fatoora.zatca.gov.sa/e-invoicing";
  struct Case {
    std::string env, reporting, clearance;
  } cases[] = {
      {"", gw + "/developer-portal/invoices/reporting/single", gw + "/simulation/invoices/clearance/single"},
      {"sandbox", gw + "/developer-portal/invoices/reporting/single",
       gw + "/developer-portal/invoices/clearance/single"},
      {" PRODUCTION", gw + "/core/invoices/reporting/single", gw + "/core/invoices/clearance/single"},
      {"core", gw + "/core/invoices/reporting/single", gw + "/core/invoices/clearance/single"},
      {"Simulation ", gw + "/simulation/invoices/reporting/single", gw + "/simulation/invoices/clearance/single"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveZatcaReportingURL(c.env), c.reporting) << c.env;
    EXPECT_EQ(ResolveZatcaClearanceURL(c.env), c.clearance) << c.env;
  }
  {
    ScopedSet base("QORVAN_ZATCA_API_BASE", std::string(" http://127.0.0.1:9/zatca// "));
    EXPECT_EQ(ResolveZatcaReportingURL("core"), "http://127.0.0.1:9/zatca/invoices/reporting/single");
    ScopedSet clearance("QORVAN_ZATCA_CLEARANCE_URL", std::string("http://127.0.0.1:9/clear/"));
    EXPECT_EQ(ResolveZatcaClearanceURL(""), "http://127.0.0.1:9/clear");
    EXPECT_EQ(ResolveZatcaSubmitURL("", "0100000"), "http://127.0.0.1:9/clear");
    EXPECT_EQ(ResolveZatcaSubmitURL("", "0200000"), "http://127.0.0.1:9/zatca/invoices/reporting/single");
  }
  struct Subtype {
    std::string s;
    bool clearance;
  } subtypes[] = {{"0100000", true}, {" 0111010 ", true}, {"01", true}, {"0211010", false}, {"0", false}, {"", false}};
  for (const auto& c : subtypes) EXPECT_EQ(ZatcaUsesClearance(c.s), c.clearance) << c.s;

  // ETA: production by the branch's word, the settings in place of either.
  ScopedSet noId("QORVAN_ETA_IDENTITY_BASE", std::nullopt);
  ScopedSet noApi("QORVAN_ETA_API_BASE", std::nullopt);
  EXPECT_EQ(etaURLs(" Production ").TokenURL, "https://id.eta.gov.eg/connect/token");
  EXPECT_EQ(etaURLs(" Production ").APIBase, "https://api.invoicing.eta.gov.eg");
  for (std::string env : {"sandbox", ""}) {
    EXPECT_EQ(etaURLs(env).TokenURL, "https://id.preprod.eta.gov.eg/connect/token");
    EXPECT_EQ(etaURLs(env).APIBase, "https://api.preprod.invoicing.eta.gov.eg");
  }
  ScopedSet id("QORVAN_ETA_IDENTITY_BASE", std::string("http://127.0.0.1:9/id/"));
  ScopedSet api("QORVAN_ETA_API_BASE", std::string("http://127.0.0.1:9/api/"));
  EXPECT_EQ(etaURLs("production").TokenURL, "http://127.0.0.1:9/id/connect/token");
  EXPECT_EQ(etaURLs("production").APIBase, "http://127.0.0.1:9/api");
}

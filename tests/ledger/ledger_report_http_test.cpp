// The ledger reports through the real route table and middleware, signed in
// on a fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "api/modules.hpp"
#include "support/http_call.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class LedgerReportHttp : public ts::SignedInHttp {};

TEST_F(LedgerReportHttp, StatementRefusesItsCardAndAnswersThePagedReply) {
  for (const char* q : {"", "?accountCardId=x", "?accountCardId=0"}) {
    auto r = get(std::string("/api/v1/reports/account-statement") + q);
    EXPECT_EQ(refusal(r), "400 accountCardRequired") << q;
  }
  EXPECT_EQ(refusal(get("/api/v1/reports/account-statement?accountCardId=999999")), "400 accountCardNotFound");

  auto ok = get("/api/v1/reports/account-statement?accountCardId=11&from=2024-01-01&sortBy=x");
  ASSERT_EQ(ok.status, 200) << ok.res.body;
  const json body = ok.json();
  EXPECT_EQ(body["items"], json::array());
  EXPECT_EQ(body["totalCount"], 0);
  EXPECT_EQ(body["sortBy"], "x");
  EXPECT_EQ(body["summary"]["from"], "2024-01-01");
  EXPECT_EQ(body["summary"]["closingBalance"], 0.0);
}

TEST_F(LedgerReportHttp, BalancesAndAgingOfAnEmptyLedger) {
  auto tb = get("/api/v1/reports/trial-balance");
  ASSERT_EQ(tb.status, 200) << tb.res.body;
  EXPECT_EQ(tb.json()["sortBy"], "code");
  EXPECT_EQ(tb.json()["summary"]["accountCount"], 0);

  auto fb = get("/api/v1/reports/foreign-currency-balances?currencyId=word&branchId=0");
  ASSERT_EQ(fb.status, 200) << fb.res.body;
  EXPECT_EQ(fb.json()["summary"]["rowCount"], 0);

  for (const char* path : {"/api/v1/reports/ap-aging", "/api/v1/reports/ar-aging"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << path << " " << r.res.body;
    const json body = r.json();
    EXPECT_EQ(body["items"], json::array()) << path;
    EXPECT_EQ(body["totalCount"], 0);
    const std::string asOf = body["asOf"];
    EXPECT_EQ(asOf.size(), 20u) << asOf;
    EXPECT_EQ(asOf.back(), 'Z');
    EXPECT_EQ(body["sortBy"], std::string(path).ends_with("ap-aging") ? "vendorTxt" : "customerTxt");
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

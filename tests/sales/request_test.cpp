/*
 * Checks how a JSON body becomes an invoice write request: which shapes are refused as a whole,
 * and what values the accepted fields end up with. No database or route is involved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sales/invoice_request.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// A wrong type at any depth yields an empty result, down to a field inside a line. Null counts as
// absent, and an empty object is accepted, so required fields are not checked at this stage.
TEST(SalesInvoiceRequest, Shapes) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"nulls for ids and objects", R"({"customerId":null,"delivery":null,"lines":null,"salesOrderId":null})", true},
      {"not an object", "[]", false},
      {"an id as text", R"({"customerId":"7"})", false},
      {"a fraction as id", R"({"branchId":1.5})", false},
      {"lines not a list", R"({"lines":"x"})", false},
      {"a line not an object", R"({"lines":[1]})", false},
      {"a line of the wrong shape", R"({"lines":[{"qty":"2"}]})", false},
      {"delivery not an object", R"({"delivery":5})", false},
      {"a flag as text", R"({"clearInstallments":"yes"})", false},
  };
  // The bodies have to be valid JSON, since json::parse throws before fromJSON is reached.
  for (const auto& c : cases) {
    EXPECT_EQ(sales::SalesInvoiceWriteRequest::fromJSON(json::parse(c.body)).has_value(), c.ok) << c.name;
  }
}

TEST(SalesInvoiceRequest, Values) {
  auto r = sales::SalesInvoiceWriteRequest::fromJSON(json::parse(R"({
    "documentNo":"SI-00042","branchId":3,"exchangeRate":1.0000005,"taxInclusive":true,
    "lines":[{"id":9,"lineKind":"Item","qty":2.5,"unitPrice":10,"sortOrder":null}],
    "payLines":[{"paymentMethodId":4,"amount":25}],
    "delivery":{"fee":15,"recipientName":"Hala"},
    "installmentFirstDue":"2030-03-01","installmentCount":3,"installmentPeriodDays":30,"clearInstallments":false})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->documentNo, "SI-00042");
  EXPECT_EQ(r->branchId, 3);
  EXPECT_FALSE(r->customerId);
  // The rate is kept to six places: 1.0000005 has seven, and its last 5 rounds up to give
  // 1.000001.
  EXPECT_EQ(r->exchangeRate, core::Decimal::parse("1.000001"));
  EXPECT_EQ(r->taxInclusive, true);
  ASSERT_EQ(r->lines.size(), 1u);
  EXPECT_EQ(r->lines[0].id, 9);
  EXPECT_EQ(r->lines[0].qty, core::Decimal::parse("2.5"));
  // conversionRate is missing from the line and sortOrder is null; both must read as unset, so
  // that later code can tell "not given" from zero.
  EXPECT_FALSE(r->lines[0].conversionRate);
  EXPECT_FALSE(r->lines[0].sortOrder);
  ASSERT_EQ(r->payLines.size(), 1u);
  EXPECT_EQ(r->payLines[0].paymentMethodId, 4);
  ASSERT_TRUE(r->delivery);
  EXPECT_EQ(r->delivery->fee, core::Decimal::from_int(15));
  EXPECT_EQ(r->delivery->recipientName, "Hala");
  EXPECT_EQ(r->installmentCount, 3);
  EXPECT_EQ(r->installmentPeriodDays, 30);
  EXPECT_FALSE(r->clearInstallments);
  // Not in the body, so it must stay unset and not turn into 0, which would mean that nothing was
  // paid.
  EXPECT_FALSE(r->paidTotal);
}

}  // namespace

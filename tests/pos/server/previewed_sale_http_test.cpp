// A cart priced through the preview, written as the till writes it (each
// line's previewed discount amount) and posted through the invoice routes:
// the invoice books exactly the previewed discounts and net.
#include <gtest/gtest.h>

#include "pos/server/campaigns.hpp"
#include "sales/till/coupons.hpp"
#include "sales/post_http_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::D;

namespace {

// Extends the posting fixture with what a till sale needs on top: campaign and coupon tables and a
// cash payment method.
class PreviewedSaleHttp : public testsupport::SalesPostHttp {
 public:
  void SetUp() override {
    SalesPostHttp::SetUp();
    // The test inserts its campaign and coupon by SQL, so both tables must exist before its body
    // runs.
    pos::ensurePosCampaignSchema(inst.ctx(), inst.db());
    pos::ensurePosCouponSchema(inst.ctx(), inst.db());
    const int64_t box = inst.insertID(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountStatus\", \"bankAccountAccountCardGLId\") "
        "VALUES ('Till box', 'نشط', ?) RETURNING \"bankAccountId\"",
        {cash});
    // The method points to the box and to the same ledger card as the box, so both lead to one
    // cash account.
    cashMethod = inst.insertID(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
        "\"payMethodAccountCardId\", \"payMethodIsActive\", \"payMethodShowInSales\") "
        "VALUES ('Cash', 'نقدي (Cash)', ?, ?, TRUE, TRUE) RETURNING \"payMethodId\"",
        {box, cash});
  }
  // Reads the amount as a Decimal, which lets the test compare for exact equality. The query must
  // return a row.
  core::Decimal decimal(const std::string& sql, db::Params p) {
    return inst.db()->query_row(inst.ctx(), sql, p)->get_decimal(0);
  }
  int64_t cashMethod = 0;
};

TEST_F(PreviewedSaleHttp, APostedSaleBooksThePreviewedDiscountsAndNet) {
  // All day 10 % off the catalogue, and a coupon of 1 spread over the cart.
  inst.db()->exec(inst.ctx(),
                  "INSERT INTO \"posCampaign\" (\"posCampaignCode\", \"posCampaignKind\", \"posCampaignPercent\", "
                  "\"posCampaignAppliesToAllCatalog\") VALUES ('ALLDAY', 'HappyHour', 10, TRUE)");
  inst.db()->exec(inst.ctx(), "INSERT INTO \"posCoupon\" (\"posCouponCode\", \"posCouponAmount\") VALUES ('ONE', 1)");
  // Undiscounted, the cart is worth 31.5 + 14.5 + 6 = 52. The second line also carries a manual
  // discount of 5 %, and the third a fractional quantity.
  struct Line {
    double qty, price, manual;
  } cart[] = {{3, 10.5, 0}, {2, 7.25, 5}, {1.5, 4, 0}};
  json lines = json::array();
  for (const auto& l : cart) {
    lines.push_back({{"itemId", item}, {"qty", l.qty}, {"unitPrice", l.price}, {"discountPercent", l.manual}});
  }
  // The code goes out in lower case although it is stored as "ONE". Happy hour has to be asked for
  // with its own flag.
  auto priced = send("POST", "/api/v1/pos/pricing/preview",
                     {{"lines", lines}, {"couponCode", "one"}, {"applyHappy", true}, {"branchId", branch}});
  ASSERT_EQ(priced.status, 200) << priced.res.body;
  const json preview = priced.json();
  EXPECT_EQ(preview["applied"]["happy"], true);
  EXPECT_EQ(preview["applied"]["coupon"], true);

  json invoiceLines = json::array();
  core::Decimal discount, net;
  // Preview lines are matched to the cart by position, so the reply has to keep the order sent.
  for (size_t i = 0; i < std::size(cart); ++i) {
    // Turning the double into a Decimal before summing keeps binary rounding out of the two totals
    // that are later compared exactly.
    const core::Decimal amount = D(preview["lines"][i]["discountAmount"].get<double>());
    // A line without a discount would weaken the comparison, so each must show its share.
    EXPECT_GT(amount, core::Decimal()) << i;
    discount += amount;
    // The first line, for example, adds 3 x 10.5 = 31.5 less its previewed discount. Tax is sent
    // as 0 below, so this sum is the whole amount due.
    net += D(cart[i].qty) * D(cart[i].price) - amount;
    invoiceLines.push_back({{"lineKind", "Item"},
                            {"sourceId", item},
                            {"qty", cart[i].qty},
                            {"unitPrice", cart[i].price},
                            {"discountAmount", amount.to_double()},
                            {"taxPercent", 0},
                            {"warehouseId", wh}});
  }
  // The invoice names the coupon only in its notes, and the last check of the test depends on that
  // mark. The single cash payment covers the net in full.
  auto made = send("POST", "/api/v1/sales-invoices",
                   {{"branchId", branch},
                    {"currencyId", currency},
                    {"warehouseId", wh},
                    {"notes", "[coupon:ONE]"},
                    {"lines", invoiceLines},
                    {"payLines", json::array({{{"paymentMethodId", cashMethod}, {"amount", net.to_double()}}})}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t id = made.json()["item"]["id"];
  auto posted = post(id);
  ASSERT_EQ(posted.status, 200) << posted.res.body;
  EXPECT_EQ(status(id), "Posted");

  EXPECT_EQ(decimal("SELECT \"salesInvoiceNetTotal\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {id}), net);
  // IS DISTINCT FROM TRUE also counts lines whose deleted flag is NULL, which a plain "= FALSE"
  // would drop.
  EXPECT_EQ(decimal("SELECT SUM(\"salesInvoiceLineDiscountAmount\") FROM \"salesInvoiceLine\" WHERE "
                    "\"salesInvoiceId\" = ? AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                    {id}),
            discount);
  // Revenue has to be credited with the net: an entry crediting the gross 52 and booking the
  // discount on another card would fail here.
  EXPECT_EQ(decimal("SELECT SUM(l.\"journalEntryLineCredit\") FROM \"journalEntryLine\" l JOIN \"journalEntry\" e "
                    "ON e.\"journalEntryId\" = l.\"journalEntryId\" WHERE e.\"journalEntrySourceType\" = 'salesInvoice' "
                    "AND e.\"journalEntrySourceId\" = ? AND l.\"journalEntryLineAccountCardId\" = ?",
                    {id, rev}),
            net);
  // The post redeemed the coupon the till priced with.
  auto again = send("POST", "/api/v1/pos/pricing/preview", {{"lines", lines}, {"couponCode", "ONE"}});
  EXPECT_EQ(refusal(again), "409 couponInactive");
}

}  // namespace

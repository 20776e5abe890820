// Wallet tenders through the routes: an invoice created with a gift card
// tender and a header coupon, then posted.
#include <gtest/gtest.h>

#include "invoice_writes_fixture.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "post_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Each test starts from one stocked, priced world built in SetUp: a warehouse tied to ledger
// cards, a gift card worth 100 and an unused coupon. Tests create a draft through the route, post
// it through the route, then read the database directly, so they see what was stored and not just
// what the reply says.
class SalesPostWalletsHttp : public testsupport::SalesWrites {
 protected:
  // The base SetUp has to run first, because the statements below use its warehouse, item and gift
  // card payment method ids.
  void SetUp() override {
    SalesWrites::SetUp();
    auto& c = inst.ctx();
    pos::ensurePosGiftCardSchema(c, inst.db());
    pos::ensurePosCouponSchema(c, inst.db());
    m = std::make_unique<testsupport::PostMasters>(inst.db());
    const int64_t rev = m->card("revenue"), cogs = m->card("COGS"), stock = m->card("inventory");
    giftLiability = m->card("gift cards");
    exec(
        "UPDATE \"warehouse\" SET \"warehouseSoldId\" = ?, \"warehouseDifferenceId\" = ?, "
        "\"warehouseAccountInventoryId\" = ? WHERE \"warehouseId\" = ?",
        {rev, cogs, stock, warehouse});
    // The payment method has to point at the liability card, or the tender would not be debited to
    // "gift cards" as the journal check expects.
    exec("UPDATE \"paymentMethod\" SET \"payMethodAccountCardId\" = ? WHERE \"payMethodId\" = ?",
         {giftLiability, giftCard});
    // Ten on hand covers the sale of 3, and is the figure a refused post must leave untouched.
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, 10)",
        {item, warehouse});
    exec("INSERT INTO \"giftCard\" (\"giftCardCode\", \"giftCardBalance\") VALUES ('GC-HTTP', 100)");
    exec("INSERT INTO \"posCoupon\" (\"posCouponCode\", \"posCouponKind\") VALUES ('WELCOME', 'Voucher')");
  }
  // 3 × 10, untaxed, paid from the card.
  json giftSale(double amount, const std::string& notes = "") const {
    // The amount goes only into the tag, while the tender itself stays at 30. With 0 the tag
    // defers to the tender, so 30 is taken; with 130 it asks for more than the card's 100.
    return {{"branchId", branch},
            {"currencyId", currency},
            {"notes", notes},
            {"lines", json::array({itemLine()})},
            {"payLines", json::array({{{"paymentMethodId", giftCard},
                                       {"amount", 30},
                                       {"notes", "[giftCard:gc-http:" + std::to_string(amount) + "]"}}})}};
  }
  testsupport::Reply post(int64_t id) { return call("POST", "/api/v1/sales-invoices/" + std::to_string(id) + "/post"); }
  // Balance and count of redemptions are joined in one string, so one comparison catches both a
  // wrong amount and a redemption recorded twice.
  std::string cardState() {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT c.\"giftCardBalance\", (SELECT COUNT(*) FROM \"giftCardTxn\" t WHERE "
                                  "t.\"giftCardTxnGiftCardId\" = c.\"giftCardId\" AND t.\"giftCardTxnKind\" = "
                                  "'Redeem') FROM \"giftCard\" c WHERE c.\"giftCardCode\" = 'GC-HTTP'");
    return r->get_decimal(0).to_string() + " after " + std::to_string(r->get_int64(1)) + " redemptions";
  }

  std::unique_ptr<testsupport::PostMasters> m;
  int64_t giftLiability = 0;
};

TEST_F(SalesPostWalletsHttp, GiftCardTenderAndCouponRedeemedWithTheEntry) {
  // The coupon is stored as WELCOME; the spaces and lower case in the tag check that the lookup
  // trims it and ignores case.
  const int64_t id = created(giftSale(0, "[coupon: welcome ]"));
  ASSERT_GT(id, 0);
  EXPECT_EQ(cardState(), "100 after 0 redemptions") << "saving redeems nothing";
  auto r = post(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_EQ(cardState(), "70 after 1 redemptions");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"giftCardTxn\" WHERE \"giftCardTxnSalesInvoiceId\" = ? "
                  "AND \"giftCardTxnAmount\" = -30 AND \"giftCardTxnBalanceAfter\" = 70",
                  {id}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCoupon\" WHERE \"posCouponCode\" = 'WELCOME' "
                  "AND \"posCouponIsActive\" = FALSE AND \"posCouponRedeemedSalesInvoiceId\" = ?",
                  {id}),
            1);
  // The tender debits the gift card liability and not cash, since that money was owed to the
  // holder. Cost is 13.5 for three units, 4.5 each.
  EXPECT_EQ(m->journalLines(id), (std::vector<std::string>{"Dr gift cards 30 SI pay Gift", "Cr revenue 30 SI revenue",
                                                           "Dr COGS 13.5 SI COGS", "Cr inventory 13.5 SI inventory"}));

  // Posting again spends nothing more.
  ASSERT_EQ(post(id).status, 200);
  EXPECT_EQ(cardState(), "70 after 1 redemptions");
  EXPECT_EQ(m->journalCount(id), 1);
}

// Both bodies can be saved as drafts and are refused only on posting. In the coupon case the card
// could cover the 30, so a balance still at 100 shows that the tender and the coupon succeed or
// fail together.
TEST_F(SalesPostWalletsHttp, FailedRedemptionLeavesNothing) {
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"over the balance", giftSale(130), "400 insufficientBalance"},
      {"coupon unknown", giftSale(0, "[coupon:NOPE]"), "400 couponNotFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = created(c.body);
    ASSERT_GT(id, 0);
    // The refusal is compared before the stored state, which must match that of an invoice never
    // posted: draft, no journal, no stock movement.
    EXPECT_EQ(refusal(post(id)), c.want);
    EXPECT_EQ(m->load(id).status, "Draft");
    EXPECT_EQ(cardState(), "100 after 0 redemptions");
    EXPECT_EQ(m->journalCount(id), 0);
    EXPECT_EQ(m->movementCount(id), 0);
    EXPECT_EQ(m->onHand(item, warehouse), testsupport::D(10));
  }
}

}  // namespace

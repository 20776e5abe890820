// Gift card tenders and sales on post, in the posting transaction.
#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "post_fixture.hpp"
#include "sales/invoice_wallets.hpp"

using namespace qorvan;
using core::Decimal;
using testsupport::D;

namespace {

// Invoices here are built in memory and handed straight to the wallet functions, with only the
// fields those functions need. The redeem and issue helpers run each call in its own transaction
// and turn the outcome into a code, and the tests then read balances back outside that
// transaction.
class SalesPostWallets : public testsupport::PostDb {
 protected:
  // This hides the base's static function and the framework calls only this one, so the base has
  // to be called by hand, and first, as the schemas need its database.
  static void SetUpTestSuite() {
    PostDb::SetUpTestSuite();
    pos::ensurePosGiftCardSchema(core::Context::background(), d());
    pos::ensurePosCouponSchema(core::Context::background(), d());
    pos::ensurePosStoreCreditSchema(core::Context::background(), d());
    pos::ensurePosLoyaltySchema(core::Context::background(), d());
  }
  void card(const std::string& code, double balance, bool active = true) {
    exec("INSERT INTO \"giftCard\" (\"giftCardCode\", \"giftCardBalance\", \"giftCardIsActive\") VALUES (?, ?, ?)",
         {code, D(balance), active});
  }
  // A missing card reads "none" and an inactive one gets a suffix, so a plain number means the
  // card exists and is active.
  std::string balance(const std::string& code) {
    auto r = d()->query_row(ctx,
                            "SELECT \"giftCardBalance\", \"giftCardIsActive\" FROM \"giftCard\" "
                            "WHERE \"giftCardCode\" = ?",
                            {code});
    if (!r) return "none";
    return r->get_decimal(0).to_string() + (r->get_bool(1) ? "" : " inactive");
  }
  // The type defaults to a gift card, so only voucher, credit, loyalty and cash cases name one. A
  // tag may sit in the notes or in ref, which is read when the notes are blank.
  static sales::SalesInvoicePayLineRow tender(double amount, std::string notes, std::string ref = "",
                                              std::string type = std::string(sales::kGiftCardPayType)) {
    sales::SalesInvoicePayLineRow p;
    p.amount = D(amount);
    p.paymentMethodType = std::move(type);
    p.notes = std::move(notes);
    p.instrumentRef = std::move(ref);
    return p;
  }
  static sales::SalesInvoiceLineRow saleLine(double total, std::string code, std::string notes = "",
                                             std::string kind = "Item") {
    sales::SalesInvoiceLineRow l;
    l.lineKind = std::move(kind);
    l.code = std::move(code);
    l.notes = std::move(notes);
    l.lineTotal = D(total);
    return l;
  }
  // Runs fn in a transaction that commits when it succeeds; its code, or "".
  std::string run(const std::function<void(db::Tx&)>& fn) {
    // When fn throws, commit is never reached and whatever fn wrote is dropped with tx. Only
    // core::Error becomes a code; any other exception escapes and fails the test.
    db::Tx tx = d()->begin(ctx);
    try {
      fn(tx);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      return e.code().empty() ? e.text() : e.code();
    }
  }
  std::string redeem(const sales::SalesInvoiceRow& inv) {
    return run([&](db::Tx& tx) { sales::redeemPosWalletTendersOnPostTx(ctx, tx, inv, 7); });
  }
  std::string issue(const sales::SalesInvoiceRow& inv) {
    return run([&](db::Tx& tx) { sales::issueGiftCardsFromInvoiceLinesTx(ctx, tx, inv, 7); });
  }
  // Counts issue records and not cards, so topping up an existing card counts as one too.
  int64_t issuesOf(int64_t invoiceID) {
    return m.count(
        "SELECT COUNT(*) FROM \"giftCardTxn\" WHERE \"giftCardTxnKind\" = 'Issue' "
        "AND \"giftCardTxnSalesInvoiceId\" = ?",
        {invoiceID});
  }
  void coupon(const std::string& code) { exec("INSERT INTO \"posCoupon\" (\"posCouponCode\") VALUES (?)", {code}); }
  // The invoice that used the coupon, 0 while it is active.
  int64_t couponUsedBy(const std::string& code) {
    auto r = d()->query_row(ctx,
                            "SELECT \"posCouponIsActive\", \"posCouponRedeemedSalesInvoiceId\" FROM \"posCoupon\" "
                            "WHERE \"posCouponCode\" = ?",
                            {code});
    // A coupon that is spent but names no invoice gives -1, which matches neither 0 for active nor
    // a real invoice id.
    return r->get_bool(0) ? 0 : r->opt_int64(1).value_or(-1);
  }
  // Shared by the tests of the suite and only ever raised. Redemptions are remembered per invoice,
  // so a case that reused an id would be taken for a second post and redeem nothing.
  static inline int64_t nextID = 500;
};

TEST(SalesInvoiceCoupon, HeaderCode) {
  struct Case {
    const char* posMeta;
    const char* notes;
    const char* want;
  };
  // The JSON's couponCode wins when it is a text that is not blank: " save5 " is trimmed and keeps
  // its case, and OTHER is ignored. A blank, a number, an array or broken JSON falls through to
  // the notes, where the first tag counts, so c-9 beats C-10. A blank tag gives no code.
  const std::vector<Case> cases = {
      {R"( {"couponCode":" save5 "} )", "[coupon:OTHER]", "save5"},
      {R"({"couponCode":"  "})", "table 4 [Coupon: c-9 ] [coupon:C-10]", "c-9"},
      {R"({"couponCode":5})", "[coupon:C-1]", "C-1"},
      {"not json", "[COUPON:C-2]", "C-2"},
      {"[1]", "", ""},
      {"", "[coupon:  ]", ""},
      {"", "no tag", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sales::extractHeaderCouponCode(c.posMeta, c.notes), c.want) << c.posMeta << " | " << c.notes;
  }
}

// Voucher tenders and the header coupon draw on the same coupon table, so the cases also cover one
// code reached by both ways.
TEST_F(SalesPostWallets, VouchersAndTheHeaderCoupon) {
  card("GC-V", 100);
  for (const char* code : {"V-1", "V-2", "V-3", "V-4", "H-1", "H-2", "TAKEN"}) coupon(code);
  const std::string voucher(sales::kVoucherPayType);
  // TAKEN is used by another invoice first.
  {
    sales::SalesInvoiceRow other;
    other.id = ++nextID;
    other.notes = "[coupon:TAKEN]";
    ASSERT_EQ(redeem(other), "");
  }
  struct Case {
    const char* name;
    std::vector<sales::SalesInvoicePayLineRow> tenders;
    std::string posMeta, notes, want;
    std::vector<std::pair<std::string, bool>> used;  // coupon, used by this invoice
  };
  // Cases run in order on shared coupons. V-3 must survive its refused case, where the tag lacks
  // the amount part, because the next case spends it: there two tenders and the header all name it
  // and it is used once. In the last case the code in the JSON wins even though it is unknown, so
  // H-2 from the notes is not tried.
  const std::vector<Case> cases = {
      {"voucher tag", {tender(10, "[voucher:v-1:0]", "", voucher)}, "", "", "", {{"V-1", true}}},
      {"voucher from the reference", {tender(10, "", "[VOUCHER:V-2:10]", voucher)}, "", "", "", {{"V-2", true}}},
      {"voucher without its tag",
       {tender(10, "[voucher:V-3]", "", voucher)},
       "",
       "",
       "voucherCodeRequired",
       {{"V-3", false}}},
      {"tender and header name one code",
       {tender(10, "[voucher:V-3:10]", "", voucher), tender(5, "[voucher:v-3:5]", "", voucher)},
       R"({"couponCode":"v-3"})",
       "",
       "",
       {{"V-3", true}}},
      {"header coupon from the notes", {}, "not json", "[coupon:h-1]", "", {{"H-1", true}}},
      {"used elsewhere undoes the post's redemptions",
       {tender(20, "[giftCard:GC-V:20]"), tender(10, "[voucher:V-4:10]", "", voucher)},
       "",
       "[coupon:TAKEN]",
       "couponConflict",
       {{"V-4", false}}},
      {"unknown header coupon", {}, R"({"couponCode":"NOPE"})", "[coupon:H-2]", "couponNotFound", {{"H-2", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sales::SalesInvoiceRow inv;
    inv.id = ++nextID;
    inv.payLines = c.tenders;
    inv.posMeta = c.posMeta;
    inv.notes = c.notes;
    EXPECT_EQ(redeem(inv), c.want);
    // Comparing with this invoice's id, and not just with "used", shows that the coupon was tied
    // to the right invoice.
    for (const auto& [code, used] : c.used) EXPECT_EQ(couponUsedBy(code), used ? inv.id : 0) << code;
    if (c.want.empty()) {
      // The id is the same as in the first call, so the coupons this invoice already spent must be
      // accepted and not reported as a conflict.
      EXPECT_EQ(redeem(inv), "") << "a second post redeems nothing more";
    }
  }
  // The only tender on this card is in the case that ends in couponConflict, so its 20 must have
  // come back with the rollback.
  EXPECT_EQ(balance("GC-V"), "100");
}

// Each case uses a new invoice but the cards are shared, so every expected balance depends on the
// cases before it.
TEST_F(SalesPostWallets, TendersRedeemOncePerCard) {
  card("GC-1001", 100);
  card("GC-2", 60);
  card("GC-3", 10);
  struct Case {
    const char* name;
    std::vector<sales::SalesInvoicePayLineRow> tenders;
    std::string want;
    std::vector<std::pair<std::string, std::string>> balances;
  };
  // GC-1001 goes 100 - 30 = 70, then 70 - 50 = 20 because a tag amount of 0 takes the whole
  // tender, then 20 - 5 = 15. It stays at 15 through the skipped tenders and the failures. GC-2
  // goes 60 - (30 + 20) = 10. In the overdrawn case GC-3 has 10 against 11, and the 5 from GC-1001
  // is undone too.
  const std::vector<Case> cases = {
      {"tag amount", {tender(50, " [giftCard:gc-1001:30] ")}, "", {{"GC-1001", "70"}}},
      {"tag amount 0 takes the tender", {tender(50, "[GIFTCARD:GC-1001:0]")}, "", {{"GC-1001", "20"}}},
      {"reference read when notes are blank", {tender(5, "", "[giftCard:GC-1001:5]")}, "", {{"GC-1001", "15"}}},
      {"blank notes and reference skipped",
       {tender(50, "", "", "قسيمة (Voucher)"), tender(9, "")},
       "",
       {{"GC-1001", "15"}}},
      {"cash with a tag skipped", {tender(50, "[giftCard:GC-1001:5]", "", "نقدي (Cash)")}, "", {{"GC-1001", "15"}}},
      {"no tag", {tender(50, "[giftCard:GC-1001]")}, "giftCardCodeRequired", {{"GC-1001", "15"}}},
      {"30 and 20 from one card take 50",
       {tender(30, "[giftCard:GC-2:30]"), tender(20, "[giftCard:gc-2:20]")},
       "",
       {{"GC-2", "10"}}},
      {"over the balance undoes the others",
       {tender(5, "[giftCard:GC-1001:5]"), tender(11, "[giftCard:GC-3:11]")},
       "insufficientBalance",
       {{"GC-1001", "15"}, {"GC-3", "10"}}},
      {"unknown card", {tender(1, "[giftCard:NOPE:1]")}, "giftCardNotFound", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sales::SalesInvoiceRow inv;
    inv.id = ++nextID;
    inv.payLines = c.tenders;
    EXPECT_EQ(redeem(inv), c.want);
    for (const auto& [code, want] : c.balances) EXPECT_EQ(balance(code), want) << code;
  }
}

// The tenders add up to exactly the balance, 30 + 20 = 50. Counting only the first would leave 20,
// so 0 shows that tenders of one card are summed before it is charged.
TEST_F(SalesPostWallets, TwoTendersOfOneCardWithinItsBalance) {
  card("GC-1", 50);
  sales::SalesInvoiceRow inv;
  inv.id = ++nextID;
  inv.payLines = {tender(30, "[giftCard:GC-1:30]"), tender(20, "[giftCard:GC-1:20]")};
  EXPECT_EQ(redeem(inv), "");
  EXPECT_EQ(balance("GC-1"), "0");
  // Posting again redeems nothing more.
  EXPECT_EQ(redeem(inv), "");
  EXPECT_EQ(balance("GC-1"), "0");
}

TEST_F(SalesPostWallets, SoldCards) {
  // Starts inactive with 5, so the sale has to revive the card and add to its balance, not
  // overwrite it.
  card("GC-777", 5, false);
  sales::SalesInvoiceRow inv;
  inv.id = ++nextID;
  // The first two lines are marked as gift cards by their code alone and each yields a new card.
  // The two tagged lines name one card despite case and spaces, so they merge into one issue of 25
  // + 25. The zero total, the Service line and the tea issue nothing, which makes three issues in
  // all.
  inv.lines = {saleLine(50, "giftcard-50"),
               saleLine(50, "GC-X"),
               saleLine(25, "", "[giftCardIssue:gc-777]"),
               saleLine(25, "", "[giftCardIssue: GC-777 ]"),
               saleLine(0, "GIFT-0"),
               saleLine(40, "", "[giftCardIssue]", "Service"),
               saleLine(30, "tea")};
  ASSERT_EQ(issue(inv), "");
  EXPECT_EQ(balance("GC-777"), "55");  // topped up once with both lines, active again
  EXPECT_EQ(issuesOf(inv.id), 3);
  // GC-777 cannot be counted here: no "-7" follows its opening "GC-", and it holds 55. The two
  // rows are therefore the cards made for the lines without a card code of their own.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM \"giftCard\" c JOIN \"giftCardTxn\" t ON t.\"giftCardTxnGiftCardId\" = "
                    "c.\"giftCardId\" WHERE t.\"giftCardTxnSalesInvoiceId\" = ? AND c.\"giftCardCode\" LIKE 'GC-%-7%' "
                    "AND c.\"giftCardBalance\" = 50",
                    {inv.id}),
            2);
  // A second call issues nothing.
  ASSERT_EQ(issue(inv), "");
  EXPECT_EQ(issuesOf(inv.id), 3);
  EXPECT_EQ(balance("GC-777"), "55");

  // One of two equal uncoded cards issued before: only the other is made.
  sales::SalesInvoiceRow half;
  half.id = ++nextID;
  half.lines = {saleLine(10, "GC-A")};
  ASSERT_EQ(issue(half), "");
  // The new line has the same amount as the one already issued. Skipping it because a card of 10
  // exists would leave one issue, and issuing both lines afresh would give three, so 2 shows that
  // equal cards are matched by number.
  half.lines.push_back(saleLine(10, "GC-B"));
  ASSERT_EQ(issue(half), "");
  EXPECT_EQ(issuesOf(half.id), 2);
}

// Account 43 has credit as well, so a tender naming it is refused for belonging to someone else
// and not for lack of funds.
TEST_F(SalesPostWallets, StoreCreditAndLoyaltyOfTheCustomerOnly) {
  exec("INSERT INTO \"storeCredit\" (\"storeCreditAccountId\", \"storeCreditBalance\") VALUES (42, 80)");
  exec("INSERT INTO \"storeCredit\" (\"storeCreditAccountId\", \"storeCreditBalance\") VALUES (43, 80)");
  exec(
      "INSERT INTO \"loyaltyAccount\" (\"loyaltyAccountAccountId\", \"loyaltyAccountBalanceValue\") "
      "VALUES (42, 5)");
  // Packs three balances into one number: 80 × 1000 + 80 × 10 + 5 = 80805. The parts stay apart as
  // long as loyalty is below 10 and 43's credit below 100, which holds here.
  auto balances = [&] {
    return m.count("SELECT \"storeCreditBalance\" FROM \"storeCredit\" WHERE \"storeCreditAccountId\" = 42") * 1000 +
           m.count("SELECT \"storeCreditBalance\" FROM \"storeCredit\" WHERE \"storeCreditAccountId\" = 43") * 10 +
           m.count(
               "SELECT \"loyaltyAccountBalanceValue\" FROM \"loyaltyAccount\" "
               "WHERE \"loyaltyAccountAccountId\" = 42");
  };
  const std::string sc(sales::kStoreCreditPayType), loy(sales::kLoyaltyPayType);
  struct Case {
    const char* name;
    std::vector<sales::SalesInvoicePayLineRow> tenders;
    std::string want;
    int64_t balances;  // 42's credit × 1000 + 43's × 10 + 42's loyalty
  };
  // The first three are refused, so the total stays 80805. The fourth takes 10 + 20 from credit,
  // the tag's 0 meaning the whole tender, and 5 from loyalty: 50 × 1000 + 80 × 10 + 0 = 50800. The
  // last asks for 51 of the remaining 50, one too many.
  const std::vector<Case> cases = {
      {"another party's credit", {tender(10, "[storeCredit:43:10]", "", sc)}, "storeCreditAccountRequired", 80805},
      {"no tag", {tender(10, "[storeCredit:42]", "", sc)}, "storeCreditAccountRequired", 80805},
      {"another party's loyalty", {tender(1, "[loyalty:43:1]", "", loy)}, "loyaltyAccountRequired", 80805},
      {"the customer's, summed",
       {tender(10, "[storeCredit:42:10]", "", sc), tender(20, "[STORECREDIT:42:0]", "", sc),
        tender(5, "", "[loyalty:42:5]", loy)},
       "",
       50800},
      {"over the balance", {tender(51, "[storeCredit:42:51]", "", sc)}, "insufficientBalance", 50800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sales::SalesInvoiceRow inv;
    inv.id = ++nextID;
    // The account in a credit or loyalty tag has to equal this customer.
    inv.customerId = 42;
    inv.payLines = c.tenders;
    EXPECT_EQ(redeem(inv), c.want);
    EXPECT_EQ(balances(), c.balances);
  }
}

}  // namespace

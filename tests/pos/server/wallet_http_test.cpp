// Gift cards, loyalty value and store credit through the till's routes.
#include <gtest/gtest.h>

#include <set>

#include "db/schema.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "concurrent_calls.hpp"
#include "pos_fixture.hpp"
#include "sales/invoice_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The round number also goes into card codes, invoice ids and party ids, which keeps the rows of
// one round apart from those of the next.
constexpr int kRounds = 20;

using testsupport::together;

// Tests set up cards and invoices by direct inserts, act through the routes as the cashier, and
// then read balances and movement counts from the tables. A reply that looks right but was not
// stored is therefore noticed.
class PosWalletHttp : public testsupport::PosHttp {
 public:
  // The base set-up makes the installation the other calls use. The invoice schema is needed
  // because invoice() inserts into its table.
  void SetUp() override {
    PosHttp::SetUp();
    pos::ensurePosGiftCardSchema(inst.ctx(), inst.db());
    pos::ensurePosLoyaltySchema(inst.ctx(), inst.db());
    pos::ensurePosStoreCreditSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
  }
  // The first argument is the last part of the route: lookup, redeem or issue.
  testsupport::Reply gift(const std::string& what, const json& body) {
    return as(cashier, "POST", "/pos/gift-cards/" + what, body);
  }
  // The insert writes no movement, so a test that counts movements sees only those made by the
  // routes or by its own SQL.
  void card(const std::string& code, double balance, bool active = true) {
    exec("INSERT INTO \"giftCard\" (\"giftCardCode\", \"giftCardBalance\", \"giftCardIsActive\") VALUES (?, ?, ?)",
         {code, core::Decimal::from_double(balance), active});
  }
  // The balance is read as text with six decimals, so the comparison is exact and a millionth
  // would show.
  std::string balanceOf(const std::string& code) {
    return text("SELECT CAST(\"giftCardBalance\" AS VARCHAR(40)) FROM \"giftCard\" WHERE \"giftCardCode\" = ?", {code});
  }
  int64_t invoice() {
    return id("INSERT INTO \"salesInvoice\" (\"salesInvoiceBranchId\") VALUES (?) RETURNING \"salesInvoiceId\"",
              {branch});
  }
  // The outcomes of two requests sent together, in their order.
  static std::string both(const std::pair<testsupport::Reply, testsupport::Reply>& r) {
    // A success reads as the status and a space, so two created cards give "201 & 201 ".
    return refusal(r.first) + "& " + refusal(r.second);
  }
  int64_t cards() { return count("SELECT COUNT(*) FROM \"giftCard\""); }
  // A table name cannot be bound as a parameter, so it is joined into the statement. Callers pass
  // literal names only.
  int64_t movements(const std::string& table) { return count("SELECT COUNT(*) FROM \"" + table + "\""); }
};

TEST_F(PosWalletHttp, GiftCardLookupsAndRedemptions) {
  card("GC-1001", 100);
  // The inactive card has an earlier redemption for invoice 77. The last two cases depend on it:
  // invoice 78 is refused because the card is inactive, while 77 is answered as a repeat.
  card("GC-SLEEP", 50, false);
  // The inactive card was redeemed for invoice 77 before it was stopped.
  exec(
      "INSERT INTO \"giftCardTxn\" (\"giftCardTxnGiftCardId\", \"giftCardTxnKind\", \"giftCardTxnAmount\", "
      "\"giftCardTxnBalanceAfter\", \"giftCardTxnSalesInvoiceId\") SELECT \"giftCardId\", 'Redeem', -10, 50, 77 "
      "FROM \"giftCard\" WHERE \"giftCardCode\" = 'GC-SLEEP'");
  struct Case {
    const char* name;
    const char* what;
    json body;
    std::string want;
    std::string balanceAfter;  // of GC-1001
  } cases[] = {
      {"lookup trims and upper-cases", "lookup", {{"code", " gc-1001 "}}, "200 ", "100.000000"},
      {"blank code", "lookup", {{"code", "  "}}, "400 codeRequired", "100.000000"},
      {"unknown code", "lookup", {{"code", "GC-NONE"}}, "404 giftCardNotFound", "100.000000"},
      {"unknown card redeemed", "redeem", {{"code", "GC-NONE"}, {"amount", 1}}, "404 giftCardNotFound", "100.000000"},
      {"a code too long to be stored", "lookup", {{"code", std::string(300, 'G')}}, "404 giftCardNotFound", "100.000000"},
      {"a code too long to be stored, redeemed",
       "redeem",
       {{"code", std::string(300, 'G')}, {"amount", 1}},
       "404 giftCardNotFound",
       "100.000000"},
      {"zero amount", "redeem", {{"code", "GC-1001"}, {"amount", 0}}, "400 invalidBody", "100.000000"},
      {"blank code redeemed", "redeem", {{"code", ""}, {"amount", 5}}, "400 invalidBody", "100.000000"},
      {"without invoice", "redeem", {{"code", "gc-1001"}, {"amount", 30}}, "200 ", "70.000000"},
      {"for invoice 5", "redeem", {{"code", "GC-1001"}, {"amount", 20}, {"salesInvoiceId", 5}}, "200 ", "50.000000"},
      {"invoice 5 again, any amount",
       "redeem",
       {{"code", "GC-1001"}, {"amount", 999}, {"salesInvoiceId", 5}},
       "200 ",
       "50.000000"},
      {"a millionth beyond the balance",
       "redeem",
       {{"code", "GC-1001"}, {"amount", 50.000001}},
       "409 insufficientBalance",
       "50.000000"},
      {"the whole balance", "redeem", {{"code", "GC-1001"}, {"amount", 50}}, "200 ", "0.000000"},
      {"inactive card",
       "redeem",
       {{"code", "GC-SLEEP"}, {"amount", 1}, {"salesInvoiceId", 78}},
       "409 giftCardInactive",
       "0.000000"},
      {"inactive card, its own invoice",
       "redeem",
       {{"code", "GC-SLEEP"}, {"amount", 1}, {"salesInvoiceId", 77}},
       "200 ",
       "0.000000"},
  };
  // The cases run in order on one running balance: 100 - 30 = 70, 70 - 20 = 50, and 50 - 50 = 0.
  // Moving or removing a redemption changes the expected balance of every case after it. The
  // repeat for invoice 5 asks for 999 and still succeeds, since the first redemption answers it
  // and nothing more is taken.
  for (const auto& c : cases) {
    auto r = gift(c.what, c.body);
    EXPECT_EQ(refusal(r), c.want) << c.name << ": " << r.res.body;
    EXPECT_EQ(balanceOf("GC-1001"), c.balanceAfter) << c.name;
  }
  auto found = gift("lookup", {{"code", " gc-1001 "}}).json();
  EXPECT_EQ(found["item"], (json{{"code", "GC-1001"}, {"balance", 0.0}, {"isActive", true}}));
  // The card is empty by now, yet the repeat for invoice 5 succeeds: the earlier redemption is
  // found before the balance matters, and the reply shows the present balance.
  auto again = gift("redeem", {{"code", "GC-1001"}, {"amount", 5}, {"salesInvoiceId", 5}}).json();
  EXPECT_EQ(again["item"]["balance"], 0.0);
  // The first of these was inserted by the test itself. Refusals and repeats for an invoice add no
  // movement.
  EXPECT_EQ(movements("giftCardTxn"), 4);  // 77, 30, invoice 5, the whole balance
}

TEST_F(PosWalletHttp, GiftCardIssuesAndTopUps) {
  // This card counts as the first one in the table below, but it has no movement yet.
  card("GC-OLD", 10, false);
  const int64_t inv = invoice();
  // The last two fields are running totals over all cases so far, so a repeat or a refusal shows
  // as a row whose totals equal those of the row above.
  struct Case {
    const char* name;
    json body;
    std::string want;
    double balance;
    int64_t cardsAfter, movementsAfter;
  } cases[] = {
      {"top-up of an inactive card", {{"code", "gc-old"}, {"amount", 15}}, "201 ", 25, 1, 1},
      {"a new named card for the invoice", {{"code", "GC-NEW"}, {"amount", 40}, {"salesInvoiceId", inv}}, "201 ", 40, 2, 2},
      {"the same code and invoice again", {{"code", "gc-new"}, {"amount", 70}, {"salesInvoiceId", inv}}, "201 ", 40, 2, 2},
      {"a card without code for the invoice", {{"amount", 12.5}, {"salesInvoiceId", inv}}, "201 ", 12.5, 3, 3},
      {"again without code, same amount", {{"amount", 12.5}, {"salesInvoiceId", inv}}, "201 ", 12.5, 3, 3},
      {"again without code, other amount", {{"amount", 8}, {"salesInvoiceId", inv}}, "201 ", 8, 4, 4},
      {"amount 0", {{"code", "GC-X"}, {"amount", 0}}, "400 invalidBody", 0, 4, 4},
      {"amount -5", {{"code", "GC-X"}, {"amount", -5}}, "400 invalidBody", 0, 4, 4},
      {"amount as text", {{"code", "GC-X"}, {"amount", "5"}}, "400 invalidBody", 0, 4, 4},
  };
  // What counts as a repeat depends on the code. With a code, the same card and invoice are
  // enough: asking for 70 still answers 40. Without one the amount must match too: 12.5 again
  // returns the first card, while 8 makes a new one. The top-up adds to the old balance, 10 + 15 =
  // 25.
  for (const auto& c : cases) {
    auto r = gift("issue", c.body);
    EXPECT_EQ(refusal(r), c.want) << c.name << ": " << r.res.body;
    // A refusal has no item to compare, so the balance given in those rows is not used.
    if (r.status == 201) {
      EXPECT_EQ(r.json()["item"]["balance"], c.balance) << c.name;
      EXPECT_EQ(r.json()["item"]["isActive"], true) << c.name;
    }
    EXPECT_EQ(cards(), c.cardsAfter) << c.name;
    EXPECT_EQ(movements("giftCardTxn"), c.movementsAfter) << c.name;
  }
  // The top-up did more than add money: it made the inactive card active again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"giftCard\" WHERE \"giftCardCode\" = 'GC-OLD' AND \"giftCardIsActive\""), 1);
  // Four movements carry the cashier: the top-up, the named card and the two cards without a code.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"giftCardTxn\" WHERE \"giftCardTxnUserId\" = ?", {cashierID}), 4);
}

TEST_F(PosWalletHttp, LoyaltyAndStoreCredit) {
  struct Case {
    const char* name;
    const char* path;
    json body;
    std::string want;
    // JSON null marks the cases where only the status and message count, which here are the
    // refusals.
    json item;  // null: not compared
  } cases[] = {
      {"loyalty lookup makes a zero row",
       "/pos/loyalty/lookup",
       {{"accountId", 7}},
       "200 ",
       {{"accountId", 7}, {"points", 0.0}, {"balanceValue", 0.0}}},
      {"loyalty lookup reads the same row",
       "/pos/loyalty/lookup",
       {{"accountId", 7}},
       "200 ",
       {{"accountId", 7}, {"points", 0.0}, {"balanceValue", 0.0}}},
      {"lookup without accountId", "/pos/loyalty/lookup", json::object(), "400 accountIdRequired", nullptr},
      {"store-credit lookup without accountId",
       "/pos/store-credit/lookup",
       {{"accountId", 0}},
       "400 accountIdRequired",
       nullptr},
      {"earn 250 adds 2.5",
       "/pos/loyalty/earn",
       {{"accountId", 7}, {"amount", 250}, {"salesInvoiceId", 3}},
       "200 ",
       {{"accountId", 7}, {"points", 0.0}, {"balanceValue", 2.5}}},
      {"earning again with the invoice adds again",
       "/pos/loyalty/earn",
       {{"accountId", 7}, {"amount", 250}, {"salesInvoiceId", 3}},
       "200 ",
       {{"accountId", 7}, {"points", 0.0}, {"balanceValue", 5.0}}},
      {"a millionth beyond the value",
       "/pos/loyalty/redeem",
       {{"accountId", 7}, {"amount", 5.000001}},
       "409 insufficientBalance",
       nullptr},
      {"the whole value",
       "/pos/loyalty/redeem",
       {{"accountId", 7}, {"amount", 5}, {"salesInvoiceId", 3}},
       "200 ",
       {{"accountId", 7}, {"points", 0.0}, {"balanceValue", 0.0}}},
      {"earn without accountId", "/pos/loyalty/earn", {{"amount", 5}}, "400 invalidBody", nullptr},
      {"earn of 0", "/pos/loyalty/earn", {{"accountId", 7}, {"amount", 0}}, "400 invalidBody", nullptr},
      {"credit 40 for invoice 9",
       "/pos/store-credit/credit",
       {{"accountId", 8}, {"amount", 40}, {"salesInvoiceId", 9}},
       "200 ",
       {{"accountId", 8}, {"balance", 40.0}}},
      {"crediting invoice 9 again adds nothing",
       "/pos/store-credit/credit",
       {{"accountId", 8}, {"amount", 60}, {"salesInvoiceId", 9}},
       "200 ",
       {{"accountId", 8}, {"balance", 40.0}}},
      {"credit -5", "/pos/store-credit/credit", {{"accountId", 8}, {"amount", -5}}, "400 invalidBody", nullptr},
      {"redeem 15 of the credit",
       "/pos/store-credit/redeem",
       {{"accountId", 8}, {"amount", 15}, {"salesInvoiceId", 9}},
       "200 ",
       {{"accountId", 8}, {"balance", 25.0}}},
      {"redeeming invoice 9 again changes nothing",
       "/pos/store-credit/redeem",
       {{"accountId", 8}, {"amount", 1}, {"salesInvoiceId", 9}},
       "200 ",
       {{"accountId", 8}, {"balance", 25.0}}},
      {"a party without row",
       "/pos/store-credit/redeem",
       {{"accountId", 99}, {"amount", 1}},
       "409 insufficientBalance",
       nullptr},
  };
  // The cases build on each other. Earning credits a hundredth of the amount, so 250 adds 2.5, and
  // a second time with the same invoice makes 5.0. Store credit does recognise its invoice: the
  // second credit of 60 leaves 40, and after 15 is redeemed a second redemption leaves 25. A
  // credit and a redemption for the same invoice 9 do not block each other.
  for (const auto& c : cases) {
    auto r = as(cashier, "POST", c.path, c.body);
    EXPECT_EQ(refusal(r), c.want) << c.name << ": " << r.res.body;
    if (!c.item.is_null()) {
      EXPECT_EQ(r.json()["item"], c.item) << c.name;
    }
  }
  // Two lookups, two earnings and a redemption all used the one row the first lookup made.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"loyaltyAccount\" WHERE \"loyaltyAccountAccountId\" = 7"), 1);
  // Unlike the loyalty lookup, a refused redemption leaves no row behind for an unknown party.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"storeCredit\" WHERE \"storeCreditAccountId\" = 99"), 0);
  // Redemptions are stored as negative amounts, so the movements add up to the balance: 2.5 + 2.5
  // - 5 = 0. The inner query orders by id to list them as they were made.
  EXPECT_EQ(text("SELECT LIST(\"loyaltyTxnKind\" || ' ' || CAST(\"loyaltyTxnAmount\" AS VARCHAR(30)), ', ') FROM "
                 "(SELECT * FROM \"loyaltyTxn\" ORDER BY \"loyaltyTxnId\")"),
            "Earn 2.500000, Earn 2.500000, Redeem -5.000000");
  // Only the applied requests appear, one credit and one redemption; 40 - 15 gives the balance of
  // 25 seen above.
  EXPECT_EQ(text("SELECT LIST(\"storeCreditTxnKind\" || ' ' || CAST(\"storeCreditTxnAmount\" AS VARCHAR(30)), ', ') "
                 "FROM (SELECT * FROM \"storeCreditTxn\" ORDER BY \"storeCreditTxnId\")"),
            "Credit 40.000000, Redeem -15.000000");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"loyaltyTxn\" WHERE \"loyaltyTxnUserId\" = ?", {cashierID}), 3);
}

// A database whose wallet tables came before their unique indexes.
TEST_F(PosWalletHttp, FirstRequestsMakeTheUniqueIndexesOfOlderTables) {
  for (const char* ix : {"UQ_giftCard_code", "UQ_loyaltyAccount_accountId", "UQ_storeCredit_accountId"}) {
    inst.db()->exec_ddl(inst.ctx(), std::string("DROP INDEX \"") + ix + "\"");
    // This proves that the index is really gone. Without it, the check at the end could pass on an
    // index the drop had left in place.
    ASSERT_FALSE(db::indexExists(inst.ctx(), inst.db(), ix)) << ix;
  }
  card("GC-9", 1);
  // The schema calls of SetUp are already over, so the indexes can only come back through these
  // requests. One lookup for each kind of wallet is enough, with no write needed.
  EXPECT_EQ(gift("lookup", {{"code", "GC-9"}}).status, 200);
  EXPECT_EQ(as(cashier, "POST", "/pos/loyalty/lookup", {{"accountId", 4}}).status, 200);
  EXPECT_EQ(as(cashier, "POST", "/pos/store-credit/lookup", {{"accountId", 4}}).status, 200);
  for (const char* ix : {"UQ_giftCard_code", "UQ_loyaltyAccount_accountId", "UQ_storeCredit_accountId"}) {
    EXPECT_TRUE(db::indexExists(inst.ctx(), inst.db(), ix)) << ix;
  }
}

TEST_F(PosWalletHttp, RedemptionsOfOneCardQueue) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string code = "GC-RACE-" + std::to_string(round);
    card(code, 100);
    auto [a, b] = together(
        [&] {
          // Either amount fits the balance of 100 but both together, 110, do not. The invoices
          // differ, so the second request cannot pass as a repeat of the first.
          return gift("redeem", {{"code", code}, {"amount", 60}, {"salesInvoiceId", 1000 + round}});
        },
        [&] {
          return gift("redeem", {{"code", code}, {"amount", 50}, {"salesInvoiceId", 2000 + round}});
        });
    std::multiset<std::string> got{refusal(a), refusal(b)};
    // Two successes would mean that both had read the balance of 100 before either wrote. The
    // assertion also makes sure that there is just one winner for the next line.
    ASSERT_EQ(got, (std::multiset<std::string>{"200 ", "409 insufficientBalance"})) << a.res.body << b.res.body;
    // The rest depends on the winner: 100 - 60 = 40 or 100 - 50 = 50.
    EXPECT_EQ(balanceOf(code), a.status == 200 ? "40.000000" : "50.000000");
  }
}

TEST_F(PosWalletHttp, ConcurrentIssuesAndFirstEarns) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t inv = invoice();
    // Cards of earlier rounds stay in the table, so the counts below are relative to this one.
    const int64_t before = cards();
    const json issue = {{"amount", 30}, {"salesInvoiceId", inv}};
    // Both requests are identical and name the same invoice, so the later one has to find the card
    // of the earlier one. Both answer 201 with the same code, and only one card is made.
    auto sameInvoice = together([&] { return gift("issue", issue); }, [&] { return gift("issue", issue); });
    EXPECT_EQ(both(sameInvoice), "201 & 201 ") << sameInvoice.first.res.body;
    EXPECT_EQ(sameInvoice.first.json()["item"]["code"], sameInvoice.second.json()["item"]["code"]);
    EXPECT_EQ(cards(), before + 1);

    // One user, no code, the same second: two cards under stepped codes.
    auto codeless = together(
        [&] {
          return gift("issue", {{"amount", 5}});
        },
        [&] {
          return gift("issue", {{"amount", 6}});
        });
    ASSERT_EQ(both(codeless), "201 & 201 ") << codeless.first.res.body << codeless.second.res.body;
    EXPECT_NE(codeless.first.json()["item"]["code"], codeless.second.json()["item"]["code"]);
    // One card for the shared invoice and two without a code.
    EXPECT_EQ(cards(), before + 3);

    // A party no earlier round has used, so both requests find no loyalty row and race to make the
    // first one.
    const int64_t party = 500 + round;
    const json earn = {{"accountId", party}, {"amount", 100}};
    auto earns = together([&] { return as(cashier, "POST", "/pos/loyalty/earn", earn); },
                          [&] { return as(supervisor, "POST", "/pos/loyalty/earn", earn); });
    ASSERT_EQ(both(earns), "200 & 200 ") << earns.first.res.body << earns.second.res.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"loyaltyAccount\" WHERE \"loyaltyAccountAccountId\" = ?", {party}), 1);
    // Each earning of 100 adds 1. A result of 1 would mean that one of the two had overwritten the
    // other.
    EXPECT_EQ(text("SELECT CAST(\"loyaltyAccountBalanceValue\" AS VARCHAR(30)) FROM \"loyaltyAccount\" WHERE "
                   "\"loyaltyAccountAccountId\" = ?",
                   {party}),
              "2.000000");
  }
}

TEST_F(PosWalletHttp, ARedemptionFailingAtItsMovementChangesNothing) {
  // The exception is created first because the trigger refers to it by name.
  inst.db()->exec_ddl(inst.ctx(), "CREATE EXCEPTION \"E_TEST_MOVEMENT\" 'movement refused'");
  // The trigger refuses only a movement of -13, which is how a redemption of 13 is stored. Other
  // amounts pass, so the same card can be used again below.
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE TRIGGER \"T_TEST_GIFT_TXN\" FOR \"giftCardTxn\" BEFORE INSERT AS BEGIN "
                      "IF (NEW.\"giftCardTxnAmount\" = -13) THEN EXCEPTION \"E_TEST_MOVEMENT\"; END");
  card("GC-TRIG", 40);
  EXPECT_EQ(gift("redeem", {{"code", "GC-TRIG"}, {"amount", 13}, {"salesInvoiceId", 4}}).status, 500);
  // The balance and the movement have to stand or fall together: the money must still be on the
  // card when its movement is refused.
  EXPECT_EQ(balanceOf("GC-TRIG"), "40.000000");
  EXPECT_EQ(movements("giftCardTxn"), 0);
  // The same invoice is used again on purpose. Had the failed attempt left a movement for invoice
  // 4, this request would count as a repeat and take nothing; the balance of 40 - 12 = 28 shows
  // that it was carried out.
  EXPECT_EQ(refusal(gift("redeem", {{"code", "GC-TRIG"}, {"amount", 12}, {"salesInvoiceId", 4}})), "200 ");
  EXPECT_EQ(balanceOf("GC-TRIG"), "28.000000");
}

}  // namespace

// Warehouse balances, payment-method usage and treasury movement through the
// real router.
#include "reports/report_fixture.hpp"

namespace qorvan::reports::testing {
namespace {

// Stock shows only where the quantity is not zero and neither the item nor the warehouse is
// deleted. Of the five rows below, tea in A and in C remain; B holds zero, Shut is a deleted
// warehouse and the stock of the deleted item is dropped too.
TEST_F(ReportHttp, WarehouseBalancesListNonZeroLiveStock) {
  const int64_t tea = item("T", "Tea"), old = item("O", "Old", true);
  const int64_t a = warehouse("A"), b = warehouse("B"), c = warehouse("C"), shut = warehouse("Shut", true);
  onHand(tea, a, 5);
  onHand(tea, b, 0);
  onHand(tea, c, -2);
  onHand(tea, shut, 9);
  onHand(old, a, 4);
  // Balances have no period: a from date in 2030 is accepted and removes nothing.
  const json body = ok("/api/v1/reports/warehouse-balances?from=2030-01-01");
  EXPECT_EQ(column(body, "warehouseTxt"), (std::vector<json>{"A", "C"}));
  EXPECT_EQ(column(body, "qty"), (std::vector<json>{5.0, -2.0}));
  // The negative stock counts in the total, 5 - 2 = 3.
  EXPECT_EQ(body["summary"], (json{{"rowCount", 2}, {"qtyTotal", 3.0}}));
  // Only warehouse C matches, so page 2 of size 1 lies past the end and answers 200 with no rows.
  EXPECT_EQ(ok("/api/v1/reports/warehouse-balances?search=c&page=2&pageSize=1")["items"].size(), 0u);
}

// A group is the method id together with its name and type, compared without case or outer blanks.
// The first two lines therefore merge, while the third has the same name and type but another id
// and stays apart.
TEST_F(ReportHttp, PaymentMethodsGroupByNameTypeAndId) {
  const int64_t s1 = sale("S-1", "2024-05-02 10:00:00", 0, 100);
  const int64_t s2 = sale("S-2", "2024-05-03 10:00:00", 0, 100);
  const int64_t held = sale("S-3", "2024-05-03 10:00:00", 0, 100, 0, "Held");
  payLine(s1, 1, "Cash ", "cash", 10);
  payLine(s2, 1, "cash", "Cash", 15);
  payLine(s2, 2, "cash", "cash", 30);
  payLine(s2, 3, "Card", "card", 1);
  // The invoice is Held, so this line must not count; if it did, the summary would read 1056
  // instead of 56.
  payLine(held, 1, "Cash", "cash", 1000);
  const json body = ok("/api/v1/reports/payment-methods-usage?from=2024-05-01&to=2024-05-31");
  ASSERT_EQ(body["items"].size(), 3u) << body.dump();
  EXPECT_EQ(body["items"][0], (json{{"paymentMethodId", 2},
                                    {"paymentMethodTxt", "cash"},
                                    {"paymentMethodType", "cash"},
                                    {"lineCount", 1},
                                    {"amount", 30.0}}));
  // The merged group shows a name as it was stored, trailing blank included, though blanks are
  // ignored when grouping.
  EXPECT_EQ(body["items"][1]["paymentMethodTxt"], "Cash ");
  EXPECT_EQ(body["items"][1]["lineCount"], 2);
  EXPECT_EQ(body["items"][1]["amount"], 25.0);
  EXPECT_EQ(body["summary"]["methodCount"], 3);
  EXPECT_EQ(body["summary"]["lineCount"], 4);
  EXPECT_EQ(body["summary"]["amount"], 56.0);
}

// An account belongs to the bank or the cash view by its form type, and its journal lines are
// found through the ledger card it points to. Two accounts may share one card, as the two boxes do
// here.
TEST_F(ReportHttp, TreasuryViewsFollowTheAccountsFormType) {
  const int64_t bankCard = card("1101", "Bank card"), boxCard = card("1102", "Box card");
  const int64_t other = card("1201", "Receivables");
  const int64_t bank = bankAccount("Main bank", bankCard, "حساب بنكي");
  const int64_t box = bankAccount("Till", boxCard, std::string(banking::kFormCashBox));
  bankAccount("Old box", boxCard, "Treasury");
  journal("2024-05-02 10:00:00", {{bankCard, 100, 0, "  "}, {other, 0, 100}}, "receiptVoucher", "Posted", false, "RV-1");
  journal("2024-05-03 10:00:00", {{boxCard, 40, 0, " till in "}, {other, 0, 40}}, "receiptVoucher");
  journal("2024-05-04 10:00:00", {{other, 5, 0}, {bankCard, 0, 5}}, "posCashMovement");
  // Drafts do count in this report, as the debit of 7 below shows; only the deleted journal after
  // it is left out.
  journal("2024-05-05 10:00:00", {{bankCard, 7, 0}, {other, 0, 7}}, "Manual", "Draft");
  journal("2024-05-06 10:00:00", {{bankCard, 9, 0}}, "Manual", "Posted", true);

  const std::string range = "from=2024-05-01&to=2024-05-31";
  // The kind cards is answered as bank, and CASH further down as cash, so the summary gives the
  // resolved kind and not the text of the query.
  const json bankView = ok("/api/v1/reports/treasury-movement?kind=cards&" + range);
  EXPECT_EQ(bankView["summary"]["kind"], "bank");
  EXPECT_EQ(column(bankView, "bankAccountId"), (std::vector<json>{bank, bank, bank}));
  EXPECT_EQ(column(bankView, "debit"), (std::vector<json>{100.0, 0.0, 7.0}));
  // The line's own notes are blanks only, so the notes of the journal entry take their place.
  EXPECT_EQ(bankView["items"][0]["notes"], "entry notes");
  EXPECT_EQ(bankView["items"][0]["documentNo"], "RV-1");
  EXPECT_EQ(bankView["items"][0]["accountCardCode"], "1101");
  EXPECT_EQ(bankView["summary"]["debit"], 107.0);
  EXPECT_EQ(bankView["summary"]["credit"], 5.0);

  const json cashView = ok("/api/v1/reports/treasury-movement?kind=CASH&" + range);
  EXPECT_EQ(cashView["summary"]["kind"], "cash");
  ASSERT_EQ(cashView["items"].size(), 4u) << cashView.dump();
  // The till's line joins both its boxes; both lines of the till journal
  // come, the one on no account with id 0.
  EXPECT_EQ(cashView["items"][0]["notes"], "till in");
  EXPECT_EQ(cashView["items"][0]["bankAccountId"], box);
  EXPECT_EQ(cashView["items"][1]["bankAccountTxt"], "Old box");
  EXPECT_EQ(cashView["items"][2]["bankAccountId"], 0);
  // The posCashMovement journal touches no cash box card, yet it belongs to the cash view, and its
  // bank card line keeps the bank account's id.
  EXPECT_EQ(cashView["items"][3]["bankAccountId"], bank);
  // Joined rows are counted, so the single till line of 40 counts twice, once for each box on its
  // card.
  EXPECT_EQ(cashView["summary"]["lineCount"], 4);
  EXPECT_EQ(ok("/api/v1/reports/treasury-movement?kind=cash&search=Old&" + range)["totalCount"], 1);
}

}  // namespace
}  // namespace qorvan::reports::testing

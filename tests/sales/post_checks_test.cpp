// The pre-post checks over invoices built in memory, against the masters
// and balances they read through the pool.
#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"
#include "sales/till/cash_sessions.hpp"
#include "post_fixture.hpp"
#include "sales/invoice_precheck.hpp"

using namespace qorvan;
using core::Decimal;
using testsupport::D;

namespace {

// The masters are made once and shared, while each test builds its own invoice in memory. A case
// starts from valid(), changes what it is about and compares the first refusal that check()
// returns.
class SalesPostChecks : public testsupport::PostDb {
 protected:
  void SetUp() override {
    // A new fixture object is made for every test, but the ids are static, so a warehouse id other
    // than zero means the masters are already there.
    if (branchWh != 0) return;
    // The two warehouses belong to branches 1 and 2. The invoice of valid() is for branch 1, so
    // otherWh is the one that must be refused.
    branchWh = m.warehouse(0, 0, 0, 1);
    otherWh = m.warehouse(0, 0, 0, 2);
    // The limit of 1000 and the 900 owed below leave room for 100: a credit sale of 100 reaches
    // the limit exactly and passes, while 100.01 goes over it.
    customer = insertID(d(),
                        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCreditLimit\") "
                        "VALUES ('Huda', 2, 1000) RETURNING \"accountId\" AS \"id\"");
    customerCard = m.card("Huda AR");
    // The customer owes 900.
    const int64_t entry = insertID(d(),
                                   "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", "
                                   "\"journalEntryIsDeleted\") VALUES ('OLD', FALSE) "
                                   "RETURNING \"journalEntryId\" AS \"id\"");
    // The debt exists only as a journal line on the customer's card, debit 900 and credit 0, so
    // the credit check has to take the balance from the journal.
    exec(
        "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
        "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineIsDeleted\") "
        "VALUES (?, ?, 900, 0, FALSE)",
        {entry, customerCard});
  }

  // Passes all the checks as it stands, so a refusal comes from the change a case makes. Net
  // total, paid total, the line and the tender are all 115 and have to be changed together unless
  // a mismatch is wanted. No sales channel is set, which keeps the till's rules out. It reads
  // branchWh, so SetUp must have run.
  static sales::SalesInvoiceRow valid() {
    sales::SalesInvoiceRow r;
    r.id = 1;
    r.status = "Draft";
    r.branchId = 1;
    r.currencyId = 1;
    r.exchangeRate = D(1);
    r.netTotal = r.paidTotal = D(115);
    sales::SalesInvoiceLineRow l;
    l.lineKind = "Item";
    l.sourceId = 5;
    l.warehouseId = branchWh;
    l.lineTotal = D(115);
    r.lines = {l};
    sales::SalesInvoicePayLineRow p;
    p.amount = D(115);
    p.glAccountCardId = 1;
    r.payLines = {p};
    return r;
  }
  // Moves the whole amount from paid to credit and keeps line, net and tender equal, so the totals
  // still agree. The credit tender needs no card of its own, as the debt goes to the customer's
  // card.
  static void onCredit(sales::SalesInvoiceRow& r, double amount) {
    r.netTotal = r.lines[0].lineTotal = D(amount);
    r.paidTotal = Decimal{};
    r.creditTotal = D(amount);
    r.payLines[0].isCredit = true;
    r.payLines[0].glAccountCardId.reset();
    r.payLines[0].amount = D(amount);
    r.customerId = customer;
    r.customerAccountCardId = customerCard;
  }
  // The gap between the line total and the net is the invoice discount: 2000 and 1895 make 105.
  // That is only 5.25 %, less than the 10 % allowed on a line, and still refused, so the invoice
  // discount has a limit of its own. The channel is written with blanks and in lower case to show
  // that it is still taken as the till.
  static void pos(sales::SalesInvoiceRow& r, double total, double net) {
    r.salesChannel = " pos ";
    r.lines[0].lineTotal = D(total);
    r.netTotal = r.paidTotal = r.payLines[0].amount = D(net);
  }

  // Runs the general checks and then the kitchen check, so a kitchen refusal shows only on an
  // invoice that passes the first. An empty result means both passed. An error without a code
  // gives its text, so it can't be mistaken for a pass. The override reaches the first check only.
  std::string check(const sales::SalesInvoiceRow& r, bool override = false) {
    try {
      sales::validateSalesInvoiceForPost(ctx, d(), override, r);
      sales::validateKitchenFireBeforePost(ctx, d(), r);
      return "";
    } catch (const core::Error& e) {
      return e.code().empty() ? e.text() : e.code();
    }
  }

  // The zero in branchWh is what tells SetUp that the masters are still to be made.
  static inline int64_t branchWh = 0, otherWh, customer, customerCard;
};

TEST_F(SalesPostChecks, TableOfCases) {
  struct Case {
    const char* name;
    std::function<void(sales::SalesInvoiceRow&)> change;
    std::string want;
    bool override = false;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"no branch", [](auto& r) { r.branchId.reset(); }, "branchRequired"},
      {"no currency", [](auto& r) { r.currencyId = 0; }, "currencyRequired"},
      {"zero rate", [](auto& r) { r.exchangeRate = Decimal{}; }, "invalidExchangeRate"},
      {"no lines", [](auto& r) { r.lines.clear(); }, "linesRequired"},
      {"totals differ", [](auto& r) { r.paidTotal = D(114); }, "paymentTotalMismatch"},
      {"tender sum differs", [](auto& r) { r.payLines[0].amount = D(100); }, "paymentTotalMismatch"},
      {"tender without card", [](auto& r) { r.payLines[0].glAccountCardId.reset(); }, "paymentGlRequired"},
      {"paid without tenders", [](auto& r) { r.payLines.clear(); }, "payLinesRequired"},
      {"line kind in other case", [](auto& r) { r.lines[0].lineKind = "item"; }, "invalidLineKind"},
      {"item line without item", [](auto& r) { r.lines[0].sourceId.reset(); }, "itemRequired"},
      {"item line without warehouse", [](auto& r) { r.lines[0].warehouseId.reset(); }, "warehouseRequired"},
      {"another branch's warehouse", [](auto& r) { r.lines[0].warehouseId = otherWh; }, "warehouseBranchMismatch"},
      {"header warehouse of another branch", [](auto& r) { r.warehouseId = otherWh; }, "warehouseBranchMismatch"},
      {"missing warehouse", [](auto& r) { r.warehouseId = 999999; }, "invalidWarehouse"},
      {"missing cash session", [](auto& r) { r.posCashSessionId = 4; }, "cashSessionClosed"},
      {"credit without customer card",
       [](auto& r) {
         // onCredit() sets the customer's card, so the card has to be removed after it and not
         // before.
         onCredit(r, 50);
         r.customerAccountCardId.reset();
       },
       "customerAccountRequired"},
      {"credit without customer",
       [](auto& r) {
         onCredit(r, 50);
         r.customerId.reset();
       },
       "customerRequired"},
      {"owing 900, 100 more within 1000", [](auto& r) { onCredit(r, 100); }, ""},
      {"owing 900, 100.01 more", [](auto& r) { onCredit(r, 100.01); }, "creditLimitExceeded"},
      {"till discount 10 %",
       [](auto& r) {
         // Line total and net are equal, so there is no invoice discount and the line's percentage
         // is judged alone. Exactly 10 still passes.
         pos(r, 115, 115);
         r.lines[0].discountPercent = D(10);
       },
       ""},
      {"till discount 10.01 %",
       [](auto& r) {
         pos(r, 115, 115);
         r.lines[0].discountPercent = D(10.01);
       },
       "discountExceedsCashierMax"},
      {"till discount 10.01 % approved",
       [](auto& r) {
         // The same discount as in the case before, now let through by the override at the end of
         // this case.
         pos(r, 115, 115);
         r.lines[0].discountPercent = D(10.01);
       },
       "", true},
      {"till invoice discount 105 on 2000", [](auto& r) { pos(r, 2000, 1895); }, "discountExceedsCashierMax"},
      {"till invoice discount 105 approved", [](auto& r) { pos(r, 2000, 1895); }, "", true},
      {"invoice discount away from the till", [](auto& r) { r.lines[0].lineTotal = D(2000); }, ""},
      {"dine-in till invoice not sent to the kitchen",
       [](auto& r) {
         r.salesChannel = "POS";
         r.fulfillmentMode = "DineIn";
       },
       "kitchenFireRequired"},
      {"dine-in sent by its meta",
       [](auto& r) {
         r.salesChannel = "POS";
         r.fulfillmentMode = "DineIn";
         // The mark in the line's meta is enough for the kitchen check; the notes stay empty.
         r.lines[0].posMeta = R"({"kitchenSent": true})";
       },
       ""},
      {"restaurant profile sent by its notes",
       [](auto& r) {
         // No fulfilment mode is set here: the restaurant profile alone makes the kitchen mark
         // necessary, and the text in the notes supplies it.
         r.salesChannel = "POS";
         r.profileCode = "Restaurant-1";
         r.lines[0].notes = "no onions [KITCHEN:SENT]";
       },
       ""},
      {"dine-in away from the till", [](auto& r) { r.fulfillmentMode = "DineIn"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change carries over to the next.
    auto r = valid();
    c.change(r);
    EXPECT_EQ(check(r, c.override), c.want);
  }
}

TEST_F(SalesPostChecks, CashSessionMustBeOpen) {
  pos::ensurePosCashSessionSchema(ctx, d());
  // One session is open, one closed and one open but deleted; the deleted one must be refused just
  // like the closed one.
  for (const char* row :
       {"(1, 'Open', ' RestaurantCafe ', FALSE)", "(2, 'Closed', NULL, FALSE)", "(3, 'Open', NULL, TRUE)"}) {
    exec(std::string("INSERT INTO \"posCashSession\" (\"posCashSessionId\", \"posCashSessionStatus\", "
                     "\"posCashSessionProfile\", \"posCashSessionIsDeleted\") VALUES ") +
         row);
  }
  auto r = valid();
  r.posCashSessionId = 2;
  EXPECT_EQ(check(r), "cashSessionClosed");
  r.posCashSessionId = 3;
  EXPECT_EQ(check(r), "cashSessionClosed");
  // Passes although the session has a restaurant profile, because the invoice has no till channel
  // yet.
  r.posCashSessionId = 1;
  EXPECT_EQ(check(r), "");
  // The session's restaurant profile asks for the kitchen mark at the till.
  r.salesChannel = "POS";
  EXPECT_EQ(check(r), "kitchenFireRequired");
  // With a delivery fee as its only line the invoice has nothing for the kitchen, so the mark is
  // no longer asked for.
  r.lines[0].lineKind = "DeliveryFee";
  EXPECT_EQ(check(r), "");
}

}  // namespace

// The journal entry of a posted sales invoice, from invoices built in memory:
// the writer reads only the chart, the warehouses and the taxes.
#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"
#include "post_fixture.hpp"
#include "sales/invoice_journal.hpp"

using namespace qorvan;
using core::Decimal;
using testsupport::D;

namespace {

// A cash sale at rate 1 from that warehouse: net 100, tax 15, cost 60, one
// tender of 115 on the cash card.
sales::SalesInvoiceRow sale(int64_t id, int64_t warehouse, int64_t taxID, int64_t cashCard) {
  // Built as the row a load would return, since that is what the writer takes. The invoice itself
  // is never stored; the id serves only as the entry's source.
  sales::SalesInvoiceRow r;
  r.id = id;
  r.documentNo = "SI-00001";
  r.status = "Draft";
  r.docDate = "2026-03-01T10:00:00Z";
  r.exchangeRate = D(1);
  r.warehouseId = warehouse;
  r.taxTotal = D(15);
  // The figures must agree for the entry to balance: 100 net and 15 tax make the 115 of the line,
  // the header and the tender.
  r.netTotal = r.paidTotal = D(115);
  sales::SalesInvoiceLineRow l;
  l.lineKind = "Item";
  l.lineNet = D(100);
  l.lineTax = D(15);
  l.lineTotal = D(115);
  // Cost is booked as a pair of its own, COGS against inventory, and so does not touch the 115.
  l.cost = D(60);
  l.taxId = taxID;
  r.lines = {l};
  sales::SalesInvoicePayLineRow p;
  p.amount = D(115);
  p.paymentMethodTxt = "Cash";
  p.glAccountCardId = cashCard;
  r.payLines = {p};
  return r;
}

// Runs the journal writer alone against a real chart. Each case posts in its own transaction and
// reads the entry back as texts.
class SalesJournal : public testsupport::PostDb {
 protected:
  void SetUp() override {
    // gtest runs SetUp for each test, but the masters live in statics and are made once per suite;
    // a non-zero cash id marks them as done.
    if (cash != 0) return;
    cash = m.card("cash");
    ar = m.card("AR");
    rev = m.card("revenue");
    cogsCard = m.card("COGS");
    inv = m.card("inventory");
    vat = m.card("VAT");
    wh = m.warehouse(rev, cogsCard, inv);
    vatTax = m.tax(vat);
    // A tax without an account card, for the case where tax cannot be booked.
    bareTax = m.tax(0);
  }

  // The cash sale of the cases: net 100, tax 15, cost 60, one tender of 115.
  static sales::SalesInvoiceRow cashSale(int64_t id) { return sale(id, wh, vatTax, cash); }

  // Gives an empty string on success, otherwise the error's code, or its text when it has no code,
  // so that a table can compare outcomes as strings. After an error the transaction is left
  // uncommitted.
  std::string post(const sales::SalesInvoiceRow& r) {
    db::Tx tx = d()->begin(ctx);
    try {
      sales::applySalesInvoiceAccounting(ctx, tx, r, 7);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      return e.code().empty() ? e.text() : e.code();
    }
  }

  // The first card doubles as the "already set up" mark, so it has to start at 0.
  static inline int64_t cash = 0, ar, rev, cogsCard, inv, vat, wh, vatTax, bareTax;
  // Entries are found by source id and a booked source is not booked again, so each invoice needs
  // an id of its own across the suite.
  static inline int64_t nextID = 1000;
};

TEST_F(SalesJournal, TableOfCases) {
  // Shared by the residue cases as well, because a small shortfall is made up on the first line
  // and the entry ends up the same.
  const std::vector<std::string> cashLines = {"Dr cash 115 SI pay Cash", "Cr revenue 100 SI revenue",
                                              "Cr VAT 15 SI tax", "Dr COGS 60 SI COGS", "Cr inventory 60 SI inventory"};
  // The change is applied to a fresh cash sale. A case with an error expects no lines, one without
  // an error expects exactly these, in sort order.
  struct Case {
    const char* name;
    std::function<void(sales::SalesInvoiceRow&)> change;
    std::string error;
    std::vector<std::string> lines;
  };
  // For the residue cases, the credits are 115. A tender of 114.996 leaves the debits 0.004 short,
  // which is added to the first line, giving 115 again. A tender of 115.004 leaves the credits
  // short; the 0.004 then goes to the credit side of that same first line, which reads
  // 115.004/0.004. A difference of 0.02 is too large to be treated as rounding and is refused.
  const std::vector<Case> cases = {
      {"cash sale", [](auto&) {}, "", cashLines},
      {"on credit",
       [](auto& r) {
         // A credit tender gets no line of its own and needs no GL card; the 115 goes to the
         // customer's card with the customer as party, shown as AR@42.
         r.payLines[0].isCredit = true;
         r.payLines[0].paymentMethodTxt = "Credit";
         r.creditTotal = D(115);
         r.customerId = 42;
         r.customerAccountCardId = ar;
       },
       "",
       {"Dr AR@42 115 SI customer AR", "Cr revenue 100 SI revenue", "Cr VAT 15 SI tax", "Dr COGS 60 SI COGS",
        "Cr inventory 60 SI inventory"}},
      {"credit without customer card",
       [](auto& r) {
         // Part of the sale is on credit but the row names no customer card, so there is nowhere
         // to book the receivable.
         r.payLines.clear();
         r.creditTotal = D(50);
       },
       "customerAccountRequired",
       {}},
      {"invoice discount takes its tax share",
       [](auto& r) {
         // Two equal lines give 200 net and 30 tax, 230 in all, while the header says 207 with tax
         // 27. The missing 23 is a discount of 20 plus its tax share of 3. VAT is booked at the
         // header's 27 and the discount at 20 on the revenue card, so 207 + 20 equals 200 + 27.
         r.lines.push_back(r.lines[0]);
         // Without cost there is no COGS pair, which keeps the case to the discount.
         for (auto& l : r.lines) l.cost = Decimal{};
         r.taxTotal = D(27);
         r.netTotal = D(207);
         r.payLines[0].amount = D(207);
       },
       "",
       {"Dr cash 207 SI pay Cash", "Cr revenue 200 SI revenue", "Cr VAT 27 SI tax", "Dr revenue 20 SI invoice discount"}},
      {"rate 2 doubles the base",
       [](auto& r) { r.exchangeRate = D(2); },
       "",
       {"Dr cash 230 SI pay Cash", "Cr revenue 200 SI revenue", "Cr VAT 30 SI tax", "Dr COGS 120 SI COGS",
        "Cr inventory 120 SI inventory"}},
      {"residue 0.004 on the first line", [](auto& r) { r.payLines[0].amount = D(114.996); }, "", cashLines},
      {"residue 0.00005 on the first line", [](auto& r) { r.payLines[0].amount = D(114.99995); }, "", cashLines},
      {"residue of a credit",
       [](auto& r) { r.payLines[0].amount = D(115.004); },
       "",
       {"Dr cash 115.004/0.004 SI pay Cash", "Cr revenue 100 SI revenue", "Cr VAT 15 SI tax", "Dr COGS 60 SI COGS",
        "Cr inventory 60 SI inventory"}},
      {"residue 0.02 refused", [](auto& r) { r.payLines[0].amount = D(114.98); }, "journalUnbalanced", {}},
      {"taxed line without tax", [](auto& r) { r.lines[0].taxId.reset(); }, "taxAccountRequired", {}},
      {"tax without card", [](auto& r) { r.lines[0].taxId = bareTax; }, "taxAccountRequired", {}},
      {"tender without card", [](auto& r) { r.payLines[0].glAccountCardId.reset(); }, "paymentGlRequired", {}},
      {"zero rate", [](auto& r) { r.exchangeRate = Decimal{}; }, "invalidExchangeRate", {}},
      {"nothing to book",
       [](auto& r) {
         // Tender, amounts and cost are all removed; any one left would still give the writer
         // something to book.
         r.payLines.clear();
         r.lines[0].lineNet = r.lines[0].lineTax = r.lines[0].lineTotal = r.lines[0].cost = Decimal{};
         r.netTotal = r.taxTotal = Decimal{};
       },
       "journalAmountRequired",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case, so an entry of an earlier case cannot be taken for this one's.
    auto r = cashSale(++nextID);
    c.change(r);
    EXPECT_EQ(post(r), c.error);
    EXPECT_EQ(m.journalLines(r.id), c.lines);
    // A refused invoice must leave no entry behind, not even a header.
    EXPECT_EQ(m.journalCount(r.id), c.error.empty() ? 1 : 0);
  }
}

// Checks the header's totals in both currencies, then that a booked source is left alone.
TEST_F(SalesJournal, HeaderTotalsAndTheSecondCall) {
  auto r = cashSale(++nextID);
  r.exchangeRate = D(2);
  // A building id of 0 stands for none and must be stored as NULL, as checked below.
  r.buildingId = 0;
  ASSERT_EQ(post(r), "");
  auto h = d()->query_row(ctx,
                          "SELECT \"journalEntryDocumentNo\", \"journalEntryNotes\", \"journalEntryDebitTotal\", "
                          "\"journalEntryCreditTotal\", \"journalEntryDocDebitTotal\", \"journalEntryDocCreditTotal\", "
                          "\"journalEntryExchangeRate\", \"journalEntryUserId\", \"journalEntryBuildingId\" "
                          "FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'salesInvoice' "
                          "AND \"journalEntrySourceId\" = ?",
                          {r.id});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->get_string(0), "JE-SI-" + std::to_string(r.id));
  EXPECT_EQ(h->get_string(1), "Sales invoice SI-00001");
  // Base totals cover all lines: 115 tender and 60 cost make 175, and rate 2 makes that 350.
  EXPECT_EQ(h->get_decimal(2), D(350));
  EXPECT_EQ(h->get_decimal(3), D(350));
  // The document totals are the invoice's own 115 and leave out the cost pair, so they are not the
  // base totals divided by the rate.
  EXPECT_EQ(h->get_decimal(4), D(115));
  EXPECT_EQ(h->get_decimal(5), D(115));
  EXPECT_EQ(h->get_decimal(6), D(2));
  EXPECT_EQ(h->get_int64(7), 7);
  EXPECT_TRUE(h->is_null(8));
  // Line document amounts are the base ones at the rate.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
                    "l.\"journalEntryId\" WHERE e.\"journalEntrySourceId\" = ? AND e.\"journalEntrySourceType\" = "
                    "'salesInvoice' AND l.\"journalEntryLineDocDebit\" * 2 = l.\"journalEntryLineDebit\" "
                    "AND l.\"journalEntryLineDocCredit\" * 2 = l.\"journalEntryLineCredit\"",
                    {r.id}),
            5);
  // Once booked, a second call writes nothing, even with other figures.
  r.payLines[0].amount = D(1);
  // A tender of 1 against credits of 115 would be refused as unbalanced on a first call, so the
  // empty result shows that the writer stops before it looks at the figures.
  EXPECT_EQ(post(r), "");
  EXPECT_EQ(m.journalCount(r.id), 1);
  // Still the five lines of the first call, not five more.
  EXPECT_EQ(m.journalLines(r.id).size(), 5u);
}

// A chart of its own: only "41" and "114" among the fallbacks.
class SalesJournalChart : public testsupport::PostDb {};

// The warehouse has no accounts, so the cards are found by code: 41 for revenue and 114 for
// inventory. What was found is then saved on the warehouse.
TEST_F(SalesJournalChart, FallbackCardsAreWrittenBackAndCostBooksOnRevenue) {
  exec("DELETE FROM \"accountCard\"");  // the seeded chart
  const int64_t cashCard = m.card("cash");
  // Has the same code 41 and is created first, but an aggregate card cannot be booked on, so the
  // detail card r41 has to be chosen.
  m.card("group 41", "41", "aggregate");
  const int64_t r41 = m.card("r41", "41");
  const int64_t i114 = m.card("i114", "114");
  const int64_t vatCard = m.card("VAT");
  const int64_t bare = m.warehouse();
  const int64_t t = m.tax(vatCard);

  const sales::SalesInvoiceRow r = sale(77, bare, t, cashCard);
  // Gives 1 while both account columns are NULL and 0 once either is set.
  auto cardsOfWarehouse = [&] {
    return m.count(
        "SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseId\" = ? AND \"warehouseSoldId\" IS NULL "
        "AND \"warehouseAccountInventoryId\" IS NULL",
        {bare});
  };
  {
    // A post that rolls back leaves the warehouse as it was.
    db::Tx tx = d()->begin(ctx);
    // The write-back belongs to the caller's transaction, so it must vanish with the rollback
    // along with the entry.
    sales::applySalesInvoiceAccounting(ctx, tx, r, 3);
    tx.rollback();
    EXPECT_EQ(cardsOfWarehouse(), 1);
  }
  db::Tx tx = d()->begin(ctx);
  // The same source id books normally here, because the rolled back entry does not count as
  // booked.
  sales::applySalesInvoiceAccounting(ctx, tx, r, 3);
  tx.commit();
  EXPECT_EQ(cardsOfWarehouse(), 0);
  // With no cost card on the warehouse or among the fallbacks, the 60 of cost is debited to the
  // revenue card r41 and inventory is credited on i114.
  EXPECT_EQ(m.journalLines(77),
            (std::vector<std::string>{"Dr cash 115 SI pay Cash", "Cr r41 100 SI revenue", "Cr VAT 15 SI tax",
                                      "Dr r41 60 SI COGS", "Cr i114 60 SI inventory"}));
  auto w = d()->query_row(ctx,
                          "SELECT \"warehouseSoldId\", \"warehouseDifferenceId\", \"warehouseAccountInventoryId\", "
                          "\"warehouseUserId\" FROM \"warehouse\" WHERE \"warehouseId\" = ?",
                          {bare});
  // The revenue and inventory cards are written back, with the user id 3 of the call. The cost
  // card stays NULL, since booking it on revenue is a substitute and not a card that was found.
  EXPECT_EQ(w->get_int64(0), r41);
  EXPECT_TRUE(w->is_null(1));
  EXPECT_EQ(w->get_int64(2), i114);
  EXPECT_EQ(w->get_int64(3), 3);
}

// The cards are switched off and not deleted, which shows that the lookup passes over inactive
// cards. A missing revenue card is an error, not an entry without one.
TEST_F(SalesJournalChart, NoFallbackCard) {
  db::Tx tx = d()->begin(ctx);
  // This suite's chart has no "411"; a chart without "41" at all:
  exec("UPDATE \"accountCard\" SET \"accountCardIsActive\" = FALSE WHERE \"accountCardCode\" IN ('41', '114')");
  try {
    sales::resolveSalesWarehouseAccounts(ctx, tx, 0, 0);
    // Reaching this line means that no error was thrown, which must fail the test; otherwise the
    // catch would be skipped unnoticed.
    ADD_FAILURE() << "resolved without a revenue card";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.code(), "revenueAccountRequired");
  }
  tx.rollback();
}

}  // namespace

/*
 * Writes sales invoices to a test database and reads them back, to pin down what the store keeps,
 * fills in, refuses and hides. Tests start from an invoice made by the fixture, change it through
 * the store or directly by SQL, and then judge it by a fresh load. Changes through the store run
 * in a transaction that the caller begins and commits, so a save that throws before the commit
 * must leave the earlier rows standing. A further check covers the line amounts shared with
 * purchases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "handler/document_lines.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_store.hpp"
#include "sales_fixture.hpp"

using namespace qorvan;
using core::Decimal;

namespace {

class SalesStore : public testsupport::SalesDb {
 protected:
  // A minimal computed line. The text is what the tests recognise it by; the id is what a client
  // would send, and is absent for a new line.
  static sales::SalesInvoiceLineComputed line(std::string txt, std::optional<int64_t> id = std::nullopt) {
    sales::SalesInvoiceLineComputed l;
    l.write.id = id;
    l.write.lineKind = "ManualCharge";
    l.write.qty = Decimal::from_int(2);
    l.txt = std::move(txt);
    return l;
  }
  std::vector<std::string> liveLineTexts(int64_t id) {
    auto row = sales::loadSalesInvoice(ctx, d(), id);
    std::vector<std::string> out;
    for (const auto& l : row.lines) out.push_back(l.txt);
    return out;
  }
  // Saves the lines in a transaction of its own and returns an empty string on success. When the
  // save throws, the commit is skipped and the transaction ends with this scope.
  std::string updateLines(int64_t id, const std::vector<sales::SalesInvoiceLineComputed>& lines) {
    db::Tx tx = d()->begin(ctx);
    try {
      sales::saveSalesInvoiceLines(ctx, tx, id, lines, 1, false);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      // An error without a code gives its text, since an empty code would read as success.
      return e.code().empty() ? e.text() : e.code();
    }
  }
};

TEST_F(SalesStore, CreateIgnoresLineIdsAndReadsBackWhole) {
  auto n = norm();
  // Ids sent with a new invoice mean nothing: the rows must get ids of their own, not 999 and 5.
  n.lines = {line("a", 999), line("b", 5)};
  sales::SalesInvoicePayLineComputed credit;
  credit.write.amount = Decimal::from_int(60);
  // Whether a pay line is credit is derived from this label on reading, and the blanks around it
  // must not matter.
  credit.paymentMethodType = " آجل (Credit) ";
  sales::SalesInvoicePayLineComputed cash;
  cash.write.amount = Decimal::from_int(40);
  cash.paymentMethodType = "نقدي (Cash)";
  n.payLines = {credit, cash};
  auto r = insert(n);
  auto row = sales::loadSalesInvoice(ctx, d(), r.id);
  ASSERT_EQ(row.lines.size(), 2u);
  EXPECT_NE(row.lines[0].id, 999);
  EXPECT_NE(row.lines[1].id, 5);
  EXPECT_EQ(row.linesCount, 2);
  ASSERT_EQ(row.payLines.size(), 2u);
  EXPECT_TRUE(row.payLines[0].isCredit);
  EXPECT_FALSE(row.payLines[1].isCredit);
  // Status, classification and fulfillment mode come back filled although this test sets none of
  // them.
  EXPECT_EQ(row.status, "Draft");
  EXPECT_EQ(row.invoiceClassification, "Simplified");
  EXPECT_EQ(row.fulfillmentMode, "Immediate");
  auto j = row.toJSON();
  // Null says that the field does not apply to this invoice; a reception invoice without such
  // lines gives an empty array instead.
  EXPECT_TRUE(j["collectPayLines"].is_null());
  EXPECT_TRUE(j["delivery"].is_null());
  EXPECT_EQ(j["openInstallmentCount"], 0);
  EXPECT_EQ(j["diningTableTxt"], "");
  EXPECT_EQ(j["salesOrderDocumentNo"], "");
}

TEST_F(SalesStore, UpdateOfLines) {
  auto first = insert(norm()).id;
  auto other = insert(norm()).id;
  const int64_t kept = sales::loadSalesInvoice(ctx, d(), first).lines.at(0).id;
  // An id that does exist, but under the other invoice; a mere check that the line exists would
  // let it through.
  const int64_t foreign = sales::loadSalesInvoice(ctx, d(), other).lines.at(0).id;

  // A line of another invoice: refused, and nothing of the save remains.
  EXPECT_EQ(updateLines(first, {line("new"), line("stolen", foreign)}), "invalidLine");
  // The new line came before the refused one, so finding just the old "charge" shows that neither
  // its insert nor a soft delete survived.
  EXPECT_EQ(liveLineTexts(first), std::vector<std::string>{"charge"});
  EXPECT_EQ(liveLineTexts(other), std::vector<std::string>{"charge"});

  // Kept by id, a new one inserted.
  EXPECT_EQ(updateLines(first, {line("kept", kept), line("added")}), "");
  EXPECT_EQ(liveLineTexts(first), (std::vector<std::string>{"kept", "added"}));

  // No lines: every live line soft-deleted.
  EXPECT_EQ(updateLines(first, {}), "");
  EXPECT_TRUE(liveLineTexts(first).empty());
}

TEST_F(SalesStore, KeptIdsBeyondOneInListAllHold) {
  auto id = insert(norm()).id;
  std::vector<sales::SalesInvoiceLineComputed> many;
  for (int i = 0; i < 1600; ++i) many.push_back(line("l" + std::to_string(i)));
  ASSERT_EQ(updateLines(id, many), "");
  auto row = sales::loadSalesInvoice(ctx, d(), id);
  // Must hold before the ids are copied by index below, as a shorter result would be read past its
  // end.
  ASSERT_EQ(row.lines.size(), 1600u);
  // Keep all of them by id once more: a chunked NOT IN that ran per chunk
  // would soft-delete the lines of the other chunk.
  for (size_t i = 0; i < many.size(); ++i) many[i].write.id = row.lines[i].id;
  ASSERT_EQ(updateLines(id, many), "");
  EXPECT_EQ(sales::loadSalesInvoice(ctx, d(), id).lines.size(), 1600u);
}

TEST_F(SalesStore, UpdateOfAnInvoicePostedMeanwhile) {
  auto id = insert(norm()).id;
  // The status changes behind the caller's back, as if another user had posted the invoice after
  // it was opened.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {id});
  db::Tx tx = d()->begin(ctx);
  try {
    // No lock is taken first, so the header update has to notice the status itself; it answers
    // concurrentModification, where the row lock would answer documentLocked.
    sales::updateSalesInvoiceHeader(ctx, tx, id, norm(), 1);
    ADD_FAILURE() << "a posted invoice was rewritten";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.code(), "concurrentModification");
  }
}

TEST_F(SalesStore, ReadsOfChannelCreditAndDeletion) {
  // The channel is matched without regard to case or surrounding blanks.
  struct Case {
    const char* channel;
    bool collect;
  } cases[] = {{"reception", true}, {" Reception ", true}, {"POS", false}, {"", false}};
  for (const auto& c : cases) {
    auto n = norm();
    n.salesChannel = c.channel;
    auto row = sales::loadSalesInvoice(ctx, d(), insert(n).id);
    EXPECT_EQ(row.collectPayLines.has_value(), c.collect) << c.channel;
    if (c.collect) {
      // No pay lines were collected, yet the field is an empty array and not null, because the
      // channel is reception.
      EXPECT_EQ(row.toJSON()["collectPayLines"], nlohmann::ordered_json::array());
    }
  }

  auto credit = norm();
  credit.creditTotal = Decimal::from_int(90);
  auto cid = insert(credit).id;
  {
    db::Tx tx = d()->begin(ctx);
    sales::ensureSalesInstallmentSchema(ctx, d());
    sales::insertSalesInstallmentsTx(ctx, tx, cid, 1, credit.creditTotal, {2030, 1, 1}, 3, 30);
    tx.commit();
  }
  EXPECT_EQ(sales::loadSalesInvoice(ctx, d(), cid).openInstallmentCount, 3);
  // The three installment rows stay in the table; without a credit total the invoice must still
  // report none open.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCreditTotal\" = 0 WHERE \"salesInvoiceId\" = ?", {cid});
  EXPECT_EQ(sales::loadSalesInvoice(ctx, d(), cid).openInstallmentCount, 0);

  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {cid});
  try {
    sales::loadSalesInvoice(ctx, d(), cid);
    ADD_FAILURE() << "a deleted invoice was read";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.code(), "notFound");
  }
  db::Tx tx = d()->begin(ctx);
  // The read inside a transaction must hide a deleted invoice just as the plain read does.
  EXPECT_THROW(sales::loadSalesInvoiceFullTx(ctx, tx, cid), core::Error);
}

TEST_F(SalesStore, InTransactionReadSeesUncommittedRows) {
  // Declared before the transaction and therefore destroyed after it, so the numbering turn
  // outlasts the insert that draws a number.
  const db::NumberTurn turn(ctx, d(), sales::salesInvoiceNumbering(""));
  db::Tx tx = d()->begin(ctx);
  auto n = norm();
  auto r = sales::insertSalesInvoice(ctx, tx, n, 1);
  sales::saveSalesInvoiceLines(ctx, tx, r.id, n.lines, 1, true);
  // Nothing is committed here; the read sees the header and its line because it runs in the
  // transaction that wrote them.
  auto row = sales::loadSalesInvoiceFullTx(ctx, tx, r.id);
  EXPECT_EQ(row.documentNo, r.documentNo);
  EXPECT_EQ(row.lines.size(), 1u);
}

TEST_F(SalesStore, ClientCommandKeyLookup) {
  auto n = norm();
  n.clientCommandKey = " key-7 ";
  auto id = insert(n).id;
  // The key was saved with blanks around it and is found without them, so a repeated command meets
  // its first invoice.
  EXPECT_EQ(sales::findSalesInvoiceIDByClientCommandKey(ctx, d(), "key-7"), id);
  // A blank key is refused and not searched for.
  EXPECT_THROW(sales::findSalesInvoiceIDByClientCommandKey(ctx, d(), "  "), core::Error);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {id});
  EXPECT_THROW(sales::findSalesInvoiceIDByClientCommandKey(ctx, d(), "key-7"), core::Error);
}

}  // namespace

namespace {

// The sales line is the purchase line (their shared table is in the
// purchases tests); this only shows the sales name reaches it.
TEST(SalesLineAmounts, AreThePurchaseLineAmounts) {
  // 3 x 10 = 30, less 10 percent is 27, plus 15 percent tax of 4.05 is 31.05; the base quantity is
  // 3 x 12 = 36.
  auto s = handler::computeDocumentLineAmounts(3, 10, 10, 0, 15, 12, false);
  EXPECT_EQ(s.error, "");
  EXPECT_DOUBLE_EQ(s.qtyBase.to_double(), 36);
  EXPECT_DOUBLE_EQ(s.lineTotal.to_double(), 31.05);
  // The fixed discount of 12.5 is more than the gross of 1 x 10, which is reported in the error
  // field and not thrown.
  EXPECT_EQ(handler::computeDocumentLineAmounts(1, 10, 0, 12.5, 0, 1, false).error, "discountExceedsGross");
}

}  // namespace

namespace {

TEST_F(SalesStore, OrderLinkShowsOnceTheOrderExists) {
  auto id = insert(norm()).id;
  {
    db::Tx tx = d()->begin(ctx);
    // The link is stored without a check that order 41 exists.
    sales::setSalesInvoiceSalesOrderLinkTx(ctx, tx, id, 41);
    tx.commit();
  }
  // The invoice schema makes the order table; no such order yet: the link
  // reads without a number.
  auto before = sales::loadSalesInvoice(ctx, d(), id);
  EXPECT_EQ(before.salesOrderId, 41);
  EXPECT_EQ(before.salesOrderDocumentNo, "");

  exec(
      "INSERT INTO \"salesOrder\" (\"salesOrderId\", \"salesOrderDocumentNo\", \"salesOrderIsDeleted\") "
      "VALUES (41, ' SO-007 ', TRUE)");
  // A deleted order still shows its number with the invoice.
  auto after = sales::loadSalesInvoice(ctx, d(), id);
  EXPECT_EQ(after.salesOrderId, 41);
  EXPECT_EQ(after.salesOrderDocumentNo, "SO-007");
  {
    db::Tx tx = d()->begin(ctx);
    // Zero clears the link: the invoice then reads with no order id at all, not with 0.
    sales::setSalesInvoiceSalesOrderLinkTx(ctx, tx, id, 0);
    EXPECT_FALSE(sales::loadSalesInvoiceTx(ctx, tx, id).salesOrderId);
    tx.commit();
  }
}

}  // namespace

// Posting inside the caller's transaction, as other billing paths do, and
// taking the post back the same way.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/schema.hpp"
#include "post_fixture.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_post.hpp"

using namespace qorvan;
using core::Decimal;
using testsupport::D;

namespace {

class SalesPostTx : public testsupport::PostDb {
 protected:
  void SetUp() override {
    wh = m.warehouse(m.card("revenue"), m.card("COGS"), m.card("inventory"));
    vatTax = m.tax(m.card("VAT"));
    cash = m.card("cash");
    item = m.item(wh, 10);
  }
  sales::SalesInvoiceNorm sale(double qty) const {
    sales::SalesInvoiceNorm n;
    n.docDate = core::Time::from_unix(1'700'000'000);
    n.fulfillmentMode = "Immediate";
    n.warehouseID = wh;
    n.taxTotal = D(15);
    n.netTotal = n.paidTotal = D(115);
    n.lines = {testsupport::itemLine(item, qty, 100, 15, 60, vatTax, wh)};
    n.payLines = {testsupport::payLine(115, cash)};
    return n;
  }
  Decimal issued(int64_t invoiceID) {
    return d()
        ->query_row(ctx,
                    "SELECT COALESCE(SUM(\"inventoryMovementQtyBase\"), 0) FROM \"inventoryMovement\" "
                    "WHERE \"inventoryMovementSourceType\" = 'salesInvoice' AND \"inventoryMovementSourceId\" = ?",
                    {invoiceID})
        ->get_decimal(0);
  }
  // A cash sale of qty posted in a transaction of its own.
  int64_t posted(double qty) {
    const int64_t id = m.insert(sale(qty)).id;
    db::Tx tx = d()->begin(ctx);
    sales::postSalesInvoiceTx(ctx, tx, m.load(id), 7);
    tx.commit();
    return id;
  }
  // The code unposting in the caller's transaction ends with ("" when it
  // commits).
  std::string unpost(int64_t id, const sales::SalesInvoiceUnpostRecheck& recheck = {}) {
    db::Tx tx = d()->begin(ctx, db::TxOptions::with_lock_timeout(5));
    try {
      sales::unpostPostedSalesInvoiceTx(ctx, d(), tx, id, 7, recheck);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      return e.code().empty() ? e.text() : e.code();
    }
  }
  bool tableExists(const std::string& table) {
    db::Tx tx = d()->begin(ctx, db::TxOptions::read_only());
    return db::tableExistsQuick(ctx, tx, table);
  }
  int64_t liveMovements(int64_t id) {
    return m.count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = 'salesInvoice' "
        "AND \"inventoryMovementSourceId\" = ? AND \"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
        {id});
  }
  int64_t wh = 0, vatTax = 0, cash = 0, item = 0;
};

// The copy the caller checked was read before another write changed the
// lines: the post follows the stored lines and checks them again.
TEST_F(SalesPostTx, StaleCopyIsReadAgainUnderTheLock) {
  const int64_t id = m.insert(sale(1)).id;
  const sales::SalesInvoiceRow checked = m.load(id);
  {
    db::Tx tx = d()->begin(ctx);
    sales::lockSalesInvoiceEditableTx(ctx, tx, id);
    auto l = testsupport::itemLine(item, 3, 100, 15, 60, vatTax, wh);
    l.write.id = checked.lines.at(0).id;
    sales::saveSalesInvoiceLines(ctx, tx, id, {l}, 7, false);
    tx.commit();
  }
  std::vector<Decimal> rechecked;
  db::Tx tx = d()->begin(ctx);
  sales::postSalesInvoiceTx(ctx, tx, checked, 7,
                            [&](const sales::SalesInvoiceRow& r) { rechecked.push_back(r.lines.at(0).qtyBase); });
  tx.commit();
  EXPECT_EQ(rechecked, std::vector<Decimal>{D(3)});
  EXPECT_EQ(issued(id), D(3));
  EXPECT_EQ(m.onHand(item, wh), D(7));
  EXPECT_EQ(m.load(id).status, "Posted");

  // An unchanged copy is not checked again; a failed recheck leaves nothing.
  const int64_t other = m.insert(sale(1)).id;
  rechecked.clear();
  db::Tx tx2 = d()->begin(ctx);
  sales::postSalesInvoiceTx(ctx, tx2, m.load(other), 7,
                            [&](const sales::SalesInvoiceRow& r) { rechecked.push_back(r.lines.at(0).qtyBase); });
  tx2.rollback();
  EXPECT_TRUE(rechecked.empty());
  EXPECT_EQ(issued(other), D(0));
}

TEST_F(SalesPostTx, StatusesOfTheCopy) {
  const int64_t id = m.insert(sale(1)).id;
  auto copy = m.load(id);
  auto run = [&](const sales::SalesInvoiceRow& r) -> std::string {
    db::Tx tx = d()->begin(ctx);
    try {
      sales::postSalesInvoiceTx(ctx, tx, r, 7);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      return e.code();
    }
  };
  copy.status = "Posted";
  EXPECT_EQ(run(copy), "");  // nothing to do
  EXPECT_EQ(issued(id), D(0));
  copy.status = "Cancelled";
  EXPECT_EQ(run(copy), "invalidStatus");
  copy.status = "Held";
  EXPECT_EQ(run(copy), "");
  EXPECT_EQ(issued(id), D(1));
  // A stale "Draft" copy of a posted invoice meets the lock's status test.
  copy.status = "Draft";
  EXPECT_EQ(run(copy), "documentLocked");
  EXPECT_EQ(issued(id), D(1));
  copy.id = 0;
  EXPECT_EQ(run(copy), "invalidId");
}

// Unposting as other subsystems do, on a database of its own that has no
// delivery and no installment tables (a whole read of an invoice makes the
// delivery tables: none is made here).
class SalesUnpostWithoutTables : public SalesPostTx {};

TEST_F(SalesUnpostWithoutTables, ItUnpostsAllTheSame) {
  const int64_t id = m.insert(sale(3)).id;
  {
    db::Tx tx = d()->begin(ctx);
    sales::postSalesInvoiceTx(ctx, tx, sales::loadSalesInvoiceFullTx(ctx, tx, id), 7);
    tx.commit();
  }
  ASSERT_EQ(m.onHand(item, wh), D(7));
  for (const char* table : {"salesDelivery", "salesInstallment"}) ASSERT_FALSE(tableExists(table)) << table;
  EXPECT_EQ(unpost(id), "");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                    "AND \"salesInvoiceStatus\" = 'Draft'",
                    {id}),
            1);
  EXPECT_EQ(m.onHand(item, wh), D(10));
  EXPECT_EQ(liveMovements(id), 0);
  EXPECT_EQ(m.journalCount(id), 0);
}

TEST_F(SalesPostTx, StatusesAndTheRecheckUnderTheLock) {
  const int64_t draftID = m.insert(norm()).id;
  EXPECT_EQ(unpost(draftID), "invalidStatus");
  m.exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Held' WHERE \"salesInvoiceId\" = ?", {draftID});
  EXPECT_EQ(unpost(draftID), "invalidStatus");
  EXPECT_EQ(unpost(999999), "notFound");
  EXPECT_EQ(unpost(int64_t{1} << 40), "notFound");

  // The recheck sees the invoice as the lock holds it; its refusal leaves
  // every effect of the post in place.
  const int64_t id = posted(2);
  std::vector<std::string> seen;
  EXPECT_EQ(unpost(id,
                   [&](const sales::SalesInvoiceRow& r) {
                     seen.push_back(r.status + " " + std::to_string(r.lines.size()) + " " +
                                    std::to_string(r.payLines.size()));
                     throw core::Error::refusal(400, "walletBlocksUnpost");
                   }),
            "walletBlocksUnpost");
  EXPECT_EQ(seen, std::vector<std::string>{"Posted 1 1"});
  EXPECT_EQ(m.load(id).status, "Posted");
  EXPECT_EQ(m.onHand(item, wh), D(8));
  EXPECT_EQ(liveMovements(id), 1);
  EXPECT_EQ(m.journalCount(id), 1);
}

}  // namespace

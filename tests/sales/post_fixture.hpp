/*
 * Sets up the tables and master rows that posting a sales invoice needs, writes invoices, and
 * turns the result back into values a test can compare. The schemas come first, then cards, then
 * the warehouses and taxes that point to them, then items with stock. Invoices start as normalised
 * writes from the builders at the end and are committed in one transaction, so a later post sees
 * them. Journal texts depend on a static map from card id to name, filled as cards are created.
 */
#pragma once
// One database per suite with what posting a sales invoice reads: the invoice
// tables, the chart of accounts, warehouses, taxes, items and their stock,
// the journal with its dimension columns. Invoices are written through the
// store.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/decimal.hpp"
#include "ledger/account_card_schema.hpp"
#include "sales/till/branch_settings.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/invoice_journal.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales_fixture.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"

namespace qorvan::testsupport {

inline core::Decimal D(double v) { return core::Decimal::from_double(v); }

// Ensures what posting reads, on any handle.
inline void ensurePostSchemas(const core::Context& c, const std::shared_ptr<db::Database>& on) {
  // The handle is a parameter because two fixtures use this: the suite database of PostDb and the
  // installation behind the HTTP router.
  sales::ensureSalesInvoiceSchema(c, on);
  purchases::ensurePurchaseInvoiceSchema(c, on);
  ledger::ensureAccountCardSchema(c, on);
  catalog::ensureItemSchema(c, on);
  stock::ensureItemWarehouseQuantityDecimal(c, on);
  stock::ensureInventoryMovementSchema(c, on);
  pos::ensurePosBranchSettingSchema(c, on);
}

// The masters of a posting and the reads of what it wrote.
class PostMasters {
 public:
  explicit PostMasters(std::shared_ptr<db::Database> on) : db_(std::move(on)) {}

  // A live detail card; its id is remembered under its name for the journal
  // texts.
  int64_t card(const std::string& name, const std::string& code = "", const std::string& type = "detail") {
    // An empty code is stored as NULL, not as an empty string, so such a card can only be reached
    // by id and never through a lookup by account code.
    const int64_t id = insertReturningID(db_,
                                         "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                                         "\"accountCardType\") VALUES (?, ?, ?) RETURNING \"accountCardId\" AS \"id\"",
                                         {code.empty() ? db::Value() : db::Value(code), name, type});
    // journalLines prints this name instead of the id, which differs between runs and databases. A
    // card inserted by other means has no name there.
    cardNames[id] = name;
    return id;
  }
  int64_t warehouse(int64_t sold = 0, int64_t cogs = 0, int64_t inventory = 0, int64_t branch = 0) {
    // Zero or less becomes NULL, so warehouse(0, 0, 0, branch) is a warehouse with a branch but no
    // accounts of its own, which makes posting look for fallback cards.
    auto v = [](int64_t x) { return x > 0 ? db::Value(x) : db::Value(); };
    // The cost of goods card goes into warehouseDifferenceId; the column name does not say so, but
    // that is the card the COGS line books on.
    return insertReturningID(db_,
                             "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseSoldId\", "
                             "\"warehouseDifferenceId\", \"warehouseAccountInventoryId\", \"warehouseBranchId\") "
                             "VALUES (?, ?, ?, ?, ?) RETURNING \"warehouseId\" AS \"id\"",
                             {unusedName("warehouse", "W"), v(sold), v(cogs), v(inventory), v(branch)});
  }
  int64_t tax(int64_t card) {
    // The percent is fixed, as the builders take the tax amount ready made. Card 0 leaves the
    // account NULL, which is how a case gets a tax that cannot be booked.
    return insertReturningID(db_,
                             "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxAccountCardId\") "
                             "VALUES (?, 15, ?) RETURNING \"taxId\" AS \"id\"",
                             {unusedName("tax", "VAT"), card > 0 ? db::Value(card) : db::Value()});
  }
  // An item (no negative selling unless asked) with qty on hand there.
  int64_t item(int64_t warehouseID, double onHand, bool acceptNegative = false) {
    // The opening quantity stays 0, so the stock comes solely from the itemWarehouse row written
    // next.
    const int64_t id = insertReturningID(db_,
                                         "INSERT INTO \"item\" (\"itemTxt\", \"itemIsAcceptNegativeSelling\", "
                                         "\"itemOpeningQuantity\") VALUES (?, ?, 0) RETURNING \"itemId\" AS \"id\"",
                                         {unusedName("item", "i"), acceptNegative});
    // The row belongs to this one warehouse. The same item sold from another warehouse finds no
    // stock from here.
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {id, warehouseID, D(onHand)});
    return id;
  }
  void exec(const std::string& sql, db::Params p = {}) { db_->exec(ctx_, sql, p); }
  // base, or base and a number when a live row of the table has it: names
  // of live masters are unique.
  std::string unusedName(const std::string& table, const std::string& base) {
    // Counts live rows by prefix: the first warehouse is "W", the second finds one and becomes "W
    // 2", the third finds two and becomes "W 3". Other names starting with the base raise the
    // number too, which does no harm. The table name also forms the column names, so it must be
    // one whose columns follow the <table>Txt and <table>IsDeleted pattern.
    const int64_t taken = count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table +
                                    "IsDeleted\" IS DISTINCT FROM TRUE AND \"" + table + "Txt\" STARTING WITH ?",
                                {base});
    return taken == 0 ? base : base + " " + std::to_string(taken + 1);
  }
  core::Decimal onHand(int64_t itemID, int64_t warehouseID) {
    // An aggregate without GROUP BY yields one row even when nothing matches, so the row is used
    // without a check.
    auto row = db_->query_row(ctx_,
                              "SELECT SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" "
                              "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                              {itemID, warehouseID});
    return row->get_decimal(0);
  }
  int64_t count(const std::string& sql, db::Params p = {}) { return db_->query_row(ctx_, sql, p)->get_int64(0); }
  int64_t journalCount(int64_t invoiceID) {
    // Deleted entries are left out, so the number is that of live entries, which is what "posted
    // once" means for the journal.
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'salesInvoice' "
        "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {invoiceID});
  }
  int64_t movementCount(int64_t invoiceID) {
    // Counts movement rows, not pieces: one line of 24 pieces is 1.
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = "
        "'salesInvoice' AND \"inventoryMovementSourceId\" = ?",
        {invoiceID});
  }
  // The source's live entry (an invoice's by default) as "Dr <card> <amount>
  // <notes>" texts in sort order; a party shows as "@<id>", a line with both
  // sides as "d/c".
  std::vector<std::string> journalLines(int64_t invoiceID, const std::string& sourceType = "salesInvoice") {
    db::Rows rows = db_->query(ctx_,
                               "SELECT l.\"journalEntryLineAccountCardId\", l.\"journalEntryLineAccountId\", "
                               "l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\", "
                               "l.\"journalEntryLineNotes\" FROM \"journalEntryLine\" l JOIN \"journalEntry\" e "
                               "ON e.\"journalEntryId\" = l.\"journalEntryId\" WHERE e.\"journalEntrySourceType\" = "
                               "? AND e.\"journalEntrySourceId\" = ? AND e.\"journalEntryIsDeleted\" "
                               "IS DISTINCT FROM TRUE ORDER BY l.\"journalEntryLineSortOrder\"",
                               {sourceType, invoiceID});
    std::vector<std::string> out;
    while (rows.next()) {
      const auto debit = rows.get_decimal(2), credit = rows.get_decimal(3);
      // The side follows the debit alone: a zero debit makes the line a credit, so a line with
      // both amounts reads as "Dr".
      std::string s = debit.is_zero() ? "Cr " : "Dr ";
      // An id missing from the map gives an empty name, which shows up as a double space in the
      // text.
      s += cardNames[rows.get_int64(0)];
      if (auto party = rows.opt_int64(1)) s += "@" + std::to_string(*party);
      s += " " + (debit.is_zero() ? credit : debit).to_string();
      // With debit 115.004 and credit 0.004 on the cash card the text becomes "Dr cash
      // 115.004/0.004 SI pay Cash".
      if (!debit.is_zero() && !credit.is_zero()) s += "/" + credit.to_string();
      s += " " + rows.get_string(4);
      out.push_back(s);
    }
    return out;
  }
  // Inserts the invoice with its lines and tenders and commits.
  sales::InsertedSalesInvoice insert(const sales::SalesInvoiceNorm& n) {
    // Declared before the transaction, so it is destroyed after it and still held while the commit
    // runs.
    const db::NumberTurn turn(ctx_, db_, sales::salesInvoiceNumbering(n.documentNo));
    db::Tx tx = db_->begin(ctx_);
    // The header goes first, because lines and tenders are saved under the id it returns.
    auto r = sales::insertSalesInvoice(ctx_, tx, n, 7);
    sales::saveSalesInvoiceLines(ctx_, tx, r.id, n.lines, 7, true);
    sales::saveSalesInvoicePayLines(ctx_, tx, r.id, n.payLines, 7, true);
    tx.commit();
    return r;
  }
  sales::SalesInvoiceRow load(int64_t id) { return sales::loadSalesInvoice(ctx_, db_, id); }

  // Static because gtest builds a new fixture, and with it a new PostMasters, for each test, while
  // cards made once for a suite must keep their names. It has no lock, so create cards and read
  // journal lines on the test's own thread.
  static inline std::map<int64_t, std::string> cardNames;

 private:
  std::shared_ptr<db::Database> db_;
  core::Context ctx_ = core::Context::background();
};

// Tests of a suite share the database but each gets its own PostMasters, so rows of earlier tests
// are still there; unusedName exists to live with that.
class PostDb : public SalesDb {
 protected:
  static void SetUpTestSuite() {
    // The base opens the database that d() hands out, so it has to run before the schemas.
    SalesDb::SetUpTestSuite();
    ensurePostSchemas(core::Context::background(), d());
  }
  PostMasters m{d()};
};

// Builders of a normalised write with computed lines.
inline sales::SalesInvoiceLineComputed itemLine(int64_t itemID, double qty, double net, double tax, double cost,
                                                std::optional<int64_t> taxID = std::nullopt,
                                                std::optional<int64_t> warehouseID = std::nullopt) {
  // Quantity and base quantity are set equal, as for a line sold in the item's base unit. A case
  // with another unit changes qtyBase or conversionRate afterwards. The amounts are taken as given
  // and not computed from the quantity.
  sales::SalesInvoiceLineComputed l;
  l.write.lineKind = "Item";
  l.write.sourceId = itemID;
  l.write.qty = D(qty);
  l.qtyBase = D(qty);
  l.txt = "item";
  l.lineNet = D(net);
  l.lineTax = D(tax);
  l.lineTotal = D(net + tax);
  l.cost = D(cost);
  l.taxID = taxID;
  l.warehouseID = warehouseID;
  return l;
}
// Card 0 leaves the GL card unset, as a tender on account needs. The credit flag is not derived
// from the type text; the caller sets isCredit.
inline sales::SalesInvoicePayLineComputed payLine(double amount, int64_t glCard, std::string method = "Cash",
                                                  std::string type = "نقدي (Cash)") {
  sales::SalesInvoicePayLineComputed p;
  p.write.amount = D(amount);
  p.write.paymentMethodId = 1;
  p.paymentMethodTxt = std::move(method);
  p.paymentMethodType = std::move(type);
  if (glCard > 0) p.glAccountCardID = glCard;
  return p;
}

}  // namespace qorvan::testsupport

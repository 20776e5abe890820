/*
 * Writes a sale in two calls that share only the invoice id: the document half returns it, and the
 * posting half stores it as the source of the movements and the entry. Both run inside the
 * caller's transaction and neither commits, so the caller decides whether the sale lands in one
 * transaction or in two. The ids come in through one struct and the amounts from another whose
 * values are constant. Nothing is computed from the items passed, so the totals hold only for a
 * list of exactly ten.
 */
#pragma once
// The rows of one posted cash sale of 10 Item lines (2 at 10.50, tax 15 %
// exclusive, cost 6 a unit, one cash tender of 241.50) written by plain
// prepared statements: the floor the sales road is measured against. The
// document half writes the header, the lines and the tender; the posting
// half the on-hand changes, the movements and the entry of 5 lines.
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "stock/inventory_movement.hpp"

namespace qorvan::bench {

// Ids of rows that must exist beforehand; 0 means not set. document_floor fills the first five
// with designated initializers, which must follow the declaration order, so moving a field can
// stop that code compiling.
struct CashSaleMasters {
  int64_t branch = 0, currency = 0, warehouse = 0, tax = 0, cash = 0, box = 0;
  int64_t cashCard = 0, revenue = 0, cogs = 0, inventory = 0, vat = 0;
};

// Per line: 2 x 10.50 = 21 net, 15 % of 21 = 3.15 tax, 24.15 in total, and 2 x 6 = 12 cost. Ten
// lines give 210, 31.5, 241.5 and 120. A change to one figure has to be carried through the others
// by hand.
struct CashSaleAmounts {
  core::Decimal two = core::Decimal::from_int(2), price = core::Decimal::parse("10.5"),
                net = core::Decimal::from_int(21), lineTax = core::Decimal::parse("3.15"),
                lineTotal = core::Decimal::parse("24.15"), netTotal = core::Decimal::parse("241.5"),
                taxTotal = core::Decimal::parse("31.5"), subtotal = core::Decimal::from_int(210),
                cost = core::Decimal::from_int(12), cogsTotal = core::Decimal::from_int(120);
};

// Header (with status), lines and tender; the invoice's id.
inline int64_t insertCashSaleDocument(const core::Context& ctx, db::Tx& tx, const CashSaleMasters& m,
                                      const std::vector<int64_t>& items, const std::string& number, const char* status) {
  const CashSaleAmounts a;
  // The header goes first because the lines and the tender carry its id, which RETURNING hands
  // back without a second query. Net total is passed twice, the second time as the paid total, so
  // the sale is fully paid and its credit total is 0.
  const int64_t id =
      tx.query_row(ctx,
                   "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", "
                   "\"salesInvoiceBranchId\", \"salesInvoiceCurrencyId\", \"salesInvoiceExchangeRate\", "
                   "\"salesInvoiceWarehouseId\", \"salesInvoiceSubtotal\", \"salesInvoiceTaxTotal\", "
                   "\"salesInvoiceNetTotal\", \"salesInvoicePaidTotal\", \"salesInvoiceCreditTotal\", "
                   "\"salesInvoiceStatus\", \"salesInvoiceIsDeleted\", \"salesInvoiceUserId\", "
                   "\"salesInvoiceDateTime\") VALUES (?, CURRENT_DATE, ?, ?, 1, ?, ?, ?, ?, ?, 0, "
                   "?, FALSE, 1, CURRENT_TIMESTAMP) RETURNING \"salesInvoiceId\"",
                   {number, m.branch, m.currency, m.warehouse, a.subtotal, a.taxTotal, a.netTotal, a.netTotal, status})
          ->get_int64(0);
  // One statement a line, not a batch: with the header and the tender, ten items make 12
  // statements.
  for (size_t k = 0; k < items.size(); ++k) {
    tx.exec(ctx,
            "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", "
            "\"salesInvoiceLineSourceId\", \"salesInvoiceLineConversionRate\", \"salesInvoiceLineQty\", "
            "\"salesInvoiceLineQtyBase\", \"salesInvoiceLineUnitPrice\", \"salesInvoiceLineTaxId\", "
            "\"salesInvoiceLineTaxPercent\", \"salesInvoiceLineNet\", \"salesInvoiceLineTax\", "
            "\"salesInvoiceLineTotal\", \"salesInvoiceLineCost\", \"salesInvoiceLineWarehouseId\", "
            "\"salesInvoiceLineSortOrder\", \"salesInvoiceLineIsDeleted\", \"salesInvoiceLineUserId\", "
            "\"salesInvoiceLineDateTime\") VALUES (?, 'Item', ?, 1, ?, ?, ?, ?, 15, ?, ?, ?, ?, ?, ?, FALSE, 1, "
            "CURRENT_TIMESTAMP)",
            {id, items[k], a.two, a.two, a.price, m.tax, a.net, a.lineTax, a.lineTotal, a.cost, m.warehouse,
             static_cast<int64_t>(k)});
  }
  // A single tender covers the whole net total, matching the paid total in the header.
  tx.exec(ctx,
          "INSERT INTO \"salesInvoicePayLine\" (\"salesInvoiceId\", \"salesInvoicePayLinePaymentMethodId\", "
          "\"salesInvoicePayLinePaymentMethodTxt\", \"salesInvoicePayLinePaymentMethodType\", "
          "\"salesInvoicePayLineAmount\", \"salesInvoicePayLineBankAccountId\", "
          "\"salesInvoicePayLineGlAccountCardId\", \"salesInvoicePayLineSortOrder\", "
          "\"salesInvoicePayLineIsDeleted\", \"salesInvoicePayLineUserId\", \"salesInvoicePayLineDateTime\") "
          "VALUES (?, ?, 'Cash', 'نقدي (Cash)', ?, ?, ?, 0, FALSE, 1, CURRENT_TIMESTAMP)",
          {id, m.cash, a.netTotal, m.box, m.cashCard});
  return id;
}

// The on-hand changes and movements of the lines and the entry of 5 lines.
inline void insertCashSalePosting(const core::Context& ctx, db::Tx& tx, const CashSaleMasters& m,
                                  const std::vector<int64_t>& items, int64_t id, const std::string& number,
                                  const char* sourceType) {
  const CashSaleAmounts a;
  // Each changed on-hand row stays locked until the caller's transaction ends. Sales sharing items
  // therefore wait for one another here, and taking the items in list order lets sales with the
  // same list queue up instead of deadlocking.
  for (int64_t item : items) {
    // The subtraction happens in the database, so no earlier read of the quantity is needed. The
    // item must already have a row for this warehouse, as the update inserts none.
    tx.exec(ctx,
            "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = \"itemWarehouseQuantity\" - "
            "CAST(? AS DECIMAL(18,6)) WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
            {a.two, item, m.warehouse});
    stock::insertInventoryMovementTx(ctx, tx, item, m.warehouse, a.two, "Out", sourceType, id, "SI " + number, 1);
  }
  // The entry number is built from the invoice id, so invoice 57 gets JE-PL-57. Debit and credit
  // totals both include the cost: 241.5 + 120 = 361.5.
  const int64_t entry =
      tx.query_row(ctx,
                   "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                   "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryNotes\", "
                   "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryIsDeleted\", "
                   "\"journalEntryUserId\", \"journalEntryDateTime\", \"journalEntryBranchId\", "
                   "\"journalEntryCurrencyId\", \"journalEntryExchangeRate\", \"journalEntryDocDebitTotal\", "
                   "\"journalEntryDocCreditTotal\") VALUES (?, CURRENT_DATE, ?, ?, ?, ?, ?, "
                   "FALSE, 1, CURRENT_TIMESTAMP, ?, ?, 1, ?, ?) RETURNING \"journalEntryId\"",
                   {"JE-PL-" + std::to_string(id), sourceType, id, "Sales invoice " + number, a.netTotal + a.cogsTotal,
                    a.netTotal + a.cogsTotal, m.branch, m.currency, a.netTotal, a.netTotal})
          ->get_int64(0);
  struct Side {
    int64_t card;
    core::Decimal debit, credit;
    const char* notes;
  };
  // Debits are 241.5 + 120 and credits 210 + 31.5 + 120, both 361.5, so the entry balances. An
  // empty pair of braces leaves that side at the default Decimal.
  const Side sides[] = {{m.cashCard, a.netTotal, {}, "SI pay Cash"},
                        {m.revenue, {}, a.subtotal, "SI revenue"},
                        {m.vat, {}, a.taxTotal, "SI tax"},
                        {m.cogs, a.cogsTotal, {}, "SI COGS"},
                        {m.inventory, {}, a.cogsTotal, "SI inventory"}};
  int sort = 0;
  for (const auto& s : sides) {
    // The exchange rate is 1, so the document amounts repeat the debit and credit. Sort order runs
    // from 1 to 5 here, while the invoice lines start at 0.
    tx.exec(ctx,
            "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
            "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineNotes\", "
            "\"journalEntryLineSortOrder\", \"journalEntryLineIsDeleted\", \"journalEntryLineUserId\", "
            "\"journalEntryLineDateTime\", \"journalEntryLineDocDebit\", \"journalEntryLineDocCredit\") "
            "VALUES (?, ?, ?, ?, ?, ?, FALSE, 1, CURRENT_TIMESTAMP, ?, ?)",
            {entry, s.card, s.debit, s.credit, s.notes, ++sort, s.debit, s.credit});
  }
}

}  // namespace qorvan::bench

/*
 * Works out how much of an invoice is already used up, by posted returns and by posted voucher
 * allocations, and counts the documents that hang on it. Sales invoices are matched with receipt
 * vouchers and purchase invoices with payment vouchers, through one SQL builder that derives table
 * and column names from the voucher's name. The amounts can be read through any querier, while the
 * counts want a transaction. Some of the reads take a missing table as zero and others let the
 * error through, so check which helper a function uses before changing it.
 */
#include "ledger/open_items/invoice_open_parts.hpp"

#include <string>
#include <vector>

#include <cstdint>

#include "core/text.hpp"
#include "db/error.hpp"
#include "db/names.hpp"

namespace qorvan::vouchers {
namespace {

// SUM over no rows still gives one row, holding NULL; both that and a missing row become 0 here.
core::Decimal sumOf(const core::Context& ctx, const db::Querier& q, const std::string& sql, db::Params params) {
  auto row = q.query_row(ctx, sql, std::move(params));
  return row ? row->opt_decimal(0).value_or(core::Decimal()) : core::Decimal();
}

// Over the posted allocations of one invoice, less the excluded voucher's:
// what (an aggregate of the line alias "a").
std::string allocationsSQL(std::string_view what, const std::string& voucher, const std::string& invoiceColumn,
                           int64_t exclude) {
  auto id = [](const std::string& name) { return db::quote_ident(name); };
  const std::string line = voucher + "AllocLine";
  // The names follow a pattern: "receiptVoucher" gives the table "receiptVoucherAllocLine" and the
  // join column "receiptVoucherId". IS DISTINCT FROM TRUE keeps rows whose deleted flag is NULL,
  // and a NULL status reads as empty text and so is not posted. The line and its voucher must both
  // be live.
  std::string sql = "SELECT " + std::string(what) + " FROM " + id(line) + " a JOIN " + id(voucher) + " v ON v." +
                    id(voucher + "Id") + " = a." + id(voucher + "Id") + " WHERE a." + id(invoiceColumn) + " = ? AND a." +
                    id(line + "IsDeleted") + " IS DISTINCT FROM TRUE AND v." + id(voucher + "IsDeleted") +
                    " IS DISTINCT FROM TRUE AND COALESCE(v." + id(voucher + "Status") + ", '') = ?";
  if (exclude > 0) sql += " AND v." + id(voucher + "Id") + " <> ?";
  return sql;
}

// Must follow the placeholders of allocationsSQL in order and number. Invoice 7 without exclusion
// binds 7 and "Posted"; excluding voucher 12 adds "<> ?" there and 12 here. Both test exclude > 0,
// so change the two together.
std::vector<db::Value> allocationsParams(int64_t invoice, int64_t exclude) {
  std::vector<db::Value> params{invoice, "Posted"};
  if (exclude > 0) params.emplace_back(exclude);
  return params;
}

core::Decimal allocated(const core::Context& ctx, const db::Querier& q, const std::string& voucher,
                        const std::string& invoiceColumn, int64_t invoice, int64_t exclude) {
  const std::string line = voucher + "AllocLine";
  return sumOf(ctx, q,
               allocationsSQL("SUM(a." + db::quote_ident(line + "Amount") + ")", voucher, invoiceColumn, exclude),
               allocationsParams(invoice, exclude));
}

// Tells whether an id lies in the 32-bit range; 2147483647 does, 2147483648 does not. The counts
// answer 0 for an invoice id outside it without asking the database.
bool fitsInteger(int64_t id) { return id >= INT32_MIN && id <= INT32_MAX; }

int64_t countOf(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params params) {
  auto row = tx.query_row(ctx, sql, std::move(params));
  return row ? row->opt_int64(0).value_or(0) : 0;
}

// A table or column the database does not have yet reads 0.
int64_t tolerantCount(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params params) {
  try {
    return countOf(ctx, tx, sql, std::move(params));
  } catch (const std::exception& e) {
    // Wider than isMissingTableText: any error text with "unknown" in it counts as 0, which takes
    // in a missing column. Other errors, such as a lock conflict without these words, are thrown
    // on unchanged.
    const std::string lower = core::text::ascii_lower(e.what());
    if (db::is_table_unknown(e) || lower.find("unknown") != std::string::npos ||
        lower.find("does not exist") != std::string::npos) {
      return 0;
    }
    throw;
  }
}

// The live documents of a table whose column names the invoice, "Cancelled"
// ones aside.
int64_t linkedDocuments(const core::Context& ctx, db::Tx& tx, const std::string& table, const std::string& column,
                        int64_t invoice) {
  if (!fitsInteger(invoice)) return 0;
  auto id = [](const std::string& name) { return db::quote_ident(name); };
  // A NULL status is read as empty text, which differs from "Cancelled", so such a document is
  // counted. Drafts are counted too, not just posted documents.
  return tolerantCount(ctx, tx,
                       "SELECT COUNT(*) FROM " + id(table) + " WHERE " + id(column) + " = ? AND " +
                           id(table + "IsDeleted") + " IS DISTINCT FROM TRUE AND COALESCE(" + id(table + "Status") +
                           ", '') <> ?",
                       {invoice, "Cancelled"});
}

// The posted returns of one invoice; a missing returns table counts 0.
core::Decimal returned(const core::Context& ctx, const db::Querier& q, const char* sql, int64_t invoice) {
  // Only the missing table is swallowed, and control then falls through to the zero below; any
  // other failure reaches the caller, so a broken read is not mistaken for an invoice without
  // returns.
  try {
    return sumOf(ctx, q, sql, {invoice, "Posted"});
  } catch (const std::exception& e) {
    if (!isMissingTableText(e)) throw;
  }
  return {};
}

}  // namespace

// Judges by the message alone. The two phrases are sought in lower case, the error code in the
// text as it came. A message saying only "column unknown" does not match.
bool isMissingTableText(const std::exception& e) {
  const std::string text = e.what();
  const std::string lower = core::text::ascii_lower(text);
  return lower.find("does not exist") != std::string::npos || lower.find("table unknown") != std::string::npos ||
         text.find("SQL error code = -204") != std::string::npos;
}

// The two parts are read apart, so a database without the returns table still gets its paid
// amount, and the other way round. With 60 allocated by voucher 5 and 40 by voucher 8, excluding 8
// gives an AlreadyPaid of 60; excluding 0 gives 100.
InvoiceOpenParts loadSalesInvoiceReceiptOpenParts(const core::Context& ctx, const db::Querier& q,
                                                  int64_t salesInvoiceID, int64_t excludeVoucherID) {
  InvoiceOpenParts out;
  out.ReturnedTotal = returned(ctx, q,
                               "SELECT SUM(\"salesReturnNetTotal\") FROM \"salesReturn\" WHERE "
                               "\"salesReturnOriginalSalesInvoiceId\" = ? AND \"salesReturnStatus\" = ? AND "
                               "\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE",
                               salesInvoiceID);
  try {
    out.AlreadyPaid =
        allocated(ctx, q, "receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", salesInvoiceID, excludeVoucherID);
  } catch (const std::exception& e) {
    if (!isMissingTableText(e)) throw;
  }
  return out;
}

core::Decimal loadPurchaseInvoiceReturnedTotal(const core::Context& ctx, const db::Querier& q,
                                               int64_t purchaseInvoiceID) {
  return returned(ctx, q,
                  "SELECT SUM(\"purchaseReturnTotal\") FROM \"purchaseReturn\" WHERE "
                  "\"purchaseReturnPurchaseInvoiceId\" = ? AND \"purchaseReturnStatus\" = ? AND "
                  "\"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE",
                  purchaseInvoiceID);
}

// Only the returned part takes a missing table as 0; an error from the allocation sum goes to the
// caller.
InvoiceOpenParts loadInvoicePaymentOpenParts(const core::Context& ctx, const db::Querier& q, int64_t purchaseInvoiceID,
                                             int64_t excludeVoucherID) {
  InvoiceOpenParts out;
  out.ReturnedTotal = loadPurchaseInvoiceReturnedTotal(ctx, q, purchaseInvoiceID);
  out.AlreadyPaid = allocated(ctx, q, "paymentVoucher", "paymentVoucherAllocLinePurchaseInvoiceId", purchaseInvoiceID,
                              excludeVoucherID);
  return out;
}

// An excluded id outside the 32-bit range is turned into 0, which means no exclusion. The plain
// countOf is used, so a missing table is an error here and not a 0.
int64_t countPostedReceiptAllocForInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID,
                                            int64_t excludeVoucherID) {
  if (!fitsInteger(salesInvoiceID)) return 0;
  const int64_t exclude = fitsInteger(excludeVoucherID) ? excludeVoucherID : 0;
  return countOf(ctx, tx, allocationsSQL("COUNT(*)", "receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", exclude),
                 allocationsParams(salesInvoiceID, exclude));
}

// Not the same set as ReturnedTotal: a draft return counts here but adds nothing to that sum,
// which takes posted returns only.
int64_t countLinkedSalesReturnsTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID) {
  return linkedDocuments(ctx, tx, "salesReturn", "salesReturnOriginalSalesInvoiceId", salesInvoiceID);
}

int64_t countLinkedSalesDebitNotesTx(const core::Context& ctx, db::Tx& tx, int64_t salesInvoiceID) {
  return linkedDocuments(ctx, tx, "salesDebitNote", "salesDebitNoteOriginalSalesInvoiceId", salesInvoiceID);
}

int64_t countLinkedPurchaseReturnsTx(const core::Context& ctx, db::Tx& tx, int64_t purchaseInvoiceID) {
  return linkedDocuments(ctx, tx, "purchaseReturn", "purchaseReturnPurchaseInvoiceId", purchaseInvoiceID);
}

// Has no voucher to exclude, so 0 goes to both the SQL and its parameters. Unlike the receipt
// count, a missing table reads 0.
int64_t countPostedPaymentAllocForPurchaseInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t purchaseInvoiceID) {
  if (!fitsInteger(purchaseInvoiceID)) return 0;
  return tolerantCount(ctx, tx,
                       allocationsSQL("COUNT(*)", "paymentVoucher", "paymentVoucherAllocLinePurchaseInvoiceId", 0),
                       allocationsParams(purchaseInvoiceID, 0));
}

}  // namespace qorvan::vouchers

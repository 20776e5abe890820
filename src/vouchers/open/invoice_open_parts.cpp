/*
 * Sums, with one query each, what posted returns and posted voucher allocations have taken off one
 * invoice. The sales and purchase loaders share a return reader and an allocation reader, both
 * resting on one single-value helper, and hand back the two sums side by side without netting
 * them. The text of an error decides whether a failed read means a missing table, which some reads
 * count as zero, or is passed on to the caller.
 */
#include "vouchers/open/invoice_open_parts.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"
#include "db/names.hpp"

namespace qorvan::vouchers {
namespace {

// SUM over no matching rows still gives one row, holding NULL, so a NULL and an absent row both
// become zero here.
core::Decimal sumOf(const core::Context& ctx, const db::Querier& q, const std::string& sql, db::Params params) {
  auto row = q.query_row(ctx, sql, std::move(params));
  return row ? row->opt_decimal(0).value_or(core::Decimal()) : core::Decimal();
}

// The posted allocations of one invoice, less the excluded voucher's.
core::Decimal allocated(const core::Context& ctx, const db::Querier& q, const std::string& voucher,
                        const std::string& invoiceColumn, int64_t invoice, int64_t exclude) {
  auto id = [](const std::string& name) { return db::quote_ident(name); };
  // Table and column names are built from the voucher name: receiptVoucher gives
  // receiptVoucherAllocLine, its receiptVoucherAllocLineAmount and the join key receiptVoucherId.
  // They go into the SQL as text, so callers pass fixed names; the values are bound.
  const std::string line = voucher + "AllocLine";
  std::string sql = "SELECT SUM(a." + id(line + "Amount") + ") FROM " + id(line) + " a JOIN " + id(voucher) +
                    " v ON v." + id(voucher + "Id") + " = a." + id(voucher + "Id") + " WHERE a." + id(invoiceColumn) +
                    " = ? AND a." + id(line + "IsDeleted") + " IS DISTINCT FROM TRUE AND v." +
                    id(voucher + "IsDeleted") + " IS DISTINCT FROM TRUE AND v." + id(voucher + "Status") + " = ?";
  // The values follow the order of the question marks, so the excluded id comes last. With posted
  // allocations of 60 and 40, leaving out the voucher of the 40 gives 60.
  std::vector<db::Value> params{invoice, "Posted"};
  if (exclude > 0) {
    sql += " AND v." + id(voucher + "Id") + " <> ?";
    params.emplace_back(exclude);
  }
  return sumOf(ctx, q, sql, params);
}

// The posted returns of one invoice; a missing returns table counts 0.
core::Decimal returned(const core::Context& ctx, const db::Querier& q, const char* sql, int64_t invoice) {
  try {
    return sumOf(ctx, q, sql, {invoice, "Posted"});
  } catch (const std::exception& e) {
    // Only a missing table may count as zero; any other failure read as zero would make the
    // invoice look more open than it is.
    if (!isMissingTableText(e)) throw;
  }
  return {};
}

}  // namespace

// The first two phrases match in any letter case, the SQL code only as spelled.
bool isMissingTableText(const std::exception& e) {
  const std::string text = e.what();
  const std::string lower = core::text::ascii_lower(text);
  return lower.find("does not exist") != std::string::npos || lower.find("table unknown") != std::string::npos ||
         text.find("SQL error code = -204") != std::string::npos;
}

InvoiceOpenParts loadSalesInvoiceReceiptOpenParts(const core::Context& ctx, const db::Querier& q,
                                                  int64_t salesInvoiceID, int64_t excludeVoucherID) {
  InvoiceOpenParts out;
  out.ReturnedTotal = returned(ctx, q,
                               "SELECT SUM(\"salesReturnNetTotal\") FROM \"salesReturn\" WHERE "
                               "\"salesReturnOriginalSalesInvoiceId\" = ? AND \"salesReturnStatus\" = ? AND "
                               "\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE",
                               salesInvoiceID);
  // The allocation reader does not catch a missing table itself, so it is done here; AlreadyPaid
  // then keeps its zero and the returns already read stay.
  try {
    out.AlreadyPaid = allocated(ctx, q, "receiptVoucher", "receiptVoucherAllocLineSalesInvoiceId", salesInvoiceID,
                                excludeVoucherID);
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

// An excludeVoucherID of 0 or less leaves no voucher out.
InvoiceOpenParts loadInvoicePaymentOpenParts(const core::Context& ctx, const db::Querier& q,
                                             int64_t purchaseInvoiceID, int64_t excludeVoucherID) {
  InvoiceOpenParts out;
  out.ReturnedTotal = loadPurchaseInvoiceReturnedTotal(ctx, q, purchaseInvoiceID);
  out.AlreadyPaid = allocated(ctx, q, "paymentVoucher", "paymentVoucherAllocLinePurchaseInvoiceId",
                              purchaseInvoiceID, excludeVoucherID);
  return out;
}

}  // namespace qorvan::vouchers

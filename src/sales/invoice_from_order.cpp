/*
 * Turns a sales order into the request for a draft invoice and answers whether the order already
 * has a draft, held or posted invoice. Nothing is written here: the conversion route locks the
 * order, runs the two lookups, checks the order's status, and only then builds the request and
 * inserts it. The lookups rely on that lock, held to the commit, to keep two conversions from both
 * finding nothing.
 */
#include "sales/invoice_from_order.hpp"

#include <chrono>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/reference_checks.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

}  // namespace

int64_t pickCurrencyForSalesOrder(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  return handler::pickDocumentCurrencyID(ctx, tx, {.branchID = branchID});
}

// The order's status is not checked here; the caller must have done so.
SalesInvoiceWriteRequest buildSalesInvoiceFromSalesOrder(const core::Context& ctx, db::Tx& tx,
                                                         const SalesCommRow& order) {
  if (order.customerId < 1) fail(codes::kCustomerRequired);
  if (order.branchId < 1) fail(codes::kBranchRequired);
  if (order.warehouseId < 1) fail(codes::kWarehouseRequired);
  int64_t currency = 0;
  try {
    currency = pickCurrencyForSalesOrder(ctx, tx, order.branchId);
  } catch (const std::exception&) {
    // A failed lookup leaves the currency at 0 and is answered as a missing currency, unless the
    // context has ended, when the failure itself goes up.
    if (!ctx.err().empty()) throw;
  }
  if (currency < 1) fail(codes::kCurrencyRequired);

  SalesInvoiceWriteRequest r;
  r.externalRef = std::string(core::text::trim_space(order.documentNo));
  // The invoice is dated at the moment of conversion, not by the order.
  r.docDate = core::formatLocalRFC3339(std::chrono::system_clock::now());
  r.status = states::document::kDraft;
  r.salesChannel = "SalesOrder";
  r.profileCode = "standard";
  r.customerId = order.customerId;
  r.customerTxt = order.customerTxt;
  r.branchId = order.branchId;
  r.warehouseId = order.warehouseId;
  r.currencyId = currency;
  r.exchangeRate = core::Decimal::from_int(1);
  r.taxInclusive = false;
  r.notes = order.notes;
  // An order without a line list is treated as one with an empty list and ends in the refusal
  // below.
  const auto& lines = order.lines ? *order.lines : std::vector<SalesCommLineRow>{};
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (l.itemId <= 0 || l.qty <= core::Decimal{}) continue;
    SalesInvoiceLineWrite w;
    w.lineKind = "Item";
    w.sourceId = l.itemId;
    w.code = l.itemCode;
    w.txt = l.itemTxt;
    w.qty = l.qty;
    w.unitPrice = l.unitPrice;
    w.conversionRate = core::Decimal::from_int(1);
    w.warehouseId = order.warehouseId;
    w.notes = l.notes;
    // The fallback is the index among the order's lines, skipped ones included: if the second of
    // three is skipped, the others get 0 and 2.
    w.sortOrder = l.sortOrder > 0 ? l.sortOrder : static_cast<int64_t>(i);
    r.lines.push_back(std::move(w));
  }
  // Tested after the filter, so an order whose lines were all skipped is refused too.
  if (r.lines.empty()) fail(codes::kLinesRequired);
  return r;
}

// With several candidates the highest id wins.
std::optional<int64_t> findReusableSalesOrderInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t orderID) {
  auto r =
      tx.query_row(ctx,
                   "SELECT FIRST 1 \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceSalesOrderId\" = ? "
                   "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceStatus\" IN ('Draft', 'Held') "
                   "ORDER BY \"salesInvoiceId\" DESC",
                   {orderID});
  if (!r) return std::nullopt;
  return r->get_int64(0);
}

bool salesOrderHasPostedInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t orderID) {
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceSalesOrderId\" = ? "
                        "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceStatus\" = 'Posted'",
                        {orderID});
  return r && r->get_int64(0) > 0;
}

}  // namespace qorvan::sales

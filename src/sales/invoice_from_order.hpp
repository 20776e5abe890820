#pragma once
// A confirmed sales order billed as a draft sales invoice: the request the
// order gives and the currency it takes.
#include <cstdint>
#include <optional>

#include "core/context.hpp"
#include "sales/commercial_docs.hpp"
#include "sales/invoice_request.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

// The document currency of the branch (pickDocumentCurrencyID and its
// failure).
int64_t pickCurrencyForSalesOrder(const core::Context& ctx, db::Tx& tx, int64_t branchID);

// The draft invoice's request: "customerRequired", "branchRequired",
// "warehouseRequired", "currencyRequired" or "linesRequired" (no line with
// an item and a quantity above 1e-9), in that order.
SalesInvoiceWriteRequest buildSalesInvoiceFromSalesOrder(const core::Context& ctx, db::Tx& tx,
                                                         const SalesCommRow& order);

// The newest live "Draft" or "Held" invoice of the order; nothing without one.
std::optional<int64_t> findReusableSalesOrderInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t orderID);
// Whether a live posted invoice carries the order.
bool salesOrderHasPostedInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t orderID);

}  // namespace qorvan::sales

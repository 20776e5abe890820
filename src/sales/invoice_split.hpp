#pragma once
// The invoice side of a check split: a new draft header copied from the
// source invoice, and an invoice's totals summed again from its live lines.
// Both work in the caller's transaction.
#include <cstdint>

#include "core/context.hpp"

namespace qorvan::db {
class Tx;
}  // namespace qorvan::db

namespace qorvan::sales {

// A new live "Draft" invoice with the source's customer, branch, register
// session, dining table, guests and the other header fields, zero totals
// and the next automatic number (a clash steps on past the highest number
// and the last one tried). The new id; the source must be a live row
// ("notFound" otherwise).
int64_t cloneSalesInvoiceHeaderForSplitTx(const core::Context& ctx, db::Tx& tx, int64_t sourceInvoiceID, int64_t userID);

// Subtotal, discount, tax and net totals as the exact sums of the live
// lines' net, discount, tax and total; paid, credit and change are left.
void recalcSalesInvoiceTotalsTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID);

}  // namespace qorvan::sales

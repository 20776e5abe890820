#pragma once
// The sales return quantity rule: a return takes back no more of an item
// than its invoice sold less what other posted returns of that invoice took
// back, all in the item's base units.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "sales/credit_docs.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

inline constexpr std::string_view ErrQtyExceedsRemaining = "qtyExceedsRemaining";

using QtyByItem = std::map<int64_t, core::Decimal>;

// qty × rate, a rate at or below 0 counting as 1.
core::Decimal salesReturnLineQtyBase(core::Decimal qty, core::Decimal rate);
// Lines with a positive item id, summed per item.
// A return line's tax at the percent its item was sold under, rounded to
// 6 places; the lines' sum, items without a percent adding none.
core::Decimal salesReturnLineTax(core::Decimal lineTotal, core::Decimal taxPercent);
core::Decimal salesReturnLinesTax(const std::vector<CreditDocLineRow>& lines, const QtyByItem& taxPercentByItem);

QtyByItem aggregateSalesReturnQtyBaseByItem(const std::vector<CreditDocLineRow>& lines);
// What the invoice's live item lines sold per item (stored base quantity,
// else qty × rate).
QtyByItem loadSalesInvoiceSoldQtyBaseByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
// What the live posted returns of the invoice took back per item, the return
// leftOut excepted.
// The tax percent each item was sold under on the invoice: its first item
// line's, in the invoice's line order; none for a tax-inclusive invoice,
// whose prices hold their tax already.
QtyByItem loadSalesInvoiceTaxPercentByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);

QtyByItem loadPostedSalesReturnQtyBaseByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t leftOut);
// "qtyExceedsRemaining" when an item asks more than sold less returned.
std::optional<std::string> validateSalesReturnQtyAgainstSold(const QtyByItem& sold, const QtyByItem& returned,
                                                             const QtyByItem& requested);
// The three steps for the return's original invoice (none: nothing to
// check); its own id is left out of what was returned. Throws the code.
void validateSalesReturnAgainstOriginal(const core::Context& ctx, db::Tx& tx, const SalesReturnRow& doc);

}  // namespace qorvan::sales

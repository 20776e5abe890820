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
QtyByItem aggregateSalesReturnQtyBaseByItem(const std::vector<CreditDocLineRow>& lines);
// What the invoice's live item lines sold per item (stored base quantity,
// else qty × rate).
QtyByItem loadSalesInvoiceSoldQtyBaseByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
// What the live posted returns of the invoice took back per item, the return
// leftOut excepted.
QtyByItem loadPostedSalesReturnQtyBaseByItem(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                                             int64_t leftOut);
// "qtyExceedsRemaining" when an item asks more than sold less returned.
std::optional<std::string> validateSalesReturnQtyAgainstSold(const QtyByItem& sold, const QtyByItem& returned,
                                                             const QtyByItem& requested);
// The three steps for the return's original invoice (none: nothing to
// check); its own id is left out of what was returned. Throws the code.
void validateSalesReturnAgainstOriginal(const core::Context& ctx, db::Tx& tx, const SalesReturnRow& doc);

}  // namespace qorvan::sales

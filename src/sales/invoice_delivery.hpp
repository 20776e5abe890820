#pragma once
// The delivery record of a Delivery invoice: the write's delivery block kept
// as the invoice's delivery row, and the active delivery a post makes sure
// of. Both run in the invoice's transaction.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"
#include "sales/invoice_request.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

inline constexpr std::string_view ErrInvalidDeliveryZone = "invalidDeliveryZone";
inline constexpr std::string_view ErrDeliveryFeeBelowMin = "deliveryFeeBelowMin";

// Without a block nothing changes; otherwise the newest live delivery of the
// invoice is updated (its status kept) or a "Pending" one inserted with its
// history row "invoiceSave".
void saveSalesInvoiceDeliveryTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                                const std::optional<SalesInvoiceDeliveryWrite>& block,
                                const std::vector<SalesInvoiceLineComputed>& lines, int64_t userID);
// "invalidDeliveryZone" for no live zone, "deliveryFeeBelowMin" under its
// minimum.
void assertDeliveryFeeMeetsZoneMinTx(const core::Context& ctx, db::Tx& tx, int64_t zoneID, core::Decimal fee);
// unit price × quantity of the first "DeliveryFee" line (kind trimmed, any
// case); 0 without one.
core::Decimal deliveryFeeFromLines(const std::vector<SalesInvoiceLineComputed>& lines);
core::Decimal deliveryFeeFromInvoiceLines(const std::vector<SalesInvoiceLineRow>& lines);
// A Delivery invoice has an active delivery after its post ("invoicePost").
void ensureDeliverySoTOnPostTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& invoice, int64_t userID);

}  // namespace qorvan::sales

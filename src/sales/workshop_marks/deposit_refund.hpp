#pragma once
// The mark of a payment-voucher allocation that refunds a workshop deposit
// and settles no invoice.
#include <cstdint>
#include <string_view>

namespace qorvan::workshop {

inline constexpr std::string_view kMaintenanceDepositRefundMarker = "maintenanceDepositRefund";

// True only for no invoice (id 0 or less) and notes that, trimmed, begin
// with the marker word in any letter case.
bool isMaintenanceDepositRefundAlloc(std::string_view notes, int64_t invoiceID);

}  // namespace qorvan::workshop

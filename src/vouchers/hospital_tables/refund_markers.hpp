#pragma once
// The mark of a payment-voucher allocation that pays cash back to a patient
// and settles no invoice.
#include <cstdint>
#include <string_view>

namespace qorvan::hospital {

inline constexpr std::string_view kPatientCashRefundMarker = "patientCashRefund";

// True only for no invoice (id 0 or less) and notes that, trimmed, begin
// with the marker word in any letter case.
bool isPatientCashRefundAlloc(std::string_view notes, int64_t invoiceID);

}  // namespace qorvan::hospital

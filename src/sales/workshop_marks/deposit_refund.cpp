/*
 * Recognises a deposit refund by a prefix test, so notes may continue after the marker. A positive
 * invoice id decides before they are read.
 */
#include "sales/workshop_marks/deposit_refund.hpp"

#include <string>

#include "core/text.hpp"

namespace qorvan::workshop {

bool isMaintenanceDepositRefundAlloc(std::string_view notes, int64_t invoiceID) {
  if (invoiceID > 0) return false;
  static const std::string marker = core::text::ascii_lower(kMaintenanceDepositRefundMarker);
  return core::text::ascii_lower(core::text::trim_space(notes)).starts_with(marker);
}

}  // namespace qorvan::workshop

/*
 * Recognises a patient cash refund by the start of its notes, once the invoice id has ruled out an
 * ordinary settlement.
 */
#include "vouchers/hospital_tables/refund_markers.hpp"

#include <string>

#include "core/text.hpp"

namespace qorvan::hospital {

bool isPatientCashRefundAlloc(std::string_view notes, int64_t invoiceID) {
  if (invoiceID > 0) return false;
  static const std::string marker = core::text::ascii_lower(kPatientCashRefundMarker);
  // A prefix test, so text may follow the marker: "  PATIENTCASHREFUND desk 2" matches.
  return core::text::ascii_lower(core::text::trim_space(notes)).starts_with(marker);
}

}  // namespace qorvan::hospital

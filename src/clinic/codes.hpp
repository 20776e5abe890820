/*
 * Gives each refusal one constant, so the code that refuses names neither the wire text nor the
 * status itself. The constants are handed to core::Error::refusal, or used as plain text where
 * only the name is needed, as in the episode invoice. Clients see the quoted name, so changing one
 * changes the replies.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAlreadyCompleted, "alreadyCompleted", 400);
QORVAN_CODE(kBookingRequired, "bookingRequired", 400);
QORVAN_CODE(kCannotDeleteSystemCharge, "cannotDeleteSystemCharge", 400);
QORVAN_CODE(kCashRefundUnavailable, "cashRefundUnavailable", 500);
QORVAN_CODE(kChargeAlreadyInvoiced, "chargeAlreadyInvoiced", 500);
// The only 409 in the list, HTTP's Conflict.
QORVAN_CODE(kConcurrentDispense, "concurrentDispense", 409);
QORVAN_CODE(kCreditOnlyCannotInvoice, "creditOnlyCannotInvoice", 500);
QORVAN_CODE(kDepositCreditFailed, "depositCreditFailed", 400);
QORVAN_CODE(kEpisodeRequired, "episodeRequired", 400);
QORVAN_CODE(kInvalidBed, "invalidBed", 400);
// The status is part of the constant's name only; the wire name stays "invalidChildId".
QORVAN_CODE_AT(kInvalidChildIdAt400, "invalidChildId", 400);
QORVAN_CODE(kInvalidEpisode, "invalidEpisode", 400);
QORVAN_CODE_AT(kInvalidPatient, "invalidPatient", 400);
QORVAN_CODE(kInvoiceFailed, "invoiceFailed", 400);
QORVAN_CODE(kLineFullyDispensed, "lineFullyDispensed", 400);
QORVAN_CODE(kLineKindRequired, "lineKindRequired", 400);
QORVAN_CODE(kNoApprovedCharges, "noApprovedCharges", 500);
QORVAN_CODE(kNotAdmitted, "notAdmitted", 400);
QORVAN_CODE(kOrderClosed, "orderClosed", 400);
QORVAN_CODE_AT(kPatientRequired, "patientRequired", 400);
QORVAN_CODE(kPharmacyItemRequired, "pharmacyItemRequired", 400);
QORVAN_CODE(kQtyBelowDispensed, "qtyBelowDispensed", 400);

}  // namespace qorvan::codes

/*
 * Declares refusals for beds, deposits, insurance shares, lab work and the like, all answered with
 * status 400; each wire name is its constant without the leading k, and a changed wire name
 * changes what clients receive.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBedOccupied, "bedOccupied", 400);
QORVAN_CODE(kDepositNotHeld, "depositNotHeld", 400);
QORVAN_CODE(kErClosed, "erClosed", 400);
QORVAN_CODE(kHourlyNoNightAccrual, "hourlyNoNightAccrual", 400);
QORVAN_CODE(kInsuranceShareRequired, "insuranceShareRequired", 400);
QORVAN_CODE(kLabComponentsIncomplete, "labComponentsIncomplete", 400);
QORVAN_CODE(kNoDepositCredit, "noDepositCredit", 400);
QORVAN_CODE(kNoInsuranceAmount, "noInsuranceAmount", 400);
QORVAN_CODE(kNotAccruable, "notAccruable", 400);
QORVAN_CODE(kRefundExceedsCredit, "refundExceedsCredit", 400);
QORVAN_CODE(kSurgicalCaseRequired, "surgicalCaseRequired", 400);
QORVAN_CODE(kTokenTooLong, "tokenTooLong", 400);

}  // namespace qorvan::codes

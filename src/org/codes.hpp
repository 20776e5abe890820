/*
 * Ties each refusal constant to the wire text and HTTP status it is answered with; the status is
 * 400 throughout, except for the 409 of a queue letter that exists.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBranchCurrencyRequired, "branchCurrencyRequired", 400);
QORVAN_CODE(kBranchNotFound, "branchNotFound", 400);
QORVAN_CODE(kInvalidCostCenter, "invalidCostCenter", 400);
QORVAN_CODE(kInvalidCountry, "invalidCountry", 400);
QORVAN_CODE(kInvalidCurrency, "invalidCurrency", 400);
QORVAN_CODE(kInvalidKeeper, "invalidKeeper", 400);
QORVAN_CODE(kInvalidParentId, "invalidParentId", 400);
QORVAN_CODE(kInvalidQueueLetter, "invalidQueueLetter", 400);
QORVAN_CODE(kInvalidShiftTimes, "invalidShiftTimes", 400);
// This wire text and the next are phrases with spaces, not camel-case keys, so a change of wording
// changes the code itself.
QORVAN_CODE(kMultipartFieldFileOrImageBodyRequiredText, "multipart field file or image/* body required", 400);
QORVAN_CODE(kMultipartFieldFileRequiredText, "multipart field file required", 400);
QORVAN_CODE(kQueueLetterExists, "queueLetterExists", 409);
QORVAN_CODE(kTxtRequired, "txtRequired", 400);

}  // namespace qorvan::codes

#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kHasPaymentAllocations, "hasPaymentAllocations", 400);
QORVAN_CODE(kHasPurchaseReturns, "hasPurchaseReturns", 400);

}  // namespace qorvan::codes

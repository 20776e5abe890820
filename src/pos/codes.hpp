#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kInvalidHandoffTarget, "invalidHandoffTarget", 500);
QORVAN_CODE(kPickupCounterConflict, "pickupCounterConflict", 500);
QORVAN_CODE(kSessionBranchRequiredAt500, "sessionBranchRequired", 500);

}  // namespace qorvan::codes

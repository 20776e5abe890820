#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kForceReasonRequired, "forceReasonRequired", 400);
QORVAN_CODE(kInvalidPrinter, "invalidPrinter", 400);
QORVAN_CODE_AT(kSessionBranchRequired, "sessionBranchRequired", 403);

}  // namespace qorvan::codes

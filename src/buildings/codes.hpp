#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kDuplicateEmployee, "duplicateEmployee", 409);
QORVAN_CODE(kDuplicateInvestor, "duplicateInvestor", 409);
QORVAN_CODE(kInvalidBuildingIdText, "invalid buildingId", 400);

}  // namespace qorvan::codes

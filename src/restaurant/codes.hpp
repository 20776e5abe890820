#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBranchMismatch, "branchMismatch", 400);
QORVAN_CODE(kFloorHasTables, "floorHasTables", 409);
QORVAN_CODE(kInvalidFloor, "invalidFloor", 400);
QORVAN_CODE(kInvalidShape, "invalidShape", 400);
QORVAN_CODE(kInvalidZone, "invalidZone", 400);
QORVAN_CODE(kLayoutOutOfRange, "layoutOutOfRange", 400);
QORVAN_CODE(kTableHasOpenVisit, "tableHasOpenVisit", 409);

}  // namespace qorvan::codes

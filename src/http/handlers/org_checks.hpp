#pragma once
// Organisation's part in the shared checks: its ensures plugged into the
// reference checks and the code suggestion, and the checks its writes hand
// to the organisation library (which sits below them).
#include "org/owner_tables.hpp"
#include "org/work_shifts.hpp"

namespace qorvan::http {

// Plugs ensureTaxSchema into the reference checks of table "tax" and
// ensureWorkShiftSchema into the "workShift" code suggestion. Call once at
// start-up, before the suggestion handlers are built.
void registerOrgChecks();

// referenceTableReady, for the owner tables taxes and work shifts read.
const org::OwnerTableReady& orgOwnerTableReady();
// validateOptionalBranch and rejectIfCodeExists with the work shifts' entry.
const org::WorkShiftReferenceChecks& workShiftReferenceChecks();

}  // namespace qorvan::http

/*
 * Fills the tax and work-shift ensure slots at start-up and gives the organisation library
 * long-lived objects through which it can run the shared reference and code checks.
 */
#include "http/handlers/org_checks.hpp"

#include "http/handlers/code_suggestion.hpp"
#include "http/handlers/reference_checks.hpp"
#include "org/taxes.hpp"

namespace qorvan::http {

void registerOrgChecks() {
  setReferenceCheckEnsure("tax", org::ensureTaxSchema);
  setSuggestCodeEnsure(workShiftCodeSpec.Table, org::ensureWorkShiftSchema);
}

const org::OwnerTableReady& orgOwnerTableReady() {
  static const org::OwnerTableReady ready = referenceTableReady;
  return ready;
}

const org::WorkShiftReferenceChecks& workShiftReferenceChecks() {
  // Built once on first use and kept until the program ends, so the returned reference stays
  // valid.
  static const org::WorkShiftReferenceChecks checks{
      validateOptionalBranch,
      [](const core::Context& ctx, const org::DbPtr& db, std::string_view code, int64_t excludeID) {
        rejectIfCodeExists(ctx, db, workShiftCodeSpec, code, excludeID);
      }};
  return checks;
}

}  // namespace qorvan::http

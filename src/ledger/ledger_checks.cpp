/*
 * Passes two ensure functions, uncalled, to the shared reference checks by name, so registering
 * takes no context or database.
 */
#include "ledger/ledger_checks.hpp"

#include "http/handlers/reference_checks.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/cost_centers.hpp"

namespace qorvan::ledger {

void registerLedgerChecks() {
  http::setReferenceCheckEnsure("accountCard", ensureAccountCardSchema);
  http::setReferenceCheckEnsure("costCenter", ensureCostCenterSchema);
}

}  // namespace qorvan::ledger

#pragma once
// What the chart of accounts lends to the shared reference checks.

namespace qorvan::ledger {

// Plugs ensureAccountCardSchema and ensureCostCenterSchema into the shared
// reference checks' slots ("accountCard", "costCenter"), so checks of other
// features create the tables instead of refusing while they are missing.
// Call once at start-up.
void registerLedgerChecks();

}  // namespace qorvan::ledger

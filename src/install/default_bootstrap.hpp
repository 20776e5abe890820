#pragma once
// The default bootstrap of a template database: what onboarding would write
// for a default company, so that a deployed installation can sign in at
// once and goes through the first run. Run by the template commands after
// the schema warm-up, on a database whose users were deleted.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/reference_checks.hpp"
#include "setup/onboarding/operational_seed.hpp"
#include "install/codes.hpp"

namespace qorvan::install {

inline constexpr const char* kErrDefaultAdminRequired = "defaultAdminRequired";
inline constexpr const char* kErrEgyptCountrySeedMissing = "egyptCountrySeedMissing";

using DB = std::shared_ptr<db::Database>;

// What the bootstrap takes from the server's subsystems: the owners' ensures
// of the tables a user row joins, the operational seed, and the steps whose
// owners plug them in when they are built (an empty step is skipped).
struct DefaultBootstrapSteps {
  using Ctx = const core::Context&;
  std::vector<handler::ReferenceEnsure> referenceEnsures;
  setup::OperationalSeed seed;
  std::function<void(Ctx, const DB&)> ensurePrinterSchema;
  std::function<void(Ctx, const DB&)> ensurePurchaseInvoiceSchema;
  std::function<void(Ctx, const DB&)> ensureSalesInvoiceSchema;
  std::function<void(Ctx, const DB&)> seedMaintenanceWave0Bootstrap;
  std::function<void(Ctx, const DB&)> ensurePosBranchSettingSchema;
  std::function<void(Ctx, const DB&, int64_t branchID)> ensureMaintenanceDamageGlBranchSettings;
  std::function<void(Ctx, const DB&, int64_t branchID)> ensureMaintenanceWarrantyGlBranchSettings;
};

// Throws "defaultAdminRequired" when QORVAN_DEFAULT_ADMIN_USERNAME or
// QORVAN_DEFAULT_ADMIN_PASSWORD is blank.
void requireDefaultAdminSettings();

// The steps as the server's module list has them.
DefaultBootstrapSteps serverBootstrapSteps();

// User 1 from QORVAN_DEFAULT_ADMIN_USERNAME and QORVAN_DEFAULT_ADMIN_PASSWORD
// ("defaultAdminRequired", before anything is written, when either is
// blank) with the role "Administrator" and the profile "admin.full", the
// Egyptian pound, the main branch in Egypt, the base seed for sales, the
// shift WS-MAIN and onboarding marked done. Every row but user 1 is
// find-or-insert. The first error ends it and is thrown; until the commit
// nothing of the rows is kept.
void ApplyDefaultBootstrap(const core::Context& ctx, const DB& db, const DefaultBootstrapSteps& steps);

}  // namespace qorvan::install

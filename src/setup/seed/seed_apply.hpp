#pragma once
// The operational seed applied to an onboarded database for one business
// activity (again for another one, too), the consistency repair that prunes
// the seed rows of the other activities, the administrator's link to the
// demo employee, and the two public set-up routes: apply and purge the
// workshop demonstration.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "http/request.hpp"
#include "setup/onboarding/operational_seed.hpp"
#include "setup/seed/seed_demo_purge.hpp"

namespace qorvan::setup {

// The whole seed for the activity (empty: the stored one, else "sales"),
// under the per-database seed turn.
void ApplyOperationalSeedDefaults(const core::Context& ctx, const DB& db, std::string_view systemActivity,
                                  bool seedSampleItems, const DemoPurgeRuntime& runtime = {});

// The record from the database: the activity (given, stored or "sales"),
// the first live branch with its currency (else the lowest live one) and
// its name. No live branch throws.
operationalSeedParams resolveOperationalSeedApplyParams(const core::Context& ctx, const DB& db,
                                                        std::string_view systemActivity);
// WarehouseID and CostCenterID where they are 0 or less; never throws.
void enrichOperationalSeedParams(const core::Context& ctx, const sqlExecer& e, operationalSeedParams& params);
// The first live output tax of 15 %; 0 for none.
int64_t lookupSeedOutputTax15(const core::Context& ctx, const sqlExecer& e);
// The first live warehouse coded "main"; throws the no-rows error for none.
int64_t lookupSeedWarehouseMainID(const core::Context& ctx, const sqlExecer& e);

// After the commit, for a "salesMaintenance" seed only: the deposit demo
// request, then the acceptance users and the workshop role menus.
void seedMaintenanceWave4DepositAfterOperationalSeed(const core::Context& ctx, const DB& db,
                                                     const operationalSeedParams& params);
void seedMaintenanceTechnicianAfterOperationalSeed(const core::Context& ctx, const DB& db,
                                                   const operationalSeedParams& params);

// --- consistency and pruning -------------------------------------------------

// The legacy party clean-up, then the prune for the activity. On a handle
// the workshop demo goes through the full purge; in a transaction by soft
// deletes of its rows.
void repairOperationalSeedConsistency(const core::Context& ctx, const sqlExecer& e, std::string_view activity,
                                      const DemoPurgeRuntime& runtime = {});
// The normalised activity; empty reads the stored one on a handle; "sales"
// for nothing.
std::string resolveOperationalSeedActivity(const core::Context& ctx, const sqlExecer& e, std::string_view activity);
void pruneOperationalSeedForActivity(const core::Context& ctx, const sqlExecer& e, std::string_view activity,
                                     const DemoPurgeRuntime& runtime = {});
void pruneCrossActivitySampleItems(const core::Context& ctx, const sqlExecer& e, std::string_view activity);
void softDeleteSeedItemsByCodePrefix(const core::Context& ctx, const sqlExecer& e, std::string_view prefix);
void pruneRestaurantOperationalSeed(const core::Context& ctx, const sqlExecer& e);
void pruneMaintenanceOperationalSeed(const core::Context& ctx, const sqlExecer& e, const DemoPurgeRuntime& runtime = {});

// The repair, then user 1 linked to "EMP-DEMO" (made again when missing),
// the main department and the seed branch.
void syncSeedAdminEmployeeLinksExec(const core::Context& ctx, const sqlExecer& e, const operationalSeedParams& params,
                                    const DemoPurgeRuntime& runtime = {});

// --- the routes ---------------------------------------------------------------

// POST /setup/operational-seed and POST /setup/purge-operational-seed-demo:
// a client on this machine, an onboarded database with its first run done.
void PostSetupOperationalSeed(http::Ctx& c);
void PostSetupPurgeOperationalSeedDemo(http::Ctx& c);

}  // namespace qorvan::setup

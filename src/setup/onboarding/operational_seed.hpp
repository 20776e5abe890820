#pragma once
// The operational seed as onboarding and the first run reach it: the record
// every seed step receives, and the steps themselves behind one interface.
// Until the seed is plugged in (the module list hands it over) every step
// does nothing and both roads report the seed as not applied.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "core/context.hpp"

namespace qorvan::setup {

// What a seed writer runs on: a database handle or the caller's transaction.
using sqlExecer = db::Querier;
using DB = std::shared_ptr<db::Database>;

// Each step works on its own copy; only enrichOperationalSeedParams changes
// the caller's record.
struct operationalSeedParams {
  int64_t BranchID = 0;
  int64_t CurrencyID = 0;
  std::string SystemActivity;
  std::string CompanyName;
  int64_t WarehouseID = 0;
  int64_t CostCenterID = 0;
  bool SeedSampleItems = false;
  bool SkipActivityExtras = false;
  bool SkipAllItems = false;
  int SeedKind = 0;
};

// The seed's steps in the order the two roads call them. An empty step is
// skipped.
struct OperationalSeed {
  using Ctx = const core::Context&;
  using Params = const operationalSeedParams&;

  // Onboarding, before its transaction.
  std::function<void(Ctx, const DB&)> ensureOperationalSeedSchemas;
  // Onboarding, inside its transaction.
  std::function<void(Ctx, const DB&, db::Tx&, Params)> seedInstallOperationalDefaults;
  // Onboarding after the commit, each on the handle on its own.
  std::function<void(Ctx, const DB&)> finalizeOperationalSeedPaymentMethods;
  std::function<void(Ctx, const DB&, int64_t branchID, int64_t currencyID)> linkSeededPaymentMethodsToBranch;
  // Onboarding after the commit, and the first run's last step in its
  // transaction.
  std::function<void(Ctx, const sqlExecer&, Params)> syncSeedAdminEmployeeLinksExec;
  // The first run, inside its transaction.
  std::function<void(Ctx, const sqlExecer&, operationalSeedParams&)> enrichOperationalSeedParams;
  std::function<void(Ctx, const sqlExecer&, std::string_view activity)> repairOperationalSeedConsistency;
  std::function<int64_t(Ctx, const sqlExecer&)> lookupSeedOutputTax15;
  std::function<void(Ctx, const sqlExecer&, std::string_view activity, int64_t taxID)> seedActivitySampleItems;
  std::function<void(Ctx, const sqlExecer&, Params)> seedActivityOperationalExtras;

  // Whether any step is there. Without one, a road asked for the seed logs
  // once that it goes on without it.
  bool plugged() const;
  // plugged(); when not and the seed was asked for, the one log line.
  bool available(bool requested) const;
};

}  // namespace qorvan::setup

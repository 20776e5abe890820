#pragma once
// The operational seed's writers: the core rows an onboarded database needs
// for daily work, the demo parties, the shared demo masters and the extras of
// each business activity. Every writer is find-or-insert by a fixed code or
// name among live rows, writes user 1 and now, and runs in the caller's
// transaction (or statement by statement on a handle where it takes a
// sqlExecer). Failures are the database's error or a coded core::Error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "ledger/party_cards.hpp"
#include "masters/txt_master.hpp"
#include "setup/onboarding/operational_seed.hpp"
#include "installation/bootstrap_rows.hpp"

namespace qorvan::setup {

using ledger::seedPartyAccountOpts;

// The workshop's demo requests of a repair shop, in the seed's transaction.
void seedWorkshopDemoRequests(const core::Context& ctx, db::Tx& tx, int64_t branchID);

// What the seed reaches beyond its own tables: the workshop's demo requests
// and the clock the demo patient's birth date follows (null: the machine's).
struct SeedPlugs {
  std::function<void(const core::Context&, db::Tx&, int64_t branchID)> workshopDemoSeeds = seedWorkshopDemoRequests;
  const core::Clock* clock = nullptr;
};

// The interface both set-up roads call, filled.
OperationalSeed operationalSeed(SeedPlugs plugs = {});

// --- shared writers ----------------------------------------------------------

// The live department whose trimmed code matches ignoring case (made
// bookable when booking is set), else a new one.
int64_t insertSeedDepartmentCode(const core::Context& ctx, const sqlExecer& e, int64_t branchID, int64_t warehouseID,
                                 int64_t costCenterID, std::string_view code, std::string_view name, bool booking);
// The live item department by name (trimmed, any case), given the
// production centre when one above 0 is passed; else a new one.
int64_t insertSeedIDepartment(const core::Context& ctx, const sqlExecer& e, std::string_view name,
                              int64_t productionCenterID);
// The first live row whose trimmed text equals the trimmed name; throws the
// "no row" error for none.
int64_t lookupSeedUnitID(const core::Context& ctx, const sqlExecer& e, std::string_view name);
int64_t lookupSeedIDepartmentByTxt(const core::Context& ctx, const sqlExecer& e, std::string_view name);
// One conditional insert: the unit goes in unless a live one has its
// trimmed text.
void insertSeedUnit(const core::Context& ctx, const sqlExecer& e, std::string_view name);
void insertSeedGeneralService(const core::Context& ctx, db::Tx& tx, int64_t departmentID);
void insertSeedDiningTable(const core::Context& ctx, db::Tx& tx, int64_t branchID);
// The live shift coded "WS-MAIN" (trimmed, any case), else one inserted for
// the branch from 08:00 to 17:00 (user 1, now). The table must exist.
void insertSeedWorkShift(const core::Context& ctx, const sqlExecer& e, int64_t branchID);

// --- parties -----------------------------------------------------------------

// The job employer of the trimmed name, inserted when missing; the "no row"
// error for a blank name.
int64_t insertSeedJobEmployer(const core::Context& ctx, const sqlExecer& e, std::string_view name);
void insertSeedTxtMasterRow(const core::Context& ctx, const sqlExecer& e, const org::TxtMaster& m,
                            std::string_view text, int64_t typeValue);
int64_t lookupSeedDepartmentByCode(const core::Context& ctx, const sqlExecer& e, std::string_view code);
// Demo parties of older seeds go (soft delete); the cash customer gets its
// name back.
void softDeleteLegacyPartyDemoDuplicates(const core::Context& ctx, const sqlExecer& e);
// "EMP-DEMO" in the executor's transaction, or in one of its own on a handle.
int64_t insertSeedEmployeeDemoAccount(const core::Context& ctx, const sqlExecer& e, int64_t branchID,
                                      const seedPartyAccountOpts& opts);

// --- the defaults ------------------------------------------------------------

// Every table the seed writes, each on its own; once per database.
void ensureOperationalSeedSchemas(const core::Context& ctx, const DB& db);
// A live warehouse coded "main" exists; a missing table counts as not done.
bool operationalSeedAlreadyDone(const core::Context& ctx, const sqlExecer& e);
// The whole default seed in tx; nothing once done. Seeds of one database
// take turns until their transactions end.
void seedInstallOperationalDefaults(const core::Context& ctx, const DB& db, db::Tx& tx,
                                    const operationalSeedParams& params, const SeedPlugs& plugs = {});
void finalizeOperationalSeedPaymentMethods(const core::Context& ctx, const DB& db);
void linkSeededPaymentMethodsToBranch(const core::Context& ctx, const DB& db, int64_t branchID, int64_t currencyID);

int64_t insertSeedWarehouse(const core::Context& ctx, const sqlExecer& e);
int64_t insertSeedCostCenter(const core::Context& ctx, const sqlExecer& e);
int64_t insertSeedBank(const core::Context& ctx, const sqlExecer& e);
int64_t insertSeedBankAccount(const core::Context& ctx, const sqlExecer& e, int64_t bankID, int64_t branchID,
                              int64_t currencyID, int64_t cardID, std::string_view formType, std::string_view name);
// The input and the output tax on cards "115" and "212"; the output tax
// becomes the branch's. Answers the output tax.
int64_t insertSeedOperationalTaxes(const core::Context& ctx, db::Tx& tx, int64_t branchID);
int64_t insertSeedTaxRowReturningID(const core::Context& ctx, const sqlExecer& e, std::string_view name,
                                    core::Decimal percent, std::string_view taxType, int64_t cardID);

// --- shared demo masters and the demo item -----------------------------------

void insertSeedSharedDemoMasters(const core::Context& ctx, db::Tx& tx, int64_t outputTaxID,
                                 const operationalSeedParams& params);
void insertSeedDemoItem(const core::Context& ctx, db::Tx& tx, int64_t outputTaxID, const operationalSeedParams& params);
void ensureSeedDemoItemStock(const core::Context& ctx, db::Tx& tx, int64_t itemID, const operationalSeedParams& params);
void linkSeedDemoItemDepartment(const core::Context& ctx, const sqlExecer& e, int64_t departmentID);

// --- activity extras ---------------------------------------------------------

void seedActivityOperationalExtras(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                                   const SeedPlugs& plugs = {});
// "PAT-DEMO", born a year before the clock's local date.
void seedDemoPatient(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                     const core::Clock& clock);
// The local date a year before now, "YYYY-MM-DD" (29 February gives 28).
std::string seedDemoBirthDate(const core::Clock& clock);
void seedClinicalTxtMasters(const core::Context& ctx, const sqlExecer& e);
void insertSeedKitchenPrintType(const core::Context& ctx, const sqlExecer& e);
int64_t insertSeedProductionCenter(const core::Context& ctx, const sqlExecer& e, int64_t branchID);
void linkSeedRestaurantDepartmentsToProductionCenter(const core::Context& ctx, const sqlExecer& e,
                                                     int64_t productionCenterID);

}  // namespace qorvan::setup

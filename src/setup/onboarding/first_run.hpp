#pragma once
// The first run of a database deployed from the template: the template's
// names shown, then replaced with the customer's (company, country,
// currency, main warehouse and department, the administrator's name and
// password, the activity), and the first run marked done.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/decimal.hpp"
#include "setup/onboarding/operational_seed.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

inline constexpr const char* kMainWarehouseTxt = "المخزن الرئيسي";
inline constexpr const char* kMainDepartmentTxt = "القسم الرئيسي";

// What GET answers (the countries are added by the route).
struct firstRunSnapshot {
  std::string companyName, companyNameEn, departmentName, warehouseName, systemActivity;
  std::string currencyTxt, currencySymbol;
  core::Decimal currencyValue;
  int64_t countryId = 0;
  std::string adminUsernameSuggested;
};
void to_json(nlohmann::json& j, const firstRunSnapshot& s);

// The first branch, its currency, the main warehouse and department (each
// the lowest id), the stored activity. Throws "branchCountryMissing",
// "branchSeedMissing", "currencySeedMissing", "warehouseMainMissing",
// "departmentMainMissing" or the read error (no row included).
firstRunSnapshot loadFirstRunSnapshot(const core::Context& ctx, const DB& db);
// The normalised activity, or "sales".
std::string resolveFirstRunSystemActivity(std::string_view activity);
// The first branch's id and its currency (else the lowest live currency).
std::pair<int64_t, int64_t> loadPrimaryBranchCurrencyIDs(const core::Context& ctx, const sqlExecer& e);
// The branch's names, company texts and country; code and settings stay.
void updateFirstRunBranch(const core::Context& ctx, const sqlExecer& e, int64_t branchID, std::string_view company,
                          std::string_view companyEn, int64_t countryID);
// The seed steps of the first run, in the transaction; the first error ends
// them.
void applyFirstRunOperationalSeedsInTx(const core::Context& ctx, db::Tx& tx, const OperationalSeed& seed,
                                       bool seedSampleItems, operationalSeedParams params);

// GET and PUT /api/v1/setup/first-run, for a client on this machine only.
void GetSetupFirstRun(http::Ctx& c);
void PutSetupFirstRun(http::Ctx& c, const OperationalSeed& seed);

}  // namespace qorvan::setup

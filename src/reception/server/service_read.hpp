#pragma once
// Reading services back with their children, and the price and cost
// figures computed from the phases and their materials on every read.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/rows.hpp"
#include "reception/server/service_phase.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::reception {

struct ServicePhaseMaterialAgg {
  int64_t id = 0, itemId = 0, itemUnitId = 0;
  std::string itemTxt;
  std::optional<int64_t> unitId;
  std::string unitTxt;
  core::Decimal qty, conversionRate, defaultUnitQty, buyUnitPrice, saleUnitPrice, buyTotal, saleTotal;
};

struct ServicePhaseAggRow : ServicePhaseFields {
  core::Decimal materialsBuyCost, materialsSaleCost, phaseCost, companyProfit;
  std::vector<ServicePhaseMaterialAgg> materials;
};

struct ServiceRow {
  int64_t id = 0;
  std::string code, txt, txt2;
  bool allDepartments = false;
  std::optional<int64_t> departmentId;
  std::string departmentTxt;
  bool isActive = true, showInReception = false, showInExam = false;
  int64_t displayOrder = 0;
  std::string color;
  std::optional<int64_t> imageId;
  bool isAcceptDiscount = false;
  core::Decimal maxDiscountValue, maxDiscountPercent, directSalePrice, directCost;
  std::string defaultOrderKind;
  core::Decimal salePrice, materialsBuyCost, materialsSaleCost, employeeCostTotal, totalCost, companyProfit;
  nlohmann::ordered_json resultComponents = nlohmann::ordered_json::array();
  nlohmann::ordered_json contractPrices = nlohmann::ordered_json::array();
  std::vector<ServicePhaseAggRow> phases;

  // The reply record; empty child lists are left out.
  nlohmann::ordered_json toJSON() const;
};

// The header columns, in the order scanServiceHeaderRow reads them, over
// "service" s with the live department d joined.
extern const char* const kServiceHeaderColumns;
extern const char* const kServiceHeaderFrom;
void scanServiceHeaderRow(const db::Row& r, ServiceRow& out);

// The live service's header; "notFound" when there is none. The caller has
// ensured the catalogue and the department table.
ServiceRow loadServiceHeader(const core::Context& ctx, db::Tx& tx, int64_t id);
// The header with every child list and the figures.
ServiceRow loadServiceAggregate(const core::Context& ctx, db::Tx& tx, int64_t id);
// Adds the figures to a row whose id and direct price and cost are filled,
// leaving it without child lists.
void applyServiceComputedCosts(const core::Context& ctx, db::Tx& tx, ServiceRow& row);
// The same for every row of a list page, in two reads for the whole page.
void applyServiceComputedCostsToPage(const core::Context& ctx, db::Tx& tx, std::vector<ServiceRow>& page);
// The service-level figures from the loaded phases, and each phase's own.
void applyServiceAggregateCosts(ServiceRow& row);

nlohmann::ordered_json loadServiceResultComponents(const core::Context& ctx, db::Tx& tx, int64_t serviceID);
nlohmann::ordered_json loadServiceContractPrices(const core::Context& ctx, db::Tx& tx, int64_t serviceID);
std::vector<ServicePhaseAggRow> loadServicePhasesAggregate(const core::Context& ctx, db::Tx& tx, int64_t serviceID);
std::vector<ServicePhaseMaterialAgg> loadServicePhaseMaterialsAggregate(const core::Context& ctx, db::Tx& tx,
                                                                        int64_t phaseID);

}  // namespace qorvan::reception

#pragma once
// A service as a create or update sends it, whole, and the one pass that
// checks and normalises it before anything is written. The small checks are
// shared with other writers of service lists (child ids, amounts, contract
// parties, a live service).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "reception/server/service_phase.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::reception {

struct ServiceResultChoiceWrite {
  std::optional<int64_t> id, displayOrder;
  std::string txt;
};
struct ServiceResultRuleWrite {
  std::optional<int64_t> id, serviceClientTypeId, displayOrder;
  std::optional<core::Decimal> ageFrom, ageTo, normalFrom, normalTo;
  std::string ageUnit;
};
struct ServiceResultComponentWrite {
  std::optional<int64_t> id, displayOrder;
  std::string txt, txt2, resultType;
  std::vector<ServiceResultChoiceWrite> choices;
  std::vector<ServiceResultRuleWrite> rules;
};
struct ServiceContractPriceWrite {
  std::optional<int64_t> id, contractAccountId;
  std::optional<core::Decimal> price;
};
struct ServicePhaseMaterialWrite {
  std::optional<int64_t> id, itemId, itemUnitId;
  std::optional<core::Decimal> qty;
};
struct ServicePhaseWrite {
  std::optional<int64_t> id, phaseNumber, executionOrder;
  std::string txt, txt2, qualityStandards, note;
  std::optional<core::Decimal> employeeCost, maxDiscountValue, maxDiscountPercent, phasePrice;
  std::optional<bool> isAcceptDiscount;
  std::vector<ServicePhaseMaterialWrite> materials;
};

// The body of POST and PUT; fromJSON gives nothing for a body of the wrong
// shape.
struct ServiceWriteRequest {
  std::string code, txt, txt2, color, defaultOrderKind;
  std::optional<bool> allDepartments, isActive, showInReception, showInExam, isAcceptDiscount;
  std::optional<int64_t> departmentId, displayOrder, imageId;
  std::optional<core::Decimal> maxDiscountValue, maxDiscountPercent, directSalePrice, directCost;
  std::vector<ServiceResultComponentWrite> resultComponents;
  std::vector<ServiceContractPriceWrite> contractPrices;
  std::vector<ServicePhaseWrite> phases;

  static std::optional<ServiceWriteRequest> fromJSON(const nlohmann::json& body);
};

struct ServiceResultChoiceNormalized {
  int64_t id = 0;
  std::string txt;
  int64_t displayOrder = 0;
};
struct ServiceResultRuleNormalized {
  int64_t id = 0, serviceClientTypeID = 0;
  core::Decimal ageFrom, ageTo;
  std::string ageUnit;
  core::Decimal normalFrom, normalTo;
  int64_t displayOrder = 0;
};
struct ServiceResultComponentNormalized {
  int64_t id = 0;
  std::string txt, txt2, resultType;
  int64_t displayOrder = 0;
  std::vector<ServiceResultChoiceNormalized> choices;
  std::vector<ServiceResultRuleNormalized> rules;
};
struct ServiceContractPriceNormalized {
  int64_t id = 0, contractAccountID = 0;
  core::Decimal price;
};
struct ServicePhaseMaterialNormalized {
  int64_t id = 0, itemID = 0, itemUnitID = 0;
  core::Decimal qty;
};
struct ServicePhaseNormalized : ServicePhaseFields {
  std::vector<ServicePhaseMaterialNormalized> materials;
};
struct ServiceNormalized {
  std::string code, txt, txt2;
  bool allDepartments = false;
  std::optional<int64_t> departmentID;
  bool isActive = true, showInReception = false, showInExam = false;
  int64_t displayOrder = 0;
  std::string color;
  std::optional<int64_t> imageID;
  bool isAcceptDiscount = false;
  core::Decimal maxDiscountValue, maxDiscountPercent, directSalePrice, directCost;
  std::string defaultOrderKind;
  std::vector<ServiceResultComponentNormalized> resultComponents;
  std::vector<ServiceContractPriceNormalized> contractPrices;
  std::vector<ServicePhaseNormalized> phases;
};

// The checks, in order, stopping at the first failure (a coded error, or
// the database's). excludeID leaves the service's own code out of the
// code check (0 on create). The caller has ensured the catalogue, the
// department, party, client type and item tables.
ServiceNormalized normalizeServiceWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeID,
                                        const ServiceWriteRequest& req);
std::vector<ServiceResultComponentNormalized> normalizeServiceResultComponents(
    const core::Context& ctx, db::Tx& tx, const std::vector<ServiceResultComponentWrite>& list);
std::vector<ServiceContractPriceNormalized> normalizeServiceContractPrices(
    const core::Context& ctx, db::Tx& tx, const std::vector<ServiceContractPriceWrite>& list);
std::vector<ServicePhaseNormalized> normalizeServicePhases(const core::Context& ctx, db::Tx& tx,
                                                           const std::vector<ServicePhaseWrite>& list);
std::vector<ServicePhaseMaterialNormalized> normalizeServicePhaseMaterials(
    const core::Context& ctx, db::Tx& tx, const std::vector<ServicePhaseMaterialWrite>& list);
// "ageRangeOverlap" when two rules of one client type and unit share an age.
void validateServiceAgeRuleOverlaps(const std::vector<ServiceResultRuleNormalized>& rules);

// Absent or 0: a new row (0), seen left alone. Outside 0..2147483647
// "invalidChildId"; an id already seen "duplicateChildId".
int64_t normalizeServiceChildID(std::optional<int64_t> id, std::set<int64_t>& seen);
// The default when absent; NaN, infinite, negative, or zero unless allowed:
// code; a magnitude above 1e12 "numberOutOfRange".
core::Decimal validateServiceDecimal(std::optional<core::Decimal> v, bool allowZero, std::string_view code,
                                     core::Decimal fallback = {});
core::Decimal validateServiceDecimal(std::optional<double> v, bool allowZero, std::string_view code,
                                     double fallback = 0);
// A live party of account type 4, else "invalidContractAccount". The caller
// has ensured the party table.
void validateServiceContractAccount(const core::Context& ctx, db::Tx& tx, int64_t accountID);
bool serviceRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

// The status a failed catalogue write answers with, by its message code.
int serviceWriteStatus(std::string_view code);
// Runs fn; a failure is answered with its message code alone, at the status
// of serviceWriteStatus.
template <typename F>
decltype(auto) serviceWriteError(F&& fn);

[[noreturn]] void throwServiceWriteError(const std::exception& e);

template <typename F>
decltype(auto) serviceWriteError(F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    throwServiceWriteError(e);
  }
}

}  // namespace qorvan::reception

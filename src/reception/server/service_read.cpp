#include "reception/server/service_read.hpp"

#include "core/error.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"

namespace qorvan::reception {
namespace {

using J = nlohmann::ordered_json;

double num(core::Decimal d) { return d.to_double(); }
J optID(const std::optional<int64_t>& v) { return v ? J(*v) : J(nullptr); }
std::optional<int64_t> positive(const db::Row& r, const char* col) {
  auto v = r.opt_int64(col);
  if (v && *v > 0) return v;
  return std::nullopt;
}
std::string str(const db::Row& r, const char* col) { return r.opt_string(col).value_or(""); }
core::Decimal dec(const db::Row& r, const char* col) { return r.opt_decimal(col).value_or(core::Decimal{}); }
int64_t i64(const db::Row& r, const char* col) { return r.opt_int64(col).value_or(0); }
bool flag(const db::Row& r, const char* col, bool fallback = false) { return r.opt_bool(col).value_or(fallback); }

J loadChoices(const core::Context& ctx, db::Tx& tx, int64_t componentID) {
  J out = J::array();
  auto rows = tx.query(ctx,
                       "SELECT \"serviceResultComponentChoiceId\", \"serviceResultComponentChoiceTxt\", "
                       "\"serviceResultComponentChoiceDisplayOrder\" FROM \"serviceResultComponentChoice\" "
                       "WHERE \"serviceResultComponentId\" = ? "
                       "AND \"serviceResultComponentChoiceIsDeleted\" IS DISTINCT FROM TRUE "
                       "ORDER BY \"serviceResultComponentChoiceDisplayOrder\", \"serviceResultComponentChoiceId\"",
                       {componentID});
  while (rows.next())
    out.push_back(J{{"id", i64(rows, "serviceResultComponentChoiceId")},
                    {"txt", str(rows, "serviceResultComponentChoiceTxt")},
                    {"displayOrder", i64(rows, "serviceResultComponentChoiceDisplayOrder")}});
  return out;
}

J loadRules(const core::Context& ctx, db::Tx& tx, int64_t componentID) {
  J out = J::array();
  auto rows = tx.query(
      ctx,
      "SELECT r.\"serviceResultComponentRuleId\", r.\"serviceResultComponentRuleServiceClientTypeId\", "
      "t.\"serviceClientTypeTxt\", r.\"serviceResultComponentRuleAgeFrom\", r.\"serviceResultComponentRuleAgeTo\", "
      "r.\"serviceResultComponentRuleAgeUnit\", r.\"serviceResultComponentRuleNormalFrom\", "
      "r.\"serviceResultComponentRuleNormalTo\", r.\"serviceResultComponentRuleDisplayOrder\" "
      "FROM \"serviceResultComponentRule\" r LEFT JOIN \"serviceClientType\" t "
      "ON t.\"serviceClientTypeId\" = r.\"serviceResultComponentRuleServiceClientTypeId\" "
      "AND t.\"serviceClientTypeIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE r.\"serviceResultComponentId\" = ? AND r.\"serviceResultComponentRuleIsDeleted\" IS DISTINCT FROM TRUE "
      "ORDER BY r.\"serviceResultComponentRuleDisplayOrder\", r.\"serviceResultComponentRuleId\"",
      {componentID});
  while (rows.next())
    out.push_back(J{{"id", i64(rows, "serviceResultComponentRuleId")},
                    {"serviceClientTypeId", i64(rows, "serviceResultComponentRuleServiceClientTypeId")},
                    {"clientTypeTxt", str(rows, "serviceClientTypeTxt")},
                    {"ageFrom", num(dec(rows, "serviceResultComponentRuleAgeFrom"))},
                    {"ageTo", num(dec(rows, "serviceResultComponentRuleAgeTo"))},
                    {"ageUnit", str(rows, "serviceResultComponentRuleAgeUnit")},
                    {"normalFrom", num(dec(rows, "serviceResultComponentRuleNormalFrom"))},
                    {"normalTo", num(dec(rows, "serviceResultComponentRuleNormalTo"))},
                    {"displayOrder", i64(rows, "serviceResultComponentRuleDisplayOrder")}});
  return out;
}

J materialJSON(const ServicePhaseMaterialAgg& m) {
  return J{{"id", m.id},
           {"itemId", m.itemId},
           {"itemTxt", m.itemTxt},
           {"itemUnitId", m.itemUnitId},
           {"unitId", optID(m.unitId)},
           {"unitTxt", m.unitTxt},
           {"qty", num(m.qty)},
           {"conversionRate", num(m.conversionRate)},
           {"defaultUnitQty", num(m.defaultUnitQty)},
           {"buyUnitPrice", num(m.buyUnitPrice)},
           {"saleUnitPrice", num(m.saleUnitPrice)},
           {"buyTotal", num(m.buyTotal)},
           {"saleTotal", num(m.saleTotal)}};
}

J phaseJSON(const ServicePhaseAggRow& p) {
  J materials = J::array();
  for (const auto& m : p.materials) materials.push_back(materialJSON(m));
  return J{{"id", p.id},
           {"phaseNumber", p.phaseNumber},
           {"executionOrder", p.executionOrder},
           {"txt", p.txt},
           {"txt2", p.txt2},
           {"employeeCost", num(p.employeeCost)},
           {"isAcceptDiscount", p.isAcceptDiscount},
           {"maxDiscountValue", num(p.maxDiscountValue)},
           {"maxDiscountPercent", num(p.maxDiscountPercent)},
           {"phasePrice", num(p.phasePrice)},
           {"qualityStandards", p.qualityStandards},
           {"note", p.note},
           {"materialsBuyCost", num(p.materialsBuyCost)},
           {"materialsSaleCost", num(p.materialsSaleCost)},
           {"phaseCost", num(p.phaseCost)},
           {"companyProfit", num(p.companyProfit)},
           {"materials", std::move(materials)}};
}

}  // namespace

const char* const kServiceHeaderColumns =
    "s.\"serviceId\", s.\"serviceCode\", s.\"serviceTxt\", s.\"serviceTxt2\", s.\"serviceIsAllDepartments\", "
    "s.\"serviceDepartmentId\", d.\"departmentTxt\", s.\"serviceIsActive\", s.\"serviceShowInReception\", "
    "s.\"serviceShowInExam\", s.\"serviceDisplayOrder\", s.\"serviceColor\", s.\"serviceImageId\", "
    "s.\"serviceIsAcceptDiscount\", s.\"serviceMaxDiscountValue\", s.\"serviceMaxDiscountPercent\", "
    "s.\"serviceDirectSalePrice\", s.\"serviceDirectCost\", s.\"serviceDefaultOrderKind\"";
const char* const kServiceHeaderFrom =
    "\"service\" s LEFT JOIN \"department\" d ON d.\"departmentId\" = s.\"serviceDepartmentId\" "
    "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE";

void scanServiceHeaderRow(const db::Row& r, ServiceRow& out) {
  out.id = i64(r, "serviceId");
  out.code = str(r, "serviceCode");
  out.txt = str(r, "serviceTxt");
  out.txt2 = str(r, "serviceTxt2");
  out.allDepartments = flag(r, "serviceIsAllDepartments");
  out.departmentId = positive(r, "serviceDepartmentId");
  out.departmentTxt = str(r, "departmentTxt");
  out.isActive = flag(r, "serviceIsActive", true);
  out.showInReception = flag(r, "serviceShowInReception");
  out.showInExam = flag(r, "serviceShowInExam");
  out.displayOrder = i64(r, "serviceDisplayOrder");
  out.color = str(r, "serviceColor");
  out.imageId = positive(r, "serviceImageId");
  out.isAcceptDiscount = flag(r, "serviceIsAcceptDiscount");
  out.maxDiscountValue = dec(r, "serviceMaxDiscountValue");
  out.maxDiscountPercent = dec(r, "serviceMaxDiscountPercent");
  out.directSalePrice = dec(r, "serviceDirectSalePrice");
  out.directCost = dec(r, "serviceDirectCost");
  out.defaultOrderKind = str(r, "serviceDefaultOrderKind");
  out.resultComponents = J::array();
  out.contractPrices = J::array();
  out.phases.clear();
}

nlohmann::ordered_json ServiceRow::toJSON() const {
  J j{{"id", id},
      {"code", code},
      {"txt", txt},
      {"txt2", txt2},
      {"allDepartments", allDepartments},
      {"departmentId", optID(departmentId)},
      {"departmentTxt", departmentTxt},
      {"isActive", isActive},
      {"showInReception", showInReception},
      {"showInExam", showInExam},
      {"displayOrder", displayOrder},
      {"color", color},
      {"imageId", optID(imageId)},
      {"isAcceptDiscount", isAcceptDiscount},
      {"maxDiscountValue", num(maxDiscountValue)},
      {"maxDiscountPercent", num(maxDiscountPercent)},
      {"directSalePrice", num(directSalePrice)},
      {"directCost", num(directCost)},
      {"defaultOrderKind", defaultOrderKind},
      {"salePrice", num(salePrice)},
      {"materialsBuyCost", num(materialsBuyCost)},
      {"materialsSaleCost", num(materialsSaleCost)},
      {"employeeCostTotal", num(employeeCostTotal)},
      {"totalCost", num(totalCost)},
      {"companyProfit", num(companyProfit)}};
  if (!resultComponents.empty()) j["resultComponents"] = resultComponents;
  if (!contractPrices.empty()) j["contractPrices"] = contractPrices;
  if (!phases.empty()) {
    J list = J::array();
    for (const auto& p : phases) list.push_back(phaseJSON(p));
    j["phases"] = std::move(list);
  }
  return j;
}

ServiceRow loadServiceHeader(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) handler::fail(handler::ErrNotFound);
  auto r = tx.query_row(ctx,
                        std::string("SELECT ") + kServiceHeaderColumns + " FROM " + kServiceHeaderFrom +
                            " WHERE s.\"serviceId\" = ? AND s.\"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) handler::fail(handler::ErrNotFound);
  ServiceRow row;
  scanServiceHeaderRow(*r, row);
  return row;
}

nlohmann::ordered_json loadServiceResultComponents(const core::Context& ctx, db::Tx& tx, int64_t serviceID) {
  J out = J::array();
  auto rows = tx.query(ctx,
                       "SELECT \"serviceResultComponentId\", \"serviceResultComponentTxt\", "
                       "\"serviceResultComponentTxt2\", \"serviceResultComponentDisplayOrder\", "
                       "\"serviceResultComponentResultType\" FROM \"serviceResultComponent\" WHERE \"serviceId\" = ? "
                       "AND \"serviceResultComponentIsDeleted\" IS DISTINCT FROM TRUE "
                       "ORDER BY \"serviceResultComponentDisplayOrder\", \"serviceResultComponentId\"",
                       {serviceID});
  while (rows.next()) {
    const int64_t id = i64(rows, "serviceResultComponentId");
    out.push_back(J{{"id", id},
                    {"txt", str(rows, "serviceResultComponentTxt")},
                    {"txt2", str(rows, "serviceResultComponentTxt2")},
                    {"displayOrder", i64(rows, "serviceResultComponentDisplayOrder")},
                    {"resultType", str(rows, "serviceResultComponentResultType")},
                    {"choices", loadChoices(ctx, tx, id)},
                    {"rules", loadRules(ctx, tx, id)}});
  }
  return out;
}

nlohmann::ordered_json loadServiceContractPrices(const core::Context& ctx, db::Tx& tx, int64_t serviceID) {
  J out = J::array();
  auto rows = tx.query(ctx,
                       "SELECT p.\"serviceContractPriceId\", p.\"serviceContractPriceContractAccountId\", "
                       "a.\"accountTxt\", p.\"serviceContractPricePrice\" FROM \"serviceContractPrice\" p "
                       "LEFT JOIN \"account\" a ON a.\"accountId\" = p.\"serviceContractPriceContractAccountId\" "
                       "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
                       "WHERE p.\"serviceId\" = ? AND p.\"serviceContractPriceIsDeleted\" IS DISTINCT FROM TRUE "
                       "ORDER BY p.\"serviceContractPriceId\"",
                       {serviceID});
  while (rows.next())
    out.push_back(J{{"id", i64(rows, "serviceContractPriceId")},
                    {"contractAccountId", i64(rows, "serviceContractPriceContractAccountId")},
                    {"contractAccountTxt", str(rows, "accountTxt")},
                    {"price", num(dec(rows, "serviceContractPricePrice"))}});
  return out;
}

std::vector<ServicePhaseMaterialAgg> loadServicePhaseMaterialsAggregate(const core::Context& ctx, db::Tx& tx,
                                                                        int64_t phaseID) {
  std::vector<ServicePhaseMaterialAgg> out;
  auto rows = tx.query(
      ctx,
      "SELECT m.\"servicePhaseMaterialId\", m.\"servicePhaseMaterialItemId\", i.\"itemTxt\", "
      "m.\"servicePhaseMaterialItemUnitId\", u.\"itemUnitUnitId\", iu.\"iUnitTxt\", m.\"servicePhaseMaterialQty\", "
      "u.\"itemUnitConvertionRate\", u.\"itemUnitBuyPrice\", u.\"itemUnitSalePrice1\" "
      "FROM \"servicePhaseMaterial\" m "
      "LEFT JOIN \"item\" i ON i.\"itemId\" = m.\"servicePhaseMaterialItemId\" "
      "AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
      "LEFT JOIN \"itemUnit\" u ON u.\"itemUnitId\" = m.\"servicePhaseMaterialItemUnitId\" "
      "LEFT JOIN \"iUnit\" iu ON iu.\"iUnitId\" = u.\"itemUnitUnitId\" AND iu.\"iUnitIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE m.\"servicePhaseId\" = ? AND m.\"servicePhaseMaterialIsDeleted\" IS DISTINCT FROM TRUE "
      "ORDER BY m.\"servicePhaseMaterialId\"",
      {phaseID});
  while (rows.next()) {
    ServicePhaseMaterialAgg m;
    m.id = i64(rows, "servicePhaseMaterialId");
    m.itemId = i64(rows, "servicePhaseMaterialItemId");
    m.itemTxt = str(rows, "itemTxt");
    m.itemUnitId = i64(rows, "servicePhaseMaterialItemUnitId");
    m.unitId = positive(rows, "itemUnitUnitId");
    m.unitTxt = str(rows, "iUnitTxt");
    m.qty = dec(rows, "servicePhaseMaterialQty");
    m.conversionRate = dec(rows, "itemUnitConvertionRate");
    m.buyUnitPrice = dec(rows, "itemUnitBuyPrice");
    m.saleUnitPrice = dec(rows, "itemUnitSalePrice1");
    m.defaultUnitQty = m.conversionRate * m.qty;
    m.buyTotal = m.buyUnitPrice * m.qty;
    m.saleTotal = m.saleUnitPrice * m.qty;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ServicePhaseAggRow> loadServicePhasesAggregate(const core::Context& ctx, db::Tx& tx, int64_t serviceID) {
  std::vector<ServicePhaseAggRow> out;
  auto rows = tx.query(ctx,
                       "SELECT \"servicePhaseId\", \"servicePhaseNumber\", \"servicePhaseExecutionOrder\", "
                       "\"servicePhaseTxt\", \"servicePhaseTxt2\", \"servicePhaseEmployeeCost\", "
                       "\"servicePhaseIsAcceptDiscount\", \"servicePhaseMaxDiscountValue\", "
                       "\"servicePhaseMaxDiscountPercent\", \"servicePhasePrice\", \"servicePhaseQualityStandards\", "
                       "\"servicePhaseNote\" FROM \"servicePhase\" WHERE \"serviceId\" = ? "
                       "AND \"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE "
                       "ORDER BY \"servicePhaseExecutionOrder\", \"servicePhaseNumber\", \"servicePhaseId\"",
                       {serviceID});
  while (rows.next()) {
    ServicePhaseAggRow p;
    p.id = i64(rows, "servicePhaseId");
    p.phaseNumber = i64(rows, "servicePhaseNumber");
    p.executionOrder = i64(rows, "servicePhaseExecutionOrder");
    p.txt = str(rows, "servicePhaseTxt");
    p.txt2 = str(rows, "servicePhaseTxt2");
    p.employeeCost = dec(rows, "servicePhaseEmployeeCost");
    p.isAcceptDiscount = flag(rows, "servicePhaseIsAcceptDiscount");
    p.maxDiscountValue = dec(rows, "servicePhaseMaxDiscountValue");
    p.maxDiscountPercent = dec(rows, "servicePhaseMaxDiscountPercent");
    p.phasePrice = dec(rows, "servicePhasePrice");
    p.qualityStandards = str(rows, "servicePhaseQualityStandards");
    p.note = str(rows, "servicePhaseNote");
    out.push_back(std::move(p));
  }
  // Materials after the phase rows are all read: one result set at a time.
  for (auto& p : out) {
    p.materials = loadServicePhaseMaterialsAggregate(ctx, tx, p.id);
    for (const auto& m : p.materials) {
      p.materialsBuyCost += m.buyTotal;
      p.materialsSaleCost += m.saleTotal;
    }
    p.phaseCost = p.employeeCost + p.materialsBuyCost;
    p.companyProfit = p.phasePrice - p.phaseCost;
  }
  return out;
}

void applyServiceAggregateCosts(ServiceRow& row) {
  if (row.phases.empty()) {
    row.salePrice = row.directSalePrice;
    row.materialsBuyCost = row.materialsSaleCost = row.employeeCostTotal = core::Decimal{};
    row.totalCost = row.directCost;
    row.companyProfit = row.directSalePrice - row.directCost;
    return;
  }
  core::Decimal price, buy, sale, employee;
  for (auto& p : row.phases) {
    p.phaseCost = p.materialsBuyCost + p.employeeCost;
    p.companyProfit = p.phasePrice - p.phaseCost;
    price += p.phasePrice;
    buy += p.materialsBuyCost;
    sale += p.materialsSaleCost;
    employee += p.employeeCost;
  }
  row.salePrice = price;
  row.materialsBuyCost = buy;
  row.materialsSaleCost = sale;
  row.employeeCostTotal = employee;
  row.totalCost = buy + employee;
  row.companyProfit = price - row.totalCost;
}

ServiceRow loadServiceAggregate(const core::Context& ctx, db::Tx& tx, int64_t id) {
  ServiceRow row = loadServiceHeader(ctx, tx, id);
  row.resultComponents = loadServiceResultComponents(ctx, tx, id);
  row.contractPrices = loadServiceContractPrices(ctx, tx, id);
  row.phases = loadServicePhasesAggregate(ctx, tx, id);
  applyServiceAggregateCosts(row);
  return row;
}

void applyServiceComputedCosts(const core::Context& ctx, db::Tx& tx, ServiceRow& row) {
  row.phases = loadServicePhasesAggregate(ctx, tx, row.id);
  applyServiceAggregateCosts(row);
  row.resultComponents = J::array();
  row.contractPrices = J::array();
  row.phases.clear();
}

}  // namespace qorvan::reception

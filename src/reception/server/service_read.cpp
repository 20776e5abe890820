/*
 * Reads services from the database and works out their price, cost and profit. A header is scanned
 * into a ServiceRow, phases and their materials are loaded under it, and the figures are summed
 * upward from material to phase to service. A single service can be read with its child lists,
 * while a list page gets the figures alone, with phases loaded just long enough to be summed. The
 * order matters throughout: materials before phase figures, phase figures before service figures,
 * and those before the phases are cleared. Sums stay in core::Decimal and become doubles when the
 * JSON is built.
 */
#include "reception/server/service_read.hpp"

#include <algorithm>
#include <map>
#include <span>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"

namespace qorvan::reception {
namespace {

using J = nlohmann::ordered_json;

// Used when writing JSON and not in the sums, so binary rounding cannot build up across materials
// and phases.
double num(core::Decimal d) { return d.to_double(); }
// An absent id is written as an explicit null, so the key stays in the reply.
J optID(const std::optional<int64_t>& v) { return v ? J(*v) : J(nullptr); }
// NULL, zero and negative values all become nullopt, so a stored 0 reads as no reference at all.
std::optional<int64_t> positive(const db::Row& r, const char* col) {
  auto v = r.opt_int64(col);
  if (v && *v > 0) return v;
  return std::nullopt;
}
// NULL becomes an empty string. This also covers columns of a LEFT JOIN that found no match, such
// as the name of a deleted department.
std::string str(const db::Row& r, const char* col) { return r.opt_string(col).value_or(""); }
core::Decimal dec(const db::Row& r, const char* col) { return r.opt_decimal(col).value_or(core::Decimal{}); }
int64_t i64(const db::Row& r, const char* col) { return r.opt_int64(col).value_or(0); }
// The fallback is the value for NULL, not for false; a stored false is returned as false.
bool flag(const db::Row& r, const char* col, bool fallback = false) { return r.opt_bool(col).value_or(fallback); }

// Returns the choices of one component, or an empty array. IS DISTINCT FROM TRUE keeps rows whose
// deleted flag is NULL as well as false; a plain "= FALSE" would lose the NULL ones. The id breaks
// ties between equal display orders, so the order is stable between reads.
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

// The test for a deleted client type sits in the join and not in WHERE. A rule whose type was
// deleted is therefore still returned, with its type id and an empty clientTypeTxt; moved to
// WHERE, the test would also drop rules that should stay.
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

// itemUnitId is the id stored on the material, while unitId comes from the joined itemUnit row and
// is null when that row is absent.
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

// Copies figures that phaseFigures has already set; nothing is computed here. The materials key is
// written even when the list is empty, unlike the child lists of ServiceRow::toJSON.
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

// The s and d prefixes are defined in kServiceHeaderFrom, so a query needs both strings. Columns
// are read back by name, so a renamed column must also change in scanServiceHeaderRow.
const char* const kServiceHeaderColumns =
    "s.\"serviceId\", s.\"serviceCode\", s.\"serviceTxt\", s.\"serviceTxt2\", s.\"serviceIsAllDepartments\", "
    "s.\"serviceDepartmentId\", d.\"departmentTxt\", s.\"serviceIsActive\", s.\"serviceShowInReception\", "
    "s.\"serviceShowInExam\", s.\"serviceDisplayOrder\", s.\"serviceColor\", s.\"serviceImageId\", "
    "s.\"serviceIsAcceptDiscount\", s.\"serviceMaxDiscountValue\", s.\"serviceMaxDiscountPercent\", "
    "s.\"serviceDirectSalePrice\", s.\"serviceDirectCost\", s.\"serviceDefaultOrderKind\"";
// A service with a deleted department keeps its row and its departmentId, but departmentTxt comes
// back empty.
const char* const kServiceHeaderFrom =
    "\"service\" s LEFT JOIN \"department\" d ON d.\"departmentId\" = s.\"serviceDepartmentId\" "
    "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE";

// Overwrites the header fields and empties the child lists, but leaves the computed figures such
// as salePrice and totalCost as they were. One of the cost functions must run before those can be
// used.
void scanServiceHeaderRow(const db::Row& r, ServiceRow& out) {
  out.id = i64(r, "serviceId");
  out.code = str(r, "serviceCode");
  out.txt = str(r, "serviceTxt");
  out.txt2 = str(r, "serviceTxt2");
  out.allDepartments = flag(r, "serviceIsAllDepartments");
  out.departmentId = positive(r, "serviceDepartmentId");
  out.departmentTxt = str(r, "departmentTxt");
  // The one flag that defaults to true: a service with NULL here counts as active.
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
  // Emptied so that a reused row does not carry the children of the service it held before.
  out.resultComponents = J::array();
  out.contractPrices = J::array();
  out.phases.clear();
}

// Writes the figures as they stand on the row. After loadServiceHeader alone, salePrice still has
// its default value even when directSalePrice is 150.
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
  // A reader of the reply must take a missing key as an empty list. Rows that went through
  // applyServiceComputedCosts or its page version lack all three keys, since both clear the
  // children.
  if (!resultComponents.empty()) j["resultComponents"] = resultComponents;
  if (!contractPrices.empty()) j["contractPrices"] = contractPrices;
  if (!phases.empty()) {
    J list = J::array();
    for (const auto& p : phases) list.push_back(phaseJSON(p));
    j["phases"] = std::move(list);
  }
  return j;
}

// Deleted, unknown and out-of-range ids all end in the same ErrNotFound, so a caller cannot tell
// them apart. The figures are not filled here.
ServiceRow loadServiceHeader(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // An id too large for the column cannot belong to a row, so it is answered before any query is
  // sent.
  if (!handler::fitsIntegerColumn(id)) handler::fail(handler::ErrNotFound);
  auto r = tx.query_row(ctx,
                        std::string("SELECT ") + kServiceHeaderColumns + " FROM " + kServiceHeaderFrom +
                            " WHERE s.\"serviceId\" = ? AND s.\"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  // The code below dereferences r, so it relies on handler::fail not returning.
  if (!r) handler::fail(handler::ErrNotFound);
  ServiceRow row;
  scanServiceHeaderRow(*r, row);
  return row;
}

// Reads the components in display order and nests choices and rules under each. That costs two
// more queries per component: three components take 1 + 3 + 3 = 7.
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

// A price whose account was deleted is still listed, with its account id and an empty
// contractAccountTxt.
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

namespace {

// The material columns, over "servicePhaseMaterial" m with its item, unit
// row and unit of measure joined.
constexpr const char* kMaterialSelect =
    "SELECT m.\"servicePhaseMaterialId\", m.\"servicePhaseId\", m.\"servicePhaseMaterialItemId\", i.\"itemTxt\", "
    "m.\"servicePhaseMaterialItemUnitId\", u.\"itemUnitUnitId\", iu.\"iUnitTxt\", m.\"servicePhaseMaterialQty\", "
    "u.\"itemUnitConvertionRate\", u.\"itemUnitBuyPrice\", u.\"itemUnitSalePrice1\" "
    "FROM \"servicePhaseMaterial\" m "
    "LEFT JOIN \"item\" i ON i.\"itemId\" = m.\"servicePhaseMaterialItemId\" "
    "AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"itemUnit\" u ON u.\"itemUnitId\" = m.\"servicePhaseMaterialItemUnitId\" "
    "LEFT JOIN \"iUnit\" iu ON iu.\"iUnitId\" = u.\"itemUnitUnitId\" AND iu.\"iUnitIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE m.\"servicePhaseMaterialIsDeleted\" IS DISTINCT FROM TRUE AND ";

// Ends in an open AND, as kMaterialSelect does, so the caller must append a condition and then its
// ORDER BY. serviceId is selected so that the page read can hand each phase to its service.
constexpr const char* kPhaseSelect =
    "SELECT \"servicePhaseId\", \"serviceId\", \"servicePhaseNumber\", \"servicePhaseExecutionOrder\", "
    "\"servicePhaseTxt\", \"servicePhaseTxt2\", \"servicePhaseEmployeeCost\", "
    "\"servicePhaseIsAcceptDiscount\", \"servicePhaseMaxDiscountValue\", "
    "\"servicePhaseMaxDiscountPercent\", \"servicePhasePrice\", \"servicePhaseQualityStandards\", "
    "\"servicePhaseNote\" FROM \"servicePhase\" WHERE \"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE AND ";

// When the itemUnit row is missing, the rate and both prices read as zero, and so do the three
// products below. The material itself is still returned.
ServicePhaseMaterialAgg scanMaterial(const db::Row& r) {
  ServicePhaseMaterialAgg m;
  m.id = i64(r, "servicePhaseMaterialId");
  m.itemId = i64(r, "servicePhaseMaterialItemId");
  m.itemTxt = str(r, "itemTxt");
  m.itemUnitId = i64(r, "servicePhaseMaterialItemUnitId");
  m.unitId = positive(r, "itemUnitUnitId");
  m.unitTxt = str(r, "iUnitTxt");
  m.qty = dec(r, "servicePhaseMaterialQty");
  m.conversionRate = dec(r, "itemUnitConvertionRate");
  m.buyUnitPrice = dec(r, "itemUnitBuyPrice");
  m.saleUnitPrice = dec(r, "itemUnitSalePrice1");
  // The quantity is in the material's own unit, and so are the prices, which is why the totals use
  // qty and not defaultUnitQty. With rate 12, qty 2.5, buy price 40 and sale price 60,
  // defaultUnitQty is 30, buyTotal 100 and saleTotal 150.
  m.defaultUnitQty = m.conversionRate * m.qty;
  m.buyTotal = m.buyUnitPrice * m.qty;
  m.saleTotal = m.saleUnitPrice * m.qty;
  return m;
}

// Fills the stored fields only. Materials and the four figures stay at their defaults until the
// caller attaches the materials and calls phaseFigures.
ServicePhaseAggRow scanPhase(const db::Row& r) {
  ServicePhaseAggRow p;
  p.id = i64(r, "servicePhaseId");
  p.phaseNumber = i64(r, "servicePhaseNumber");
  p.executionOrder = i64(r, "servicePhaseExecutionOrder");
  p.txt = str(r, "servicePhaseTxt");
  p.txt2 = str(r, "servicePhaseTxt2");
  p.employeeCost = dec(r, "servicePhaseEmployeeCost");
  p.isAcceptDiscount = flag(r, "servicePhaseIsAcceptDiscount");
  p.maxDiscountValue = dec(r, "servicePhaseMaxDiscountValue");
  p.maxDiscountPercent = dec(r, "servicePhaseMaxDiscountPercent");
  p.phasePrice = dec(r, "servicePhasePrice");
  p.qualityStandards = str(r, "servicePhaseQualityStandards");
  p.note = str(r, "servicePhaseNote");
  return p;
}

// Short IN lists: the engine compares each row with every value of the
// list, so a page of thousands reads in lists of a hundred.
constexpr size_t kPageChunk = 100;
// Calls fn once per slice: 250 ids give slices of 100, 100 and 50. With no ids fn is not called,
// so no empty IN list is built. The span points into ids, so fn must not change that vector.
template <typename F>
void forEachChunk(const std::vector<int64_t>& ids, F&& fn) {
  for (size_t from = 0; from < ids.size(); from += kPageChunk)
    fn(std::span<const int64_t>(ids).subspan(from, std::min(kPageChunk, ids.size() - from)));
}

// A phase's own figures from its materials, summed in list order.
void phaseFigures(ServicePhaseAggRow& p) {
  // Adds to the totals already on the phase, so it must run once on a freshly scanned phase; a
  // second call would double the material costs.
  for (const auto& m : p.materials) {
    p.materialsBuyCost += m.buyTotal;
    p.materialsSaleCost += m.saleTotal;
  }
  // Cost counts materials at their buy price; the sale total is kept for display. With price 300,
  // employee cost 50 and materials bought for 120, phaseCost is 170 and companyProfit 130.
  p.phaseCost = p.employeeCost + p.materialsBuyCost;
  p.companyProfit = p.phasePrice - p.phaseCost;
}

}  // namespace

// Reads one phase's live materials in id order, with their products filled. An unknown phase gives
// an empty vector.
std::vector<ServicePhaseMaterialAgg> loadServicePhaseMaterialsAggregate(const core::Context& ctx, db::Tx& tx,
                                                                        int64_t phaseID) {
  std::vector<ServicePhaseMaterialAgg> out;
  auto rows =
      tx.query(ctx, std::string(kMaterialSelect) + "m.\"servicePhaseId\" = ? ORDER BY m.\"servicePhaseMaterialId\"",
               {phaseID});
  while (rows.next()) out.push_back(scanMaterial(rows));
  return out;
}

// Takes one query for the phases and one more per phase, which suits a single service; pages go
// through applyServiceComputedCostsToPage. Execution order decides first, then phase number, then
// id.
std::vector<ServicePhaseAggRow> loadServicePhasesAggregate(const core::Context& ctx, db::Tx& tx, int64_t serviceID) {
  std::vector<ServicePhaseAggRow> out;
  auto rows = tx.query(ctx,
                       std::string(kPhaseSelect) +
                           "\"serviceId\" = ? ORDER BY \"servicePhaseExecutionOrder\", \"servicePhaseNumber\", "
                           "\"servicePhaseId\"",
                       {serviceID});
  while (rows.next()) out.push_back(scanPhase(rows));
  // Materials after the phase rows are all read: one result set at a time.
  for (auto& p : out) {
    p.materials = loadServicePhaseMaterialsAggregate(ctx, tx, p.id);
    // Needs the materials assigned just above; run earlier it would sum an empty list.
    phaseFigures(p);
  }
  return out;
}

// Works in three passes: phases for all services, materials for all phases, then the figures row
// by row. Service ids must be unique in the page, because the map keeps one row per id.
void applyServiceComputedCostsToPage(const core::Context& ctx, db::Tx& tx, std::vector<ServiceRow>& page) {
  std::vector<int64_t> serviceIDs;
  std::map<int64_t, ServiceRow*> byService;
  for (auto& row : page) {
    serviceIDs.push_back(row.id);
    // Points into page, so the vector must not grow or be reordered until the function ends.
    byService[row.id] = &row;
    row.phases.clear();
  }
  // A service's phases all fall in its id's chunk, so their order holds.
  std::vector<int64_t> phaseIDs;
  // Holds the owner and an index, not a pointer to the phase: push_back on the owner's phases may
  // move them, which would leave a pointer dangling while an index stays right.
  std::map<int64_t, std::pair<ServiceRow*, size_t>> byPhase;
  forEachChunk(serviceIDs, [&](std::span<const int64_t> ids) {
    auto phases =
        db::query_id_list(tx, ctx,
                          std::string(kPhaseSelect) +
                              "\"serviceId\" IN ({ids}) ORDER BY \"serviceId\", \"servicePhaseExecutionOrder\", "
                              "\"servicePhaseNumber\", \"servicePhaseId\"",
                          ids);
    while (phases.next()) {
      // operator[] adds a null pointer for an id that is not in the map, and the next line skips
      // it.
      ServiceRow* owner = byService[i64(phases, "serviceId")];
      if (!owner) continue;
      owner->phases.push_back(scanPhase(phases));
      phaseIDs.push_back(owner->phases.back().id);
      // The phase has just been appended, so its index is size minus one.
      byPhase[owner->phases.back().id] = {owner, owner->phases.size() - 1};
    }
  });
  // Starts once byPhase is complete. The number of queries depends on both counts: 250 services
  // with 430 phases take 3 + 5 = 8, and a page without phases sends none here.
  forEachChunk(phaseIDs, [&](std::span<const int64_t> ids) {
    auto materials = db::query_id_list(tx, ctx,
                                       std::string(kMaterialSelect) +
                                           "m.\"servicePhaseId\" IN ({ids}) ORDER BY m.\"servicePhaseMaterialId\"",
                                       ids);
    while (materials.next()) {
      auto it = byPhase.find(i64(materials, "servicePhaseId"));
      // A material whose phase was not collected in the first pass is skipped.
      if (it == byPhase.end()) continue;
      it->second.first->phases[it->second.second].materials.push_back(scanMaterial(materials));
    }
  });
  // Chunks of materials come in chunk order: each phase's own in id order.
  for (auto& row : page) {
    for (auto& p : row.phases) {
      std::stable_sort(p.materials.begin(), p.materials.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
      phaseFigures(p);
    }
    // Must come before phases.clear() below. With the phases gone, the service would be treated as
    // having none and get its direct price and cost.
    applyServiceAggregateCosts(row);
    row.resultComponents = J::array();
    row.contractPrices = J::array();
    row.phases.clear();
  }
}

// Expects materialsBuyCost and materialsSaleCost to be set on each phase. It assigns its results
// and does not add to old ones, so it can run again while the phases are unchanged.
void applyServiceAggregateCosts(ServiceRow& row) {
  // Without phases the direct figures count: a price of 200 and a cost of 80 give salePrice 200,
  // totalCost 80 and profit 120, with the material and employee figures at zero.
  if (row.phases.empty()) {
    row.salePrice = row.directSalePrice;
    row.materialsBuyCost = row.materialsSaleCost = row.employeeCostTotal = core::Decimal{};
    row.totalCost = row.directCost;
    row.companyProfit = row.directSalePrice - row.directCost;
    return;
  }
  // As soon as one phase exists, the direct price and cost are ignored. Phases priced 300 and 200,
  // with materials bought for 120 and 30 and employee costs of 50 and 20, give salePrice 500,
  // totalCost 150 + 70 = 220 and profit 280.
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

// The header is read first, so a missing service fails before any child query. The costs come last
// because they are summed from row.phases.
ServiceRow loadServiceAggregate(const core::Context& ctx, db::Tx& tx, int64_t id) {
  ServiceRow row = loadServiceHeader(ctx, tx, id);
  row.resultComponents = loadServiceResultComponents(ctx, tx, id);
  row.contractPrices = loadServiceContractPrices(ctx, tx, id);
  row.phases = loadServicePhasesAggregate(ctx, tx, id);
  applyServiceAggregateCosts(row);
  return row;
}

// Uses row.id and, when there are no phases, the direct price and cost already on the row.
void applyServiceComputedCosts(const core::Context& ctx, db::Tx& tx, ServiceRow& row) {
  row.phases = loadServicePhasesAggregate(ctx, tx, row.id);
  applyServiceAggregateCosts(row);
  row.resultComponents = J::array();
  row.contractPrices = J::array();
  // Cleared after the figures are stored. Calling applyServiceAggregateCosts on the row afterwards
  // would replace them with the direct ones.
  row.phases.clear();
}

}  // namespace qorvan::reception

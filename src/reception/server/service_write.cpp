/*
 * Turns the JSON of a service write into checked values and turns failures into HTTP refusals.
 * fromJSON tests only the shape; normalizeServiceWrite then trims, fills defaults, checks ranges
 * and looks up references in the caller's transaction, handing each child list to its own
 * function. The first failed check throws its code and ends the write, so the order of the checks
 * decides which error a client sees. throwServiceWriteError gives that code its status. Passing
 * these checks does not prove that a child id exists; that shows only when the row is updated.
 */
#include "reception/server/service_write.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/fault.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/package_tables.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/codes.hpp"
#include "installation/codes.hpp"

namespace qorvan::reception {
namespace {

// 2147483647, the largest 32-bit integer. It bounds child ids, display orders, phase numbers and
// execution orders.
constexpr int64_t kMaxInteger = std::numeric_limits<int32_t>::max();

// Throws the bare code without a status, which serviceWriteStatus picks later. Since it never
// returns, code after a failed check can rely on what was checked.
[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Reads a list of objects under key; absent or null is an empty list.
template <typename T, typename Read>
bool readList(const nlohmann::json& body, const char* key, std::vector<T>& out, Read&& read) {
  // False means the wrong shape: something other than an array, an element that is no object, or
  // one that read refuses. A single bad element fails the whole list, and out may already hold the
  // ones before it, so callers have to drop the result.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& el : *it) {
    if (!el.is_object()) return false;
    T v;
    if (!read(el, v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

// This and the following readers stop at the first field of the wrong type. Their false travels up
// through readList to fromJSON, which then returns nothing for the whole request.
bool readChoice(const nlohmann::json& j, ServiceResultChoiceWrite& c) {
  using namespace handler;
  return readInteger(j, "id", c.id) && readText(j, "txt", c.txt) && readInteger(j, "displayOrder", c.displayOrder);
}

bool readRule(const nlohmann::json& j, ServiceResultRuleWrite& r) {
  using namespace handler;
  return readInteger(j, "id", r.id) && readInteger(j, "serviceClientTypeId", r.serviceClientTypeId) &&
         readDecimal(j, "ageFrom", r.ageFrom) && readDecimal(j, "ageTo", r.ageTo) &&
         readText(j, "ageUnit", r.ageUnit) && readDecimal(j, "normalFrom", r.normalFrom) &&
         readDecimal(j, "normalTo", r.normalTo) && readInteger(j, "displayOrder", r.displayOrder);
}

bool readComponent(const nlohmann::json& j, ServiceResultComponentWrite& c) {
  using namespace handler;
  return readInteger(j, "id", c.id) && readText(j, "txt", c.txt) && readText(j, "txt2", c.txt2) &&
         readInteger(j, "displayOrder", c.displayOrder) && readText(j, "resultType", c.resultType) &&
         readList(j, "choices", c.choices, readChoice) && readList(j, "rules", c.rules, readRule);
}

bool readPrice(const nlohmann::json& j, ServiceContractPriceWrite& p) {
  using namespace handler;
  return readInteger(j, "id", p.id) && readInteger(j, "contractAccountId", p.contractAccountId) &&
         readDecimal(j, "price", p.price);
}

bool readMaterial(const nlohmann::json& j, ServicePhaseMaterialWrite& m) {
  using namespace handler;
  return readInteger(j, "id", m.id) && readInteger(j, "itemId", m.itemId) &&
         readInteger(j, "itemUnitId", m.itemUnitId) && readDecimal(j, "qty", m.qty);
}

bool readPhase(const nlohmann::json& j, ServicePhaseWrite& p) {
  using namespace handler;
  return readInteger(j, "id", p.id) && readInteger(j, "phaseNumber", p.phaseNumber) &&
         readInteger(j, "executionOrder", p.executionOrder) && readText(j, "txt", p.txt) &&
         readText(j, "txt2", p.txt2) && readDecimal(j, "employeeCost", p.employeeCost) &&
         readBool(j, "isAcceptDiscount", p.isAcceptDiscount) &&
         readDecimal(j, "maxDiscountValue", p.maxDiscountValue) &&
         readDecimal(j, "maxDiscountPercent", p.maxDiscountPercent) && readDecimal(j, "phasePrice", p.phasePrice) &&
         readText(j, "qualityStandards", p.qualityStandards) && readText(j, "note", p.note) &&
         readList(j, "materials", p.materials, readMaterial);
}

// A missing number counts as 0. The phases use the same check for their number and execution
// order, passing their own error code.
int64_t displayOrder(std::optional<int64_t> v, std::string_view code = "invalidDisplayOrder") {
  const int64_t n = v.value_or(0);
  if (n < 0 || n > kMaxInteger) fail(code);
  return n;
}

// Counts live services with exactly this code, leaving out excludeID. An update passes its own id
// there and a create passes 0.
bool serviceCodeExists(const core::Context& ctx, db::Tx& tx, const std::string& code, int64_t excludeID) {
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*) FROM \"service\" WHERE \"serviceCode\" = ? AND \"serviceId\" <> ? "
                        "AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                        {code, excludeID});
  return r && r->get_int64(0) > 0;
}

// Tests the pair, not each id alone: a unit that exists but belongs to another item is refused.
// Ids too large for the key column are answered without a query.
bool serviceItemUnitRowExists(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t unitID) {
  if (!org::fitsIntegerKey(itemID) || !org::fitsIntegerKey(unitID)) return false;
  auto r = tx.query_row(ctx, "SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitItemId\" = ?",
                        {unitID, itemID});
  return r && r->get_int64(0) > 0;
}

const org::TxtMaster& clientTypes() {
  static const org::TxtMaster m{.Table = "serviceClientType"};
  return m;
}

}  // namespace

std::optional<ServiceWriteRequest> ServiceWriteRequest::fromJSON(const nlohmann::json& j) {
  using namespace handler;
  if (!j.is_object()) return std::nullopt;
  ServiceWriteRequest r;
  // The chain stops at the first field that cannot be read, and the half-filled r is then dropped.
  // Reading successfully says nothing about the values, which normalizeServiceWrite judges.
  const bool ok =
      readText(j, "code", r.code) && readText(j, "txt", r.txt) && readText(j, "txt2", r.txt2) &&
      readBool(j, "allDepartments", r.allDepartments) && readInteger(j, "departmentId", r.departmentId) &&
      readBool(j, "isActive", r.isActive) && readBool(j, "showInReception", r.showInReception) &&
      readBool(j, "showInExam", r.showInExam) && readInteger(j, "displayOrder", r.displayOrder) &&
      readText(j, "color", r.color) && readInteger(j, "imageId", r.imageId) &&
      readBool(j, "isAcceptDiscount", r.isAcceptDiscount) && readDecimal(j, "maxDiscountValue", r.maxDiscountValue) &&
      readDecimal(j, "maxDiscountPercent", r.maxDiscountPercent) &&
      readDecimal(j, "directSalePrice", r.directSalePrice) && readDecimal(j, "directCost", r.directCost) &&
      readText(j, "defaultOrderKind", r.defaultOrderKind) &&
      readList(j, "resultComponents", r.resultComponents, readComponent) &&
      readList(j, "contractPrices", r.contractPrices, readPrice) && readList(j, "phases", r.phases, readPhase);
  if (!ok) return std::nullopt;
  return r;
}

// A missing id and 0 both mean a new row and may repeat, while a real id may appear once per list.
// For the ids 0, 7, 0, 7 the first three pass and the second 7 is refused. The caller supplies a
// fresh set for each list.
int64_t normalizeServiceChildID(std::optional<int64_t> id, std::set<int64_t>& seen) {
  const int64_t v = id.value_or(0);
  if (v == 0) return 0;
  if (v < 0 || v > kMaxInteger) fail(codes::kInvalidChildId);
  if (!seen.insert(v).second) fail(codes::kDuplicateChildId);
  return v;
}

core::Decimal validateServiceDecimal(std::optional<core::Decimal> v, bool allowZero, std::string_view code,
                                     core::Decimal fallback) {
  // A negative value, and a zero where zero is not allowed, get the caller's own code, while one
  // above the bound gets the general out-of-range code. Exactly 1,000,000,000,000 still passes.
  const core::Decimal out = v.value_or(fallback);
  if (out < core::Decimal()) fail(code);
  if (out > core::Decimal::from_int(1'000'000'000'000)) fail(codes::kNumberOutOfRange);
  if (!allowZero && out.is_zero()) fail(code);
  return out;
}

core::Decimal validateServiceDecimal(std::optional<double> v, bool allowZero, std::string_view code, double fallback) {
  // NaN and infinity are refused before any conversion to Decimal. The zero test is left to the
  // Decimal overload because rounding can create a zero: a quantity of 0.0000001 is above 0 here,
  // rounds to 0 at six places and is then refused.
  const double d = v.value_or(fallback);
  if (!std::isfinite(d) || d < 0) fail(code);
  // The bound is the sent value's, before it is rounded to six places.
  if (std::fabs(d) > 1e12) fail(codes::kNumberOutOfRange);
  return validateServiceDecimal(core::Decimal::from_double(d), allowZero, code);
}

// Accepts only a live account whose type is 4. An id out of range, an unknown or deleted account,
// an empty type and another type all give the same code.
void validateServiceContractAccount(const core::Context& ctx, db::Tx& tx, int64_t accountID) {
  if (!org::fitsIntegerKey(accountID)) fail(codes::kInvalidContractAccount);
  auto r = tx.query_row(ctx,
                        "SELECT \"accountType\" FROM \"account\" WHERE \"accountId\" = ? "
                        "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                        {accountID});
  if (!r || r->is_null(0) || r->get_int64(0) != 4) fail(codes::kInvalidContractAccount);
}

// True only for a service that is not flagged as deleted; an id too large for the key column is
// false without a query.
bool serviceRowExists(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!org::fitsIntegerKey(id)) return false;
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*) FROM \"service\" WHERE \"serviceId\" = ? "
                        "AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  return r && r->get_int64(0) > 0;
}

// Compares rules only within the same client type and age unit. Both ends belong to a range, so 0
// to 5 and 5 to 12 overlap at 5, while 0 to 5 and 6 to 12 do not. Units are not converted into
// each other, so a rule in months is never compared with one in years.
void validateServiceAgeRuleOverlaps(const std::vector<ServiceResultRuleNormalized>& rules) {
  std::map<std::pair<int64_t, std::string>, std::vector<const ServiceResultRuleNormalized*>> groups;
  // The groups hold pointers into rules, which must stay unchanged while they are in use.
  for (const auto& r : rules) groups[{r.serviceClientTypeID, r.ageUnit}].push_back(&r);
  for (const auto& [key, list] : groups) {
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t k = i + 1; k < list.size(); ++k)
        if (list[i]->ageFrom <= list[k]->ageTo && list[k]->ageFrom <= list[i]->ageTo) fail(codes::kAgeRangeOverlap);
  }
}

// Checks the components in the order sent, each with its choices and rules, and keeps that order
// in the result. seen spans the whole list, whereas the sets for choices and rules start anew with
// each component.
std::vector<ServiceResultComponentNormalized> normalizeServiceResultComponents(
    const core::Context& ctx, db::Tx& tx, const std::vector<ServiceResultComponentWrite>& list) {
  static const handler::TextSet kinds{"Value", "Choice", "ValueAndChoice"};
  static const handler::TextSet units{"Day", "Month", "Year"};
  std::vector<ServiceResultComponentNormalized> out;
  std::set<int64_t> seen;
  for (const auto& c : list) {
    ServiceResultComponentNormalized n;
    n.id = normalizeServiceChildID(c.id, seen);
    n.txt = core::text::trimmed(c.txt);
    if (n.txt.empty()) fail(codes::kResultComponentNameRequired);
    n.resultType = core::text::trimmed(c.resultType);
    if (!kinds.contains(n.resultType)) fail(codes::kInvalidResultType);
    n.displayOrder = displayOrder(c.displayOrder);
    // For the type "Value" any choices sent are ignored without being checked, and n.choices stays
    // empty. On an update this makes syncServiceChildren flag the stored choices as deleted.
    if (n.resultType != "Value") {
      if (c.choices.empty()) fail(codes::kChoicesRequired);
      std::set<int64_t> seenChoices;
      for (const auto& ch : c.choices) {
        ServiceResultChoiceNormalized cn;
        cn.id = normalizeServiceChildID(ch.id, seenChoices);
        cn.txt = core::text::trimmed(ch.txt);
        if (cn.txt.empty()) fail(codes::kChoiceNameRequired);
        cn.displayOrder = displayOrder(ch.displayOrder);
        n.choices.push_back(std::move(cn));
      }
    }
    std::set<int64_t> seenRules;
    for (const auto& r : c.rules) {
      ServiceResultRuleNormalized rn;
      rn.id = normalizeServiceChildID(r.id, seenRules);
      // Missing, zero and negative ids all fall below 1, so the optional is known to hold a value
      // when it is read on the next line.
      if (r.serviceClientTypeId.value_or(0) < 1) fail(codes::kServiceClientTypeRequired);
      rn.serviceClientTypeID = *r.serviceClientTypeId;
      // The range test stands before the lookup, so an id the key column cannot hold is never sent
      // to the database.
      if (!org::fitsIntegerKey(rn.serviceClientTypeID) ||
          !org::txtMasterIDValid(ctx, tx, clientTypes(), rn.serviceClientTypeID))
        fail(codes::kInvalidServiceClientType);
      rn.ageUnit = core::text::trimmed(r.ageUnit);
      if (!units.contains(rn.ageUnit)) fail(codes::kInvalidAgeUnit);
      rn.ageFrom = validateServiceDecimal(r.ageFrom, true, "invalidAgeFrom");
      rn.ageTo = validateServiceDecimal(r.ageTo, true, "invalidAgeTo");
      // Equal ends are allowed: a rule from 5 to 5 covers just that age. The normal range below
      // follows the same rule.
      if (rn.ageFrom > rn.ageTo) fail(codes::kInvalidAgeRange);
      rn.normalFrom = validateServiceDecimal(r.normalFrom, true, "invalidNormalFrom");
      rn.normalTo = validateServiceDecimal(r.normalTo, true, "invalidNormalTo");
      if (rn.normalFrom > rn.normalTo) fail(codes::kInvalidNormalRange);
      rn.displayOrder = displayOrder(r.displayOrder);
      n.rules.push_back(std::move(rn));
    }
    // Runs once all rules of the component are normalized, since an overlap is a matter between
    // two of them and uses the trimmed unit and the rounded ages.
    validateServiceAgeRuleOverlaps(n.rules);
    n.txt2 = core::text::trimmed(c.txt2);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<ServiceContractPriceNormalized> normalizeServiceContractPrices(
    const core::Context& ctx, db::Tx& tx, const std::vector<ServiceContractPriceWrite>& list) {
  std::vector<ServiceContractPriceNormalized> out;
  // parties spans the whole list, so an account may have only one price per service, whether its
  // entries are new or already stored.
  std::set<int64_t> seen, parties;
  // The list's own checks first: a party twice is refused before any party
  // is looked up.
  for (const auto& p : list) {
    ServiceContractPriceNormalized n;
    n.id = normalizeServiceChildID(p.id, seen);
    if (p.contractAccountId.value_or(0) < 1) fail(codes::kContractAccountRequired);
    n.contractAccountID = *p.contractAccountId;
    if (!parties.insert(n.contractAccountID).second) fail(codes::kDuplicateContractAccount);
    out.push_back(n);
  }
  // The first loop adds exactly one entry to out for each one in list, so the same index names the
  // same price in both.
  for (size_t i = 0; i < list.size(); ++i) {
    validateServiceContractAccount(ctx, tx, out[i].contractAccountID);
    out[i].price = validateServiceDecimal(list[i].price, true, "invalidContractPrice");
  }
  return out;
}

// Normalizes one phase's materials. items is local to the call, so an item may appear once per
// phase but again in another phase. The unit plays no part in this: the same item with two
// different units is still a duplicate.
std::vector<ServicePhaseMaterialNormalized> normalizeServicePhaseMaterials(
    const core::Context& ctx, db::Tx& tx, const std::vector<ServicePhaseMaterialWrite>& list) {
  std::vector<ServicePhaseMaterialNormalized> out;
  std::set<int64_t> seen, items;
  for (const auto& m : list) {
    ServicePhaseMaterialNormalized n;
    n.id = normalizeServiceChildID(m.id, seen);
    if (m.itemId.value_or(0) < 1) fail(codes::kItemRequired);
    if (m.itemUnitId.value_or(0) < 1) fail(codes::kItemUnitRequired);
    n.itemID = *m.itemId;
    n.itemUnitID = *m.itemUnitId;
    if (!items.insert(n.itemID).second) fail(codes::kDuplicateItem);
    // Zero is refused here, unlike the service's prices and costs, so each listed material has a
    // quantity above 0.
    n.qty = validateServiceDecimal(m.qty, false, "invalidQty");
    if (!serviceItemUnitRowExists(ctx, tx, n.itemID, n.itemUnitID)) fail(codes::kInvalidItemUnit);
    out.push_back(n);
  }
  return out;
}

std::vector<ServicePhaseNormalized> normalizeServicePhases(const core::Context& ctx, db::Tx& tx,
                                                           const std::vector<ServicePhaseWrite>& list) {
  std::vector<ServicePhaseNormalized> out;
  // Phase numbers and execution orders are unique separately. Phases with number 1, order 2 and
  // number 2, order 1 are accepted, because each set sees two different values.
  std::set<int64_t> seen, numbers, orders;
  for (const auto& p : list) {
    ServicePhaseNormalized n;
    n.id = normalizeServiceChildID(p.id, seen);
    n.txt = core::text::trimmed(p.txt);
    if (n.txt.empty()) fail(codes::kPhaseNameRequired);
    n.phaseNumber = displayOrder(p.phaseNumber, "invalidPhaseNumber");
    // A missing number was turned into 0, so one phase may leave it out but a second one clashes
    // with it. The execution order behaves the same way.
    if (!numbers.insert(n.phaseNumber).second) fail(codes::kDuplicatePhaseNumber);
    n.executionOrder = displayOrder(p.executionOrder, "invalidExecutionOrder");
    if (!orders.insert(n.executionOrder).second) fail(codes::kDuplicateExecutionOrder);
    n.employeeCost = validateServiceDecimal(p.employeeCost, true, "invalidEmployeeCost");
    n.phasePrice = validateServiceDecimal(p.phasePrice, true, "invalidPhasePrice");
    n.maxDiscountValue = validateServiceDecimal(p.maxDiscountValue, true, "invalidMaxDiscountValue");
    n.maxDiscountPercent = validateServiceDecimal(p.maxDiscountPercent, true, "invalidMaxDiscountPercent");
    n.materials = normalizeServicePhaseMaterials(ctx, tx, p.materials);
    n.txt2 = core::text::trimmed(p.txt2);
    n.isAcceptDiscount = p.isAcceptDiscount.value_or(false);
    // Unlike the names, these two texts are kept as sent, with their surrounding spaces.
    n.qualityStandards = p.qualityStandards;
    n.note = p.note;
    out.push_back(std::move(n));
  }
  return out;
}

// Builds the complete set of values the header and child statements write. It belongs in the same
// transaction as those statements, so that what it looked up and what is stored go together.
// excludeID is the service being updated, or 0 for a create.
ServiceNormalized normalizeServiceWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeID,
                                        const ServiceWriteRequest& req) {
  ServiceNormalized n;
  n.code = core::text::trimmed(req.code);
  if (n.code.empty()) fail(codes::kCodeRequired);
  n.txt = core::text::trimmed(req.txt);
  if (n.txt.empty()) fail(codes::kNameRequired);
  // Gives the usual duplicate its clear answer before anything is written. The unique rule on the
  // table still covers a code stored by someone else after this look.
  if (serviceCodeExists(ctx, tx, n.code, excludeID)) fail(codes::kCodeExists);

  n.allDepartments = req.allDepartments.value_or(false);
  // A service is either open to all departments or tied to one. With allDepartments set,
  // departmentId 3 is refused while 0 or none passes; without it an id of at least 1 is required
  // and must also pass the reference check.
  if (n.allDepartments) {
    if (req.departmentId.value_or(0) > 0) fail(codes::kDepartmentMutuallyExclusive);
  } else {
    if (req.departmentId.value_or(0) < 1) fail(codes::kDepartmentRequired);
    n.departmentID = org::validateDepartmentReference(ctx, tx, req.departmentId);
  }
  n.displayOrder = displayOrder(req.displayOrder);
  n.color = core::text::trimmed(req.color);
  // The colour is optional. When given, the whole trimmed text has to match the pattern, not just
  // a part of it.
  if (!n.color.empty() && !RE2::FullMatch(n.color, handler::serviceColorRe())) fail(codes::kInvalidColor);
  n.imageID = handler::positiveID(req.imageId);
  n.maxDiscountValue = validateServiceDecimal(req.maxDiscountValue, true, "invalidMaxDiscountValue");
  n.maxDiscountPercent = validateServiceDecimal(req.maxDiscountPercent, true, "invalidMaxDiscountPercent");
  n.directSalePrice = validateServiceDecimal(req.directSalePrice, true, "invalidDirectSalePrice");
  n.directCost = validateServiceDecimal(req.directCost, true, "invalidDirectCost");

  // Case and outer spaces are forgiven, but one spelling is stored: " LAB " becomes "Lab". A blank
  // kind leaves the field at its default, and any other text is refused.
  const std::string kind = core::text::ascii_lower(core::text::trimmed(req.defaultOrderKind));
  if (kind == "lab") n.defaultOrderKind = "Lab";
  else if (kind == "radiology") n.defaultOrderKind = "Radiology";
  else if (!kind.empty()) fail(codes::kInvalidDefaultOrderKind);

  n.resultComponents = normalizeServiceResultComponents(ctx, tx, req.resultComponents);
  n.contractPrices = normalizeServiceContractPrices(ctx, tx, req.contractPrices);
  n.phases = normalizeServicePhases(ctx, tx, req.phases);

  n.txt2 = core::text::trimmed(req.txt2);
  // A service is active unless the request says otherwise, while the other flags are off when left
  // out.
  n.isActive = req.isActive.value_or(true);
  n.showInReception = req.showInReception.value_or(false);
  n.showInExam = req.showInExam.value_or(false);
  n.isAcceptDiscount = req.isAcceptDiscount.value_or(false);
  return n;
}

// Maps a code to its status: clashes give 409, and a code not named here falls through to 400. A
// new code for a clash therefore has to be added to the set to be answered as one.
int serviceWriteStatus(std::string_view code) {
  static const handler::TextSet conflicts{
      "codeExists",           "duplicateItem",           "ageRangeOverlap",
      "duplicatePhaseNumber", "duplicateExecutionOrder", "duplicateContractAccount"};
  if (code == "notFound") return 404;
  if (conflicts.contains(code)) return 409;
  if (code == "dataError") return 500;
  return 400;
}

void throwServiceWriteError(const std::exception& e) {
  const auto* coded = dynamic_cast<const core::Error*>(&e);
  // The cast gives null for an exception that is not a core::Error, and the test order keeps it
  // from being used then. Such an exception, or one with an empty code, takes the client message
  // instead, and "dataError" stands in if that is empty too.
  std::string code = coded && !coded->code().empty() ? coded->code() : core::apierr::ClientMessage(&e);
  if (code.empty()) code = "dataError";
  int status = serviceWriteStatus(code);
  // A value its column cannot hold is the sender's fault, as on every other
  // write: 400, not the 500 of a failing database.
  if (const core::StoreFault* f = core::find_store_fault(e); f && f->fault_kind() == core::StoreFault::Kind::Data)
    status = 400;
  // The function never returns normally, because each path ends in this throw. A plain
  // "codeExists" leaves as 409, and "dataError" as 500 unless a data fault was found in the
  // exception.
  throw core::Error::refusal(status, std::move(code));
}

}  // namespace qorvan::reception

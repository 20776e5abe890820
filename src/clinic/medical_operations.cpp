// The medical operations catalogue: operations made of catalogue services,
// with a special price and contract prices, their figures worked out from
// the services' current prices and costs on every read.
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "buildings/building_schema.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/live_unique.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "org/departments.hpp"
#include "masters/records.hpp"
#include "reception/server/service_read.hpp"
#include "reception/server/service_write.hpp"
#include "clinic/codes.hpp"
#include "masters/codes.hpp"
#include "reception/server/codes.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;
using ojson = nlohmann::ordered_json;

// The spec is built on the first call and shared by later ones. A function-local static is
// initialised once even when several requests arrive together, so no lock is needed here.
const handler::PrefixedCodeSpec& operationCodeSpec() {
  static const handler::PrefixedCodeSpec s = handler::codeSpec("medicalOperation", "MO");
  return s;
}

// Each handler below calls this before it opens its read or write. The department schema is needed
// because the header query joins that table, and the unique rule comes last because it names
// columns that the operation schema has to provide first.
void ensureCatalogue(handler::Work& w) {
  w.ensure(ensureMedicalOperationSchema);
  w.ensure(org::ensureDepartmentSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, medicalOperationCodeRule());
  });
}

// Three codes mean a clash, either with a stored operation or between two entries of one request,
// and answer 409; any other code answers 400. A new clash code has to be added to this test, or it
// falls to 400.
[[noreturn]] void refuse(std::string_view code) {
  const int status =
      code == "codeExists" || code == "duplicateService" || code == "duplicateContractAccount" ? 409 : 400;
  throw core::Error::refusal(status, std::string(code));
}

// A coded validation failure keeps its code; the 409 ones keep 409.
template <typename F>
decltype(auto) asWriteError(F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    // An error that already has a status, has no code, or reports dataError or recordLocked goes
    // on unchanged. What is left is a bare validation code, which refuse turns into a 400 or 409
    // answer.
    if (e.status() || e.code().empty() || e.code() == "dataError" || e.code() == "recordLocked") throw;
    refuse(e.code());
  }
}

// One service line of the request. An id of 0 marks a line not stored yet; insertService replaces
// it with the new row's id.
struct ServiceEntry {
  int64_t id = 0, serviceID = 0, quantity = 1;
};
// One contract price of the request, with the same meaning of id 0 as in ServiceEntry. The price
// stays a Decimal up to the database parameter, so it is not rounded through a double.
struct PriceEntry {
  int64_t id = 0, accountID = 0;
  Decimal price;
};
// The request after normalizeMedicalOperation has checked it. Two fields depend on a flag:
// departmentID stays empty when allDepartments is set, and specialPrice is zero when
// isSpecialPrice is not.
struct OperationWrite {
  std::string code, txt, txt2, note;
  bool allDepartments = false, isActive = true, isSpecialPrice = false;
  std::optional<int64_t> departmentID;
  int64_t displayOrder = 0;
  Decimal specialPrice;
  std::vector<ServiceEntry> services;
  std::vector<PriceEntry> prices;
};

[[noreturn]] void badRequest() { throw core::Error::refusal(codes::kInvalidRequestBody); }

// A value the reader rejects ends the request as an invalid body. An optional left empty goes back
// to the caller, which decides whether that means a default or a refusal with its own code.
std::optional<int64_t> optInt(const nlohmann::json& b, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(b, key, v)) badRequest();
  return v;
}
std::optional<Decimal> optNumber(const nlohmann::json& b, const char* key) {
  std::optional<Decimal> v;
  if (!handler::readDecimal(b, key, v)) badRequest();
  return v;
}
std::string text(const nlohmann::json& b, const char* key) {
  std::string v;
  if (!handler::readText(b, key, v)) badRequest();
  return v;
}
// The caller supplies the value for a missing flag, since the defaults differ: isActive falls back
// to true, the other flags to false.
bool flag(const nlohmann::json& b, const char* key, bool absent) {
  std::optional<bool> v;
  if (!handler::readBool(b, key, v)) badRequest();
  return v.value_or(absent);
}
// Returns a reference, either to the shared empty array or into the body itself, so the body must
// outlive the result. A missing or null key counts as an empty list; an array holding anything but
// objects is refused, which lets the callers look up keys in each entry.
const nlohmann::json& list(const nlohmann::json& b, const char* key) {
  static const nlohmann::json empty = nlohmann::json::array();
  // The contains test has to come first: indexing a const json object with a key it lacks is
  // undefined behaviour.
  if (!b.contains(key) || b[key].is_null()) return empty;
  if (!b[key].is_array()) badRequest();
  for (const auto& e : b[key])
    if (!e.is_object()) badRequest();
  return b[key];
}

// Looks for another live operation with this code. The stored code is trimmed in the query, and
// the caller passes its own already trimmed. A create passes exclude 0, an update its own id so
// that keeping the code is no clash. IS DISTINCT FROM TRUE counts a NULL deleted mark as live.
bool codeTaken(const core::Context& ctx, db::Tx& tx, const std::string& code, int64_t exclude) {
  return tx
      .query_row(ctx,
                 "SELECT 1 FROM \"medicalOperation\" WHERE TRIM(\"medicalOperationCode\") = ? AND "
                 "\"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE AND \"medicalOperationId\" <> ?",
                 {code, exclude})
      .has_value();
}

// Turns the body into an OperationWrite or throws on the first rule it breaks. It runs inside the
// caller's write transaction, because the code, department, service and account checks query the
// database. Entries keep the order of the body.
OperationWrite normalizeMedicalOperation(const core::Context& ctx, db::Tx& tx, int64_t exclude,
                                         const nlohmann::json& b) {
  // The header fields and both lists are read before any rule is checked, so a value of the wrong
  // type there is answered as an invalid body even when the code or name is missing too.
  OperationWrite w;
  w.code = core::text::trimmed(text(b, "code"));
  w.txt = core::text::trimmed(text(b, "txt"));
  w.txt2 = core::text::trimmed(text(b, "txt2"));
  w.note = text(b, "note");
  w.allDepartments = flag(b, "allDepartments", false);
  w.isActive = flag(b, "isActive", true);
  w.isSpecialPrice = flag(b, "isSpecialPrice", false);
  const auto department = optInt(b, "departmentId");
  const auto order = optInt(b, "displayOrder");
  const auto special = optNumber(b, "specialPrice");
  const nlohmann::json& services = list(b, "services");
  const nlohmann::json& prices = list(b, "contractPrices");
  if (w.code.empty()) refuse("codeRequired");
  if (w.txt.empty()) refuse("nameRequired");
  if (codeTaken(ctx, tx, w.code, exclude)) refuse("codeExists");
  if (w.allDepartments) {
    // Only an id of 1 or more counts as a department. With allDepartments set, a departmentId of 0
    // passes and is stored as NULL, while 5 is refused.
    if (department.value_or(0) >= 1) refuse("departmentMutuallyExclusive");
  } else {
    // Without allDepartments exactly the opposite holds: a missing, zero or negative id is refused
    // before the reference is looked up.
    if (department.value_or(0) < 1) refuse("departmentRequired");
    w.departmentID = org::validateDepartmentReference(ctx, tx, department);
  }
  w.displayOrder = order.value_or(0);
  // The upper bound is the largest signed 32-bit integer. A missing order has become 0 by now and
  // passes.
  if (w.displayOrder < 0 || w.displayOrder > 2147483647) refuse("invalidDisplayOrder");
  // The price goes through the validator even when isSpecialPrice is off, so a value it refuses
  // fails the request either way. Once it has passed with the flag off, zero is stored in its
  // place.
  const Decimal price =
      asWriteError([&] { return reception::validateServiceDecimal(special, true, "invalidSpecialPrice"); });
  w.specialPrice = w.isSpecialPrice ? price : Decimal();
  // An operation needs at least one service line, on update as well as on create. Contract prices
  // may be left out.
  if (services.empty()) refuse("servicesRequired");
  // Row ids of services and of prices come from different tables, so the same number may appear in
  // both lists and each list needs its own set. The other two sets catch a service or an account
  // named twice.
  std::set<int64_t> seen, seenServices, seenPrices, seenAccounts;
  for (const auto& s : services) {
    ServiceEntry e;
    e.id = asWriteError([&] { return reception::normalizeServiceChildID(optInt(s, "id"), seen); });
    e.serviceID = optInt(s, "serviceId").value_or(0);
    if (e.serviceID < 1) refuse("serviceRequired");
    // A service may appear on one line only; more of it is expressed through the quantity. Two
    // lines naming service 7 are refused even when their row ids differ.
    if (!seenServices.insert(e.serviceID).second) refuse("duplicateService");
    // The size test stands first so that an id too large for the column never reaches the query.
    if (!handler::fitsIntegerColumn(e.serviceID) || !reception::serviceRowExists(ctx, tx, e.serviceID))
      refuse("invalidService");
    // A missing quantity means 1, but a quantity sent as 0 is refused, not defaulted.
    e.quantity = optInt(s, "quantity").value_or(1);
    if (e.quantity < 1 || e.quantity > 2147483647) refuse("invalidQuantity");
    w.services.push_back(e);
  }
  for (const auto& p : prices) {
    PriceEntry e;
    e.id = asWriteError([&] { return reception::normalizeServiceChildID(optInt(p, "id"), seenPrices); });
    e.accountID = optInt(p, "contractAccountId").value_or(0);
    if (e.accountID < 1) refuse("contractAccountRequired");
    if (!seenAccounts.insert(e.accountID).second) refuse("duplicateContractAccount");
    // The account check is called only for the error it may throw, which asWriteError turns into a
    // refusal with the same code.
    asWriteError([&] {
      reception::validateServiceContractAccount(ctx, tx, e.accountID);
      return 0;
    });
    e.price = asWriteError(
        [&] { return reception::validateServiceDecimal(optNumber(p, "price"), true, "invalidContractPrice"); });
    w.prices.push_back(e);
  }
  return w;
}

// The column order is a contract with scanMedicalOperationHeader, which reads by position from 0
// to 12, so a column added or moved here needs the same change there. The count covers live lines
// even if their service has since been deleted; the price and cost calculation leaves those lines
// out.
constexpr std::string_view kHeader =
    "SELECT o.\"medicalOperationId\", COALESCE(o.\"medicalOperationCode\", ''), COALESCE(o.\"medicalOperationTxt\", ''), "
    "COALESCE(o.\"medicalOperationTxt2\", ''), COALESCE(o.\"medicalOperationAllDepartments\", FALSE), "
    "o.\"medicalOperationDepartmentId\", COALESCE(d.\"departmentTxt\", ''), COALESCE(o.\"medicalOperationIsActive\", TRUE), "
    "COALESCE(o.\"medicalOperationDisplayOrder\", 0), COALESCE(o.\"medicalOperationNote\", ''), "
    "COALESCE(o.\"medicalOperationIsSpecialPrice\", FALSE), COALESCE(o.\"medicalOperationSpecialPrice\", 0), "
    "(SELECT COUNT(*) FROM \"medicalOperationService\" s WHERE s.\"medicalOperationId\" = o.\"medicalOperationId\" "
    "AND s.\"medicalOperationServiceIsDeleted\" IS DISTINCT FROM TRUE) ";
// The deleted test belongs to the join condition, not to a WHERE clause. An operation whose
// department was deleted therefore stays in the result, with its departmentId but an empty
// department name.
constexpr std::string_view kFrom =
    "FROM \"medicalOperation\" o LEFT JOIN \"department\" d ON d.\"departmentId\" = o.\"medicalOperationDepartmentId\" "
    "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE ";

// A header on its way to the reply. The item holds doubles for JSON, so the special price and cost
// are also kept as Decimals for the sums that follow.
struct OperationRow {
  ojson item;
  Decimal specialPrice, cost;
  bool special = false;
};

// Reads one row of kHeader by position, for the single load and for the list alike. The query has
// already replaced NULLs except in the department id, which becomes a JSON null. The price and
// profit keys are added later by applyMedicalOperationCalculations.
OperationRow scanMedicalOperationHeader(const db::Row& r) {
  OperationRow o;
  o.special = r.get_bool(10);
  o.specialPrice = r.get_decimal(11);
  o.item = {{"id", r.get_int64(0)},
            {"code", r.get_string(1)},
            {"txt", r.get_string(2)},
            {"txt2", r.get_string(3)},
            {"allDepartments", r.get_bool(4)},
            {"departmentId", r.is_null(5) ? ojson() : ojson(r.get_int64(5))},
            {"departmentTxt", r.get_string(6)},
            {"isActive", r.get_bool(7)},
            {"displayOrder", r.get_int64(8)},
            {"note", r.get_string(9)},
            {"isSpecialPrice", o.special},
            {"specialPrice", o.specialPrice.to_double()},
            {"servicesCount", r.get_int64(12)}};
  return o;
}

// Each distinct service's figures, worked out once per request.
using ServiceFigures = std::map<int64_t, reception::ServiceRow>;

// Loads a service's header and then its computed costs on the first request for it, and returns
// the stored copy after that. The returned reference stays valid while more services are added,
// because inserting into a std::map does not move its elements.
const reception::ServiceRow& figuresOf(const core::Context& ctx, db::Tx& tx, ServiceFigures& memo, int64_t serviceID) {
  auto it = memo.find(serviceID);
  if (it != memo.end()) return it->second;
  reception::ServiceRow s = reception::loadServiceHeader(ctx, tx, serviceID);
  reception::applyServiceComputedCosts(ctx, tx, s);
  return memo.emplace(serviceID, std::move(s)).first->second;
}

// Multiplies each line's current sale price and total cost by its quantity, sums them, and writes
// the totals, sale price and profit into the item. Lines of deleted services drop out through the
// inner join. The detailed service lines are built only when withServices is true.
void applyMedicalOperationCalculations(const core::Context& ctx, db::Tx& tx, ServiceFigures& memo, OperationRow& o,
                                       bool withServices) {
  auto rows =
      tx.query(ctx,
               "SELECT s.\"medicalOperationServiceId\", s.\"medicalOperationServiceServiceId\", "
               "COALESCE(s.\"medicalOperationServiceQuantity\", 1) FROM \"medicalOperationService\" s "
               "JOIN \"service\" v ON v.\"serviceId\" = s.\"medicalOperationServiceServiceId\" AND "
               "v.\"serviceIsDeleted\" IS DISTINCT FROM TRUE WHERE s.\"medicalOperationId\" = ? AND "
               "s.\"medicalOperationServiceIsDeleted\" IS DISTINCT FROM TRUE ORDER BY s.\"medicalOperationServiceId\"",
               {o.item["id"].get<int64_t>()});
  // The lines are read out completely before any service is loaded, since figuresOf runs queries
  // of its own on the same transaction.
  std::vector<std::tuple<int64_t, int64_t, int64_t>> lines;
  while (rows.next()) lines.emplace_back(rows.get_int64(0), rows.get_int64(1), rows.get_int64(2));
  Decimal price, cost;
  ojson services = ojson::array();
  for (const auto& [rowID, serviceID, qty] : lines) {
    const reception::ServiceRow& s = figuresOf(ctx, tx, memo, serviceID);
    const Decimal q = Decimal::from_int(qty), totalPrice = s.salePrice * q, totalCost = s.totalCost * q;
    price += totalPrice;
    cost += totalCost;
    if (withServices)
      services.push_back({{"id", rowID},
                          {"serviceId", serviceID},
                          {"serviceCode", s.code},
                          {"serviceTxt", s.txt},
                          {"quantity", qty},
                          {"unitPrice", s.salePrice.to_double()},
                          {"unitCost", s.totalCost.to_double()},
                          {"totalPrice", totalPrice.to_double()},
                          {"totalCost", totalCost.to_double()}});
  }
  // With a line of 2 at price 100 and cost 60 and a line of 1 at price 50 and cost 20, price is
  // 250 and cost 140. A special price of 220 then gives a profit of 80; without one the sale is
  // 250 and the profit 110.
  const Decimal sale = o.special ? o.specialPrice : price;
  // The exact cost is kept for loadMedicalOperation, which works out the profit of each contract
  // price from it.
  o.cost = cost;
  o.item["calculatedServicesPrice"] = price.to_double();
  o.item["calculatedServicesCost"] = cost.to_double();
  o.item["actualSalePrice"] = sale.to_double();
  o.item["actualProfit"] = (sale - cost).to_double();
  // The services key is left out, not sent as an empty array, when no line remains or when the
  // caller did not ask for lines.
  if (withServices && !services.empty()) o.item["services"] = std::move(services);
}

// Builds the full item: header, calculated figures, service lines and contract prices. An id too
// large for the column and one with no live row both give an empty result. Create and update call
// it inside their own transaction, so their reply shows what was just written.
std::optional<ojson> loadMedicalOperation(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r =
      tx.query_row(ctx,
                   std::string(kHeader) + std::string(kFrom) +
                       "WHERE o.\"medicalOperationId\" = ? AND o.\"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE",
                   {id});
  if (!r) return std::nullopt;
  OperationRow o = scanMedicalOperationHeader(*r);
  ServiceFigures memo;
  applyMedicalOperationCalculations(ctx, tx, memo, o, true);
  // The account is joined loosely: a price whose account was deleted is still listed, with an
  // empty account name.
  auto rows =
      tx.query(ctx,
               "SELECT c.\"medicalOperationContractPriceId\", c.\"medicalOperationContractPriceContractAccountId\", "
               "COALESCE(a.\"accountTxt\", ''), COALESCE(c.\"medicalOperationContractPricePrice\", 0) FROM "
               "\"medicalOperationContractPrice\" c LEFT JOIN \"account\" a ON a.\"accountId\" = "
               "c.\"medicalOperationContractPriceContractAccountId\" AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
               "WHERE c.\"medicalOperationId\" = ? AND c.\"medicalOperationContractPriceIsDeleted\" IS DISTINCT "
               "FROM TRUE ORDER BY c.\"medicalOperationContractPriceId\"",
               {id});
  ojson prices = ojson::array();
  while (rows.next()) {
    // The profit is taken in Decimal before the conversion to double. A contract price of 200
    // against a cost of 140 gives 60, and a price below the cost gives a negative profit.
    const Decimal price = rows.get_decimal(3);
    prices.push_back({{"id", rows.get_int64(0)},
                      {"contractAccountId", rows.opt_int64(1).value_or(0)},
                      {"contractAccountTxt", rows.get_string(2)},
                      {"price", price.to_double()},
                      {"profit", (price - o.cost).to_double()}});
  }
  // As with services, the key is absent when the operation has no live contract price.
  if (!prices.empty()) o.item["contractPrices"] = std::move(prices);
  return o.item;
}

// A user id of 0 or less is stored as NULL in the user columns.
db::Value userOrNull(int64_t user) { return user > 0 ? db::Value(user) : db::Value(); }

// Takes the entry by non-const reference to write the new row's id back into it. The sync relies
// on that id to keep the row out of the delete that follows.
void insertService(const core::Context& ctx, db::Tx& tx, int64_t opID, int64_t user, ServiceEntry& e) {
  e.id = tx.query_row(
               ctx,
               "INSERT INTO \"medicalOperationService\" (\"medicalOperationId\", \"medicalOperationServiceServiceId\", "
               "\"medicalOperationServiceQuantity\", \"medicalOperationServiceIsDeleted\", "
               "\"medicalOperationServiceUserId\", \"medicalOperationServiceDateTime\") VALUES (?, ?, ?, FALSE, ?, "
               "CURRENT_TIMESTAMP) RETURNING \"medicalOperationServiceId\"",
               {opID, e.serviceID, e.quantity, userOrNull(user)})
             ->get_int64(0);
}
void insertPrice(const core::Context& ctx, db::Tx& tx, int64_t opID, int64_t user, PriceEntry& e) {
  e.id = tx.query_row(ctx,
                      "INSERT INTO \"medicalOperationContractPrice\" (\"medicalOperationId\", "
                      "\"medicalOperationContractPriceContractAccountId\", \"medicalOperationContractPricePrice\", "
                      "\"medicalOperationContractPriceIsDeleted\", \"medicalOperationContractPriceUserId\", "
                      "\"medicalOperationContractPriceDateTime\") VALUES (?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) "
                      "RETURNING \"medicalOperationContractPriceId\"",
                      {opID, e.accountID, e.price, userOrNull(user)})
             ->get_int64(0);
}

// Each child update is aimed at one row. Zero changed rows means the id is unknown, deleted or
// belongs to another operation, and the whole request is refused.
void requireOneChanged(int64_t changed) {
  if (changed != 1) throw core::Error::refusal(codes::kInvalidChildIdAt400);
}

// The live rows of the child table not kept, soft-deleted in one statement.
void softDeleteMissingMedicalOperationChildren(const core::Context& ctx, db::Tx& tx, std::string_view table,
                                               int64_t opID, int64_t user, const std::vector<int64_t>& kept) {
  // The table name goes into the SQL as text and also forms the column names:
  // medicalOperationService gives medicalOperationServiceIsDeleted. Callers pass one of two fixed
  // names and must never pass request text.
  const std::string t(table);
  std::string sql = "UPDATE \"" + t + "\" SET \"" + t + "IsDeleted\" = TRUE, \"" + t + "UserId\" = ?, \"" + t +
                    "DateTime\" = CURRENT_TIMESTAMP WHERE \"medicalOperationId\" = ? AND \"" + t +
                    "IsDeleted\" IS DISTINCT FROM TRUE";
  // The values follow the placeholders: the user, the operation, then the kept ids added below.
  std::vector<db::Value> params{userOrNull(user), opID};
  // With nothing kept the clause is left out, since an empty NOT IN list is not valid SQL. The
  // statement then deletes every live child of the operation, which is what the delete handler
  // wants.
  if (!kept.empty()) {
    sql += " AND " + db::not_in_clause("\"" + t + "Id\"", kept.size());
    for (int64_t id : kept) params.emplace_back(id);
  }
  tx.exec(ctx, sql, std::move(params));
}

void syncMedicalOperationChildren(const core::Context& ctx, db::Tx& tx, int64_t opID, int64_t user, OperationWrite& w) {
  std::vector<int64_t> kept;
  for (ServiceEntry& e : w.services) {
    if (e.id == 0) {
      insertService(ctx, tx, opID, user, e);
    } else {
      // The operation id and the deleted mark are part of the condition, so a request cannot
      // change a line of another operation or bring back a deleted one.
      requireOneChanged(
          tx.exec(ctx,
                  "UPDATE \"medicalOperationService\" SET \"medicalOperationServiceServiceId\" = ?, "
                  "\"medicalOperationServiceQuantity\" = ?, \"medicalOperationServiceUserId\" = ?, "
                  "\"medicalOperationServiceDateTime\" = CURRENT_TIMESTAMP WHERE \"medicalOperationServiceId\" = ? "
                  "AND \"medicalOperationId\" = ? AND \"medicalOperationServiceIsDeleted\" IS DISTINCT FROM TRUE",
                  {e.serviceID, e.quantity, userOrNull(user), e.id, opID}));
    }
    kept.push_back(e.id);
  }
  // This has to follow the loop: the ids of rows just inserted are in the kept list only then, and
  // without them the delete would remove the new rows as well.
  softDeleteMissingMedicalOperationChildren(ctx, tx, "medicalOperationService", opID, user, kept);
  // Price rows have ids from another table, so the service ids must not carry over.
  kept.clear();
  for (PriceEntry& e : w.prices) {
    if (e.id == 0) {
      insertPrice(ctx, tx, opID, user, e);
    } else {
      requireOneChanged(
          tx.exec(ctx,
                  "UPDATE \"medicalOperationContractPrice\" SET "
                  "\"medicalOperationContractPriceContractAccountId\" = ?, "
                  "\"medicalOperationContractPricePrice\" = ?, \"medicalOperationContractPriceUserId\" = ?, "
                  "\"medicalOperationContractPriceDateTime\" = CURRENT_TIMESTAMP WHERE "
                  "\"medicalOperationContractPriceId\" = ? AND \"medicalOperationId\" = ? AND "
                  "\"medicalOperationContractPriceIsDeleted\" IS DISTINCT FROM TRUE",
                  {e.accountID, e.price, userOrNull(user), e.id, opID}));
    }
    kept.push_back(e.id);
  }
  // A request without contract prices keeps none here, which removes all stored ones. An update
  // therefore has to send every price that should stay.
  softDeleteMissingMedicalOperationChildren(ctx, tx, "medicalOperationContractPrice", opID, user, kept);
}

// The order matches the first eleven placeholders of both the INSERT in CreateMedicalOperation and
// the UPDATE in UpdateMedicalOperation. A new column must take the same place in all three.
std::vector<db::Value> headerValues(const OperationWrite& w, int64_t user) {
  return {w.code,         w.txt,  w.txt2,           w.allDepartments, w.departmentID,  w.isActive,
          w.displayOrder, w.note, w.isSpecialPrice, w.specialPrice,   userOrNull(user)};
}

// Text that does not parse and JSON that is not an object get the same refusal, so the handlers
// can read keys from the result without checking again.
nlohmann::json bodyOf(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) badRequest();
  return std::move(*j);
}

}  // namespace

// Live codes are unique as typed: two creates of one code cannot both pass.
const handler::LiveUnique& medicalOperationCodeRule() {
  static const handler::LiveUnique r = [] {
    handler::LiveUnique u =
        handler::liveCodeRule("medicalOperation", "medicalOperationCode", "medicalOperationIsDeleted", "");
    // This is the same status refuse gives codeExists, so a duplicate answers 409 whether the
    // check in codeTaken or this rule finds it.
    u.Status = 409;
    return u;
  }();
  return r;
}

// Builds the filter and the sort, counts the matches, loads one page and works out each
// operation's figures without its service lines. Count and page run in the same read with the same
// FROM and WHERE, so the total belongs to the rows shown.
void ListMedicalOperations(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  // The requested sort key only selects one of the fixed expressions below and never enters the
  // SQL itself; an unknown key sorts by id. SortBy is rewritten to the key actually used because q
  // is passed on to the reply.
  const std::string k = core::text::ascii_lower(q.SortBy);
  std::string orderBy = "o.\"medicalOperationId\"";
  q.SortBy = "id";
  if (k == "txt") orderBy = "COALESCE(o.\"medicalOperationTxt\", '')", q.SortBy = "txt";
  if (k == "code") orderBy = "COALESCE(o.\"medicalOperationCode\", '')", q.SortBy = "code";
  if (k == "department") orderBy = "COALESCE(d.\"departmentTxt\", '')", q.SortBy = "department";
  if (k == "displayorder") orderBy = "COALESCE(o.\"medicalOperationDisplayOrder\", 0)", q.SortBy = "displayOrder";
  std::string where = "WHERE o.\"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  // The search values go into params before the department id is appended, in the order in which
  // their placeholders appear in the WHERE text.
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"o.\"medicalOperationCode\"", "o.\"medicalOperationTxt\"",
                                                 "o.\"medicalOperationTxt2\""};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  if (auto d = c.req().query_param("departmentId")) {
    // A department filter that is not a number, or is below 1, is ignored and the list stays
    // unfiltered by department.
    if (auto n = core::text::parse_int64(core::text::trim_space(*d)); n && *n >= 1) {
      where += " AND o.\"medicalOperationDepartmentId\" = ?";
      params.emplace_back(*n);
    }
  }
  handler::Work w(c);
  ensureCatalogue(w);
  int64_t total = 0;
  ojson items = ojson::array();
  w.read([&](db::Tx& tx) {
    total = tx.query_row(w.ctx(), "SELECT COUNT(*) " + std::string(kFrom) + where, params)->get_int64(0);
    // When the whole list is asked for and is over the limit, the read stops before any row is
    // loaded. The total is already set, and the check after the read answers from it.
    if (q.All && total > http::kListMaxRows) return;
    http::applyListAll(q, total);
    // The filter values come first in the statement, and the offset and row count take the last
    // two placeholders.
    const std::vector<db::Value> page = pageParams(q, params);
    auto rows = tx.query(w.ctx(),
                         std::string(kHeader) + std::string(kFrom) + where + " ORDER BY " + orderBy +
                             (q.SortDir == "desc" ? " DESC" : " ASC") + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                         page);
    // The page is read to its end before the calculations start, because they query on the same
    // transaction.
    std::vector<OperationRow> found;
    while (rows.next()) found.push_back(scanMedicalOperationHeader(rows));
    // One memo serves the whole page, so a service used by ten of its operations is loaded once,
    // not ten times.
    ServiceFigures memo;
    for (OperationRow& o : found) {
      applyMedicalOperationCalculations(w.ctx(), tx, memo, o, false);
      items.push_back(std::move(o.item));
    }
  });
  // A true result means the reply has been sent, so nothing more may be written.
  if (repliedAllTooLarge(c, q, total)) return;
  http::ListReplyText out(items.size());
  for (const auto& row : items) out.add(row);
  c.json_text(200, out.finish(q.Page, q.PageSize, total, q));
}

void SuggestMedicalOperationCode(http::Ctx& c) {
  // Zero excludes no operation and also stands in for an excludeId that is missing or not a
  // number.
  int64_t exclude = 0;
  if (auto v = c.req().query_param("excludeId"))
    exclude = core::text::parse_int64(core::text::trim_space(*v)).value_or(0);
  handler::Work w(c);
  ensureCatalogue(w);
  const std::string code =
      w.read([&](db::Tx& tx) { return handler::suggestPrefixedCode(w.ctx(), tx, operationCodeSpec(), exclude); });
  c.json(200, {{"status", "ok"}, {"code", code}});
}

void GetMedicalOperation(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  ensureCatalogue(w);
  auto item = w.read([&](db::Tx& tx) { return loadMedicalOperation(w.ctx(), tx, id); });
  if (!item) throw core::Error::refusal(codes::kNotFound);
  // The ordered JSON type keeps keys in the order they were added, so the reply shows the header
  // fields first, then the figures and the lists.
  ojson reply = {{"status", "ok"}, {"item", std::move(*item)}};
  c.json_text(200, reply.dump());
}

void CreateMedicalOperation(http::Ctx& c) {
  // The body is parsed before any database work, so a malformed one is refused without a schema
  // check or a transaction.
  const nlohmann::json b = bodyOf(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureCatalogue(w);
  const int64_t user = w.user().ID;
  // Everything from the checks to the reload shares one write transaction. The header goes in
  // first because the child rows need its id.
  const ojson item = w.write([&](db::Tx& tx) {
    OperationWrite n = normalizeMedicalOperation(w.ctx(), tx, 0, b);
    // The normalization has already looked for the code, but another request may store it between
    // that check and this insert. The wrapper applies the live-code rule to the insert itself.
    const int64_t id = handler::refusingLiveDuplicates(tx, {&medicalOperationCodeRule()}, [&] {
      return tx
          .query_row(
              w.ctx(),
              "INSERT INTO \"medicalOperation\" (\"medicalOperationCode\", \"medicalOperationTxt\", "
              "\"medicalOperationTxt2\", \"medicalOperationAllDepartments\", \"medicalOperationDepartmentId\", "
              "\"medicalOperationIsActive\", \"medicalOperationDisplayOrder\", \"medicalOperationNote\", "
              "\"medicalOperationIsSpecialPrice\", \"medicalOperationSpecialPrice\", \"medicalOperationUserId\", "
              "\"medicalOperationIsDeleted\", \"medicalOperationDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "FALSE, CURRENT_TIMESTAMP) RETURNING \"medicalOperationId\"",
              headerValues(n, user))
          ->get_int64(0);
    });
    // A create inserts every entry. A row id sent in the body is not used and is overwritten with
    // the new one.
    for (ServiceEntry& e : n.services) insertService(w.ctx(), tx, id, user, e);
    for (PriceEntry& e : n.prices) insertPrice(w.ctx(), tx, id, user, e);
    // The row was inserted as live in this same transaction, so the load finds it and the optional
    // can be read directly. Reloading also adds the calculated figures to the reply.
    return *loadMedicalOperation(w.ctx(), tx, id);
  });
  ojson reply = {{"status", "ok"}, {"item", item}};
  c.json_text(201, reply.dump());
}

void UpdateMedicalOperation(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  const nlohmann::json b = bodyOf(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureCatalogue(w);
  const int64_t user = w.user().ID;
  const ojson item = w.write([&](db::Tx& tx) {
    // The operation is looked up before the body is validated, so an unknown id answers not found
    // and not some complaint about the fields. The size test keeps an oversized id out of the
    // query.
    if (!handler::fitsIntegerColumn(id) ||
        !tx.query_row(w.ctx(),
                      "SELECT 1 FROM \"medicalOperation\" WHERE \"medicalOperationId\" = ? AND "
                      "\"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE",
                      {id}))
      throw core::Error::refusal(codes::kNotFound);
    // Passing the id lets the operation keep its own code without a codeExists refusal.
    OperationWrite n = normalizeMedicalOperation(w.ctx(), tx, id, b);
    std::vector<db::Value> params = headerValues(n, user);
    // The id is the twelfth value, for the WHERE clause after the eleven header columns.
    params.emplace_back(id);
    const int64_t changed = handler::refusingLiveDuplicates(tx, {&medicalOperationCodeRule()}, [&] {
      return tx.exec(w.ctx(),
                     "UPDATE \"medicalOperation\" SET \"medicalOperationCode\" = ?, \"medicalOperationTxt\" = ?, "
                     "\"medicalOperationTxt2\" = ?, \"medicalOperationAllDepartments\" = ?, "
                     "\"medicalOperationDepartmentId\" = ?, \"medicalOperationIsActive\" = ?, "
                     "\"medicalOperationDisplayOrder\" = ?, \"medicalOperationNote\" = ?, "
                     "\"medicalOperationIsSpecialPrice\" = ?, \"medicalOperationSpecialPrice\" = ?, "
                     "\"medicalOperationUserId\" = ?, \"medicalOperationDateTime\" = CURRENT_TIMESTAMP "
                     "WHERE \"medicalOperationId\" = ? AND \"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE",
                     std::move(params));
    });
    // The operation can be deleted by another request after the lookup above. The update then
    // changes no row, and the children must not be touched.
    if (changed != 1) throw core::Error::refusal(codes::kNotFound);
    syncMedicalOperationChildren(w.ctx(), tx, id, user, n);
    return *loadMedicalOperation(w.ctx(), tx, id);
  });
  ojson reply = {{"status", "ok"}, {"item", item}};
  c.json_text(200, reply.dump());
}

void DeleteMedicalOperation(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  ensureCatalogue(w);
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) {
    // An id too large for the column counts as zero changed rows and so ends in the same not-found
    // answer. Deleting an operation twice does too, because the second update finds no live row.
    const int64_t changed =
        handler::fitsIntegerColumn(id)
            ? tx.exec(w.ctx(),
                      "UPDATE \"medicalOperation\" SET \"medicalOperationIsDeleted\" = TRUE, \"medicalOperationUserId\" = ?, "
                      "\"medicalOperationDateTime\" = CURRENT_TIMESTAMP WHERE \"medicalOperationId\" = ? AND "
                      "\"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE",
                      {userOrNull(user), id})
            : 0;
    if (changed != 1) throw core::Error::refusal(codes::kNotFound);
    // The empty kept list soft-deletes all live lines, and the next call does the same for the
    // contract prices, so no live child is left under a deleted operation.
    softDeleteMissingMedicalOperationChildren(w.ctx(), tx, "medicalOperationService", id, user, {});
    softDeleteMissingMedicalOperationChildren(w.ctx(), tx, "medicalOperationContractPrice", id, user, {});
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::clinic

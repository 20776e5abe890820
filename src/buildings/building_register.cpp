/*
 * Lists, creates, updates and soft deletes buildings over HTTP. One static table of writable
 * columns drives the SELECT text, the reply JSON, the request reader and the column lists of
 * INSERT and UPDATE, and these match one another by position alone. A write reads the body into
 * one value per column, normalizes and checks those values inside the write transaction, stores
 * them in the same order, and then reads the row back for the reply. The list shares the SELECT
 * and the row scanner with that read-back. Handlers ensure the tables they touch before the
 * database work begins.
 */
#include "buildings/building_register.hpp"

#include <fmt/format.h>

#include "banking/banks.hpp"
#include "buildings/building_schema.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "ledger/party_record.hpp"
#include "org/countries.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "catalog/warehouses/warehouses.hpp"

namespace qorvan::buildings {
namespace {

using ojson = nlohmann::ordered_json;
using RefCheck = std::optional<int64_t> (*)(const core::Context&, db::Tx&, std::optional<int64_t>);

// Decides how a column is read, checked, stored and shown. Ref and Master ids go through a
// reference check on write, while Positive has none. Int and Money fall back to 0. Flag and Active
// are both booleans and differ only in the default for an unset value: false for Flag, true for
// Active.
enum class Kind { Text, Date, Ref, Master, Positive, Int, Money, Flag, Active };

// One writable column of the register, in table order: its request and
// reply key, and for a reference the table whose live row names it.
struct Field {
  // For a Master this is only the stem: the request uses it with "Id" added, the reply with "Id"
  // and with "Txt". These views own no text, so whatever they point to must outlive the static
  // table.
  std::string_view key;
  std::string_view column;
  Kind kind;
  std::string_view refTable{};  // Ref: the joined table; Master: its slug
  // Null for the parent building, whose check also needs the building's own id, and for kinds
  // other than Ref. A new Ref to another table must set it, because normalizeBuildingWrite calls
  // it without testing it.
  RefCheck check = nullptr;
};

// A plain function of the RefCheck type, so the column table can hold its address.
std::optional<int64_t> checkDepartment(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateDepartmentReference(ctx, tx, id);
}
std::optional<int64_t> checkWarehouse(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return handler::validateWarehouseRef(ctx, tx, id);
}

// Built on the first call and shared from then on. Position is a contract: request values, stored
// values and join aliases are all found by index, so a new column belongs in this table and
// nowhere else, and code and txt must stay the first two rows.
const std::vector<Field>& fields() {
  static const std::vector<Field> f = [] {
    std::vector<Field> v{
        {"code", "buildingCode", Kind::Text},
        {"txt", "buildingTxt", Kind::Text},
        {"txt2", "buildingTxt2", Kind::Text},
        {"formType", "buildingFormType", Kind::Text},
        {"fileNumber", "buildingFileNumber", Kind::Text},
        {"imageId", "buildingImageId", Kind::Positive},
        {"parentId", "buildingParentId", Kind::Ref, "building"},
        {"departmentId", "buildingDepartmentId", Kind::Ref, "department", checkDepartment},
        {"adminAccountId", "buildingAdminAccountId", Kind::Ref, "account", validateBuildingAdmin},
        {"phone1", "buildingPhone1", Kind::Text},
        {"phone2", "buildingPhone2", Kind::Text},
        {"postalCode", "buildingPostalCode", Kind::Text},
        {"email", "buildingEmail", Kind::Text},
        {"countryId", "buildingCountryId", Kind::Ref, "country", banking::validateBankCountry},
        {"fullAddress", "buildingFullAddress", Kind::Text},
        {"latitude", "buildingLatitude", Kind::Text},
        {"longitude", "buildingLongitude", Kind::Text},
        {"branchId", "buildingBranchId", Kind::Ref, "branch", validateBuildingBranch},
        {"accountCardId", "buildingAccountCardId", Kind::Ref, "accountCard", stock::validateWarehouseAccountCard},
        {"costCenterId", "buildingCostCenterId", Kind::Ref, "costCenter", stock::validateWarehouseCostCenter},
        {"defaultWarehouseId", "buildingDefaultWarehouseId", Kind::Ref, "warehouse", checkWarehouse},
        {"floorsNumber", "buildingFloorsNumber", Kind::Positive},
    };
    // The masters follow the 22 fixed rows, so the first of them has index 22 and alias j22. The
    // rows after them shift with the number of masters, so their index must not be written as a
    // constant.
    for (const auto& m : buildingMasters()) v.push_back({m.key, m.column, Kind::Master, m.slug});
    const std::vector<Field> rest{
        {"stopReasonNotes", "buildingStopReasonNotes", Kind::Text},
        {"dateStart", "buildingDateStart", Kind::Date},
        {"dateEnd", "buildingDateEnd", Kind::Date},
        {"executeDays", "buildingExecuteDays", Kind::Int},
        {"executeMonths", "buildingExecuteMonths", Kind::Int},
        {"executeYears", "buildingExecuteYears", Kind::Int},
        {"isStopped", "buildingIsStopped", Kind::Flag},
        {"isFinished", "buildingIsFinished", Kind::Flag},
        {"isObjectiveAchieved", "buildingIsObjectiveAchieved", Kind::Flag},
        {"isBlockSale", "buildingIsBlockSale", Kind::Flag},
        {"expectedCost", "buildingExpectedCost", Kind::Money},
        {"expectedSellingPrice", "buildingExpectedSellingPrice", Kind::Money},
        {"expectedProfit", "buildingExpectedProfit", Kind::Money},
        {"isRentalPermitted", "buildingIsRentalPermitted", Kind::Flag},
        {"staticMonthlyRent", "buildingStaticMonthlyRent", Kind::Money},
        {"totalCost", "buildingTotalCost", Kind::Money},
        {"staticSellingPrice", "buildingStaticSellingPrice", Kind::Money},
        {"profitValue", "buildingProfitValue", Kind::Money},
        {"profitRate", "buildingProfitRate", Kind::Money},
        {"maxInstallmentPeriod", "buildingMaxInstallmentPeriod", Kind::Int},
        {"downPaymentAmount", "buildingDownPaymentAmount", Kind::Money},
        {"downPaymentPercentage", "buildingDownPaymentPercentage", Kind::Money},
        {"isActive", "buildingIsActive", Kind::Active},
    };
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  }();
  return f;
}

// Indexes of the code and txt rows in fields(), and so also in a request's value list. They must
// change if those rows move.
constexpr size_t kCode = 0, kTxt = 1;

// The alias and the name column of a reference's joined row.
std::string joinAlias(size_t i) { return fmt::format("j{}", i); }
// A Master holds a slug that has to be looked up to get its table; a Ref already holds the table
// name.
std::string refTable(const Field& f) {
  return std::string(f.kind == Kind::Master ? org::txtMasterBySlug(f.refTable).Table : f.refTable);
}
// "parentId" -> "parentTxt"
std::string txtKey(std::string_view idKey) { return std::string(idKey.substr(0, idKey.size() - 2)) + "Txt"; }
// Nothing is cut off here, unlike in txtKey: a master key "x" gives "xTxt" and "xId".
std::string masterTxtKey(std::string_view key) { return std::string(key) + "Txt"; }
std::string masterIdKey(std::string_view key) { return std::string(key) + "Id"; }

// Returns the text that follows SELECT, up to the end of the joins, so callers add their own
// WHERE. For parentId, at index 6, it joins "building" as j6 on j6."buildingId" =
// g."buildingParentId" and returns the parent's name as "j6Txt".
const std::string& selectFrom() {
  static const std::string sql = [] {
    std::string cols = "g.\"buildingId\"";
    std::string joins;
    const auto& fs = fields();
    for (size_t i = 0; i < fs.size(); ++i) {
      const Field& f = fs[i];
      cols += fmt::format(", g.{}", db::quote_ident(std::string(f.column)));
      if (f.kind != Kind::Ref && f.kind != Kind::Master) continue;
      // The alias comes from the index and not the table name, which keeps two joins of one table
      // apart, and the parent building apart from g.
      const std::string a = joinAlias(i), t = refTable(f);
      cols += fmt::format(", COALESCE({}.{}, '') AS {}", a, db::quote_ident(t + "Txt"), db::quote_ident(a + "Txt"));
      std::string extra;
      // The type condition goes into the join and not into WHERE, so a building whose country row
      // has another type still appears, with an empty country name and a countryValue of 0.
      if (t == "country") {
        extra = fmt::format(" AND {}.\"countryType\" = 0", a);
        cols += fmt::format(", COALESCE({}.\"countryValue\", 0) AS \"countryValue\"", a);
      }
      // IS DISTINCT FROM TRUE counts a NULL deleted flag as live. Because the test is part of the
      // LEFT JOIN, a building that points to a deleted row is kept and shows an empty name for it.
      joins += fmt::format(" LEFT JOIN {} {} ON {}.{} = g.{} AND {}.{} IS DISTINCT FROM TRUE{}", db::quote_ident(t), a,
                           a, db::quote_ident(t + "Id"), db::quote_ident(std::string(f.column)), a,
                           db::quote_ident(t + "IsDeleted"), extra);
    }
    // Counts live direct children only; grandchildren are not included.
    cols +=
        ", (SELECT COUNT(*) FROM \"building\" k WHERE k.\"buildingParentId\" = g.\"buildingId\" "
        "AND k.\"buildingIsDeleted\" IS DISTINCT FROM TRUE) AS \"children\"";
    return cols + " FROM \"building\" g" + joins;
  }();
  return sql;
}

// Zero and negative ids are shown as null, the same as a missing one.
ojson positiveOrNull(const std::optional<int64_t>& v) { return v && *v > 0 ? ojson(*v) : ojson(nullptr); }

// Reads columns by name, so the row must come from selectFrom(), including its joinAlias names and
// the "children" count. NULL columns turn into defaults, and the ordered JSON keeps the keys in
// table order.
ojson scanBuildingRow(const db::Row& r) {
  ojson j;
  j["id"] = r.get_int64("buildingId");
  const auto& fs = fields();
  for (size_t i = 0; i < fs.size(); ++i) {
    const Field& f = fs[i];
    const std::string col(f.column);
    switch (f.kind) {
      case Kind::Text:
        j[std::string(f.key)] = r.opt_string(col).value_or("");
        break;
      case Kind::Date:
        j[std::string(f.key)] = org::accountDateText(r, col);
        break;
      case Kind::Positive:
        j[std::string(f.key)] = positiveOrNull(r.opt_int64(col));
        break;
      case Kind::Ref:
      case Kind::Master: {
        const std::string idKey = f.kind == Kind::Master ? masterIdKey(f.key) : std::string(f.key);
        j[idKey] = positiveOrNull(r.opt_int64(col));
        // The name comes from the joined row and the id from the building itself, so a reference
        // to a deleted row is shown as its id with an empty name.
        j[f.kind == Kind::Master ? masterTxtKey(f.key) : txtKey(f.key)] =
            r.opt_string(joinAlias(i) + "Txt").value_or("");
        if (f.refTable == "country")
          j["countryValue"] = r.opt_decimal("countryValue").value_or(core::Decimal{}).to_double();
        break;
      }
      case Kind::Int:
        j[std::string(f.key)] = r.opt_int64(col).value_or(0);
        break;
      case Kind::Money:
        j[std::string(f.key)] = r.opt_decimal(col).value_or(core::Decimal{}).to_double();
        break;
      case Kind::Flag:
        j[std::string(f.key)] = r.opt_bool(col).value_or(false);
        break;
      case Kind::Active:
        // A NULL flag counts as active, the same default that a write uses.
        j[std::string(f.key)] = r.opt_bool(col).value_or(true);
        break;
    }
  }
  j["hasChildren"] = r.get_int64("children") > 0;
  return j;
}

// Finds the master by the slug that fields() copied from this same list, so the throw is meant for
// a field that did not come from there.
const BuildingMaster& masterOf(const Field& f) {
  for (const auto& m : buildingMasters())
    if (m.slug == f.refTable) return m;
  throw core::Error("unknown building master");
}

// Counts UTF-8 characters, not bytes, by skipping continuation bytes, which have the form
// 10xxxxxx. For example "é" is C3 A9: C3 is counted, A9 masked with C0 gives 80 and is skipped, so
// the length is 1.
bool fitsTextColumn(std::string_view s) {
  size_t chars = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++chars;
  return chars <= handler::kTextColumnChars;
}

// The key under which a request sends the field. Masters are sent by id, so their stem gets the
// "Id" ending.
std::string requestKey(const Field& f) { return f.kind == Kind::Master ? masterIdKey(f.key) : std::string(f.key); }

// A building's own write failures: name and code clashes are conflicts,
// other codes refusals, and a database failure met by a check a 400.
template <typename F>
decltype(auto) withBuildingWriteErrors(F&& fn) {
  try {
    return handler::answeringFailuresWith(400, fn);
  } catch (const core::Error& e) {
    // Tested before the general rule below, which would turn a clash that carries no status into a
    // 400.
    if (e.is(handler::ErrCodeExists) || e.is(org::ErrNameExists)) throw core::Error::refusal(409, e.code());
    // The reference checks answer their own codes.
    if (!e.status() && !e.code().empty()) throw core::Error::refusal(400, e.code());
    // An error that already has a status, or that has no code, goes on unchanged.
    throw;
  }
}

}  // namespace

// Looked up once and kept as a reference. The result is dereferenced at once, so the code specs
// must have an entry for "building".
const handler::PrefixedCodeSpec& buildingCodeSpec() {
  static const handler::PrefixedCodeSpec& codes = *handler::codeSpecOf("building");
  return codes;
}

// One rule object serves both the table setup and the guard around INSERT and UPDATE. It covers
// the same column and deleted flag as the name count in normalizeBuildingWrite, so change the two
// together.
const handler::LiveUnique& buildingNameRule() {
  static const handler::LiveUnique r =
      handler::withStatus(handler::liveNameRule("building", "buildingTxt", "buildingIsDeleted"), 409);
  return r;
}

// The counterpart for codes, built from the same spec that normalizeBuildingWrite checks the code
// against.
const handler::LiveUnique& buildingCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(buildingCodeSpec(), 409);
  return r;
}

// Gives nothing when the body is no object or when a reader refuses one of its keys. Otherwise the
// result holds exactly one value per row of fields(), in that order, which later code relies on
// when it indexes without a bounds check. Only the JSON types are read here; dates stay text and
// references stay plain numbers until normalizeBuildingWrite.
std::optional<BuildingWriteRequest> BuildingWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  BuildingWriteRequest r;
  // The qualified name is needed because the struct's own member fields hides the function.
  for (const Field& f : buildings::fields()) {
    BuildingFieldValue v;
    const std::string key = requestKey(f);
    bool ok = true;
    switch (f.kind) {
      case Kind::Text:
      case Kind::Date:
        ok = handler::readText(body, key.c_str(), v.text);
        break;
      case Kind::Ref:
      case Kind::Master:
      case Kind::Positive:
      case Kind::Int:
        ok = handler::readInteger(body, key.c_str(), v.integer);
        break;
      case Kind::Money: {
        std::optional<core::Decimal> d;
        ok = handler::readDecimal(body, key.c_str(), d);
        // When no amount was read the value stays unset, and normalizeBuildingWrite stores 0 for
        // it.
        if (ok && d) v.money = *d;
        break;
      }
      case Kind::Flag:
      case Kind::Active:
        ok = handler::readBool(body, key.c_str(), v.flag);
        break;
    }
    if (!ok) return std::nullopt;
    r.fields.push_back(std::move(v));
  }
  return r;
}

// ownID is 0 on create, when the building has no id yet; on update it lets the tree check know
// which building is being moved.
std::optional<int64_t> normalizeBuildingParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                               int64_t ownID) {
  return org::normalizeTreeParent(ctx, tx, "building", parentID, ownID);
}

// Accepts only a live account with accountType 0 and reports "invalidAdmin" otherwise. The last
// argument is SQL text, so it must remain a fixed condition.
std::optional<int64_t> validateBuildingAdmin(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "account", id, "invalidAdmin", "\"accountType\" = 0");
}

std::optional<int64_t> validateBuildingBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return handler::validateBranchRef(ctx, tx, id);
}

// Turns a request into the values to store, one per row of fields() and in the same order, since
// the SQL pairs them by position. The name is checked first, then the code, then the columns in
// table order, so with several bad inputs the earliest check decides the answer. The checks query
// through tx, so they belong to the transaction that does the write.
BuildingWrite normalizeBuildingWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                     const BuildingWriteRequest& req) {
  const auto& fs = buildings::fields();
  BuildingWrite w;
  w.txt = core::text::trimmed(req.fields[kTxt].text);
  if (w.txt.empty()) org::fail(org::ErrNameRequired);
  // A name longer than the column matches no stored one; its insert fails.
  if (fitsTextColumn(w.txt)) {
    // The comparison ignores case and leaves out the building's own row: saving building 7 under
    // its unchanged name skips row 7 and counts 0. An id that does not fit the key column is
    // replaced by 0 to keep the parameter valid, and updateBuilding then reports such an id as not
    // found.
    auto taken = tx.query_row(ctx,
                              "SELECT COUNT(*) FROM \"building\" WHERE LOWER(\"buildingTxt\") = "
                              "LOWER(CAST(? AS VARCHAR(222))) AND \"buildingId\" <> ? "
                              "AND \"buildingIsDeleted\" IS DISTINCT FROM TRUE",
                              {w.txt, org::fitsIntegerKey(ownID) ? ownID : int64_t{0}});
    if (taken && taken->get_int64(0) > 0) org::fail(org::ErrNameExists);
  }
  // Name and code are also kept outside values, because readBack needs them when the stored row
  // can't be loaded.
  w.code = core::text::trimmed(req.fields[kCode].text);
  handler::rejectIfCodeExists(ctx, tx, buildingCodeSpec(), w.code, ownID);
  for (size_t i = 0; i < fs.size(); ++i) {
    const Field& f = fs[i];
    const BuildingFieldValue& v = req.fields[i];
    switch (f.kind) {
      case Kind::Text:
        w.values.emplace_back(core::text::trimmed(v.text));
        break;
      case Kind::Date:
        w.values.push_back(org::accountDateValue(core::parseAccountDate(core::text::trimmed(v.text))));
        break;
      case Kind::Ref:
        // The parent has to be picked out before f.check is called, as its check pointer is null.
        w.values.push_back(db::Value(f.refTable == "building" ? normalizeBuildingParent(ctx, tx, v.integer, ownID)
                                                              : f.check(ctx, tx, v.integer)));
        break;
      case Kind::Master: {
        const BuildingMaster& m = masterOf(f);
        w.values.push_back(db::Value(validateBuildingTxtMaster(ctx, tx, m.master(), v.integer, m.code)));
        break;
      }
      case Kind::Positive:
        w.values.push_back(db::Value(handler::positiveID(v.integer)));
        break;
      case Kind::Int:
        w.values.emplace_back(v.integer.value_or(0));
        break;
      case Kind::Money:
        w.values.emplace_back(v.money.value_or(core::Decimal{}));
        break;
      case Kind::Flag:
        w.values.emplace_back(v.flag.value_or(false));
        break;
      case Kind::Active:
        // Kept as a member as well, for the fallback reply.
        w.isActive = v.flag.value_or(true);
        w.values.emplace_back(w.isActive);
        break;
    }
  }
  return w;
}

// Gives nothing for an id outside the key range or without a row. The query does not test the
// deleted flag, so a soft-deleted building is returned too.
std::optional<ojson> loadBuildingRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  auto row = tx.query_row(ctx, "SELECT " + selectFrom() + " WHERE g.\"buildingId\" = ?", {id});
  if (!row) return std::nullopt;
  return scanBuildingRow(*row);
}

// Works on its own copy of the query, which the sort and list-all steps may adjust. The caller
// must build its reply from page.query and not from the query it passed in.
BuildingListPage listBuildings(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                               const std::optional<std::string>& parentFilter) {
  BuildingListPage page;
  page.query = query;
  std::string parentJoin;
  // The parent's alias depends on its position in fields(), so it is searched for and not written
  // out; with the present table it gives j6."buildingTxt".
  for (size_t i = 0; i < fields().size(); ++i)
    if (fields()[i].refTable == "building") parentJoin = joinAlias(i) + ".\"buildingTxt\"";
  // Buildings without a live parent sort as if the parent's name were empty.
  const std::string parentOrder = "COALESCE(" + parentJoin + ", '')";
  const std::array<org::SortKey, 3> keys{{
      {"txt", "txt", "g.\"buildingTxt\""},
      {"code", "code", "COALESCE(g.\"buildingCode\", '')"},
      {"parent", "parent", parentOrder},
  }};
  // orderBy is only a view, so keys and parentOrder must stay alive until the page SQL has been
  // built.
  const std::string_view orderBy = org::applySortKey(page.query, keys, "g.\"buildingId\"");
  // The condition text and params grow together: each filter appends its values in the order of
  // its placeholders.
  std::string where = " WHERE g.\"buildingIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  org::appendTreeParentFilter(where, params, "g.\"buildingParentId\"", parentFilter);
  static constexpr std::array<std::string_view, 4> kSearch{"buildingCode", "buildingTxt", "buildingTxt2",
                                                           "buildingFileNumber"};
  org::appendSearchFilter(where, params, kSearch, page.query.Search);
  // Counts over "building" alone, without the joins, so the conditions in where may refer only to
  // g.
  page.totalCount = tx.query_row(ctx, "SELECT COUNT(*) FROM \"building\" g" + where, params)->get_int64(0);
  // Needs the total and changes the paging, so it runs after the count and before the page SQL is
  // built.
  http::applyListAll(page.query, page.totalCount);
  db::Rows rows = tx.query(ctx, org::listPageSQL(page.query, selectFrom(), where, orderBy),
                           org::listPageParams(page.query, params));
  while (rows.next()) page.items.push_back(scanBuildingRow(rows));
  return page;
}

namespace {

// Each name is followed by a comma, the last one too, because the INSERT goes on with its fixed
// columns right after.
std::string writableColumns() {
  std::string cols;
  for (const Field& f : fields()) cols += db::quote_ident(std::string(f.column)) + ", ";
  return cols;
}

}  // namespace

// Returns the new id. The placeholders are counted from w.values and the columns come from
// fields(), so both must have the same length. Two values would give "?, ?, FALSE, ?,
// CURRENT_TIMESTAMP", where the last mark is the user.
int64_t insertBuilding(const core::Context& ctx, db::Tx& tx, const BuildingWrite& w, int64_t userID) {
  std::vector<db::Value> params = w.values;
  params.push_back(org::userOrNull(userID));
  std::string marks;
  for (size_t i = 0; i < w.values.size(); ++i) marks += "?, ";
  // The earlier checks only see what is stored at that moment; this wrapper handles a name or code
  // clash that first shows when the row is written.
  return handler::refusingLiveDuplicates(tx, {&buildingNameRule(), &buildingCodeRule()}, [&] {
    return tx
        .query_row(ctx,
                   fmt::format("INSERT INTO \"building\" ({}\"buildingIsDeleted\", \"buildingUserId\", "
                               "\"buildingDateTime\") VALUES ({}FALSE, ?, CURRENT_TIMESTAMP) "
                               "RETURNING \"buildingId\"",
                               writableColumns(), marks),
                   params)
        ->get_int64(0);
  });
}

// An id out of range, a missing row and a deleted row all end as ErrNotFound. The parameters must
// stay in the order of the marks: column values, user, id.
void updateBuilding(const core::Context& ctx, db::Tx& tx, int64_t id, const BuildingWrite& w, int64_t userID) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  std::string sets;
  // Sets the whole register row, not just what the request named: an unset number is stored as 0
  // and an unset flag as false, replacing the old value.
  for (const Field& f : fields()) sets += db::quote_ident(std::string(f.column)) + " = ?, ";
  std::vector<db::Value> params = w.values;
  params.push_back(org::userOrNull(userID));
  params.emplace_back(id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&buildingNameRule(), &buildingCodeRule()}, [&] {
    return tx.exec(ctx,
                   fmt::format("UPDATE \"building\" SET {}\"buildingUserId\" = ?, "
                               "\"buildingDateTime\" = CURRENT_TIMESTAMP WHERE \"buildingId\" = ? "
                               "AND \"buildingIsDeleted\" IS DISTINCT FROM TRUE",
                               sets),
                   params);
  });
  // The WHERE matches live rows only, so zero changed rows means there was no live building to
  // update.
  if (n == 0) org::fail(org::ErrNotFound);
}

// Refuses with "hasChildren" while a live building has this one as its parent, so a tree is
// deleted from its leaves upwards. The check comes first, since afterwards the children would
// point to a deleted parent.
void deleteBuilding(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  if (org::countLiveChildren(ctx, tx, "building", id) > 0) org::fail("hasChildren");
  org::softDeleteLiveRow(ctx, tx, "building", userID, id);
}

namespace {

// The list needs these as well as the writes, because its SELECT joins the reference tables and
// would fail without them.
void ensureWriteTables(const handler::Work& w) {
  w.ensure(ensureBuildingLookupSchemas);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, buildingNameRule());
    handler::ensureLiveUnique(ctx, db, buildingCodeRule());
  });
  w.ensure(ledger::ensureAccountSchema);
  w.ensureReferences({"branch", "department", "account", "accountCard", "costCenter", "warehouse"});
}

// The row the write answers; when the read-back fails, the written name,
// code and flag alone.
ojson readBack(handler::Work& w, int64_t id, const BuildingWrite& n) {
  // The write has already gone through at this point, so a failed read is logged and answered from
  // n. Letting it out would report an error for a stored building and invite a second create.
  try {
    if (auto row = w.read([&](db::Tx& tx) { return loadBuildingRow(w.ctx(), tx, id); })) return std::move(*row);
  } catch (const std::exception& e) {
    core::log_warn("building {}: written, read back failed: {}", id, e.what());
  }
  ojson item{{"id", id}};
  for (const Field& f : fields()) {
    if (f.kind == Kind::Text || f.kind == Kind::Date) item[std::string(f.key)] = "";
  }
  // Set after the loop, which has just put empty text under "txt" and "code".
  item["txt"] = n.txt;
  item["code"] = n.code;
  item["isActive"] = n.isActive;
  return item;
}

// Stored text with invalid UTF-8 would make dump throw by default; the replace handler writes a
// replacement character instead, so the reply still goes out.
void replyItem(http::Ctx& c, ojson item) {
  ojson body{{"status", "ok"}, {"item", std::move(item)}};
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// parentId is handed on as raw text, and an absent parameter stays distinct from an empty one. The
// reply takes its paging from page.query, which listBuildings may have changed.
void ListBuildings(http::Ctx& c) {
  const http::ListQuery q = http::parseListQuery(c);
  const auto parent = c.req().query_param("parentId");
  std::optional<std::string> parentFilter;
  if (parent) parentFilter = std::string(*parent);
  handler::Work w(c);
  ensureWriteTables(w);
  BuildingListPage page = w.read([&](db::Tx& tx) { return listBuildings(w.ctx(), tx, q, parentFilter); });
  http::ListReplyText text(page.items.size());
  for (const auto& row : page.items) text.add(row);
  c.json_text(200, text.finishWithoutSearch(page.query.Page, page.query.PageSize, page.totalCount, page.query));
}

// The body is read before the database work is set up, so an unusable one ends the request early.
// Checks and insert share one transaction, and n is declared outside it because the reply needs it
// afterwards.
void CreateBuilding(http::Ctx& c) {
  const auto req = handler::body<BuildingWriteRequest>(c);
  handler::Work w(c);
  ensureWriteTables(w);
  BuildingWrite n;
  const int64_t id = w.write([&](db::Tx& tx) {
    // Only the checks run under this error mapping; insertBuilding has its own handling of
    // duplicates. The 0 stands for a building that has no id yet.
    n = withBuildingWriteErrors([&] { return normalizeBuildingWrite(w.ctx(), tx, 0, req); });
    return insertBuilding(w.ctx(), tx, n, w.user().ID);
  });
  replyItem(c, readBack(w, id, n));
}

void UpdateBuilding(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<BuildingWriteRequest>(c);
  handler::Work w(c);
  ensureWriteTables(w);
  BuildingWrite n;
  w.write([&](db::Tx& tx) {
    // The path id lets the building keep its own name and code. Whether the row exists is settled
    // only in updateBuilding, so a bad field in the request is reported before a missing building.
    n = withBuildingWriteErrors([&] { return normalizeBuildingWrite(w.ctx(), tx, id, req); });
    updateBuilding(w.ctx(), tx, id, n, w.user().ID);
  });
  replyItem(c, readBack(w, id, n));
}

// Needs only the building schema, as neither the child count nor the soft delete reads the joined
// tables.
void DeleteBuilding(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureBuildingSchema);
  w.write([&](db::Tx& tx) { deleteBuilding(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::buildings

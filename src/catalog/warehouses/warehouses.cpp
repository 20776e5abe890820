/*
 * Turns a request body into a checked write of table "warehouse", stores it, and reads warehouses
 * back one at a time or by page. A body goes through fromJSON and then normalizeWarehouseWrite,
 * which trims and validates it on the caller's transaction; createWarehouse or updateWarehouse
 * stores the result and answers with the row loaded again. The constant tables drive both ends:
 * kTexts and kIDs the reading of a body, kRow and kJoins the SELECT and the reply built from it.
 * Reads need the joins probed by warehouseJoinsOf first, and the unique rules prepared by
 * ensureWarehouseSchema are the same objects the writes pass along.
 */
#include "catalog/warehouses/warehouses.hpp"

#include <fmt/format.h>

#include <map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/live_unique.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/account_card_checks.hpp"
#include "org/countries.hpp"
#include "masters/listed_page.hpp"
#include "masters/records.hpp"
#include "masters/tree_page.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"
#include "masters/txt_master.hpp"
#include "masters/typed_tree.hpp"
#include "handler/codes.hpp"

namespace qorvan::stock {
namespace {

using db::quote_ident;
using ojson = nlohmann::ordered_json;
using R = WarehouseWriteRequest;

using core::text::trimmed;

// A JSON key and the request member it fills. fromJSON reads through this table and
// normalizeWarehouseWrite trims through it, so a new entry needs no code in either, but it reaches
// the database only once writeColumns names its column.
struct TextField {
  std::string_view key;
  std::string R::*member;
};
// The date travels as text up to normalizeWarehouseWrite, which parses the trimmed text into the
// write's own date; writeColumns stores that parsed value, not this text.
constexpr TextField kTexts[] = {
    {"code", &R::Code},           {"txt", &R::Txt},       {"txt2", &R::Txt2},       {"type", &R::Type},
    {"phone1", &R::Phone1},       {"phone2", &R::Phone2}, {"address", &R::Address}, {"latitude", &R::Latitude},
    {"longitude", &R::Longitude}, {"notes", &R::Notes},   {"date", &R::Date},
};
struct IDField {
  std::string_view key;
  std::optional<int64_t> R::*member;
};
// Unlike the texts, these are not copied to the write by a loop: each has its own line in
// normalizeWarehouseWrite, because each follows its own rule. An id added here alone would be read
// and then dropped.
constexpr IDField kIDs[] = {
    {"imageId", &R::ImageID},
    {"parentId", &R::ParentID},
    {"countryId", &R::CountryID},
    {"accountInventoryId", &R::AccountInventoryID},
    {"soldId", &R::SoldID},
    {"differenceId", &R::DifferenceID},
    {"costCenterId", &R::CostCenterID},
    {"keeperAccountId", &R::KeeperAccountID},
    {"branchId", &R::BranchID},
};

const handler::PrefixedCodeSpec& warehouseCodeSpec() {
  // Looked up on the first call and kept as a reference for the life of the process. The result is
  // dereferenced without a test, so the code specs must hold an entry "warehouse".
  static const handler::PrefixedCodeSpec& entry = *handler::codeSpecOf("warehouse");
  return entry;
}

// ---- the reply row ----------------------------------------------------------

// A joined table a row shows a name from; present only while it exists.
struct Join {
  // on is the warehouse's column that holds the reference, and extra is a further condition that
  // has to name the table by this entry's alias.
  std::string_view alias, table, on, extra;
  bool WarehouseJoins::*present;
};
// accountCard is joined three times under its own alias each, so that one row can show three
// different cards; the three share one presence flag. An alias here must match the one kRow uses,
// or joined() takes the name's table for absent.
constexpr Join kJoins[] = {
    {"c", "country", "warehouseCountryId", " AND c.\"countryType\" = 0", &WarehouseJoins::Country},
    {"ai", "accountCard", "warehouseAccountInventoryId", "", &WarehouseJoins::AccountCard},
    {"so", "accountCard", "warehouseSoldId", "", &WarehouseJoins::AccountCard},
    {"di", "accountCard", "warehouseDifferenceId", "", &WarehouseJoins::AccountCard},
    {"cc", "costCenter", "warehouseCostCenterId", "", &WarehouseJoins::CostCenter},
    {"k", "account", "warehouseKeeperAccountID", "", &WarehouseJoins::Account},
    {"wb", "branch", "warehouseBranchId", "", &WarehouseJoins::Branch},
};

// How a field is selected and how it becomes JSON. A new kind needs a case in scanWarehouseRow,
// and one in warehouseColumns too unless it is a plain column of the warehouse, which the default
// there covers.
enum class Kind { ID, Text, Flag, Date, Name, Number, Children };
struct Field {
  std::string_view key;
  Kind kind;
  std::string_view column;  // own column, or the joined table's
  std::string_view alias = {};
  bool absent = false;  // a flag's value for NULL
};
// The order here is the order of keys in the reply, which is an ordered object. Column names are
// quoted and therefore case-sensitive in Firebird: "warehouseKeeperAccountID" and
// "warehouseisActiveReorderPoint" must stay spelled as in the CREATE TABLE below.
constexpr Field kRow[] = {
    {"id", Kind::ID, "warehouseId"},
    {"code", Kind::Text, "warehouseCode"},
    {"txt", Kind::Text, "warehouseTxt"},
    {"txt2", Kind::Text, "warehouseTxt2"},
    {"isActive", Kind::Flag, "warehouseIsActive", {}, true},
    {"imageId", Kind::ID, "warehouseImageId"},
    {"type", Kind::Text, "warehouseType"},
    {"parentId", Kind::ID, "warehouseParentId"},
    {"parentTxt", Kind::Name, "warehouseTxt", "p"},
    {"phone1", Kind::Text, "warehousePhone1"},
    {"phone2", Kind::Text, "warehousePhone2"},
    {"countryId", Kind::ID, "warehouseCountryId"},
    {"countryTxt", Kind::Name, "countryTxt", "c"},
    {"countryValue", Kind::Number, "countryValue", "c"},
    {"address", Kind::Text, "warehouseAddress"},
    {"latitude", Kind::Text, "warehouseLatitude"},
    {"longitude", Kind::Text, "warehouseLongitude"},
    {"notes", Kind::Text, "warehouseNotes"},
    {"date", Kind::Date, "warehouseDate"},
    {"accountInventoryId", Kind::ID, "warehouseAccountInventoryId"},
    {"accountInventoryTxt", Kind::Name, "accountCardTxt", "ai"},
    {"soldId", Kind::ID, "warehouseSoldId"},
    {"soldTxt", Kind::Name, "accountCardTxt", "so"},
    {"differenceId", Kind::ID, "warehouseDifferenceId"},
    {"differenceTxt", Kind::Name, "accountCardTxt", "di"},
    {"costCenterId", Kind::ID, "warehouseCostCenterId"},
    {"costCenterTxt", Kind::Name, "costCenterTxt", "cc"},
    {"keeperAccountId", Kind::ID, "warehouseKeeperAccountID"},
    {"keeperAccountTxt", Kind::Name, "accountTxt", "k"},
    {"branchId", Kind::ID, "warehouseBranchId"},
    {"branchTxt", Kind::Name, "branchTxt", "wb"},
    {"isActiveReorderPoint", Kind::Flag, "warehouseisActiveReorderPoint", {}, false},
    {"hasChildren", Kind::Children, {}},
};

bool joined(const WarehouseJoins& joins, std::string_view alias) {
  // The parent comes from the warehouse table itself and is joined in the fixed part of the FROM
  // clause, so it needs no presence flag.
  if (alias == "p") return true;
  for (const auto& j : kJoins) {
    if (j.alias == alias) return joins.*j.present;
  }
  // An alias that kJoins does not list counts as absent.
  return false;
}

// The select list and FROM clause (without SELECT) of the rows.
std::string warehouseColumns(const WarehouseJoins& joins) {
  std::string cols;
  for (const auto& f : kRow) {
    switch (f.kind) {
      // Has no column of its own; the EXISTS after the loop supplies it. That expression also
      // closes the list, which is why each entry before it may end in a comma.
      case Kind::Children:
        break;
      case Kind::Name:
      case Kind::Number:
        // The reply key is passed as well because scanWarehouseRow reads joined values by it:
        // "accountInventoryTxt", "soldTxt" and "differenceTxt" all come from a column
        // accountCardTxt and could not be told apart by that name.
        cols += org::joinedValueColumn(joined(joins, f.alias), f.alias, f.column, f.key, f.kind == Kind::Number) + ", ";
        break;
      default:
        cols += fmt::format("g.{}, ", quote_ident(std::string(f.column)));
    }
  }
  // Whether a row has children, not how many: a root of thousands reads one.
  cols +=
      "IIF(EXISTS (SELECT 1 FROM \"warehouse\" ch WHERE ch.\"warehouseParentId\" = g.\"warehouseId\" "
      "AND ch.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE), 1, 0) AS \"children\" FROM \"warehouse\" g "
      "LEFT JOIN \"warehouse\" p ON p.\"warehouseId\" = g.\"warehouseParentId\" "
      "AND p.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE";
  for (const auto& j : kJoins) {
    // Must agree with the select list above: both go by the same flags, so a name is not taken
    // from a table that was left out of the FROM clause.
    if (joins.*j.present) cols += org::liveNameJoin({j.alias, j.table, j.on, j.extra});
  }
  return cols;
}

// Reads values by name, not by position, so it depends on the names warehouseColumns gives, not on
// their order.
ojson scanWarehouseRow(const db::Row& r) {
  ojson j = ojson::object();
  for (const auto& f : kRow) {
    const std::string key(f.key);
    // An own column is found by its column name, a joined one by its reply key: "warehouseTxt"
    // gives the warehouse's name, "parentTxt" the parent's.
    const std::string c = f.alias.empty() ? std::string(f.column) : key;
    switch (f.kind) {
      case Kind::ID: {
        auto v = r.opt_int64(c);
        // A missing reference stays null in the reply, while a NULL text becomes an empty string.
        j[key] = v ? ojson(*v) : ojson(nullptr);
        break;
      }
      case Kind::Text:
      case Kind::Name:
        j[key] = r.opt_string(c).value_or("");
        break;
      case Kind::Flag:
        // A stored NULL takes the field's own default: isActive reads as true,
        // isActiveReorderPoint as false.
        j[key] = r.opt_bool(c).value_or(f.absent);
        break;
      case Kind::Number:
        j[key] = r.opt_decimal(c).value_or(core::Decimal()).to_double();
        break;
      case Kind::Date:
        j[key] = org::accountDateText(r, c);
        break;
      case Kind::Children:
        j[key] = r.get_int64("children") > 0;
        break;
    }
  }
  return j;
}

// Compares without regard to case, among live rows. excludeID keeps the edited row from clashing
// with its own name; a new warehouse passes 0. The name is cut to 222 bytes, which is at most 222
// characters, so the cast cannot fail on a long one; such a name is compared by its beginning.
bool warehouseNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"warehouse\" WHERE LOWER(\"warehouseTxt\") = "
                          "LOWER(CAST(? AS VARCHAR(222))) AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND \"warehouseId\" <> ?",
                          {core::text::cut_bytes(name, 222), excludeID});
  return row && row->get_int64(0) > 0;
}

// The written columns, in table order.
std::vector<std::pair<std::string, db::Value>> writeColumns(const WarehouseWrite& w) {
  const R& t = w.Texts;
  std::vector<std::pair<std::string, db::Value>> cols = {
      {"warehouseCode", t.Code},
      {"warehouseTxt", t.Txt},
      {"warehouseTxt2", t.Txt2},
      {"warehouseIsActive", w.IsActive},
      {"warehouseImageId", w.ImageID},
      {"warehouseType", t.Type},
      {"warehouseParentId", w.ParentID},
      {"warehousePhone1", t.Phone1},
      {"warehousePhone2", t.Phone2},
      {"warehouseCountryId", w.CountryID},
      {"warehouseAddress", t.Address},
      {"warehouseLatitude", t.Latitude},
      {"warehouseLongitude", t.Longitude},
      {"warehouseNotes", t.Notes},
      {"warehouseDate", org::accountDateValue(w.Date)},
      {"warehouseAccountInventoryId", w.AccountInventoryID},
      {"warehouseSoldId", w.SoldID},
      {"warehouseDifferenceId", w.DifferenceID},
      {"warehouseCostCenterId", w.CostCenterID},
      {"warehouseKeeperAccountID", w.KeeperAccountID},
      {"warehouseisActiveReorderPoint", w.IsActiveReorderPoint},
  };
  // Left out when the body had no "branchId": an update then keeps the stored branch, and an
  // insert leaves it NULL.
  if (w.BranchGiven) cols.emplace_back("warehouseBranchId", w.BranchID);
  return cols;
}

// The item of a write whose reload failed: only what the request gave.
ojson partialItem(int64_t id, const WarehouseWrite& w) {
  return ojson{{"id", id},
               {"txt", w.Texts.Txt},
               {"code", w.Texts.Code},
               {"txt2", w.Texts.Txt2},
               {"isActive", w.IsActive},
               {"type", w.Texts.Type}};
}

}  // namespace

const handler::LiveUnique& warehouseCodeRule() {
  // Refuses with 409, the status normalizeWarehouseWrite uses for a taken code, so the answer is
  // the same whether the check or the write itself finds the duplicate.
  static const handler::LiveUnique rule = handler::liveCodeRule(warehouseCodeSpec(), 409);
  return rule;
}

// One live warehouse of a name and of a code, as the write's checks compare
// (another row's code is a 409 here).
const handler::LiveUnique& warehouseNameRule() {
  static const handler::LiveUnique rule = handler::liveNameRule("warehouse", "warehouseTxt", "warehouseIsDeleted");
  return rule;
}

// Checks shape only, without the database. A body that is not an object, or a field its reader
// refuses, gives nothing at all instead of a half-filled request.
std::optional<WarehouseWriteRequest> WarehouseWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  WarehouseWriteRequest r;
  for (const auto& f : kTexts) {
    if (!handler::readText(body, f.key, r.*f.member)) return std::nullopt;
  }
  for (const auto& f : kIDs) {
    if (!handler::readInt(body, f.key, r.*f.member)) return std::nullopt;
  }
  // Goes by the key's presence, not its value: "branchId": null counts as given and the column is
  // written, while a body without the key leaves the branch alone.
  r.BranchGiven = body.contains("branchId");
  // Both flags stay optional here, so that a missing one can be told from false until
  // normalizeWarehouseWrite fills in the default.
  if (!handler::readBool(body, "isActive", r.IsActive) ||
      !handler::readBool(body, "isActiveReorderPoint", r.IsActiveReorderPoint)) {
    return std::nullopt;
  }
  return r;
}

// The list's indexes without the rest of the schema work. ensureWarehouseSchema asks for the tree
// indexes too, but the index of deleted rows is requested here alone.
void ensureWarehouseListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  org::ensureTreeListIndexes(ctx, db, "warehouse");
  // The deleted rows alone: a search's count from the text index takes
  // them off without reading the matches.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_warehouse_gone", "warehouse",
                                 org::deletedRowsIndexDDL("warehouse", "warehouseIsDeleted"));
}

void ensureWarehouseSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // Comes first because the column, the indexes and the unique rules below all need the table.
  org::createTableIfMissing(
      ctx, db, "warehouse",
      "CREATE TABLE \"warehouse\" ("
      "\"warehouseId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
      "\"warehouseCode\" VARCHAR(222), \"warehouseTxt\" VARCHAR(222), \"warehouseTxt2\" VARCHAR(222), "
      "\"warehouseIsActive\" BOOLEAN, \"warehouseImageId\" INTEGER, \"warehouseImagePath\" VARCHAR(222), "
      "\"warehouseType\" VARCHAR(222), \"warehouseParentId\" INTEGER, \"warehouseBranchId\" INTEGER, "
      "\"warehousePhone1\" VARCHAR(222), \"warehousePhone2\" VARCHAR(222), \"warehouseCountryId\" INTEGER, "
      "\"warehouseAddress\" VARCHAR(222), \"warehouseLatitude\" VARCHAR(222), \"warehouseLongitude\" VARCHAR(222), "
      "\"warehouseNotes\" VARCHAR(222), \"warehouseDate\" TIMESTAMP, \"warehouseAccountInventoryId\" INTEGER, "
      "\"warehouseSoldId\" INTEGER, \"warehouseDifferenceId\" INTEGER, \"warehouseCostCenterId\" INTEGER, "
      "\"warehouseKeeperAccountID\" INTEGER, \"warehouseisActiveReorderPoint\" BOOLEAN, "
      "\"warehouseIsDeleted\" BOOLEAN, \"warehouseUserId\" INTEGER, "
      "\"warehouseDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
      "CONSTRAINT \"PK_warehouse\" PRIMARY KEY (\"warehouseId\"))");
  // A table created just above already has this column; the step serves databases whose table
  // existed before without it.
  db::ensureColumn(ctx, db, "warehouse", "warehouseBranchId", "INTEGER");
  // Every list row counts its live children: without this a page of a large
  // tree reads the whole table for each row. It only speeds reads up, so a
  // table that cannot take it is read without it.
  constexpr std::string_view kParentIndex =
      "CREATE INDEX \"IX_warehouse_warehouseParentId\" ON \"warehouse\" (\"warehouseParentId\")";
  db::ensureIndexOncePerDatabase(ctx, db, "IX_warehouse_warehouseParentId", "warehouse", kParentIndex);
  handler::ensureLiveUnique(ctx, db, warehouseNameRule());
  handler::ensureLiveUnique(ctx, db, warehouseCodeRule());
  org::ensureTreeListIndexes(ctx, db, "warehouse");
}

// The keeper is a row of "account", not of "accountCard" like the three cards, and has its own
// error code.
std::optional<int64_t> validateWarehouseKeeper(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "account", id, ErrInvalidKeeper);
}

// The inventory, sold and difference cards all pass through here, so the three follow one rule.
std::optional<int64_t> validateWarehouseAccountCard(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return ledger::validateAccountCardRef(ctx, tx, id);
}

std::optional<int64_t> validateWarehouseCostCenter(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return ledger::validateCostCenterRef(ctx, tx, id);
}

std::optional<int64_t> normalizeWarehouseParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                                int64_t id) {
  return org::normalizeTreeParent(ctx, tx, "warehouse", parentID, id);
}

// The first failure throws, so the order decides which error the user sees: name, code, parent,
// then the other references. id is 0 for a new warehouse. Run it on the transaction that then
// writes, so that the checks and the write belong together.
WarehouseWrite normalizeWarehouseWrite(const core::Context& ctx, db::Tx& tx, int64_t id,
                                       const WarehouseWriteRequest& req) {
  WarehouseWrite w;
  for (const auto& f : kTexts) w.Texts.*f.member = trimmed(req.*f.member);
  const R& t = w.Texts;
  // Tested after trimming, so a name of spaces alone counts as missing.
  if (t.Txt.empty()) org::fail(org::ErrNameRequired);
  if (warehouseNameExists(ctx, tx, t.Txt, id)) org::fail(org::ErrNameExists);
  // Another row's code is a conflict here, as a name is.
  if (handler::entityCodeExists(ctx, tx, warehouseCodeSpec(), t.Code, id)) {
    throw core::Error::refusal(codes::kCodeExistsAt409);
  }
  w.ParentID = normalizeWarehouseParent(ctx, tx, req.ParentID, id);
  w.CountryID = org::validateCountryRef(ctx, tx, req.CountryID);
  w.AccountInventoryID = validateWarehouseAccountCard(ctx, tx, req.AccountInventoryID);
  w.SoldID = validateWarehouseAccountCard(ctx, tx, req.SoldID);
  w.DifferenceID = validateWarehouseAccountCard(ctx, tx, req.DifferenceID);
  // Runs after the user's cards are validated and for new rows alone: on an update, a card left
  // empty stays empty. With only soldId given, for example, that card is kept and the inventory
  // and cost of sales defaults are looked up.
  if (id == 0) {
    // A new warehouse takes the cards its postings would fall back to, so
    // that its screen shows them; a card the user chose stays.
    using ledger::WarehouseCard;
    if (!w.AccountInventoryID)
      w.AccountInventoryID = ledger::lookupWarehouseDefaultCard(ctx, tx, WarehouseCard::Inventory);
    if (!w.SoldID) w.SoldID = ledger::lookupWarehouseDefaultCard(ctx, tx, WarehouseCard::Revenue);
    if (!w.DifferenceID) w.DifferenceID = ledger::lookupWarehouseDefaultCard(ctx, tx, WarehouseCard::CostOfSales);
  }
  w.CostCenterID = validateWarehouseCostCenter(ctx, tx, req.CostCenterID);
  w.KeeperAccountID = validateWarehouseKeeper(ctx, tx, req.KeeperAccountID);
  w.BranchGiven = req.BranchGiven;
  if (w.BranchGiven) w.BranchID = handler::validateBranchRef(ctx, tx, req.BranchID);
  w.Date = core::parseAccountDate(t.Date);
  // A flag missing from the body becomes true, on an update as on a create; to keep a warehouse
  // inactive, the request has to send false each time.
  w.IsActive = req.IsActive.value_or(true);
  w.IsActiveReorderPoint = req.IsActiveReorderPoint.value_or(true);
  // An image id that is missing, 0 or negative leaves the write's id unset.
  if (req.ImageID && *req.ImageID > 0) w.ImageID = req.ImageID;
  return w;
}

// Probe the same database the later transaction runs on: a flag set for a table it lacks would
// make each SELECT built from the joins fail.
WarehouseJoins warehouseJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  WarehouseJoins joins;
  for (const auto& j : kJoins) joins.*j.present = db::tableExists(ctx, db, j.table);
  joins.Branch = db::tableExists(ctx, db, "branch");
  return joins;
}

std::optional<ojson> loadWarehouseRow(const core::Context& ctx, db::Tx& tx, const WarehouseJoins& joins, int64_t id) {
  // The key column is a 32-bit INTEGER, so an id beyond it cannot belong to a row; it is answered
  // as not found before it reaches the database.
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  auto row = tx.query_row(ctx,
                          "SELECT " + warehouseColumns(joins) +
                              " WHERE g.\"warehouseId\" = ? AND g.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
  if (!row) return std::nullopt;
  return scanWarehouseRow(*row);
}

WarehouseListPage listWarehouses(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                 const WarehouseJoins& joins, const http::ListQuery& query,
                                 const std::optional<std::string>& parentFilter, std::string_view branchFilter) {
  WarehouseListPage page;
  page.Query = query;
  // An alias of the page's own copy, so whatever applySortKey changes goes back to the caller in
  // page.Query while the query passed in stays as it was.
  http::ListQuery& q = page.Query;
  // COALESCE makes rows without a code or a live parent sort as empty text instead of by the
  // database's placing of NULL.
  const org::SortKey keys[] = {{"txt", "txt", "g.\"warehouseTxt\""},
                               {"code", "code", "COALESCE(g.\"warehouseCode\", '')"},
                               {"parent", "parent", "COALESCE(p.\"warehouseTxt\", '')"}};

  org::applySortKey(q, keys, "g.\"warehouseId\"");

  std::string where;
  std::vector<db::Value> params;
  org::appendTreeParentFilter(where, params, "g.\"warehouseParentId\"", parentFilter);
  const std::string_view branch = core::text::trim_space(branchFilter);
  // A blank filter lists every branch's warehouses. Otherwise it keeps those of the branch, those
  // with no branch, and the branch's default warehouse even when that belongs elsewhere. Text that
  // is no number, or an id below 1, is refused.
  if (!branch.empty()) {
    const auto id = core::text::parse_int64(branch);
    if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidBranch);
    // An id too large for the INTEGER column, such as 3000000000, becomes 0, which the check above
    // does not accept as a branch. The filter then comes down to the warehouses without a branch,
    // and the database is spared a conversion error.
    const int64_t b = org::fitsIntegerKey(*id) ? *id : 0;
    where += " AND (g.\"warehouseBranchId\" = ? OR g.\"warehouseBranchId\" IS NULL";
    // Values are bound by position, so each must be added in the order of its question mark, after
    // those of the parent filter. The branch id goes in twice when the default warehouse is
    // compared too.
    params.emplace_back(b);
    if (joins.Branch) {
      where +=
          " OR g.\"warehouseId\" IN (SELECT b.\"branchDefaultWarehouseId\" FROM \"branch\" b "
          "WHERE b.\"branchId\" = ? AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE)";
      params.emplace_back(b);
    }
    where += ")";
  }
  // The page's ids first (searched in code and names); the references
  // joined for the page's rows only.
  const org::TreeListPage ids = org::treeListPage(ctx, db, tx, "warehouse", q, where, params, true);
  page.TotalCount = ids.TotalCount;
  page.CountDue = ids.CountDue;
  page.SearchToKeep = ids.SearchToKeep;
  page.SearchCountDue = ids.SearchCountDue;
  page.SearchIndexDue = ids.SearchIndexDue;
  // The {ids} mark stands for the page's ids. An IN list promises no order, so the rows have to be
  // put back in the order of ids.Ids to keep the page's sorting.
  org::appendRowsInIdOrder(ctx, tx, "SELECT " + warehouseColumns(joins) + " WHERE g.\"warehouseId\" IN ({ids})",
                           ids.Ids, scanWarehouseRow, page.Items);
  return page;
}

ojson createWarehouse(const core::Context& ctx, db::Tx& tx, const WarehouseJoins& joins, int64_t userID,
                      const WarehouseWrite& w) {
  std::string cols, marks;
  std::vector<db::Value> values;
  // Columns, marks and values grow together. Without a branch there are 21 of each; the user id
  // added after the loop is the 22nd value, for the mark that follows FALSE.
  for (auto& [c, v] : writeColumns(w)) {
    cols += quote_ident(c) + ", ";
    marks += "?, ";
    values.push_back(std::move(v));
  }
  values.push_back(org::userOrNull(userID));
  // The checks in normalizeWarehouseWrite cannot see a name or code that another open transaction
  // has not committed yet, so the write itself is guarded by the same two rules.
  const int64_t id = handler::refusingLiveDuplicates(tx, {&warehouseNameRule(), &warehouseCodeRule()}, [&] {
    return tx
        .query_row(ctx,
                   "INSERT INTO \"warehouse\" (" + cols +
                       "\"warehouseIsDeleted\", \"warehouseUserId\", \"warehouseDateTime\") VALUES (" + marks +
                       "FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"warehouseId\"",
                   values)
        ->get_int64(0);
  });
  // Read back so that the reply carries the joined names and the values as stored, default cards
  // included.
  auto item = loadWarehouseRow(ctx, tx, joins, id);
  return item ? std::move(*item) : partialItem(0, w);
}

ojson updateWarehouse(const core::Context& ctx, db::Tx& tx, const WarehouseJoins& joins, int64_t userID, int64_t id,
                      const WarehouseWrite& w) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  std::string sets;
  std::vector<db::Value> values;
  for (auto& [c, v] : writeColumns(w)) {
    sets += quote_ident(c) + " = ?, ";
    values.push_back(std::move(v));
  }
  // The order matters: the user id fills the mark after the column list and the id the one in the
  // WHERE clause, so both follow the columns' values.
  values.push_back(org::userOrNull(userID));
  values.emplace_back(id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&warehouseNameRule(), &warehouseCodeRule()}, [&] {
    return tx.exec(ctx,
                   "UPDATE \"warehouse\" SET " + sets +
                       "\"warehouseUserId\" = ?, \"warehouseDateTime\" = CURRENT_TIMESTAMP "
                       "WHERE \"warehouseId\" = ? AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE",
                   values);
  });
  // No row changed means that the id does not exist or its warehouse is already deleted; both are
  // answered as not found.
  if (n == 0) org::fail(org::ErrNotFound);
  auto item = loadWarehouseRow(ctx, tx, joins, id);
  return item ? std::move(*item) : partialItem(id, w);
}

void deleteWarehouse(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  // Live children are refused first because the row is only marked deleted: they would keep its id
  // as their parent, while the parent join in warehouseColumns skips deleted rows and would show
  // no name for it.
  if (org::countLiveChildren(ctx, tx, "warehouse", id) > 0) org::fail(org::ErrHasChildren);
  org::softDeleteLiveRow(ctx, tx, "warehouse", userID, id);
}

}  // namespace qorvan::stock

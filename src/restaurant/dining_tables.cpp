/*
 * Reads, checks and stores dining tables and dining floors, deleting them only by a flag that the
 * queries here filter on. A write passes through three stages: fromJSON checks the types of the
 * body, the normalize functions trim the values and check them against the database, and create or
 * update stores the result. Names and codes are checked by query while normalizing and again by
 * the live-unique rules around the statement. Everything but the schema setup runs in the caller's
 * transaction. Both lists share one routine that counts first and then reads the page.
 */
#include "restaurant/dining_tables.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "handler/core_module.hpp"
#include "handler/live_unique.hpp"
#include "handler/package_tables.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "restaurant/codes.hpp"

namespace qorvan::restaurant {
namespace {

using core::text::trimmed;

// Being noreturn matters to callers such as resolveDiningTableFloor, which reads the row straight
// after the branch that refuses a missing one.
[[noreturn]] void refuse(std::string_view code, int status = 400) {
  throw core::Error::refusal(status, std::string(code));
}

// Zero and negative numbers count as not given, so a request with seats 0 stores NULL rather than
// 0.
std::optional<int64_t> positive(std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; }

// Both ends are allowed: 0 and 100 pass, 100.5 and -1 are refused. A coordinate without a value
// passes, and each caller decides what its absence means.
void checkLayout(const std::optional<core::Decimal>& x, const std::optional<core::Decimal>& y) {
  for (const auto* v : {&x, &y}) {
    if (*v && (**v < core::Decimal::from_int(0) || **v > core::Decimal::from_int(100))) refuse(ErrLayoutOutOfRange);
  }
}

// The bound NULL has two meanings: updateDiningTable keeps the stored coordinate for it, while
// patchDiningTableLayout writes the NULL.
db::Value decimalOrNull(const std::optional<core::Decimal>& v) { return v ? db::Value(*v) : db::Value(); }

// The match is exact, so "True" or " 1" leaves the filter off.
bool isTrue(std::string_view v) { return v == "1" || v == "true"; }

// A query's id filter: an integer of at least 1, else none.
std::optional<int64_t> idFilter(std::string_view text) {
  // Text that is no usable id switches the filter off instead of failing: " 12 " filters by 12,
  // while "0" and "abc" list the rows of every branch or floor.
  auto v = core::text::parse_int64(core::text::trim_space(text));
  return v && *v >= 1 ? v : std::nullopt;
}

// The deleted tests of branch, zone and floor stand in the ON clauses, so a table whose zone was
// deleted stays in the list with an empty zone text. In WHERE they would hide the table.
constexpr const char* kTableFrom =
    " FROM \"diningTable\" t"
    " LEFT JOIN \"branch\" b ON b.\"branchId\" = t.\"diningTableBranchId\" AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE"
    " LEFT JOIN \"diningTableZone\" z ON z.\"diningTableZoneId\" = t.\"diningTableZoneId\""
    " AND z.\"diningTableZoneIsDeleted\" IS DISTINCT FROM TRUE"
    " LEFT JOIN \"diningFloor\" f ON f.\"diningFloorId\" = t.\"diningTableFloorRefId\""
    " AND f.\"diningFloorIsDeleted\" IS DISTINCT FROM TRUE";

// scanDiningTableRow reads these by name, so their order is free, but a column it asks for must
// stay in this list.
constexpr const char* kTableColumns =
    "t.\"diningTableId\", t.\"diningTableCode\", t.\"diningTableTxt\", t.\"diningTableTxt2\", "
    "t.\"diningTableNumber\", t.\"diningTableBranchId\", b.\"branchTxt\", t.\"diningTableZoneId\", "
    "z.\"diningTableZoneTxt\", t.\"diningTableSeats\", t.\"diningTableShape\", t.\"diningTableSortOrder\", "
    "t.\"diningTableFloorRefId\", f.\"diningFloorTxt\", t.\"diningTableFloor\", t.\"diningTableMinGuests\", "
    "t.\"diningTableMaxGuests\", t.\"diningTableIsReservable\", t.\"diningTableIsMergeable\", "
    "t.\"diningTableIsActive\", t.\"diningTableNotes\", t.\"diningTableLayoutX\", t.\"diningTableLayoutY\"";

// This opens the WHERE clause, so whatever a caller appends has to start with AND or be an ORDER
// BY.
constexpr const char* kTableLive = " WHERE t.\"diningTableIsDeleted\" IS DISTINCT FROM TRUE";

nlohmann::json scanDiningTableRow(const db::Row& r) {
  const auto text = [&](std::string_view c) { return r.opt_string(c).value_or(""); };
  const std::string floorTxt = text("diningFloorTxt");
  const std::string shownFloor(core::text::trim_space(floorTxt));
  // A missing coordinate becomes null and not 0, because 0 is a valid position at the edge of the
  // layout.
  const auto coordinate = [&](std::string_view c) {
    auto v = r.opt_decimal(c);
    return v ? nlohmann::json(v->to_double()) : nlohmann::json(nullptr);
  };
  // A floor without a live row (none or deleted) shows the stored text.
  const bool linked = r.opt_int64("diningTableFloorRefId").value_or(0) > 0;
  // floorTxt is the linked floor's name as stored, floor the text to show. With floor id 3 named "
  // Hall ", floor is "Hall"; once floor 3 is deleted, floorTxt is empty and floor falls back to
  // the text kept on the table. A NULL isActive reads as true, in line with the activeOnly filter.
  return {
      {"id", r.get_int64("diningTableId")},
      {"code", text("diningTableCode")},
      {"txt", text("diningTableTxt")},
      {"txt2", text("diningTableTxt2")},
      {"number", text("diningTableNumber")},
      {"branchId", core::idOrNull(r.opt_int64("diningTableBranchId"))},
      {"branchTxt", text("branchTxt")},
      {"zoneId", core::idOrNull(r.opt_int64("diningTableZoneId"))},
      {"zoneTxt", text("diningTableZoneTxt")},
      {"seats", core::idOrNull(r.opt_int64("diningTableSeats"))},
      {"shape", text("diningTableShape")},
      {"sortOrder", r.opt_int64("diningTableSortOrder").value_or(0)},
      {"floorId", core::idOrNull(r.opt_int64("diningTableFloorRefId"))},
      {"floorTxt", linked ? floorTxt : std::string()},
      {"floor", linked && !shownFloor.empty() ? shownFloor : text("diningTableFloor")},
      {"minGuests", core::idOrNull(r.opt_int64("diningTableMinGuests"))},
      {"maxGuests", core::idOrNull(r.opt_int64("diningTableMaxGuests"))},
      {"isReservable", r.opt_bool("diningTableIsReservable").value_or(false)},
      {"isMergeable", r.opt_bool("diningTableIsMergeable").value_or(false)},
      {"isActive", r.opt_bool("diningTableIsActive").value_or(true)},
      {"notes", text("diningTableNotes")},
      {"layoutX", coordinate("diningTableLayoutX")},
      {"layoutY", coordinate("diningTableLayoutY")},
  };
}

// The 17 columns a write stores, coordinates apart, in kTableWriteColumns order.
constexpr const char* kTableWriteColumns =
    "\"diningTableCode\", \"diningTableTxt\", \"diningTableTxt2\", \"diningTableNumber\", "
    "\"diningTableBranchId\", \"diningTableZoneId\", \"diningTableSeats\", \"diningTableShape\", "
    "\"diningTableSortOrder\", \"diningTableFloorRefId\", \"diningTableFloor\", \"diningTableMinGuests\", "
    "\"diningTableMaxGuests\", \"diningTableIsReservable\", \"diningTableIsMergeable\", "
    "\"diningTableIsActive\", \"diningTableNotes\"";

// Values and columns are matched by position alone, so a new column needs its place in both lists.
// Create and update append the coordinates, the writer and any key values after these.
std::vector<db::Value> tableWriteParams(const DiningTableWrite& w) {
  return {w.code,      w.txt,          w.txt2,        w.number,     w.branchId, w.zoneId,
          w.seats,     w.shape,        w.sortOrder,   w.floorRefId, w.floorTxt, w.minGuests,
          w.maxGuests, w.isReservable, w.isMergeable, w.isActive,   w.notes};
}

// "a = ?, b = ?, ..." of the write columns.
std::string tableAssignments() {
  // Cuts the column list at each comma and space, so the list must keep exactly that separator.
  // Deriving the assignments from the same constant as the INSERT keeps both statements in one
  // order, the one tableWriteParams follows.
  std::string out;
  std::string_view cols = kTableWriteColumns;
  while (!cols.empty()) {
    const std::size_t comma = cols.find(", ");
    const std::string_view col = cols.substr(0, comma);
    out += fmt::format("{}{} = ?", out.empty() ? "" : ", ", col);
    // After the last column no separator is found, and the empty view ends the loop.
    cols = comma == std::string_view::npos ? std::string_view() : cols.substr(comma + 2);
  }
  return out;
}

// where holds everything after the joins, an ORDER BY included; with several matches that order
// decides which row FIRST 1 returns.
std::optional<nlohmann::json> tableRowWhere(const core::Context& ctx, db::Tx& tx, const std::string& where,
                                            const db::Params& params) {
  auto row = tx.query_row(ctx, fmt::format("SELECT FIRST 1 {}{}{}", kTableColumns, kTableFrom, where), params);
  if (!row) return std::nullopt;
  return scanDiningTableRow(*row);
}

// Whether the live table of the branch exists.
bool liveTableOfBranch(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t branchID) {
  // An id that does not fit the key is answered as not found before it is bound to a query.
  if (!org::fitsIntegerKey(id)) return false;
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"diningTable\" WHERE \"diningTableId\" = ? AND "
                          "\"diningTableBranchId\" = ? AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
                          {id, branchID});
  return row && row->get_int64(0) > 0;
}

nlohmann::json tableReadBack(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // The row has been written by now. Throwing here would report a finished write as failed, so the
  // failure is logged and the reply holds the id alone.
  try {
    return loadDiningTableRow(ctx, tx, id, {});
  } catch (const std::exception& e) {
    core::log_warn("dining table {}: written, read back failed: {}", id, e.what());
    return {{"id", id}};
  }
}

constexpr const char* kFloorFrom =
    " FROM \"diningFloor\" f LEFT JOIN \"branch\" b ON b.\"branchId\" = f.\"diningFloorBranchId\" "
    "AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE";
// The last column counts the live tables linked to the floor. scanDiningFloorRow reports it, and
// deleteDiningFloor selects it by its alias to refuse a floor still in use.
constexpr const char* kFloorColumns =
    "f.\"diningFloorId\", f.\"diningFloorCode\", f.\"diningFloorTxt\", f.\"diningFloorTxt2\", "
    "f.\"diningFloorBranchId\", b.\"branchTxt\", f.\"diningFloorSortOrder\", f.\"diningFloorIsActive\", "
    "f.\"diningFloorNotes\", (SELECT COUNT(*) FROM \"diningTable\" t WHERE t.\"diningTableFloorRefId\" = "
    "f.\"diningFloorId\" AND t.\"diningTableIsDeleted\" IS DISTINCT FROM TRUE) AS \"tables\"";
constexpr const char* kFloorLive = " WHERE f.\"diningFloorIsDeleted\" IS DISTINCT FROM TRUE";
// A floor of the branch, or one without branch: those the list shows.
constexpr const char* kFloorOfBranch =
    " AND (f.\"diningFloorBranchId\" IS NULL OR f.\"diningFloorBranchId\" <= 0 OR f.\"diningFloorBranchId\" = ?)";

nlohmann::json scanDiningFloorRow(const db::Row& r) {
  const auto text = [&](std::string_view c) { return r.opt_string(c).value_or(""); };
  return {
      {"id", r.get_int64("diningFloorId")},
      {"code", text("diningFloorCode")},
      {"txt", text("diningFloorTxt")},
      {"txt2", text("diningFloorTxt2")},
      {"branchId", core::idOrNull(r.opt_int64("diningFloorBranchId"))},
      {"branchTxt", text("branchTxt")},
      {"sortOrder", r.opt_int64("diningFloorSortOrder").value_or(0)},
      {"isActive", r.opt_bool("diningFloorIsActive").value_or(true)},
      {"notes", text("diningFloorNotes")},
      {"tables", r.opt_int64("tables").value_or(0)},
  };
}

std::optional<nlohmann::json> loadDiningFloorRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  auto row =
      tx.query_row(ctx, fmt::format("SELECT {}{}{} AND f.\"diningFloorId\" = ?", kFloorColumns, kFloorFrom, kFloorLive),
                   {id});
  if (!row) return std::nullopt;
  return scanDiningFloorRow(*row);
}

// The fallback answers both a failed read and a row that is not found, so a write already done is
// not reported as an error.
nlohmann::json floorReadBack(const core::Context& ctx, db::Tx& tx, int64_t id, nlohmann::json fallback) {
  try {
    if (auto row = loadDiningFloorRow(ctx, tx, id)) return std::move(*row);
  } catch (const std::exception& e) {
    core::log_warn("dining floor {}: written, read back failed: {}", id, e.what());
  }
  return fallback;
}

// "nameExists" when a live row of the master (of any branch) other than
// ownID has the name in any letter case.
void rejectLiveName(const core::Context& ctx, db::Tx& tx, std::string_view table, const std::string& name,
                    int64_t ownID) {
  const std::string t(table);
  // The column names are built from the table's: "diningFloor" gives "diningFloorTxt",
  // "diningFloorId" and "diningFloorIsDeleted". The cast gives the parameter a type, which
  // Firebird cannot work out inside LOWER. Leaving out ownID lets a row keep its own name on
  // update.
  auto taken = tx.query_row(ctx,
                            fmt::format("SELECT COUNT(*) FROM {} WHERE LOWER({}) = LOWER(CAST(? AS VARCHAR(222))) "
                                        "AND {} <> ? AND {} IS DISTINCT FROM TRUE",
                                        db::quote_ident(t), db::quote_ident(t + "Txt"), db::quote_ident(t + "Id"),
                                        db::quote_ident(t + "IsDeleted")),
                            {name, ownID});
  if (taken && taken->get_int64(0) > 0) handler::fail(org::ErrNameExists);
}

// Counts the rows of the conditions, then reads the page (all: every row).
void readListPage(const core::Context& ctx, db::Tx& tx, DiningListPage& page, std::string_view columns,
                  std::string_view from, const std::string& where, std::string_view orderBy,
                  const std::vector<db::Value>& params, nlohmann::json (*scan)(const db::Row&)) {
  // The count comes first because applyListAll needs the total before the page is cut. COUNT
  // without grouping yields exactly one row, also when nothing matches, so the result is read
  // without a test.
  page.totalCount = tx.query_row(ctx, fmt::format("SELECT COUNT(*){}{}", from, where), params)->get_int64(0);
  http::applyListAll(page.query, page.totalCount);
  // The conditions of where come before the paging in the SQL, so listPageParams starts from the
  // same params that the count used.
  db::Rows rows = tx.query(ctx, org::listPageSQL(page.query, fmt::format("{}{}", columns, from), where, orderBy),
                           org::listPageParams(page.query, params));
  while (rows.next()) page.items.push_back(scan(rows));
}

}  // namespace

// The static is built on the first call, after the code spec it is made from, so no order of
// initialization between source files is involved. The other rule and spec functions use the same
// pattern.
const handler::LiveUnique& diningFloorCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(diningFloorCodeSpec(), 409);
  return r;
}

const handler::LiveUnique& diningFloorNameRule() {
  static const handler::LiveUnique r = handler::liveNameRule("diningFloor", "diningFloorTxt", "diningFloorIsDeleted");
  return r;
}

const handler::LiveUnique& diningTableCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(diningTableCodeSpec(), 409);
  return r;
}

const handler::LiveUnique& diningTableNameRule() {
  static const handler::LiveUnique r = handler::liveNameRule("diningTable", "diningTableTxt", "diningTableIsDeleted");
  return r;
}

const handler::PrefixedCodeSpec& diningTableCodeSpec() {
  // codeSpecOf must know this name, since its pointer is dereferenced at once.
  static const handler::PrefixedCodeSpec& codes = *handler::codeSpecOf("diningTable");
  return codes;
}
const handler::PrefixedCodeSpec& diningFloorCodeSpec() {
  static const handler::PrefixedCodeSpec& codes = *handler::codeSpecOf("diningFloor");
  return codes;
}

void ensureDiningMasterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The tables have to exist before the uniqueness rules can be set up on their columns, so this
  // call stays ahead of the loop.
  ensureRestaurantOpsSchema(ctx, db);
  for (const auto* rule :
       {&diningTableNameRule(), &diningTableCodeRule(), &diningFloorNameRule(), &diningFloorCodeRule()})
    handler::ensureLiveUnique(ctx, db, *rule);
}

// Judges only whether the fields can be read as their types; ranges, references and duplicates
// wait for normalizeDiningTableWrite. The first unreadable field ends the chain, and the
// half-filled request is dropped for nullopt.
std::optional<DiningTableWriteRequest> DiningTableWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  DiningTableWriteRequest r;
  using handler::readBool, handler::readInteger, handler::readText;
  const bool ok = readText(body, "code", r.code) && readText(body, "txt", r.txt) && readText(body, "txt2", r.txt2) &&
                  readText(body, "number", r.number) && readText(body, "shape", r.shape) &&
                  readText(body, "floor", r.floor) && readText(body, "notes", r.notes) &&
                  readInteger(body, "branchId", r.branchId) && readInteger(body, "zoneId", r.zoneId) &&
                  readInteger(body, "seats", r.seats) && readInteger(body, "sortOrder", r.sortOrder) &&
                  readInteger(body, "floorId", r.floorId) && readInteger(body, "minGuests", r.minGuests) &&
                  readInteger(body, "maxGuests", r.maxGuests) && readBool(body, "isReservable", r.isReservable) &&
                  readBool(body, "isMergeable", r.isMergeable) && readBool(body, "isActive", r.isActive) &&
                  handler::readDecimal(body, "layoutX", r.layoutX) && handler::readDecimal(body, "layoutY", r.layoutY);
  if (!ok) return std::nullopt;
  return r;
}

// The range of 0 to 100 is not tested here but in patchDiningTableLayout.
std::optional<DiningTableLayout> DiningTableLayout::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  DiningTableLayout l;
  if (!handler::readDecimal(body, "layoutX", l.layoutX) || !handler::readDecimal(body, "layoutY", l.layoutY))
    return std::nullopt;
  return l;
}

std::optional<int64_t> validateOptionalBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return handler::validateBranchRef(ctx, tx, id);
}

// A positive floor id wins, and the floor text is then ignored. Otherwise the text is looked up
// among the live floors. The result pairs an optional link with the text to store on the table.
DiningFloorLink resolveDiningTableFloor(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> floorId,
                                        std::string_view floor, int64_t branchID) {
  if (floorId && *floorId > 0) {
    if (!org::fitsIntegerKey(*floorId)) refuse(ErrInvalidFloor);
    auto row = tx.query_row(ctx,
                            "SELECT \"diningFloorTxt\", \"diningFloorBranchId\" FROM \"diningFloor\" "
                            "WHERE \"diningFloorId\" = ? AND \"diningFloorIsDeleted\" IS DISTINCT FROM TRUE",
                            {*floorId});
    if (!row) refuse(ErrInvalidFloor);
    const auto floorBranch = positive(row->opt_int64(1));
    // A floor without a branch, stored as NULL or as a number below 1, may be used by tables of
    // any branch; one with a branch only by tables of that branch.
    if (floorBranch && *floorBranch != branchID) refuse(ErrBranchMismatch);
    return {*floorId, trimmed(row->opt_string(0).value_or(""))};
  }
  std::string text = trimmed(floor);
  // With neither id nor text the result is empty, so an update that names no floor removes the
  // table's link and text.
  if (text.empty()) return {};
  // Trimmed names are compared in any letter case, and the lowest id wins among equals. The text
  // "TERRACE" finds floor 4 named "Terrace" and returns 4 with the floor's own spelling.
  auto row =
      tx.query_row(ctx,
                   "SELECT FIRST 1 \"diningFloorId\", \"diningFloorTxt\" FROM \"diningFloor\" "
                   "WHERE \"diningFloorIsDeleted\" IS DISTINCT FROM TRUE "
                   "AND LOWER(TRIM(\"diningFloorTxt\")) = LOWER(CAST(? AS VARCHAR(222))) ORDER BY \"diningFloorId\"",
                   {text});
  // A name no floor has is not refused: it is kept as plain text without a link, and
  // scanDiningTableRow shows it as the floor.
  if (!row) return {std::nullopt, std::move(text)};
  return {row->get_int64(0), trimmed(row->opt_string(1).value_or(""))};
}

// Builds the complete set of values to store or throws. The checks run one after another, so a
// request with several mistakes is answered with the first. ownID is the row being changed, which
// the name and code checks pass over.
DiningTableWrite normalizeDiningTableWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                           const DiningTableWriteRequest& req) {
  DiningTableWrite w;
  w.txt = trimmed(req.txt);
  if (w.txt.empty()) handler::fail(org::ErrNameRequired);
  rejectLiveName(ctx, tx, "diningTable", w.txt, ownID);
  w.code = trimmed(req.code);
  handler::rejectIfCodeExists(ctx, tx, diningTableCodeSpec(), w.code, ownID);
  // The branch has to be settled before the floor, because resolveDiningTableFloor compares the
  // floor's branch with it.
  w.branchId = handler::validateRequiredBranch(ctx, tx, req.branchId);
  // A zone id of zero or below means no zone, whereas a positive one that is not valid is refused.
  if (auto zone = positive(req.zoneId)) {
    if (!org::fitsIntegerKey(*zone) ||
        !org::txtMasterIDValid(ctx, tx, org::txtMasterBySlug("dining-table-zones"), *zone)) {
      refuse(ErrInvalidZone);
    }
    w.zoneId = zone;
  }
  DiningFloorLink floor = resolveDiningTableFloor(ctx, tx, req.floorId, req.floor, w.branchId);
  w.floorRefId = floor.floorId;
  w.floorTxt = std::move(floor.floorTxt);
  w.shape = trimmed(req.shape);
  if (!handler::isAllowedText(handler::allowedDiningTableShapes, w.shape)) refuse(ErrInvalidShape);
  w.sortOrder = req.sortOrder.value_or(0);
  checkLayout(req.layoutX, req.layoutY);
  w.layoutX = req.layoutX;
  w.layoutY = req.layoutY;
  w.txt2 = trimmed(req.txt2);
  w.number = trimmed(req.number);
  w.notes = trimmed(req.notes);
  w.seats = positive(req.seats);
  w.minGuests = positive(req.minGuests);
  w.maxGuests = positive(req.maxGuests);
  // Fields left out get these defaults on an update too, so a body without isActive makes the
  // table active again. Only the coordinates keep their stored values.
  w.isReservable = req.isReservable.value_or(false);
  w.isMergeable = req.isMergeable.value_or(false);
  w.isActive = req.isActive.value_or(true);
  return w;
}

// An id of at least 1 is looked up and the name ignored; any other id means a search by name,
// which createDiningTable uses to find its new row.
nlohmann::json loadDiningTableRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name) {
  std::optional<nlohmann::json> row;
  if (id >= 1) {
    // An id that does not fit leaves row empty and ends as "no rows" below, without a query.
    if (org::fitsIntegerKey(id))
      row = tableRowWhere(ctx, tx, std::string(kTableLive) + " AND t.\"diningTableId\" = ?", {id});
  } else {
    const std::string n = trimmed(name);
    if (n.empty()) handler::fail(handler::ErrNotFound);
    // The name is compared exactly, letter case included, and the highest id wins if several rows
    // match.
    row = tableRowWhere(ctx, tx,
                        std::string(kTableLive) +
                            " AND t.\"diningTableTxt\" = CAST(? AS VARCHAR(222)) ORDER BY t.\"diningTableId\" DESC",
                        {n});
  }
  if (!row) handler::failNoRows();
  return std::move(*row);
}

// Must be called from within a catch block: it rethrows the exception being handled to look at its
// type, and without one the throw ends the program. It does not return normally.
void diningTableWriteError() {
  try {
    throw;
  } catch (const core::Error& e) {
    // Taken names and codes become 409. Another error with a code but no status becomes 400.
    // Exceptions that are not core::Error leave the function unchanged.
    if (e.is(handler::ErrCodeExists) || e.is(org::ErrNameExists)) throw core::Error::refusal(409, e.code());
    if (!e.status() && !e.code().empty()) throw core::Error::refusal(400, e.code());
    handler::answeringFailuresWith(400, [&] { throw; });
  }
  throw;
}

DiningListPage listDiningTables(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                const DiningListFilter& filter) {
  // COALESCE gives rows without a value a fixed place in the order, as empty text or 0, instead of
  // leaving it to the database's handling of NULL.
  static constexpr std::array<org::SortKey, 8> kKeys{{
      {"txt", "txt", "t.\"diningTableTxt\""},
      {"code", "code", "COALESCE(t.\"diningTableCode\", '')"},
      {"zone", "zone", "COALESCE(z.\"diningTableZoneTxt\", '')"},
      // The direction goes after the whole key: the floors' order stays ascending.
      {"floor", "floor", "COALESCE(f.\"diningFloorSortOrder\", 0), COALESCE(f.\"diningFloorTxt\", '')"},
      {"seats", "seats", "COALESCE(t.\"diningTableSeats\", 0)"},
      {"shape", "shape", "COALESCE(t.\"diningTableShape\", '')"},
      {"branch", "branch", "COALESCE(b.\"branchTxt\", '')"},
      {"sortorder", "sortOrder", "COALESCE(t.\"diningTableSortOrder\", 0)"},
  }};
  DiningListPage page;
  // Sorting and paging adjust this copy, which goes back with the rows, so the caller sees the
  // query as it was applied.
  page.query = query;
  const std::string_view orderBy = org::applySortKey(page.query, kKeys, "t.\"diningTableId\"");
  std::string where = kTableLive;
  std::vector<db::Value> params;
  // Each condition and its parameter are added together. The placeholders have no names, so params
  // must grow in the same order as the text.
  if (auto b = idFilter(filter.branchId)) {
    where += " AND t.\"diningTableBranchId\" = ?";
    params.emplace_back(*b);
  }
  if (auto f = idFilter(filter.floorId)) {
    where += " AND t.\"diningTableFloorRefId\" = ?";
    params.emplace_back(*f);
  }
  if (isTrue(filter.activeOnly)) where += " AND COALESCE(t.\"diningTableIsActive\", TRUE) = TRUE";
  // A table is free when it has no live open visit. A visit without a status counts as open, the
  // same test deleteDiningTable uses to refuse.
  if (isTrue(filter.freeOnly)) {
    where +=
        " AND NOT EXISTS (SELECT 1 FROM \"diningTableVisit\" v WHERE v.\"diningTableVisitDiningTableId\" = "
        "t.\"diningTableId\" AND v.\"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE "
        "AND COALESCE(v.\"diningTableVisitStatus\", 'Open') = 'Open')";
  }
  if (!page.query.Search.empty()) {
    static constexpr std::array<std::string_view, 4> kSearched{"t.\"diningTableCode\"", "t.\"diningTableTxt\"",
                                                               "t.\"diningTableTxt2\"", "t.\"diningTableNumber\""};
    where += " AND (" + handler::containingSQL(kSearched, page.query.Search, params) + ")";
  }
  readListPage(ctx, tx, page, kTableColumns, kTableFrom, where, orderBy, params, scanDiningTableRow);
  return page;
}

nlohmann::json createDiningTable(const core::Context& ctx, db::Tx& tx, int64_t userID, const DiningTableWrite& w) {
  std::vector<db::Value> params = tableWriteParams(w);
  params.emplace_back(decimalOrNull(w.layoutX));
  params.emplace_back(decimalOrNull(w.layoutY));
  params.emplace_back(handler::writerID(userID));
  // The earlier name and code checks cannot see rows another transaction has not committed, so the
  // insert itself runs under the uniqueness rules as well.
  handler::refusingLiveDuplicates(tx, {&diningTableNameRule(), &diningTableCodeRule()}, [&] {
    // params holds 20 values: the 17 write columns, two coordinates and the writer. The deleted
    // flag and the time stamp follow as fixed SQL, which makes 22 columns.
    tx.exec(ctx,
            fmt::format("INSERT INTO \"diningTable\" ({}, \"diningTableLayoutX\", \"diningTableLayoutY\", "
                        "\"diningTableUserId\", \"diningTableIsDeleted\", \"diningTableDateTime\") VALUES ({}, "
                        "FALSE, CURRENT_TIMESTAMP)",
                        kTableWriteColumns, db::placeholders(params.size())),
            params);
  });
  try {
    // The insert returns no id, so the new row is found by its name, which is already trimmed and
    // is unique among live tables. If that read fails, the reply carries id 0 with the name and
    // code.
    return loadDiningTableRow(ctx, tx, 0, w.txt);
  } catch (const std::exception& e) {
    core::log_warn("dining table {}: inserted, read back failed: {}", w.txt, e.what());
    return {{"id", 0}, {"txt", w.txt}, {"code", w.code}};
  }
}

// branchID is the branch the table must be in now, while w.branchId is the one to store, so an
// update can move a table to another branch.
nlohmann::json updateDiningTable(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                                 const DiningTableWrite& w) {
  if (!org::fitsIntegerKey(id)) handler::fail(handler::ErrNotFound);
  std::vector<db::Value> params = tableWriteParams(w);
  // These values follow the order of the statement below: both coordinates, the writer, then id
  // and branch for the WHERE clause.
  params.emplace_back(decimalOrNull(w.layoutX));
  params.emplace_back(decimalOrNull(w.layoutY));
  params.emplace_back(handler::writerID(userID));
  params.emplace_back(id);
  params.emplace_back(branchID);
  // A coordinate the body leaves out keeps its stored value.
  const int64_t n = handler::refusingLiveDuplicates(tx, {&diningTableNameRule(), &diningTableCodeRule()}, [&] {
    return tx.exec(ctx,
                   fmt::format("UPDATE \"diningTable\" SET {}, "
                               "\"diningTableLayoutX\" = COALESCE(CAST(? AS DECIMAL(18,6)), \"diningTableLayoutX\"), "
                               "\"diningTableLayoutY\" = COALESCE(CAST(? AS DECIMAL(18,6)), \"diningTableLayoutY\"), "
                               "\"diningTableUserId\" = ?, \"diningTableDateTime\" = CURRENT_TIMESTAMP "
                               "WHERE \"diningTableId\" = ? AND \"diningTableBranchId\" = ? "
                               "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
                               tableAssignments()),
                   params);
  });
  // No row changed means the table is missing, deleted or in another branch; the answer is the
  // same for all three.
  if (n == 0) handler::fail(handler::ErrNotFound);
  return tableReadBack(ctx, tx, id);
}

nlohmann::json patchDiningTableLayout(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                      int64_t branchID, const DiningTableLayout& layout) {
  checkLayout(layout.layoutX, layout.layoutY);
  if (!org::fitsIntegerKey(id)) handler::fail(handler::ErrNotFound);
  // Unlike the full update, this stores NULL for a coordinate without a value, so a layout holding
  // only X clears Y.
  const int64_t n =
      tx.exec(ctx,
              "UPDATE \"diningTable\" SET \"diningTableLayoutX\" = ?, \"diningTableLayoutY\" = ?, "
              "\"diningTableUserId\" = ?, \"diningTableDateTime\" = CURRENT_TIMESTAMP "
              "WHERE \"diningTableId\" = ? AND \"diningTableBranchId\" = ? "
              "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
              {decimalOrNull(layout.layoutX), decimalOrNull(layout.layoutY), handler::writerID(userID), id, branchID});
  if (n == 0) handler::fail(handler::ErrNotFound);
  return tableReadBack(ctx, tx, id);
}

void deleteDiningTable(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID) {
  // Tested before the visits, so a table of another branch is answered as not found and its open
  // visits are not revealed by a different refusal.
  if (!liveTableOfBranch(ctx, tx, id, branchID)) handler::fail(handler::ErrNotFound);
  auto open = tx.query_row(ctx,
                           "SELECT COUNT(*) FROM \"diningTableVisit\" WHERE \"diningTableVisitDiningTableId\" = ? "
                           "AND \"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE "
                           "AND COALESCE(\"diningTableVisitStatus\", 'Open') = 'Open'",
                           {id});
  if (open && open->get_int64(0) > 0) refuse(ErrTableHasOpenVisit, 409);
  org::softDeleteLiveRow(ctx, tx, "diningTable", userID, id, "diningTableBranchId", branchID);
}

std::optional<DiningFloorWriteRequest> DiningFloorWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  DiningFloorWriteRequest r;
  using handler::readBool, handler::readInteger, handler::readText;
  if (!readText(body, "code", r.code) || !readText(body, "txt", r.txt) || !readText(body, "txt2", r.txt2) ||
      !readText(body, "notes", r.notes) || !readInteger(body, "branchId", r.branchId) ||
      !readInteger(body, "sortOrder", r.sortOrder) || !readBool(body, "isActive", r.isActive)) {
    return std::nullopt;
  }
  return r;
}

// Follows the same course as for tables: name, code and branch are checked in that order, and
// fields left out get defaults that an update stores too.
DiningFloorWrite normalizeDiningFloorWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                           const DiningFloorWriteRequest& req) {
  DiningFloorWrite w;
  w.txt = trimmed(req.txt);
  if (w.txt.empty()) handler::fail(org::ErrNameRequired);
  rejectLiveName(ctx, tx, "diningFloor", w.txt, ownID);
  w.code = trimmed(req.code);
  handler::rejectIfCodeExists(ctx, tx, diningFloorCodeSpec(), w.code, ownID);
  w.branchId = handler::validateRequiredBranch(ctx, tx, req.branchId);
  w.sortOrder = req.sortOrder.value_or(0);
  w.isActive = req.isActive.value_or(true);
  w.txt2 = trimmed(req.txt2);
  w.notes = trimmed(req.notes);
  return w;
}

DiningListPage listDiningFloors(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                const DiningListFilter& filter) {
  static constexpr std::array<org::SortKey, 4> kKeys{{
      {"id", "id", "f.\"diningFloorId\""},
      {"txt", "txt", "f.\"diningFloorTxt\""},
      {"code", "code", "COALESCE(f.\"diningFloorCode\", '')"},
      {"branch", "branch", "COALESCE(b.\"branchTxt\", '')"},
  }};
  DiningListPage page;
  page.query = query;
  std::string_view orderBy = org::applySortKey(page.query, kKeys, "");
  // An empty result means the request named none of the keys above. Setting SortBy tells the
  // caller which order was used.
  if (orderBy.empty()) {
    // The default: the floors' own order, ascending, then the id in the
    // direction asked.
    page.query.SortBy = "sortOrder";
    // With sort orders 1, 1, 2 on ids 5, 8, 3 and descending asked, the list reads 8, 5, 3: the
    // direction applies to the id alone.
    orderBy = "COALESCE(f.\"diningFloorSortOrder\", 0), f.\"diningFloorId\"";
  }
  std::string where = kFloorLive;
  std::vector<db::Value> params;
  // The search comes before the branch filter both in the text and in params; moving only one of
  // them would bind the wrong values.
  if (!page.query.Search.empty()) {
    static constexpr std::array<std::string_view, 3> kSearched{"f.\"diningFloorCode\"", "f.\"diningFloorTxt\"",
                                                               "f.\"diningFloorTxt2\""};
    where += " AND (" + handler::containingSQL(kSearched, page.query.Search, params) + ")";
  }
  // Floors without a branch are listed for every branch, whereas the table list wants an exact
  // match.
  if (auto b = idFilter(filter.branchId)) {
    where += kFloorOfBranch;
    params.emplace_back(*b);
  }
  if (isTrue(filter.activeOnly)) where += " AND COALESCE(f.\"diningFloorIsActive\", TRUE) = TRUE";
  readListPage(ctx, tx, page, kFloorColumns, kFloorFrom, where, orderBy, params, scanDiningFloorRow);
  return page;
}

nlohmann::json createDiningFloor(const core::Context& ctx, db::Tx& tx, int64_t userID, const DiningFloorWrite& w) {
  auto row = handler::refusingLiveDuplicates(tx, {&diningFloorNameRule(), &diningFloorCodeRule()}, [&] {
    // RETURNING hands back the new id, so the floor is read back by id and not by name as a new
    // table is.
    return tx.query_row(ctx,
                        "INSERT INTO \"diningFloor\" (\"diningFloorCode\", \"diningFloorTxt\", \"diningFloorTxt2\", "
                        "\"diningFloorBranchId\", \"diningFloorSortOrder\", \"diningFloorIsActive\", "
                        "\"diningFloorNotes\", \"diningFloorIsDeleted\", \"diningFloorUserId\", \"diningFloorDateTime\") "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"diningFloorId\"",
                        {w.code, w.txt, w.txt2, w.branchId, w.sortOrder, w.isActive, w.notes,
                         handler::writerID(userID)});
  });
  const int64_t id = row->get_int64(0);
  // The fallback has the same keys as scanDiningFloorRow, so a client finds each field, but only
  // id, code and txt carry what was written.
  return floorReadBack(ctx, tx, id,
                       {{"id", id},
                        {"code", w.code},
                        {"txt", w.txt},
                        {"txt2", ""},
                        {"branchId", nullptr},
                        {"branchTxt", ""},
                        {"sortOrder", 0},
                        {"isActive", false},
                        {"notes", ""},
                        {"tables", 0}});
}

nlohmann::json updateDiningFloor(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                                 const DiningFloorWrite& w) {
  if (!org::fitsIntegerKey(id)) handler::fail(handler::ErrNotFound);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&diningFloorNameRule(), &diningFloorCodeRule()}, [&] {
    // The alias f is needed because the shared branch condition refers to it. That condition also
    // lets a floor without a branch be changed from any branch, and the floor then takes on
    // w.branchId.
    return tx.exec(ctx,
                   std::string("UPDATE \"diningFloor\" f SET \"diningFloorCode\" = ?, \"diningFloorTxt\" = ?, "
                               "\"diningFloorTxt2\" = ?, \"diningFloorBranchId\" = ?, \"diningFloorSortOrder\" = ?, "
                               "\"diningFloorIsActive\" = ?, \"diningFloorNotes\" = ?, \"diningFloorUserId\" = ?, "
                               "\"diningFloorDateTime\" = CURRENT_TIMESTAMP WHERE f.\"diningFloorId\" = ? "
                               "AND f.\"diningFloorIsDeleted\" IS DISTINCT FROM TRUE") +
                       kFloorOfBranch,
                   {w.code, w.txt, w.txt2, w.branchId, w.sortOrder, w.isActive, w.notes, handler::writerID(userID), id,
                    branchID});
  });
  if (n == 0) handler::fail(handler::ErrNotFound);
  return floorReadBack(ctx, tx, id, {{"id", id}});
}

void deleteDiningFloor(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID) {
  if (!org::fitsIntegerKey(id)) handler::fail(handler::ErrNotFound);
  // The floor query is wrapped so that its table count can be selected alone. Its conditions take
  // the id first and the branch second.
  auto row = tx.query_row(ctx,
                          std::string("SELECT \"tables\" FROM (SELECT ") + kFloorColumns + kFloorFrom + kFloorLive +
                              " AND f.\"diningFloorId\" = ?" + kFloorOfBranch + ")",
                          {id, branchID});
  if (!row) handler::fail(handler::ErrNotFound);
  // Deleting a floor does not touch the tables linked to it, so it is refused while live ones
  // remain.
  if (row->get_int64(0) > 0) refuse(ErrFloorHasTables, 409);
  const int64_t n =
      tx.exec(ctx,
              std::string("UPDATE \"diningFloor\" f SET \"diningFloorIsDeleted\" = TRUE, "
                          "\"diningFloorUserId\" = ?, \"diningFloorDateTime\" = CURRENT_TIMESTAMP "
                          "WHERE f.\"diningFloorId\" = ? AND f.\"diningFloorIsDeleted\" IS DISTINCT FROM TRUE") +
                  kFloorOfBranch,
              {handler::writerID(userID), id, branchID});
  // The update repeats the live and branch conditions, so a floor that no longer meets them since
  // the read above is answered as not found.
  if (n == 0) handler::fail(handler::ErrNotFound);
}

}  // namespace qorvan::restaurant

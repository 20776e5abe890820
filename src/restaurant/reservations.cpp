/*
 * Reads, checks and writes the reservation rows, and links a reservation to the visit that seats
 * it. A body is first read for its shape, then normalized against the table, branch and account
 * rows, and the checked write goes to the insert or the full update. Neither of those two looks
 * for overlaps, so a caller runs the overlap check before them in the same transaction; the status
 * change runs it by itself. The reads share one column list, one set of joins and one live-row
 * condition, and a single scanner takes the columns by position. Seating loads and checks the
 * reservation first, then opens or joins the visit and stores its id.
 */
#include "restaurant/reservations.hpp"

#include <fmt/format.h>

#include <array>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "http/lists/list_skip.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "masters/codes.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;

// Being noreturn, it lets the checks below stand as guards: after a failed test the code may read
// an optional without testing it again.
[[noreturn]] void failCode(const char* code) { throw core::Error::coded(code); }

// Spelled exactly as stored and compared. The first three hold a table; that set is written out
// again in the SQL condition below and in reservationStatusBlocks, so the three places change
// together.
constexpr std::array<std::string_view, 6> kStatuses = {"Pending",   "Confirmed", "Seated",
                                                       "Completed", "Cancelled", "NoShow"};

// A macro because it is joined to the neighbouring string literals at compile time. It needs the
// reservation table under the alias r, and a row with a null status counts as Pending, so it holds
// its table.
#define QORVAN_BLOCKING_STATUS \
  "COALESCE(r.\"diningTableReservationStatus\", 'Pending') IN ('Pending', 'Confirmed', 'Seated')"

// Zero and negative numbers count as not given, for ids as well as for the seat and guest limits
// of a table.
std::optional<int64_t> positive(std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; }

// The clock reading of a parsed time, to the second: an offset given with
// it is dropped, not converted.
std::optional<std::string> reservationTime(std::string_view input) {
  // A text that yields no time and one that cannot be parsed end in the same empty result. The
  // write path refuses both as invalidRange, while the list simply leaves that date bound out.
  try {
    auto t = core::parseOptionalTimestamp(input);
    if (!t) return std::nullopt;
    return dbSecondsText(*t);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

// The order is a contract with scanReservationRow, which reads positions 0 to 17. A column put in
// the middle shifts all the later ones, so a new one belongs at the end. Times are cast to text
// here and passed on as text.
constexpr const char* kRowColumns =
    "r.\"diningTableReservationId\", r.\"diningTableReservationBranchId\", b.\"branchTxt\", "
    "r.\"diningTableReservationDiningTableId\", t.\"diningTableTxt\", t.\"diningTableNumber\", f.\"diningFloorTxt\", "
    "t.\"diningTableFloor\", r.\"diningTableReservationCustomerId\", a.\"accountTxt\", "
    "r.\"diningTableReservationContactName\", r.\"diningTableReservationContactPhone\", "
    "r.\"diningTableReservationGuests\", CAST(r.\"diningTableReservationStartAt\" AS VARCHAR(30)), "
    "CAST(r.\"diningTableReservationEndAt\" AS VARCHAR(30)), r.\"diningTableReservationStatus\", "
    "r.\"diningTableReservationVisitId\", r.\"diningTableReservationNotes\"";

// The deleted tests stand in the ON clauses, not in the WHERE: a reservation whose table, branch
// or customer was deleted stays in the book, with its stored ids but without their names. IS
// DISTINCT FROM TRUE also takes a null flag as not deleted.
constexpr const char* kRowFrom =
    " FROM \"diningTableReservation\" r"
    " LEFT JOIN \"branch\" b ON b.\"branchId\" = r.\"diningTableReservationBranchId\""
    " AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE"
    " LEFT JOIN \"diningTable\" t ON t.\"diningTableId\" = r.\"diningTableReservationDiningTableId\""
    " AND t.\"diningTableIsDeleted\" IS DISTINCT FROM TRUE"
    " LEFT JOIN \"diningFloor\" f ON f.\"diningFloorId\" = t.\"diningTableFloorRefId\""
    " AND f.\"diningFloorIsDeleted\" IS DISTINCT FROM TRUE"
    " LEFT JOIN \"account\" a ON a.\"accountId\" = r.\"diningTableReservationCustomerId\""
    " AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE";

// Opens the WHERE clause, so each further condition is appended with a leading AND.
constexpr const char* kLive = " WHERE r.\"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE";

// Works for a single row and for the current row of a result set, as long as the select list is
// kRowColumns. Null texts become empty, a null guest count 0 and a null status Pending.
nlohmann::ordered_json scanReservationRow(const db::Row& r) {
  // A table whose name is blank after trimming is shown by its number.
  const std::string name(text::trim_space(r.opt_string(4).value_or("")));
  // The table's own floor text steps in only when the joined floor gives null; a linked floor with
  // an empty name stays empty.
  const auto floor = r.opt_string(6);
  return {{"id", r.get_int64(0)},
          {"branchId", core::idOrNull(r.opt_int64(1))},
          {"branchTxt", r.opt_string(2).value_or("")},
          {"diningTableId", core::idOrNull(r.opt_int64(3))},
          {"tableTxt", !name.empty() ? name : r.opt_string(5).value_or("")},
          {"floorTxt", floor ? *floor : r.opt_string(7).value_or("")},
          {"customerId", core::idOrNull(r.opt_int64(8))},
          {"customerTxt", r.opt_string(9).value_or("")},
          {"contactName", r.opt_string(10).value_or("")},
          {"contactPhone", r.opt_string(11).value_or("")},
          {"guests", r.opt_int64(12).value_or(0)},
          {"startAt", r.opt_string(13).value_or("")},
          {"endAt", r.opt_string(14).value_or("")},
          {"status", r.opt_string(15).value_or("Pending")},
          {"visitId", core::idOrNull(r.opt_int64(16))},
          {"notes", r.opt_string(17).value_or("")}};
}

// An absent, zero or negative id is stored as null, so no column ever gets a 0 that points at
// nothing.
db::Value optionalID(const std::optional<int64_t>& v) { return v && *v > 0 ? db::Value(*v) : db::Value(); }

}  // namespace

// Surrounding blanks are dropped but case counts: " Seated " gives "Seated", while "seated" is
// refused.
std::string normalizeReservationStatus(std::string_view status) {
  const std::string_view s = text::trim_space(status);
  if (s.empty()) return "Pending";
  for (std::string_view known : kStatuses) {
    if (s == known) return std::string(known);
  }
  failCode("invalidStatus");
}

// Expects a normalized status. A blank text does not block here, although a null status in the
// database does.
bool reservationStatusBlocks(std::string_view status) {
  return status == "Pending" || status == "Confirmed" || status == "Seated";
}

// Checks shape only; whether the ids exist and the times make sense is left to
// normalizeDiningReservationWrite.
std::optional<DiningReservationWriteRequest> DiningReservationWriteRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  DiningReservationWriteRequest r;
  // The first field whose reader reports false ends the parse, and whatever was read before it is
  // dropped with the local request.
  if (!handler::readInteger(j, "branchId", r.branchId) || !handler::readInteger(j, "diningTableId", r.diningTableId) ||
      !handler::readInteger(j, "customerId", r.customerId) || !handler::readInteger(j, "guests", r.guests) ||
      !handler::readText(j, "contactName", r.contactName) || !handler::readText(j, "contactPhone", r.contactPhone) ||
      !handler::readText(j, "startAt", r.startAt) || !handler::readText(j, "endAt", r.endAt) ||
      !handler::readText(j, "status", r.status) || !handler::readText(j, "notes", r.notes)) {
    return std::nullopt;
  }
  return r;
}

// The order of the tests decides which code a request with several mistakes gets: table id, range
// and status come first as they need no query, then the table row, the branch, the capacity and
// the customer. It takes no lock on the table and does not look at other reservations.
DiningReservationWrite normalizeDiningReservationWrite(const core::Context& ctx, db::Tx& tx,
                                                       const DiningReservationWriteRequest& req) {
  if (req.diningTableId.value_or(0) < 1) failCode("diningTableRequired");
  // Both ends are required, and the end must be later by at least a second: 18:00:00 to 18:00:00
  // is invalidRange, 18:00:00 to 18:00:01 passes.
  const auto start = reservationTime(req.startAt);
  const auto end = reservationTime(req.endAt);
  // Both texts share one fixed form, so their order is the order of times.
  if (!start || !end || *end <= *start) failCode("invalidRange");
  DiningReservationWrite w;
  w.status = normalizeReservationStatus(req.status);
  w.startAt = *start;
  w.endAt = *end;
  w.tableId = *req.diningTableId;
  // An id too large for the key column cannot name a row, so it is answered like a missing table
  // before it reaches the query.
  if (!org::fitsIntegerKey(w.tableId)) failCode("tableNotFound");
  auto t = tx.query_row(ctx,
                        "SELECT \"diningTableBranchId\", \"diningTableSeats\", \"diningTableMinGuests\", "
                        "\"diningTableMaxGuests\", \"diningTableIsReservable\", \"diningTableIsActive\" "
                        "FROM \"diningTable\" WHERE \"diningTableId\" = ? "
                        "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
                        {w.tableId});
  if (!t) failCode("tableNotFound");
  const auto tableBranch = positive(t->opt_int64(0));
  // The two flags read null in opposite ways: a table with no active flag counts as active, one
  // with no reservable flag cannot be reserved.
  if (!t->opt_bool(5).value_or(true)) failCode("tableInactive");
  if (!t->opt_bool(4).value_or(false)) failCode("tableNotReservable");
  const auto branch = positive(req.branchId);
  // A table without a branch matches no requested branch, so naming one for it is refused.
  if (branch && (!tableBranch || *tableBranch != *branch)) failCode("branchMismatch");
  // A missing count or one below 1 is kept as 0, and the capacity check is given that 0.
  w.guests = req.guests.value_or(0) >= 1 ? *req.guests : 0;
  // A stored limit of 0 or less is passed on as absent, not as a limit of zero guests.
  DiningTableCore limits{.seats = positive(t->opt_int64(1)),
                         .minGuests = positive(t->opt_int64(2)),
                         .maxGuests = positive(t->opt_int64(3))};
  assertGuestsWithinTableCapacity(limits, w.guests);
  // Only a branch named by the request goes through the branch check. Without one the reservation
  // takes the table's branch, which may itself be empty.
  w.branchId = branch ? std::optional<int64_t>(handler::validateRequiredBranch(ctx, tx, branch)) : tableBranch;
  // A customer id of 0 or less means a booking without an account; contact name and phone are then
  // all that identifies the guest.
  if (const auto customer = positive(req.customerId)) {
    // The existence test on the account table comes before the query, which would otherwise fail
    // with a database error where that table is absent.
    if (!org::fitsIntegerKey(*customer) || !handler::referenceTableExists(ctx, tx, "account")) {
      failCode("invalidCustomer");
    }
    auto a = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"account\" WHERE \"accountId\" = ? "
                          "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          {*customer});
    // COUNT gives one row even when nothing matches, so the row is read without a test.
    if (a->get_int64(0) == 0) failCode("invalidCustomer");
    w.customerId = customer;
  }
  w.contactName = core::text::trimToVarchar222(req.contactName);
  w.contactPhone = core::text::trimToVarchar222(req.contactPhone);
  w.notes = core::text::trimToVarchar222(req.notes);
  return w;
}

// Has to run in the transaction that then writes the reservation, because the row lock ends with
// it. For a reservation that is not stored yet an excludeID of 0 leaves nothing out.
void assertNoReservationOverlapTx(const core::Context& ctx, db::Tx& tx, int64_t tableID, std::string_view startAt,
                                  std::string_view endAt, int64_t excludeID) {
  // The lock comes before the count so that requests for one table take turns. Counted first, two
  // of them could both find the span free and both write.
  if (tableID > 0) {
    try {
      lockDiningTableRowTx(ctx, tx, tableID);
    } catch (const core::Error& e) {
      // The lock helper reports a held row in the terms of visits; for a booking the same
      // situation is an overlap. Other errors pass on unchanged.
      if (e.code() == "tableOccupied") failCode("reservationOverlap");
      throw;
    }
  }
  if (!org::fitsIntegerKey(tableID)) return;
  // Two spans overlap when each starts before the other ends, which is why the new end is bound
  // before the new start. With 18:00 to 20:00 booked, 20:00 to 22:00 passes, since 20:00 is not
  // later than 20:00; 19:59 to 22:00 is refused.
  const int64_t n =
      tx.query_row(ctx,
                   "SELECT COUNT(*) FROM \"diningTableReservation\" r WHERE "
                   "r.\"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE "
                   "AND r.\"diningTableReservationDiningTableId\" = ? AND " QORVAN_BLOCKING_STATUS
                   " AND r.\"diningTableReservationId\" <> ? "
                   "AND r.\"diningTableReservationStartAt\" < CAST(? AS TIMESTAMP) "
                   "AND r.\"diningTableReservationEndAt\" > CAST(? AS TIMESTAMP)",
                   {tableID, org::fitsIntegerKey(excludeID) ? excludeID : 0, std::string(endAt), std::string(startAt)})
          ->get_int64(0);
  if (n > 0) failCode("reservationOverlap");
}

// Finds the row by id alone, whatever its branch, so a caller that works for one branch compares
// branchId itself.
nlohmann::ordered_json loadDiningReservationRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (id < 1 || !org::fitsIntegerKey(id)) handler::failNoRows();
  auto r =
      tx.query_row(ctx,
                   fmt::format("SELECT {}{}{} AND r.\"diningTableReservationId\" = ?", kRowColumns, kRowFrom, kLive),
                   {id});
  if (!r) handler::failNoRows();
  return scanReservationRow(*r);
}

// Carries the same keys in the same order as scanReservationRow, so a client can read either one.
// A key added there is needed here too.
nlohmann::ordered_json bareReservationRow(int64_t id, std::string_view status) {
  return {{"id", id},
          {"branchId", nullptr},
          {"branchTxt", ""},
          {"diningTableId", nullptr},
          {"tableTxt", ""},
          {"floorTxt", ""},
          {"customerId", nullptr},
          {"customerTxt", ""},
          {"contactName", ""},
          {"contactPhone", ""},
          {"guests", 0},
          {"startAt", ""},
          {"endAt", ""},
          {"status", std::string(status)},
          {"visitId", nullptr},
          {"notes", ""}};
}

// Gives one page together with the query that was really applied: an unknown sort key comes back
// as startAt, and the page size may have been changed by the list-all rule.
DiningReservationPage listDiningReservations(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                             const DiningReservationFilter& filter) {
  DiningReservationPage page;
  page.query = query;
  // The request's sort text is only compared, never put into the SQL; the ORDER BY column is one
  // of the four literals below.
  const std::string key = text::ascii_lower(query.SortBy);
  std::string_view orderBy = "r.\"diningTableReservationStartAt\"";
  page.query.SortBy = "startAt";
  if (key == "id") {
    orderBy = "r.\"diningTableReservationId\"";
    page.query.SortBy = "id";
  } else if (key == "table") {
    orderBy = "COALESCE(t.\"diningTableTxt\", '')";
    page.query.SortBy = "table";
  } else if (key == "status") {
    orderBy = "COALESCE(r.\"diningTableReservationStatus\", '')";
    page.query.SortBy = "status";
  }
  // Only the exact text "desc" sorts downwards.
  const char* dir = query.SortDir == "desc" ? "DESC" : "ASC";

  std::string where = kLive;
  // Values have to be appended in the order in which their question marks enter the WHERE text, so
  // each condition and its value are added together.
  std::vector<db::Value> params;
  if (!query.Search.empty()) {
    static constexpr std::array<std::string_view, 3> kSearched{"r.\"diningTableReservationContactName\"",
                                                               "r.\"diningTableReservationContactPhone\"",
                                                               "t.\"diningTableTxt\""};
    where += " AND (" + handler::containingSQL(kSearched, query.Search, params) + ")";
  }
  const auto idParam = [&](std::string_view value, const char* column) {
    if (auto v = queryIDFilter(value)) {
      where += fmt::format(" AND {} = ?", column);
      // An id that the column cannot hold is bound as 0 instead of being skipped, so the list
      // comes back empty rather than unfiltered.
      params.emplace_back(org::fitsIntegerKey(*v) ? *v : 0);
    }
  };
  idParam(filter.branchId, "r.\"diningTableReservationBranchId\"");
  idParam(filter.diningTableId, "r.\"diningTableReservationDiningTableId\"");
  // The floor is that of the joined table, so this filter also drops reservations whose table was
  // deleted.
  idParam(filter.floorId, "t.\"diningTableFloorRefId\"");
  // A named status wins over activeOnly, and an unknown one fails the whole list with
  // invalidStatus.
  if (!text::trim_space(filter.status).empty()) {
    where += " AND COALESCE(r.\"diningTableReservationStatus\", 'Pending') = ?";
    params.emplace_back(normalizeReservationStatus(filter.status));
  } else if (filter.activeOnly == "1" || filter.activeOnly == "true") {
    where += " AND " QORVAN_BLOCKING_STATUS;
  }
  // Compares with the end, so a party that sat down before the bound and is still there at that
  // time is listed.
  if (auto from = reservationTime(filter.fromDate)) {
    where += " AND r.\"diningTableReservationEndAt\" >= CAST(? AS TIMESTAMP)";
    params.emplace_back(*from);
  }
  // 86399 seconds is one second short of a day, so a bound given as midnight reaches 23:59:59 of
  // that day. A bound with a time of day is moved on by the same amount.
  if (auto to = reservationTime(filter.toDate)) {
    where += " AND r.\"diningTableReservationStartAt\" <= DATEADD(86399 SECOND TO CAST(? AS TIMESTAMP))";
    params.emplace_back(*to);
  }
  page.totalCount = tx.query_row(ctx, fmt::format("SELECT COUNT(*){}{}", kRowFrom, where), params)->get_int64(0);
  // Needs the total, and may change the paging, so it runs after the count and before page size
  // and skip are read.
  http::applyListAll(page.query, page.totalCount);
  // FIRST and SKIP stand ahead of the WHERE clause, so their two values go in front of the filter
  // values.
  std::vector<db::Value> paged{page.query.PageSize, http::listSkip(page.query)};
  paged.insert(paged.end(), params.begin(), params.end());
  // The id as second sort key gives rows with equal start, table or status a fixed order; without
  // it a row could show up on two pages or on none.
  db::Rows rows = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? {}{}{} ORDER BY {} {}, r.\"diningTableReservationId\" {}",
                                       kRowColumns, kRowFrom, where, orderBy, dir, dir),
                           paged);
  while (rows.next()) page.items.push_back(scanReservationRow(rows));
  return page;
}

// Expects a write from normalizeDiningReservationWrite and, for a blocking status, an overlap
// check already made in this transaction. The visit link is left unset.
int64_t createDiningReservation(const core::Context& ctx, db::Tx& tx, int64_t userID, const DiningReservationWrite& w) {
  return tx
      .query_row(ctx,
                 "INSERT INTO \"diningTableReservation\" (\"diningTableReservationBranchId\", "
                 "\"diningTableReservationDiningTableId\", \"diningTableReservationCustomerId\", "
                 "\"diningTableReservationContactName\", \"diningTableReservationContactPhone\", "
                 "\"diningTableReservationGuests\", \"diningTableReservationStartAt\", "
                 "\"diningTableReservationEndAt\", \"diningTableReservationStatus\", \"diningTableReservationNotes\", "
                 "\"diningTableReservationIsDeleted\", \"diningTableReservationUserId\", "
                 "\"diningTableReservationDateTime\") VALUES (?, ?, ?, ?, ?, ?, CAST(? AS TIMESTAMP), "
                 "CAST(? AS TIMESTAMP), ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"diningTableReservationId\"",
                 {optionalID(w.branchId), w.tableId, optionalID(w.customerId), w.contactName, w.contactPhone, w.guests,
                  w.startAt, w.endAt, w.status, w.notes, handler::writerID(userID)})
      ->get_int64(0);
}

// branchID is the branch the row is in now, while w.branchId is the one it gets, so the update may
// move a reservation between branches. The link to a visit is left as it is.
void updateDiningReservation(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                             const DiningReservationWrite& w) {
  if (!org::fitsIntegerKey(id)) throw core::Error::refusal(codes::kNotFound);
  const int64_t n =
      tx.exec(ctx,
              "UPDATE \"diningTableReservation\" SET \"diningTableReservationBranchId\" = ?, "
              "\"diningTableReservationDiningTableId\" = ?, \"diningTableReservationCustomerId\" = ?, "
              "\"diningTableReservationContactName\" = ?, \"diningTableReservationContactPhone\" = ?, "
              "\"diningTableReservationGuests\" = ?, \"diningTableReservationStartAt\" = CAST(? AS TIMESTAMP), "
              "\"diningTableReservationEndAt\" = CAST(? AS TIMESTAMP), \"diningTableReservationStatus\" = ?, "
              "\"diningTableReservationNotes\" = ?, \"diningTableReservationUserId\" = ?, "
              "\"diningTableReservationDateTime\" = CURRENT_TIMESTAMP WHERE \"diningTableReservationId\" = ? "
              "AND \"diningTableReservationBranchId\" = ? AND \"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE",
              {optionalID(w.branchId), w.tableId, optionalID(w.customerId), w.contactName, w.contactPhone, w.guests,
               w.startAt, w.endAt, w.status, w.notes, handler::writerID(userID), id, branchID});
  // No row changed means that the id is unknown, deleted or in another branch; the caller is not
  // told which.
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
}

// Stores the status as given, so it has to be normalized before. Cancelled, Completed and NoShow
// free the table and need no check.
void updateDiningReservationStatus(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                                   const std::string& status) {
  if (!org::fitsIntegerKey(id)) throw core::Error::refusal(codes::kNotFound);
  if (reservationStatusBlocks(status)) {
    auto r = tx.query_row(ctx,
                          "SELECT \"diningTableReservationDiningTableId\", "
                          "CAST(\"diningTableReservationStartAt\" AS VARCHAR(30)), "
                          "CAST(\"diningTableReservationEndAt\" AS VARCHAR(30)) FROM \"diningTableReservation\" "
                          "WHERE \"diningTableReservationId\" = ? AND \"diningTableReservationBranchId\" = ? "
                          "AND \"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE",
                          {id, branchID});
    if (!r) throw core::Error::refusal(codes::kNotFound);
    const int64_t table = r->opt_int64(0).value_or(0);
    const std::string start = r->opt_string(1).value_or(""), end = r->opt_string(2).value_or("");
    // Without a table, or with a start or end that does not parse, there is no span to compare,
    // and the status is written without the check.
    if (table > 0 && !parseDBTimestamp(start).is_zero() && !parseDBTimestamp(end).is_zero()) {
      // Its own id is left out; a reservation going from Pending to Confirmed would otherwise
      // collide with itself.
      assertNoReservationOverlapTx(ctx, tx, table, start, end, id);
    }
  }
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"diningTableReservation\" SET \"diningTableReservationStatus\" = ?, "
                            "\"diningTableReservationUserId\" = ?, \"diningTableReservationDateTime\" = "
                            "CURRENT_TIMESTAMP WHERE \"diningTableReservationId\" = ? "
                            "AND \"diningTableReservationBranchId\" = ? "
                            "AND \"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE",
                            {status, handler::writerID(userID), id, branchID});
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
}

// Only sets the flag. The status stays, but list and overlap check both pass over flagged rows, so
// the span is free again. A second delete finds no live row and is notFound.
void deleteDiningReservation(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID) {
  if (!org::fitsIntegerKey(id)) throw core::Error::refusal(codes::kNotFound);
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"diningTableReservation\" SET \"diningTableReservationIsDeleted\" = TRUE, "
                            "\"diningTableReservationUserId\" = ?, \"diningTableReservationDateTime\" = "
                            "CURRENT_TIMESTAMP WHERE \"diningTableReservationId\" = ? "
                            "AND \"diningTableReservationBranchId\" = ? "
                            "AND \"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE",
                            {handler::writerID(userID), id, branchID});
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
}

// Reads through the same scanner as the book, so the table text handed to the visit is the one the
// user saw.
SeatableReservation loadSeatableReservationTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t branchID) {
  if (id < 1 || !org::fitsIntegerKey(id)) failCode("reservationNotFound");
  auto r =
      tx.query_row(ctx,
                   fmt::format("SELECT {}{}{} AND r.\"diningTableReservationId\" = ?", kRowColumns, kRowFrom, kLive),
                   {id});
  if (!r) failCode("reservationNotFound");
  const nlohmann::ordered_json row = scanReservationRow(*r);
  // A reservation of another branch, or of none, is answered like a missing one.
  if (row["branchId"].is_null() || row["branchId"].get<int64_t>() != branchID) failCode("reservationNotFound");
  if (row["diningTableId"].is_null()) failCode("diningTableRequired");
  const std::string status = row["status"];
  // Seated is let through on purpose of the later step: seating joins a visit that is already open
  // for the reservation.
  if (status == "NoShow" || status == "Cancelled" || status == "Completed") failCode("invalidStatus");
  return {.id = id,
          .branchId = branchID,
          .tableId = row["diningTableId"].get<int64_t>(),
          .guests = row["guests"].get<int64_t>(),
          .tableTxt = row["tableTxt"],
          .notes = row["notes"]};
}

// Takes what loadSeatableReservationTx returned, in the same transaction, so the opened visit and
// the link to it are kept or rolled back together.
int64_t seatDiningReservationTx(const core::Context& ctx, db::Tx& tx, const SeatableReservation& r,
                                std::optional<int64_t> sessionID, int64_t userID) {
  const int64_t visit = ensureOpenVisitTx(ctx, tx,
                                          {.branchId = r.branchId,
                                           .tableId = r.tableId,
                                           .sessionId = positive(sessionID),
                                           .reservationId = r.id,
                                           .guests = r.guests,
                                           .label = r.tableTxt,
                                           .notes = r.notes,
                                           .userId = userID});
  // Comes second because it stores the id of the visit just opened or joined.
  tx.exec(ctx,
          "UPDATE \"diningTableReservation\" SET \"diningTableReservationStatus\" = 'Seated', "
          "\"diningTableReservationVisitId\" = ?, \"diningTableReservationUserId\" = ?, "
          "\"diningTableReservationDateTime\" = CURRENT_TIMESTAMP WHERE \"diningTableReservationId\" = ? "
          "AND \"diningTableReservationBranchId\" = ?",
          {visit, handler::writerID(userID), r.id, r.branchId});
  return visit;
}

#undef QORVAN_BLOCKING_STATUS

}  // namespace qorvan::restaurant

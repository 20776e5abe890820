// The desk's writes on one booking beside its full update: the stay's
// fields, its check-in and check-out, the move of its appointment and its
// deletion, and the list of stays due to leave.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_installments.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/booking_write.hpp"
#include "reception/server/module.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "reception/server/codes.hpp"

namespace qorvan::reception {
namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using core::Decimal;

// The path's id has to read as a whole number of at least 1, so "0", "-3" and plain text are
// refused before a handler touches the database. Whether the number also fits the id column is
// checked later, by the code that queries with it.
int64_t pathBookingID(const http::Ctx& c) {
  const auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  return *id;
}

[[noreturn]] void badBody() { throw core::Error::refusal(codes::kInvalidBody); }
// The attribute holds only while receptionWriteError throws on every path; a return from it would
// be undefined behaviour here. Callers write no return after a refusal and rely on that.
[[noreturn]] void refuse(std::string_view code) { receptionWriteError(core::Error::coded(std::string(code))); }

// The querier is a parameter so that one check serves a plain read and a read inside a
// transaction; the move and the delete pass their transaction to see the row under its lock. An id
// too large for the column answers as not found and is not sent to the query.
ReceptionBookingRow loadOr404(const handler::Work& w, int64_t id, const db::Querier& q) {
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  auto b = getReceptionBookingByID(w.ctx(), q, id);
  if (!b) throw core::Error::refusal(codes::kNotFound);
  return std::move(*b);
}

// One sign is enough: a booking with nothing paid yet but two open installments already counts as
// paid in part, and so does one that only has an invoice. The delete tests less than this, as open
// installments alone do not stop it.
bool paidInAnyPart(const ReceptionBookingRow& b) {
  return b.isPaid || b.salesInvoiceID > 0 || b.paidAmount > Decimal() || b.openInstallmentCount > 0;
}

// A user who is not locked to one doctor passes. For a locked one only the booking's own doctor is
// compared, not the doctors of its lines.
void assertDoctorScope(const handler::Work& w, const ReceptionBookingRow& b) {
  if (auto locked = clinicLockedDoctorAccountID(w.user()); locked && b.doctorID != *locked)
    refuse("forbiddenDoctorScope");
}

// Call it after the commit: it reads through the database handle, outside the write's transaction,
// so the reply shows what was stored. A missing row is an error here and not a 404, because the
// write before it succeeded.
void replyRow(http::Ctx& c, const handler::Work& w, int64_t id) {
  const auto row = getReceptionBookingByID(w.ctx(), w.db(), id);
  if (!row) throw core::Error("the booking could not be read back");
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

// A time a desk sends for a check-in or check-out: an appointment form (to
// the minute), else a bare day at 00:00:00; nothing when neither reads.
std::optional<std::string> deskTime(const std::string& text) {
  if (core::text::trim_space(text).empty()) return std::nullopt;
  try {
    // Tried first so that a sent time of day is kept; the day branch below always writes 00:00:00.
    return receptionDBText(parseReceptionAppointment(text));
  } catch (const core::Error&) {
  }
  try {
    if (auto d = core::parseAccountDate(text)) {
      // The calendar fields are taken from the UTC reading and not turned into local time. A date
      // held as midnight UTC would otherwise become the day before in a zone behind UTC.
      const core::CivilTime c = d->utc().civil();
      return fmt::format("{:04d}-{:02d}-{:02d} 00:00:00", c.year, c.month, c.day);
    }
  } catch (const core::Error&) {
  }
  // Text that neither reader takes is no error: through deskTimeOrNow it ends as the current time,
  // just as blank text does.
  return std::nullopt;
}

// The optional body's text member; a missing or unreadable body is empty.
std::string optionalBodyText(const http::Ctx& c, const char* key) {
  std::string v;
  if (auto j = core::parseJsonBody(c.req().body); j && j->is_object()) {
    // A member of the wrong type is treated like a missing one, and whatever readText may have
    // left in v is dropped.
    if (!handler::readText(*j, key, v)) v.clear();
  }
  return v;
}

// The live booking's stay columns (selected) after the checks every stay
// endpoint starts with; nothing without a live booking.
std::optional<db::Row> liveStay(handler::Work& w, int64_t id, const std::string& columns) {
  // The check-in and the check-out make no such call of their own, so it has to stay ahead of the
  // query here. An id that does not fit the column gives nothing, which both callers answer as not
  // found.
  ensureBookingReads(w);
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  return w.read([&](db::Tx& tx) {
    // The columns text is joined into the statement as it is, so pass only literals from the code,
    // never request text. Callers read the row by position, so a column added in the middle moves
    // the indexes they use.
    return tx.query_row(w.ctx(),
                        "SELECT " + columns +
                            " FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? AND "
                            "\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  });
}

// The time a desk writes: the one sent, else now to the second.
std::string deskTimeOrNow(const std::string& sent) {
  // Callers count on a 19-character "YYYY-MM-DD HH:MM:SS" text: the updates cast it through
  // VARCHAR(19), and the check-out cuts it at fixed positions.
  if (auto at = deskTime(sent)) return *at;
  const core::CivilTime n = core::LocalCivil(receptionNow());
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", n.year, n.month, n.day, n.hour, n.minute, n.second);
}

// Used for the short replies that a check-in or check-out gives when its row cannot be read back;
// the time then comes from the text that was written.
std::string rfc3339Of(const std::string& dbText) {
  return core::formatLocalReadingRFC3339(core::LocalCivil(parseReceptionAppointment(dbText)));
}

}  // namespace

// Lays the sent stay fields over the stored stay and writes the whole stay back, so a field left
// out or sent as null keeps its stored value. The body and the stored row are checked first, then
// the merged request is completed and written under the row lock. Room status and visit charges
// follow once the write has committed.
void PatchReceptionBookingStay(http::Ctx& c) {
  const int64_t id = pathBookingID(c);
  const std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) badBody();
  std::string expected;
  if (!handler::readText(*j, "expectedDateTime", expected)) badBody();
  // This list decides whether the lock on paid bookings applies. A stay field that is read further
  // down but missing here would let the stay of a paid booking be changed, so add new fields in
  // both places. A null value does not count as sent.
  static constexpr const char* kStayKeys[] = {"stayEnabled",       "stayRoomId",    "stayCheckIn",
                                              "stayCheckoutDueAt", "stayNights",    "stayHours",
                                              "stayBillingMode",   "stayUnitPrice", "stayDiscountAmount",
                                              "stayAmount",        "stayTaxId",     "stayOccupancyMode"};
  bool anyStayKey = false;
  for (const char* k : kStayKeys)
    if (auto it = j->find(k); it != j->end() && !it->is_null()) anyStayKey = true;

  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  const ReceptionBookingRow stored = loadOr404(w, id, w.db());
  withReceptionReply([&] { assertReceptionBookingConcurrency(stored.dateTime, expected); });
  // Payment stops only a body that sends at least one stay field; one with none goes on to the
  // doctor check and the update.
  if (anyStayKey && paidInAnyPart(stored)) refuse("lineLockedPaid");
  assertDoctorScope(w, stored);

  BookingWriteRequest req;
  // These fields come from the stored row and never from the body, so the stay is completed
  // against the booking's real patient, doctor, service and time. Members with such names in the
  // body have no effect.
  req.patientID = stored.patientID;
  req.departmentID = stored.departmentID;
  req.doctorID = stored.doctorID;
  req.serviceID = stored.serviceID;
  req.appointmentAt = stored.appointmentAt;
  req.status = stored.status;
  req.note1 = stored.note1;
  req.note2 = stored.note2;
  // Has to run before the body's fields are read: it fills in the stored stay, and the readers
  // below replace only what was sent. Placed after them, it would put the old values back.
  takeStoredStay(req, stored);
  {
    std::optional<bool> flag;
    std::optional<int64_t> n;
    std::optional<Decimal> money;
    std::string text;
    const auto has = [&](const char* k) {
      auto it = j->find(k);
      return it != j->end() && !it->is_null();
    };
    if (!handler::readBool(*j, "stayEnabled", flag)) badBody();
    if (flag) req.stayEnabled = *flag;
    // An id at or below 0 removes the reference.
    const auto readWhole = [&](const char* k, int64_t& out, bool isID) {
      if (!handler::readInteger(*j, k, n)) badBody();
      // With stayRoomId -1 the request gets 0, meaning no room. The counts are not cut off in this
      // way: stayNights -2 goes into the request as -2.
      if (n) out = isID && *n <= 0 ? 0 : *n;
      // One variable serves all four reads. Without the reset, a reader that leaves it alone for a
      // missing key would hand a sent room 12 on to stayTaxId.
      n.reset();
    };
    readWhole("stayRoomId", req.stayRoomID, true);
    readWhole("stayTaxId", req.stayTaxID, true);
    readWhole("stayNights", req.stayNights, false);
    readWhole("stayHours", req.stayHours, false);
    const auto readMoney = [&](const char* k, Decimal& out) {
      if (!handler::readDecimal(*j, k, money)) badBody();
      if (money) out = *money;
      money.reset();
    };
    readMoney("stayUnitPrice", req.stayUnitPrice);
    readMoney("stayDiscountAmount", req.stayDiscountAmount);
    readMoney("stayAmount", req.stayAmount);
    const auto readTxt = [&](const char* k, std::string& out) {
      // Missing and null keep the stored text, while an empty string that is sent replaces it.
      if (!has(k)) return;
      if (!handler::readText(*j, k, text)) badBody();
      out = text;
    };
    readTxt("stayCheckIn", req.stayCheckIn);
    readTxt("stayBillingMode", req.stayBillingMode);
    readTxt("stayOccupancyMode", req.stayOccupancyMode);
    // The trim belongs to the sent value only: blanks sent by the desk become an empty text, and
    // the stored due time stays as it was when the key is left out.
    if (has("stayCheckoutDueAt")) {
      readTxt("stayCheckoutDueAt", req.stayCheckoutDueAt);
      req.stayCheckoutDueAt = std::string(core::text::trim_space(req.stayCheckoutDueAt));
    }
  }
  const int64_t user = w.user().ID;
  withReceptionReply([&] {
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      // Each run starts from a fresh copy, because the steps below change the request. Working on
      // req itself would feed one run's results into the next.
      BookingWriteRequest r = req;
      // The lock comes before the stay is completed, so another writer that locks this booking
      // waits until this transaction ends. False means that the booking was deleted or never
      // existed.
      if (!lockReceptionBookingRow(ctx, tx, id)) throw core::Error::refusal(codes::kNotFound);
      enrichReceptionStayRequestForUpdateOpt(ctx, tx, r, id, true, stored);
      // Read after the request was completed, so a mode filled in there counts. An enabled stay
      // without a mode becomes "Prepaid"; a disabled one keeps the empty text.
      std::string mode = core::text::trimToVarchar222(r.stayOccupancyMode);
      if (mode.empty() && r.stayEnabled) mode = "Prepaid";
      r.stayOccupancyMode = mode;
      r.stayBillingMode = core::text::trimToVarchar222(r.stayBillingMode);
      tx.exec(ctx,
              "UPDATE \"receptionBooking\" SET " + std::string(kStayAssignments) + ", \"receptionBookingUserId\" = ?, " +
                  std::string(kRenewBookingStamp) + " WHERE \"receptionBookingId\" = ?",
              withStayValues({}, r, {user, id}));
    });
  });
  const auto row = getReceptionBookingByID(ctx, w.db(), id);
  if (!row) throw core::Error("the booking could not be read back");
  // The commit has already replaced the old room in the row, so it is passed from the copy read
  // before the write. Without it, a stay moved from room 4 to room 7 would leave no trace of room
  // 4 to work with.
  syncReceptionStayRoomOccupancy(ctx, w.db(), stored.stayRoomID.value_or(0), *row);
  upsertVisitChargesAfterCommit(w, id);
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

// Starts a stay of open length: the mode becomes 'Open', and the due time, nights, hours and
// amount are cleared, since the check-out works out the quantities and the amount from the real
// times. The first read gives the usual refusals without a lock; the update tests the check-out
// again under it. The room's status is set last, in a transaction of its own.
void CheckInReceptionStayOpen(http::Ctx& c) {
  const int64_t id = pathBookingID(c);
  handler::Work w(c);
  const auto& ctx = w.ctx();
  const auto s = liveStay(w, id,
                          "COALESCE(\"receptionBookingStayEnabled\", FALSE), \"receptionBookingStayRoomId\", "
                          "\"receptionBookingStayCheckOut\"");
  if (!s) throw core::Error::refusal(codes::kNotFound);
  const std::optional<int64_t> room = s->opt_int64(1);
  // A stay that is switched off and a stay without a room give the same answer.
  if (!s->get_bool(0) || !room) throw core::Error::refusal(codes::kStayRoomRequired);
  if (!s->is_null(2)) throw core::Error::refusal(codes::kStayAlreadyCheckedOut);
  const std::string sent = optionalBodyText(c, "checkInAt");
  // Fixed before the transaction, so a rerun writes the same moment and not a later one.
  const std::string at = deskTimeOrNow(sent);
  const int64_t user = w.user().ID;
  runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
    if (!lockReceptionBookingRow(ctx, tx, id)) throw core::Error::refusal(codes::kNotFound);
    try {
      assertReceptionStayRoomFree(ctx, tx, *room, id);
    } catch (const core::Error& e) {
      // These three room answers become plain 400 refusals. Everything else is passed on
      // unchanged, so runLockedRerun still sees a database failure as it was raised.
      for (const char* code : {"roomOccupied", "roomUnderMaintenance", "invalidRoom"})
        if (e.is(code)) throw core::Error::refusal(400, code);
      throw;
    }
    // A check-out committed since the read above wins.
    const int64_t changed = tx.exec(
        ctx,
        "UPDATE \"receptionBooking\" SET \"receptionBookingStayOccupancyMode\" = 'Open', "
        "\"receptionBookingStayCheckIn\" = CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), "
        "\"receptionBookingStayCheckOut\" = NULL, \"receptionBookingStayCheckoutDueAt\" = NULL, "
        "\"receptionBookingStayNights\" = 0, \"receptionBookingStayHours\" = 0, \"receptionBookingStayAmount\" = 0, "
        "\"receptionBookingUserId\" = ?, " +
            std::string(kRenewBookingStamp) +
            " WHERE \"receptionBookingId\" = ? AND \"receptionBookingStayCheckOut\" IS NULL",
        {at, user, id});
    // The row was found live and locked in this same transaction, so no changed row can only mean
    // that its check-out is already set.
    if (changed == 0) throw core::Error::refusal(codes::kStayAlreadyCheckedOut);
  });
  try {
    // Runs after the check-in has committed, so a failure here cannot undo it; the handler logs it
    // and still answers ok.
    w.write([&](db::Tx& tx) {
      tx.exec(ctx,
              "UPDATE \"room\" SET \"roomStatus\" = 'مشغولة', \"roomDateTime\" = CURRENT_TIMESTAMP WHERE \"roomId\" = ? "
              "AND \"roomIsDeleted\" IS DISTINCT FROM TRUE",
              {*room});
    });
  } catch (const std::exception& e) {
    // An error on the request's context, such as a cancellation, is not swallowed: it ends the
    // handler. Other failures count as the room's alone.
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: checked in, its room's status was not set: {}", id, e.what());
  }
  const auto row = getReceptionBookingByID(ctx, w.db(), id);
  // The check-in stands even when the row cannot be read, so the answer remains 200 and carries
  // the time that was written.
  if (!row) {
    c.json(200, ordered_json{{"status", "ok"}, {"stayCheckIn", rfc3339Of(at)}});
    return;
  }
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

// Ends an open stay: counts nights and hours from the stored check-in to the sent or current time,
// prices them and stores the result together with the check-out. The first read refuses stays that
// cannot be closed, the update guards against a second check-out, and the room is freed afterwards
// in its own transaction.
void CheckOutReceptionStay(http::Ctx& c) {
  const int64_t id = pathBookingID(c);
  const std::string sent = optionalBodyText(c, "checkOutAt");
  handler::Work w(c);
  const auto& ctx = w.ctx();
  const auto s = liveStay(w, id,
                          "COALESCE(\"receptionBookingStayEnabled\", FALSE), \"receptionBookingStayRoomId\", "
                          "\"receptionBookingStayCheckIn\", \"receptionBookingStayCheckOut\", "
                          "COALESCE(\"receptionBookingStayBillingMode\", 'Daily'), "
                          "COALESCE(\"receptionBookingStayOccupancyMode\", 'Prepaid'), "
                          "COALESCE(\"receptionBookingStayUnitPrice\", 0), "
                          "COALESCE(\"receptionBookingStayDiscountAmount\", 0)");
  if (!s) throw core::Error::refusal(codes::kNotFound);
  // A null room and a room of 0 are both taken as no room, and are refused together with a stay
  // that is switched off.
  const int64_t room = s->opt_int64(1).value_or(0);
  if (!s->get_bool(0) || room <= 0) throw core::Error::refusal(codes::kStayRoomRequired);
  if (!s->is_null(3)) throw core::Error::refusal(codes::kStayAlreadyCheckedOut);
  // Without a check-in there is no start to count nights or hours from.
  if (s->is_null(2)) throw core::Error::refusal(codes::kInvalidStayCheckIn);
  // Only open stays are closed here. A null mode was read as 'Prepaid' by the query and is refused
  // too, while " open " passes, as blanks and case are ignored.
  if (!core::text::equal_fold(core::text::trim_space(s->get_string(5)), "Open"))
    throw core::Error::refusal(codes::kInvalidStayOccupancyMode);
  const std::string mode = s->get_string(4);
  const core::Time checkIn = core::TimeFromLocal(s->get_time(2));
  const std::string at = deskTimeOrNow(sent);
  // Swaps the blank at position 10 for a "T": "2024-05-03 14:30:00" becomes "2024-05-03T14:30:00".
  // Parsing the very text that is stored keeps the billed time equal to the written one.
  const core::Time checkOut = parseReceptionAppointment(at.substr(0, 10) + "T" + at.substr(11));
  Decimal price = s->get_decimal(6);
  // A stored price above zero wins. Only without one is the room's price for this billing mode
  // looked up, and if that fails the stored price is used for the amount.
  if (price <= Decimal()) {
    try {
      const Decimal p = w.read([&](db::Tx& tx) { return resolveRoomStayPricingMode(ctx, tx, room, mode).unitPrice; });
      price = p;
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("booking {}: the room's price could not be read, the stored one stays: {}", id, e.what());
    }
  }
  const StayQuantity q = computeOpenStayQtyAndAmount(checkIn, checkOut, mode, price);
  // Only "Hourly" bills by the hour; every other mode, including the 'Daily' that stands in for
  // null, bills by the night. For a stay counted as 2 nights and 41 hours the quantity is 41 when
  // hourly and 2 otherwise. Both counts are stored either way.
  const bool hourly = core::text::equal_fold(core::text::trim_space(mode), "Hourly");
  const Decimal amount = computeStayNetAmount(price, hourly ? q.hours : q.nights, s->get_decimal(7));
  const int64_t user = w.user().ID;
  runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
    if (!lockReceptionBookingRow(ctx, tx, id)) throw core::Error::refusal(codes::kNotFound);
    // Two check-outs of one stay: the second finds it checked out.
    const int64_t changed = tx.exec(
        ctx,
        "UPDATE \"receptionBooking\" SET \"receptionBookingStayCheckOut\" = CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), "
        "\"receptionBookingStayNights\" = ?, \"receptionBookingStayHours\" = ?, \"receptionBookingStayUnitPrice\" = ?, "
        "\"receptionBookingStayAmount\" = ?, \"receptionBookingUserId\" = ?, " +
            std::string(kRenewBookingStamp) +
            " WHERE \"receptionBookingId\" = ? AND \"receptionBookingStayCheckOut\" IS NULL",
        {at, q.nights, q.hours, price, amount, user, id});
    if (changed == 0) throw core::Error::refusal(codes::kStayAlreadyCheckedOut);
  });
  try {
    // Comes after the commit, so this stay is already stored as ended when the room is looked at.
    // A failure is logged and the check-out stays.
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) { releaseRoomIfNoActiveStay(ctx, tx, room, id); });
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: checked out, its room was not freed: {}", id, e.what());
  }
  const auto row = getReceptionBookingByID(ctx, w.db(), id);
  // Answers with the figures that were just written, since the check-out has committed even though
  // its row cannot be read.
  if (!row) {
    c.json(200, ordered_json{{"status", "ok"},
                             {"stayNights", q.nights},
                             {"stayHours", q.hours},
                             {"stayAmount", amount.to_double()},
                             {"stayCheckOut", rfc3339Of(at)}});
    return;
  }
  upsertVisitChargesAfterCommit(w, id);
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

// Lists stays whose due time has come, earliest first, leaving out those checked out and those
// with status Done, Cancelled or NoShow. At most 50 rows are read, and dueCount counts the listed
// rows: with 70 stays due it says 50 at most. A failed query answers with an empty list.
void ListReceptionStayCheckoutDue(http::Ctx& c) {
  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  ordered_json items = ordered_json::array();
  try {
    w.read([&](db::Tx& tx) {
      for (auto r = tx.query(
               ctx,
               "SELECT FIRST 50 b.\"receptionBookingId\", COALESCE(b.\"receptionBookingPatientAccountId\", 0), "
               "COALESCE(p.\"accountTxt\", ''), COALESCE(rm.\"roomNumber\", ''), COALESCE(rm.\"roomTxt\", ''), "
               "COALESCE(bl.\"buildingTxt\", ''), CAST(b.\"receptionBookingStayCheckoutDueAt\" AS VARCHAR(30)), "
               "COALESCE(b.\"receptionBookingStayOccupancyMode\", 'Prepaid'), COALESCE(b.\"receptionBookingStatus\", '') "
               "FROM \"receptionBooking\" b LEFT JOIN \"account\" p ON p.\"accountId\" = "
               "b.\"receptionBookingPatientAccountId\" LEFT JOIN \"room\" rm ON rm.\"roomId\" = "
               "b.\"receptionBookingStayRoomId\" LEFT JOIN \"building\" bl ON bl.\"buildingId\" = rm.\"roomBuildingId\" "
               "WHERE b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND "
               "COALESCE(b.\"receptionBookingStayEnabled\", FALSE) = TRUE AND b.\"receptionBookingStayCheckOut\" IS NULL "
               "AND b.\"receptionBookingStayCheckoutDueAt\" IS NOT NULL AND "
               "b.\"receptionBookingStayCheckoutDueAt\" <= CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) AND "
               "COALESCE(b.\"receptionBookingStatus\", '') NOT IN ('Done', 'Cancelled', 'NoShow') "
               "ORDER BY b.\"receptionBookingStayCheckoutDueAt\", b.\"receptionBookingId\"",
               {receptionDBText(receptionNow())});
           r.next();) {
        // A value that cannot be read costs only its own row. A failure while fetching the next
        // row is outside this block and reaches the outer handler, which empties the list.
        try {
          items.push_back({{"id", r.get_int64(0)},
                           {"patientId", r.get_int64(1)},
                           {"patientTxt", r.get_string(2)},
                           {"roomNumber", r.get_string(3)},
                           {"roomTxt", r.get_string(4)},
                           {"buildingTxt", r.get_string(5)},
                           {"checkoutDueAt", r.get_string(6)},
                           {"occupancyMode", r.get_string(7)},
                           {"status", r.get_string(8)}});
        } catch (const std::exception& e) {
          if (!ctx.err().empty()) throw;
          core::log_warn("stays due out: an unreadable row is left out: {}", e.what());
        }
      }
    });
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("stays due out: the query failed, an empty list answers: {}", e.what());
    // Drops the rows gathered before the failure, so the desk gets either the query's result or
    // nothing, not a part of it.
    items = ordered_json::array();
  }
  const auto count = static_cast<int64_t>(items.size());
  c.json(200, ordered_json{{"status", "ok"}, {"dueCount", count}, {"items", std::move(items)}});
}

// Moves the appointment, with every check on the booking made under its row lock. A move to
// another day may take a new queue number; the lines' numbers are then cleared in the same
// transaction and given again after the commit.
void PatchReceptionBookingAppointment(http::Ctx& c) {
  const int64_t id = pathBookingID(c);
  const std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) badBody();
  std::string sentAt, expected;
  if (!handler::readText(*j, "appointmentAt", sentAt) || !handler::readText(*j, "expectedDateTime", expected))
    badBody();
  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  // These two outlive the transaction because the numbering of the lines needs them after the
  // commit.
  std::string written;
  bool requeued = false;
  withReceptionReply([&] {
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      if (!lockReceptionBookingRow(ctx, tx, id)) throw core::Error::refusal(codes::kNotFound);
      // Read under the lock: the stamp check sees every committed write.
      const ReceptionBookingRow b = loadOr404(w, id, tx);
      assertReceptionBookingConcurrency(b.dateTime, expected);
      if (receptionStatusIsTerminal(b.status)) throw core::Error::coded(codes::kBookingTerminalReadOnly);
      if (paidInAnyPart(b)) throw core::Error::coded(codes::kLineLockedPaid);
      assertDoctorScope(w, b);
      const core::Time at = parseReceptionAppointment(sentAt);
      if (receptionAppointmentIsPast(at)) throw core::Error::coded(codes::kAppointmentMustBeTodayOrFuture);
      bool dayChanged = false;
      // Only the day matters: from 09:00 to 16:00 on one day is no change, to the next morning is.
      // When the stored appointment cannot be read, the day counts as unchanged and the queue
      // number stays.
      try {
        const core::Time old = parseReceptionAppointment(b.appointmentAt);
        dayChanged = !receptionStartOfDay(old).same_instant(receptionStartOfDay(at));
      } catch (const core::Error&) {
        if (!ctx.err().empty()) throw;
      }
      if (b.lines.empty()) {
        assertDoctorSlotFree(ctx, tx, b.doctorID, at, id);
      } else {
        // Each line is checked for its own doctor, or for the booking's when the line has none.
        // With booking doctor 9 and lines for doctors 7 and 0, the doctors checked are 7 and 9.
        for (const auto& l : b.lines) assertDoctorSlotFree(ctx, tx, l.doctorID >= 1 ? l.doctorID : b.doctorID, at, id);
      }
      int64_t queueNo = b.queueNo;
      // Cleared on each run, because a run that was rolled back may have left it true.
      requeued = false;
      // A new number is taken only on a change of day, and only for a booking that is waiting or
      // already holds a number. Others keep what they have.
      if (dayChanged && (core::text::equal_fold(core::text::trim_space(b.status), "Waiting") || b.queueNo > 0)) {
        int64_t department = b.departmentID;
        // A booking without a department of its own queues in that of its first line.
        if (department < 1 && !b.lines.empty()) department = b.lines.front().departmentID;
        queueNo = nextReceptionQueueNo(ctx, tx, at, department);
        requeued = true;
      }
      // Comes last on purpose: a booked-like status holds no queue number, so one chosen just
      // above is dropped and the lines are left alone.
      if (receptionStatusIsBookedLike(b.status)) {
        queueNo = 0;
        requeued = false;
      }
      written = receptionDBText(at);
      tx.exec(ctx,
              "UPDATE \"receptionBooking\" SET \"receptionBookingAppointmentAt\" = CAST(CAST(? AS VARCHAR(19)) AS "
              "TIMESTAMP), \"receptionBookingQueueNo\" = ?, \"receptionBookingUserId\" = ?, " +
                  std::string(kRenewBookingStamp) + " WHERE \"receptionBookingId\" = ?",
              {written, queueNo, user, id});
      // Setting the lines to 0 in the same transaction keeps the old day's numbers from standing
      // beside the new date; numberBookingLinesAfterCommit then takes over.
      if (requeued)
        tx.exec(ctx,
                "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineQueueNo\" = 0, "
                "\"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingLineBookingId\" = ? AND "
                "\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
                {id});
    });
  });
  // Runs before the reply is read, so the row sent back is loaded after the lines were numbered.
  if (requeued) numberBookingLinesAfterCommit(w, id, written);
  replyRow(c, w, id);
}

// Marks the booking, its lines and its installments as deleted in one transaction; the rows
// themselves stay in the tables. A booking in the past, or one with an invoice or paid money, is
// refused. The room of an enabled stay is freed afterwards.
void DeleteReceptionBooking(http::Ctx& c) {
  const int64_t id = pathBookingID(c);
  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  // A collection of the booking finishes before the delete looks at it.
  const db::DatabaseLock held(ctx, w.db(), "receptionBooking", id);
  const int64_t user = w.user().ID;
  int64_t room = 0;
  withReceptionReply([&] {
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      if (!lockReceptionBookingRow(ctx, tx, id)) throw core::Error::refusal(codes::kNotFound);
      const ReceptionBookingRow b = loadOr404(w, id, tx);
      if (receptionAppointmentIsPast(parseReceptionAppointment(b.appointmentAt)))
        throw core::Error::coded(codes::kPastDateReadOnly);
      // Open installments with nothing paid do not stop the delete; they are marked deleted with
      // the booking below.
      if (b.salesInvoiceID > 0 || b.isPaid || b.paidAmount > Decimal()) throw core::Error::coded(codes::kInvoiceLinked);
      // Set from the locked row and kept for after the commit. It is 0 when the stay is switched
      // off, which skips the freeing of a room.
      room = b.stayEnabled ? b.stayRoomID.value_or(0) : 0;
      tx.exec(ctx,
              "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = TRUE, "
              "\"receptionBookingLineUserId\" = ?, \"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP WHERE "
              "\"receptionBookingLineBookingId\" = ? AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
              {user, id});
      tx.exec(ctx,
              "UPDATE \"receptionInstallment\" SET \"receptionInstallmentIsDeleted\" = TRUE, "
              "\"receptionInstallmentUserId\" = ?, \"receptionInstallmentDateTime\" = CURRENT_TIMESTAMP WHERE "
              "\"receptionInstallmentBookingId\" = ? AND \"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE",
              {user, id});
      const int64_t changed =
          tx.exec(ctx,
                  "UPDATE \"receptionBooking\" SET \"receptionBookingIsDeleted\" = TRUE, "
                  "\"receptionBookingUserId\" = ?, \"receptionBookingDateTime\" = CURRENT_TIMESTAMP "
                  "WHERE \"receptionBookingId\" = ? AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
                  {user, id});
      // Throwing here also keeps the marks on the lines and installments above from being
      // committed.
      if (changed == 0) throw core::Error::refusal(codes::kNotFound);
    });
  });
  // The booking has to be committed as deleted first, so that it no longer counts as a stay in the
  // room.
  if (room > 0) {
    try {
      runLockedRerun(ctx, w.db(), [&](db::Tx& tx) { releaseRoomIfNoActiveStay(ctx, tx, room, id); });
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("booking {}: deleted, its room was not freed: {}", id, e.what());
    }
  }
  c.json(200, ordered_json{{"status", "ok"}});
}

}  // namespace qorvan::reception

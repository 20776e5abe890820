// Creating a booking: the patient, its services as lines, the appointment
// and the status, in one transaction that takes, in this order, the rows
// of the departments it numbers and of the doctors whose slots it counts,
// so numbers never repeat in a day and slots never overfill.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_materials.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_pricing.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/booking_write.hpp"
#include "reception/server/module.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "handler/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/codes.hpp"
#include "banking/tender/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::reception {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Marked noreturn, so the readers below can end a failing branch with it and need no value to
// return.
[[noreturn]] void badBody() { throw core::Error::refusal(codes::kInvalidBody); }

// A false from the reader refuses the whole request. A success that leaves v unset comes back as
// an empty optional, so a caller can tell an unset value from 0.
std::optional<int64_t> optID(const json& o, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(o, key, v)) badBody();
  return v;
}
// Folds an unset id into 0. The code further down tests ids with < 1 or > 0, so 0 and negative
// numbers both count as not given.
int64_t idOf(const json& o, const char* key) { return optID(o, key).value_or(0); }
std::optional<core::Decimal> optMoney(const json& o, const char* key) {
  std::optional<core::Decimal> v;
  if (!handler::readDecimal(o, key, v)) badBody();
  return v;
}
std::optional<bool> optFlag(const json& o, const char* key) {
  std::optional<bool> v;
  if (!handler::readBool(o, key, v)) badBody();
  return v;
}
std::string textOf(const json& o, const char* key) {
  std::string v;
  if (!handler::readText(o, key, v)) badBody();
  return v;
}

}  // namespace

// Reads one line without judging its ids: a line with a service, department or doctor of 0 is
// accepted here and passed over later by the slot check and the insert.
BookingLineWrite readBookingLineWrite(const nlohmann::json& l) {
  if (!l.is_object()) badBody();
  BookingLineWrite w;
  w.serviceID = idOf(l, "serviceId");
  w.departmentID = idOf(l, "departmentId");
  w.doctorID = idOf(l, "doctorId");
  // The braces fill the pricing by position, so this order has to follow the order of its fields.
  // The amounts stay optional, because headerFromFirstLine acts on whether an amount was set, not
  // on its size.
  w.pricing = {optMoney(l, "amount"), optMoney(l, "baseAmount"), optMoney(l, "discountAmount"),
               optID(l, "contractAccountId"), optFlag(l, "forceListPrice")};
  w.notes = core::text::trimToVarchar222(textOf(l, "notes"));
  w.title = core::text::trimToVarchar222(textOf(l, "title"));
  // Kept as an optional on purpose of three states: unset, true and false are treated differently
  // by headerFromFirstLine.
  w.isPrimary = optFlag(l, "isPrimary");
  w.sortOrder = idOf(l, "sortOrder");
  return w;
}

// Turns the body into a request and refuses only what has the wrong form. Required ids, the status
// and the appointment time stay unchecked here, and CreateReceptionBooking tests them afterwards,
// so each gets its own error code.
BookingWriteRequest readBookingWriteRequest(const http::Ctx& c) {
  const std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) badBody();
  BookingWriteRequest r;
  r.patientID = idOf(*j, "patientId");
  r.departmentID = idOf(*j, "departmentId");
  r.doctorID = idOf(*j, "doctorId");
  r.serviceID = idOf(*j, "serviceId");
  r.appointmentAt = textOf(*j, "appointmentAt");
  r.status = textOf(*j, "status");
  r.note1 = core::text::trimToVarchar222(textOf(*j, "note1"));
  r.note2 = core::text::trimToVarchar222(textOf(*j, "note2"));
  r.serviceAmount = optMoney(*j, "serviceAmount");
  r.expectedDateTime = textOf(*j, "expectedDateTime");
  r.stayEnabled = optFlag(*j, "stayEnabled").value_or(false);
  r.stayRoomID = idOf(*j, "stayRoomId");
  r.stayTaxID = idOf(*j, "stayTaxId");
  r.stayNights = idOf(*j, "stayNights");
  r.stayHours = idOf(*j, "stayHours");
  r.stayCheckIn = textOf(*j, "stayCheckIn");
  r.stayBillingMode = textOf(*j, "stayBillingMode");
  r.stayOccupancyMode = textOf(*j, "stayOccupancyMode");
  r.stayCheckoutDueAt = textOf(*j, "stayCheckoutDueAt");
  r.stayUnitPrice = optMoney(*j, "stayUnitPrice").value_or(core::Decimal());
  r.stayDiscountAmount = optMoney(*j, "stayDiscountAmount").value_or(core::Decimal());
  r.stayAmount = optMoney(*j, "stayAmount").value_or(core::Decimal());
  // A missing key and a null both leave the lines unset, while an empty array gives a set but
  // empty list. The code below treats the two alike and falls back on the header.
  if (auto v = j->find("lines"); v != j->end() && !v->is_null()) {
    // The cap bounds the work done while rows are locked: each complete line costs four reference
    // counts and a slot check, so 200 lines with the header's own check come to 804 counts and 200
    // slot checks.
    if (!v->is_array() || v->size() > 200) badBody();
    r.lines.emplace();
    for (const auto& l : *v) r.lines->push_back(readBookingLineWrite(l));
  }
  return r;
}

namespace {

// Says whether the query counts at least one row. A failed query is taken as a missing row, unless
// the context itself has ended: then the error goes on up, so that a timeout is not reported as an
// invalid patient or doctor.
bool counted(const core::Context& ctx, db::Tx& tx, const char* sql, int64_t id) {
  try {
    auto r = tx.query_row(ctx, sql, {id});
    return r && r->get_int64(0) > 0;
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("reference {} unreadable, taken as missing: {}", id, e.what());
    return false;
  }
}

}  // namespace

// The first check that fails decides the error code, in the order patient, department, doctor,
// service. Patients and doctors are both rows of account, told apart by accountType. A deleted
// flag of NULL counts as not deleted, whereas a NULL show flag fails, since IS TRUE demands a real
// TRUE.
void validateReceptionRefs(const core::Context& ctx, db::Tx& tx, int64_t patientID, int64_t departmentID,
                           int64_t doctorID, int64_t serviceID) {
  if (!counted(ctx, tx,
               "SELECT COUNT(*) FROM \"account\" WHERE \"accountId\" = ? AND \"accountType\" = 6 "
               "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
               patientID))
    throw core::Error::coded(codes::kInvalidPatientAt500);
  if (!counted(ctx, tx,
               "SELECT COUNT(*) FROM \"department\" WHERE \"departmentId\" = ? AND \"departmentShowInBooking\" IS TRUE "
               "AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE",
               departmentID))
    throw core::Error::coded(codes::kInvalidDepartment);
  if (!counted(ctx, tx,
               "SELECT COUNT(*) FROM \"account\" WHERE \"accountId\" = ? AND \"accountType\" = 0 "
               "AND \"accountShowInReception\" IS TRUE AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
               doctorID))
    throw core::Error::coded(codes::kInvalidDoctor);
  if (!counted(ctx, tx,
               "SELECT COUNT(*) FROM \"service\" WHERE \"serviceId\" = ? AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
               serviceID))
    throw core::Error::coded(codes::kInvalidService);
}

// Makes the header agree with the first line, whatever the header itself sent. The ids are copied
// even when they are 0, so a first line without a doctor makes CreateReceptionBooking refuse the
// booking. Without lines the header stays as sent.
void headerFromFirstLine(BookingWriteRequest& req) {
  if (!req.lines || req.lines->empty()) return;
  BookingLineWrite& first = req.lines->front();
  req.departmentID = first.departmentID;
  req.doctorID = first.doctorID;
  req.serviceID = first.serviceID;
  // Copied only when set, so a line without an amount leaves the header's amount standing.
  if (first.pricing.amount) req.serviceAmount = first.pricing.amount;
  // This tests the optional and not its value: an unset flag becomes true, an explicit false stays
  // false and lets another line be the primary one.
  if (!first.isPrimary) first.isPrimary = true;
}

// Gathers the header's and the lines' doctors into one structure, lets the lock work on it, and
// writes the result back. Lines are matched by index alone, so lineDoctorIDs must keep its length
// and order through the call.
void applyClinicDoctorLockToWrite(const session::UserInfo& user, BookingWriteRequest& req) {
  BookingDoctors doctors{req.doctorID, {}};
  if (req.lines)
    for (const auto& l : *req.lines) doctors.lineDoctorIDs.push_back(l.doctorID);
  applyClinicDoctorLockToBookingRequest(user, doctors);
  req.doctorID = doctors.doctorID;
  if (req.lines)
    for (size_t i = 0; i < req.lines->size(); ++i) (*req.lines)[i].doctorID = doctors.lineDoctorIDs[i];
}

// Has to run before slots are counted and queue numbers taken, as the row locks last until the
// transaction ends. The sets sort the ids and drop repeats: departments 7, 3 and 7 are locked as
// 3, then 7. Two bookings that share rows thus take them in the same order and do not wait on each
// other in a circle.
void lockBookingDepartmentsAndDoctors(const core::Context& ctx, db::Tx& tx, const BookingWriteRequest& req,
                                      bool numbered) {
  // Departments numbered, then doctors counted, each by ascending id.
  if (numbered) {
    // The header's id goes in untested, since CreateReceptionBooking refuses ids below 1 before it
    // calls this. Line ids may be 0 and are filtered.
    std::set<int64_t> departments{req.departmentID};
    if (req.lines)
      for (const auto& l : *req.lines)
        if (l.departmentID > 0) departments.insert(l.departmentID);
    for (int64_t d : departments)
      tx.query_row(ctx, "SELECT \"departmentId\" FROM \"department\" WHERE \"departmentId\" = ? WITH LOCK", {d});
  }
  // Doctors are locked whether or not the booking is numbered, because the slot check runs for
  // every status.
  std::set<int64_t> doctorRows{req.doctorID};
  if (req.lines)
    for (const auto& l : *req.lines)
      if (l.doctorID > 0) doctorRows.insert(l.doctorID);
  for (int64_t d : doctorRows)
    tx.query_row(ctx, "SELECT \"accountId\" FROM \"account\" WHERE \"accountId\" = ? WITH LOCK", {d});
}

// Expects the doctors' rows to be locked already, otherwise two bookings could both count the same
// last slot as free. skipBookingID is handed on to the slot check; CreateReceptionBooking passes
// 0, as its booking has no id yet.
void checkBookingLinesAndSlots(const core::Context& ctx, const std::shared_ptr<db::Database>&, db::Tx& tx,
                               const BookingWriteRequest& req, const core::Time& appointment, int64_t skipBookingID) {
  validateReceptionRefs(ctx, tx, req.patientID, req.departmentID, req.doctorID, req.serviceID);
  // The header's doctor is counted only when there are no lines. In a create with lines the header
  // is a copy of the first one, so the loop covers that doctor.
  if (!req.lines || req.lines->empty()) {
    assertDoctorSlotFree(ctx, tx, req.doctorID, appointment, skipBookingID);
    return;
  }
  for (const auto& l : *req.lines) {
    // A line the replacement skips (no service, department or doctor)
    // is not checked either: the booking goes on without it.
    if (l.serviceID < 1 || l.departmentID < 1 || l.doctorID < 1) continue;
    validateReceptionRefs(ctx, tx, req.patientID, l.departmentID, l.doctorID, l.serviceID);
    assertDoctorSlotFree(ctx, tx, l.doctorID, appointment, skipBookingID);
  }
}

namespace {
// A sent line without a service, department or doctor is not stored.
bool storedLine(const BookingLineWrite& l) { return l.serviceID > 0 && l.departmentID > 0 && l.doctorID > 0; }
}  // namespace

// Adds up the normalized amounts of the lines that will be stored. With 100 and 50 on complete
// lines and 30 on one without a doctor, the result is 150, which keeps the header equal to its
// stored lines.
core::Decimal receptionHeaderAmountOfLines(const BookingWriteRequest& req, core::Decimal fallback) {
  if (!req.lines) return fallback;
  core::Decimal sum;
  for (const auto& l : *req.lines)
    if (storedLine(l)) sum += normalizeReceptionLinePricing(l.pricing, {}).amount;
  // A sum of zero or less gives way to the fallback, so lines that carry no money do not wipe out
  // the header's amount.
  return sum > core::Decimal() ? sum : fallback;
}

// Replaces the lines as a set: live rows are marked deleted with the user and time, never removed,
// and the new ones are inserted beside them. For a booking just created the first update finds
// nothing.
void replaceReceptionBookingLines(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                  const BookingWriteRequest& req) {
  tx.exec(ctx,
          "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = TRUE, \"receptionBookingLineUserId\" = ?, "
          "\"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingLineBookingId\" = ? "
          "AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
          {userID, bookingID});
  std::vector<BookingLineWrite> lines = req.lines.value_or(std::vector<BookingLineWrite>{});
  // A booking without lines gets one built from its header, so readers of the lines find it as
  // well. Its primary flag is left unset, and the update after the loop sets it.
  if (lines.empty()) {
    BookingLineWrite one;
    one.serviceID = req.serviceID;
    one.departmentID = req.departmentID;
    one.doctorID = req.doctorID;
    one.pricing.amount = req.serviceAmount.value_or(core::Decimal());
    one.sortOrder = 1;
    lines.push_back(std::move(one));
  }
  bool primaryWritten = false;
  int position = 0;
  for (const BookingLineWrite& l : lines) {
    // Counts skipped lines too: if the second of three is incomplete, the third still gets sort
    // order 3 when it sent none of its own.
    ++position;
    if (!storedLine(l)) continue;
    const LinePricing money = normalizeReceptionLinePricing(l.pricing, {});
    // At most one line becomes primary: the first stored one that asks for it. A skipped line does
    // not use up the flag, because the test above comes first.
    const bool primary = !primaryWritten && l.isPrimary.value_or(false);
    primaryWritten = primaryWritten || primary;
    tx.exec(
        ctx,
        "INSERT INTO \"receptionBookingLine\" (\"receptionBookingLineBookingId\", \"receptionBookingLineServiceId\", "
        "\"receptionBookingLineDepartmentId\", \"receptionBookingLineDoctorAccountId\", \"receptionBookingLineAmount\", "
        "\"receptionBookingLineBaseAmount\", \"receptionBookingLineDiscountAmount\", "
        "\"receptionBookingLineContractAccountId\", \"receptionBookingLineForceListPrice\", "
        "\"receptionBookingLineNotes\", \"receptionBookingLineTitle\", \"receptionBookingLineIsPrimary\", "
        "\"receptionBookingLineSortOrder\", \"receptionBookingLineIsDeleted\", \"receptionBookingLineUserId\", "
        "\"receptionBookingLineDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
        {bookingID, l.serviceID, l.departmentID, l.doctorID, money.amount, money.baseAmount, money.discountAmount,
         money.contractAccountID, money.forceListPrice, l.notes, l.title, primary,
         l.sortOrder >= 1 ? l.sortOrder : int64_t{position}, userID});
  }
  // When no stored line asked to be primary, the live line with the lowest id takes the flag. If
  // no line was stored, MIN gives NULL and the update changes nothing.
  if (!primaryWritten)
    tx.exec(
        ctx,
        "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsPrimary\" = TRUE WHERE \"receptionBookingLineId\" = "
        "(SELECT MIN(\"receptionBookingLineId\") FROM \"receptionBookingLine\" WHERE \"receptionBookingLineBookingId\" = ? "
        "AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE)",
        {bookingID});
  // A line whose service has no live phases has nothing to go through and is complete from the
  // start; a single live phase makes it FALSE.
  tx.exec(ctx,
          "UPDATE \"receptionBookingLine\" l SET \"receptionBookingLinePhasesComplete\" = NOT EXISTS (SELECT 1 FROM "
          "\"servicePhase\" p WHERE p.\"serviceId\" = l.\"receptionBookingLineServiceId\" "
          "AND p.\"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE) WHERE l.\"receptionBookingLineBookingId\" = ? "
          "AND l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
          {bookingID});
}

// Checks what needs no database first, then locks, checks, prices and inserts in one transaction,
// and finally runs the steps that need the committed booking.
void CreateReceptionBooking(http::Ctx& c) {
  BookingWriteRequest req = readBookingWriteRequest(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureBookingStockWrites(w);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  // Declared outside the lambdas because the steps after the transaction still need all three.
  int64_t bookingID = 0;
  std::string status;
  core::Time appointment;
  withReceptionReply([&] {
    if (req.patientID < 1) throw core::Error::coded(codes::kPatientRequiredAt500);
    // Comes before the doctor lock and the three id checks, so that these see the ids that will
    // really be stored.
    headerFromFirstLine(req);
    applyClinicDoctorLockToWrite(w.user(), req);
    if (req.departmentID < 1) throw core::Error::coded(codes::kDepartmentRequired);
    if (req.doctorID < 1) throw core::Error::coded(codes::kDoctorRequired);
    if (req.serviceID < 1) throw core::Error::coded(codes::kServiceRequired);
    status = normalizeReceptionStatus(req.status);
    appointment = parseReceptionAppointment(req.appointmentAt);
    if (receptionAppointmentIsPast(appointment)) throw core::Error::coded(codes::kPastDateReadOnly);
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      // Only a waiting booking takes a queue number, so only then are the department rows needed.
      lockBookingDepartmentsAndDoctors(ctx, tx, req, status == states::booking::kWaiting);
      checkBookingLinesAndSlots(ctx, w.db(), tx, req, appointment, 0);
      // The room's row after the doctors'.
      enrichReceptionStayRequest(ctx, tx, req);
      if (status == states::booking::kDone) assertReceptionDoneStayCheckout(req.stayEnabled, req.stayOccupancyMode, "");
      core::Decimal amount;
      // A sent amount of 0 counts as sent; the service's price is looked up only when none was
      // set. The sum of the lines then wins if it is above zero: a price of 80 with lines summing
      // to 120 stores 120, with lines summing to 0 it stays 80.
      if (req.serviceAmount) {
        amount = *req.serviceAmount;
      } else {
        amount = resolveServiceBookingAmount(ctx, tx, req.serviceID, req.patientID).price;
      }
      amount = receptionHeaderAmountOfLines(req, amount);
      // Read while the department's row is locked, so another booking there cannot take the same
      // number before this one commits. Other statuses store 0.
      const int64_t queueNo =
          status == states::booking::kWaiting ? nextReceptionQueueNo(ctx, tx, appointment, req.departmentID) : 0;
      // Placeholders and values must stay in step: ten leading values, then the stay's, then user
      // and branch. A new column has to be added to both sides in the same place.
      const std::string insert =
          "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
          "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
          "\"receptionBookingStatus\", \"receptionBookingQueueNo\", \"receptionBookingServiceAmount\", "
          "\"receptionBookingNote1\", \"receptionBookingNote2\", \"receptionBookingIsPaid\", \"receptionBookingPaidAmount\", "
          "\"receptionBookingDiscountAmount\", " +
          std::string(kStayColumns) +
          ", \"receptionBookingIsDeleted\", "
          "\"receptionBookingUserId\", \"receptionBookingBranchId\", \"receptionBookingDateTime\") VALUES (?, ?, ?, ?, "
          "CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), ?, ?, ?, ?, ?, FALSE, 0, 0, " +
          std::string(kStayValues) +
          ", FALSE, ?, ?, CURRENT_TIMESTAMP) "
          "RETURNING \"receptionBookingId\"";
      const int64_t branch = w.user().BranchID.value_or(0);
      // A user without a branch stores NULL and not 0.
      auto row =
          tx.query_row(ctx, insert,
                       withStayValues({req.patientID, req.departmentID, req.doctorID, req.serviceID,
                                       receptionDBText(appointment), status, queueNo, amount, req.note1, req.note2},
                                      req, {user, branch > 0 ? db::Value(branch) : db::Value()}));
      if (!row) throw core::Error("booking insert returned no id");
      bookingID = row->get_int64(0);
      // The lines need the new id, so they follow the insert; in the same transaction, so that a
      // failure leaves neither booking nor lines.
      replaceReceptionBookingLines(ctx, tx, bookingID, user, req);
      maybeConsumeBeforeBookingMarkedDone(ctx, tx, bookingID, user, "", status);
    });
  });
  // From here on the booking is committed, and an error in one of these steps no longer undoes it.
  if (status == states::booking::kWaiting) numberBookingLinesAfterCommit(w, bookingID, receptionDBText(appointment));
  // Read back so that the reply and the room update work from the stored row, not from the
  // request.
  const auto row = getReceptionBookingByID(ctx, w.db(), bookingID);
  if (!row) throw core::Error("the new booking could not be read back");
  syncReceptionStayRoomOccupancy(ctx, w.db(), 0, *row);
  upsertVisitChargesAfterCommit(w, bookingID);
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

}  // namespace qorvan::reception

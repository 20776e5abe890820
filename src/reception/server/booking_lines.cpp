// One line at a time on a stored booking: append, patch and delete, each
// under the booking's last-write stamp, checked and renewed under the
// booking's row lock, with the header following the lines.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_pricing.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_row.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/booking_write.hpp"
#include "reception/server/module.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::reception {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

[[noreturn]] void badBody() { throw core::Error::refusal(codes::kInvalidBody); }

// Zero, a negative number and text that is not a number are all refused here, so the handlers work
// with ids of 1 and up.
int64_t pathID(const http::Ctx& c, const char* name) {
  const auto v = core::text::parse_int64(c.param(name));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

// Valid JSON that is not an object, such as an array or a bare number, is refused like a body that
// does not parse.
json objectBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) badBody();
  return *j;
}

// The booking's row locked to the end of tx, then the booking as stored:
// the stamp compared is the one no other write can renew meanwhile.
ReceptionBookingRow lockedBooking(const handler::Work& w, db::Tx& tx, int64_t id) {
  // The range test comes first, so an id too large for the column is answered as not found without
  // reaching the query.
  if (!handler::fitsIntegerColumn(id) ||
      !tx.query_row(w.ctx(),
                    "SELECT \"receptionBookingId\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? "
                    "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                    {id}))
    throw core::Error::refusal(codes::kNotFound);
  // The full read follows the lock and goes through the same tx; read before it, the booking could
  // be changed by another writer while this one waits.
  auto b = getReceptionBookingByID(w.ctx(), tx, id);
  if (!b) throw core::Error::refusal(codes::kNotFound);
  return std::move(*b);
}

// Any one sign of payment is enough: a booking with 10 paid out of 100 is locked although its paid
// flag is still false. Appending does not call this, since it works out the paid state again.
void assertPaidLock(const ReceptionBookingRow& b) {
  if (b.isPaid || b.salesInvoiceID > 0 || b.paidAmount > core::Decimal() || b.openInstallmentCount > 0)
    throw core::Error::coded(codes::kLineLockedPaid);
}
// The stored status is trimmed before it is compared, so padding around it does not block an edit.
// A status outside these three, a blank one included, is refused.
void assertEditableStatus(const ReceptionBookingRow& b) {
  const std::string_view s = core::text::trim_space(b.status);
  if (s != states::booking::kBooked && s != states::booking::kInExam && s != states::booking::kWaiting)
    throw core::Error::coded(codes::kInvalidStatus);
}
// The check applies when the user is tied to a doctor's account; a user without such a tie passes
// for any doctor's booking.
void assertDoctorScope(const handler::Work& w, const ReceptionBookingRow& b) {
  if (auto locked = clinicLockedDoctorAccountID(w.user()); locked && b.doctorID != *locked)
    throw core::Error::coded(codes::kForbiddenDoctorScope);
}

// The locked booking whose stored lines a change or a removal touches: the
// stamp the caller read, not paid, in an editable status, in the doctor's
// scope.
ReceptionBookingRow lockedLinesBooking(const handler::Work& w, db::Tx& tx, int64_t id, std::string_view expected) {
  // The lock has to come before the stamp check. Of two callers holding the same stamp, the second
  // waits here, then reads the stamp the first one renewed and is refused instead of overwriting
  // that change.
  ReceptionBookingRow b = lockedBooking(w, tx, id);
  assertReceptionBookingConcurrency(b.dateTime, expected);
  assertPaidLock(b);
  assertEditableStatus(b);
  assertDoctorScope(w, b);
  return b;
}

// change(tx, booking) in one locked transaction, rerun on a hand-over, over
// that booking, answered as reception's writes are.
template <typename Change>
void changeBookingLines(handler::Work& w, int64_t id, std::string_view expected, Change&& change) {
  // The change may run more than once, each time in a transaction with the booking read and
  // checked again. It should therefore work from the booking it is handed and keep nothing from an
  // earlier run.
  withReceptionReply([&] {
    runLockedRerun(w.ctx(), w.db(), [&](db::Tx& tx) { change(tx, lockedLinesBooking(w, tx, id, expected)); });
  });
}

// The search covers the lines loaded with this booking, so another booking's line id ends in "not
// found" even if that line exists. The reference points into the booking and lasts no longer than
// it does.
const ReceptionBookingLine& storedLine(const ReceptionBookingRow& b, int64_t lineID) {
  for (const auto& l : b.lines)
    if (l.id == lineID) return l;
  throw core::Error::coded(codes::kLineNotFound);
}

// "invalidService" for no live service.
bool serviceShowsInExam(const core::Context& ctx, const db::Querier& q, int64_t serviceID) {
  // An id beyond the integer column is looked up as 0 instead of being bound as it is. A service
  // whose flag is NULL counts as not shown in the exam.
  auto r = q.query_row(ctx,
                       "SELECT \"serviceShowInExam\" FROM \"service\" WHERE \"serviceId\" = ? "
                       "AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                       {handler::fitsIntegerColumn(serviceID) ? serviceID : int64_t{0}});
  if (!r) throw core::Error::coded(codes::kInvalidService);
  return r->opt_bool(0).value_or(false);
}

// Called with the tx that wrote the line, it sees that write before the commit, so it has to run
// after the insert, update or delete it is meant to count. With no live line the sum is 0, not
// NULL.
core::Decimal sumActiveReceptionLineAmounts(const core::Context& ctx, const db::Querier& q, int64_t bookingID) {
  auto r = q.query_row(
      ctx,
      "SELECT COALESCE(SUM(\"receptionBookingLineAmount\"), 0) FROM \"receptionBookingLine\" "
      "WHERE \"receptionBookingLineBookingId\" = ? AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
      {bookingID});
  return r ? r->get_decimal(0) : core::Decimal();
}

// The amount alone unless all three ids are above 0; the stamp always.
void touchReceptionBookingHeader(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                 core::Decimal amount, int64_t departmentID, int64_t doctorID, int64_t serviceID) {
  // The three ids go in together or not at all, so the header does not mix one line's department
  // with another line's doctor.
  if (departmentID > 0 && doctorID > 0 && serviceID > 0) {
    tx.exec(ctx,
            "UPDATE \"receptionBooking\" SET \"receptionBookingServiceAmount\" = ?, \"receptionBookingDepartmentId\" = ?, "
            "\"receptionBookingDoctorAccountId\" = ?, \"receptionBookingServiceId\" = ?, \"receptionBookingUserId\" = ?, "
            "" + std::string(kRenewBookingStamp) +
                " WHERE \"receptionBookingId\" = ? "
                "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
            {amount, departmentID, doctorID, serviceID, userID, bookingID});
    return;
  }
  tx.exec(ctx,
          "UPDATE \"receptionBooking\" SET \"receptionBookingServiceAmount\" = ?, \"receptionBookingUserId\" = ?, "
          "" + std::string(kRenewBookingStamp) +
              " WHERE \"receptionBookingId\" = ? "
              "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
          {amount, userID, bookingID});
}

// Reads through the database and not the tx, so it belongs after the commit, where it picks up the
// renewed stamp the caller needs for the next write. A line id that is no longer among the
// booking's lines gives an empty "line" object; no line id leaves the key out.
void replyWithBooking(http::Ctx& c, const handler::Work& w, int64_t bookingID, std::optional<int64_t> lineID) {
  const auto row = getReceptionBookingByID(w.ctx(), w.db(), bookingID);
  if (!row) throw core::Error("the booking could not be read back");
  ordered_json out{{"status", "ok"}};
  if (lineID) {
    ordered_json line = ordered_json::object();
    for (const auto& l : row->lines)
      if (l.id == *lineID) line = l.toJSON();
    out["line"] = std::move(line);
  }
  out["booking"] = row->toJSON();
  c.json(200, out);
}

// The stamp is not judged here; it is compared later, once the booking is locked.
std::string expectedOf(const json& j) {
  std::string v;
  if (!handler::readText(j, "expectedDateTime", v)) badBody();
  return v;
}

}  // namespace

// Reads the whole body before opening any transaction, then inserts the line, brings the header's
// amount, remainder and paid flag in step with it under one lock, and gives queue numbers after
// the commit. A paid booking is accepted, unlike in the patch and the delete.
void AppendReceptionBookingLine(http::Ctx& c) {
  const int64_t id = pathID(c, "id");
  const json body = objectBody(c);
  BookingLineWrite line = readBookingLineWrite(body);
  std::string source;
  if (!handler::readText(body, "source", source)) badBody();
  const std::string expected = expectedOf(body);
  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  // These two carry results out of the transaction to the steps after it; a rerun overwrites what
  // an earlier run left in them.
  int64_t lineID = 0;
  std::string waitingAt;
  withReceptionReply([&] {
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      // The checks of lockedLinesBooking are repeated here without the paid one, which would
      // refuse the very bookings this handler reopens.
      const ReceptionBookingRow b = lockedBooking(w, tx, id);
      assertReceptionBookingConcurrency(b.dateTime, expected);
      assertEditableStatus(b);
      assertDoctorScope(w, b);
      if (line.serviceID < 1) throw core::Error::coded(codes::kServiceRequired);
      // A blank source is treated as the exam, so a caller that sends none gets the stricter
      // check. Case and outer spaces do not matter: " Exam " is the exam too, while any other word
      // skips the check.
      const std::string from = core::text::to_lower(core::text::trim_space(source));
      if ((from.empty() || from == "exam") && !serviceShowsInExam(ctx, tx, line.serviceID))
        throw core::Error::coded(codes::kServiceNotInExam);
      // A department or doctor that is not above 0 is taken from the booking's header.
      const int64_t department = line.departmentID > 0 ? line.departmentID : b.departmentID;
      int64_t doctor = line.doctorID > 0 ? line.doctorID : b.doctorID;
      // For a user tied to a doctor this overrides the doctor in the body, so such a user cannot
      // add a line in another doctor's name. The scope check above has already made it the
      // booking's own doctor.
      if (auto locked = clinicLockedDoctorAccountID(w.user())) doctor = *locked;
      validateReceptionRefs(ctx, tx, b.patientID, department, doctor, line.serviceID);
      const core::Decimal zero;
      const auto& p = line.pricing;
      // An amount left out counts as 0 and passes; a negative one that was sent is refused before
      // any pricing is done.
      if (p.amount.value_or(zero) < zero || p.baseAmount.value_or(zero) < zero || p.discountAmount.value_or(zero) < zero)
        throw core::Error::coded(codes::kInvalidAmount);
      // The second argument is empty because a new line has no stored pricing to fall back on; the
      // patch passes the stored line there.
      const LinePricing money = normalizeReceptionLinePricing(p, {});
      // Live orders 1, 2 and 5 give 6, and a booking with no live line gives 1. Deleted lines are
      // not counted, so the order of a deleted last line can be used again. The booking's lock
      // keeps two appends from reading the same maximum.
      auto sort = tx.query_row(ctx,
                               "SELECT COALESCE(MAX(COALESCE(\"receptionBookingLineSortOrder\", 0)), 0) + 1 FROM "
                               "\"receptionBookingLine\" WHERE \"receptionBookingLineBookingId\" = ? "
                               "AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
                               {id});
      // The line goes in as not primary and with queue number 0; a waiting booking's lines are
      // numbered after the commit. A contract account that is not above 0 is stored as NULL.
      auto inserted = tx.query_row(
          ctx,
          "INSERT INTO \"receptionBookingLine\" (\"receptionBookingLineBookingId\", \"receptionBookingLineServiceId\", "
          "\"receptionBookingLineDepartmentId\", \"receptionBookingLineDoctorAccountId\", \"receptionBookingLineAmount\", "
          "\"receptionBookingLineBaseAmount\", \"receptionBookingLineDiscountAmount\", "
          "\"receptionBookingLineContractAccountId\", \"receptionBookingLineForceListPrice\", "
          "\"receptionBookingLineNotes\", \"receptionBookingLineTitle\", \"receptionBookingLineIsPrimary\", "
          "\"receptionBookingLineSortOrder\", \"receptionBookingLineQueueNo\", \"receptionBookingLineIsDeleted\", "
          "\"receptionBookingLineUserId\", \"receptionBookingLineDateTime\") "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, 0, FALSE, ?, CURRENT_TIMESTAMP) "
          "RETURNING \"receptionBookingLineId\"",
          {id, line.serviceID, department, doctor, money.amount, money.baseAmount, money.discountAmount,
           money.contractAccountID.value_or(0) > 0 ? db::Value(*money.contractAccountID) : db::Value(),
           money.forceListPrice, line.notes, line.title, sort ? sort->get_int64(0) : int64_t{1}, user});
      if (!inserted) throw core::Error("line insert returned no id");
      lineID = inserted->get_int64(0);
      // Taken after the insert, so the new line's amount is in the sum.
      const core::Decimal sum = sumActiveReceptionLineAmounts(ctx, tx, id);
      // The zero ids leave the header's department, doctor and service alone, as the new line is
      // not the primary one.
      touchReceptionBookingHeader(ctx, tx, id, user, sum, 0, 0, 0);
      // An added service reopens a paid booking for what it adds.
      core::Decimal remaining =
          roundCents(receptionBookingGrandTotal(sum, b.stayAmount, b.discountAmount) - b.paidAmount);
      // With a grand total of 150 and 100 paid, 50 remains and the booking is unpaid again. With a
      // total of 80 and 100 paid the result is -20, which is stored as 0.
      if (remaining < zero) remaining = zero;
      // Nothing left to pay is not enough by itself: an installment still open keeps the booking
      // unpaid.
      const bool paid = remaining <= zero && countOpenReceptionInstallments(ctx, tx, id) == 0;
      // The stamp needs no second renewal here, as the header update above renewed it in this
      // transaction.
      tx.exec(ctx,
              "UPDATE \"receptionBooking\" SET \"receptionBookingIsPaid\" = ?, \"receptionBookingRemainingAmount\" = ? "
              "WHERE \"receptionBookingId\" = ?",
              {paid, remaining, id});
      // Uses the new line's id in the same tx, before the commit.
      setNewLinePhasesCompleteFlag(ctx, tx, lineID, line.serviceID, user);
      // Set on every run, to blank when the booking is not waiting, so a rerun that finds another
      // status does not keep the time from the run before.
      waitingAt = core::text::trim_space(b.status) == states::booking::kWaiting ? b.appointmentAt : "";
    });
  });
  // By now the line is committed, so a failure here does not take it back. It comes before the
  // reply, which reads the booking afresh.
  if (!waitingAt.empty()) numberBookingLinesAfterCommit(w, id, waitingAt);
  replyWithBooking(c, w, id, lineID);
}

// Changes a stored line's service, pricing, notes and title; its department and doctor stay as
// they are. What the body leaves out keeps its stored value, which is why the fields are read into
// optionals.
void PatchReceptionBookingLine(http::Ctx& c) {
  const int64_t id = pathID(c, "id");
  const int64_t lineID = pathID(c, "lineId");
  const json body = objectBody(c);
  std::optional<int64_t> serviceID, contractID;
  std::optional<core::Decimal> amount, base, discount;
  std::optional<bool> force;
  if (!handler::readInteger(body, "serviceId", serviceID) ||
      !handler::readInteger(body, "contractAccountId", contractID) || !handler::readDecimal(body, "amount", amount) ||
      !handler::readDecimal(body, "baseAmount", base) || !handler::readDecimal(body, "discountAmount", discount) ||
      !handler::readBool(body, "forceListPrice", force))
    badBody();
  std::optional<std::string> notes, title;
  // A key that is absent or null leaves its optional empty and the stored text stands. A text that
  // is sent replaces the stored one, even when it is blank.
  for (auto [key, out] : {std::pair{"notes", &notes}, std::pair{"title", &title}}) {
    if (!body.contains(key) || body[key].is_null()) continue;
    std::string v;
    if (!handler::readText(body, key, v)) badBody();
    *out = core::text::trimToVarchar222(v);
  }
  const std::string expected = expectedOf(body);
  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  changeBookingLines(w, id, expected, [&](db::Tx& tx, const ReceptionBookingRow& b) {
    // The reference shows the line as it was before the update below, and the pricing, the kept
    // texts and the primary test all rely on that.
    const ReceptionBookingLine& l = storedLine(b, lineID);
    int64_t service = l.serviceID;
    // Whatever screen sends it, a new service must show in the exam.
    if (serviceID && *serviceID > 0) {
      // The check runs for any service id above 0 in the body, even the one the line already has.
      // An id of 0 or less is ignored and the stored service stays.
      if (!serviceShowsInExam(ctx, tx, *serviceID)) throw core::Error::coded(codes::kServiceNotInExam);
      service = *serviceID;
    }
    if ((amount && *amount < core::Decimal()) || (discount && *discount < core::Decimal()))
      throw core::Error::coded(codes::kInvalidAmount);
    // The first set is what the caller sent and the second what the line holds, so a patch of the
    // discount alone is priced against the stored amounts.
    const LinePricing priced =
        normalizeReceptionLinePricing({amount, base, discount, contractID, force},
                                      {l.contractAccountID, l.forceListPrice, l.amount, l.baseAmount, l.discountAmount});
    // Run again even when the service is unchanged, so the line's stored department and doctor are
    // checked along with it.
    validateReceptionRefs(ctx, tx, b.patientID, l.departmentID, l.doctorID, service);
    // The booking id in the WHERE ties the update to the locked booking as well as to the line.
    tx.exec(ctx,
            "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineServiceId\" = ?, \"receptionBookingLineAmount\" = ?, "
            "\"receptionBookingLineBaseAmount\" = ?, \"receptionBookingLineDiscountAmount\" = ?, "
            "\"receptionBookingLineContractAccountId\" = ?, \"receptionBookingLineForceListPrice\" = ?, "
            "\"receptionBookingLineNotes\" = ?, \"receptionBookingLineTitle\" = ?, \"receptionBookingLineUserId\" = ?, "
            "\"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingLineId\" = ? "
            "AND \"receptionBookingLineBookingId\" = ? AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
            {service, priced.amount, priced.baseAmount, priced.discountAmount,
             priced.contractAccountID.value_or(0) > 0 ? db::Value(*priced.contractAccountID) : db::Value(),
             priced.forceListPrice, notes.value_or(l.notes), title.value_or(l.title), user, lineID, id});
    const core::Decimal sum = sumActiveReceptionLineAmounts(ctx, tx, id);
    // The header repeats the primary line's department, doctor and service, so a new service on
    // that line has to reach it. For another line the header takes just the new sum.
    if (l.isPrimary) {
      touchReceptionBookingHeader(ctx, tx, id, user, sum, l.departmentID, l.doctorID, service);
    } else {
      touchReceptionBookingHeader(ctx, tx, id, user, sum, 0, 0, 0);
    }
  });
  replyWithBooking(c, w, id, lineID);
}

// Marks the line deleted instead of removing its row, and if it was the primary one hands that
// role to the next live line, so the header keeps describing a line that exists.
void DeleteReceptionBookingLine(http::Ctx& c) {
  const int64_t id = pathID(c, "id");
  const int64_t lineID = pathID(c, "lineId");
  // The stamp in the query wins; the body is looked at when the query has none or a blank one. A
  // stamp found in neither place goes on as blank to the check under the lock.
  std::string expected = core::text::trimmed(c.req().query_param("expectedDateTime").value_or(""));
  if (expected.empty()) {
    // A body that does not read leaves the stamp blank.
    if (auto j = core::parseJsonBody(c.req().body); j && j->is_object())
      if (auto v = j->find("expectedDateTime"); v != j->end() && v->is_string()) expected = v->get<std::string>();
  }
  handler::Work w(c);
  ensureBookingReads(w);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  changeBookingLines(w, id, expected, [&](db::Tx& tx, const ReceptionBookingRow& b) {
    // Called for its refusal alone: it throws when the line is not one of this booking's.
    storedLine(b, lineID);
    // Counted before the delete, so a count of 1 means this is the last line. The booking's lock
    // keeps two deletes on a two-line booking from both seeing 2.
    if (countReceptionBookingLines(ctx, tx, id) <= 1) throw core::Error::coded(codes::kLastLineRequired);
    // Has to be read before the update below, which clears the flag.
    auto wasPrimary = tx.query_row(ctx,
                                   "SELECT \"receptionBookingLineIsPrimary\" FROM \"receptionBookingLine\" "
                                   "WHERE \"receptionBookingLineId\" = ?",
                                   {lineID});
    tx.exec(ctx,
            "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsDeleted\" = TRUE, "
            "\"receptionBookingLineIsPrimary\" = FALSE, \"receptionBookingLineUserId\" = ?, "
            "\"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingLineId\" = ?",
            {user, lineID});
    // Starts from the header's own values, so deleting a line that is not primary writes the same
    // three ids back.
    int64_t department = b.departmentID, doctor = b.doctorID, service = b.serviceID;
    if (wasPrimary && wasPrimary->opt_bool(0).value_or(false)) {
      // The deleted line is already marked and cannot be picked. Of orders 2, 3 and 3 the line
      // with order 2 is taken; between equal orders the lower id wins, and a line with no order
      // counts as 0 and so comes before 1.
      auto next = tx.query_row(ctx,
                               "SELECT FIRST 1 \"receptionBookingLineId\", \"receptionBookingLineDepartmentId\", "
                               "\"receptionBookingLineDoctorAccountId\", \"receptionBookingLineServiceId\" "
                               "FROM \"receptionBookingLine\" WHERE \"receptionBookingLineBookingId\" = ? "
                               "AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
                               "ORDER BY COALESCE(\"receptionBookingLineSortOrder\", 0), \"receptionBookingLineId\"",
                               {id});
      if (!next) throw core::Error::coded(codes::kLastLineRequired);
      // The flag is cleared on all live lines first, so that just one carries it after the next
      // update, even if several did before.
      tx.exec(ctx,
              "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsPrimary\" = FALSE "
              "WHERE \"receptionBookingLineBookingId\" = ? AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
              {id});
      tx.exec(ctx,
              "UPDATE \"receptionBookingLine\" SET \"receptionBookingLineIsPrimary\" = TRUE, "
              "\"receptionBookingLineUserId\" = ?, \"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP "
              "WHERE \"receptionBookingLineId\" = ?",
              {user, next->get_int64(0)});
      // From here the header takes over the promoted line's department, doctor and service.
      department = next->get_int64(1);
      doctor = next->get_int64(2);
      service = next->get_int64(3);
    }
    // The sum is taken after the line was marked deleted: of lines of 100 and 50, deleting the 50
    // leaves 100 in the header.
    touchReceptionBookingHeader(ctx, tx, id, user, sumActiveReceptionLineAmounts(ctx, tx, id), department, doctor,
                                service);
  });
  // No line id is passed, so the answer holds the booking alone.
  replyWithBooking(c, w, id, std::nullopt);
}

}  // namespace qorvan::reception

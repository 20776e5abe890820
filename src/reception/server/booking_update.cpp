// Updating a booking under its last-write stamp: one transaction that
// holds the booking's row from the stamp check to the write, then the
// rows of the departments it numbers, the doctors whose slots it counts
// and the room its stay takes, so two saves of one screen never both pass.
#include <nlohmann/json.hpp>

#include <string>

#include "catalog/item_schema.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_materials.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_row.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/booking_write.hpp"
#include "reception/server/module.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::reception {

// Runs in three stages: the id and body are checked, one transaction checks and writes the
// booking, then line numbers, room status and visit charges follow after the commit. A booking in
// exam leaves the transaction early with its notes alone written, and the later steps are skipped.
void UpdateReceptionBooking(http::Ctx& c) {
  const auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  const BookingWriteRequest sent = readBookingWriteRequest(c);
  handler::Work w(c, handler::Timeout::Document);
  // Runs before the transaction opens, since marking the booking done can move stock inside it.
  ensureBookingStockWrites(w);
  // An id beyond the column's range cannot name a row, so it is answered as not found before any
  // query uses it.
  if (!handler::fitsIntegerColumn(*id)) throw core::Error::refusal(codes::kNotFound);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  const bool keepNotes = core::text::trimmed(c.req().query_param("keepNotes").value_or("")) == "1";
  std::string status, appointmentText;
  int64_t storedRoom = 0;
  bool notesOnly = false;
  withReceptionReply([&] {
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      // The steps below fill in and rewrite the request, so each run of the body starts from its
      // own copy and sent stays as received.
      BookingWriteRequest req = sent;
      if (!tx.query_row(ctx,
                        "SELECT \"receptionBookingId\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? "
                        "AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                        {*id}))
        throw core::Error::refusal(codes::kNotFound);
      // Read under the lock: a write that committed before it is seen.
      const auto stored = getReceptionBookingByID(ctx, tx, *id);
      if (!stored) throw core::Error::refusal(codes::kNotFound);
      assertReceptionBookingConcurrency(stored->dateTime, req.expectedDateTime);
      if (auto locked = clinicLockedDoctorAccountID(w.user()); locked && stored->doctorID != *locked)
        throw core::Error::coded(codes::kForbiddenDoctorScope);
      // In exam, only the notes, the user and the stamp change. An empty first note keeps the
      // stored one, while the second is written as sent, even empty.
      if (receptionStatusIsInExam(stored->status)) {
        // Tests presence, not content: an empty list of lines is refused too.
        if (req.lines) throw core::Error::coded(codes::kLinesLockedByExam);
        notesOnly = true;
        tx.exec(ctx,
                "UPDATE \"receptionBooking\" SET \"receptionBookingNote1\" = ?, \"receptionBookingNote2\" = ?, "
                "\"receptionBookingUserId\" = ?, " +
                    std::string(kRenewBookingStamp) +
                    " "
                    "WHERE \"receptionBookingId\" = ?",
                {req.note1.empty() ? stored->note1 : req.note1, req.note2, user, *id});
        return;
      }
      if (stored->isPaid) throw core::Error::coded(codes::kAlreadyPaid);
      if (stored->salesInvoiceID > 0) throw core::Error::coded(codes::kInvoiceLinked);
      // A part payment or an open installment blocks the edit even when the booking is not marked
      // paid.
      if (stored->paidAmount > core::Decimal() || stored->openInstallmentCount > 0)
        throw core::Error::coded(codes::kLineLockedPaid);
      if (req.patientID < 1) req.patientID = stored->patientID;
      // Runs before the stored department, doctor and service are filled in, so a stored id is
      // used only where neither the header nor the first line gave one.
      headerFromFirstLine(req);
      if (req.departmentID < 1) req.departmentID = stored->departmentID;
      if (req.doctorID < 1) req.doctorID = stored->doctorID;
      if (req.serviceID < 1) req.serviceID = stored->serviceID;
      // Follows the defaults, so a doctor taken from the stored row goes through the lock as well.
      applyClinicDoctorLockToWrite(w.user(), req);
      status = normalizeReceptionStatus(req.status);
      const core::Time appointment = core::text::trim_space(req.appointmentAt).empty()
                                         ? parseReceptionAppointment(stored->appointmentAt)
                                         : parseReceptionAppointment(req.appointmentAt);
      appointmentText = receptionDBText(appointment);
      // These rows must be held before the slots are counted and a queue number is drawn;
      // otherwise two bookings could pass on the same count.
      lockBookingDepartmentsAndDoctors(ctx, tx, req, status == states::booking::kWaiting);
      // Passing this booking's own id keeps it from counting against its own slot when the time is
      // unchanged.
      checkBookingLinesAndSlots(ctx, w.db(), tx, req, appointment, *id);
      enrichReceptionStayRequestForUpdateOpt(ctx, tx, req, *id, false, *stored);
      // Looks at the stored check-out because this update never writes that column.
      if (status == states::booking::kDone)
        assertReceptionDoneStayCheckout(req.stayEnabled, req.stayOccupancyMode, stored->stayCheckOut);
      // An absent amount keeps the stored one, and sent lines then override it: lines stored at 40
      // and 60 make 100 whatever the header said.
      core::Decimal amount = req.serviceAmount.value_or(stored->serviceAmount);
      amount = receptionHeaderAmountOfLines(req, amount);
      // A waiting booking with number 7 keeps it while its department and day stay the same;
      // changing either draws a new one. Booked-like statuses reset it to 0, and other statuses
      // leave it alone.
      int64_t queueNo = stored->queueNo;
      if (status == states::booking::kWaiting) {
        bool otherDay = false;
        try {
          otherDay = !receptionStartOfDay(parseReceptionAppointment(stored->appointmentAt))
                          .same_instant(receptionStartOfDay(appointment));
        } catch (const core::Error&) {
          // A stored appointment that cannot be parsed counts as the same day, but an error raised
          // while the context has ended must still stop the write.
          if (!ctx.err().empty()) throw;
        }
        if (queueNo < 1 || req.departmentID != stored->departmentID || otherDay)
          queueNo = nextReceptionQueueNo(ctx, tx, appointment, req.departmentID);
      } else if (receptionStatusIsBookedLike(status)) {
        queueNo = 0;
      }
      if (receptionAppointmentIsPast(appointment)) throw core::Error::coded(codes::kPastDateReadOnly);
      const std::string note1 = req.note1.empty() && !stored->note1.empty() && keepNotes ? stored->note1 : req.note1;
      // Kept for after the commit, when the row read back shows only the new room.
      storedRoom = stored->stayRoomID.value_or(0);
      maybeConsumeBeforeBookingMarkedDone(ctx, tx, *id, user, stored->status, status);
      std::string sql =
          "UPDATE \"receptionBooking\" SET \"receptionBookingPatientAccountId\" = ?, \"receptionBookingDepartmentId\" = ?, "
          "\"receptionBookingDoctorAccountId\" = ?, \"receptionBookingServiceId\" = ?, "
          "\"receptionBookingAppointmentAt\" = CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), \"receptionBookingStatus\" = ?, "
          "\"receptionBookingQueueNo\" = ?, \"receptionBookingServiceAmount\" = ?, \"receptionBookingNote1\" = ?, "
          "\"receptionBookingNote2\" = ?, " +
          std::string(kStayAssignments) + ", \"receptionBookingUserId\" = ?, " + std::string(kRenewBookingStamp) +
          " "
          "WHERE \"receptionBookingId\" = ?";
      // Values must follow the placeholders' order: ten header values, the twelve stay values,
      // then the user and the id.
      tx.exec(ctx, sql,
              withStayValues({req.patientID, req.departmentID, req.doctorID, req.serviceID, appointmentText, status,
                              queueNo, amount, note1, req.note2},
                             req, {user, *id}));
      // Absent lines leave the stored ones untouched; an empty list still replaces them, with one
      // line made from the header.
      if (req.lines) replaceReceptionBookingLines(ctx, tx, *id, user, req);
    });
  });
  if (!notesOnly && status == states::booking::kWaiting) numberBookingLinesAfterCommit(w, *id, appointmentText);
  const auto row = getReceptionBookingByID(ctx, w.db(), *id);
  if (!row) throw core::Error::refusal(codes::kNotFound);
  if (!notesOnly) {
    // Given both the earlier room and the saved row, so a move from one room to another can update
    // the two.
    syncReceptionStayRoomOccupancy(ctx, w.db(), storedRoom, *row);
    upsertVisitChargesAfterCommit(w, *id);
  }
  c.json(200, nlohmann::ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

}  // namespace qorvan::reception

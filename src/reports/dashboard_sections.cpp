// The five vertical sections of the dashboard. Only the point-of-sale sums
// follow the branch and currency, the restaurant's floor figures the branch
// alone; everything else reads the whole database.
#include "auth/permission_tokens.hpp"
#include "buildings/building_schema.hpp"
#include "core/text.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reports/dashboard.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "stock/reorder_alerts.hpp"

namespace qorvan::reports {
namespace {

// The null check comes first because a request may carry no session user; such a request passes no
// gate.
bool granted(const DashboardRequest& req, std::string_view token) {
  return req.user && auth::OperationAllowed(*req.user, token);
}

// Sets the clock fields on the local date of dayStart instead of adding hours to it, so 23:59:59
// stays on that date even when a clock change makes the day 23 or 25 hours long.
core::CivilTime civilDay(const DashboardScope& scope, int h, int m, int s, int32_t nanos) {
  core::CivilTime c = core::LocalCivil(scope.dayStart);
  c.hour = h, c.minute = m, c.second = s, c.nanos = nanos;
  return c;
}

// The seven clinics figures as one value each, all available.
void emptyClinics(DashboardClinics& s) {
  // Marked available because zero is the real answer for a blocked doctor, not a reading that
  // failed.
  for (IntMetric* m : {&s.bookingsTotal, &s.bookingsWaiting, &s.bookingsDone, &s.bookingsNoShow, &s.servicesToday,
                       &s.examsCompletedToday, &s.installmentsDueCount})
    *m = IntMetric{0, true};
}

}  // namespace

// Settles whose bookings, services and exams the clinics section counts. For a user who is not
// confined, the query text wins when it holds a positive number, then the user's own EmployeeID,
// then 0 for every doctor.
DashboardDoctorScope dashboardDoctorScope(const session::UserInfo* user, std::string_view doctorIdText) {
  DashboardDoctorScope s;
  if (!user) return s;
  const bool confined =
      auth::OperationAllowed(*user, "clinic.doctor") && !auth::OperationAllowed(*user, "clinic.doctor.bypass");
  if (confined) {
    // A confined doctor never names another one: his own party or nothing.
    const auto locked = reception::clinicLockedDoctorAccountID(*user);
    // No locked account, or one that is not positive, ends as blocked. The flag is needed because
    // a bare 0 would mean every doctor to the caller.
    s.doctorID = locked.value_or(0);
    s.blocked = s.doctorID <= 0;
    return s;
  }
  const std::string_view text = core::text::trim_space(doctorIdText);
  // Text that is no number falls to 0 and so to the next line: "42" narrows to 42, while "abc" is
  // treated like a missing key.
  if (!text.empty()) s.doctorID = core::text::parse_int64(text).value_or(0);
  // The max turns a negative EmployeeID into 0, so the result is never below zero.
  if (s.doctorID <= 0) s.doctorID = std::max<int64_t>(user->EmployeeID.value_or(0), 0);
  return s;
}

void ensureDashboardSections(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const DashboardRequest& req) {
  // Tests the session's branch, as the scope is only resolved later, inside the transaction. Users
  // who fail this gate do not get the floor counts, so the tables are not needed for them.
  if (granted(req, "restaurant.floor") && req.branchID > 0)
    ensureDashboardSchema(ctx, db, restaurant::ensureRestaurantOpsSchema, "restaurant floor");
  ensureDashboardSchema(ctx, db, reception::ensureReceptionBookingSchema, "reception booking");
  ensureDashboardSchema(ctx, db, buildings::ensureRoomSchema, "room");
}

// The pos arrays are indexed by vertical: 0 supermarket, 1 restaurant, 2 pharmacy. The reorder
// count is read right here on tx, not through the batch.
void buildDashboardSupermarket(const core::Context& ctx, db::Tx& tx, DashboardSupermarket& s,
                               const PosProfileFigures& pos) {
  s.salesToday = pos.sum[0];
  s.salesInvoices = pos.count[0];
  s.reorderAlertCount.available =
      dashboardFigure("reorder alerts", [&] { s.reorderAlertCount.value = stock::countReorderAlerts(ctx, tx); });
  // Keeps the rule that a figure which is not available is sent as 0, whatever s held before.
  if (!s.reorderAlertCount.available) s.reorderAlertCount.value = 0;
}

// The sales figures are copied before the gate, so they show without the floor permission; the
// three floor counts then stay 0 and not available. The batch keeps pointers into s, so s must
// stay in place until the batch has run.
void buildDashboardRestaurant(DashboardBatch& batch, const DashboardRequest& req, DashboardRestaurant& s,
                              const DashboardScope& scope, const PosProfileFigures& pos) {
  s.salesToday = pos.sum[1];
  s.salesInvoices = pos.count[1];
  if (!granted(req, "restaurant.floor") || !scope.hasBranch) return;
  const core::CivilTime dayStart = core::LocalCivil(scope.dayStart), dayEnd = core::LocalCivil(scope.dayEnd);
  // IS DISTINCT FROM TRUE also keeps rows whose deleted flag is null, which a plain "= FALSE"
  // would drop. A null active flag counts as active.
  batch.add({"diningTable"},
            "SELECT COUNT(*) FROM \"diningTable\" WHERE \"diningTableIsDeleted\" IS DISTINCT FROM TRUE AND "
            "COALESCE(\"diningTableIsActive\", TRUE) IS DISTINCT FROM FALSE AND \"diningTableBranchId\" = ?",
            {scope.branchID}, {&s.tablesActive});
  // EXISTS counts a table once even if it has two open visits, where a join would count it twice.
  // A visit without a status is taken as open.
  batch.add({"diningTable", "diningTableVisit"},
            "SELECT COUNT(*) FROM \"diningTable\" t WHERE t.\"diningTableIsDeleted\" IS DISTINCT FROM TRUE AND "
            "t.\"diningTableBranchId\" = ? AND EXISTS (SELECT 1 FROM \"diningTableVisit\" v WHERE "
            "v.\"diningTableVisitDiningTableId\" = t.\"diningTableId\" AND COALESCE(v.\"diningTableVisitStatus\", "
            "'Open') = 'Open' AND v.\"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE)",
            {scope.branchID}, {&s.tablesOccupied});
  // The window is half open: a reservation starting exactly at the next midnight belongs to the
  // next day. The status is trimmed and upper-cased first, so " Cancelled " is left out too, while
  // a null status counts.
  batch.add({"diningTableReservation"},
            "SELECT COUNT(*) FROM \"diningTableReservation\" WHERE \"diningTableReservationIsDeleted\" IS DISTINCT "
            "FROM TRUE AND \"diningTableReservationBranchId\" = ? AND \"diningTableReservationStartAt\" >= ? AND "
            "\"diningTableReservationStartAt\" < ? AND UPPER(TRIM(COALESCE(\"diningTableReservationStatus\", ''))) "
            "NOT IN ('CANCELLED', 'NOSHOW')",
            {scope.branchID, dayStart, dayEnd}, {&s.reservationsToday});
}

void buildDashboardPharmacy(DashboardBatch& batch, const DashboardRequest& req, DashboardPharmacy& s,
                            const PosProfileFigures& pos) {
  s.salesToday = pos.sum[2];
  s.salesInvoices = pos.count[2];
  // Without the permission only the sales figures are filled, and the open orders stay 0 and not
  // available.
  if (!granted(req, "pharmacy.clinical")) return;
  // Every state but done and cancelled is open, dispensed included.
  batch.add({"pharmacyOrder"},
            "SELECT COUNT(*) FROM \"pharmacyOrder\" WHERE \"pharmacyOrderIsDeleted\" IS DISTINCT FROM TRUE AND "
            "UPPER(TRIM(COALESCE(\"pharmacyOrderStatus\", ''))) NOT IN ('DONE', 'CANCELLED')",
            {}, {&s.openOrdersCount});
}

void buildDashboardClinics(DashboardBatch& batch, const DashboardRequest& req, DashboardClinics& s,
                           const DashboardScope& scope) {
  const DashboardDoctorScope doctor = dashboardDoctorScope(req.user, req.doctorIdText);
  // Decided before anything is added: a blocked doctor puts no query in the batch and gets zeros
  // even for the installments, which otherwise ignore the doctor.
  if (doctor.blocked) {
    emptyClinics(s);
    return;
  }
  const bool narrowed = doctor.doctorID > 0;
  // "Of the day": from the local midnight to the next one.
  const core::CivilTime dayStart = core::LocalCivil(scope.dayStart), dayEnd = core::LocalCivil(scope.dayEnd);
  {
    // Values are bound by position, so this list must grow in the same order as the question marks
    // in the text: the window first, then the doctor.
    std::vector<db::Value> args{dayStart, dayEnd};
    std::string where =
        " WHERE b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND "
        "b.\"receptionBookingAppointmentAt\" >= ? AND b.\"receptionBookingAppointmentAt\" < ?";
    // A booking is the doctor's when it names him itself or any of its live lines does. EXISTS
    // keeps it one row however many lines match, so the counts and sums below are not inflated.
    if (narrowed) {
      where +=
          " AND (b.\"receptionBookingDoctorAccountId\" = ? OR EXISTS (SELECT 1 FROM \"receptionBookingLine\" l "
          "WHERE l.\"receptionBookingLineBookingId\" = b.\"receptionBookingId\" AND "
          "l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE AND "
          "l.\"receptionBookingLineDoctorAccountId\" = ?))";
      // Bound twice, once for the booking's own doctor and once for the line's.
      args.emplace_back(doctor.doctorID);
      args.emplace_back(doctor.doctorID);
    }
    // The four booking counts share their rows: one query.
    std::vector<std::string> tables{"receptionBooking"};
    // Listed only when the query mentions it; otherwise a missing line table would make the counts
    // unavailable for users whose query never reads it.
    if (narrowed) tables.emplace_back("receptionBookingLine");
    // The columns must keep the order of the metric pointers. SUM over no rows is null, hence the
    // COALESCE to 0. Four bookings in Waiting, InExam, Done and Cancelled give 4, 2, 1 and 0: the
    // total takes in every status.
    batch.add(std::move(tables),
              "SELECT COUNT(*), COALESCE(SUM(CASE WHEN COALESCE(b.\"receptionBookingStatus\", '') IN "
              "('Waiting', 'InExam', 'ExamPaused') THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN "
              "b.\"receptionBookingStatus\" = 'Done' THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN "
              "b.\"receptionBookingStatus\" = 'NoShow' THEN 1 ELSE 0 END), 0) FROM \"receptionBooking\" b" +
                  where,
              std::move(args), {&s.bookingsTotal, &s.bookingsWaiting, &s.bookingsDone, &s.bookingsNoShow});
  }
  {
    // Counts lines, not bookings: one booking with three live lines is three services. When
    // narrowed, only the line's own doctor is compared, so a booking under his name adds nothing
    // for lines given to others.
    std::vector<db::Value> args{dayStart, dayEnd};
    std::string sql =
        "SELECT COUNT(*) FROM \"receptionBookingLine\" l JOIN \"receptionBooking\" b ON "
        "b.\"receptionBookingId\" = l.\"receptionBookingLineBookingId\" WHERE "
        "l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE AND b.\"receptionBookingIsDeleted\" "
        "IS DISTINCT FROM TRUE AND b.\"receptionBookingAppointmentAt\" >= ? AND "
        "b.\"receptionBookingAppointmentAt\" < ?";
    if (narrowed) {
      sql += " AND l.\"receptionBookingLineDoctorAccountId\" = ?";
      args.emplace_back(doctor.doctorID);
    }
    batch.add({"receptionBookingLine", "receptionBooking"}, std::move(sql), std::move(args), {&s.servicesToday});
  }
  {
    // Unlike the booking window, this one is closed: it ends at 23:59:59.999 and is compared with
    // <=, so an exam at the next midnight is left out.
    std::vector<db::Value> args{civilDay(scope, 0, 0, 0, 0), civilDay(scope, 23, 59, 59, 999000000)};
    // The left join keeps exams that have no booking; they count by their own status alone. An
    // exam not marked finished still counts when its booking is done.
    std::string sql =
        "SELECT COUNT(*) FROM \"clinicalExam\" e LEFT JOIN \"receptionBooking\" b ON "
        "b.\"receptionBookingId\" = e.\"clinicalExamReceptionBookingId\" WHERE "
        "e.\"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE AND e.\"clinicalExamDateTime\" >= ? AND "
        "e.\"clinicalExamDateTime\" <= ? AND (UPPER(TRIM(COALESCE(e.\"clinicalExamStatus\", ''))) IN "
        "('DONE', 'FINISHED') OR UPPER(TRIM(COALESCE(b.\"receptionBookingStatus\", ''))) = 'DONE')";
    if (narrowed) {
      // Goes by the doctor on the exam, not the one on the booking.
      sql += " AND e.\"clinicalExamDoctorAccountId\" = ?";
      args.emplace_back(doctor.doctorID);
    }
    batch.add({"clinicalExam", "receptionBooking"}, std::move(sql), std::move(args), {&s.examsCompletedToday});
  }
  // Never narrowed to a doctor.
  batch.add({"receptionInstallment", "receptionBooking"},
            "SELECT COUNT(*) FROM \"receptionInstallment\" i JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = "
            "i.\"receptionInstallmentBookingId\" AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE WHERE "
            "i.\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(i.\"receptionInstallmentStatus\", "
            "'Open') <> 'Paid' AND i.\"receptionInstallmentDueDate\" < ? AND "
            "CAST(COALESCE(i.\"receptionInstallmentPaidAmount\", 0) AS DOUBLE PRECISION) < "
            "CAST(COALESCE(i.\"receptionInstallmentAmount\", 0) AS DOUBLE PRECISION)",
            {dayEnd}, {&s.installmentsDueCount});
}

// The scope is unnamed because no figure here depends on the branch or the day. As in the other
// sections, the batch writes through pointers into s when it runs.
void buildDashboardHospital(DashboardBatch& batch, const DashboardRequest& req, DashboardHospital& s,
                            const DashboardScope&) {
  // Shared by the room total and the occupied count, so a room can only be occupied if it is also
  // in the total. It ends inside its WHERE, ready for a further AND.
  static constexpr const char* kLiveRoom =
      " FROM \"room\" r WHERE r.\"roomIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(r.\"roomIsActive\", TRUE) IS "
      "DISTINCT FROM FALSE";
  // Expects the booking under the alias b and follows a WHERE or AND directly, which is why it
  // begins with a space. A null status becomes an empty text and so counts as open; left null, NOT
  // IN would drop the row.
  static constexpr const char* kOpenStay =
      " b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(b.\"receptionBookingStayEnabled\", FALSE) "
      "= TRUE AND b.\"receptionBookingStayCheckOut\" IS NULL AND COALESCE(b.\"receptionBookingStatus\", '') NOT IN "
      "('Done', 'Cancelled', 'NoShow')";
  batch.add({"room"}, std::string("SELECT COUNT(*)") + kLiveRoom, {}, {&s.roomsTotal});
  // A room is occupied through an admission or through an open booking stay, and counts once when
  // both hold. The brackets around the OR matter: without them the second EXISTS would bring in
  // deleted and inactive rooms.
  batch.add({"room", "admission", "receptionBooking"},
            std::string("SELECT COUNT(*)") + kLiveRoom +
                " AND (EXISTS (SELECT 1 FROM \"admission\" a WHERE a.\"admissionRoomId\" = r.\"roomId\" AND "
                "a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(a.\"admissionStatus\", '') = 'Admitted') OR "
                "EXISTS (SELECT 1 FROM \"receptionBooking\" b WHERE b.\"receptionBookingStayRoomId\" = r.\"roomId\" AND" +
                kOpenStay + "))",
            {}, {&s.roomsOccupied});
  // Counts admissions, not rooms: two patients admitted to one room are 2 here and 1 among the
  // occupied rooms.
  batch.add({"admission"},
            "SELECT COUNT(*) FROM \"admission\" WHERE \"admissionIsDeleted\" IS DISTINCT FROM TRUE AND "
            "COALESCE(\"admissionStatus\", '') = 'Admitted'",
            {}, {&s.admittedCount});
  {
    // Cut to the whole second, so at 11:00:00.400 the comparison is with 11:00:00; a checkout due
    // at exactly 11:00:00 is already counted, and so are open stays overdue from earlier days.
    core::CivilTime now = core::LocalCivil(core::Time::from_unix_nano(
        std::chrono::duration_cast<std::chrono::nanoseconds>(req.now.time_since_epoch()).count()));
    now.nanos = 0;
    batch.add({"receptionBooking"},
              std::string("SELECT COUNT(*) FROM \"receptionBooking\" b WHERE") + kOpenStay +
                  " AND b.\"receptionBookingStayCheckoutDueAt\" IS NOT NULL AND "
                  "b.\"receptionBookingStayCheckoutDueAt\" <= ?",
              {now}, {&s.stayCheckoutDueCount});
  }
  // Lab and radiology orders share their table: one query.
  batch.add({"labOrder"},
            "SELECT COALESCE(SUM(CASE WHEN UPPER(TRIM(COALESCE(\"labOrderKind\", 'Lab'))) <> 'RADIOLOGY' THEN 1 ELSE "
            "0 END), 0), COALESCE(SUM(CASE WHEN UPPER(TRIM(COALESCE(\"labOrderKind\", ''))) = 'RADIOLOGY' THEN 1 "
            "ELSE 0 END), 0) FROM \"labOrder\" WHERE \"labOrderIsDeleted\" IS DISTINCT FROM TRUE AND "
            "UPPER(TRIM(COALESCE(\"labOrderStatus\", ''))) <> 'APPROVED'",
            {}, {&s.labOrdersOpenCount, &s.radiologyOrdersOpenCount});
  // The due doses are read after this transaction (the summary's route).
  s.marDueDosesCount = IntMetric{};
}

}  // namespace qorvan::reports

/*
 * Finds installments due today and appointments of the coming day, and queues a notification for
 * each through notifyOncePerDay. Both batches follow one path: ensure the schemas, take the
 * batch's database lock, read the clock, collect the cases, then hand them to notifyCases, which
 * counts the new ones. The background entry points wrap the batches in logRun, which logs failures
 * instead of passing them on. The POST route calls the installment batch directly, so there a
 * failure reaches the request.
 */
#include "hospital/reminders.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/dbtime.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "reception/server/booking_schema.hpp"
#include "vouchers/notification_table/ops_notification_table.hpp"
#include "vouchers/installment_reminders.hpp"

namespace qorvan::hospital {
namespace {

namespace chr = std::chrono;

// What a batch gathers for one reminder: the id goes into the log label, the body into the
// notification.
struct Case {
  int64_t id = 0;
  std::string body, phone;
};

// The kind and title that set one batch's notifications apart from the other's.
struct Notice {
  const char* kind;
  const char* title;
};
constexpr Notice kInstallmentDue{"installment.due", "Installment due"};
constexpr Notice kAppointment{"appointment.reminder", "Appointment reminder"};

// One notification and, with a phone, one text per case not yet told
// today; the count of new cases.
int64_t notifyCases(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const Notice& n,
                    const std::vector<Case>& cases, const core::CivilTime& now, bool alwaysText, const char* logName) {
  // The start of the day is taken from the same reading as now, so the once-a-day test can't
  // straddle midnight within a run.
  const core::CivilTime dayStart = startOfDay(now);
  int64_t count = 0;
  for (const Case& cs : cases) {
    const std::string phone = core::text::trimToVarchar222(cs.phone);
    // The call gives true only for a case that was newly queued, so a second run on the same day
    // counts 0. A text is asked for when there is a phone or when alwaysText is set.
    if (restaurant::notifyOncePerDay(ctx, db, n.kind, n.title, cs.body, alwaysText || !phone.empty(), phone, dayStart,
                                     now, fmt::format("{}: #{}", logName, cs.id)))
      ++count;
  }
  return count;
}

// Catching here keeps a failed batch from ending the caller, and lets a second batch in the same
// run go ahead. A count of 0 leaves no log line.
void logRun(const char* name, const std::function<int64_t()>& batch) {
  try {
    const int64_t n = batch();
    if (n > 0) core::log_info("{}: queued {}", name, n);
  } catch (const std::exception& e) {
    core::log_error("{}: {}", name, e.what());
  }
}

}  // namespace

int64_t RunInstallmentDueNotifyBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     const core::Clock& clock) {
  ensureHospitalWaveHSchema(ctx, db);
  // Without it every run would text again.
  restaurant::ensureOpsNotificationSchema(ctx, db);
  // Held until the function returns, so it covers the selection as well as the queueing. Released
  // any earlier, two runs could both see a case as not yet told.
  const db::DatabaseLock held(ctx, db, "installmentDueNotify", 0);
  // Read after the lock is taken, so a run that had to wait past midnight works on the new day.
  const core::CivilTime now = localReading(clock);
  const core::CivilTime start = startOfDay(now);
  // Going 36 hours on lands near the middle of the next day, and its start is the next midnight
  // even when a clock change makes today 23 or 25 hours long. From 2024-05-01 00:00 it reaches
  // 2024-05-02 12:00 and gives 2024-05-02 00:00.
  const core::CivilTime end = startOfDay(shifted(start, chr::hours(36)));
  std::vector<Case> cases;
  try {
    db::Rows r = db->query(
        ctx,
        "SELECT i.\"receptionInstallmentId\", COALESCE(a.\"accountTxt\", ''), COALESCE(a.\"accountPhone1\", ''), "
        "i.\"receptionInstallmentAmount\" FROM \"receptionInstallment\" i JOIN \"receptionBooking\" b ON "
        "b.\"receptionBookingId\" = i.\"receptionInstallmentBookingId\" AND b.\"receptionBookingIsDeleted\" IS "
        "DISTINCT FROM TRUE LEFT JOIN \"account\" a ON a.\"accountId\" = b.\"receptionBookingPatientAccountId\" "
        "WHERE i.\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE AND "
        "UPPER(TRIM(COALESCE(i.\"receptionInstallmentStatus\", ''))) = 'OPEN' AND i.\"receptionInstallmentDueDate\" "
        ">= ? AND i.\"receptionInstallmentDueDate\" < ? ORDER BY i.\"receptionInstallmentId\"",
        {start, end});
    while (r.next()) {
      try {
        const int64_t id = r.get_int64(0);
        // A NULL amount is shown as 0.00 rather than dropping the reminder. A body reads like Name
        // · 150.00 · #12, where the id tells apart two installments of equal name and amount.
        const double amount = r.is_null(3) ? 0.0 : r.get_decimal(3).to_double();
        cases.push_back(
            {id, core::text::trimToVarchar222(fmt::format("{} \u00b7 {:.2f} \u00b7 #{}", r.get_string(1), amount, id)),
             r.get_string(2)});
      } catch (const std::exception&) {
        // an unreadable row is skipped
      }
    }
  } catch (const std::exception& e) {
    // An ended context is thrown on, so a cancelled run isn't taken for one with nothing due.
    // Other failures return before notifyCases, so cases read up to then are not told.
    if (!ctx.err().empty()) throw;
    return 0;
  }
  // False, because the query also returns patients without a phone: they get the notification but
  // no text.
  return notifyCases(ctx, db, kInstallmentDue, cases, now, false, "installmentNotify");
}

// Unlike the installment batch, it has no catch around the query, so a failed selection reaches
// the caller. The lock name differs too, so the two batches don't wait for each other.
int64_t RunReceptionAppointmentRemindersBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              const core::Clock& clock) {
  ensureHospitalWaveHSchema(ctx, db);
  reception::ensureReceptionBookingSchema(ctx, db);
  restaurant::ensureOpsNotificationSchema(ctx, db);
  const db::DatabaseLock held(ctx, db, "appointmentReminders", 0);
  const core::CivilTime now = localReading(clock);
  // The window slides with the clock instead of following the calendar day. An appointment on 2
  // May at 09:00 is inside it on 1 May at 20:00 and again on 2 May at 08:00, so it can be reminded
  // once on each day.
  const core::CivilTime end = shifted(now, chr::hours(24));
  std::vector<Case> cases;
  db::Rows r = db->query(
      ctx,
      "SELECT b.\"receptionBookingId\", COALESCE(a.\"accountTxt\", ''), COALESCE(a.\"accountPhone1\", ''), "
      "CAST(b.\"receptionBookingAppointmentAt\" AS VARCHAR(30)) FROM \"receptionBooking\" b LEFT JOIN \"account\" a "
      "ON a.\"accountId\" = b.\"receptionBookingPatientAccountId\" WHERE b.\"receptionBookingIsDeleted\" IS DISTINCT "
      "FROM TRUE AND UPPER(TRIM(COALESCE(b.\"receptionBookingStatus\", ''))) IN ('WAITING', 'BOOKED', 'OUTSIDE') AND "
      "b.\"receptionBookingAppointmentAt\" >= ? AND b.\"receptionBookingAppointmentAt\" < ? AND "
      "COALESCE(a.\"accountPhone1\", '') <> '' ORDER BY b.\"receptionBookingId\"",
      {now, end});
  while (r.next()) {
    try {
      const int64_t id = r.get_int64(0);
      // The appointment time is the database's own text for it, from the CAST in the query.
      cases.push_back({id,
                       core::text::trimToVarchar222(fmt::format("Appointment reminder \u00b7 {} \u00b7 {} \u00b7 #{}",
                                                                r.get_string(1), r.get_string(3), id)),
                       r.get_string(2)});
    } catch (const std::exception&) {
      // an unreadable row is skipped
    }
  }
  // True, as the query has already left out patients with an empty phone.
  return notifyCases(ctx, db, kAppointment, cases, now, true, "appointmentReminders");
}

void runInstallmentDueNotify(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const core::Clock& clock) {
  // Two separate logRun calls, so a failure of the reception batch is logged and the sales batch
  // still runs.
  logRun("installmentNotify", [&] { return RunInstallmentDueNotifyBatch(ctx, db, clock); });
  logRun("salesInstallmentNotify", [&] { return vouchers::RunSalesInstallmentDueNotifyBatch(ctx, db, clock); });
}

void runAppointmentReminders(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const core::Clock& clock) {
  logRun("appointmentReminders", [&] { return RunReceptionAppointmentRemindersBatch(ctx, db, clock); });
}

// Runs the reception batch only, under the same lock as the background run, and answers with the
// number of newly queued cases.
void RunInstallmentDueNotifyNow(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Posting);
  const int64_t n = RunInstallmentDueNotifyBatch(w.ctx(), w.db(), hospitalClock(c));
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"queued", n}}.dump());
}

}  // namespace qorvan::hospital

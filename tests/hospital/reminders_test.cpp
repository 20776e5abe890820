// The reminder batches on the test's clock: which installments and
// bookings are picked, the rows written, once a day; the hours the
// background tickers run at, through the real background tasks.
#include "hospital_fixture.hpp"

#include "handler/background_tasks.hpp"
#include "hospital/clock_reading.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "hospital/reminders.hpp"
#include "hospital/workers.hpp"
#include "reception/server/booking_schema.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "support/log_capture.hpp"

namespace qorvan::hospital::testing {
namespace {

// Sets up two patients, one with a phone and one without, and offers helpers that insert bookings
// and installments and read back what the batches wrote. The bookings measured in hours below show
// that the clock starts at 2024-05-01 09:00.
class Reminders : public HospitalHttp {
 protected:
  void SetUp() override {
    HospitalHttp::SetUp();
    reception::ensureReceptionBookingSchema(ctx(), db());
    restaurant::ensureOpsNotificationSchema(ctx(), db());
    // The phone is stored with blanks around it; the texts must go to the trimmed "+201".
    patient =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountPhone1\") VALUES ('Mona', ' +201 ') "
           "RETURNING \"accountId\"");
    silent = id("INSERT INTO \"account\" (\"accountTxt\") VALUES ('Nader') RETURNING \"accountId\"");
  }
  int64_t booking(int64_t who, const std::string& at, const std::string& status = "Waiting") {
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", "
        "\"receptionBookingDepartmentId\", \"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", "
        "\"receptionBookingAppointmentAt\", \"receptionBookingStatus\") VALUES (?, 1, 1, 1, ?, ?) "
        "RETURNING \"receptionBookingId\"",
        {who, at, status});
  }
  int64_t installment(int64_t bookingID, const std::string& due, const std::string& status = "Open") {
    // The amount is always 150.5, which the messages must print with two decimals as 150.50.
    return id(
        "INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", "
        "\"receptionInstallmentDueDate\", \"receptionInstallmentAmount\", \"receptionInstallmentStatus\") "
        "VALUES (?, ?, 150.5, ?) RETURNING \"receptionInstallmentId\"",
        {bookingID, due, status});
  }
  // "kind|body" of each notification, then "to|body" of each text.
  std::vector<std::string> written() {
    // Each entry joins three columns: kind, title and body for a notification, then address, body
    // and status for a text. Both parts are ordered by id, so a test can compare the whole list,
    // and an unexpected extra row fails it.
    std::vector<std::string> out;
    db::Rows n = db()->query(ctx(),
                             "SELECT \"opsNotificationKind\", \"opsNotificationTitle\", \"opsNotificationBody\" "
                             "FROM \"opsNotification\" ORDER BY \"opsNotificationId\"");
    while (n.next()) out.push_back(n.get_string(0) + "|" + n.get_string(1) + "|" + n.get_string(2));
    db::Rows o = db()->query(ctx(),
                             "SELECT \"notifyOutboxToAddress\", \"notifyOutboxBodyTxt\", \"notifyOutboxStatus\" "
                             "FROM \"notifyOutbox\" ORDER BY \"notifyOutboxId\"");
    while (o.next()) out.push_back(o.get_string(0) + "|" + o.get_string(1) + "|" + o.get_string(2));
    return out;
  }
  int64_t patient = 0, silent = 0;
};

// Due today means the calendar day, whatever the hour: 00:00 and 23:59 on 1 May are picked, 00:00
// on 2 May is not. The status " OPEN " counts as open after trimming and ignoring case, while
// Overdue is left out.
TEST_F(Reminders, InstallmentsDueTodayAreToldOnceADay) {
  const int64_t b = booking(patient, "2024-05-01 10:00:00");
  const int64_t quiet = booking(silent, "2024-05-01 10:00:00");
  const int64_t late = installment(b, "2024-05-01 23:59:00", " OPEN ");
  installment(b, "2024-05-02 00:00:00");
  installment(b, "2024-05-01 08:00:00", "Overdue");
  const int64_t noPhone = installment(quiet, "2024-05-01 00:00:00");
  auto r = as("POST", "/reception-installments/notify-due");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Counts installments, not texts: the patient without a phone gets a notification but no text,
  // so two queued make three rows.
  EXPECT_EQ(r.json().value("queued", -1), 2);
  const std::string lateBody = fmt::format("Mona \u00b7 150.50 \u00b7 #{}", late);
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "installment.due|Installment due|" + lateBody,
                           fmt::format("installment.due|Installment due|Nader \u00b7 150.50 \u00b7 #{}", noPhone),
                           "+201|" + lateBody + "|Queued",
                       }));
  // A second call on the same day finds both already told and adds no row.
  EXPECT_EQ(as("POST", "/reception-installments/notify-due").json().value("queued", -1), 0);
  EXPECT_EQ(written().size(), 3u);
}

// The window reaches 24 hours ahead from 09:00, so 23 hours is in and 25 is out. Past bookings and
// those marked Done are skipped. Unlike an installment, a booking whose patient has no phone gets
// no notification either.
TEST_F(Reminders, BookingsOfTheNextDayAreRemindedOnce) {
  const int64_t soon = booking(patient, "2024-05-02 08:00:00");  // 23 hours ahead
  booking(patient, "2024-05-02 10:00:00");                       // 25 hours ahead
  booking(patient, "2024-05-01 08:00:00");                       // passed
  booking(patient, "2024-05-01 12:00:00", "Done");
  booking(silent, "2024-05-01 12:00:00");
  EXPECT_EQ(RunReceptionAppointmentRemindersBatch(ctx(), db(), clock), 1);
  const std::string body =
      fmt::format("Appointment reminder \u00b7 Mona \u00b7 2024-05-02 08:00:00.0000 \u00b7 #{}", soon);
  EXPECT_EQ(written(),
            (std::vector<std::string>{"appointment.reminder|Appointment reminder|" + body, "+201|" + body + "|Queued"}));
  EXPECT_EQ(RunReceptionAppointmentRemindersBatch(ctx(), db(), clock), 0);
}

// Wraps the ticker's run to note the hour of each call and still does the real work, so one test
// shows both when it runs and that repeated runs do not tell twice.
TEST_F(Reminders, TheInstallmentTickerRunsAtItsHoursAndTellsOnceADay) {
  clock.set({2024, 5, 1, 8, 15, 0});
  const int64_t b = booking(patient, "2024-05-01 10:00:00");
  installment(b, "2024-05-01 12:00:00");
  installment(b, "2024-05-02 12:00:00");
  std::vector<int> hours;
  std::mutex mu;
  Ticker ticker = installmentDueTicker();
  // Copied before run is replaced below; calling ticker.run from inside the wrapper would call
  // itself without end.
  const WorkerRun real = ticker.run;
  const core::Context stop = core::Context::with_cancel(core::Context::background());
  ticker.run = [&](const core::Context& c, const std::shared_ptr<db::Database>& d, const core::Clock& k) {
    {
      std::lock_guard<std::mutex> g(mu);
      hours.push_back(localReading(k).hour);
      // The eighth run cancels the context the workers were given, which is what lets join return.
      if (hours.size() == 8) stop.cancel();
    }
    real(c, d, k);
  };
  handler::BackgroundTasks tasks;
  {
    BackgroundWorkers workers(tasks, db(), stop, clock);
    workers.start(ticker);
    workers.join();
  }
  // 08:15 at start, 09:15, 10:15, then 07:15 to 10:15 the next day, 07:15 after.
  EXPECT_EQ(hours, (std::vector<int>{8, 9, 10, 7, 8, 9, 10, 7}));
  // One installment is due on each of the first two days. Three runs on the first and four on the
  // second still leave one notification and one text for each.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\""), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"notifyOutbox\""), 2);
}

// Makes the outbox table impossible to create, so both batches fail, and checks that the failure
// of the first does not keep the second from running.
TEST_F(Reminders, TheSalesBatchRunsAfterAFailingReceptionBatch) {
  ensureNotifyGatewaySchema(ctx(), db());
  // The table has to be gone, so that the batches need to make it again and meet the fault set
  // below, which throws for this table only.
  db()->exec_ddl(ctx(), "DROP TABLE \"notifyOutbox\"");
  hospital::testing::setTableFault([](std::string_view t) {
    if (t == "notifyOutbox") throw core::Error("no room");
  });
  testsupport::LogCapture log;
  const core::Context c = core::Context::with_timeout(core::Context::background(), chr::seconds(60));
  runInstallmentDueNotify(c, db(), clock);
  hospital::testing::setTableFault(nullptr);
  EXPECT_EQ(log.matching("installmentNotify: no room").size(), 1u);
  EXPECT_EQ(log.matching("salesInstallmentNotify: no room").size(), 1u);
  // Two lines in total show that each batch failed once and logged it under its own name. The
  // first pattern does not match the sales line, where Installment has a capital I.
  EXPECT_EQ(log.matching("no room").size(), 2u);
}

}  // namespace
}  // namespace qorvan::hospital::testing

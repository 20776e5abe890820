/*
 * Finds the open installments of posted invoices that fall due today and raises a notification for
 * each, at most once a day. The batch does the work; the HTTP handler runs it on request, and the
 * timed entry adds an hour window, a time limit and error logging. It reads all due rows first and
 * notifies afterwards, one run at a time per database within this process.
 */
#include "vouchers/installment_reminders.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>

#include "core/dbtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/notification_table/ops_notification_table.hpp"
#include "sales/installments.hpp"

namespace qorvan::vouchers {
namespace {

namespace chr = std::chrono;

constexpr const char* kKind = "sales-installment.due";

// The returned reference stays valid after the guard is released: a std::map does not move its
// entries when others are added, and none is erased here.
std::mutex& batchLock(const std::string& database) {
  static std::mutex guard;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard<std::mutex> g(guard);
  return locks[database];
}

// Days and hours are judged in local time, so the server's time zone decides what counts as today.
core::CivilTime localNow(const core::Clock& clock) {
  const auto ns = chr::duration_cast<chr::nanoseconds>(clock.wallNow().time_since_epoch()).count();
  return core::LocalCivil(core::Time::from_unix_nano(ns));
}

// Goes through a day count so that month and year ends come out right: 31 December 2023 gives 1
// January 2024. The time of day is dropped.
core::CivilTime nextDay(const core::CivilTime& c) {
  const chr::year_month_day ymd{chr::year(c.year), chr::month(static_cast<unsigned>(c.month)),
                                chr::day(static_cast<unsigned>(c.day))};
  const chr::year_month_day out{chr::sys_days(ymd) + chr::days(1)};
  return {static_cast<int>(out.year()), static_cast<int>(static_cast<unsigned>(out.month())),
          static_cast<int>(static_cast<unsigned>(out.day()))};
}

}  // namespace

int64_t RunSalesInstallmentDueNotifyBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          const core::Clock& clock) {
  sales::ensureSalesInstallmentSchema(ctx, db);
  hospital::ensureHospitalWaveHSchema(ctx, db);
  // Without its notifications a case reads as not yet told and is texted on every run.
  restaurant::ensureOpsNotificationSchema(ctx, db);
  // Keeps a manual run and a timed one from both finding the same installment not yet told.
  std::lock_guard<std::mutex> held(batchLock(db::handleIdentity(ctx, db)));

  // Read once, so a run that passes midnight keeps one day for its window and its notifications.
  // The window includes its start and excludes its end: a due date with a time of day still
  // counts, while installments overdue from earlier days are not picked up.
  const core::CivilTime now = localNow(clock);
  const core::CivilTime start{now.year, now.month, now.day};
  const core::CivilTime end = nextDay(start);
  struct Due {
    int64_t id;
    std::string customer, phone, documentNo;
    double amount;
  };
  // Rows are copied out so that the query is closed before the notifications are written.
  std::vector<Due> due;
  try {
    db::Rows rows = db->query(
        ctx,
        "SELECT i.\"salesInstallmentId\", COALESCE(s.\"salesInvoiceCustomerTxt\", ''), "
        "COALESCE(a.\"accountPhone1\", ''), COALESCE(s.\"salesInvoiceDocumentNo\", ''), i.\"salesInstallmentAmount\" "
        "FROM \"salesInstallment\" i JOIN \"salesInvoice\" s ON s.\"salesInvoiceId\" = "
        "i.\"salesInstallmentSalesInvoiceId\" LEFT JOIN \"account\" a ON a.\"accountId\" = s.\"salesInvoiceCustomerId\" "
        "WHERE i.\"salesInstallmentIsDeleted\" IS DISTINCT FROM TRUE AND s.\"salesInvoiceIsDeleted\" IS DISTINCT FROM "
        "TRUE AND s.\"salesInvoiceStatus\" = 'Posted' AND UPPER(TRIM(i.\"salesInstallmentStatus\")) = 'OPEN' "
        "AND i.\"salesInstallmentDueDate\" >= ? AND i.\"salesInstallmentDueDate\" < ? ORDER BY i.\"salesInstallmentId\"",
        {start, end});
    while (rows.next()) {
      try {
        due.push_back({rows.get_int64(0), rows.get_string(1), rows.get_string(2), rows.get_string(3),
                       rows.is_null(4) ? 0.0 : rows.get_decimal(4).to_double()});
      } catch (const std::exception&) {
        // an unreadable row is skipped
      }
    }
  } catch (const std::exception& e) {
    // An ended context is passed on. Any other read failure returns 0, which a caller cannot tell
    // from a day with nothing new to send.
    if (!ctx.err().empty()) throw;
    core::log_warn("salesInstallmentNotify: due parts not read: {}", e.what());
    return 0;
  }

  const std::string title = core::text::trimToVarchar222("Sales installment due");
  int64_t count = 0;
  for (const Due& d : due) {
    // The installment's id closes the text, so two equal amounts on one invoice still read
    // differently.
    const std::string body = core::text::trimToVarchar222(
        fmt::format("{} \u00b7 {} \u00b7 {:.2f} \u00b7 #{}", d.documentNo, d.customer, d.amount, d.id));
    const std::string phone = core::text::trimToVarchar222(d.phone);
    // A customer without an account row or phone number gives an empty phone and a false flag, but
    // is still notified about. Only calls that return true are counted, so a second run on the
    // same day does not count the earlier ones again.
    if (restaurant::notifyOncePerDay(ctx, db, kKind, title, body, !phone.empty(), phone, start, now,
                                     fmt::format("salesInstallmentNotify: part {}", d.id)))
      ++count;
  }
  return count;
}

// Has no hour check, so a request at any time of day runs the batch.
void NotifySalesInstallmentsDue(http::Ctx& c) {
  handler::Work w(c);
  const int64_t queued = RunSalesInstallmentDueNotifyBatch(w.ctx(), w.db());
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"queued", queued}}.dump());
}

// Returns false only when the hour keeps the batch from running. A batch that failed still returns
// true, with its error in the log.
bool runInstallmentDueNotify(const core::Context& stop, const std::shared_ptr<db::Database>& db,
                             const core::Clock& clock, bool atStart) {
  if (!atStart) {
    const int hour = localNow(clock).hour;
    // Lets 07:00 to 10:59 local time through; a run at start skips this test.
    if (hour < 7 || hour > 10) return false;
  }
  // Ends after 60 seconds, or earlier when the stop context does, so a stuck database cannot hold
  // the caller for good.
  const core::Context ctx = core::Context::with_timeout(stop, chr::seconds(60));
  try {
    const int64_t n = RunSalesInstallmentDueNotifyBatch(ctx, db, clock);
    if (n > 0) core::log_info("salesInstallmentNotify: queued {}", n);
  } catch (const std::exception& e) {
    core::log_error("salesInstallmentNotify: {}", e.what());
  }
  return true;
}

}  // namespace qorvan::vouchers

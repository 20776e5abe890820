// The installment due reminder on a clock of the test's own: which parts
// are reminded, the rows it writes, once a day however it is run, and the
// hours of the background task.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "core/dbtime.hpp"
#include "core/log.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "sales/installments.hpp"
#include "vouchers/installment_reminders.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

namespace chr = std::chrono;

// Runs the due reminder at chosen local times and reads back the notifications and texts it
// stores. The clock turns a civil time into one fixed instant and answers it as wall time on every
// call, while steady time stays real and a sleep returns at once. The fixture adds invoices and
// their parts, then hands such a clock to the batch or to the background step. The last test goes
// through the HTTP route instead, where no test clock is passed in.
class FixedClock : public core::Clock {
 public:
  explicit FixedClock(const core::CivilTime& local)
      : t_(chr::system_clock::time_point(chr::duration_cast<chr::system_clock::duration>(
            chr::nanoseconds(core::dbTimeUnixNano(core::TimeFromLocal(local)))))) {}
  chr::system_clock::time_point wallNow() const override { return t_; }
  chr::steady_clock::time_point now() const override { return chr::steady_clock::now(); }
  void sleepFor(chr::milliseconds) override {}

 private:
  chr::system_clock::time_point t_;
};

class InstallmentReminders : public VoucherDb {
 protected:
  void SetUp() override {
    VoucherDb::SetUp();
    sales::ensureSalesInstallmentSchema(ctx(), db());
    restaurant::ensureOpsNotificationSchema(ctx(), db());
    // The spaces around the phone number are there to be trimmed: the stored text goes to "0500
    // 111", with the inner space kept. The other customer is given no phone.
    exec("UPDATE \"account\" SET \"accountPhone1\" = ' 0500 111 ' WHERE \"accountId\" = ?", {customer});
  }
  // A posted invoice "SI-0000n" of the customer, named on the invoice.
  int64_t invoice(int64_t who, const std::string& status = "Posted") {
    const int64_t id = salesInvoice(100, status, who);
    // The document number is taken from the invoice counter after the insert. The first invoice
    // becomes SI-00001; in the first test the draft takes the second number, so the other
    // customer's is SI-00003.
    exec(
        "UPDATE \"salesInvoice\" SET \"salesInvoiceDocumentNo\" = ?, \"salesInvoiceCustomerTxt\" = ? WHERE "
        "\"salesInvoiceId\" = ?",
        {fmt::format("SI-{:05}", invoices), who == customer ? "Salem Stores" : "Other customer", id});
    return id;
  }
  // An empty status is stored as NULL. The amount is 33.33 for each part, which the expected
  // message texts rely on.
  int64_t part(int64_t inv, const std::string& due, const std::string& status = "Open") {
    return id(
        "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
        "\"salesInstallmentAmount\", \"salesInstallmentStatus\") VALUES (?, ?, 33.33, ?) "
        "RETURNING \"salesInstallmentId\"",
        {inv, due, status.empty() ? db::Value() : db::Value(status)});
  }
  int64_t run(const core::Clock& clock) { return RunSalesInstallmentDueNotifyBatch(ctx(), db(), clock); }
  // "kind|title|body" of every notification, then "channel|to|body|status" of every text.
  std::vector<std::string> written() {
    // Both tables are read in id order into one list, so a single comparison covers content, order
    // and surplus rows. Each notification line also ends with its user id, 0 in the expected rows.
    std::vector<std::string> out;
    db::Rows n = db()->query(ctx(),
                             "SELECT \"opsNotificationKind\", \"opsNotificationTitle\", \"opsNotificationBody\", "
                             "\"opsNotificationUserId\" FROM \"opsNotification\" ORDER BY \"opsNotificationId\"");
    while (n.next())
      out.push_back(fmt::format("{}|{}|{}|{}", n.get_string(0), n.get_string(1), n.get_string(2), n.get_int64(3)));
    db::Rows o = db()->query(ctx(),
                             "SELECT \"notifyOutboxChannel\", \"notifyOutboxToAddress\", \"notifyOutboxBodyTxt\", "
                             "\"notifyOutboxStatus\" FROM \"notifyOutbox\" ORDER BY \"notifyOutboxId\"");
    while (o.next())
      out.push_back(fmt::format("{}|{}|{}|{}", o.get_string(0), o.get_string(1), o.get_string(2), o.get_string(3)));
    return out;
  }

  FixedClock morning{{2024, 4, 1, 9, 30, 0}};
};

TEST_F(InstallmentReminders, RemindsTodaysOpenPartsOfPostedInvoicesOnceADay) {
  const int64_t posted = invoice(customer);
  const int64_t due = part(posted, "2024-04-01 00:00:00");
  part(posted, "2024-04-01 23:59:59", "");  // NULL status
  part(posted, "2024-04-02 00:00:00");      // tomorrow
  part(posted, "2024-03-31 23:59:59");      // yesterday
  part(invoice(customer, "Draft"), "2024-04-01 08:00:00");
  part(posted, "2024-04-01 10:00:00", "Paid");
  // The status " open " still counts as open, so spaces and letter case are ignored.
  const int64_t silent = part(invoice(otherCustomer), "2024-04-01 12:00:00", " open ");

  // Seven parts are stored and two count. The first second of 1 April is inside the day; the
  // second before it and the first of 2 April are outside. The NULL status, the Paid part and the
  // draft invoice's part are left out although they fall on the day.
  EXPECT_EQ(run(morning), 2);
  const std::string body = fmt::format("SI-00001 \u00b7 Salem Stores \u00b7 33.33 \u00b7 #{}", due);
  const std::string other = fmt::format("SI-00003 \u00b7 Other customer \u00b7 33.33 \u00b7 #{}", silent);
  const std::vector<std::string> want{
      "sales-installment.due|Sales installment due|" + body + "|0",
      "sales-installment.due|Sales installment due|" + other + "|0",
      "SMS|0500 111|" + body + "|Queued",  // the other customer has no phone
  };
  EXPECT_EQ(written(), want);

  // Later that day nothing is added; the next day reminds again.
  EXPECT_EQ(run(FixedClock({2024, 4, 1, 22, 0, 0})), 0);
  EXPECT_EQ(written(), want);
  // The parts of 1 April are no longer due today, so they are not reminded a second time and only
  // one part counts.
  EXPECT_EQ(run(FixedClock({2024, 4, 2, 8, 0, 0})), 1);  // tomorrow's part
}

TEST_F(InstallmentReminders, RunsAtOnceRemindEachPartOnce) {
  const int64_t posted = invoice(customer);
  for (int i = 0; i < 4; ++i) part(posted, "2024-04-01 09:00:00");
  int64_t a = 0, b = 0;
  std::thread t1([&] { a = run(morning); });
  std::thread t2([&] { b = run(morning); });
  t1.join();
  t2.join();
  // How the four parts split between the runs depends on timing, for instance 4 and 0 or 1 and 3,
  // so only the sum is fixed.
  EXPECT_EQ(a + b, 4);
  // One notification and one text per part: a part taken by both runs would push these counts
  // above 4, whatever the runs returned.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"opsNotification\""), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"notifyOutbox\""), 4);
}

TEST_F(InstallmentReminders, TheTaskActsAtStartAndOnMorningTicks) {
  const int64_t posted = invoice(customer);
  for (int i = 0; i < 3; ++i) part(posted, "2024-04-01 09:00:00");
  std::mutex m;
  std::vector<std::string> lines;
  // Keeps only lines that begin with the task's name, so other log output cannot upset the count.
  // The mutex guards the list should the hook be called from another thread.
  core::set_log_hook([&](const std::string& l) {
    std::lock_guard<std::mutex> g(m);
    if (l.rfind("salesInstallmentNotify", 0) == 0) lines.push_back(l);
  });
  const core::Context stop = core::Context::background();
  // At start the task acts whatever the hour, here 3:00. Otherwise it acts from 7:00 up to but not
  // including 11:00, as 6:59, 7:00, 10:59 and 11:00 show. The start case must stay first, because
  // it queues the three parts that the later cases then find reminded.
  const struct {
    int hour, minute;
    bool atStart, runs;
  } cases[] = {{3, 0, true, true},    {6, 59, false, false}, {7, 0, false, true},
               {10, 59, false, true}, {11, 0, false, false}, {23, 0, false, false}};
  bool first = true;
  for (const auto& c : cases) {
    // The return value says whether the batch ran, not whether it queued something: 7:00 answers
    // true with nothing left to remind.
    EXPECT_EQ(runInstallmentDueNotify(stop, db(), FixedClock({2024, 4, 1, c.hour, c.minute, 0}), c.atStart), c.runs)
        << c.hour << ":" << c.minute;
    if (first) {
      EXPECT_EQ(lines, std::vector<std::string>{"salesInstallmentNotify: queued 3"});
    }
    first = false;
  }
  // The hook holds references to the local mutex and list, so it has to be removed before the test
  // returns.
  core::set_log_hook(nullptr);
  // The later runs found everything reminded and logged nothing.
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(InstallmentReminders, TheRouteAnswersTheCount) {
  part(invoice(customer), "2024-04-01 00:00:00");  // not today on the wall clock
  // The due date comes from the database's current date, so this part is due on whatever day the
  // test runs.
  exec(
      "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
      "\"salesInstallmentAmount\", \"salesInstallmentStatus\") VALUES (?, CAST(CURRENT_DATE AS TIMESTAMP), 5, 'Open')",
      {invoice(customer)});
  auto r = call("POST", "/api/v1/sales-installments/notify-due");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (json{{"status", "ok"}, {"queued", 1}}));
  // The second call on the same day finds the part already reminded and answers 0.
  EXPECT_EQ(call("POST", "/api/v1/sales-installments/notify-due").json()["queued"], 0);
}

}  // namespace
}  // namespace qorvan::vouchers::testing

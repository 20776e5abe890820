// Admission deposits through the real router: the refusals before anything
// is written, a deposit held or applied, the posted invoice and receipt of
// a collection that leave the patient's card at 0, the withdrawal of the
// deposit with its documents when the collection fails, and one charge line
// however often and however many at once apply it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "billing_fixture.hpp"
#include "db/number_claims.hpp"
#include "db/schema.hpp"
#include "db/thread_write_count.hpp"
#include "hospital/admission_deposits.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Every test starts with a patient admitted to a room of 100 a day. A body that leaves out
// createReceiptVoucher asks for a collection, which needs a payment method; tests of a plain held
// or applied deposit send it as false.
class Deposits : public HospitalBilling {
 protected:
  void SetUp() override {
    // The base goes first: the patient admitted below comes from it.
    HospitalBilling::SetUp();
    noInvoices();
    admission = admitID(patient, room({.number = "301", .daily = 100}));
    episode = episodeOf(admission);
    // Asking for the list makes sure the table exists before live("admissionDeposit") counts it or
    // a test inserts into it directly.
    ASSERT_EQ(get("/api/v1/admission-deposits").status, 200);  // the deposit's table
  }
  void TearDown() override {
    // The fault is set through a free function and outlives the fixture object. Clearing it here
    // also covers a test that an ASSERT ended early.
    hospital::testing::setDepositReceiptFault(nullptr);
    HospitalBilling::TearDown();
  }
  Reply deposit(json body) { return send("POST", "/api/v1/admission-deposits", body); }
  // Relies on the naming of the flag column: "salesInvoice" is filtered by
  // "salesInvoiceIsDeleted". IS DISTINCT FROM TRUE counts a NULL flag as live. Both arguments
  // become part of the SQL text, so pass constants only.
  int64_t live(const std::string& table, const std::string& where = "TRUE") {
    return count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table + "IsDeleted\" IS DISTINCT FROM TRUE AND " +
                 where);
  }
  // Picks the lines of this admission's episode whose text begins with "Deposit ", which leaves
  // out other charges such as the room's.
  std::vector<std::string> depositLines() {
    std::vector<std::string> out;
    for (const auto& l : lines(episode))
      if (l.rfind("Deposit ", 0) == 0) out.push_back(l);
    return out;
  }
  int64_t admission = 0, episode = 0;
};

TEST_F(Deposits, RefusalsComeBeforeAnythingIsWritten) {
  // Inserted directly, not admitted through the router, so no episode belongs to it.
  const int64_t bare =
      id("INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionStatus\", "
         "\"admissionIsDeleted\") VALUES (?, 'Admitted', FALSE) RETURNING \"admissionId\"",
         {patient});
  const struct {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"no amount", {{"admissionId", admission}, {"amount", 0}, {"paymentMethodId", cash}}, "400 invalidBody"},
      {"no ids", {{"amount", 10}, {"paymentMethodId", cash}}, "400 invalidBody"},
      {"not JSON numbers", {{"admissionId", "x"}, {"amount", 10}}, "400 invalidBody"},
      {"collection without a method", {{"admissionId", admission}, {"amount", 10}}, "400 paymentMethodRequired"},
      {"an admission without episode",
       {{"admissionId", bare}, {"amount", 10}, {"createReceiptVoucher", false}},
       "400 episodeRequired"},
      {"collection without a patient",
       {{"episodeId", episode}, {"amount", 10}, {"paymentMethodId", cash}},
       "400 customerRequired"},
      {"an id beyond INTEGER",
       {{"admissionId", int64_t{1} << 40}, {"amount", 10}, {"createReceiptVoucher", false}},
       "400 invalidBody"},
  };
  // The id 1 << 40 does not fit a 32-bit column and is refused as a bad body. The episode alone is
  // not enough for a collection: with no admission named, the request is refused for want of a
  // customer.
  for (const auto& c : cases) EXPECT_EQ(refusal(deposit(c.body)), c.want) << c.name;
  EXPECT_EQ(live("admissionDeposit"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 0);
  EXPECT_TRUE(depositLines().empty());
}

TEST_F(Deposits, HeldOrAppliedWithoutCollection) {
  auto held = deposit({{"admissionId", admission}, {"amount", 80}, {"createReceiptVoucher", false}});
  ASSERT_EQ(held.status, 200) << held.res.body;
  EXPECT_EQ(held.json()["depositStatus"], "Held");
  EXPECT_EQ(held.json()["episodeId"], episode);
  // Without a collection the reply leaves the invoice id out, while the list below shows it as 0.
  EXPECT_FALSE(held.json().contains("salesInvoiceId"));

  auto now = deposit({{"admissionId", admission},
                      {"amount", 250.125},
                      {"notes", " ward 3 "},
                      {"applyNow", true},
                      {"createReceiptVoucher", false}});
  ASSERT_EQ(now.status, 200) << now.res.body;
  EXPECT_EQ(now.json()["depositStatus"], "Applied");
  // The line is negative because a deposit lowers what the episode owes. 250.125 is rounded to two
  // places, half away from zero, giving -250.13, and the notes lose their outer spaces before they
  // join the description.
  EXPECT_EQ(depositLines(), (std::vector<std::string>{"Deposit ManualCharge -250.13 x1 Deposit ward 3"}));
  EXPECT_EQ(money("SELECT \"visitChargeLineUnitPrice\" FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceKind\" = "
                  "'Deposit'"),
            -250.13);

  // The list: newest first, filters bound and a filter that is no number
  // left out.
  auto list = get("/api/v1/admission-deposits?admissionId=abc&episodeId=" + std::to_string(episode));
  ASSERT_EQ(list.status, 200) << list.res.body;
  const json items = list.json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], now.json()["id"]);
  EXPECT_EQ(items[0]["status"], "Applied");
  EXPECT_EQ(items[0]["notes"], "ward 3");
  EXPECT_EQ(items[1]["amount"], 80);
  EXPECT_EQ(items[1]["salesInvoiceId"], 0);
  // An episode id that matches no deposit gives an empty list, so the filter above did narrow the
  // result.
  EXPECT_EQ(get("/api/v1/admission-deposits?episodeId=" + std::to_string(episode + 100)).json()["items"].size(), 0u);

  // A second create and list run no DDL.
  const uint64_t ddl = db::schemaDDLCount();
  ASSERT_EQ(deposit({{"admissionId", admission}, {"amount", 5}, {"createReceiptVoucher", false}}).status, 200);
  ASSERT_EQ(get("/api/v1/admission-deposits").status, 200);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

TEST_F(Deposits, ACollectionPostsTheInvoiceAndItsReceipt) {
  auto r = deposit({{"admissionId", admission}, {"amount", 500}, {"notes", "notes"}, {"paymentMethodId", cash}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["depositStatus"], "Held");
  EXPECT_EQ(j["receiptDocumentNo"], "RV-00001");
  // A missing id reads as 0, which the two ASSERT_GT checks turn into a clear stop before the ids
  // are used in queries.
  const int64_t si = j.value("salesInvoiceId", int64_t{0}), rv = j.value("receiptVoucherId", int64_t{0});
  ASSERT_GT(si, 0);
  ASSERT_GT(rv, 0);
  EXPECT_EQ(text("SELECT \"salesInvoiceSalesChannel\" || '|' || \"salesInvoiceNotes\" || '|' || \"salesInvoiceStatus\" "
                 "FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                 {si}),
            "AdmissionDeposit|Admission deposit #" + std::to_string(j.value("id", 0)) + " \u2014 notes|Posted");
  EXPECT_EQ(text("SELECT \"receiptVoucherStatus\" FROM \"receiptVoucher\" WHERE \"receiptVoucherId\" = ?", {rv}),
            "Posted");
  // Here count() fetches an id, not a number of rows: the receipt's allocation line must name the
  // invoice it pays.
  EXPECT_EQ(count("SELECT \"receiptVoucherAllocLineSalesInvoiceId\" FROM \"receiptVoucherAllocLine\" WHERE "
                  "\"receiptVoucherId\" = ?",
                  {rv}),
            si);
  EXPECT_EQ(entries("salesInvoice", si), 1);
  EXPECT_EQ(entries("receiptVoucher", rv), 1);
  // The invoice and the receipt are of equal amount, so they cancel out on the patient's card.
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
  EXPECT_DOUBLE_EQ(cardNet(700), 500);
  auto items = get("/api/v1/admission-deposits?admissionId=" + std::to_string(admission)).json()["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["salesInvoiceId"], si);
  EXPECT_EQ(items[0]["receiptVoucherId"], rv);

  // A wallet code marks the receipt and stands in for its reference; the
  // invoice does not name it.
  auto w = deposit({{"admissionId", admission}, {"amount", 10}, {"walletCode", "W-9"}, {"paymentMethodId", cash}});
  ASSERT_EQ(w.status, 200) << w.res.body;
  // No notes were sent, so the text ends at the deposit's number, without the dash and notes seen
  // on the first invoice.
  const std::string noted = "Admission deposit #" + std::to_string(w.json().value("id", 0));
  EXPECT_EQ(text("SELECT \"receiptVoucherNotes\" FROM \"receiptVoucher\" WHERE \"receiptVoucherId\" = ?",
                 {w.json().value("receiptVoucherId", 0)}),
            noted + " wallet:W-9");
  EXPECT_EQ(text("SELECT \"receiptVoucherPayLineInstrumentRef\" FROM \"receiptVoucherPayLine\" WHERE "
                 "\"receiptVoucherId\" = ?",
                 {w.json().value("receiptVoucherId", 0)}),
            "W-9");
  EXPECT_EQ(text("SELECT \"salesInvoiceNotes\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                 {w.json().value("salesInvoiceId", 0)}),
            noted);
}

// A collection writes the deposit, then its invoice saved and posted in one
// transaction, then its receipt saved and posted with the deposit's record
// of both in another: three, beside the admission's lock and the two
// numberings' turns, where it took six.
TEST_F(Deposits, ACollectionWritesItsDocumentsInThreeTransactions) {
  // Run first and left out of the count, so that work done only for a first collection does not
  // blur the measurement.
  auto first = deposit({{"admissionId", admission}, {"amount", 50}, {"paymentMethodId", cash}});
  ASSERT_EQ(first.status, 200) << first.res.body;
  // The numberings' turns linger a moment after their last writer.
  std::this_thread::sleep_for(db::kNumberLinger * 3);
  // The counter belongs to the calling thread, so it sees the request only as long as deposit()
  // runs the handler on that same thread. The gate further down depends on this too.
  const uint64_t before = db::writeTransactionsBegunOnThisThread();
  auto r = deposit({{"admissionId", admission}, {"amount", 70}, {"paymentMethodId", cash}});
  const uint64_t written = db::writeTransactionsBegunOnThisThread() - before;
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Three for the documents, one for the admission's lock and two for the numberings' turns make
  // six. It is an upper bound, so fewer also passes.
  EXPECT_LE(written, 6u);
  const json j = r.json();
  auto items = get("/api/v1/admission-deposits?admissionId=" + std::to_string(admission)).json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], j["id"]);
  EXPECT_EQ(items[0]["salesInvoiceId"], j["salesInvoiceId"]);
  EXPECT_EQ(items[0]["receiptVoucherId"], j["receiptVoucherId"]);
  EXPECT_EQ(entries("salesInvoice", j.value("salesInvoiceId", int64_t{0})), 1);
  EXPECT_EQ(entries("receiptVoucher", j.value("receiptVoucherId", int64_t{0})), 1);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
  // Both deposits add up: 50 + 70.
  EXPECT_DOUBLE_EQ(cardNet(700), 120);
}

// A statement observer that stops the thread marked to stop at the first
// insert of an invoice, until let go.
struct InvoiceInsertGate {
  // observe() is static and has no object of its own, so the state it shares with the test sits in
  // this single instance.
  static InvoiceInsertGate& get() {
    static InvoiceInsertGate g;
    return g;
  }
  static void observe(std::string_view sql) {
    InvoiceInsertGate& g = get();
    // The closing quote in the prefix keeps out tables whose names merely begin with salesInvoice.
    // stopped is read without mu: the marked thread writes it before its own request, and the
    // second request starts only after the test has seen reached under mu, so both come after the
    // write.
    if (std::this_thread::get_id() != g.stopped || sql.rfind("INSERT INTO \"salesInvoice\" (", 0) != 0) return;
    std::unique_lock lk(g.mu);
    g.reached = true;
    g.cv.notify_all();
    // Waiting releases mu, which lets the test read reached and set open. After 20 seconds the
    // request goes on by itself, so a test that never opens the gate does not hang here.
    g.cv.wait_for(lk, std::chrono::seconds(20), [&] { return g.open; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id stopped;
  // Both are guarded by mu: the stopped thread sets reached, and the test sets open.
  bool reached = false, open = false;
};

// The numberings' turns of a collection are shared by the deposits of other
// admissions: one whose invoice is still in its transaction does not keep
// the next from saving and posting its own.
TEST_F(Deposits, ADepositOfAnotherAdmissionDoesNotWaitForAnInvoiceInItsTransaction) {
  // The same patient in a second room: the two deposits differ in admission, so the admission's
  // lock is not what they could wait on.
  const int64_t other = admitID(patient, room({.number = "302", .daily = 100}));
  InvoiceInsertGate& gate = InvoiceInsertGate::get();
  Reply first;
  db::setStatementObserver(&InvoiceInsertGate::observe);
  std::thread t([&] {
    {
      std::lock_guard lk(gate.mu);
      // Must be set before the request, since observe() compares it with the thread that runs the
      // insert.
      gate.stopped = std::this_thread::get_id();
    }
    first = deposit({{"admissionId", admission}, {"amount", 50}, {"paymentMethodId", cash}});
  });
  {
    std::unique_lock lk(gate.mu);
    // From here on the first invoice's insert is held inside its open transaction, the state the
    // second deposit has to get past.
    ASSERT_TRUE(gate.cv.wait_for(lk, std::chrono::seconds(20), [&] { return gate.reached; }));
  }
  auto second = std::async(std::launch::async, [&] {
    return deposit({{"admissionId", other}, {"amount", 70}, {"paymentMethodId", cash}});
  });
  // Five seconds is well under the gate's own 20, so a second deposit that waits is seen as not
  // done, and cannot slip through because the gate timed out. The result is only kept here,
  // because the gate must be opened before anything is reported.
  const bool done = second.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  {
    // open changes under mu; otherwise the waiting thread could check it, miss the change and then
    // sleep through the notification.
    std::lock_guard lk(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  t.join();
  db::setStatementObserver(nullptr);
  // Comes after the gate is open, so a second deposit that did wait can still finish before the
  // checks below report it.
  const Reply r = second.get();
  EXPECT_TRUE(done) << "the second deposit waited for the first one's invoice";
  ASSERT_EQ(first.status, 200) << first.res.body;
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_NE(first.json()["receiptDocumentNo"], r.json()["receiptDocumentNo"]);
  // Two distinct numbers: the overlapping collections did not share a document number.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"salesInvoiceDocumentNo\") FROM \"salesInvoice\" WHERE "
                  "\"salesInvoiceSalesChannel\" = 'AdmissionDeposit'"),
            2);
  EXPECT_EQ(entries("salesInvoice", first.json().value("salesInvoiceId", int64_t{0})), 1);
  EXPECT_EQ(entries("salesInvoice", r.json().value("salesInvoiceId", int64_t{0})), 1);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
  EXPECT_DOUBLE_EQ(cardNet(700), 120);
}

TEST_F(Deposits, AFailedCollectionWithdrawsTheDepositAndItsDocuments) {
  struct Case {
    const char* name;
    json body;
    bool failReceipt;
    int status;
    std::string message;
    int64_t invoicesWritten;
  };
  const Case cases[] = {
      {"an unknown method", {{"paymentMethodId", 9999}, {"applyNow", true}}, false, 400, "paymentMethodRequired", 0},
      {"the receipt fails after the invoice posted", {{"paymentMethodId", cash}, {"applyNow", true}}, true, 500, "", 1},
  };
  // A running total of rows written, deleted ones included, because withdrawing an invoice marks
  // its row and does not remove it. The unknown method adds 0 and the failing receipt adds 1.
  int64_t invoices = 0;
  for (const auto& c : cases) {
    // The fault throws in place of the receipt, at a point where the invoice is already posted.
    // Passing nullptr clears it, so each case sets its own state.
    hospital::testing::setDepositReceiptFault(
        c.failReceipt ? std::function<void(int64_t)>([](int64_t) { throw core::Error("receipt store down"); })
                      : nullptr);
    json body = c.body;
    body["admissionId"] = admission;
    body["amount"] = 120;
    auto r = deposit(body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.res.body;
    // An empty message means the case does not pin one, as for the 500.
    if (!c.message.empty()) {
      EXPECT_EQ(r.json().value("message", ""), c.message) << c.name;
    }
    // Set for both failures, whether the collection was refused with 400 or broke off with 500.
    EXPECT_TRUE(r.json().value("receiptFailed", false)) << c.name;
    EXPECT_EQ(get("/api/v1/admission-deposits").json()["items"].size(), 0u) << c.name;
    // Both cases asked for applyNow, so this also shows that no charge line outlives the withdrawn
    // deposit.
    EXPECT_TRUE(depositLines().empty()) << c.name;
    invoices += c.invoicesWritten;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), invoices) << c.name;
  }
  // The posted invoice: cancelled, deleted, its entry gone; nothing on the
  // patient's card.
  EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" || ' ' || IIF(\"salesInvoiceIsDeleted\", 'deleted', 'live') FROM "
                 "\"salesInvoice\""),
            "Cancelled deleted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE"), 0);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);

  // More failed collections in a row, then one that goes through: the
  // patient is billed once.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(deposit({{"admissionId", admission}, {"amount", 120}, {"paymentMethodId", cash}}).status, 500) << i;
  // The fault of the last case stayed set through the loop above, which is why those four
  // collections failed.
  hospital::testing::setDepositReceiptFault(nullptr);
  auto again = deposit({{"admissionId", admission}, {"amount", 120}, {"paymentMethodId", cash}});
  ASSERT_EQ(again.status, 200) << again.res.body;
  // Five collections have failed at the receipt by now, and only the invoice of the one that went
  // through is live.
  EXPECT_EQ(live("salesInvoice"), 1);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
  EXPECT_DOUBLE_EQ(cardNet(700), 120);
}

TEST_F(Deposits, ADepositIsAppliedOnce) {
  // Inserted directly to get a status in lower case, which the router's own deposits, stored as
  // "Held", would not give.
  const int64_t held =
      id("INSERT INTO \"admissionDeposit\" (\"admissionDepositAdmissionId\", "
         "\"admissionDepositEpisodeId\", \"admissionDepositAmount\", \"admissionDepositStatus\", "
         "\"admissionDepositIsDeleted\") VALUES (?, ?, 40, 'held', FALSE) RETURNING "
         "\"admissionDepositId\"",
         {admission, episode});
  // Has neither admission nor episode, so there is no place for a charge line.
  const int64_t loose =
      id("INSERT INTO \"admissionDeposit\" (\"admissionDepositAmount\", \"admissionDepositStatus\", "
         "\"admissionDepositIsDeleted\") VALUES (40, 'Held', FALSE) RETURNING \"admissionDepositId\"");
  const auto apply = [&](int64_t d) { return call("POST", path("admission-deposits", d, "/apply")); };
  const struct {
    const char* name;
    std::string target;
    std::string want;
  } cases[] = {
      {"held in lower case", path("admission-deposits", held, "/apply"), "200 "},
      {"a second apply", path("admission-deposits", held, "/apply"), "400 depositNotHeld"},
      {"no episode", path("admission-deposits", loose, "/apply"), "400 episodeRequired"},
      {"missing", path("admission-deposits", 9999, "/apply"), "404 notFound"},
      {"beyond INTEGER", "/api/v1/admission-deposits/99999999999/apply", "404 notFound"},
      {"no id", "/api/v1/admission-deposits/x/apply", "400 invalidId"},
  };
  // The order matters: the first case applies the deposit and the second finds it no longer held.
  // A success carries no message, so its text is "200 " with nothing after the space. An id beyond
  // INTEGER in the path is answered as not found, unlike one in a create's body.
  for (const auto& c : cases) EXPECT_EQ(statusAndMessage(call("POST", c.target)), c.want) << c.name;
  // One line after two applies. The row had no notes, so the description falls back to "applied".
  EXPECT_EQ(depositLines(), (std::vector<std::string>{"Deposit ManualCharge -40 x1 Deposit applied"}));

  // Two applies at once, 20 rounds: one charge line each.
  for (int round = 0; round < 20; ++round) {
    // A new deposit each round, because an applied one is refused from then on. The episode is
    // enough to apply it; no admission is named.
    const int64_t d =
        id("INSERT INTO \"admissionDeposit\" (\"admissionDepositEpisodeId\", \"admissionDepositAmount\", "
           "\"admissionDepositStatus\", \"admissionDepositIsDeleted\") VALUES (?, 1, 'Held', FALSE) "
           "RETURNING \"admissionDepositId\"",
           {episode});
    // Each reply is written by one thread and read only after both joins.
    Reply a, b;
    std::thread t1([&] { a = apply(d); }), t2([&] { b = apply(d); });
    t1.join();
    t2.join();
    // Either request may win, so the check adds up the successes instead of naming the winner.
    EXPECT_EQ((a.status == 200) + (b.status == 200), 1) << round << " " << a.res.body << " " << b.res.body;
    // Counted by this deposit's id, so the lines of earlier rounds do not add to it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineSourceKind\" = 'Deposit' AND "
                    "\"visitChargeLineSourceId\" = ?",
                    {d}),
              1)
        << round;
  }
}

}  // namespace
}  // namespace qorvan::testsupport

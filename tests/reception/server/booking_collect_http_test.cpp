// Taking a booking's money through the real router: the first collection's
// invoice, receipt and plan, later collections over plans, visit charges and
// extensions, installment payments, and what holds when requests race or a
// step fails.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "money_fixture.hpp"
#include "reception/server/booking_billing.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/hooks.hpp"
#include "vouchers/posted_receipts.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Sends collections through the HTTP routes and then reads the database to see what each one left
// behind: the booking's amounts, its invoices, receipts, installment parts and journal entries. A
// typical test prices a booking, pays it through pay or payPart, and compares short strings such
// as "50 10 40 open Waiting" with the stored state. Two fixtures build on the same money helpers,
// the second adding bookings made through the create route and ledger card totals. Refusals are
// checked twice, by the error answered and by the absence of new rows. Tests that swap hooks, add
// triggers or change shared settings must undo them before later steps that rely on the normal
// behaviour.
class BookingCollect : public MoneyHttp {
 protected:
  // An approved charge of 30 with no text on the booking's visit episode, by
  // a user of the ward: the episode's invoice refuses it.
  void untitledVisitCharge(int64_t b) {
    // Asked for once and kept in the fixture, so a second call in the same test reuses the name.
    // GoogleTest builds a new fixture for each test, so it starts empty again in the next one.
    if (ward.empty()) ward = user("ward", {"hospital.admit"});
    auto r = as(ward, "POST", "/reception-bookings/" + std::to_string(b) + "/ensure-visit-episode", json::object());
    // An ASSERT returns from this helper only, which is why it must be void. The calling test
    // carries on with the failure recorded, so its later checks may fail as a consequence.
    ASSERT_EQ(r.status, 200) << r.res.body;
    const int64_t ep = r.json().value("visitEpisodeId", int64_t{0});
    ASSERT_GT(ep, 0);
    // The empty notes are accepted here with a 200. The refusal, manualChargeTxtRequired, comes
    // only when a collection tries to invoice the episode, which lets tests make a collection fail
    // late.
    r = as(ward, "POST", "/visit-episodes/" + std::to_string(ep) + "/charge-lines",
           {{"sourceKind", "ManualSupply"}, {"lineKind", "ManualCharge"}, {"qty", 1}, {"unitPrice", 30}, {"notes", ""}});
    ASSERT_EQ(r.status, 200) << r.res.body;
  }
  std::string ward;
};

TEST_F(BookingCollect, FirstCollectionBillsAndTakesThePaidPart) {
  // The fixture's service takes no discount as it stands: the same discount of 10 is refused as
  // discountNotAllowed in the next test. The cap of 20 leaves room for it here.
  exec(
      "UPDATE \"service\" SET \"serviceIsAcceptDiscount\" = TRUE, \"serviceMaxDiscountValue\" = 20 WHERE "
      "\"serviceId\" = ?",
      {service});
  const int64_t b = priced(100);
  auto r = pay(b, {{"mode", "partial"}, {"paidAmount", 50}, {"discountAmount", 10}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json out = r.json();
  EXPECT_EQ(out["receiptDocumentNo"], "RV-00001");
  EXPECT_GT(out.value("receiptVoucherId", int64_t{0}), 0);
  // Only a later collection answers this field, with 0 when no visit invoice was made; a first
  // collection leaves it out altogether.
  EXPECT_FALSE(out.contains("visitSalesInvoiceId"));
  // The string reads paid, discount, remaining, payment status, booking status. Here 100 less the
  // discount of 10 and the 50 paid leaves 40.
  EXPECT_EQ(money(b), "50 10 40 open Waiting");
  EXPECT_GT(out["item"].value("queueNo", int64_t{0}), 0);
  const int64_t invoice = invoiceOf(b);
  ASSERT_GT(invoice, 0);
  EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" || ' ' || \"salesInvoiceSalesChannel\" || ' ' || "
                 "\"salesInvoiceFulfillmentMode\" || ' ' || \"salesInvoiceNotes\" FROM \"salesInvoice\" WHERE "
                 "\"salesInvoiceId\" = ?",
                 {invoice}),
            "Posted Reception Immediate Reception booking #" + std::to_string(b));
  // The invoice is for the discounted price, 100 - 10 = 90, and all of it is credit. The 50 taken
  // now stands on the receipt and not on the invoice, so what is open is 90 - 50 = 40.
  EXPECT_EQ(count("SELECT CAST(\"salesInvoiceCreditTotal\" AS INTEGER) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                  {invoice}),
            90);
  // One pay line, on credit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoicePayLine\" l JOIN \"paymentMethod\" m ON m.\"payMethodId\" = "
                  "l.\"salesInvoicePayLinePaymentMethodId\" WHERE l.\"salesInvoiceId\" = ? AND m.\"payMethodType\" = "
                  "'آجل (Credit)'",
                  {invoice}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoicePayLine\" WHERE \"salesInvoiceId\" = ?", {invoice}), 1);
  EXPECT_EQ(receptionOpen(invoice), "40");
  EXPECT_EQ(journalImbalance(), "0");

  // Credit 100 less a posted return of 30 and receipts of 80: nothing open,
  // never less.
  const int64_t returned = priced(100);
  // Paying 80 leaves 20 open, so the return of 30 would carry the balance to -10 if it were not
  // held at zero.
  ASSERT_EQ(pay(returned, {{"mode", "partial"}, {"paidAmount", 80}}).status, 200);
  exec(
      "INSERT INTO \"salesReturn\" (\"salesReturnOriginalSalesInvoiceId\", \"salesReturnStatus\", "
      "\"salesReturnNetTotal\") VALUES (?, 'Posted', 30)",
      {invoiceOf(returned)});
  EXPECT_EQ(receptionOpen(invoiceOf(returned)), "0");
}

TEST_F(BookingCollect, FirstCollectionModesAndRefusals) {
  // A service that takes a discount of at most 5.
  const int64_t capped =
      id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\", "
         "\"serviceIsAcceptDiscount\", \"serviceMaxDiscountValue\") VALUES ('CAP', 'Capped', 100, TRUE, 5) "
         "RETURNING \"serviceId\"");
  const auto cappedBooking = [&] {
    Booking k;
    k.at = dayFromToday(0) + " 10:00:00";
    k.serviceAmount = 100;
    k.service = capped;
    return booking(k);
  };
  // Each row makes its own unbilled booking while the table is built, so a row that wrongly bills
  // cannot disturb the others. The values sit just past a limit: 61 parts, 366 days, a discount of
  // 6 against a cap of 5. In "parts of nothing", 0.02 cannot give three parts a cent each. "Full"
  // shows that modes are matched with their case.
  const BookingCase refusals[] = {
      {"installmentRemain with all paid",
       priced(100),
       {{"mode", "installmentRemain"},
        {"paidAmount", 100},
        {"installmentCount", 2},
        {"installmentPeriodDays", 30},
        {"installmentFirstDue", dayFromToday(0)}},
       "400 invalidPartialAmount"},
      {"capital Full", priced(100), {{"mode", "Full"}}, "400 invalidPayMode"},
      {"discount not taken", priced(100), {{"mode", "full"}, {"discountAmount", 10}}, "400 discountNotAllowed"},
      {"discount above the cap", cappedBooking(), {{"mode", "full"}, {"discountAmount", 6}}, "400 discountExceedsMax"},
      {"money without a method", priced(100), {{"mode", "full"}, {"paymentMethodId", 0}}, "400 paymentMethodRequired"},
      {"yesterday unbilled", priced(100, -1), {{"mode", "full"}}, "400 pastDateReadOnly"},
      {"61 installments",
       priced(100),
       {{"mode", "installmentRemain"},
        {"paidAmount", 10},
        {"installmentCount", 61},
        {"installmentPeriodDays", 30},
        {"installmentFirstDue", dayFromToday(0)}},
       "400 invalidInstallment"},
      {"a period above a year",
       priced(100),
       {{"mode", "installmentRemain"},
        {"paidAmount", 10},
        {"installmentCount", 2},
        {"installmentPeriodDays", 366},
        {"installmentFirstDue", dayFromToday(0)}},
       "400 invalidInstallment"},
      {"parts of nothing",
       priced(0.02),
       {{"mode", "installmentRemain"},
        {"paidAmount", 0},
        {"installmentCount", 3},
        {"installmentPeriodDays", 30},
        {"installmentFirstDue", dayFromToday(0)}},
       "400 invalidInstallment"},
      {"no first due",
       priced(100),
       {{"mode", "installmentRemain"},
        {"paidAmount", 10},
        {"installmentCount", 2},
        {"installmentPeriodDays", 30},
        {"installmentFirstDue", "soon"}},
       "400 invalidInstallmentDate"},
      {"negative", priced(100), {{"mode", "full"}, {"paidAmount", -1}}, "400 invalidAmount"},
      {"not a body", priced(100), json::array(), "400 invalidBody"},
  };
  for (const auto& c : refusals) {
    json body = c.body;
    // Cash is filled in only where the row says nothing about a method. The row that sends 0 keeps
    // it and the array body goes out untouched, so each request is refused for the reason its row
    // names and not for a missing method.
    if (body.is_object() && !body.contains("paymentMethodId")) body["paymentMethodId"] = cash;
    EXPECT_EQ(refusal(as(desk, "POST", "/reception-bookings/" + std::to_string(c.booking) + "/pay", body)), c.want)
        << c.name;
    EXPECT_EQ(invoiceOf(c.booking), 0) << c.name;
  }
  EXPECT_EQ(refusal(pay(priced(100), {{"mode", "full"}}, &clerk)), "403 forbiddenOperation");
  EXPECT_EQ(refusal(pay(999999, {{"mode", "full"}})), "404 notFound");
  // Counts the receipts of the whole database, so it has to stand before the first successful
  // payment below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"receiptVoucher\""), 0);

  // Nothing paid now: billed and waiting, no receipt, no method needed.
  const int64_t nothing = priced(100);
  // Sent without a paymentMethodId. A method is required only when money is taken: the same
  // omission with an amount to collect is refused as paymentMethodRequired.
  auto r = as(desk, "POST", "/reception-bookings/" + std::to_string(nothing) + "/pay",
              {{"mode", "partial"}, {"paidAmount", 0}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["receiptVoucherId"], 0);
  EXPECT_EQ(r.json()["receiptDocumentNo"], "");
  EXPECT_EQ(money(nothing), "0 0 100 open Waiting");

  // All of it in an installment mode: no plan.
  const int64_t whole = priced(100);
  // The 120 offered is cut to the 100 owed. Nothing then remains to split, so the three parts
  // asked for are not made. The installmentRemain mode differs: paying everything there is refused
  // as invalidPartialAmount.
  r = pay(whole, {{"mode", "installmentFull"},
                  {"paidAmount", 120},
                  {"installmentCount", 3},
                  {"installmentPeriodDays", 30},
                  {"installmentFirstDue", dayFromToday(0)}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(money(whole), "100 0 0 paid Waiting");
  EXPECT_TRUE(parts(whole).empty());

  // The rest in three parts from a given day.
  const int64_t planned = priced(100);
  r = pay(planned, {{"mode", "installmentRemain"},
                    {"paidAmount", 40},
                    {"installmentCount", 3},
                    {"installmentPeriodDays", 30},
                    {"installmentFirstDue", "2030-03-01"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(money(planned), "40 0 60 open Waiting");
  // The remaining 60 gives three parts of 20. Due dates step by days and not by calendar months: 1
  // March plus 30 days is 31 March, and 30 more is 30 April.
  EXPECT_EQ(parts(planned),
            (std::vector<std::string>{"20 0 Open 2030-03-01", "20 0 Open 2030-03-31", "20 0 Open 2030-04-30"}));
  EXPECT_EQ(journalImbalance(), "0");
}

TEST_F(BookingCollect, LaterCollectionsOverPlansChargesAndExtensions) {
  // A plan of 100 in 3 from 1 March, then the rest at once.
  const int64_t planned = priced(100);
  ASSERT_EQ(pay(planned, {{"mode", "installmentRemain"},
                          {"paidAmount", 0},
                          {"installmentCount", 3},
                          {"installmentPeriodDays", 30},
                          {"installmentFirstDue", "2031-03-01"}})
                .status,
            200);
  // 100 / 3 is cut to 33.33 and the last part takes the odd cent: 33.33 + 33.33 + 33.34 = 100.
  // Without that the plan would fall a cent short of the booking.
  EXPECT_EQ(parts(planned),
            (std::vector<std::string>{"33.33 0 Open 2031-03-01", "33.33 0 Open 2031-03-31", "33.34 0 Open 2031-04-30"}));
  auto r = pay(planned, {{"mode", "partial"}, {"paidAmount", 50}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // A collection on the booking fills its parts in order. Of the 50, the first part takes 33.33
  // and is paid; the second gets the other 16.67 and stays open.
  EXPECT_EQ(parts(planned), (std::vector<std::string>{"33.33 33.33 Paid 2031-03-01", "33.33 16.67 Open 2031-03-31",
                                                      "33.34 0 Open 2031-04-30"}));
  // Full mode takes what remains, 50: 16.66 to finish the second part and 33.34 for the third.
  r = pay(planned, {{"mode", "full"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["visitSalesInvoiceId"], 0);
  EXPECT_EQ(parts(planned), (std::vector<std::string>{"33.33 33.33 Paid 2031-03-01", "33.33 33.33 Paid 2031-03-31",
                                                      "33.34 33.34 Paid 2031-04-30"}));
  EXPECT_EQ(money(planned), "100 0 0 paid Waiting");
  // With nothing owed and no visit charges a further collection is refused. The same request
  // succeeds below once the episode has charges to bill.
  EXPECT_EQ(refusal(pay(planned, {{"mode", "full"}})), "400 alreadyPaid");

  // Approved visit charges of 30 on a paid booking: the episode is invoiced
  // and takes its receipt; the booking's own amounts stay.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingVisitEpisodeId\" = 77 WHERE \"receptionBookingId\" = ?",
       {planned});
  int64_t issued = 0;
  // These hooks take the place of the visit's billing. The number 77 needs only to match between
  // the booking and the hooks, since the charges and the invoice come from the lambdas.
  reception::ReceptionHooks h;
  h.visitCharges = [](const core::Context&, const db::Querier&, int64_t episode) {
    return episode == 77 ? core::Decimal::from_int(30) : core::Decimal();
  };
  // Preparing works on the database, while writing below gets the open transaction. The result
  // starts out with the error noApprovedCharges and keeps it for another episode; it is cleared
  // only once there is an invoice to write. The reception's delta invoice is borrowed as a real
  // document for the 30.
  h.prepareVisitInvoice = [&](const core::Context& ctx, const std::shared_ptr<db::Database>& on, int64_t episode,
                              std::string_view, int64_t user, int64_t branchID) {
    auto row = reception::getReceptionBookingByID(ctx, on, planned);
    reception::PreparedVisitInvoice p{episode, std::nullopt, {}, "noApprovedCharges"};
    if (episode != 77) return p;
    p.invoice =
        reception::prepareReceptionDeltaSalesInvoice(ctx, on, {branchID, user}, core::Decimal::from_int(30), *row);
    p.error.clear();
    return p;
  };
  h.writeVisitInvoiceTx = [&](const core::Context& ctx, db::Tx& tx, const reception::PreparedVisitInvoice& p,
                              int64_t user) {
    issued = reception::writePostedReceptionSalesInvoiceTx(ctx, tx, {0, user}, *p.invoice);
    return issued;
  };
  // The lambdas hold references to locals of this test, so the old hooks go back right after the
  // request and before any ASSERT that could return early. Otherwise the application would keep
  // hooks pointing at variables that no longer exist.
  const auto old = reception::replaceReceptionHooks(app, h);
  r = pay(planned, {{"mode", "full"}});
  reception::replaceReceptionHooks(app, old);
  ASSERT_EQ(r.status, 200) << r.res.body;
  ASSERT_GT(issued, 0);
  EXPECT_EQ(r.json()["visitSalesInvoiceId"], issued);
  EXPECT_EQ(receptionOpen(issued), "0");
  EXPECT_EQ(money(planned), "100 0 0 paid Waiting");

  // Extended after billing: 150 remaining on an invoice open for 100.
  const int64_t extended = priced(100);
  ASSERT_EQ(pay(extended, {{"mode", "partial"}, {"paidAmount", 0}}).status, 200);
  const int64_t first = invoiceOf(extended);
  // Only the booking's remaining amount is raised, as an extension would leave it. The invoice
  // still covers 100, and the difference of 50 is what the next collection has to bill.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingRemainingAmount\" = 150 WHERE \"receptionBookingId\" = ?",
       {extended});
  const int64_t before = receiptsOf(extended);
  r = pay(extended, {{"mode", "full"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The booking's link has moved to the delta invoice, so the first invoice can be reached only
  // through the ID saved earlier.
  const int64_t delta = invoiceOf(extended);
  EXPECT_NE(delta, first);
  EXPECT_EQ(receptionOpen(first), "0");
  EXPECT_EQ(receptionOpen(delta), "0");
  EXPECT_EQ(count("SELECT CAST(\"salesInvoiceCreditTotal\" AS INTEGER) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                  {delta}),
            50);
  // One receipt for each invoice, 100 and 50. The earlier collection of 0 wrote none.
  EXPECT_EQ(receiptsOf(extended) - before, 2);
  EXPECT_EQ(money(extended), "150 0 0 paid Waiting");
  EXPECT_EQ(journalImbalance(), "0");
}

TEST_F(BookingCollect, InstallmentPaymentsAndLists) {
  const int64_t b = priced(100);
  ASSERT_EQ(pay(b, {{"mode", "installmentRemain"},
                    {"paidAmount", 0},
                    {"installmentCount", 3},
                    {"installmentPeriodDays", 30},
                    {"installmentFirstDue", dayFromToday(-1)}})
                .status,
            200);
  // The IDs come in plan order. Starting yesterday with steps of 30 days, the parts fall due on
  // days -1, 29 and 59 from today, with amounts 33.33, 33.33 and 33.34.
  const std::vector<int64_t> ids = partIDs(b);
  ASSERT_EQ(ids.size(), 3u);
  // The last part: 10 paid first, then 23.34 is its rest and 23.35 too much.
  ASSERT_EQ(payPart(ids[2], 10).status, 200);
  EXPECT_EQ(refusal(payPart(ids[2], 23.35)), "400 invalidPartialAmount");
  auto r = payPart(ids[2], 23.34);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_NE(r.json().value("receiptDocumentNo", ""), "");
  EXPECT_EQ(parts(b)[2], "33.34 33.34 Paid " + dayFromToday(59));
  EXPECT_EQ(refusal(payPart(ids[2], 1)), "400 alreadyPaid");
  // Paying a part also moves the booking's own amounts: 10 + 23.34 = 33.34 paid, and 100 - 33.34 =
  // 66.66 remaining.
  EXPECT_EQ(money(b), "33.34 0 66.66 open Waiting");
  const struct {
    const char* name;
    std::string target;
    std::string want;
  } refusals[] = {
      {"letters", "/reception-installments/x/pay", "400 invalidId"},
      {"missing", "/reception-installments/999999/pay", "404 notFound"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(refusal(as(desk, "POST", c.target, {{"paidAmount", 1}, {"paymentMethodId", cash}})), c.want) << c.name;
  EXPECT_EQ(refusal(as(desk, "POST", "/reception-installments/" + std::to_string(ids[0]) + "/pay", {{"paidAmount", 1}})),
            "400 paymentMethodRequired");
  EXPECT_EQ(refusal(as(clerk, "POST", "/reception-installments/" + std::to_string(ids[0]) + "/pay",
                       {{"paidAmount", 1}, {"paymentMethodId", cash}})),
            "403 forbiddenOperation");

  // Due yesterday is overdue, today open, paid whatever stored.
  exec(
      "UPDATE \"receptionInstallment\" SET \"receptionInstallmentDueDate\" = CAST(? AS TIMESTAMP) WHERE "
      "\"receptionInstallmentId\" = ?",
      {dayFromToday(0) + " 00:00:00", ids[1]});
  // Returns only the statuses, in the order the route lists them. The lambda returns a value, so
  // it can use EXPECT but not ASSERT.
  const auto statuses = [&](const std::string& query) {
    auto l = as(desk, "GET", "/reception-installments" + query);
    EXPECT_EQ(l.status, 200) << l.res.body;
    const json items = l.json()["items"];
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.value("status", ""));
    return out;
  };
  // The second part is now due today at midnight, a moment already past, and still reads as open.
  // Overdue is therefore judged by the day and not by the time of day.
  EXPECT_EQ(statuses("?bookingId=" + std::to_string(b)), (std::vector<std::string>{"Overdue", "Open", "Paid"}));
  // The filter finds "Overdue" from a lower-case word, unlike the pay modes, where case matters.
  EXPECT_EQ(statuses("?bookingId=" + std::to_string(b) + "&status=overdue"), (std::vector<std::string>{"Overdue"}));
  EXPECT_EQ(statuses("?bookingId=" + std::to_string(b) + "&status=All").size(), 3u);

  // The due list: at most 50, none after today.
  const int64_t many = priced(1000);
  // 52 parts fall due two days ago and 3 tomorrow. With the two unpaid parts of the first booking,
  // 54 are due by today, so the limit of 50 is really reached, and the 3 future ones must stay
  // out.
  for (int i = 0; i < 55; ++i)
    exec(
        "INSERT INTO \"receptionInstallment\" (\"receptionInstallmentBookingId\", \"receptionInstallmentDueDate\", "
        "\"receptionInstallmentAmount\", \"receptionInstallmentPaidAmount\", \"receptionInstallmentStatus\", "
        "\"receptionInstallmentSortOrder\") VALUES (?, CAST(? AS TIMESTAMP), 10, 0, 'Open', ?)",
        {many, dayFromToday(i < 52 ? -2 : 1) + " 00:00:00", i + 1});
  auto due = as(desk, "GET", "/reception-bookings/due-installments");
  ASSERT_EQ(due.status, 200) << due.res.body;
  const json dueList = due.json();
  // The count is that of the items returned, 50, and not of all 54 that are due.
  EXPECT_EQ(dueList["dueCount"], 50);
  EXPECT_EQ(dueList["items"].size(), 50u);
  // Both sides are texts written as year, month, day, so comparing them as strings also orders
  // them by date.
  for (const auto& it : dueList["items"]) EXPECT_LE(it.value("dueDate", ""), dayFromToday(0));
}

TEST_F(BookingCollect, RacesQueuePerBooking) {
  // Whether two requests really overlap depends on how the threads are scheduled, so each race is
  // run twenty times on new bookings. The checks hold for either winner.
  for (int round = 0; round < 20; ++round) {
    // Two first collections: one invoice, the other a later collection.
    const int64_t b = priced(100);
    // Each thread writes one reply of its own and the test reads them only after both joins, so
    // the replies need no lock. They are reused by the three races of a round.
    Reply r1, r2;
    std::thread t1([&] { r1 = pay(b, {{"mode", "partial"}, {"paidAmount", 30}}); });
    std::thread t2([&] { r2 = pay(b, {{"mode", "partial"}, {"paidAmount", 30}}); });
    t1.join();
    t2.join();
    ASSERT_EQ(r1.status, 200) << r1.res.body;
    ASSERT_EQ(r2.status, 200) << r2.res.body;
    EXPECT_EQ(invoicesOf(b), 1) << round;
    // Both payments count, whichever came first: 100 - 30 - 30 = 40. A lost update would show 30
    // paid and 70 remaining.
    EXPECT_EQ(money(b), "60 0 40 open Waiting") << round;

    // Two payments of a part's whole remainder: one receipt.
    const int64_t p = priced(100);
    ASSERT_EQ(pay(p, {{"mode", "installmentRemain"},
                      {"paidAmount", 0},
                      {"installmentCount", 2},
                      {"installmentPeriodDays", 30},
                      {"installmentFirstDue", dayFromToday(0)}})
                  .status,
              200);
    // The plan has two parts of 50, so each thread offers the whole first part.
    const int64_t part = partIDs(p)[0];
    std::thread t3([&] { r1 = payPart(part, 50); });
    std::thread t4([&] { r2 = payPart(part, 50); });
    t3.join();
    t4.join();
    // The lower status being 200 shows that at least one payment went through; the next check then
    // needs the other to be refused. Two successes would fail there, since a 200 is no
    // alreadyPaid.
    EXPECT_EQ(std::min(r1.status, r2.status), 200) << round;
    EXPECT_EQ(refusal(r1.status == 200 ? r2 : r1), "400 alreadyPaid") << round;
    EXPECT_EQ(receiptsOf(p), 1) << round;

    // A collection racing a delete: billed and kept, or deleted and unbilled.
    const int64_t d = priced(100, 1);
    std::thread t5([&] { r1 = pay(d, {{"mode", "full"}}); });
    std::thread t6([&] { r2 = as(desk, "DELETE", "/reception-bookings/" + std::to_string(d)); });
    t5.join();
    t6.join();
    // A deleted booking keeps its row and only gets a flag, so the outcome is read from that flag
    // and not from a missing row.
    const bool deleted = count(
                             "SELECT COUNT(*) FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? AND "
                             "\"receptionBookingIsDeleted\" IS TRUE",
                             {d}) == 1;
    // Checks both directions at once: a deleted booking has no invoice, and a kept one has at
    // least one. Only the winner's status is fixed by the next line, as the loser's answer is left
    // open.
    EXPECT_EQ(deleted, invoicesOf(d) == 0) << round;
    EXPECT_EQ(deleted ? r2.status : r1.status, 200) << round;
  }
  EXPECT_EQ(journalImbalance(), "0");
}

TEST_F(BookingCollect, LeanPostsAnswerPostedDocuments) {
  const int64_t b = priced(100);
  auto r = pay(b, {{"mode", "partial"}, {"paidAmount", 40}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const int64_t receipt = r.json()["receiptVoucherId"];
  const int64_t invoice = invoiceOf(b);
  const auto entries = [&] { return count("SELECT COUNT(*) FROM \"journalEntry\""); };
  const int64_t before = entries();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> failed{0};
    // An exception that leaves a thread's function ends the whole program, so it is caught inside
    // and counted. The counter is atomic because both threads may raise it.
    std::thread t1([&] {
      try {
        vouchers::postReceiptVoucherByID(inst.ctx(), inst.db(), 1, receipt);
      } catch (const std::exception&) {
        ++failed;
      }
    });
    std::thread t2([&] {
      try {
        sales::postSalesInvoiceByID(inst.ctx(), inst.db(), 1, invoice);
      } catch (const std::exception&) {
        ++failed;
      }
    });
    t1.join();
    t2.join();
    EXPECT_EQ(failed, 0) << round;
  }
  // Forty posts of documents already posted all succeeded and added no entry: posting again is
  // answered as done and not as an error.
  EXPECT_EQ(entries(), before);

  // Drafts left by a refused journal, each then posted twice at once: one
  // entry, both succeed.
  exec("CREATE EXCEPTION \"testJournalDown\" 'journal down'");
  // The trigger refuses every journal entry, so a receipt created while it stands cannot be
  // posted.
  exec(
      "CREATE TRIGGER \"testRefuseJournal\" FOR \"journalEntry\" BEFORE INSERT AS BEGIN "
      "EXCEPTION \"testJournalDown\"; END");
  const auto row = reception::getReceptionBookingByID(inst.ctx(), inst.db(), b);
  std::vector<int64_t> drafts;
  for (int round = 0; round < 20; ++round) {
    try {
      // Called directly and not through the pay route, since this call leaves its draft behind
      // when the posting fails, whereas a refused request leaves no receipt. The exception is
      // expected and swallowed; coming back normally is the failure.
      reception::createPostedReceptionReceipt(inst.ctx(), inst.db(), {branch, 1}, invoice, cash, {},
                                              core::Decimal::from_int(1), core::Decimal(), *row);
      ADD_FAILURE() << "the refused journal posted a receipt";
    } catch (const std::exception&) {
    }
  }
  // The trigger must go before the drafts are posted below, or their journals would be refused
  // too.
  exec("DROP TRIGGER \"testRefuseJournal\"");
  for (auto r = inst.db()->query(inst.ctx(),
                                 "SELECT \"receiptVoucherId\" FROM \"receiptVoucher\" WHERE "
                                 "\"receiptVoucherStatus\" = 'Draft' ORDER BY 1");
       r.next();)
    drafts.push_back(r.get_int64(0));
  // One draft from each round. A different number would mean that the failed call removed its
  // draft, or that an earlier step had left one.
  ASSERT_EQ(drafts.size(), 20u);
  for (const int64_t draft : drafts) {
    // Taken anew for each draft, so the difference after the joins belongs to this draft alone.
    // Two entries would mean that both threads had found it unposted.
    const int64_t was = entries();
    std::atomic<int> failed{0};
    const auto postIt = [&] {
      try {
        vouchers::postReceiptVoucherByID(inst.ctx(), inst.db(), 1, draft);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failed;
      }
    };
    std::thread t1(postIt), t2(postIt);
    t1.join();
    t2.join();
    EXPECT_EQ(failed, 0) << draft;
    EXPECT_EQ(entries() - was, 1) << draft;
  }
  EXPECT_EQ(journalImbalance(), "0");
}

TEST_F(BookingCollect, AFirstCollectionFailingAtAnyStepLeavesNothing) {
  exec("CREATE EXCEPTION \"testJournalDown\" 'journal down'");
  const auto entries = [&] { return count("SELECT COUNT(*) FROM \"journalEntry\""); };
  // A visit charge its invoice refuses, then given a text.
  const auto untitledCharge = [&](int64_t b) { untitledVisitCharge(b); };
  // Gives the text to every charge line in the table, which is enough because only the last case
  // creates one.
  const auto titled = [&](int64_t) { exec("UPDATE \"visitChargeLine\" SET \"visitChargeLineNotes\" = 'Dressing'"); };
  // The rows fail later and later in the same collection. The first trigger stops any journal
  // entry, so the invoice's is hit first; the second lets that pass and stops the receipt's. The
  // third fires only once a paid amount is written, so other updates of the booking still go
  // through. The last row has no trigger and relies on the untitled charge.
  const struct {
    const char* name;
    const char* trigger;  // what refuses, or
    std::function<void(int64_t)> arrange, mend;
    int64_t entriesOnceTaken;  // the journals of the collection taken again
  } cases[] = {
      {"the invoice's journal",
       "CREATE TRIGGER \"testRefuse\" FOR \"journalEntry\" BEFORE INSERT AS BEGIN "
       "EXCEPTION \"testJournalDown\"; END",
       {},
       {},
       2},
      {"the receipt's journal",
       "CREATE TRIGGER \"testRefuse\" FOR \"journalEntry\" BEFORE INSERT AS BEGIN "
       "IF (NEW.\"journalEntrySourceType\" = 'receiptVoucher') THEN "
       "EXCEPTION \"testJournalDown\"; END",
       {},
       {},
       2},
      {"the booking's amounts",
       "CREATE TRIGGER \"testRefuse\" FOR \"receptionBooking\" BEFORE UPDATE AS BEGIN "
       "IF (NEW.\"receptionBookingPaidAmount\" > 0) THEN EXCEPTION \"testJournalDown\"; END",
       {},
       {},
       2},
      // The last step: the invoice of the visit's charges.
      {"the visit's charges", nullptr, untitledCharge, titled, 3},
  };
  for (const auto& c : cases) {
    const int64_t b = priced(100);
    if (c.arrange) c.arrange(b);
    // Counted after the arranging and before the trigger, so the later comparison covers the
    // collection alone.
    const int64_t was = entries();
    if (c.trigger) exec(c.trigger);
    auto r = pay(b, {{"mode", "partial"}, {"paidAmount", 50}});
    // Dropped before any check, so that the second attempt can succeed and the next case can
    // create a trigger under the same name.
    if (c.trigger) exec("DROP TRIGGER \"testRefuse\"");
    if (c.mend) c.mend(b);
    EXPECT_NE(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json().value("receiptVoucherId", int64_t{0}), 0) << c.name;
    EXPECT_EQ(invoiceOf(b), 0) << c.name;
    EXPECT_EQ(invoicesOf(b), 0) << c.name << ": no draft, no withdrawn invoice";
    EXPECT_EQ(receiptsOf(b), 0) << c.name;
    EXPECT_EQ(entries(), was) << c.name;
    // An unbilled booking stores a remaining amount of 0 despite its price of 100, so this string
    // means untouched and not settled.
    EXPECT_EQ(money(b), "0 0 0 open Booked") << c.name;
    // Taken again once the refusal is gone, it bills once.
    r = pay(b, {{"mode", "partial"}, {"paidAmount", 50}});
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(invoicesOf(b), 1) << c.name;
    EXPECT_EQ(receiptsOf(b), 1) << c.name;
    EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {invoiceOf(b)}),
              "Posted")
        << c.name;
    EXPECT_EQ(money(b), "50 0 50 open Waiting") << c.name;
    // Two entries are the booking's invoice and its receipt; the third, in the last case, is the
    // visit's invoice. The 50 goes to the booking and leaves nothing for the visit, so there is
    // still only one receipt.
    EXPECT_EQ(entries(), was + c.entriesOnceTaken) << c.name;
  }
  EXPECT_EQ(journalImbalance(), "0");
}

// In full, the refused visit charge takes nothing either: the booking stays
// unbilled and unqueued, and with a text the booking and the visit are
// both taken, each against its own invoice.
TEST_F(BookingCollect, ARefusedVisitChargeTakesNoMoney) {
  const int64_t b = priced(100);
  untitledVisitCharge(b);
  EXPECT_EQ(refusal(pay(b, {{"mode", "full"}})), "400 manualChargeTxtRequired");
  EXPECT_EQ(money(b), "0 0 0 open Booked");
  EXPECT_EQ(invoicesOf(b), 0);
  EXPECT_EQ(receiptsOf(b), 0);
  EXPECT_EQ(count("SELECT COALESCE(\"receptionBookingQueueNo\", 0) FROM \"receptionBooking\" WHERE "
                  "\"receptionBookingId\" = ?",
                  {b}),
            0);
  // The charge is still approved and not billed, so the next attempt can pick it up again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineStatus\" = 'Approved'"), 1);

  exec("UPDATE \"visitChargeLine\" SET \"visitChargeLineNotes\" = 'Dressing'");
  auto r = pay(b, {{"mode", "full"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(money(b), "100 0 0 paid Waiting");
  // One receipt of 100 for the booking's invoice and one of 30 for the visit's. The booking's own
  // paid amount stays at 100.
  EXPECT_EQ(receiptsOf(b), 2);
  // There is a single charge line, so MAX simply reads the invoice it was billed on.
  const int64_t visit = count("SELECT MAX(\"visitChargeLineSalesInvoiceId\") FROM \"visitChargeLine\"");
  ASSERT_GT(visit, 0);
  EXPECT_EQ(receptionOpen(visit), "0");
  EXPECT_EQ(receptionOpen(invoiceOf(b)), "0");
  EXPECT_EQ(journalImbalance(), "0");
}

// Lines of 60 and 40.005 are shown as 100.01: the invoice, its receipt and
// the booking's amounts are that total, not 100.005.
TEST_F(BookingCollect, WhatTheCashierIsShownIsWhatIsCollected) {
  const int64_t b = priced(100.005);
  line({.booking = b, .primary = true, .sortOrder = 1, .amount = 60});
  line({.booking = b, .sortOrder = 2, .amount = 40.005});
  auto shown = as(desk, "GET", "/reception-bookings/" + std::to_string(b));
  ASSERT_EQ(shown.status, 200) << shown.res.body;
  // 60 + 40.005 = 100.005, which rounds up to 100.01 at two decimals.
  EXPECT_EQ(shown.json()["item"]["grandTotal"], 100.01);
  auto r = pay(b, {{"mode", "full"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["grandTotal"], 100.01);
  EXPECT_EQ(money(b), "100.01 0 0 paid Waiting");
  // Cast to text, the stored totals show six decimals, so a 100.005 kept in the table could not
  // hide behind rounding.
  EXPECT_EQ(text("SELECT CAST(\"salesInvoiceCreditTotal\" AS VARCHAR(30)) || ' ' || CAST(\"salesInvoiceNetTotal\" AS "
                 "VARCHAR(30)) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                 {invoiceOf(b)}),
            "100.010000 100.010000");
  EXPECT_EQ(receptionOpen(invoiceOf(b)), "0");
  EXPECT_EQ(journalImbalance(), "0");
}

// Bookings written through the create route, collected in full: the booking
// owes what its invoice's lines come to, and each ledger card takes its part.
class StoredBookingCollect : public MoneyHttp {
 protected:
  void SetUp() override {
    // Runs first because the statements below need its database and its doctor.
    MoneyHttp::SetUp();
    exec("UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE");
    exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {doctor});
    // Tomorrow by the database's own clock, read once, so all appointments of a test share one day
    // and none of them lies in the past.
    day = text("SELECT CAST(CURRENT_DATE + 1 AS VARCHAR(10)) FROM RDB$DATABASE");
    vat =
        id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
           "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES ('212', 'VAT', 'detail', TRUE, FALSE) "
           "RETURNING \"accountCardId\"");
  }
  int64_t created(const json& more) {
    json b = {{"patientId", patient},
              {"departmentId", dept[0]},
              {"doctorId", doctor},
              {"serviceId", service},
              {"appointmentAt", day + " 10:00"}};
    // Replaces whole top-level keys: a case that gives "lines" or "appointmentAt" overrides that
    // default and keeps the others.
    b.update(more);
    auto r = send("POST", "/api/v1/reception-bookings", b);
    // A function returning a value cannot use ASSERT, so a failed creation is recorded here and
    // the caller stops when the ID is not above 0.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // "debit credit" of the live journal lines on the card.
  std::string card(int64_t cardID) {
    // A null deleted flag counts as live, and a card with no lines gives "0 0". An aggregate
    // without grouping yields exactly one row, so the result can be read without testing for one.
    auto r = inst.db()->query_row(
        inst.ctx(),
        "SELECT COALESCE(SUM(l.\"journalEntryLineDebit\"), 0), COALESCE(SUM(l.\"journalEntryLineCredit\"), 0) FROM "
        "\"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" WHERE "
        "l.\"journalEntryLineAccountCardId\" = ? AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
        "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {cardID});
    return r->get_decimal(0).to_string() + " " + r->get_decimal(1).to_string();
  }
  int64_t cardCoded(const std::string& code) {
    return count("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = ?", {code});
  }
  std::string day;
  int64_t vat = 0;
};

TEST_F(StoredBookingCollect, TaxedStaysAndStoredLinesCollectInFull) {
  const int64_t tax =
      id("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxAccountCardId\") VALUES ('VAT 15', 15, ?) "
         "RETURNING \"taxId\"",
         {vat});
  const int64_t type = id("INSERT INTO \"roomType\" (\"roomTypeTxt\") VALUES ('Single') RETURNING \"roomTypeId\"");
  const int64_t room =
      id("INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomDailyPrice\", \"roomStatus\", "
         "\"roomTypeId\", \"roomTaxId\") VALUES ('7', 'Room 7', 100, 'فارغة', ?, ?) RETURNING \"roomId\"",
         {type, tax});
  // In the first case the service at 60 and the room at 100 give revenue of 160, and the 15
  // percent applies to the room alone: 15, so 175 is owed. In the second, 200 - 20 = 180 plus 100
  // makes 280; the line of 50 without a doctor is not billed, and revenue is credited after the
  // discount.
  const struct {
    const char* name;
    json body;
    std::string owed;  // the booking's money after the full collection
    std::string revenue, vat;
  } cases[] = {
      {"a prepaid stay in a taxed room",
       {{"serviceAmount", 60},
        {"appointmentAt", day + " 10:00"},
        {"stayEnabled", true},
        {"stayRoomId", room},
        {"stayNights", 1},
        {"stayCheckIn", day + " 09:00"}},
       "175 0 0 paid Waiting",
       "0 160",
       "0 15"},
      {"a discounted line, a plain one and one skipped for want of a doctor",
       {{"appointmentAt", day + " 11:00"},
        {"lines",
         {{{"serviceId", service},
           {"departmentId", dept[0]},
           {"doctorId", doctor},
           {"baseAmount", 200},
           {"discountAmount", 20}},
          {{"serviceId", service}, {"departmentId", dept[0]}, {"doctorId", doctor}, {"amount", 100}},
          {{"serviceId", service}, {"departmentId", dept[0]}, {"doctorId", 0}, {"amount", 50}}}}},
       "280 0 0 paid Waiting",
       "0 280",
       "0 0"},
  };
  const int64_t revenue = cardCoded("41");
  ASSERT_GT(revenue, 0);
  for (const auto& c : cases) {
    // Both cases post to the same cards, so totals are saved before each booking and only the
    // difference is compared.
    const std::string before[] = {card(revenue), card(vat), card(700), card(900)};
    const int64_t b = created(c.body);
    ASSERT_GT(b, 0) << c.name;
    auto r = pay(b, {{"mode", "full"}});
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(money(b), c.owed) << c.name;
    const int64_t invoice = invoiceOf(b);
    EXPECT_EQ(receptionOpen(invoice), "0") << c.name;
    // Each card took only this booking's money since the last case.
    const auto moved = [&](int64_t cardID, const std::string& was) {
      const auto split = [](const std::string& v) {
        // Splits the "debit credit" text at its space so that each side can be subtracted as a
        // decimal.
        const auto at = v.find(' ');
        return std::make_pair(core::Decimal::from_double(std::stod(v.substr(0, at))),
                              core::Decimal::from_double(std::stod(v.substr(at + 1))));
      };
      const auto [d1, c1] = split(was);
      const auto [d2, c2] = split(card(cardID));
      return (d2 - d1).to_string() + " " + (c2 - c1).to_string();
    };
    // The first word of the expected money, such as "175" from "175 0 0 paid Waiting", is the
    // amount that the till and the patient's card must show.
    const std::string paid = c.owed.substr(0, c.owed.find(' '));
    EXPECT_EQ(moved(revenue, before[0]), c.revenue) << c.name;
    EXPECT_EQ(moved(vat, before[1]), c.vat) << c.name;
    EXPECT_EQ(moved(700, before[2]), paid + " 0") << c.name << ": the till";
    // The invoice debits the patient's card and the receipt credits it by the same sum, so a full
    // collection leaves its balance where it was.
    EXPECT_EQ(moved(900, before[3]), paid + " " + paid) << c.name << ": the patient's card";
  }
  EXPECT_EQ(journalImbalance(), "0");
}

TEST_F(StoredBookingCollect, AReceptionInvoiceListsTheCashItsReceiptsCollected) {
  const int64_t b = priced(100);
  ASSERT_EQ(pay(b, {{"mode", "partial"}, {"paidAmount", 40}}).status, 200);
  const int64_t invoice = invoiceOf(b);
  // Reads the invoice through its own route again on each call, so the second use sees the
  // receipts added since the first.
  const auto collected = [&] {
    auto r = get("/api/v1/sales-invoices/" + std::to_string(invoice));
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json lines = r.json()["item"]["collectPayLines"];
    std::vector<std::string> out;
    for (const auto& p : lines)
      out.push_back(fmt::format("{} {:.2f}", p.value("paymentMethodTxt", ""), p.value("amount", 0.0)));
    return out;
  };
  EXPECT_EQ(collected(), (std::vector<std::string>{"Cash 40.00"}));
  // 40 + 10 + 20 + 5.50 = 75.50 stays below the 100 owed, so each payment is taken whole. The list
  // below must follow the order of the collections.
  for (double part : {10.0, 20.0, 5.5}) ASSERT_EQ(pay(b, {{"mode", "partial"}, {"paidAmount", part}}).status, 200);
  EXPECT_EQ(collected(), (std::vector<std::string>{"Cash 40.00", "Cash 10.00", "Cash 20.00", "Cash 5.50"}));
}

TEST_F(StoredBookingCollect, ARefusedCollectionLeavesNoPostedInvoiceLinked) {
  // Finds invoices by their note and not by the booking's link, so one left posted after its link
  // was cleared would still be counted.
  const auto postedOf = [&](int64_t bid) {
    return count(
        "SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ? AND \"salesInvoiceStatus\" = "
        "'Posted' AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
        {"Reception booking #" + std::to_string(bid)});
  };
  // A cash box kept in another currency than the branch's: refused before
  // anything is written.
  exec("UPDATE \"branch\" SET \"branchDefaultCurrencyId\" = ? WHERE \"branchId\" = ?", {currency, branch});
  const int64_t pound =
      id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Pound', 0) RETURNING \"currencyId\"");
  // Changes every cash and bank account, so the method used has no matching one left. The currency
  // is put back below before the next part.
  exec("UPDATE \"bankAccount\" SET \"bankAccountCurrencyId\" = ?", {pound});
  const int64_t other = priced(100);
  EXPECT_EQ(refusal(pay(other, {{"mode", "full"}})), "400 currencyMismatch");
  EXPECT_EQ(invoicesOf(other), 0);
  exec("UPDATE \"bankAccount\" SET \"bankAccountCurrencyId\" = ?", {currency});

  // The receipt refuses after the invoice was posted and linked: the
  // invoice, its entry and the link go, each attempt alike, and nothing of
  // them is left behind (no withdrawn invoice, no draft receipt).
  exec("UPDATE \"paymentMethod\" SET \"payMethodMaxAmount\" = 10 WHERE \"payMethodId\" = ?", {cash});
  const int64_t b = priced(100);
  // The second attempt shows that the first left nothing that changes the answer. The limit of 10
  // is below the 100 to be received, so the receipt is what refuses.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(refusal(pay(b, {{"mode", "full"}})), "400 amountAboveMax") << attempt;
    EXPECT_EQ(invoiceOf(b), 0) << attempt;
    EXPECT_EQ(postedOf(b), 0) << attempt;
    EXPECT_EQ(invoicesOf(b), 0) << attempt;
    EXPECT_EQ(receiptsOf(b), 0) << attempt;
    EXPECT_EQ(money(b), "0 0 0 open Booked") << attempt;
  }
  EXPECT_EQ(journalImbalance(), "0");

  // An extension's delta invoice is withdrawn the same way.
  exec("UPDATE \"paymentMethod\" SET \"payMethodMaxAmount\" = 0 WHERE \"payMethodId\" = ?", {cash});
  // A maximum of 0 means no limit: the 100 goes through with it.
  ASSERT_EQ(pay(b, {{"mode", "full"}}).status, 200);
  EXPECT_EQ(postedOf(b), 1);
  const int64_t first = invoiceOf(b);
  // The first invoice is fully paid, so all of the 50 needs a new one, whose receipt is again
  // above the limit of 10.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingRemainingAmount\" = 50 WHERE \"receptionBookingId\" = ?", {b});
  exec("UPDATE \"paymentMethod\" SET \"payMethodMaxAmount\" = 10 WHERE \"payMethodId\" = ?", {cash});
  EXPECT_EQ(refusal(pay(b, {{"mode", "full"}})), "400 amountAboveMax");
  // The link is back on the first invoice, which the failed extension must leave posted together
  // with its receipt.
  EXPECT_EQ(invoiceOf(b), first);
  EXPECT_EQ(postedOf(b), 1);
  EXPECT_EQ(invoicesOf(b), 1);
  EXPECT_EQ(receiptsOf(b), 1);
  // The 50 set by hand is still there to be collected, and the status still says paid because only
  // the remaining amount was changed.
  EXPECT_EQ(money(b), "100 0 50 paid Waiting");
  exec("UPDATE \"paymentMethod\" SET \"payMethodMaxAmount\" = 0 WHERE \"payMethodId\" = ?", {cash});
  ASSERT_EQ(pay(b, {{"mode", "full"}}).status, 200);
  // The invoice of 100 and the new one of 50, both posted now that the limit is lifted.
  EXPECT_EQ(postedOf(b), 2);
  EXPECT_EQ(journalImbalance(), "0");
}

}  // namespace
}  // namespace qorvan::testsupport

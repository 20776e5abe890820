// The desk's collection of a booking through the real router with the clinic
// plugged in: approved charges on the booking's episode become the episode's
// own posted invoice and take their part of the receipt, while the booking's
// amounts stay its own.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <fmt/format.h>

#include "clinic_fixture.hpp"
#include "reception/server/booking_billing.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Drives the desk's pay route and then reads from the tables what one collection wrote. SetUp
// prepares the till, cash method, service, doctor and desk user that the helpers bind by id.
// Bookings are inserted directly, while charges and payments go through the router. The one test
// runs the same steps for an unpaid and an already paid booking in one database, so receipts are
// compared with a count taken just before, and episode invoices are looked up by episode number.
class EpisodeCollection : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    // ASSERT ends SetUp at a failed request, so the inserts that follow don't run on a
    // half-prepared database.
    ASSERT_EQ(get("/api/v1/reception-bookings").status, 200);
    ASSERT_EQ(get("/api/v1/services").status, 200);
    // Saved before billing() and put back after it, so later requests made with token run under
    // the session that ClinicHttp::SetUp left, whatever billing() does to it.
    owner = token;
    billing();
    token = owner;
    vouchers::ensureReceiptVoucherSchema(inst.ctx(), inst.db());
    // The till comes before the payment method, because its id is bound as the method's
    // payMethodBankAccountId.
    const int64_t box =
        id("INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", "
           "\"bankAccountStatus\", \"bankAccountAccountCardGLId\") VALUES ('Till', "
           "'صندوق مالية (خزنة)', 'نشط', 700) RETURNING \"bankAccountId\"");
    cash =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
           "\"payMethodIsActive\") VALUES ('Cash', 'نقدي (Cash)', ?, TRUE) RETURNING \"payMethodId\"",
           {box});
    // The sale price equals the 100 that booking() stores as the service amount.
    service =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") "
           "VALUES ('CONS', 'Consultation', 100) RETURNING \"serviceId\"");
    doctor = party("Dr Salma", 0);
    // What user() returns is handed to serve() by pay(), so payments run as a user given only
    // reception.pay, not as the owner.
    desk = user("desk", {"reception.pay"}, branch);
  }

  // A booking of 100 for the first patient today.
  int64_t booking() {
    // The appointment falls on the day of the run, in local time. tm_year counts from 1900 and
    // tm_mon from 0, so a tm holding 125, 2, 1 is written as 2025-03-01 10:00:00.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const std::string at = fmt::format("{:04d}-{:02d}-{:02d} 10:00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
        "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
        "\"receptionBookingStatus\", \"receptionBookingServiceAmount\", \"receptionBookingIsDeleted\", "
        "\"receptionBookingDateTime\") VALUES (?, ?, ?, ?, CAST(? AS TIMESTAMP), 'Booked', 100, FALSE, "
        "CURRENT_TIMESTAMP) RETURNING \"receptionBookingId\"",
        {patient, department, doctor, service, at});
  }
  // Uses serve() with the desk session directly, so token stays with the owner for charge() and
  // the other calls. The body names no amount: with mode full, the server works out what is due.
  Reply pay(int64_t b) {
    return serve(*router, "POST", path("reception-bookings", b, "/pay"), desk,
                 json{{"mode", "full"}, {"paymentMethodId", cash}}.dump());
  }
  // Returns the new line's id, or 0 when the item has none. The quantity is fixed at 1, so the
  // price is the whole charge. The price also goes into the notes, for instance "Supply 20.000000"
  // for 20, which keeps lines of different prices apart.
  int64_t charge(int64_t episode, double price, const std::string& status = "Approved") {
    auto r = send("POST", path("visit-episodes", episode, "/charge-lines"),
                  {{"lineKind", "ManualCharge"},
                   {"sourceKind", "ManualSupply"},
                   {"qty", 1},
                   {"unitPrice", price},
                   {"status", status},
                   {"notes", "Supply " + std::to_string(price)}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // "paid discount remaining isPaid" of the stored booking.
  std::string amounts(int64_t b) {
    // Amounts not yet set read as 0 and an unset flag as false. The row is used directly, so b
    // must name a stored booking.
    auto r = inst.db()->query_row(
        inst.ctx(),
        "SELECT COALESCE(\"receptionBookingPaidAmount\", 0), COALESCE(\"receptionBookingDiscountAmount\", 0), "
        "COALESCE(\"receptionBookingRemainingAmount\", 0), COALESCE(\"receptionBookingIsPaid\", FALSE) FROM "
        "\"receptionBooking\" WHERE \"receptionBookingId\" = ?",
        {b});
    return fmt::format("{} {} {} {}", r->get_decimal(0).to_string(), r->get_decimal(1).to_string(),
                       r->get_decimal(2).to_string(), r->get_bool(3) ? "paid" : "open");
  }
  // Gives the status and invoice link in one text, such as "Pending none". The COALESCE matters:
  // joining a NULL link with || would make the whole text NULL.
  std::string lineState(int64_t line) {
    return text(
        "SELECT \"visitChargeLineStatus\" || ' ' || COALESCE(CAST(\"visitChargeLineSalesInvoiceId\" AS "
        "VARCHAR(20)), 'none') FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ?",
        {line});
  }
  // The channel and the exact notes text tie an invoice to its episode. Equality, not a prefix
  // match, keeps episode 1 from counting the invoice of episode 12.
  int64_t episodeInvoices(int64_t episode) {
    return count(
        "SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceSalesChannel\" = 'VisitEpisode' AND "
        "\"salesInvoiceNotes\" = ?",
        {"Visit episode #" + std::to_string(episode)});
  }

  std::string owner, desk;
  int64_t cash = 0, service = 0, doctor = 0;
};

TEST_F(EpisodeCollection, TheCollectionInvoicesTheEpisode) {
  const struct {
    const char* name;
    bool paidBefore;  // the booking's own 100 was collected first
  } cases[] = {
      {"with the booking's first collection", false},
      {"on a booking already paid", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t b = booking();
    // With the booking's own 100 collected up front, the payment under test has only the episode's
    // charges left to take.
    if (c.paidBefore) {
      auto first = pay(b);
      ASSERT_EQ(first.status, 200) << first.res.body;
      ASSERT_EQ(amounts(b), "100 0 0 paid");
    }
    auto ensured = call("POST", path("reception-bookings", b, "/ensure-visit-episode"));
    ASSERT_EQ(ensured.status, 200) << ensured.res.body;
    const int64_t ep = ensured.json().value("visitEpisodeId", int64_t{0});
    ASSERT_GT(ep, 0);
    // The approved lines make 20 + 10 = 30. The pending 9 has to stay out, or the net total below
    // would be 39.
    const int64_t a = charge(ep, 20), d = charge(ep, 10), pending = charge(ep, 9, "Pending");
    // Read before the payment so the paid case can show that its link did not move; 0 stands for a
    // booking without an invoice.
    const int64_t bookingInvoice = count(
        "SELECT COALESCE(\"receptionBookingSalesInvoiceId\", 0) FROM "
        "\"receptionBooking\" WHERE \"receptionBookingId\" = ?",
        {b});
    // The second case finds the first case's receipts in the table, so only the difference counts.
    const int64_t receipts = count("SELECT COUNT(*) FROM \"receiptVoucher\"");

    auto r = pay(b);
    ASSERT_EQ(r.status, 200) << r.res.body;
    ASSERT_EQ(episodeInvoices(ep), 1);
    // Reads a single id, which relies on the assertion above that exactly one such invoice exists.
    const int64_t inv = count(
        "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceSalesChannel\" = "
        "'VisitEpisode' AND \"salesInvoiceNotes\" = ?",
        {"Visit episode #" + std::to_string(ep)});
    // Only a booking paid earlier is held to an unchanged invoice link here; the answer must then
    // name the episode's invoice separately.
    if (c.paidBefore) {
      EXPECT_EQ(r.json().value("visitSalesInvoiceId", int64_t{0}), inv);
      EXPECT_EQ(count("SELECT COALESCE(\"receptionBookingSalesInvoiceId\", 0) FROM \"receptionBooking\" WHERE "
                      "\"receptionBookingId\" = ?",
                      {b}),
                bookingInvoice);
    }
    EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv}), "Posted");
    EXPECT_DOUBLE_EQ(money("SELECT \"salesInvoiceNetTotal\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv}),
                     30);
    // The receipt took the 30 against the episode's invoice.
    EXPECT_EQ(reception::salesInvoiceReceiptOpenBalance(inst.ctx(), inst.db(), inv).to_string(), "0");
    // An unpaid booking yields two receipts, for its own 100 and the episode's 30; a paid one
    // yields only the second.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"receiptVoucher\"") - receipts, c.paidBefore ? 1 : 2);
    // The paid amount stays 100 and does not grow to 130.
    EXPECT_EQ(amounts(b), "100 0 0 paid");
    for (int64_t l : {a, d}) EXPECT_EQ(lineState(l), "Invoiced " + std::to_string(inv)) << l;
    EXPECT_EQ(lineState(pending), "Pending none");
    // Summed over the whole journal, not just this invoice: every posting so far has to balance
    // together.
    EXPECT_DOUBLE_EQ(money("SELECT COALESCE(SUM(\"journalEntryLineDebit\"), 0) - "
                           "COALESCE(SUM(\"journalEntryLineCredit\"), 0) FROM \"journalEntryLine\""),
                     0);

    // Nothing is left to collect: no second episode invoice.
    EXPECT_EQ(refusal(pay(b)), "400 alreadyPaid");
    EXPECT_EQ(episodeInvoices(ep), 1);
  }
}

}  // namespace
}  // namespace qorvan::testsupport

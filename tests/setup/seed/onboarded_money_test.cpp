// The money paths of an installation onboarded through the real route table,
// once in riyal and once in the seeded pound: reception, the workshop, the
// hospital and sales installments each post in the company's currency
// against the seeded cash box, and every journal balances.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "buildings/building_schema.hpp"
#include "sales/installments.hpp"
#include "installation/manifest.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::seedtest {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

// Fixture built afresh for each test and currency, so the two tests never see each other's rows.
// SetUp onboards an installation, signs in as its owner and stores the seeded ids. The helpers
// then drive the system two ways: call, as and collect go through the router like a client, while
// count, id and exec touch the database directly to arrange rows and read results.
class OnboardedMoney : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: the manifest must exist before the onboarding request, sign-in needs the
  // owner that request creates, and the lookups need the rows it seeds. A failed ASSERT here makes
  // googletest skip the test body, so the tests can rely on non-zero ids.
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    setup::Manifest m;
    m.InstallDir = inst.install().root();
    m.SystemFolder = m.InstallDir + "/data";
    m.OnboardingPending = true;
    m.FirstRunPending = false;
    // The same value goes out as onboardingToken in the request below; change both together.
    m.OnboardingToken = "T";
    setup::WriteFile(inst.install().root() + "/install.json", m);

    // The country id is read from the live list rather than assumed. This call and the onboarding
    // one run while token is still empty, so they carry no Authorization header.
    const int64_t country = call("GET", "/setup/countries").json()["items"].at(0)["id"].get<int64_t>();
    // The currency name is the test parameter. The cash box, the demo accounts and the MAIN
    // department looked up further down are expected from seedOperationalDefaults.
    const json b = {{"companyName", "شركة النور"},    {"systemActivity", "hospital"}, {"currencyTxt", GetParam()},
                    {"currencySymbol", "ع"},          {"currencyValue", 1},           {"countryId", country},
                    {"adminUsername", "owner"},       {"adminPassword", "s3cret-pw"}, {"onboardingToken", "T"},
                    {"seedOperationalDefaults", true}};
    auto r = call("POST", "/setup/onboarding", b.dump());
    ASSERT_EQ(r.status, 200) << r.res.body;
    branch = r.json()["data"]["branchId"];
    currency = r.json()["data"]["currencyId"];
    token = ts::signInThrough(*router, inst, "owner", "s3cret-pw");
    ASSERT_FALSE(token.empty());

    box = count("SELECT \"bankAccountId\" FROM \"bankAccount\" WHERE \"bankAccountName\" = 'الخزنة الرئيسية'");
    // Prefers the default payment method tied to the cash box and breaks ties by lowest id, so the
    // choice is stable. IS DISTINCT FROM TRUE also accepts rows whose deleted flag is NULL.
    cash = count(
        "SELECT FIRST 1 \"payMethodId\" FROM \"paymentMethod\" WHERE \"payMethodBankAccountId\" = ? AND "
        "\"payMethodIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"payMethodIsDefault\" DESC, \"payMethodId\"",
        {box});
    patient = count("SELECT \"accountId\" FROM \"account\" WHERE \"accountCode\" = 'PAT-DEMO'");
    doctor = count("SELECT \"accountId\" FROM \"account\" WHERE \"accountCode\" = 'EMP-DEMO'");
    department = count("SELECT \"departmentId\" FROM \"department\" WHERE \"departmentCode\" = 'MAIN'");
    // count gives 0 for a missing row, so these checks stop the run at the absent seed instead of
    // letting a zero id reach later inserts.
    ASSERT_GT(box, 0);
    ASSERT_GT(cash, 0);
    ASSERT_GT(patient, 0);
    ASSERT_GT(doctor, 0);
    ASSERT_GT(department, 0);
    exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {doctor});
    exec("UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE WHERE \"departmentId\" = ?", {department});
    ASSERT_EQ(as("GET", "/reception-bookings").status, 200);
    ASSERT_EQ(as("GET", "/services").status, 200);
    service =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") VALUES "
           "('CONS', 'Consultation', 100) RETURNING \"serviceId\"");
    // The tests insert rooms and sales installments by plain SQL, and the checks read the payment
    // voucher tables after the first case, before any refund has run. The schemas are therefore
    // ensured here and not left to a request.
    buildings::ensureRoomSchema(inst.ctx(), inst.db());
    sales::ensureSalesInstallmentSchema(inst.ctx(), inst.db());
    vouchers::ensureReceiptVoucherSchema(inst.ctx(), inst.db());
    vouchers::ensurePaymentVoucherSchema(inst.ctx(), inst.db());
  }

  // Sends one request through the router in process. The content type is added when there is a
  // body, and the bearer token once SetUp has signed in.
  ts::Reply call(const std::string& method, const std::string& path, const std::string& body = {}) {
    const auto n = ++calls;
    ts::Call c{.method = method,
               .target = "/api/v1" + path,
               .body = body,
               .remote_ip = "127.0.4." + std::to_string(n % 250 + 1)};
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    if (!token.empty()) c.headers.push_back({"Authorization", "Bearer " + token});
    return ts::serve(*router, c);
  }
  // A null body, the default, becomes an empty string, so the request goes out without a body or a
  // content type, as the deposit's apply call does.
  ts::Reply as(const std::string& method, const std::string& path, const json& body = nullptr) {
    return call(method, path, body.is_null() ? std::string() : body.dump());
  }
  // Returns the first column of the first row, and 0 when there is no row or the value is NULL. It
  // serves for id lookups as well as totals, with 0 meaning not found.
  int64_t count(const std::string& sql, db::Params p = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, p);
    return r && !r->is_null(0) ? r->get_int64(0) : 0;
  }
  int64_t id(const std::string& sql, db::Params p = {}) { return inst.insertID(sql, std::move(p)); }
  // Commits before returning, so the change is in place for the requests that follow.
  void exec(const std::string& sql, db::Params p = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, p);
    tx.commit();
  }
  // A booking of the service at amount today, written as the desk's list reads it.
  int64_t booking(double amount) {
    // The amount is stored on the booking itself, which lets cases use 90 or 120 although the
    // service is priced at 100. The appointment falls on the next day.
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
        "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
        "\"receptionBookingStatus\", \"receptionBookingServiceAmount\", \"receptionBookingIsDeleted\", "
        "\"receptionBookingDateTime\") VALUES (?, ?, ?, ?, CURRENT_DATE + 1, 'Booked', ?, FALSE, "
        "CURRENT_TIMESTAMP) RETURNING \"receptionBookingId\"",
        {patient, department, doctor, service, amount});
  }
  // Gives 0 while the booking has no invoice. The link can move to a newer invoice, so read it
  // again after a collection.
  int64_t invoiceOf(int64_t b) {
    return count(
        "SELECT COALESCE(\"receptionBookingSalesInvoiceId\", 0) FROM \"receptionBooking\" WHERE "
        "\"receptionBookingId\" = ?",
        {b});
  }
  // The body is taken by value, so the seeded payment method can be added without touching the
  // caller's object.
  ts::Reply collect(int64_t b, json body) {
    body["paymentMethodId"] = cash;
    return as("POST", "/reception-bookings/" + std::to_string(b) + "/pay", body);
  }
  int64_t room(const std::string& number, double daily) {
    return id(
        "INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomDailyPrice\", \"roomStatus\", \"roomIsActive\") "
        "VALUES (?, ?, ?, 'فارغة', TRUE) RETURNING \"roomId\"",
        {number, "Room " + number, daily});
  }

  // Members are built in declaration order and inst is constructed from app, so app has to stay
  // above it.
  api::App app;
  ts::SignInInstall inst{app, false};
  std::unique_ptr<http::Router> router;
  int calls = 0;
  std::string token;
  int64_t branch = 0, currency = 0, box = 0, cash = 0, patient = 0, doctor = 0, department = 0, service = 0;
};

// "<status> <message>" of a reply, with its body when it is not the one expected.
std::string answer(const ts::Reply& r) { return std::to_string(r.status) + " " + r.json().value("message", ""); }

TEST_P(OnboardedMoney, EveryMoneyPathPostsInTheCompanyCurrency) {
  // The company's currency is the branch's, and the one left to pick.
  EXPECT_EQ(count("SELECT \"branchDefaultCurrencyId\" FROM \"branch\" WHERE \"branchId\" = ?", {branch}), currency);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE"), 1);
  // A database onboarded before the unused seed was retired keeps it, below
  // the company's: the documents still take the company's currency.
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = FALSE");

  // ASSERT macros need a function returning void, hence the signature of run. A failed ASSERT
  // leaves just that lambda; the loop still runs the checks and the remaining cases.
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"reception: full",
       [&] {
         const int64_t b = booking(100);
         auto r = collect(b, {{"mode", "full"}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         EXPECT_GT(r.json().value("receiptVoucherId", int64_t{0}), 0);
       }},
      {"reception: partial, then the rest",
       [&] {
         const int64_t b = booking(100);
         // Pays 30 of 100, so the full collection that follows has 70 left to take.
         auto r = collect(b, {{"mode", "partial"}, {"paidAmount", 30}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         r = collect(b, {{"mode", "full"}});
         ASSERT_EQ(r.status, 200) << r.res.body;
       }},
      {"reception: installments and one paid",
       [&] {
         const int64_t b = booking(90);
         // 30 of the 90 is paid at once, leaving 60 over two installments. An even split makes
         // each 30, the amount paid on the first one below.
         auto r = collect(b, {{"mode", "installmentRemain"},
                              {"paidAmount", 30},
                              {"installmentCount", 2},
                              {"installmentPeriodDays", 30},
                              {"installmentFirstDue", "2031-01-01"}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         const int64_t part = count(
             "SELECT MIN(\"receptionInstallmentId\") FROM \"receptionInstallment\" WHERE "
             "\"receptionInstallmentBookingId\" = ?",
             {b});
         ASSERT_GT(part, 0);
         r = as("POST", "/reception-installments/" + std::to_string(part) + "/pay",
                {{"paidAmount", 30}, {"paymentMethodId", cash}});
         ASSERT_EQ(r.status, 200) << r.res.body;
       }},
      {"reception: an extension's delta invoice",
       [&] {
         const int64_t b = booking(100);
         // Collecting 0 still yields an invoice for the booking without taking money, which gives
         // a first invoice to compare with.
         ASSERT_EQ(collect(b, {{"mode", "partial"}, {"paidAmount", 0}}).status, 200);
         const int64_t first = invoiceOf(b);
         // Stands in for an extension: 150 remaining against an invoice made for 100 leaves 50 not
         // yet invoiced. The next collection must therefore link the booking to a different
         // invoice.
         exec("UPDATE \"receptionBooking\" SET \"receptionBookingRemainingAmount\" = 150 WHERE \"receptionBookingId\" = ?",
              {b});
         auto r = collect(b, {{"mode", "full"}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         EXPECT_NE(invoiceOf(b), first);
       }},
      {"workshop: a deposit and its refund",
       [&] {
         auto d = as("POST", "/customer-devices", {{"customerId", patient}, {"serial", "SN-1"}, {"model", "X1"}});
         ASSERT_EQ(d.status, 201) << d.res.body;
         auto r = as("POST", "/maintenance-requests",
                     {{"customerId", patient},
                      {"customerDeviceId", d.json().value("id", int64_t{0})},
                      {"problemDescription", "no power"},
                      {"depositAmount", 80},
                      {"paymentMethodId", cash}});
         ASSERT_EQ(r.status, 201) << r.res.body;
         EXPECT_GT(r.json().value("depositSalesInvoiceId", int64_t{0}), 0);
         // r still holds the maintenance request's reply while the path is built, and is replaced
         // by the refund's reply afterwards. The refund takes back 30 of the 80 deposit.
         r = as("POST", "/maintenance-requests/" + std::to_string(r.json().value("id", int64_t{0})) + "/deposit/refund",
                {{"amount", 30}, {"paymentMethodId", cash}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         EXPECT_GT(r.json().value("paymentVoucherId", int64_t{0}), 0);
       }},
      {"hospital: an admission deposit, applied; a cash refund on a move to a cheaper room",
       [&] {
         const int64_t dear = room("301", 300), cheap = room("302", 200);
         auto a = as("POST", "/admissions", {{"patientId", patient}, {"roomId", dear}});
         ASSERT_EQ(a.status, 200) << a.res.body;
         const int64_t admission = a.json().value("id", int64_t{0});
         ASSERT_GT(admission, 0) << a.res.body;
         auto r = as("POST", "/admission-deposits",
                     {{"admissionId", admission}, {"amount", 500}, {"paymentMethodId", cash}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         EXPECT_GT(r.json().value("receiptVoucherId", int64_t{0}), 0);
         r = as("POST", "/admission-deposits/" + std::to_string(r.json().value("id", int64_t{0})) + "/apply");
         ASSERT_EQ(r.status, 200) << r.res.body;
         // The move goes from a daily price of 300 to one of 200 after the 500 deposit has been
         // applied, so there is money to hand back in cash.
         r = as("POST", "/admissions/" + std::to_string(admission) + "/transfer-room",
                {{"roomId", cheap}, {"cashRefund", true}, {"paymentMethodId", cash}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         // Status 200 alone does not prove the refund: the reply must also lack the failure key
         // and name a payment voucher.
         EXPECT_FALSE(r.json().contains("cashRefundFailed")) << r.res.body;
         EXPECT_GT(r.json().value("paymentVoucherId", int64_t{0}), 0) << r.res.body;
       }},
      {"sales: an installment receipt",
       [&] {
         const int64_t b = booking(120);
         ASSERT_EQ(collect(b, {{"mode", "partial"}, {"paidAmount", 0}}).status, 200);
         // The installment is written directly against the unpaid invoice. Paying 50 of 120 leaves
         // 70, so its status has to remain Open.
         const int64_t part =
             id("INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", "
                "\"salesInstallmentDueDate\", \"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", "
                "\"salesInstallmentStatus\", \"salesInstallmentSortOrder\") VALUES (?, CURRENT_DATE, 120, "
                "0, 'Open', 1) RETURNING \"salesInstallmentId\"",
                {invoiceOf(b)});
         auto r = as("POST", "/sales-installments/" + std::to_string(part) + "/pay",
                     {{"paidAmount", 50}, {"paymentMethodId", cash}});
         ASSERT_EQ(r.status, 200) << r.res.body;
         EXPECT_EQ(r.json()["installmentStatus"], "Open");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    // Every posted document is in the company's money, and what it paid or
    // took went through the seeded cash box.
    for (const char* t : {"salesInvoice", "receiptVoucher", "paymentVoucher"}) {
      const std::string table = t;
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table +
                          "IsDeleted\" IS DISTINCT FROM TRUE "
                          "AND \"" +
                          table + "Status\" = 'Posted' AND \"" + table + "CurrencyId\" IS DISTINCT FROM ?",
                      {currency}),
                0)
          << table;
    }
    for (const char* t : {"receiptVoucherPayLine", "paymentVoucherPayLine"}) {
      const std::string table = t;
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table +
                          "SourceBankAccountId\" IS DISTINCT FROM ? AND \"" + table +
                          "IsDeleted\" IS DISTINCT FROM TRUE",
                      {box}),
                0)
          << table;
    }
    // Counts entries whose live lines have debits that differ from credits. COALESCE turns an
    // entry without live lines into 0, so such an entry is not counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" e WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE "
                    "AND (SELECT COALESCE(SUM(l.\"journalEntryLineDebit\" - l.\"journalEntryLineCredit\"), 0) FROM "
                    "\"journalEntryLine\" l WHERE l.\"journalEntryId\" = e.\"journalEntryId\" AND "
                    "l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE) <> 0"),
              0);
  }
  // The cases make nine paying collections: one in full, two for the partial, two with
  // installments, one for the extension, and one each for workshop, hospital and sales. Adding or
  // dropping a case changes this bound.
  EXPECT_GT(count("SELECT COUNT(*) FROM \"receiptVoucher\" WHERE \"receiptVoucherStatus\" = 'Posted'"), 8);
  // One is the workshop refund, the other the cash refund on the room move.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\" WHERE \"paymentVoucherStatus\" = 'Posted'"), 2);
}

TEST_P(OnboardedMoney, ACashBoxInAnotherCurrencyIsRefusedBeforeAnythingIsWritten) {
  const int64_t other =
      id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Dinar', 0) "
         "RETURNING \"currencyId\"");
  exec("UPDATE \"bankAccount\" SET \"bankAccountCurrencyId\" = ? WHERE \"bankAccountId\" = ?", {other, box});
  // With the method's own currency cleared, the box's Dinar is the currency left on this payment
  // route.
  exec("UPDATE \"paymentMethod\" SET \"payMethodCurrencyId\" = NULL WHERE \"payMethodId\" = ?", {cash});
  const auto documents = [&] {
    // RDB$DATABASE is Firebird's one-row system table, which lets both totals be added in a single
    // row. Rows count whatever their status or deleted flag, so even a draft left behind would
    // show.
    return count(
        "SELECT (SELECT COUNT(*) FROM \"salesInvoice\") + (SELECT COUNT(*) FROM \"receiptVoucher\") FROM "
        "RDB$DATABASE");
  };
  const int64_t before = documents();
  const int64_t b = booking(100);
  EXPECT_EQ(answer(collect(b, {{"mode", "full"}})), "400 currencyMismatch");
  const int64_t r = room("401", 100);
  auto a = as("POST", "/admissions", {{"patientId", patient}, {"roomId", r}});
  // The admission itself takes no payment and must succeed; the refusal is expected at the
  // deposit.
  ASSERT_EQ(a.status, 200) << a.res.body;
  auto d = as("POST", "/admission-deposits",
              {{"admissionId", a.json().value("id", int64_t{0})}, {"amount", 50}, {"paymentMethodId", cash}});
  EXPECT_EQ(answer(d), "400 currencyMismatch") << d.res.body;
  EXPECT_TRUE(d.json().value("receiptFailed", false));
  // The booking, the room and the admission were added since the first count, but none of them is
  // an invoice or a receipt, so the total must be unchanged.
  EXPECT_EQ(documents(), before);
}

INSTANTIATE_TEST_SUITE_P(Currencies, OnboardedMoney, ::testing::Values("ريال", "جنيه مصري"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           // googletest allows just ASCII letters, digits and underscores in these
                           // names, so the Arabic values cannot serve. The label follows position:
                           // reordering the values would swap the names.
                           return std::string(i.index == 0 ? "Riyal" : "Pound");
                         });

}  // namespace
}  // namespace qorvan::seedtest

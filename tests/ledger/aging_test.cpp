// The payable and receivable aging over document tables made with the
// columns their owners promise, on a fixed as-of instant.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "ledger/aging.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/party_record.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "db/ensure_once.hpp"
#include "db/querier.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;

// The time of day is 10:00 and not midnight, so a difference taken in plain seconds would give
// other day counts than the calendar days the buckets need.
const core::Time kAsOf = core::Time::from_unix(1718445600);  // 2024-06-15T10:00:00Z
constexpr int64_t kDay = 86400;

// Noon UTC of the day that many days before the as-of day, as stored.
core::CivilTime daysAgo(int64_t days) {
  // Counts back from midnight UTC of the as-of day and adds 43200 seconds. daysAgo(1) is
  // 2024-06-14 12:00 UTC and daysAgo(0) is two hours after the as-of instant but still the same
  // day. A negative count gives a day to come. The result is turned into local civil time, the
  // form in which the columns hold it.
  return core::LocalCivil(core::Time::from_unix(core::dbTimeStartOfUTC(kAsOf).unix_seconds() - days * kDay + 43200));
}

// SetUp makes just the ledger's own tables. A test calls createPurchasing or createSales before it
// adds documents, or leaves them out to see the aging without them. The helpers insert rows by
// plain SQL, so no posting code runs and the status is whatever the test passes. The aging is then
// read through report, in a transaction of its own, or through listAging where the test needs to
// hold the transaction.
class AgingDb : public JournalDb {
 protected:
  void SetUp() override {
    ensureAccountCardSchema(ctx, db);
    ensureJournalSchema(ctx, db);
    ensureAccountSchema(ctx, db);
  }
  // With vouchers false both payment tables are left out, as on a database where payments have not
  // been set up yet.
  void createPurchasing(bool vouchers = true) {
    // There is no currency column here; the test that needs one adds it. Inserts into this table
    // name their columns so that they go on working after that.
    ddl("CREATE TABLE \"purchaseInvoice\" (\"purchaseInvoiceId\" INTEGER NOT NULL PRIMARY KEY, "
        "\"purchaseInvoiceVendorId\" INTEGER, \"purchaseInvoiceDate\" TIMESTAMP, \"purchaseInvoiceDueDate\" TIMESTAMP, "
        "\"purchaseInvoiceTotal\" DECIMAL(18,6), \"purchaseInvoiceStatus\" VARCHAR(222), "
        "\"purchaseInvoiceIsDeleted\" BOOLEAN)");
    ddl("CREATE TABLE \"purchaseReturn\" (\"purchaseReturnId\" INTEGER NOT NULL PRIMARY KEY, "
        "\"purchaseReturnPurchaseInvoiceId\" INTEGER, \"purchaseReturnTotal\" DECIMAL(18,6), "
        "\"purchaseReturnStatus\" VARCHAR(222), \"purchaseReturnIsDeleted\" BOOLEAN)");
    if (!vouchers) return;
    ddl("CREATE TABLE \"paymentVoucher\" (\"paymentVoucherId\" INTEGER NOT NULL PRIMARY KEY, "
        "\"paymentVoucherStatus\" VARCHAR(222), \"paymentVoucherIsDeleted\" BOOLEAN)");
    ddl("CREATE TABLE \"paymentVoucherAllocLine\" (\"paymentVoucherId\" INTEGER, "
        "\"paymentVoucherAllocLinePurchaseInvoiceId\" INTEGER, \"paymentVoucherAllocLineAmount\" DECIMAL(18,6), "
        "\"paymentVoucherAllocLineIsDeleted\" BOOLEAN)");
  }
  void createSales() {
    // A sales invoice has no due date of its own: its age comes from the installments or else from
    // the invoice date.
    ddl("CREATE TABLE \"salesInvoice\" (\"salesInvoiceId\" INTEGER NOT NULL PRIMARY KEY, "
        "\"salesInvoiceCustomerId\" INTEGER, \"salesInvoiceDate\" TIMESTAMP, \"salesInvoiceNetTotal\" DECIMAL(18,6), "
        "\"salesInvoiceCreditTotal\" DECIMAL(18,6), \"salesInvoiceStatus\" VARCHAR(222), "
        "\"salesInvoiceIsDeleted\" BOOLEAN)");
    ddl("CREATE TABLE \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\" INTEGER, "
        "\"salesInstallmentDueDate\" TIMESTAMP NOT NULL, \"salesInstallmentAmount\" DECIMAL(18,6), "
        "\"salesInstallmentPaidAmount\" DECIMAL(18,6) DEFAULT 0, \"salesInstallmentStatus\" VARCHAR(222), "
        "\"salesInstallmentIsDeleted\" BOOLEAN)");
    ddl("CREATE TABLE \"salesReturn\" (\"salesReturnId\" INTEGER NOT NULL PRIMARY KEY, "
        "\"salesReturnOriginalSalesInvoiceId\" INTEGER, \"salesReturnNetTotal\" DECIMAL(18,6), "
        "\"salesReturnStatus\" VARCHAR(222), \"salesReturnIsDeleted\" BOOLEAN)");
    ddl("CREATE TABLE \"receiptVoucher\" (\"receiptVoucherId\" INTEGER NOT NULL PRIMARY KEY, "
        "\"receiptVoucherStatus\" VARCHAR(222), \"receiptVoucherIsDeleted\" BOOLEAN)");
    ddl("CREATE TABLE \"receiptVoucherAllocLine\" (\"receiptVoucherId\" INTEGER, "
        "\"receiptVoucherAllocLineSalesInvoiceId\" INTEGER, \"receiptVoucherAllocLineAmount\" DECIMAL(18,6), "
        "\"receiptVoucherAllocLineIsDeleted\" BOOLEAN)");
  }
  void ddl(const char* sql) { db->exec_ddl(ctx, sql); }
  void exec(const std::string& sql, db::Params p) { db->exec(ctx, sql, std::move(p)); }

  // Type 1 is a vendor, 2 a customer and 3 both in these tests. Without a code the name serves as
  // the code too, so a search may find such a party by either.
  int64_t party(int type, const std::string& name, const std::string& code = "") {
    return insertID(
        "INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\") VALUES (?, ?, ?) "
        "RETURNING \"accountId\"",
        {code.empty() ? name : code, name, type});
  }
  // Starts at 1 for each test and is shared by purchases and sales. Tests rely on this when they
  // pick invoices by a literal id or by a range such as the first 1,000.
  int64_t nextInvoice = 1;
  // Without a due date the column is stored as NULL. The deleted flag is not set either, so it is
  // NULL and the invoice must count as live. The default date of 200 days ago lies in the last
  // bucket, so ageing by the wrong date shows up for a due date that is nearer.
  int64_t purchase(int64_t vendor, const char* total, std::optional<int64_t> dueDaysAgo, int64_t dateDaysAgo = 200,
                   const char* status = "Posted") {
    const int64_t id = nextInvoice++;
    exec(
        "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceId\", \"purchaseInvoiceVendorId\", "
        "\"purchaseInvoiceDate\", \"purchaseInvoiceDueDate\", \"purchaseInvoiceTotal\", \"purchaseInvoiceStatus\") "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, vendor, daysAgo(dateDaysAgo), dueDaysAgo ? db::Value(daysAgo(*dueDaysAgo)) : db::Value(), dec(total),
         status});
    return id;
  }
  // Sets the credit total, the part of a sale that can stay open, and leaves the net total NULL.
  int64_t sale(int64_t customer, const char* credit, int64_t dateDaysAgo) {
    const int64_t id = nextInvoice++;
    exec(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceCustomerId\", \"salesInvoiceDate\", "
        "\"salesInvoiceCreditTotal\", \"salesInvoiceStatus\") VALUES (?, ?, ?, ?, 'Posted')",
        {id, customer, daysAgo(dateDaysAgo), dec(credit)});
    return id;
  }
  // One sequence for returns and vouchers, so their primary keys do not clash within a table.
  int64_t nextDoc = 1;
  void purchaseReturn(int64_t invoice, const char* total, const char* status = "Posted") {
    // These inserts name no columns, so the values must stay in the order of the CREATE TABLE
    // statements above. A column added there has to be added here as well.
    exec("INSERT INTO \"purchaseReturn\" VALUES (?, ?, ?, ?, FALSE)", {nextDoc++, invoice, dec(total), status});
  }
  // Writes a voucher with a single allocation line. The status stands on the voucher and not on
  // the line, so a reader has to join the two to leave out a draft.
  void payment(int64_t invoice, const char* amount, const char* status = "Posted") {
    const int64_t v = nextDoc++;
    exec("INSERT INTO \"paymentVoucher\" VALUES (?, ?, FALSE)", {v, status});
    exec("INSERT INTO \"paymentVoucherAllocLine\" VALUES (?, ?, ?, FALSE)", {v, invoice, dec(amount)});
  }
  void receipt(int64_t invoice, const char* amount, const char* status = "Posted") {
    const int64_t v = nextDoc++;
    exec("INSERT INTO \"receiptVoucher\" VALUES (?, ?, FALSE)", {v, status});
    exec("INSERT INTO \"receiptVoucherAllocLine\" VALUES (?, ?, ?, FALSE)", {v, invoice, dec(amount)});
  }
  // An installment can count as paid through its paid amount or through its status, and the
  // parameters allow either one without the other.
  void installment(int64_t invoice, int64_t dueDaysAgo, const char* amount, const char* paid = "0",
                   const char* status = "") {
    exec("INSERT INTO \"salesInstallment\" VALUES (?, ?, ?, ?, ?, FALSE)",
         {invoice, daysAgo(dueDaysAgo), dec(amount), dec(paid), status});
  }

  // Reads as of kAsOf with the default sort unless told otherwise.
  AgingReport report(AgingSide side, const std::string& sortBy = "", const std::string& sortDir = "asc",
                     const std::string& search = "") {
    return inTx([&](db::Tx& tx) { return listAging(ctx, tx, side, kAsOf, search, sortBy, sortDir); });
  }
  // A second row for the same party would replace the first without a sign, so the tests compare
  // the number of entries or the summary too.
  static std::map<int64_t, json> byParty(const AgingReport& r, const char* idKey) {
    std::map<int64_t, json> out;
    for (const auto& row : r.Rows) out[row[idKey].get<int64_t>()] = row;
    return out;
  }
};

TEST(AgingDays, MidnightToMidnightInUTC) {
  EXPECT_EQ(agingDaysOverdue(kAsOf, kAsOf), 0);
  // 10:00 less 11 hours is 23:00 of the day before. Less than a day has passed, but one midnight
  // lies between, so the answer is 1.
  EXPECT_EQ(agingDaysOverdue(core::Time::from_unix(kAsOf.unix_seconds() - 11 * 3600), kAsOf),
            1);  // 23:00 the day before
  // A due date still to come gives a negative number, which the report puts under "current".
  EXPECT_EQ(agingDaysOverdue(core::Time::from_unix(kAsOf.unix_seconds() + 3 * kDay), kAsOf), -3);
}

TEST_F(AgingDb, PayableBucketsByDueDate) {
  createPurchasing();
  struct Case {
    std::optional<int64_t> dueDaysAgo;
    int64_t dateDaysAgo;
    const char* bucket;
  };
  // The cases stand on both sides of the edges: 0 is current and 1 is overdue, 30 and 31 part the
  // first two buckets, 90 and 91 the last two. The last case has no due date and goes by its
  // invoice date of 45 days ago.
  const std::vector<Case> cases = {
      {0, 200, "current"},     {1, 200, "days1To30"},   {30, 200, "days1To30"}, {31, 200, "days31To60"},
      {90, 200, "days61To90"}, {91, 200, "daysOver90"}, {-10, 400, "current"},  {std::nullopt, 45, "days31To60"},
  };
  std::vector<int64_t> vendors;
  for (size_t i = 0; i < cases.size(); ++i) {
    // A vendor for each case, so that each row holds a single invoice and its bucket can be
    // checked alone.
    vendors.push_back(party(1, "Vendor " + std::to_string(i)));
    purchase(vendors.back(), "100", cases[i].dueDaysAgo, cases[i].dateDaysAgo);
  }
  const auto r = report(AgingSide::Payable);
  const auto rows = byParty(r, "vendorId");
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& row = rows.at(vendors[i]);
    EXPECT_EQ(row[cases[i].bucket], 100.0) << i << " " << row.dump();
    EXPECT_EQ(row["totalOpen"], 100.0);
  }
  EXPECT_EQ(r.Summary["vendorCount"], cases.size());
  // Eight invoices of 100 make 800, and the two due 1 and 30 days ago make the 200 in the first
  // overdue bucket.
  EXPECT_EQ(r.Summary["totalOpen"], 800.0);
  EXPECT_EQ(r.Summary["days1To30"], 200.0);
  // An empty sort key falls back to the vendor's name, and the report says which key it used.
  EXPECT_EQ(r.SortBy, "vendorTxt");
}

TEST_F(AgingDb, SettledPartsAndWhoIsListed) {
  createPurchasing();
  const int64_t settled = party(1, "Settled"), left = party(1, "Left"), drafts = party(1, "Drafts");
  // Neither of these appears on the payable side, though both have an open posted purchase
  // invoice: that side lists accounts of type 1.
  const int64_t both = party(3, "Both sides"), customer = party(2, "A customer");
  // 100 less a return of 40 and a payment of 60 leaves exactly 0, which takes the vendor off the
  // list.
  const int64_t s = purchase(settled, "100", 5);
  purchaseReturn(s, "40");
  payment(s, "60");
  const int64_t l = purchase(left, "100", 5);
  // The smallest amount the six decimals can hold is still open, so the vendor stays listed with
  // 0.000001.
  payment(l, "99.999999");
  // A draft return and a draft payment settle nothing, so the full 100 stays open.
  const int64_t d = purchase(drafts, "100", 5);
  purchaseReturn(d, "40", "Draft");
  payment(d, "60", "Draft");
  purchase(both, "100", 5);
  purchase(customer, "100", 5);
  purchase(left, "100", 5, 200, "Draft");  // not posted

  const auto rows = byParty(report(AgingSide::Payable), "vendorId");
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows.count(settled));
  EXPECT_EQ(rows.at(left)["totalOpen"], 0.000001);
  EXPECT_EQ(rows.at(drafts)["days1To30"], 100.0);
}

// Purchases before payment vouchers exist: nothing is paid yet, the
// returns still count.
TEST_F(AgingDb, PayableWithoutPaymentVouchersCountsReturnsOnly) {
  // The reader must notice that the voucher tables are not there and not fail on them. 100 less
  // the return of 40 leaves 60.
  createPurchasing(false);
  const int64_t v = party(1, "Early vendor");
  purchaseReturn(purchase(v, "100", 5), "40");
  const auto rows = byParty(report(AgingSide::Payable), "vendorId");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(v)["days1To30"], 60.0);
}

// Several vendors with invoices in two currencies (their totals add as
// they stand), partial and draft payments and returns and due dates across
// the buckets: every figure as worked out by hand, the parts read in a few
// statements whatever the number of invoices.
TEST_F(AgingDb, PayableFiguresOfSeveralVendors) {
  createPurchasing();
  // The currency has no part in the sums: 610.25 in the summary adds an Acme and a Baker invoice
  // of different currencies as plain numbers.
  ddl("ALTER TABLE \"purchaseInvoice\" ADD \"purchaseInvoiceCurrencyId\" INTEGER");
  const int64_t acme = party(1, "Acme", "V-A"), baker = party(1, "Baker", "V-B"), cole = party(1, "Cole", "V-C");
  const int64_t dune = party(1, "Dune", "V-D");
  // Acme has 1000.5 - 100.25 - 300 = 600.25 open and due today. The next invoice has no due date,
  // so 250.123456 - 50.000001 = 200.123455 is aged from its date 45 days ago. The third is
  // returned in full and the fourth is a draft, so neither adds anything.
  const int64_t a1 = purchase(acme, "1000.5", 0);
  purchaseReturn(a1, "100.25");
  payment(a1, "300");
  const int64_t a2 = purchase(acme, "250.123456", std::nullopt, 45);
  payment(a2, "50.000001");
  purchaseReturn(purchase(acme, "80", 120), "80");
  purchase(acme, "999", 3, 200, "Draft");
  // Baker's 500 stays whole because its payment and return are drafts. Two payments on the same
  // invoice add up: 99.99 - 66.66 = 33.33 at 61 days. The 10 is not due for another five days and
  // so is current, whatever its invoice date.
  const int64_t b1 = purchase(baker, "500", 1);
  payment(b1, "200", "Draft");
  purchaseReturn(b1, "100", "Draft");
  const int64_t b2 = purchase(baker, "99.99", 61);
  payment(b2, "33.33");
  payment(b2, "33.33");
  purchase(baker, "10", -5, 400);
  // 70 - 20 - 50 leaves nothing, so Cole has no row and is not in the vendor count of 3.
  const int64_t c1 = purchase(cole, "70", 91);
  purchaseReturn(c1, "20");
  payment(c1, "50");
  payment(purchase(dune, "1", 31), "0.999999");
  // Odd invoice ids get currency 1 and even ones 2, which mixes the currencies within a vendor
  // too.
  exec("UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceCurrencyId\" = IIF(MOD(\"purchaseInvoiceId\", 2) = 0, 2, 1)",
       {});

  // The counter keeps running, so the cost of the report is the difference between two readings.
  // Nothing else may run a statement between them.
  const uint64_t before = db::statementsRun();
  const AgingReport r = report(AgingSide::Payable);
  // The tables' probes, the vendors, their invoices and labels and one read
  // per kind of part.
  EXPECT_LE(db::statementsRun() - before, 10u);
  const json rows = json::parse(R"([
    {"vendorId": 0, "vendorCode": "V-A", "vendorTxt": "Acme", "current": 600.25, "days1To30": 0.0,
     "days31To60": 200.123455, "days61To90": 0.0, "daysOver90": 0.0, "totalOpen": 800.373455},
    {"vendorId": 0, "vendorCode": "V-B", "vendorTxt": "Baker", "current": 10.0, "days1To30": 500.0,
     "days31To60": 0.0, "days61To90": 33.33, "daysOver90": 0.0, "totalOpen": 543.33},
    {"vendorId": 0, "vendorCode": "V-D", "vendorTxt": "Dune", "current": 0.0, "days1To30": 0.0,
     "days31To60": 0.000001, "days61To90": 0.0, "daysOver90": 0.0, "totalOpen": 0.000001}])");
  // The zeros in the text stand in for ids that are known only once the accounts are inserted. The
  // order of the rows is by name, the default.
  json expected = rows;
  expected[0]["vendorId"] = acme;
  expected[1]["vendorId"] = baker;
  expected[2]["vendorId"] = dune;
  EXPECT_EQ(json(r.Rows), expected);
  // The total 1343.703456 is 800.373455 + 543.33 + 0.000001, so no cent fraction may be lost on
  // the way from decimals to JSON.
  EXPECT_EQ(r.Summary, json::parse(R"({"current": 610.25, "days1To30": 500.0, "days31To60": 200.123456,
    "days61To90": 33.33, "daysOver90": 0.0, "totalOpen": 1343.703456, "vendorCount": 3})"));

  // "v-b" finds Baker by the code "V-B" whatever the case of the letters, and the summary then
  // covers the rows found and not the whole side.
  const AgingReport searched = report(AgingSide::Payable, "totalOpen", "desc", "v-b");
  ASSERT_EQ(searched.Rows.size(), 1u);
  EXPECT_EQ(searched.Rows[0], expected[1]);
  EXPECT_EQ(searched.Summary["totalOpen"], 543.33);
}

// Many open purchase invoices with their own returns and payments, some
// of them drafts, and returns that name no invoice: the figures the
// per-invoice reads give, in a few statements; once past the size that
// reads whole tables, once by lists of ids.
TEST_F(AgingDb, ManyPayableInvoicesAreReadInAFewStatements) {
  createPurchasing();
  std::vector<int64_t> vendors;
  for (int v = 0; v < 5; ++v) vendors.push_back(party(1, "Vendor " + std::to_string(v)));
  // The vendor is v0 + MOD(i, 5), so the five accounts made above must have consecutive ids.
  // Invoice 7 shows an overpaid one: 100 less a payment of 100 and a return of 5 is -5, which must
  // not reduce the vendor's total. Returns of the second kind take ids from 100000 up to keep
  // clear of the first, and every fourteenth invoice number gives one that names no invoice. Of
  // the 3400 invoices 309 are drafts, which leaves 3091 to read.
  exec(
      "EXECUTE BLOCK (t TIMESTAMP = ?, v0 INTEGER = ?) AS DECLARE i INTEGER = 1; BEGIN "
      "WHILE (i <= 3400) DO BEGIN "
      "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceId\", \"purchaseInvoiceVendorId\", \"purchaseInvoiceDate\", "
      "\"purchaseInvoiceDueDate\", \"purchaseInvoiceTotal\", \"purchaseInvoiceStatus\") VALUES (:i, :v0 + MOD(:i, 5), "
      "DATEADD(-MOD(:i, 150) DAY TO :t), IIF(MOD(:i, 3) = 0, NULL, DATEADD(-MOD(:i, 97) DAY TO :t)), "
      "IIF(MOD(:i, 5) = 0, 80.5, 100), IIF(MOD(:i, 11) = 0, 'Draft', 'Posted')); "
      "IF (MOD(:i, 2) = 1) THEN BEGIN "
      "INSERT INTO \"paymentVoucher\" VALUES (:i, IIF(MOD(:i, 10) = 3, 'Draft', 'Posted'), FALSE); "
      "INSERT INTO \"paymentVoucherAllocLine\" VALUES (:i, :i, IIF(MOD(:i, 6) = 1, 100, 30.000001), FALSE); END "
      "IF (MOD(:i, 4) = 0) THEN "
      "INSERT INTO \"purchaseReturn\" VALUES (:i, :i, 12.25, IIF(MOD(:i, 8) = 0, 'Draft', 'Posted'), FALSE); "
      "IF (MOD(:i, 7) = 0) THEN "
      "INSERT INTO \"purchaseReturn\" VALUES (100000 + :i, IIF(MOD(:i, 14) = 0, NULL, :i), 5, 'Posted', FALSE); "
      "i = i + 1; END END",
      {daysAgo(0), vendors[0]});
  // The open parts of the live posted invoices as the per-invoice reads
  // give them.
  auto perInvoice = [&](const db::Querier& q) {
    core::Decimal sum;
    db::Rows rs = q.query(ctx,
                          "SELECT \"purchaseInvoiceId\", \"purchaseInvoiceTotal\" FROM \"purchaseInvoice\" WHERE "
                          "\"purchaseInvoiceStatus\" = 'Posted' AND \"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE");
    while (rs.next()) {
      const auto parts = vouchers::loadInvoicePaymentOpenParts(ctx, q, rs.get_int64(0), 0);
      const core::Decimal left = rs.get_decimal(1) - parts.ReturnedTotal - parts.AlreadyPaid;
      // A part settled beyond its total is dropped and not subtracted, just as the report must do.
      if (left > core::Decimal()) sum += left;
    }
    return sum;
  };
  // Works out the expected total first and starts counting afterwards, because the reads per
  // invoice run thousands of statements. Both sides use the same transaction, so they see the same
  // rows, including changes not yet committed.
  auto expectPerInvoice = [&](db::Tx& tx, const char* when) {
    const core::Decimal total = perInvoice(db::Querier(tx));
    const uint64_t before = db::statementsRun();
    const AgingReport r = listAging(ctx, tx, AgingSide::Payable, kAsOf, "", "", "asc");
    EXPECT_LT(db::statementsRun() - before, 20u) << when;
    // The report sums in decimals and converts once, so its total can be compared exactly. The
    // buckets are added here as doubles and need the tolerance of EXPECT_DOUBLE_EQ.
    EXPECT_EQ(r.Summary["totalOpen"].get<double>(), total.to_double()) << when;
    EXPECT_EQ(r.Summary["vendorCount"], 5) << when;
    double buckets = 0;
    for (const char* k : {"current", "days1To30", "days31To60", "days61To90", "daysOver90"})
      buckets += r.Summary[k].get<double>();
    EXPECT_DOUBLE_EQ(buckets, total.to_double()) << when;
  };
  // The transaction is held open so that the deletion below is visible to both ways of reading.
  // Ids up to 2000 with 181 drafts leave 1819 invoices, few enough for the other way of reading.
  db::Tx tx = db->begin(ctx);
  expectPerInvoice(tx, "whole tables");
  tx.exec(ctx, "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceIsDeleted\" = TRUE WHERE \"purchaseInvoiceId\" > 2000");
  expectPerInvoice(tx, "lists of ids");
  tx.rollback();
}

TEST_F(AgingDb, ReceivableAgesFromTheEarliestUnpaidInstallment) {
  createSales();
  const int64_t c1 = party(2, "Installments"), c2 = party(2, "No credit"), c3 = party(2, "Paid off");
  const int64_t inv = sale(c1, "300", 120);
  // The oldest installment is paid and must be passed over. The one due 40 days ago is paid in
  // part, so it is the earliest unpaid one and sets the age.
  installment(inv, 95, "100", "100", "Paid");
  installment(inv, 40, "100", "40");
  installment(inv, 10, "100");
  // No credit means nothing to collect, and the next customer's 50 is covered by a receipt, so
  // neither is listed.
  sale(c2, "0", 10);
  const int64_t paid = sale(c3, "50", 5);
  receipt(paid, "50");

  auto rows = byParty(report(AgingSide::Receivable), "customerId");
  ASSERT_EQ(rows.size(), 1u);
  // The whole open 300 goes to the bucket of that one installment. The 40 paid on it is not taken
  // off, since only returns and receipts reduce what is open.
  EXPECT_EQ(rows.at(c1)["days31To60"], 300.0);

  // That installment paid: the next one; all paid: the invoice date.
  exec("UPDATE \"salesInstallment\" SET \"salesInstallmentPaidAmount\" = 100 WHERE \"salesInstallmentDueDate\" = ?",
       {daysAgo(40)});
  // The paid amount now covers the installment while its status is still empty, which is enough to
  // move on to the one due 10 days ago.
  EXPECT_EQ(byParty(report(AgingSide::Receivable), "customerId").at(c1)["days1To30"], 300.0);
  exec("UPDATE \"salesInstallment\" SET \"salesInstallmentStatus\" = 'Paid'", {});
  // With no unpaid installment left the age is that of the invoice, 120 days. The amount is still
  // open because no receipt was written.
  EXPECT_EQ(byParty(report(AgingSide::Receivable), "customerId").at(c1)["daysOver90"], 300.0);
}

// Many open invoices, each with its own returns, receipts and installments,
// in a few statements, with the figures the invoices' own reads give; once
// by lists of ids (the first 1,000), once past the size that reads whole
// tables.
TEST_F(AgingDb, ManyOpenInvoicesAreReadInAFewStatements) {
  createSales();
  std::vector<int64_t> customers;
  for (int c = 0; c < 7; ++c) customers.push_back(party(2, "Customer " + std::to_string(c)));
  std::vector<int64_t> invoices;
  // Past 3,000 invoices the parts are read by one pass over each table.
  for (int i = 0; i < 3100; ++i) {
    // Ids run from 1 to 3100 in the order of the loop, and ages go from 3 to 152 days, so each
    // overdue bucket gets invoices.
    const int64_t inv = sale(customers[i % 7], i % 5 ? "100" : "80.5", 3 + i % 150);
    invoices.push_back(inv);
    // The remainders mix the cases: for i = 1 a posted receipt of 100 settles the invoice, for i =
    // 13 the same amount is a draft and leaves it open, and for i = 3 a draft of 30 changes
    // nothing.
    if (i % 2) receipt(inv, i % 6 == 1 ? "100" : "30", i % 10 == 3 ? "Draft" : "Posted");
    if (i % 4 == 0) {
      const int64_t v = nextDoc++;
      // Returns alternate between draft and posted: i = 4 is posted and i = 8 is a draft.
      exec("INSERT INTO \"salesReturn\" VALUES (?, ?, ?, ?, FALSE)", {v, inv, dec("12.25"), i % 8 ? "Posted" : "Draft"});
    }
    // Where i is a multiple of 9 the installment is paid, so the age has to come from the invoice
    // date instead.
    if (i % 3 == 0) installment(inv, i % 90, "50", i % 9 ? "0" : "50");
  }
  // The open parts of the invoices up to an id as the per-invoice reads give
  // them.
  auto openUpTo = [&](const db::Querier& q, int64_t last) {
    // Asks for returns and receipts one invoice at a time, which is slow but independent of the
    // bulk reads it is compared with. An overpaid invoice adds nothing.
    core::Decimal sum;
    for (const int64_t inv : invoices) {
      if (inv > last) continue;
      const auto parts = vouchers::loadSalesInvoiceReceiptOpenParts(ctx, q, inv, 0);
      const core::Decimal credit =
          q.query_row(ctx, "SELECT \"salesInvoiceCreditTotal\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                      {inv})
              ->get_decimal(0);
      const core::Decimal left = credit - parts.ReturnedTotal - parts.AlreadyPaid;
      if (left > core::Decimal()) sum += left;
    }
    return sum;
  };
  const core::Decimal total = openUpTo(db::Querier(db), invoices.back());
  // Taken after the slow sum, so that its thousands of statements are not counted.
  const uint64_t before = db::statementsRun();
  const AgingReport r = report(AgingSide::Receivable);
  EXPECT_LT(db::statementsRun() - before, 20u);
  EXPECT_EQ(r.Summary["totalOpen"].get<double>(), total.to_double());
  EXPECT_EQ(r.Summary["customerCount"], 7);
  double buckets = 0;
  for (const char* k : {"current", "days1To30", "days31To60", "days61To90", "daysOver90"})
    buckets += r.Summary[k].get<double>();
  // Each open amount must land in exactly one bucket, or the buckets would not add up to the
  // total.
  EXPECT_DOUBLE_EQ(buckets, total.to_double());
  {
    // The first thousand through lists of ids give their own part.
    db::Tx tx = db->begin(ctx);
    // Invoice ids start at 1 in each test, so this leaves the first thousand. The expected sum and
    // the report both run inside this transaction, and the rollback brings the others back.
    tx.exec(ctx, "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" > 1000");
    const core::Decimal firstPart = openUpTo(db::Querier(tx), 1000);
    const AgingReport few = listAging(ctx, tx, AgingSide::Receivable, kAsOf, "", "", "asc");
    EXPECT_EQ(few.Summary["totalOpen"].get<double>(), firstPart.to_double());
    tx.rollback();
  }
}

TEST_F(AgingDb, SortsAndSearch) {
  createSales();
  // The three sales are of the same age and differ in amount, so the order by name (Alpha, beta,
  // gamma) cannot be mistaken for an order by amount (10, 50, 500).
  const int64_t big = party(2, "beta"), small = party(2, "Alpha"), mid = party(2, "gamma");
  sale(big, "500", 10);
  sale(small, "10", 10);
  sale(mid, "50", 10);
  auto ids = [](const AgingReport& r) {
    std::vector<int64_t> out;
    for (const auto& row : r.Rows) out.push_back(row["customerId"].get<int64_t>());
    return out;
  };
  EXPECT_EQ(ids(report(AgingSide::Receivable, "totalOpen", "desc")), (std::vector<int64_t>{big, mid, small}));
  // No such key on the receivable side: by name, lower-cased.
  EXPECT_EQ(ids(report(AgingSide::Receivable, "days1To30")), (std::vector<int64_t>{small, big, mid}));
  // The search matches part of a name.
  EXPECT_EQ(ids(report(AgingSide::Receivable, "", "asc", "gam")), (std::vector<int64_t>{mid}));
}

TEST_F(AgingDb, NoInvoiceTableOrNothingOpenIsEmpty) {
  // Neither purchasing nor sales tables are made in this test, and the report must still give a
  // summary with zeros and not fail.
  for (AgingSide side : {AgingSide::Payable, AgingSide::Receivable}) {
    const auto r = report(side);
    EXPECT_TRUE(r.Rows.empty());
    EXPECT_EQ(r.Summary["totalOpen"], 0.0);
    EXPECT_EQ(r.Summary[side == AgingSide::Payable ? "vendorCount" : "customerCount"], 0);
  }
  // Reading must not create the tables it misses.
  EXPECT_FALSE(tableThere("purchaseInvoice"));
  EXPECT_FALSE(tableThere("salesInvoice"));
}

// The receivable aging read from its kept invoices against the same read
// from the invoices themselves: after writers racing the kept table's
// first fill, then after each kind of write to an invoice.
TEST_F(AgingDb, KeptOpenInvoicesAnswerAsTheInvoicesThemselves) {
  createSales();
  const int64_t a = party(2, "Cust A"), b = party(2, "Cust B"), vendor = party(1, "Vendor"), gone = party(2, "Gone");
  // A deleted account and a vendor also get sales, so both ways of reading have to agree on
  // parties that are not live customers.
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {gone});
  const int64_t customers[] = {a, b, vendor, gone};
  for (int i = 0; i < 60; ++i) {
    // These are invoices 1 to 60, the range the writers below change. The remainders spread zero
    // credit, drafts, receipts, installments and returns over them, and the dates go back from 2
    // to 179 days.
    const int64_t inv = sale(customers[i % 4], i % 5 == 0 ? "0" : "40", 2 + i * 3);
    if (i % 7 == 0)
      exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Draft' WHERE \"salesInvoiceId\" = ?", {inv});
    if (i % 11 == 0) receipt(inv, "40");
    if (i % 13 == 1) installment(inv, 1 + i, "20", i % 2 ? "0" : "20");
    if (i % 17 == 2) exec("INSERT INTO \"salesReturn\" VALUES (?, ?, ?, 'Posted', FALSE)", {nextDoc++, inv, dec("15")});
  }
  // Enough credit sales besides for the database to sum them per bucket,
  // every four hours over 200 days (across each bucket's edge).
  exec(
      "EXECUTE BLOCK (a INTEGER = ?, b INTEGER = ?, t TIMESTAMP = ?) AS DECLARE i INTEGER = 0; BEGIN "
      "WHILE (i < 1200) DO BEGIN INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceCustomerId\", "
      "\"salesInvoiceDate\", \"salesInvoiceCreditTotal\", \"salesInvoiceStatus\") VALUES (1000 + :i, IIF(MOD(:i, 3) = 0, "
      ":b, :a), DATEADD(-4 * :i HOUR TO :t), 10 + MOD(:i, 7), 'Posted'); i = i + 1; END END",
      {a, b, daysAgo(-3)});
  // Another 2000 small sales a minute apart, all more than 400 days old or just at it, add 1000.0
  // to the last bucket of the first customer. Their ids from 3000 on stay clear of the 1000 to
  // 2199 used above and of 500 and 501 used later.
  exec(
      "EXECUTE BLOCK (a INTEGER = ?, t TIMESTAMP = ?) AS DECLARE i INTEGER = 0; BEGIN "
      "WHILE (i < 2000) DO BEGIN INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceCustomerId\", "
      "\"salesInvoiceDate\", \"salesInvoiceCreditTotal\", \"salesInvoiceStatus\") VALUES (3000 + :i, :a, "
      "DATEADD(-:i MINUTE TO :t), 0.5, 'Posted'); i = i + 1; END END",
      {a, daysAgo(400)});
  // Reads the aging twice in one transaction, with the base present and after deleting it, and
  // expects the same rows and summary. The rollback puts the base back, so the next step starts
  // with it in place.
  auto expectSame = [&](const std::string& when) {
    for (const std::string search : {"", "Cust B"}) {
      db::Tx tx = db->begin(ctx);
      // The flag comes back true when the kept invoices still have to be written. False on the
      // first read therefore shows that the kept ones were really used; without that check both
      // reads could take the same path and agree for no reason.
      bool keptDue = false, readDue = false;
      const AgingReport kept = listAging(ctx, tx, AgingSide::Receivable, kAsOf, search, "", "asc", &keptDue);
      // Without the base the invoices themselves are read.
      tx.exec(ctx, "DELETE FROM \"salesInvoiceAgingOpenBase\"");
      const AgingReport read = listAging(ctx, tx, AgingSide::Receivable, kAsOf, search, "", "asc", &readDue);
      tx.rollback();
      EXPECT_FALSE(keptDue) << when;
      EXPECT_TRUE(readDue) << when;
      EXPECT_EQ(json(kept.Rows), json(read.Rows)) << when << ", search '" << search << "'";
      EXPECT_EQ(kept.Summary, read.Summary) << when << ", search '" << search << "'";
    }
  };

  // Posts, unpostings, deletions and credit changes while the trigger is
  // made and the base written.
  std::atomic<bool> writing{true};
  std::atomic<int> writes{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      // Seeded by the thread number, so each thread draws the same sequence on each run, though
      // how the threads interleave still varies.
      std::mt19937 rng(t + 1);
      while (writing || writes < 60) {
        const int64_t inv = 1 + int64_t(rng() % 60);
        // Each statement flips a value back and forth, so an invoice hit many times keeps entering
        // and leaving the set of open ones.
        static constexpr const char* kWrites[] = {
            "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = IIF(\"salesInvoiceStatus\" = 'Posted', 'Draft', "
            "'Posted') WHERE \"salesInvoiceId\" = ?",
            "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
            "WHERE \"salesInvoiceId\" = ?",
            "UPDATE \"salesInvoice\" SET \"salesInvoiceCreditTotal\" = IIF(\"salesInvoiceCreditTotal\" > 0, 0, 25) "
            "WHERE \"salesInvoiceId\" = ?",
        };
        try {
          db::Tx tx = db->begin(ctx);
          tx.exec(ctx, kWrites[rng() % 3], {inv});
          // Keeps the change uncommitted for up to 7 milliseconds, which makes it likely that the
          // ensure meets a write still in progress.
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
          tx.commit();
          ++writes;
        } catch (const std::exception&) {
          // another writer holds the invoice: not counted
        }
      }
    });
  }
  // Gives the writers time to start before the kept table is first filled.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ensureAgingIndexes(ctx, db);
  writing = false;
  // The threads use the counters and the database by reference, and expectSame needs the invoices
  // to stand still, so they are joined first.
  for (auto& w : writers) w.join();
  // A base that met a racing writer is written by a later try.
  for (int i = 0; i < 5 && !db->query_row(ctx, "SELECT 1 FROM \"salesInvoiceAgingOpenBase\""); ++i) {
    // An ensure that has run is remembered and would be skipped, so it has to be forgotten before
    // another try can do any work.
    db::forgetEnsures();
    ensureAgingOpenInvoices(ctx, db);
  }
  // Without a base the comparison would have nothing kept to test, so the test stops here.
  ASSERT_TRUE(db->query_row(ctx, "SELECT 1 FROM \"salesInvoiceAgingOpenBase\""));
  expectSame("after the writers racing the base");

  struct Step {
    const char* what;
    std::string sql;
    std::vector<db::Value> params;
  };
  // The steps build on each other: invoice 3 is deleted and then restored, and invoice 6 changes
  // its credit and then its customer. Each statement writes to the invoice table alone, so the
  // kept invoices must follow by the trigger; nothing is ensured again between steps.
  const std::vector<Step> steps = {
      {"a draft posted",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = 7",
       {}},
      {"an invoice unposted",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Draft' WHERE \"salesInvoiceId\" = 2",
       {}},
      {"an invoice deleted",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = 3",
       {}},
      {"an invoice restored",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = FALSE WHERE \"salesInvoiceId\" = 3",
       {}},
      {"no credit left", "UPDATE \"salesInvoice\" SET \"salesInvoiceCreditTotal\" = 0 WHERE \"salesInvoiceId\" = 4", {}},
      {"credit changed",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceCreditTotal\" = 12.5 WHERE \"salesInvoiceId\" = 6",
       {}},
      {"another customer",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerId\" = ? WHERE \"salesInvoiceId\" = 6",
       {b}},
      {"a vendor's now",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceCustomerId\" = ? WHERE \"salesInvoiceId\" = 9",
       {vendor}},
      {"another date",
       "UPDATE \"salesInvoice\" SET \"salesInvoiceDate\" = ? WHERE \"salesInvoiceId\" = 10",
       {daysAgo(95)}},
      {"no date", "UPDATE \"salesInvoice\" SET \"salesInvoiceDate\" = NULL WHERE \"salesInvoiceId\" = 13", {}},
      {"an invoice removed", "DELETE FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = 14", {}},
      {"a posted credit sale added",
       "INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceCustomerId\", \"salesInvoiceDate\", "
       "\"salesInvoiceCreditTotal\", \"salesInvoiceStatus\") VALUES (500, ?, ?, 75, 'Posted')",
       {a, daysAgo(40)}},
      {"a draft added",
       "INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceCustomerId\", \"salesInvoiceDate\", "
       "\"salesInvoiceCreditTotal\", \"salesInvoiceStatus\") VALUES (501, ?, ?, 75, 'Draft')",
       {b, daysAgo(40)}},
  };
  for (const Step& s : steps) {
    exec(s.sql, s.params);
    expectSame(s.what);
  }
  // A receipt changes no row of the invoice table. The 75 of invoice 500 stays among the kept
  // invoices, and the payment has to be taken off when the report is read.
  receipt(500, "75");
  expectSame("a kept invoice paid");
}

}  // namespace
}  // namespace qorvan::ledger::testing

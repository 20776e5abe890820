// The read routes of both kinds through the real router.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "db/database.hpp"
#include "db/thread_statements.hpp"
#include "support/held_background.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Sends GET requests to the receipt and payment voucher routes and checks the status, the JSON and
// the refusal codes. Each test first puts rows in the fixture's database, by direct SQL or through
// the fixture's helpers, then appends a query or a sub-path to one of these two base paths.
// Replies are compared by id order, by field or by refusal text, and two checks count the database
// statements a request runs.
constexpr const char* kReceipts = "/api/v1/receipt-vouchers";
constexpr const char* kPayments = "/api/v1/payment-vouchers";

class VoucherRoutes : public VoucherDb {
 protected:
  // Writes the header row directly, with no lines, customer id or amounts, so tests can choose
  // number, name, date and status freely.
  int64_t voucher(const std::string& no, const std::string& customerTxt, const std::string& date,
                  const std::string& status = "Draft") {
    return id(
        "INSERT INTO \"receiptVoucher\" (\"receiptVoucherDocumentNo\", \"receiptVoucherCustomerTxt\", "
        "\"receiptVoucherDate\", \"receiptVoucherStatus\") VALUES (?, ?, ?, ?) RETURNING \"receiptVoucherId\"",
        {no, customerTxt, date, status});
  }
  // Keeps the order of the reply, so comparing with an expected list checks sorting as well as
  // filtering.
  std::vector<int64_t> ids(const json& reply) {
    std::vector<int64_t> out;
    for (const auto& i : reply["items"]) out.push_back(i["id"]);
    return out;
  }
  // The statements one request runs, on the thread that serves it: the
  // background work earlier requests queued (a search index filled) ends
  // first, the request's own waits, and what other threads of the process
  // run meanwhile (a numbering lock's) does not count. The fewest of a few
  // asks: a change of the schema elsewhere in the process (an earlier
  // test's work) has one ask check the schema again.
  uint64_t statementsOf(const std::string& target) {
    // Starts at the largest value so that the first ask replaces it.
    uint64_t fewest = UINT64_MAX;
    for (int i = 0; i < 3; ++i) {
      // Must come before the counter is read, or earlier background work could be counted. It is
      // released at the end of each pass, which lets the work queued by that request run before
      // the next measurement.
      const testsupport::HeldBackground held(app.background);
      // The counter keeps growing, so only the difference around the request counts.
      const uint64_t before = db::statementsRunOnThisThread();
      get(target);
      fewest = std::min(fewest, db::statementsRunOnThisThread() - before);
    }
    return fewest;
  }
};

TEST_F(VoucherRoutes, TheListSortsFiltersAndPagesInTheDatabase) {
  // Ids rise in the order b, a, c, while names and dates both rise in the order a, b, c, so a sort
  // that fell back to id would show.
  const int64_t b = voucher("RV-00012", "Basma", "2024-05-01 10:00:00");
  const int64_t a = voucher("RV-00013", "Adel", "2024-04-30 09:00:00", "Posted");
  const int64_t c = voucher("X-1", "Camil", "2024-05-02 09:00:00");
  const int64_t gone = voucher("RV-00014", "Dina", "2024-04-01 09:00:00");
  // This row would match the rv-000 search and the dateTo filter, so its absence from those
  // results shows that deleted rows are left out.
  exec("UPDATE \"receiptVoucher\" SET \"receiptVoucherIsDeleted\" = TRUE WHERE \"receiptVoucherId\" = ?", {gone});
  // The amounts are equal, so sorting by amount descending falls to the id, also descending: c, a,
  // b. A bare dateTo means midnight, so 2024-05-01 leaves out b at 10:00 that day, while the same
  // dateFrom keeps it. An unknown direction reads as asc. Search ignores case but status does not,
  // and customerId=abc or branchId=0 filters nothing.
  const struct {
    const char* query;
    std::vector<int64_t> want;
    const char* sortBy;
    const char* sortDir;
  } cases[] = {
      {"", {b, a, c}, "id", "asc"},
      {"?sortBy=CustomerTxt", {a, b, c}, "CustomerTxt", "asc"},
      {"?sortBy=amount&sortDir=DESC", {c, a, b}, "amount", "desc"},
      {"?sortBy=date&sortDir=down", {a, b, c}, "date", "asc"},
      {"?search=rv-000", {b, a}, "id", "asc"},
      {"?status=Posted", {a}, "id", "asc"},
      {"?status=posted", {}, "id", "asc"},
      {"?dateTo=2024-05-01", {a}, "id", "asc"},
      {"?dateFrom=2024-05-01", {b, c}, "id", "asc"},
      {"?customerId=abc&branchId=0", {b, a, c}, "id", "asc"},
      {"?pageSize=1&page=2", {a}, "id", "asc"},
  };
  for (const auto& k : cases) {
    auto r = get(std::string(kReceipts) + k.query);
    ASSERT_EQ(r.status, 200) << k.query << r.res.body;
    const json j = r.json();
    EXPECT_EQ(ids(j), k.want) << k.query;
    EXPECT_EQ(j["sortBy"], k.sortBy) << k.query;
    EXPECT_EQ(j["sortDir"], k.sortDir) << k.query;
    // The reply echoes the sort but not the search or all parameters.
    EXPECT_FALSE(j.contains("search") || j.contains("all")) << k.query;
  }
  const json first = get(kReceipts).json();
  EXPECT_EQ(first["totalCount"], 3);
  EXPECT_EQ(first["items"][0]["payLines"], json::array());
  EXPECT_EQ(first["items"][0]["customerBalance"], 0);
  // An overlong status is a filter that matches nothing, not an error.
  auto longStatus = get(std::string(kReceipts) + "?status=" + std::string(300, 'x'));
  EXPECT_EQ(longStatus.status, 200);
  EXPECT_EQ(longStatus.json()["totalCount"], 0);
  EXPECT_EQ(refusal(get(std::string(kReceipts) + "?dateFrom=01/05/2024")), "400 invalidDateFrom");
  EXPECT_EQ(refusal(get(std::string(kReceipts) + "?dateTo=tomorrow")), "400 invalidDateTo");

  // The count and the page, nothing more: one statement beyond the number
  // suggestion's one, the schema ensure alike.
  get(kReceipts);
  // Subtracting cancels what both requests share: with s statements for the schema, (s + 2) - (s +
  // 1) = 1. The difference is unsigned, so a list running fewer statements would wrap to a huge
  // number and fail too.
  EXPECT_EQ(statementsOf(kReceipts) - statementsOf(std::string(kReceipts) + "/suggest-document-no"), 1u);
}

TEST_F(VoucherRoutes, AllServesEveryRowUpToTheBound) {
  auto none = get(std::string(kReceipts) + "?all=yes&status=None");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.json()["page"], 1);
  // With no rows the page size is still 1, not 0.
  EXPECT_EQ(none.json()["pageSize"], 1);
  EXPECT_EQ(none.json()["totalCount"], 0);
  EXPECT_EQ(none.json()["items"], json::array());
  // The counter runs from 0 to 10000, so one statement stores 10001 rows on the server, and asking
  // for all of them is refused rather than cut short.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
      "INSERT INTO \"receiptVoucher\" (\"receiptVoucherNotes\") VALUES ('bulk'); i = i + 1; END END");
  EXPECT_EQ(refusal(get(std::string(kReceipts) + "?all=yes")), "400 allTooLarge");
}

// These paths sit where a voucher id could stand. If the id route took them, they would answer 400
// invalid id, as /abc does below.
TEST_F(VoucherRoutes, TheFixedPathsReachTheirOwnHandlers) {
  auto suggest = get(std::string(kReceipts) + "/suggest-document-no");
  EXPECT_EQ(suggest.status, 200);
  // Compared as raw text, so the order of the keys counts as well as their values.
  EXPECT_EQ(suggest.res.body, R"({"status":"ok","documentNo":"RV-00001"})");
  EXPECT_EQ(get(std::string(kPayments) + "/suggest-document-no").json()["documentNo"], "PV-00001");

  const int64_t invoice = salesInvoice(400);
  auto open = get(std::string(kReceipts) + "/open-invoices?customerId=" + std::to_string(customer));
  ASSERT_EQ(open.status, 200) << open.res.body;
  ASSERT_EQ(open.json()["items"].size(), 1u);
  EXPECT_EQ(open.json()["items"][0]["id"], invoice);
  // The payment side lists the vendor's posted purchase invoices, with no
  // purchase return table yet.
  const int64_t bill = purchaseInvoice(300);
  const json bills = get(std::string(kPayments) + "/open-invoices?vendorId=" + std::to_string(vendor)).json();
  ASSERT_EQ(bills["items"].size(), 1u) << bills.dump();
  EXPECT_EQ(bills["items"][0]["id"], bill);
  // Nothing has been allocated to the bill, so its whole 300 is open.
  EXPECT_EQ(bills["items"][0]["openBalance"], 300);
  // The query checks answer before the session database is opened.
  EXPECT_EQ(statementsOf(std::string(kReceipts) + "/open-invoices"), 0u);
  // Each entry gives a label, method, path, body and expected refusal. A customerId does not stand
  // in for the vendorId on the payment side. A malformed id is a 400, while a well-formed one with
  // no row, such as 999, is a 404.
  expectRefusals({
      {"no customer", "GET", std::string(kReceipts) + "/open-invoices", "", "400 customerRequired"},
      {"no vendor", "GET", std::string(kPayments) + "/open-invoices?customerId=1", "", "400 vendorRequired"},
      {"currency 0", "GET", std::string(kReceipts) + "/open-invoices?customerId=1&currencyId=0", "",
       "400 invalidCurrency"},
      {"bad id", "GET", std::string(kReceipts) + "/abc", "", "400 invalid id"},
      {"missing voucher", "GET", std::string(kPayments) + "/999", "", "404 notFound"},
      {"missing method", "GET", std::string(kReceipts) + "/payment-method/99999/resolve", "", "404 notFound"},
      {"bad method id", "GET", std::string(kReceipts) + "/payment-method/x/resolve", "", "400 invalid id"},
      {"credit method", "GET", std::string(kPayments) + "/payment-method/" + std::to_string(credit) + "/resolve", "",
       "400 paymentMethodCreditRejected"},
  });
}

TEST_F(VoucherRoutes, AResolvedMethodCarriesItsAccountAndCardDefaults) {
  // Ties the card method to the other branch. The resolve with branchId=-3 still succeeds, so a
  // negative branch counts as none given, while the real but different branch further down is
  // refused.
  exec("UPDATE \"paymentMethod\" SET \"payMethodBranchId\" = ? WHERE \"payMethodId\" = ?", {otherBranch, card});
  auto r = get(std::string(kReceipts) + "/payment-method/" + std::to_string(card) + "/resolve?branchId=-3");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json item = r.json()["item"];
  EXPECT_EQ(item["isDefault"], false);
  EXPECT_EQ(item["bankAccountName"], "Main bank");
  EXPECT_EQ(item["formType"], "حساب بنكي");
  EXPECT_EQ(item["cardTypeTxt"], "Visa");
  EXPECT_EQ(item["effectiveCommPercent"], 2.5);
  EXPECT_EQ(item["effectiveTaxPercent"], 15);
  // A card method has no cheque number to offer, and the key is present as null.
  EXPECT_TRUE(item["nextChequeNum"].is_null());
  EXPECT_EQ(refusal(get(std::string(kReceipts) + "/payment-method/" + std::to_string(card) +
                        "/resolve?branchId=" + std::to_string(branch))),
            "400 paymentMethodBranchMismatch");
  // The row still exists, so an inactive method answers 400 with its own code instead of the 404
  // of a missing one.
  exec("UPDATE \"paymentMethod\" SET \"payMethodIsActive\" = FALSE WHERE \"payMethodId\" = ?", {cash});
  EXPECT_EQ(refusal(get(std::string(kReceipts) + "/payment-method/" + std::to_string(cash) + "/resolve")),
            "400 paymentMethodInactive");
}

TEST_F(VoucherRoutes, OneVoucherReadsWholeAndADeletedOneIsNotFound) {
  const int64_t vid = stored(kReceiptVoucher, receipt(salesInvoice(100), 100));
  auto r = get(std::string(kReceipts) + "/" + std::to_string(vid));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["documentNo"], "RV-00001");
  EXPECT_EQ(r.json()["item"]["payLines"].size(), 1u);
  // Invoice and receipt are both for 100, yet the line still shows 100 open: this voucher's own
  // amount is not taken off.
  EXPECT_EQ(r.json()["item"]["allocationLines"][0]["openBalance"], 100);
  exec("UPDATE \"receiptVoucher\" SET \"receiptVoucherIsDeleted\" = TRUE WHERE \"receiptVoucherId\" = ?", {vid});
  // The row is still in the table; the flag alone makes it answer like an unknown id.
  EXPECT_EQ(refusal(get(std::string(kReceipts) + "/" + std::to_string(vid))), "404 notFound");
}

}  // namespace
}  // namespace qorvan::vouchers::testing

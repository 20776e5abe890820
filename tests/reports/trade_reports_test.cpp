// The period, party and item trade reports through the real router.
#include <fmt/format.h>

#include "core/clock.hpp"
#include "reports/report_fixture.hpp"

namespace qorvan::reports::testing {
namespace {

// The calendar day in the local time zone, as YYYY-MM-DD, to compare with the day a report fills
// in by itself. The tm fields count years from 1900 and months from 0, hence the two additions.
std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return fmt::format("{:04}-{:02}-{:02}", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

// The invoices sit on the edges of the range: the last second of May, the first of June, the
// present moment and two days ahead.
TEST_F(ReportHttp, PeriodDateRules) {
  const int64_t amal = party("C1", "Amal");
  sale("S-1", "2024-05-31 23:59:59", amal, 10);
  sale("S-2", "2024-06-01 00:00:00", amal, 20);
  sale("S-3", "2024-05-01 00:00:00", 0, 40);
  sale("S-4", "NOW", amal, 80);
  // An invoice in the future, written directly because the sale helper takes only a fixed time or
  // NOW. It is expected in none of the cases, so a missing end date does not leave the range open
  // ahead.
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", \"salesInvoiceNetTotal\", "
      "\"salesInvoiceStatus\") VALUES ('S-5', DATEADD(2 DAY TO CURRENT_TIMESTAMP), 160, 'Posted')");

  struct Case {
    const char* query;
    std::vector<std::string> docs;
    const char* from;
    const char* to;
  };
  // The end day counts up to its last second, which keeps S-1. A from date that cannot be read,
  // such as month 13 or 31/05/2024, is ignored and shown as empty. One with a time is echoed
  // whole, but only its day counts: S-3 at midnight still passes a from of 09:00. A range that
  // ends before it starts is empty and no error.
  const Case cases[] = {
      {"", {"S-3", "S-1", "S-2", "S-4"}, "", ""},
      {"?to=2024-05-31", {"S-3", "S-1"}, "", "2024-05-31"},
      {"?from=2024-13-01&to=2024-05-31", {"S-3", "S-1"}, "", "2024-05-31"},
      {"?from=31/05/2024&to=2024-05-31", {"S-3", "S-1"}, "", "2024-05-31"},
      {"?from=2024-05-01T09:00&to=2024-05-31", {"S-3", "S-1"}, "2024-05-01T09:00", "2024-05-31"},
      {"?from=2024-06-01&to=2024-05-31", {}, "2024-06-01", "2024-05-31"},
  };
  for (const Case& c : cases) {
    const json body = ok(std::string("/api/v1/reports/sales-by-period") + c.query);
    std::vector<std::string> docs;
    for (const auto& d : column(body, "documentNo")) docs.push_back(d);
    EXPECT_EQ(docs, c.docs) << c.query;
    EXPECT_EQ(body["totalCount"], c.docs.size()) << c.query;
    EXPECT_EQ(body["summary"]["invoiceCount"], c.docs.size()) << c.query;
    EXPECT_EQ(body["summary"]["from"], c.from) << c.query;
    EXPECT_EQ(body["summary"]["to"], c.to) << c.query;
    if (c.docs.empty()) {
      // An empty report still sends an array and a zero total, not null.
      EXPECT_EQ(body["items"], json::array());
      EXPECT_EQ(body["summary"]["netTotal"], 0.0);
    }
  }
  // The row of a posted invoice without a customer, and its time in UTC.
  const json may = ok("/api/v1/reports/sales-by-period?to=2024-05-31");
  EXPECT_EQ(may["items"][0]["customerId"], 0);
  EXPECT_EQ(may["items"][0]["customerTxt"], "");
  EXPECT_EQ(may["items"][1]["customerTxt"], "Amal");
  // S-3 and S-1 give 40 + 10.
  EXPECT_EQ(may["summary"]["netTotal"], 50.0);
  EXPECT_TRUE(may["items"][0]["docDate"].get<std::string>().ends_with("Z"));

  // The single-day rule: no dates is today, shown in both texts.
  for (const char* path : {"/api/v1/reports/purchases-by-vendor", "/api/v1/reports/sales-by-item",
                           "/api/v1/reports/payment-methods-usage", "/api/v1/reports/treasury-movement"}) {
    // Without dates, these four reports cover only the current day, whereas the sales-by-period
    // report above starts with its oldest invoice.
    const json body = ok(path);
    EXPECT_EQ(body["summary"]["from"], today()) << path;
    EXPECT_EQ(body["summary"]["to"], today()) << path;
  }
}

// The names b, A and c are chosen so that a byte-wise sort, which puts capitals first, cannot be
// told from the expected order by A alone; the nets are uneven so that sorting by amount would
// show.
TEST_F(ReportHttp, TradeReportsCountPostedInvoicesOnly) {
  const int64_t b = party("C-b", "b"), a = party("C-A", "A"), c = party("C-c", "c");
  const int64_t gone = party("C-gone", "Gone Trading", true);
  sale("S-10", "2024-05-02 10:00:00", b, 100, 40);
  sale("S-11", "2024-05-03 10:00:00", b, 50, 50);
  sale("S-12", "2024-05-04 10:00:00", a, 7);
  sale("S-13", "2024-05-05 10:00:00", c, 9);
  sale("S-14", "2024-05-06 10:00:00", gone, 3);
  // An invoice without a customer counts in the period report but belongs to no party, so the
  // totals by customer are lower by 1000.
  sale("S-15", "2024-05-07 10:00:00", 0, 1000);
  for (const char* status : {"Draft", "Held", "Cancelled"})
    sale(std::string("X-") + status, "2024-05-08 10:00:00", a, 500, 0, status);
  sale("X-deleted", "2024-05-08 10:00:00", a, 500, 0, "Posted", true);

  const json period = ok("/api/v1/reports/sales-by-period?sortBy=netTotal&sortDir=desc");
  // The sort parameters are echoed but do not reorder the rows: they stay in date order, with 7
  // ahead of 9 and 1000 last.
  EXPECT_EQ(column(period, "documentNo"), (std::vector<json>{"S-10", "S-11", "S-12", "S-13", "S-14", "S-15"}));
  EXPECT_EQ(period["sortBy"], "netTotal");
  EXPECT_EQ(period["sortDir"], "desc");
  // 100 + 50 + 7 + 9 + 3 + 1000; the drafts, held, cancelled and deleted invoices of 500 add
  // nothing.
  EXPECT_EQ(period["summary"]["netTotal"], 1169.0);
  EXPECT_EQ(period["summary"]["paidTotal"], 90.0);
  // A deleted customer's invoice stays, with the id kept and the code left empty.
  EXPECT_EQ(period["items"][4]["customerId"], gone);
  EXPECT_EQ(period["items"][4]["customerCode"], "");
  // A direction that is not known falls back to asc.
  EXPECT_EQ(ok("/api/v1/reports/sales-by-period?sortDir=down")["sortDir"], "asc");
  // The search ignores case, so s-1 finds S-10 to S-15.
  EXPECT_EQ(ok("/api/v1/reports/sales-by-period?search=s-1")["totalCount"], 6);

  const json byCustomer = ok("/api/v1/reports/sales-by-customer");
  // The deleted party forms a group with an empty name, which sorts first.
  EXPECT_EQ(column(byCustomer, "partyTxt"), (std::vector<json>{"", "A", "b", "c"}));
  EXPECT_EQ(byCustomer["items"][0]["partyId"], gone);
  EXPECT_EQ(byCustomer["items"][2]["invoiceCount"], 2);
  EXPECT_EQ(byCustomer["items"][2]["netTotal"], 150.0);
  EXPECT_EQ(byCustomer["items"][2]["paidTotal"], 90.0);
  // Two invoices add up: 60 open on S-10 and 0 on S-11.
  EXPECT_EQ(byCustomer["items"][2]["creditTotal"], 60.0);
  EXPECT_EQ(byCustomer["summary"]["partyCount"], 4);
  EXPECT_EQ(byCustomer["summary"]["invoiceCount"], 5);
  // 150 + 7 + 9 + 3, without the 1000 that has no customer.
  EXPECT_EQ(byCustomer["summary"]["netTotal"], 169.0);
  EXPECT_EQ(byCustomer["summary"]["from"], "");
  // The name of a deleted party is hidden from the search as well, and document numbers are not
  // searched in this report.
  EXPECT_EQ(ok("/api/v1/reports/sales-by-customer?search=Gone")["totalCount"], 0);
  EXPECT_EQ(ok("/api/v1/reports/sales-by-customer?search=S-10")["totalCount"], 0);

  const int64_t v = party("V-1", "Vendor");
  purchase("P-1", "2024-05-02 10:00:00", v, "100.1234567");
  purchase("P-2", "2024-05-02 11:00:00", v, "5", "Draft");
  // Both purchase reports use the same names for the money fields, so one set of checks serves the
  // invoice row and the vendor row.
  for (const char* path : {"/api/v1/reports/purchases-by-period?from=2024-05-01&to=2024-05-31",
                           "/api/v1/reports/purchases-by-vendor?from=2024-05-01&to=2024-05-31"}) {
    const json body = ok(path);
    ASSERT_EQ(body["items"].size(), 1u) << path;
    // The seventh decimal is rounded away: 100.1234567 is stored as 100.123457. The draft of 5 is
    // not counted.
    EXPECT_EQ(body["items"][0]["netTotal"], 100.123457) << path;
    EXPECT_EQ(body["items"][0]["paidTotal"], 0.0) << path;
    // No payment is recorded on a purchase here, so the whole net total is reported as credit.
    EXPECT_EQ(body["items"][0]["creditTotal"], 100.123457) << path;
    EXPECT_EQ(body["summary"]["creditTotal"], 100.123457) << path;
    EXPECT_EQ(body["summary"]["paidTotal"], 0.0) << path;
  }
  EXPECT_EQ(ok("/api/v1/reports/purchases-by-period?to=2024-05-31")["items"][0]["vendorTxt"], "Vendor");
}

// Lines count when their kind is item in any case, their source id is above zero and their invoice
// is posted. The service line, the line with source 0 and the draft's line each miss one of these.
TEST_F(ReportHttp, SalesByItemSumsItemLinesPerItem) {
  const int64_t one = sale("S-1", "2024-05-02 10:00:00", 0, 10);
  const int64_t two = sale("S-2", "2024-05-03 10:00:00", 0, 10);
  const int64_t draft = sale("S-3", "2024-05-03 10:00:00", 0, 10, 0, "Draft");
  saleLine(one, "item", 7, "", "Tea", 1, 5);
  saleLine(one, "Item", 7, "", "Tea", 2, 10);
  saleLine(two, "ITEM", 7, "T-7", "Tea", 12, 60);
  saleLine(two, "Service", 8, "SV", "Delivery", 1, 3);
  saleLine(two, "item", 0, "NONE", "No source", 1, 3);
  saleLine(two, "item", 9, "C-9", "coffee", 1, 4);
  saleLine(draft, "item", 7, "T-7", "Tea", 100, 100);

  const json body = ok("/api/v1/reports/sales-by-item?from=2024-05-01&to=2024-05-31");
  // Names sort without regard to case; by bytes, Tea would precede coffee.
  EXPECT_EQ(column(body, "itemTxt"), (std::vector<json>{"coffee", "Tea"}));
  const json& tea = body["items"][1];
  EXPECT_EQ(tea["itemId"], 7);
  // Two of the three lines have no code, and the group still shows the one that does.
  EXPECT_EQ(tea["itemCode"], "T-7");
  // 1 + 2 + 12 = 15, and the totals give 5 + 10 + 60 = 75.
  EXPECT_EQ(tea["qty"], 15.0);
  EXPECT_EQ(tea["lineTotal"], 75.0);
  // Invoices are counted once each, though the first one has two tea lines.
  EXPECT_EQ(tea["invoiceCount"], 2);
  EXPECT_EQ(body["summary"]["itemCount"], 2);
  EXPECT_EQ(body["summary"]["qty"], 16.0);
  EXPECT_EQ(body["summary"]["lineTotal"], 79.0);
  // The parameter q works as the search, and case is ignored.
  EXPECT_EQ(ok("/api/v1/reports/sales-by-item?from=2024-05-01&to=2024-05-31&q=COFF")["totalCount"], 1);
}

TEST_F(ReportHttp, PeriodPagesCutOnlyTheRowsAndKeepTheSummary) {
  // The numbers N-00 to N-24 are one minute apart, so date order equals number order and the first
  // row of a page can be foretold.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 25) DO BEGIN "
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", \"salesInvoiceNetTotal\", "
      "\"salesInvoicePaidTotal\", \"salesInvoiceCreditTotal\", \"salesInvoiceStatus\") VALUES ('N-' || LPAD(:i, 2, "
      "'0'), DATEADD(:i MINUTE TO TIMESTAMP '2024-05-01 08:00:00'), 2, 1, 1, 'Posted'); i = i + 1; END END");
  struct Case {
    const char* query;
    size_t rows;
    const char* first;
    int page, pageSize;
  };
  // Page 3 of size 10 starts after 20 rows and holds the last 5; page 4 is empty but still answers
  // with its number. With all, the page size reported is the number of rows, or 1 when there are
  // none.
  const Case cases[] = {
      {"?page=3&pageSize=10", 5, "N-20", 3, 10},    {"?page=4&pageSize=10", 0, nullptr, 4, 10},
      {"?page=1&pageSize=7", 7, "N-00", 1, 7},      {"?all=yes", 25, "N-00", 1, 25},
      {"?all=yes&to=2023-01-01", 0, nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    const json body = ok(std::string("/api/v1/reports/sales-by-period") + c.query);
    ASSERT_EQ(body["items"].size(), c.rows) << c.query;
    // A null first marks the cases without rows, where there is no element 0 to read.
    if (c.first) {
      EXPECT_EQ(body["items"][0]["documentNo"], c.first) << c.query;
    }
    EXPECT_EQ(body["page"], c.page) << c.query;
    EXPECT_EQ(body["pageSize"], c.pageSize) << c.query;
    const bool none = std::string(c.query).find("2023") != std::string::npos;
    EXPECT_EQ(body["totalCount"], none ? 0 : 25) << c.query;
    // The summary covers the whole range and not the page: 25 invoices of 2 make 50, even on the
    // empty page 4.
    EXPECT_EQ(body["summary"]["netTotal"], none ? 0.0 : 50.0) << c.query;
    EXPECT_EQ(body["summary"]["creditTotal"], none ? 0.0 : 25.0) << c.query;
  }
  // These 9976 and the 25 above make 10001 invoices, which is too many for a request of all rows.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 9976) DO BEGIN "
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDate\", \"salesInvoiceNetTotal\", \"salesInvoiceStatus\") "
      "VALUES (TIMESTAMP '2024-05-02 08:00:00', 1, 'Posted'); i = i + 1; END END");
  EXPECT_EQ(refusal(get("/api/v1/reports/sales-by-period?all=yes")), "400 allTooLarge");
  // Only the request for everything is refused; the same data can still be read page by page, with
  // the full count.
  EXPECT_EQ(ok("/api/v1/reports/sales-by-period?pageSize=10")["totalCount"], 10001);
}

}  // namespace
}  // namespace qorvan::reports::testing

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/dbtime.hpp"
#include "invoice_writes_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The list filtered by a date range (in a branch, with a status) answers its
// total from the count kept per day: whole days summed, the days at the
// range's ends counted, so a range reads its page and those two days, not
// every invoice of it; the total follows other transactions' writes.
class SalesInvoiceDayCount : public testsupport::SalesWrites {
 protected:
  void SetUp() override {
    SalesWrites::SetUp();
    // 3,000 invoices 10 minutes apart over three weeks; every 4th of no
    // branch, every 13th deleted, every 17th of no date; statuses mixed.
    exec(
        "EXECUTE BLOCK (br BIGINT = ?) AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 3000) DO BEGIN "
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDate\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
        "\"salesInvoiceIsDeleted\") VALUES (IIF(MOD(:i, 17) = 0, NULL, DATEADD(:i * 10 MINUTE TO TIMESTAMP "
        "'2025-01-01 00:00:00')), IIF(MOD(:i, 4) = 0, NULL, :br), IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), "
        "MOD(:i, 13) = 0); i = i + 1; END END",
        {branch});
  }

  static db::Value at(const std::string& text) {
    const auto t = core::parseOptionalTimestamp(text);
    return t ? db::Value(core::LocalCivil(*t)) : db::Value();
  }
  int64_t counted(const std::string& from, const std::string& to, int64_t inBranch, const std::string& status) {
    return count(
        "SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND "
        "(CAST(? AS TIMESTAMP) IS NULL OR \"salesInvoiceDate\" >= ?) AND (CAST(? AS TIMESTAMP) IS NULL OR "
        "\"salesInvoiceDate\" <= ?) AND (CAST(? AS BIGINT) = 0 OR \"salesInvoiceBranchId\" = ?) AND "
        "(CAST(? AS VARCHAR(20)) = '' OR \"salesInvoiceStatus\" = ?)",
        {at(from), at(from), at(to), at(to), inBranch, inBranch, status, status});
  }

  struct Range {
    const char* from;
    const char* to;
  };
  static constexpr Range kRanges[] = {
      {"2025-01-03", "2025-01-15"},                    // whole days
      {"2025-01-03T10:35:00", "2025-01-15T17:45:00"},  // both ends within a day
      {"2025-01-05T06:00:00", ""},                     // from alone
      {"", "2025-01-12T06:00:00"},                     // to alone
      {"2025-01-07T01:00:00", "2025-01-07T23:00:00"},  // one day
      {"2025-01-10T12:00:00", "2025-01-11T12:00:00"},  // two days, none between
      {"2025-01-09", "2025-01-08"},                    // the wrong way round
      {"2024-12-01", "2025-03-01"},                    // past every invoice
  };

  // Every range in and out of the branch, with and without a status: the
  // total as the rows stand.
  void expectTotalsMatch(const std::string& after) {
    for (const auto& range : kRanges) {
      for (const int64_t inBranch : {int64_t{0}, branch}) {
        for (const std::string status : {"", "Posted"}) {
          SCOPED_TRACE(fmt::format("{}: {} .. {} branch {} status '{}'", after, range.from, range.to, inBranch, status));
          std::string query = "/api/v1/sales-invoices?sortBy=date&sortDir=desc";
          if (*range.from) query += fmt::format("&dateFrom={}", range.from);
          if (*range.to) query += fmt::format("&dateTo={}", range.to);
          if (inBranch) query += fmt::format("&branchId={}", inBranch);
          if (!status.empty()) query += "&status=" + status;
          auto r = get(query);
          ASSERT_EQ(r.status, 200) << r.res.body;
          EXPECT_EQ(r.json()["totalCount"], counted(range.from, range.to, inBranch, status));
        }
      }
    }
  }
};

TEST_F(SalesInvoiceDayCount, ARangeReadsItsPageAndItsEndsNotEveryInvoiceOfIt) {
  get("/api/v1/sales-invoices");  // the list's indexes and kept rows stand
  ASSERT_GT(counted("2025-01-03", "2025-01-18", branch, ""), 1400);
  for (const std::string& filter :
       {std::string(), fmt::format("&branchId={}", branch), fmt::format("&branchId={}&status=Posted", branch)}) {
    SCOPED_TRACE(filter);
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    auto r =
        get("/api/v1/sales-invoices?sortBy=date&sortDir=desc&dateFrom=2025-01-03T12:00:00&dateTo=2025-01-18" + filter);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["items"].size(), 50u);
    // A day holds 144 invoices; counting the range read over 2,000.
    EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice") - before, 600);
  }
}

TEST_F(SalesInvoiceDayCount, TotalFollowsOtherTransactionsWrites) {
  expectTotalsMatch("seeded");
  // Each write commits in a transaction of its own, outside the list's.
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDate\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\") "
      "VALUES (TIMESTAMP '2025-01-08 09:00:00', ?, 'Posted')",
      {branch});
  expectTotalsMatch("an insert");
  const int64_t moved = count(
      "SELECT MAX(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceBranchId\" = ? AND "
      "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND CAST(\"salesInvoiceDate\" AS DATE) = DATE '2025-01-10'",
      {branch});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceDate\" = TIMESTAMP '2025-01-04 23:59:00' WHERE \"salesInvoiceId\" = ?",
       {moved});
  expectTotalsMatch("a move to another day");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Draft' WHERE \"salesInvoiceId\" = ?", {moved});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE \"salesInvoiceId\" = ?", {moved - 1});
  expectTotalsMatch("a change of status");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = NULL WHERE \"salesInvoiceId\" = ?", {moved});
  expectTotalsMatch("a move out of the branch");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {moved - 1});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceDate\" = NULL WHERE \"salesInvoiceId\" = ?", {moved - 2});
  expectTotalsMatch("a deletion and a date taken away");
  // The folds of the kept rows change no total.
  app.background.drain();
  expectTotalsMatch("folded");
}

}  // namespace

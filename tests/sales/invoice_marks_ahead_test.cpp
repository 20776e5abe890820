#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "invoice_writes_fixture.hpp"
#include "sales/invoice_store.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The start's read-ahead keeps the page marks of the list by id, in each
// branch and whole, each way: the first page far down that a fresh process
// is asked reads from a mark, not every invoice before it; its pages stay
// those of the rows as they stand after another transaction's writes.
class SalesInvoiceMarksAhead : public testsupport::SalesWrites {
 protected:
  void SetUp() override {
    SalesWrites::SetUp();
    // 3,000 invoices, every 9th deleted, every 5th in a second branch.
    other = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    get("/api/v1/sales-invoices");  // the list's indexes and kept counts stand
    exec(
        "EXECUTE BLOCK (br BIGINT = ?, north BIGINT = ?) AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 3000) DO BEGIN "
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
        "\"salesInvoiceIsDeleted\", \"salesInvoiceDate\") VALUES ('MA-' || :i, IIF(MOD(:i, 5) = 0, :north, :br), "
        "'Draft', MOD(:i, 9) = 0, DATEADD(:i MINUTE TO TIMESTAMP '2025-03-01 00:00:00')); i = i + 1; END END",
        {branch, other});
    app.background.drain();
  }

  // Pages far down each way, in the session's branch and in the other, as
  // SQL orders the live invoices.
  int64_t expectDeepPages(const std::string& when) {
    int64_t most = 0;
    for (const int64_t inBranch : {branch, other}) {
      for (const std::string dir : {"desc", "asc"}) {
        std::vector<int64_t> all;
        db::Rows r = inst.db()->query(
            inst.ctx(),
            fmt::format("SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceIsDeleted\" IS DISTINCT "
                        "FROM TRUE AND \"salesInvoiceBranchId\" = ? ORDER BY \"salesInvoiceId\" {}",
                        dir),
            {inBranch});
        while (r.next()) all.push_back(r.get_int64(0));
        for (const int64_t page : {12, 30, 43}) {
          SCOPED_TRACE(fmt::format("{}: branch {} {} page {}", when, inBranch, dir, page));
          const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
          auto res =
              get(fmt::format("/api/v1/sales-invoices?branchId={}&sortDir={}&pageSize=50&page={}", inBranch, dir, page));
          most = std::max(most, testsupport::recordReads(inst.db(), "salesInvoice") - before);
          EXPECT_EQ(res.status, 200) << res.res.body;
          const json j = res.json();
          EXPECT_EQ(j["totalCount"], static_cast<int64_t>(all.size()));
          std::vector<int64_t> got;
          for (const auto& it : j["items"]) got.push_back(it["id"].get<int64_t>());
          const size_t from = std::min<size_t>((page - 1) * 50, all.size()),
                       to = std::min<size_t>(from + 50, all.size());
          EXPECT_EQ(got, std::vector<int64_t>(all.begin() + from, all.begin() + to));
        }
      }
    }
    return most;
  }

  int64_t other = 0;
};

TEST_F(SalesInvoiceMarksAhead, AFreshProcesssFirstDeepPageReadsFromTheMarksReadAhead) {
  for (const bool desc : {true, false}) sales::readSalesInvoiceMarksAhead(inst.ctx(), inst.db(), desc);
  // From the first row, page 43 of the branch read over 1,500 invoices.
  EXPECT_LT(expectDeepPages("read ahead"), 400);
  // Another transaction's writes: an insert, a move to the other branch, a
  // deletion; the pages follow them.
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\") "
      "VALUES ('MA-LATE', ?, 'Draft')",
      {branch});
  expectDeepPages("an insert");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE \"salesInvoiceDocumentNo\" = 'MA-1201'", {other});
  expectDeepPages("a move to the other branch");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceDocumentNo\" = 'MA-1502'");
  expectDeepPages("a deletion");
}

}  // namespace

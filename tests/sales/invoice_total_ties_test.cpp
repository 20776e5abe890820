#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/schema.hpp"
#include "invoice_writes_fixture.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Most invoices share one total (a shop's one price), and their records do
// not lie in id order: ids were given out of turn, as records fill the space
// of removed ones.
class SalesInvoiceTotalTies : public testsupport::SalesWrites {
 protected:
  static constexpr int kInvoices = 3000;

  void SetUp() override {
    SalesWrites::SetUp();
    other = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    get("/api/v1/sales-invoices");  // the list's indexes and kept counts stand
    // Record i holds id 1237 i mod 3001 (3001 is prime): every id once, in
    // no order. Every 7th totals 12.5, the others 69; every 9th deleted,
    // every 4th in the other branch, two in three posted.
    exec(fmt::format(
             "EXECUTE BLOCK (br BIGINT = ?, north BIGINT = ?) AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {}) DO "
             "BEGIN INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceDocumentNo\", "
             "\"salesInvoiceBranchId\", \"salesInvoiceStatus\", \"salesInvoiceIsDeleted\", \"salesInvoiceDate\", "
             "\"salesInvoiceNetTotal\") VALUES (MOD(:i * 1237, 3001), 'TT-' || :i, IIF(MOD(:i, 4) = 0, :north, :br), "
             "IIF(MOD(:i, 3) > 0, 'Posted', 'Draft'), MOD(:i, 9) = 0, "
             "DATEADD(:i MINUTE TO TIMESTAMP '2025-03-01 00:00:00'), IIF(MOD(:i, 7) = 0, 12.5, 69)); "
             "i = i + 1; END END",
             kInvoices),
         {branch, other});
    sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
    get("/api/v1/sales-invoices?search=TT-1");  // the text index fills
    app.background.drain();
  }

  // The live invoices under cond by total, ties by id.
  std::vector<int64_t> byTotal(const std::string& cond, const std::string& dir) {
    std::vector<int64_t> ids;
    for (db::Rows r =
             inst.db()->query(inst.ctx(), fmt::format("SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE "
                                                      "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE{} ORDER BY "
                                                      "COALESCE(\"salesInvoiceNetTotal\", 0) {}, \"salesInvoiceId\"",
                                                      cond, dir));
         r.next();)
      ids.push_back(r.get_int64(0));
    return ids;
  }

  // Pages 1.. past the last of query, one by one, each after the work the
  // one before it left (the walks that keep page marks); the ids in turn.
  std::vector<int64_t> paged(const std::string& query, int64_t pageSize, int64_t total) {
    std::vector<int64_t> ids;
    for (int64_t page = 1; page <= total / pageSize + 1; ++page) {
      const std::string target =
          fmt::format("/api/v1/sales-invoices?{}&sortBy=total&pageSize={}&page={}", query, pageSize, page);
      const auto r = get(target);
      EXPECT_EQ(r.status, 200) << target << r.res.body;
      const json body = r.json();
      EXPECT_EQ(body["totalCount"], total) << target;
      for (const auto& i : body["items"]) ids.push_back(i["id"].get<int64_t>());
      app.background.drain();
    }
    return ids;
  }

  int64_t other = 0;
};

struct Listed {
  std::string query, cond;
};

// Paged from the first page to past the last, near pages read from the
// first row and far ones from marks (or the text index), every way the
// screen combines them: the pages hold each invoice once, ties by id.
TEST_F(SalesInvoiceTotalTies, PagesOneByOneHoldTheWholeSortOnceTiesById) {
  const std::string posted = " AND \"salesInvoiceStatus\" = 'Posted'";
  const std::string inBranch = fmt::format(" AND \"salesInvoiceBranchId\" = {}", branch);
  const std::string tt1 =
      " AND (\"salesInvoiceDocumentNo\" CONTAINING 'TT-1' OR \"salesInvoiceExternalRef\" CONTAINING 'TT-1' OR "
      "\"salesInvoiceCustomerTxt\" CONTAINING 'TT-1' OR \"salesInvoiceCustomerPhone1\" CONTAINING 'TT-1' OR "
      "\"salesInvoiceCustomerPhone2\" CONTAINING 'TT-1')";
  const Listed lists[] = {{"x=1", ""},
                          {fmt::format("branchId={}", branch), inBranch},
                          {"status=Posted", posted},
                          {fmt::format("status=Posted&branchId={}", branch), posted + inBranch},
                          {"search=TT-1", tt1},
                          {fmt::format("search=TT-1&branchId={}", branch), tt1 + inBranch},
                          {"search=TT", ""}};
  for (const std::string dir : {"asc", "desc"}) {
    for (const Listed& l : lists) {
      const std::vector<int64_t> all = byTotal(l.cond, dir);
      EXPECT_EQ(paged(l.query + "&sortDir=" + dir, 50, static_cast<int64_t>(all.size())), all) << l.query << " " << dir;
    }
  }
}

// A page far down a long run of one total reads from a mark near it (the
// start's read-ahead's, or those the list's first far page kept), not from
// the run's first row; after another transaction's writes (an insert into
// the run, a total changed, a deletion) the pages are the rows as they stand.
TEST_F(SalesInvoiceTotalTies, AFarPageInALongRunOfOneTotalReadsFromAMark) {
  for (const bool desc : {true, false}) sales::readSalesInvoiceSortMarksAhead(inst.ctx(), inst.db(), desc);
  const std::string inBranch = fmt::format(" AND \"salesInvoiceBranchId\" = {}", branch);
  const Listed lists[] = {{"x=1", ""},
                          {fmt::format("branchId={}", branch), inBranch},
                          {"status=Posted", " AND \"salesInvoiceStatus\" = 'Posted'"}};
  const auto expectFarPages = [&](const std::string& when) -> int64_t {
    int64_t most = 0;
    for (const std::string dir : {"asc", "desc"}) {
      for (const Listed& l : lists) {
        const std::vector<int64_t> all = byTotal(l.cond, dir);
        // Deep in the run of 69: near the end ascending, the start descending.
        for (const int64_t page : {static_cast<int64_t>(all.size()) / 50 - 2, int64_t{9}}) {
          const std::string target =
              fmt::format("/api/v1/sales-invoices?{}&sortBy=total&sortDir={}&pageSize=50&page={}", l.query, dir, page);
          // The status's list has no read-ahead: its first far page keeps
          // the marks the second reads from.
          get(target);
          app.background.drain();
          std::optional<testsupport::HeldBackground> held(std::in_place, app.background);
          const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
          const auto r = get(target);
          most = std::max(most, testsupport::recordReads(inst.db(), "salesInvoice") - before);
          held.reset();
          EXPECT_EQ(r.status, 200) << r.res.body;
          const json body = r.json();
          EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size())) << when << target;
          std::vector<int64_t> got;
          for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
          const size_t from = static_cast<size_t>((page - 1) * 50);
          EXPECT_EQ(got,
                    std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                         all.begin() + static_cast<std::ptrdiff_t>(std::min(from + 50, all.size()))))
              << when << " " << target;
        }
      }
    }
    return most;
  };
  // From the run's first row these pages read over 1,500 invoices.
  EXPECT_LT(expectFarPages("read ahead"), 500);
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceId\", \"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", "
      "\"salesInvoiceStatus\", \"salesInvoiceNetTotal\") VALUES (1500000, 'TT-LATE', ?, 'Posted', 69)",
      {branch});
  expectFarPages("an insert into the run");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceNetTotal\" = 12.5 WHERE \"salesInvoiceDocumentNo\" = 'TT-1201'");
  expectFarPages("a total changed");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceDocumentNo\" = 'TT-1502'");
  expectFarPages("a deletion");
}

// A small branch's page reads that branch's invoices, not every invoice
// before it in the list's order: a shop of many branches lists one at a
// time. The rows are those SQL orders.
TEST_F(SalesInvoiceTotalTies, ABranchsPageReadsItsOwnInvoices) {
  struct Sort {
    const char* query;
    const char* order;
  };
  const Sort sorts[] = {{"sortDir=desc", "\"salesInvoiceId\" DESC"},
                        {"sortDir=asc", "\"salesInvoiceId\" ASC"},
                        {"sortBy=date&sortDir=desc", "\"salesInvoiceDate\" DESC"},
                        {"sortBy=documentNo&sortDir=asc", "\"salesInvoiceDocumentNo\" ASC"},
                        {"sortBy=total&sortDir=asc", "COALESCE(\"salesInvoiceNetTotal\", 0) ASC, \"salesInvoiceId\""}};
  for (const Sort& s : sorts) {
    std::vector<int64_t> all;
    for (db::Rows r = inst.db()->query(inst.ctx(),
                                       fmt::format("SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE "
                                                   "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND "
                                                   "\"salesInvoiceBranchId\" = ? ORDER BY {}",
                                                   s.order),
                                       {other});
         r.next();)
      all.push_back(r.get_int64(0));
    ASSERT_GT(all.size(), 500u);
    for (const int64_t page : {1, 9}) {
      const std::string target =
          fmt::format("/api/v1/sales-invoices?branchId={}&{}&pageSize=50&page={}", other, s.query, page);
      // What the page queues (the walks that keep marks) reads beside it.
      std::optional<testsupport::HeldBackground> held(std::in_place, app.background);
      const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
      const auto r = get(target);
      const int64_t read = testsupport::recordReads(inst.db(), "salesInvoice") - before;
      held.reset();
      app.background.drain();
      ASSERT_EQ(r.status, 200) << r.res.body;
      const json body = r.json();
      std::vector<int64_t> got;
      for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
      const auto from = all.begin() + (page - 1) * 50;
      EXPECT_EQ(got, std::vector<int64_t>(from, from + 50)) << target;
      // The branch holds a quarter of the invoices: the others before page
      // 9 are over 1,200 more.
      EXPECT_LT(read, (page * 50) * 3 / 2 + 100) << target;
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/schema.hpp"
#include "invoice_writes_fixture.hpp"
#include "sales/invoice_store.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The sorts whose marks the start reads ahead: the list's key and SQL's order.
struct Sort {
  const char* key;
  const char* order;
};
const Sort sorts[] = {{"date", "\"salesInvoiceDate\""},
                      {"total", "COALESCE(\"salesInvoiceNetTotal\", 0)"},
                      {"documentNo", "\"salesInvoiceDocumentNo\""}};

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

  // The live invoices' ids as SQL orders them under cond.
  std::vector<int64_t> liveIds(const std::string& cond, const std::string& order, db::Params p = {}) {
    std::vector<int64_t> all;
    for (db::Rows r = inst.db()->query(inst.ctx(),
                                       fmt::format("SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE "
                                                   "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE{} ORDER BY {}",
                                                   cond, order),
                                       p);
         r.next();)
      all.push_back(r.get_int64(0));
    return all;
  }

  // Page `page` of 50 of the list asked by query: its total and rows those
  // of all; answers the invoices it read.
  int64_t expectPage(const std::string& query, const std::vector<int64_t>& all, int64_t page) {
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    auto res = get(fmt::format("/api/v1/sales-invoices?{}&pageSize=50&page={}", query, page));
    const int64_t read = testsupport::recordReads(inst.db(), "salesInvoice") - before;
    EXPECT_EQ(res.status, 200) << res.res.body;
    const json j = res.json();
    EXPECT_EQ(j["totalCount"], static_cast<int64_t>(all.size()));
    std::vector<int64_t> got;
    for (const auto& it : j["items"]) got.push_back(it["id"].get<int64_t>());
    const size_t from = std::min<size_t>((page - 1) * 50, all.size()), to = std::min<size_t>(from + 50, all.size());
    EXPECT_EQ(got, std::vector<int64_t>(all.begin() + from, all.begin() + to));
    return read;
  }

  // Pages far down each way, in the session's branch and in the other, as
  // SQL orders the live invoices.
  int64_t expectDeepPages(const std::string& when) {
    int64_t most = 0;
    for (const int64_t inBranch : {branch, other}) {
      for (const std::string dir : {"desc", "asc"}) {
        const std::vector<int64_t> all =
            liveIds(" AND \"salesInvoiceBranchId\" = ?", "\"salesInvoiceId\" " + dir, {inBranch});
        for (const int64_t page : {12, 30, 43}) {
          SCOPED_TRACE(fmt::format("{}: branch {} {} page {}", when, inBranch, dir, page));
          most = std::max(most, expectPage(fmt::format("branchId={}&sortDir={}", inBranch, dir), all, page));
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

namespace {

// The start's read-ahead also keeps the marks of the whole list by date,
// total and number, each way: a fresh process's first page far down in
// those sorts reads from a mark; its pages follow another transaction's
// writes.
TEST_F(SalesInvoiceMarksAhead, AFreshProcesssFirstDeepPageInAnotherSortReadsFromTheMarksReadAhead) {
  // Totals that differ and do not follow the ids.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceNetTotal\" = MOD(\"salesInvoiceId\" * 7, 100003)");
  // The server's start makes the date's ascending index (with the branch).
  static constexpr db::QueryIndex kByDate[] = {
      {"IX_salesInvoice_date_branch", "salesInvoice", {"salesInvoiceDate", "salesInvoiceBranchId"}}};
  db::ensureQueryIndexes(inst.ctx(), inst.db(), kByDate);
  for (const bool desc : {true, false}) sales::readSalesInvoiceSortMarksAhead(inst.ctx(), inst.db(), desc);
  const auto expectDeepPages = [&](const std::string& when) {
    int64_t most = 0;
    for (const auto& s : sorts) {
      for (const std::string dir : {"desc", "asc"}) {
        const std::vector<int64_t> all = liveIds("", std::string(s.order) + " " + dir);
        for (const int64_t page : {30, 54}) {
          SCOPED_TRACE(fmt::format("{}: {} {} page {}", when, s.key, dir, page));
          most = std::max(most, expectPage(fmt::format("sortBy={}&sortDir={}", s.key, dir), all, page));
        }
      }
    }
    return most;
  };
  // From the first row, page 54 read over 2,600 invoices.
  EXPECT_LT(expectDeepPages("read ahead"), 400);
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
      "\"salesInvoiceNetTotal\", \"salesInvoiceDate\") VALUES ('MA-LATE', ?, 'Draft', 1500.5, "
      "TIMESTAMP '2025-03-02 00:00:30')",
      {branch});
  expectDeepPages("an insert");
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceNetTotal\" = 2, \"salesInvoiceDocumentNo\" = 'MA-0', "
      "\"salesInvoiceDate\" = TIMESTAMP '2025-01-01 00:00:00' WHERE \"salesInvoiceDocumentNo\" = 'MA-1201'");
  expectDeepPages("a change of every sorted column");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceDocumentNo\" = 'MA-1502'");
  expectDeepPages("a deletion");
}

}  // namespace

namespace {

// The read-ahead of the list by id also keeps each status's marks, in each
// branch and whole, for the statuses the kept count holds many invoices of
// (two in three invoices posted here).
TEST_F(SalesInvoiceMarksAhead, AFreshProcesssFirstDeepPageOfAStatusReadsFromTheMarksReadAhead) {
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Posted' WHERE MOD(\"salesInvoiceId\", 3) > 0");
  app.background.drain();
  for (const bool desc : {true, false}) sales::readSalesInvoiceMarksAhead(inst.ctx(), inst.db(), desc);
  const auto expectDeepPages = [&](const std::string& when) {
    int64_t most = 0;
    for (const int64_t inBranch : {int64_t{0}, branch}) {
      for (const std::string dir : {"desc", "asc"}) {
        const std::vector<int64_t> all =
            inBranch ? liveIds(" AND \"salesInvoiceStatus\" = 'Posted' AND \"salesInvoiceBranchId\" = ?",
                               "\"salesInvoiceId\" " + dir, {inBranch})
                     : liveIds(" AND \"salesInvoiceStatus\" = 'Posted'", "\"salesInvoiceId\" " + dir);
        // The middle: a walk from either end passes half the list.
        const int64_t page = static_cast<int64_t>(all.size()) / 100;
        SCOPED_TRACE(fmt::format("{}: branch {} {} page {}", when, inBranch, dir, page));
        const std::string query = fmt::format("status=Posted&sortDir={}", dir);
        most = std::max(most, expectPage(inBranch ? fmt::format("{}&branchId={}", query, inBranch) : query, all, page));
      }
    }
    return most;
  };
  // Walked from the nearer end, these pages read over 1,000 invoices; from a
  // mark, at most a stretch between two marks and the page.
  EXPECT_LT(expectDeepPages("read ahead"), 700);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Draft' WHERE \"salesInvoiceDocumentNo\" = 'MA-1201'");
  expectDeepPages("a status changed");
}

}  // namespace

namespace {

// With many branches the start's read-ahead reads each invoice a few times,
// not once for every branch and status: the lists of a branch or a status
// pass every invoice (no index leads with them). The marks it keeps still
// serve the first deep pages of the big lists, whole, per status and in the
// big branch, in every sort, and those pages stay the rows SQL orders.
class SalesInvoiceMarksAheadBranches : public SalesInvoiceMarksAhead {
 protected:
  static constexpr int kInvoices = 6000;

  // Not the 3,000 invoices of the read-ahead's other tests.
  void SetUp() override {
    testsupport::SalesWrites::SetUp();
    for (int i = 0; i < 20; ++i) {
      small.push_back(id("INSERT INTO \"branch\" (\"branchTxt\") VALUES (?) RETURNING \"branchId\"",
                         {fmt::format("Branch {}", i)}));
    }
    get("/api/v1/sales-invoices");  // the list's indexes and kept counts stand
    // Half in the session's branch, the rest over twenty small ones; two in
    // three posted, every 11th deleted; totals that do not follow the ids.
    exec(fmt::format(
             "EXECUTE BLOCK (br BIGINT = ?, lo BIGINT = ?) AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {}) DO BEGIN "
             "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", "
             "\"salesInvoiceStatus\", \"salesInvoiceIsDeleted\", \"salesInvoiceDate\", \"salesInvoiceNetTotal\") "
             "VALUES ('MB-' || :i, IIF(MOD(:i, 2) = 0, :br, :lo + MOD(:i / 2, 20)), "
             "IIF(MOD(:i, 3) > 0, 'Posted', 'Draft'), MOD(:i, 11) = 0, "
             "DATEADD(:i MINUTE TO TIMESTAMP '2025-03-01 00:00:00'), MOD(:i * 7919, 100003)); i = i + 1; END END",
             kInvoices),
         {branch, small.front()});
    app.background.drain();
  }

  // The page of 50 in the middle of the list.
  int64_t expectMiddlePage(const std::string& query, const std::vector<int64_t>& all) {
    SCOPED_TRACE(query);
    return expectPage(query, all, static_cast<int64_t>(all.size()) / 100 + 1);
  }

  // The big lists' middle pages: by id whole, posted, in the session's
  // branch and posted there; by date, total and number whole and in the
  // session's branch; each way. Answers the most invoices one read.
  int64_t expectBigLists(const std::string& when) {
    SCOPED_TRACE(when);
    const std::string br = fmt::format(" AND \"salesInvoiceBranchId\" = {}", branch);
    const std::string posted = " AND \"salesInvoiceStatus\" = 'Posted'";
    struct List {
      std::string query, cond;
    };
    const List byId[] = {{"x=1", ""},
                         {"status=Posted", posted},
                         {fmt::format("branchId={}", branch), br},
                         {fmt::format("status=Posted&branchId={}", branch), posted + br}};
    int64_t most = 0;
    for (const std::string dir : {"desc", "asc"}) {
      for (const auto& l : byId) {
        most =
            std::max(most, expectMiddlePage(l.query + "&sortDir=" + dir, liveIds(l.cond, "\"salesInvoiceId\" " + dir)));
      }
      for (const auto& s : sorts) {
        for (const auto& l : {List{"x=1", ""}, List{fmt::format("branchId={}", branch), br}}) {
          most = std::max(most, expectMiddlePage(fmt::format("{}&sortBy={}&sortDir={}", l.query, s.key, dir),
                                                 liveIds(l.cond, std::string(s.order) + " " + dir)));
        }
      }
    }
    return most;
  }

  std::vector<int64_t> small;
};

TEST_F(SalesInvoiceMarksAheadBranches, ReadsEachInvoiceAFewTimesAndServesTheBigListsFirstDeepPages) {
  static constexpr db::QueryIndex kByDate[] = {
      {"IX_salesInvoice_date_branch", "salesInvoice", {"salesInvoiceDate", "salesInvoiceBranchId"}}};
  db::ensureQueryIndexes(inst.ctx(), inst.db(), kByDate);
  const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice", true);
  for (const bool desc : {true, false}) {
    sales::readSalesInvoiceMarksAhead(inst.ctx(), inst.db(), desc);
    sales::readSalesInvoiceSortMarksAhead(inst.ctx(), inst.db(), desc);
  }
  // Each way, one walk by id and one per sort: eight reads of each invoice.
  // A walk per branch and status read over 200 of each.
  EXPECT_LT(testsupport::recordReads(inst.db(), "salesInvoice", true) - before, 10 * kInvoices);
  // From the first row, or from the nearer end, these pages read over 1,400
  // invoices; from a mark, at most a stretch between two marks and the page.
  EXPECT_LT(expectBigLists("read ahead"), 700);

  // Another transaction's writes: the pages follow them.
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
      "\"salesInvoiceNetTotal\", \"salesInvoiceDate\") VALUES ('MB-LATE', ?, 'Posted', 1500.5, "
      "TIMESTAMP '2025-03-02 00:00:30')",
      {branch});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE \"salesInvoiceDocumentNo\" = 'MB-1202'",
       {small.back()});
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceDocumentNo\" = 'MB-1502'");
  expectBigLists("after writes");
}

// The small branches' lists are left to their first deep page, which reads
// them as before: the same rows.
TEST_F(SalesInvoiceMarksAheadBranches, ASmallBranchsDeepPageIsItsRowsInSQLOrder) {
  for (const bool desc : {true, false}) sales::readSalesInvoiceMarksAhead(inst.ctx(), inst.db(), desc);
  for (const std::string dir : {"desc", "asc"}) {
    for (const int64_t b : {small.front(), small.back()}) {
      const auto all = liveIds(fmt::format(" AND \"salesInvoiceBranchId\" = {}", b), "\"salesInvoiceId\" " + dir);
      expectMiddlePage(fmt::format("branchId={}&sortDir={}", b, dir), all);
    }
  }
}

}  // namespace

namespace {

// A list few invoices are in, far from its end but near its start: its
// first such page reads from the first row and has the list walked in the
// background, so the next reads from a mark; its pages stay the rows SQL
// orders, also after another transaction's writes.
TEST_F(SalesInvoiceMarksAheadBranches, ASparseListsPageNearItsStartReadsFromAMarkAfterItsFirst) {
  const int64_t sparse = small.back();
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE MOD(\"salesInvoiceId\", 10) = 3", {sparse});
  app.background.drain();
  const std::string br = fmt::format(" AND \"salesInvoiceBranchId\" = {}", sparse);
  struct Order {
    const char* query;
    const char* order;
  };
  static const Order orders[] = {{"sortDir=desc", "\"salesInvoiceId\" DESC"},
                                 {"sortDir=asc", "\"salesInvoiceId\" ASC"},
                                 {"sortBy=total&sortDir=asc", "COALESCE(\"salesInvoiceNetTotal\", 0) ASC"},
                                 {"sortBy=date&sortDir=desc", "\"salesInvoiceDate\" DESC"}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.query);
    const std::string query = fmt::format("branchId={}&{}", sparse, o.query);
    const int64_t first = expectPage(query, liveIds(br, o.order), 9);
    app.background.drain();
    // From the first row over 3,000 invoices; from the mark at 256, half.
    EXPECT_LT(expectPage(query, liveIds(br, o.order), 9), first * 2 / 3);
  }
  exec(
      "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
      "\"salesInvoiceNetTotal\", \"salesInvoiceDate\") VALUES ('MB-LATE', ?, 'Posted', 1500.5, "
      "TIMESTAMP '2025-03-02 00:00:30')",
      {sparse});
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = "
      "(SELECT MIN(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceBranchId\" = ?)",
      {sparse});
  for (const auto& o : orders) {
    SCOPED_TRACE(fmt::format("after writes: {}", o.query));
    expectPage(fmt::format("branchId={}&{}", sparse, o.query), liveIds(br, o.order), 9);
  }
}

}  // namespace

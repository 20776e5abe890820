// A purchase order search sorted by the vendor's name whose matches are few
// for the page (under a rare status, or a page far down): every page, each
// way, as the whole match sorted by the name with ties by id; vendors
// sharing a name, deleted vendors and orders of none among them; writes of
// other transactions in the next page; and a page reads its rows, not the
// orders of every vendor the search names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "purchases/purchase_fixture.hpp"
#include "purchases/purchase_orders.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

class OrderVendorSearchedPagesHttp : public PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    ensurePurchaseOrderListIndexes(inst.ctx(), inst.db());
    const auto vendorNamed = [&](const char* name, int type = 1) {
      return id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, ?) RETURNING \"accountId\"",
                {std::string(name), type});
    };
    // Two vendors of one name (of two types), one whose name alone
    // matches, one deleted.
    kilo = vendorNamed("Kilo 10");
    kilo2 = vendorNamed("Kilo 10", 3);
    omega = vendorNamed("Omega 10 Co");
    gone = vendorNamed("Gone 10");
    exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {gone});
    // 10000 orders over the vendors and none, one in 400 Closed (two more
    // matching by number), one in 50 deleted, a third in the branch.
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 10000) DO BEGIN "
        "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderExternalRef\", "
        "\"purchaseOrderVendorId\", \"purchaseOrderStatus\", \"purchaseOrderTotal\", \"purchaseOrderIsDeleted\", "
        "\"purchaseOrderBranchId\") "
        "VALUES ('PO-' || LPAD(:i, 5, '0'), 'Q-' || :i, DECODE(MOD(:i, 7), 0, {0}, 1, {1}, 2, {2}, 3, {3}, 4, {4}, "
        "5, {5}, NULL), IIF(MOD(:i, 400) = 7 OR :i IN (2100, 5010), 'Closed', DECODE(MOD(:i, 3), 0, 'Draft', "
        "1, 'Confirmed', 'Cancelled')), 10, MOD(:i, 50) = 0, IIF(MOD(:i, 3) = 1, {6}, NULL)); i = i + 1; END END",
        vendor, otherVendor, kilo, kilo2, omega, gone, branch));
    ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseOrderSearchCounts(inst.ctx(), inst.db());
    // The kept counts' bases are written, and the text index taken up,
    // before the pages are read.
    ASSERT_EQ(get("/api/v1/purchase-orders?sortBy=vendor&search=10").status, 200);
    app.background.drain();
  }

  struct Paged {
    std::string search, status;
    int64_t pageSize;
    std::vector<int64_t> pages;
    bool inBranch = false;
  };
  // The page of the whole match: by the live vendor's name, ties by id.
  std::vector<int64_t> wholeSortPage(const Paged& p, const std::string& dir, int64_t pageSize, int64_t page) {
    std::vector<int64_t> out;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        fmt::format("SELECT FIRST {} SKIP {} o.\"purchaseOrderId\" FROM \"purchaseOrder\" o LEFT JOIN \"account\" v "
                    "ON v.\"accountId\" = o.\"purchaseOrderVendorId\" AND v.\"accountIsDeleted\" IS DISTINCT FROM "
                    "TRUE WHERE o.\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE{} AND "
                    "(o.\"purchaseOrderDocumentNo\" CONTAINING ? OR o.\"purchaseOrderExternalRef\" CONTAINING ? OR "
                    "v.\"accountTxt\" CONTAINING ?) ORDER BY v.\"accountTxt\" {}, o.\"purchaseOrderId\"",
                    pageSize, (page - 1) * pageSize,
                    (p.status.empty() ? "" : " AND o.\"purchaseOrderStatus\" = '" + p.status + "'") +
                        (p.inBranch ? " AND o.\"purchaseOrderBranchId\" = " + std::to_string(branch) : ""),
                    dir),
        {p.search, p.search, p.search});
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }
  int64_t matches(const Paged& p) { return static_cast<int64_t>(wholeSortPage(p, "asc", 100000, 1).size()); }

  void expectPagesAsTheWholeSort(const Paged& p, const std::string& when) {
    const int64_t total = matches(p);
    for (const char* dir : {"asc", "desc"}) {
      for (const int64_t page : p.pages) {
        const std::string target =
            fmt::format("/api/v1/purchase-orders?search={}&status={}&sortBy=vendor&sortDir={}&pageSize={}&page={}{}",
                        p.search, p.status, dir, p.pageSize, page,
                        p.inBranch ? "&branchId=" + std::to_string(branch) : "");
        SCOPED_TRACE(when + ": " + target);
        const auto r = get(target);
        ASSERT_EQ(r.status, 200) << r.res.body;
        const json body = r.json();
        EXPECT_EQ(body["totalCount"], total);
        std::vector<int64_t> got;
        for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
        EXPECT_EQ(got, wholeSortPage(p, dir, p.pageSize, page));
      }
    }
  }

  int64_t kilo = 0, kilo2 = 0, omega = 0, gone = 0;
};

// The rare status: a few matches of each vendor (the named ones' orders,
// the others' by number); a number of few orders; far down with no
// status: thousands of matches, whole vendors skipped before the page.
const std::vector<int64_t> kEveryPage{1, 2, 3, 4, 5};
const std::vector<int64_t> kFarPages{21, 22, 26, 27, 28, 40};

TEST_F(OrderVendorSearchedPagesHttp, PagesAsTheWholeMatchSortedByNameThenId) {
  const Paged cases[] = {{"10", "Closed", 5, kEveryPage},      {"kilo", "Closed", 3, kEveryPage},
                         {"PO-0123", "", 3, {1, 2, 3, 4}},     {"10", "", 100, kFarPages},
                         {"10", "Closed", 2, {1, 2, 3}, true}, {"10", "", 20, {16, 25, 50, 72, 73, 80}, true}};
  for (const Paged& p : cases) expectPagesAsTheWholeSort(p, "seeded");
}

TEST_F(OrderVendorSearchedPagesHttp, WritesOfOtherTransactionsAreInTheNextPage) {
  const Paged closed{"10", "Closed", 5, kEveryPage};
  const Paged far{"10", "", 100, {21, 27}};
  const Paged branchFar{"10", "", 20, {30, 50}, true};
  const Paged draft{"", "Draft", 40, {1, 2, 30, 60}};
  const Paged branchConfirmed{"", "Confirmed", 40, {1, 3, 30}, true};
  struct Write {
    const char* what;
    std::string sql;
    std::vector<db::Value> params;
  };
  const Write writes[] = {
      {"an order of a named vendor saved",
       "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderVendorId\", "
       "\"purchaseOrderStatus\") VALUES ('W-1', ?, 'Closed')",
       {omega}},
      {"an order matching by its reference saved",
       "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderExternalRef\", "
       "\"purchaseOrderVendorId\", \"purchaseOrderStatus\") VALUES ('W-2', 'R-10', ?, 'Closed')",
       {vendor}},
      {"an order moved to the status",
       "UPDATE \"purchaseOrder\" SET \"purchaseOrderStatus\" = 'Closed' WHERE \"purchaseOrderDocumentNo\" = 'PO-00030'",
       {}},
      {"a vendor renamed in", "UPDATE \"account\" SET \"accountTxt\" = 'Al Noor 10' WHERE \"accountId\" = ?", {vendor}},
      {"one of a name renamed out", "UPDATE \"account\" SET \"accountTxt\" = 'Kilo 11' WHERE \"accountId\" = ?", {kilo2}},
      {"an order deleted",
       "UPDATE \"purchaseOrder\" SET \"purchaseOrderIsDeleted\" = TRUE WHERE \"purchaseOrderId\" = (SELECT "
       "MIN(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderVendorId\" = ? AND "
       "\"purchaseOrderStatus\" = 'Closed')",
       {kilo}},
      {"a named vendor deleted", "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {omega}},
  };
  for (const Write& w : writes) {
    exec(w.sql, w.params);
    expectPagesAsTheWholeSort(closed, w.what);
    expectPagesAsTheWholeSort(far, w.what);
    expectPagesAsTheWholeSort(branchFar, w.what);
    expectPagesAsTheWholeSort(draft, w.what);
    expectPagesAsTheWholeSort(branchConfirmed, w.what);
    app.background.drain();
  }
}

// Paged from the first page to past the last, each way, the pages of a
// dense search and of a status (in a branch too) together hold every
// order once, in the whole sort's order: the near pages and the far ones
// break ties alike.
TEST_F(OrderVendorSearchedPagesHttp, PagesOneByOneHoldTheWholeSortOnce) {
  const Paged cases[] = {{"10", "", 250, {}}, {"", "Draft", 200, {}}, {"", "Confirmed", 150, {}, true}};
  for (const Paged& p : cases) {
    const std::vector<int64_t> asc = wholeSortPage(p, "asc", 100000, 1);
    ASSERT_GT(asc.size(), 1000u);
    for (const char* dir : {"asc", "desc"}) {
      std::vector<int64_t> got;
      for (int64_t page = 1; page <= static_cast<int64_t>(asc.size()) / p.pageSize + 1; ++page) {
        const std::string target =
            fmt::format("/api/v1/purchase-orders?search={}&status={}&sortBy=vendor&sortDir={}&pageSize={}&page={}{}",
                        p.search, p.status, dir, p.pageSize, page,
                        p.inBranch ? "&branchId=" + std::to_string(branch) : "");
        const auto r = get(target);
        ASSERT_EQ(r.status, 200) << target << r.res.body;
        const json body = r.json();
        for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
      }
      EXPECT_EQ(got, wholeSortPage(p, dir, 100000, 1)) << p.search << " " << p.status << " " << dir;
    }
  }
}

TEST_F(OrderVendorSearchedPagesHttp, APageReadsItsRowsNotTheNamedVendorsOrders) {
  // The named vendors hold thousands of orders; the search under the rare
  // status matches a dozen (the numbers holding "10", some hundreds, are
  // read), the number ten.
  struct Read {
    std::string query;
    int64_t reads;
  };
  const Read reads[] = {
      {"search=10&status=Closed&sortBy=vendor&sortDir=asc&pageSize=5", 1000},
      {"search=10&status=Closed&sortBy=vendor&sortDir=desc&pageSize=5&page=2", 1000},
      {"search=kilo&status=Closed&sortBy=vendor&sortDir=desc&pageSize=3&page=2", 150},
      // A number that ten orders hold, of vendors of
      // thousands: what the text index names.
      {"search=PO-0123&sortBy=vendor&sortDir=desc&pageSize=3&page=2", 400},
      {"search=PO-0123&sortBy=vendor&sortDir=asc&pageSize=3", 400},
      // Thousands of orders match: the page's, down the
      // vendors' indexes.
      {"search=10&sortBy=vendor&sortDir=asc&pageSize=20&page=3", 400},
      {"search=10&sortBy=vendor&sortDir=desc&pageSize=20", 400},
      {"status=Draft&sortBy=vendor&sortDir=asc&pageSize=20&page=4", 300},
      {"status=Draft&sortBy=vendor&sortDir=desc&pageSize=20", 300},
      // In the branch, the groups before the page counted.
      {"status=Confirmed&sortBy=vendor&sortDir=desc&pageSize=20&branchId=" + std::to_string(branch), 300},
      {"status=Confirmed&sortBy=vendor&sortDir=asc&pageSize=20&page=3&branchId=" + std::to_string(branch), 1500}};
  for (const Read& r : reads) {
    ASSERT_EQ(get("/api/v1/purchase-orders?" + r.query).status, 200);
    app.background.drain();
    testsupport::HeldBackground held(app.background);
    const int64_t before = ts::recordReads(inst.db(), "purchaseOrder", true);
    const json body = get("/api/v1/purchase-orders?" + r.query).json();
    const int64_t read = ts::recordReads(inst.db(), "purchaseOrder", true) - before;
    EXPECT_FALSE(body["items"].empty()) << r.query;
    EXPECT_LT(read, r.reads) << r.query;
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing

// The purchase invoices and returns sorted by their vendor's name, searched
// or filtered: paged one by one from the first page to past the last, each
// way, the pages hold every match once; a search's pages break ties by id
// on every page (its near pages down the name index, its far ones through
// the text index), with vendors sharing a name and records that lie out of
// id order (some deleted, others written into their space); and a near
// page reads about its own rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "purchases/purchase_fixture.hpp"
#include "purchases/purchase_orders.hpp"
#include "purchases/purchase_returns.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

struct Kind {
  const char* path;
  std::string table;
  // The search's columns, after the table's name.
  std::vector<const char*> searched;
  // A search's far pages read what the text index names, ties by id: its
  // near pages break ties so too.
  bool searchTiesByID;
  // Whether the list filters by the branch.
  bool branches;
};

class VendorTiedPagesHttp : public PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    ensurePurchaseInvoiceListIndexes(inst.ctx(), inst.db());
    ensurePurchaseInvoiceSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseInvoiceSearchCounts(inst.ctx(), inst.db());
    ensurePurchaseReturnListIndexes(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchCounts(inst.ctx(), inst.db());
    for (const Kind& k : kinds()) seed(k);
  }

  static std::vector<Kind> kinds() {
    return {{"/api/v1/purchase-invoices", "purchaseInvoice", {"DocumentNo", "ExternalRef", "VendorTxt"}, true, true},
            {"/api/v1/purchase-returns",
             "purchaseReturn",
             {"DocumentNo", "ExternalRef", "VendorTxt", "PurchaseInvoiceDocumentNo"},
             false,
             false}};
  }

  // 4000 documents over a few names (two shared by most, one of no name),
  // one in seven of the vendor, dates over 70 days,
  // every third then deleted and 1500 more written: the new ones take the
  // freed space, so the records of one name lie out of id order.
  void seed(const Kind& k) {
    const auto insert = [&](int from, int to) {
      exec(fmt::format(
          "EXECUTE BLOCK AS DECLARE i INTEGER = {1}; BEGIN WHILE (i <= {2}) DO BEGIN "
          "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}ExternalRef\", \"{0}VendorId\", \"{0}VendorTxt\", "
          "\"{0}Date\", \"{0}BranchId\", \"{0}Status\", \"{0}Total\", \"{0}IsDeleted\") VALUES ('D-' || "
          "LPAD(:i, 5, '0'), 'R-' || :i, IIF(MOD(:i, 7) = 0, {3}, {5}), DECODE(MOD(:i, 7), 0, 'Omega 10x Co', 1, "
          "'Beta', 2, NULL, 'Kilo 10x'), DATEADD(MOD(:i, 70) DAY TO TIMESTAMP '2025-01-01 08:00:00'), "
          "IIF(MOD(:i, 3) = 1, {4}, NULL), DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Cancelled', 'Draft'), 10, "
          "MOD(:i, 50) = 0); i = i + 1; END END",
          k.table, from, to, vendor, branch, otherVendor));
    };
    insert(1, 4000);
    exec(fmt::format("DELETE FROM \"{0}\" WHERE MOD(\"{0}Id\", 3) = 0", k.table));
    // Read through, so the deleted records are collected and their space
    // is free.
    count(fmt::format("SELECT COUNT(*) FROM \"{}\"", k.table));
    insert(4001, 5500);
    // The fixture's point: a name's records do not lie in id order.
    std::vector<int64_t> lying;
    for (auto r = inst.db()->query(
             inst.ctx(),
             fmt::format("SELECT \"{0}Id\" FROM \"{0}\" WHERE \"{0}VendorTxt\" = 'Kilo 10x' PLAN (\"{0}\" NATURAL)",
                         k.table));
         r.next();)
      lying.push_back(r.get_int64(0));
    ASSERT_FALSE(std::is_sorted(lying.begin(), lying.end())) << k.table;
  }

  struct Paged {
    std::string search, status;
    int64_t pageSize;
    bool inBranch = false;
  };
  std::string where(const Kind& k, const Paged& p) const {
    std::string w = fmt::format(" WHERE \"{0}IsDeleted\" IS DISTINCT FROM TRUE", k.table);
    if (!p.status.empty()) w += fmt::format(" AND \"{}Status\" = '{}'", k.table, p.status);
    if (p.inBranch) w += fmt::format(" AND \"{}BranchId\" = {}", k.table, branch);
    if (!p.search.empty()) {
      std::string any;
      for (const char* c : k.searched)
        any += fmt::format("{}\"{}{}\" CONTAINING '{}'", any.empty() ? "" : " OR ", k.table, c, p.search);
      w += " AND (" + any + ")";
    }
    return w;
  }
  // The whole match by the name, ties by id ascending either way.
  std::vector<int64_t> wholeSort(const Kind& k, const Paged& p, const std::string& dir) {
    std::vector<int64_t> out;
    for (auto r = inst.db()->query(inst.ctx(), fmt::format("SELECT \"{0}Id\" FROM \"{0}\"{1} ORDER BY \"{0}VendorTxt\" "
                                                           "{2}, \"{0}Id\"",
                                                           k.table, where(k, p), dir));
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  std::string target(const Kind& k, const Paged& p, const std::string& dir, int64_t page) const {
    return fmt::format("{}?search={}&status={}&sortBy=vendor&sortDir={}&pageSize={}&page={}{}", k.path, p.search,
                       p.status, dir, p.pageSize, page, p.inBranch ? "&branchId=" + std::to_string(branch) : "");
  }
  // The names of the rows, in their order.
  std::vector<std::string> namesOf(const Kind& k, const std::vector<int64_t>& rows) {
    std::vector<std::string> out;
    for (const int64_t row : rows) {
      auto r = inst.db()->query_row(
          inst.ctx(),
          fmt::format("SELECT COALESCE(\"{0}VendorTxt\", '<null>') FROM \"{0}\" WHERE \"{0}Id\" = ?", k.table), {row});
      out.push_back(r ? r->get_string(0) : "<none>");
    }
    return out;
  }
  // Four vendors, two of them of one name (of two types).
  void seedOrderVendors() {
    ensurePurchaseOrderListIndexes(inst.ctx(), inst.db());
    const auto vendorNamed = [&](const char* name, int type = 1) {
      return id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, ?) RETURNING \"accountId\"",
                {std::string(name), type});
    };
    kilo = vendorNamed("Kilo 10x");
    kilo2 = vendorNamed("Kilo 10x", 3);
    omega = vendorNamed("Omega 10x Co");
    beta = vendorNamed("Beta");
  }
  // Orders from to to: one in seven of omega, two of beta, the rest of the
  // two of one name; one in eleven of none, a third in the branch, one in
  // five with "10x" in its reference, dates over 70 days.
  void seedOrders(int from, int to) {
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = {0}; BEGIN WHILE (i <= {1}) DO BEGIN "
        "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderExternalRef\", "
        "\"purchaseOrderVendorId\", \"purchaseOrderDate\", \"purchaseOrderStatus\", \"purchaseOrderTotal\", "
        "\"purchaseOrderIsDeleted\", \"purchaseOrderBranchId\") VALUES ('PO-' || LPAD(:i, 5, '0'), IIF(MOD(:i, 5) "
        "= 0, 'Q-10x-' || :i, 'Q-' || :i), IIF(MOD(:i, 11) = 0, NULL, DECODE(MOD(:i, 7), 0, {2}, 1, {4}, 2, {4}, "
        "IIF(MOD(:i, 2) = 0, {3}, {5}))), DATEADD(MOD(:i, 70) DAY TO TIMESTAMP '2025-01-01 08:00:00'), 'Draft', 10, "
        "MOD(:i, 50) = 0, IIF(MOD(:i, 3) = 1, {6}, NULL)); i = i + 1; END END",
        from, to, omega, kilo, beta, kilo2, branch));
  }
  int64_t kilo = 0, kilo2 = 0, omega = 0, beta = 0;

  void expectPagesHoldTheWholeSort(const Kind& k, const Paged& p, const std::string& when) {
    for (const char* dir : {"asc", "desc"}) {
      const std::vector<int64_t> whole = wholeSort(k, p, dir);
      ASSERT_GT(whole.size(), 500u);
      std::vector<int64_t> got;
      for (int64_t page = 1; page <= static_cast<int64_t>(whole.size()) / p.pageSize + 1; ++page) {
        const auto r = get(target(k, p, dir, page));
        ASSERT_EQ(r.status, 200) << target(k, p, dir, page) << r.res.body;
        const json body = r.json();
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(whole.size())) << when << " " << target(k, p, dir, page);
        for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
      }
      const std::string what = when + " " + target(k, p, dir, 0);
      if (k.searchTiesByID && !p.search.empty()) {
        EXPECT_EQ(got, whole) << what;
        continue;
      }
      EXPECT_EQ(namesOf(k, got), namesOf(k, whole)) << what;
      std::vector<int64_t> once = got, all = whole;
      std::sort(once.begin(), once.end());
      std::sort(all.begin(), all.end());
      EXPECT_EQ(once, all) << what;
    }
  }
};

// A dense search alone, under a status and in a branch: its near pages walk
// the name index, its far ones read what the text index names. Where ties
// come as the records lie, every row once all the same. Again after writes
// of other transactions: a new document of a shared name, a rename, a
// deletion and a removal.
TEST_F(VendorTiedPagesHttp, PagesOneByOneHoldTheWholeSortOnce) {
  const Paged cases[] = {
      {"10x", "", 250}, {"10x", "Draft", 150}, {"10x", "", 100, true}, {"", "Draft", 200}, {"", "", 150, true}};
  for (const Kind& k : kinds()) {
    // The kept counts' bases are written, and the text index taken up.
    ASSERT_EQ(get(std::string(k.path) + "?search=10x&sortBy=vendor").status, 200);
    app.background.drain();
    for (const Paged& p : cases) {
      if (p.inBranch && !k.branches) continue;
      expectPagesHoldTheWholeSort(k, p, "seeded");
    }
    const std::string& t = k.table;
    exec(
        fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}VendorTxt\", \"{0}BranchId\", \"{0}Status\") "
                    "VALUES ('W-1', 'Kilo 10x', {1}, 'Draft')",
                    t, branch));
    exec(
        fmt::format("UPDATE \"{0}\" SET \"{0}VendorTxt\" = 'Omega 10x Co' WHERE \"{0}Id\" = (SELECT MAX(\"{0}Id\") "
                    "FROM \"{0}\" WHERE \"{0}VendorTxt\" = 'Kilo 10x' AND \"{0}Id\" < 3000)",
                    t));
    exec(fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE \"{0}Id\" = 1001", t));
    exec(fmt::format("DELETE FROM \"{0}\" WHERE \"{0}Id\" = 2002", t));
    app.background.drain();
    expectPagesHoldTheWholeSort(k, cases[0], "after writes");
    if (k.branches) expectPagesHoldTheWholeSort(k, cases[2], "after writes");
  }
}

// A near page of a dense search reads about the rows before its end, not
// every match sorted.
TEST_F(VendorTiedPagesHttp, ANearPageOfADenseSearchReadsItsRows) {
  for (const Kind& k : kinds()) {
    // The search's count is kept before the reads are counted.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(get(std::string(k.path) + "?search=10x&sortBy=vendor").status, 200);
      app.background.drain();
    }
    for (const char* dir : {"asc", "desc"}) {
      for (const int64_t page : {1, 3}) {
        const Paged p{"10x", "", 50};
        const int64_t before = ts::recordReads(inst.db(), k.table);
        const auto r = get(target(k, p, dir, page));
        const int64_t read = ts::recordReads(inst.db(), k.table) - before;
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["items"].size(), 50u);
        // The whole match is some 3,700 rows; ascending, the walk first
        // passes the 1,500 of no name and of one that does not match.
        EXPECT_LT(read, 2000) << target(k, p, dir, page);
      }
    }
  }
}

// A search most documents match, narrowed to a vendor or to dates: its
// count tests the vendor's or the dates' rows, down their index, not every
// document the text index names; the total as the whole match's.
TEST_F(VendorTiedPagesHttp, ASearchOfAVendorOrDatesCountsTheirRows) {
  struct Narrowed {
    std::string query, where;
  };
  const Narrowed cases[] = {{"vendorId=" + std::to_string(vendor), fmt::format("VendorId\" = {}", vendor)},
                            {"dateFrom=2025-01-10&dateTo=2025-01-16",
                             "Date\" BETWEEN '2025-01-10 00:00:00' AND '2025-01-16 23:59:59'"}};
  for (const Kind& k : kinds()) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(get(std::string(k.path) + "?search=10x").status, 200);
      app.background.drain();
    }
    for (const Narrowed& n : cases) {
      const std::string target = std::string(k.path) + "?search=10x&pageSize=20&" + n.query;
      const int64_t whole = count(
          fmt::format("SELECT COUNT(*) FROM \"{0}\"{1} AND \"{0}{2}", k.table, where(k, {"10x", "", 20}), n.where));
      ASSERT_GT(whole, 200) << target;
      const int64_t before = ts::recordReads(inst.db(), k.table);
      const auto r = get(target);
      const int64_t read = ts::recordReads(inst.db(), k.table) - before;
      ASSERT_EQ(r.status, 200) << r.res.body;
      EXPECT_EQ(r.json()["totalCount"], whole) << target;
      EXPECT_EQ(r.json()["items"].size(), 20u) << target;
      // The text index names some 3,700; the vendor holds 740, the dates 520.
      EXPECT_LT(read, 2000) << target;
    }
  }
}

// The same for purchase orders, whose search reads the vendor's live name:
// the narrowed count reads the vendor's or the dates' orders, not those of
// every vendor the search names nor every order the text index names.
TEST_F(VendorTiedPagesHttp, AnOrderSearchOfAVendorOrDatesCountsTheirRows) {
  seedOrderVendors();
  seedOrders(1, 5000);
  ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
  ensurePurchaseOrderSearchCounts(inst.ctx(), inst.db());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(get("/api/v1/purchase-orders?search=10x").status, 200);
    app.background.drain();
  }
  struct Narrowed {
    std::string query, where;
  };
  const Narrowed cases[] = {{"vendorId=" + std::to_string(omega),
                             fmt::format("o.\"purchaseOrderVendorId\" = {}", omega)},
                            {"vendorId=" + std::to_string(beta), fmt::format("o.\"purchaseOrderVendorId\" = {}", beta)},
                            {"dateFrom=2025-01-10&dateTo=2025-01-16",
                             "o.\"purchaseOrderDate\" BETWEEN '2025-01-10 00:00:00' AND '2025-01-16 00:00:00'"}};
  for (const Narrowed& n : cases) {
    const std::string target = "/api/v1/purchase-orders?search=10x&pageSize=20&" + n.query;
    const int64_t whole = count(
        "SELECT COUNT(*) FROM \"purchaseOrder\" o LEFT JOIN \"account\" v ON v.\"accountId\" = "
        "o.\"purchaseOrderVendorId\" AND v.\"accountIsDeleted\" IS DISTINCT FROM TRUE WHERE "
        "o.\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE AND " +
        n.where +
        " AND (o.\"purchaseOrderDocumentNo\" CONTAINING '10x' OR o.\"purchaseOrderExternalRef\" CONTAINING "
        "'10x' OR v.\"accountTxt\" CONTAINING '10x')");
    ASSERT_GT(whole, 100) << target;
    const int64_t before = ts::recordReads(inst.db(), "purchaseOrder");
    const auto r = get(target);
    const int64_t read = ts::recordReads(inst.db(), "purchaseOrder") - before;
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["totalCount"], whole) << target;
    EXPECT_EQ(r.json()["items"].size(), 20u) << target;
    // The named vendors hold some 3,600 orders; the vendor 700 or 1,400,
    // the dates 500.
    EXPECT_LT(read, 2000) << target;
  }
}

// The orders of a branch sorted by vendor, vendors sharing a name and
// records out of id order: page by page, each way, the whole sort by the
// live vendor's name with ties by id; a near page reads about its rows,
// vendor by vendor, not every order of the branch sorted.
TEST_F(VendorTiedPagesHttp, AnOrderBranchByVendorPagesAsTheWholeSort) {
  seedOrderVendors();
  seedOrders(1, 4000);
  exec("DELETE FROM \"purchaseOrder\" WHERE MOD(\"purchaseOrderId\", 3) = 0");
  count("SELECT COUNT(*) FROM \"purchaseOrder\"");
  seedOrders(4001, 5500);
  ASSERT_EQ(get("/api/v1/purchase-orders?sortBy=vendor").status, 200);
  app.background.drain();
  const auto wholeSort = [&](const char* dir) {
    std::vector<int64_t> out;
    for (auto r = inst.db()->query(
             inst.ctx(),
             fmt::format("SELECT o.\"purchaseOrderId\" FROM \"purchaseOrder\" o LEFT JOIN \"account\" v ON "
                         "v.\"accountId\" = o.\"purchaseOrderVendorId\" AND v.\"accountIsDeleted\" IS DISTINCT FROM "
                         "TRUE WHERE o.\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE AND o.\"purchaseOrderBranchId\" = "
                         "{} ORDER BY v.\"accountTxt\" {}, o.\"purchaseOrderId\"",
                         branch, dir));
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  };
  for (const char* dir : {"asc", "desc"}) {
    const std::vector<int64_t> whole = wholeSort(dir);
    ASSERT_GT(whole.size(), 1000u);
    std::vector<int64_t> got;
    for (int64_t page = 1; page <= static_cast<int64_t>(whole.size()) / 200 + 1; ++page) {
      const std::string target =
          fmt::format("/api/v1/purchase-orders?branchId={}&sortBy=vendor&sortDir={}&pageSize=200&page={}", branch, dir,
                      page);
      const int64_t before = ts::recordReads(inst.db(), "purchaseOrder");
      const auto r = get(target);
      const int64_t read = ts::recordReads(inst.db(), "purchaseOrder") - before;
      ASSERT_EQ(r.status, 200) << target << r.res.body;
      const json body = r.json();
      EXPECT_EQ(body["totalCount"], static_cast<int64_t>(whole.size())) << target;
      for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
      // The branch holds some 1,700 orders.
      if (page == 1) {
        EXPECT_LT(read, 1000) << target;
      }
    }
    EXPECT_EQ(got, whole) << dir;
  }
}

// The orders of a vendor alone: the total from the vendor's kept count, the
// first page read down the id's index, each before and after writes of other
// transactions (an order made, one moved to the vendor, one deleted, one
// removed).
TEST_F(VendorTiedPagesHttp, AnOrderVendorAloneKeepsItsTotalThroughWrites) {
  seedOrderVendors();
  seedOrders(1, 5000);
  const std::string target = fmt::format("/api/v1/purchase-orders?vendorId={}&pageSize=20", omega);
  ASSERT_EQ(get(target).status, 200);
  app.background.drain();
  const auto expectAsTheOrders = [&](const std::string& when) {
    const int64_t whole =
        count(fmt::format("SELECT COUNT(*) FROM \"purchaseOrder\" WHERE \"purchaseOrderVendorId\" = {} AND "
                          "\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE",
                          omega));
    std::vector<int64_t> first;
    for (auto r = inst.db()->query(inst.ctx(), fmt::format("SELECT FIRST 20 \"purchaseOrderId\" FROM \"purchaseOrder\" "
                                                           "WHERE \"purchaseOrderVendorId\" = {} AND "
                                                           "\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE ORDER BY 1",
                                                           omega));
         r.next();)
      first.push_back(r.get_int64(0));
    const int64_t before = ts::recordReads(inst.db(), "purchaseOrder");
    const auto r = get(target);
    const int64_t read = ts::recordReads(inst.db(), "purchaseOrder") - before;
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    EXPECT_EQ(body["totalCount"], whole) << when;
    std::vector<int64_t> got;
    for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
    EXPECT_EQ(got, first) << when;
    // The vendor holds some 650 orders, one in eight down the id's index.
    EXPECT_LT(read, 400) << when;
  };
  expectAsTheOrders("seeded");
  const struct {
    const char* what;
    std::string sql;
  } writes[] = {
      {"an order made", fmt::format("INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", "
                                    "\"purchaseOrderVendorId\", \"purchaseOrderStatus\") VALUES ('W-1', {}, 'Draft')",
                                    omega)},
      {"one moved to the vendor",
       fmt::format("UPDATE \"purchaseOrder\" SET \"purchaseOrderVendorId\" = {} WHERE \"purchaseOrderId\" = (SELECT "
                   "MAX(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderVendorId\" = {})",
                   omega, beta)},
      {"one deleted", fmt::format("UPDATE \"purchaseOrder\" SET \"purchaseOrderIsDeleted\" = TRUE WHERE "
                                  "\"purchaseOrderId\" = (SELECT MIN(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE "
                                  "\"purchaseOrderVendorId\" = {} AND \"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE)",
                                  omega)},
      {"one removed",
       fmt::format("DELETE FROM \"purchaseOrder\" WHERE \"purchaseOrderId\" = (SELECT "
                   "MAX(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderVendorId\" = {})",
                   omega)}};
  for (const auto& w : writes) {
    exec(w.sql);
    expectAsTheOrders(w.what);
    app.background.drain();
    expectAsTheOrders(std::string(w.what) + ", folded");
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing

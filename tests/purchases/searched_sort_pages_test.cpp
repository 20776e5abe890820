// The document lists searched (alone, under a status, in a branch) and
// sorted by a key most rows share with others: paged one by one from the
// first page to past the last, each way, the pages hold every match once,
// in the order of the key. The search is dense, so its near pages walk the
// key's index and its far ones read what the text index names; the records
// lie out of id order (a third deleted, others written into their space),
// so the two paths meet tied rows in different orders unless both break
// ties alike.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "purchases/purchase_fixture.hpp"
#include "purchases/purchase_orders.hpp"
#include "purchases/purchase_returns.hpp"
#include "sales/invoice_schema.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

struct Sort {
  const char* by;
  // The key's column, after the table's name.
  const char* column;
};

struct List {
  const char* path;
  std::string table;
  // The rows and what the search reads (alias t, the vendor's account v).
  std::string from;
  std::vector<std::string> searched;
  const char* status;
  bool branches;
  std::vector<Sort> sorts;
};

class SearchedSortPagesHttp : public PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    ensurePurchaseInvoiceListIndexes(inst.ctx(), inst.db());
    ensurePurchaseInvoiceSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseInvoiceSearchCounts(inst.ctx(), inst.db());
    ensurePurchaseReturnListIndexes(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchCounts(inst.ctx(), inst.db());
    ensurePurchaseOrderListIndexes(inst.ctx(), inst.db());
    ASSERT_EQ(get("/api/v1/sales-invoices").status, 200);          // the list's schema and indexes
    sales::ensureSalesInvoiceSearchCounts(inst.ctx(), inst.db());  // a start's step
    kilo =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Kilo 10x', 1) RETURNING "
           "\"accountId\"");
    omega =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Omega 10x Co', 1) RETURNING "
           "\"accountId\"");
    for (const char* t : {"purchaseInvoice", "purchaseReturn"})
      seedOutOfIdOrder(t, [&](const char* table, int from, int to) {
        exec(fmt::format(
            "EXECUTE BLOCK AS DECLARE i INTEGER = {1}; BEGIN WHILE (i <= {2}) DO BEGIN "
            "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}ExternalRef\", \"{0}VendorId\", \"{0}VendorTxt\", "
            "\"{0}Date\", \"{0}BranchId\", \"{0}Status\", \"{0}Total\", \"{0}IsDeleted\") VALUES ('D-' || "
            "LPAD(:i, 5, '0'), 'R-' || :i, {3}, DECODE(MOD(:i, 7), 0, 'Omega 10x Co', 1, 'Beta', 2, NULL, "
            "'Kilo 10x'), DATEADD(MOD(:i, 40) DAY TO TIMESTAMP '2025-01-01 08:00:00'), IIF(MOD(:i, 3) = 1, {4}, "
            "NULL), DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Cancelled', 'Draft'), IIF(MOD(:i, 5) = 0, 25, 10), "
            "MOD(:i, 50) = 0); i = i + 1; END END",
            table, from, to, vendor, branch));
      });
    seedOutOfIdOrder("purchaseOrder", [&](const char*, int from, int to) {
      exec(fmt::format(
          "EXECUTE BLOCK AS DECLARE i INTEGER = {0}; BEGIN WHILE (i <= {1}) DO BEGIN "
          "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderExternalRef\", "
          "\"purchaseOrderVendorId\", \"purchaseOrderDate\", \"purchaseOrderStatus\", \"purchaseOrderTotal\", "
          "\"purchaseOrderIsDeleted\", \"purchaseOrderBranchId\") VALUES ('PO-' || LPAD(:i, 5, '0'), 'Q-' || :i, "
          "DECODE(MOD(:i, 7), 0, {2}, 1, {4}, 2, NULL, {3}), DATEADD(MOD(:i, 40) DAY TO TIMESTAMP "
          "'2025-01-01 08:00:00'), DECODE(MOD(:i, 4), 0, 'Confirmed', 1, 'Cancelled', 'Draft'), IIF(MOD(:i, 5) "
          "= 0, 25, 10), MOD(:i, 50) = 0, IIF(MOD(:i, 3) = 1, {5}, NULL)); i = i + 1; END END",
          from, to, omega, kilo, otherVendor, branch));
    });
    seedOutOfIdOrder("salesInvoice", [&](const char*, int from, int to) {
      exec(fmt::format(
          "EXECUTE BLOCK AS DECLARE i INTEGER = {0}; BEGIN WHILE (i <= {1}) DO BEGIN "
          "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceExternalRef\", "
          "\"salesInvoiceCustomerTxt\", \"salesInvoiceDate\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", "
          "\"salesInvoiceNetTotal\", \"salesInvoiceIsDeleted\") VALUES (IIF(MOD(:i, 13) = 0, NULL, 'S-' || "
          "LPAD(:i, 5, '0')), 'R-' || :i, DECODE(MOD(:i, 7), 0, 'Omega 10x Co', 1, 'Beta', 2, NULL, 'Kilo 10x'), "
          "DATEADD(MOD(:i, 40) DAY TO TIMESTAMP '2025-01-01 08:00:00'), IIF(MOD(:i, 3) = 1, {2}, NULL), "
          "IIF(MOD(:i, 3) = 0, 'Draft', 'Posted'), IIF(MOD(:i, 5) = 0, 25, 10), MOD(:i, 50) = 0); "
          "i = i + 1; END END",
          from, to, branch));
    });
    ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseOrderSearchCounts(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
    // The kept counts' bases are written, and the text indexes taken up,
    // before the pages are read.
    for (const List& l : lists()) {
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(get(std::string(l.path) + "?search=10x").status, 200);
        app.background.drain();
      }
    }
  }

  // Rows from 1 to 4000, every third then removed and collected, and 1500
  // more written into the freed space.
  template <typename Insert>
  void seedOutOfIdOrder(const char* table, Insert insert) {
    insert(table, 1, 4000);
    exec(fmt::format("DELETE FROM \"{0}\" WHERE MOD(\"{0}Id\", 3) = 0", table));
    count(fmt::format("SELECT COUNT(*) FROM \"{}\"", table));
    insert(table, 4001, 5500);
  }

  std::vector<List> lists() const {
    const std::string vendorJoin =
        " LEFT JOIN \"account\" v ON v.\"accountId\" = t.\"purchaseOrderVendorId\" AND v.\"accountIsDeleted\" IS "
        "DISTINCT FROM TRUE";
    return {{"/api/v1/purchase-invoices",
             "purchaseInvoice",
             "\"purchaseInvoice\" t",
             {"t.\"purchaseInvoiceDocumentNo\"", "t.\"purchaseInvoiceExternalRef\"", "t.\"purchaseInvoiceVendorTxt\""},
             "Draft",
             true,
             {{"date", "Date"}, {"total", "Total"}, {"status", "Status"}, {"documentNo", "DocumentNo"}}},
            {"/api/v1/purchase-returns",
             "purchaseReturn",
             "\"purchaseReturn\" t",
             {"t.\"purchaseReturnDocumentNo\"", "t.\"purchaseReturnExternalRef\"", "t.\"purchaseReturnVendorTxt\"",
              "t.\"purchaseReturnPurchaseInvoiceDocumentNo\""},
             "Draft",
             false,
             {{"date", "Date"}, {"total", "Total"}, {"status", "Status"}, {"documentNo", "DocumentNo"}}},
            {"/api/v1/purchase-orders",
             "purchaseOrder",
             "\"purchaseOrder\" t" + vendorJoin,
             {"t.\"purchaseOrderDocumentNo\"", "t.\"purchaseOrderExternalRef\"", "v.\"accountTxt\""},
             "Draft",
             true,
             {{"date", "Date"}, {"total", "Total"}, {"status", "Status"}, {"documentNo", "DocumentNo"}}},
            {"/api/v1/sales-invoices",
             "salesInvoice",
             "\"salesInvoice\" t",
             {"t.\"salesInvoiceDocumentNo\"", "t.\"salesInvoiceExternalRef\"", "t.\"salesInvoiceCustomerTxt\"",
              "t.\"salesInvoiceCustomerPhone1\"", "t.\"salesInvoiceCustomerPhone2\""},
             "Posted",
             true,
             {{"date", "Date"},
              {"total", "NetTotal"},
              {"status", "Status"},
              {"customer", "CustomerTxt"},
              {"documentNo", "DocumentNo"}}}};
  }

  struct Filter {
    std::string search;
    bool byStatus = false, inBranch = false;
  };

  // Each match and the place of its key in the sort (rows of one key share
  // it).
  std::map<int64_t, int64_t> keyPlaces(const List& l, const Sort& s, const Filter& f, const char* dir) {
    std::string where = fmt::format(" WHERE t.\"{}IsDeleted\" IS DISTINCT FROM TRUE", l.table);
    if (f.byStatus) where += fmt::format(" AND t.\"{}Status\" = '{}'", l.table, l.status);
    if (f.inBranch) where += fmt::format(" AND t.\"{}BranchId\" = {}", l.table, branch);
    std::string any;
    for (const std::string& c : l.searched)
      any += fmt::format("{}{} CONTAINING '{}'", any.empty() ? "" : " OR ", c, f.search);
    where += " AND (" + any + ")";
    std::map<int64_t, int64_t> out;
    for (auto r = inst.db()->query(inst.ctx(), fmt::format("SELECT t.\"{0}Id\", DENSE_RANK() OVER (ORDER BY "
                                                           "t.\"{0}{1}\" {2}) FROM {3}{4}",
                                                           l.table, s.column, dir, l.from, where));
         r.next();)
      out.emplace(r.get_int64(0), r.get_int64(1));
    return out;
  }

  // Pages 1 to past the last: the ids in turn.
  std::vector<int64_t> paged(const List& l, const Sort& s, const Filter& f, const char* dir, int64_t pageSize,
                             int64_t total) {
    std::vector<int64_t> got;
    for (int64_t page = 1; page <= total / pageSize + 1; ++page) {
      const std::string target =
          fmt::format("{}?search={}&sortBy={}&sortDir={}&pageSize={}&page={}{}{}", l.path, f.search, s.by, dir,
                      pageSize, page, f.byStatus ? std::string("&status=") + l.status : "",
                      f.inBranch ? "&branchId=" + std::to_string(branch) : "");
      const auto r = get(target);
      EXPECT_EQ(r.status, 200) << target << r.res.body;
      if (r.status != 200) return got;
      const json body = r.json();
      EXPECT_EQ(body["totalCount"], total) << target;
      for (const auto& i : body["items"]) got.push_back(i["id"].get<int64_t>());
    }
    return got;
  }

  int64_t kilo = 0, omega = 0;
};

TEST_F(SearchedSortPagesHttp, PagesOneByOneHoldEveryMatchOnceInTheKeysOrder) {
  const Filter filters[] = {{"10x"}, {"10x", true}, {"10x", false, true}};
  for (const List& l : lists()) {
    for (const Sort& s : l.sorts) {
      for (const Filter& f : filters) {
        if (f.inBranch && !l.branches) continue;
        for (const char* dir : {"asc", "desc"}) {
          const std::map<int64_t, int64_t> places = keyPlaces(l, s, f, dir);
          ASSERT_GT(places.size(), 700u) << l.path;
          const std::vector<int64_t> got = paged(l, s, f, dir, 150, static_cast<int64_t>(places.size()));
          const std::string what = fmt::format("{} by {} {} search={}{}{}", l.path, s.by, dir, f.search,
                                               f.byStatus ? " under a status" : "", f.inBranch ? " in a branch" : "");
          std::vector<int64_t> once = got;
          std::sort(once.begin(), once.end());
          const auto twice = static_cast<size_t>(once.end() - std::unique(once.begin(), once.end()));
          once.erase(once.end() - static_cast<std::ptrdiff_t>(twice), once.end());
          const size_t never = static_cast<size_t>(std::count_if(places.begin(), places.end(), [&](const auto& p) {
            return !std::binary_search(once.begin(), once.end(), p.first);
          }));
          EXPECT_EQ(twice, 0u) << what << ": rows twice";
          EXPECT_EQ(never, 0u) << what << ": rows never";
          EXPECT_EQ(got.size(), places.size()) << what;
          // The key's places down the pages.
          std::vector<int64_t> order;
          for (const int64_t id : got) order.push_back(places.count(id) ? places.at(id) : -1);
          EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << what << ": out of the key's order";
        }
      }
    }
  }
}

// A near page of a dense search by status, date or total reads about the
// rows before its end, not every match of the keys it meets.
TEST_F(SearchedSortPagesHttp, ANearPageByStatusReadsItsRows) {
  const struct {
    const char* path;
    const char* table;
    std::vector<const char*> sorts;
  } lists[] = {{"/api/v1/purchase-invoices", "purchaseInvoice", {"status", "date", "total"}},
               {"/api/v1/purchase-orders", "purchaseOrder", {"status", "date", "total"}},
               {"/api/v1/sales-invoices", "salesInvoice", {"status", "date", "total"}}};
  for (const auto& [path, table, sorts] : lists) {
    for (const char* sortBy : sorts)
      for (const char* dir : {"asc", "desc"}) {
        const std::string target =
            fmt::format("{}?search=10x&sortBy={}&sortDir={}&pageSize=50&page=2", path, sortBy, dir);
        // What the page queues reads beside it.
        std::optional<ts::HeldBackground> held(std::in_place, app.background);
        const int64_t before = ts::recordReads(inst.db(), table);
        const auto r = get(target);
        const int64_t read = ts::recordReads(inst.db(), table) - before;
        held.reset();
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["items"].size(), 50u) << target;
        // Each status and each total holds a thousand matches or more.
        EXPECT_LT(read, 600) << target;
      }
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing

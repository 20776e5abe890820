// Pages far down the purchase lists, the items, the vouchers, the sales
// invoices and the stock adjustments walk from page marks: in every order each way a page is
// the slice of the whole sorted list (ties as its plan gives them), before
// and after writers in other transactions, and once the list was walked a
// page reads about its own rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/item_list.hpp"
#include "catalog/item_warehouse_count.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "purchases/purchase_fixture.hpp"
#include "purchases/purchase_orders.hpp"
#include "purchases/purchase_returns.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_schema.hpp"
#include "vouchers/voucher_records.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

struct Sort {
  const char* by;
  std::string key;  // over the list's FROM
};
// One list: its route and query, table, the FROM and WHERE its page reads
// and the sorts of its screen that read no joined row.
struct DeepList {
  const char* name;
  std::string path;
  std::string table, from, id;
  std::vector<Sort> sorts;
  bool filtered = false;
  bool pageTiesByID = false;  // the page's rows of one key come in id order
  // The page's rows of one key come as the database's sort of the page's
  // wide rows puts them (no order a statement of ids can name).
  bool pageTiesOfItsSort = false;
  std::string ties;  // after the key in the whole list's ORDER BY
};

constexpr int kPageSize = 50;

class PurchaseDeepPagesHttp : public PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    ensurePurchaseOrderListIndexes(inst.ctx(), inst.db());
    ensurePurchaseInvoiceListIndexes(inst.ctx(), inst.db());
    ensurePurchaseReturnListIndexes(inst.ctx(), inst.db());
    // Made here, as a server makes them at its start: else a list's first
    // read fills them in the background, reading every document.
    ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseInvoiceSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchIndex(inst.ctx(), inst.db());
    stock::ensureItemWarehouseQuantityDecimal(inst.ctx(), inst.db());
    catalog::ensureItemListIndexes(inst.ctx(), inst.db());
    catalog::ensureItemSearchIndex(inst.ctx(), inst.db());
    catalog::ensureItemWarehouseCounts(inst.ctx(), inst.db());
    catalog::ensureItemWarehouseOrderChanges(inst.ctx(), inst.db());
    vouchers::ensurePaymentVoucherListIndexes(inst.ctx(), inst.db());
    vouchers::ensurePaymentVoucherSearchIndex(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceListIndexes(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSearchIndex(inst.ctx(), inst.db());
    sales::ensureSalesInstallmentSchema(inst.ctx(), inst.db());
    // The list's first request makes the stock adjustments' tables.
    ASSERT_EQ(get("/api/v1/stock-adjustments").status, 200);
    app.background.drain();
  }

  static std::string totalOf(const std::string& table) {
    if (table == "salesInvoice") return "NetTotal";
    return table == "paymentVoucher" ? "PaymentTotal" : "Total";
  }

  static std::vector<Sort> sorts(const std::string& alias, const std::string& table, bool vendorTxt) {
    auto col = [&](const char* c) { return fmt::format("{}.\"{}{}\"", alias, table, c); };
    std::vector<Sort> out{{"id", col("Id")},
                          {"date", col("Date")},
                          {"documentNo", col("DocumentNo")},
                          {"status", col("Status")},
                          {"total", col("Total")}};
    if (vendorTxt) out.push_back({"vendor", col("VendorTxt")});
    return out;
  }

  std::vector<DeepList> lists() const {
    const std::vector<Sort> items{{"id", "i.\"itemId\""},
                                  {"txt", "i.\"itemTxt\""},
                                  {"code", "COALESCE(i.\"itemCode\", '')"}};
    std::vector<Sort> vouchers = sorts("pv", "paymentVoucher", true);
    vouchers[4].key = "COALESCE(pv.\"paymentVoucherPaymentTotal\", 0)";
    const std::vector<Sort> salesInvoices{{"id", "si.\"salesInvoiceId\""},
                                          {"date", "si.\"salesInvoiceDate\""},
                                          {"total", "COALESCE(si.\"salesInvoiceNetTotal\", 0)"},
                                          {"documentNo", "si.\"salesInvoiceDocumentNo\""}};
    const std::vector<Sort> stock{{"id", "h.\"stockAdjustmentId\""},
                                  {"date", "h.\"stockAdjustmentDate\""},
                                  {"documentNo", "h.\"stockAdjustmentDocumentNo\""},
                                  {"status", "h.\"stockAdjustmentStatus\""}};
    const std::string newestFirst = ", h.\"stockAdjustmentId\" DESC";
    const std::string live = " WHERE {0}.\"{1}IsDeleted\" IS DISTINCT FROM TRUE";
    return {
        {"orders", "/api/v1/purchase-orders?", "purchaseOrder",
         "FROM \"purchaseOrder\" o LEFT JOIN \"account\" v ON v.\"accountId\" = o.\"purchaseOrderVendorId\" "
         "AND v.\"accountIsDeleted\" IS DISTINCT FROM TRUE" +
             fmt::format(fmt::runtime(live), "o", "purchaseOrder"),
         "o.\"purchaseOrderId\"", sorts("o", "purchaseOrder", false)},
        {"orders of a status", "/api/v1/purchase-orders?status=Draft&", "purchaseOrder",
         "FROM \"purchaseOrder\" o LEFT JOIN \"account\" v ON v.\"accountId\" = o.\"purchaseOrderVendorId\" "
         "AND v.\"accountIsDeleted\" IS DISTINCT FROM TRUE" +
             fmt::format(fmt::runtime(live), "o", "purchaseOrder") + " AND o.\"purchaseOrderStatus\" = 'Draft'",
         "o.\"purchaseOrderId\"", sorts("o", "purchaseOrder", false), true},
        {"invoices", "/api/v1/purchase-invoices?", "purchaseInvoice",
         "FROM \"purchaseInvoice\" p" + fmt::format(fmt::runtime(live), "p", "purchaseInvoice"),
         "p.\"purchaseInvoiceId\"", sorts("p", "purchaseInvoice", true)},
        {"invoices of a branch", "/api/v1/purchase-invoices?branchId=" + std::to_string(branch) + "&", "purchaseInvoice",
         "FROM \"purchaseInvoice\" p" + fmt::format(fmt::runtime(live), "p", "purchaseInvoice") +
             " AND p.\"purchaseInvoiceBranchId\" = " + std::to_string(branch),
         "p.\"purchaseInvoiceId\"", sorts("p", "purchaseInvoice", true), true},
        {"returns", "/api/v1/purchase-returns?", "purchaseReturn",
         "FROM \"purchaseReturn\" r" + fmt::format(fmt::runtime(live), "r", "purchaseReturn"), "r.\"purchaseReturnId\"",
         sorts("r", "purchaseReturn", true)},
        {"items", "/api/v1/items?", "item", "FROM \"item\" i" + fmt::format(fmt::runtime(live), "i", "item"),
         "i.\"itemId\"", items},
        {"a warehouse's items", "/api/v1/items?warehouseId=" + std::to_string(warehouse) + "&", "item",
         "FROM \"item\" i" + fmt::format(fmt::runtime(live), "i", "item") +
             " AND EXISTS (SELECT 1 FROM \"itemWarehouse\" iw WHERE iw.\"itemWarehouseItemId\" = i.\"itemId\" "
             "AND iw.\"itemWarehouseWarehouseId\" = " +
             std::to_string(warehouse) + ")",
         "i.\"itemId\"", items, true},
        {"payment vouchers", "/api/v1/payment-vouchers?", "paymentVoucher",
         "FROM \"paymentVoucher\" pv" + fmt::format(fmt::runtime(live), "pv", "paymentVoucher"),
         "pv.\"paymentVoucherId\"", vouchers, false, true},
        {"payment vouchers of a status", "/api/v1/payment-vouchers?status=Draft&", "paymentVoucher",
         "FROM \"paymentVoucher\" pv" + fmt::format(fmt::runtime(live), "pv", "paymentVoucher") +
             " AND pv.\"paymentVoucherStatus\" = 'Draft'",
         "pv.\"paymentVoucherId\"", vouchers, true, true},
        {"sales invoices", "/api/v1/sales-invoices?", "salesInvoice",
         "FROM \"salesInvoice\" si" + fmt::format(fmt::runtime(live), "si", "salesInvoice"), "si.\"salesInvoiceId\"",
         salesInvoices, false, false, true},
        {"sales invoices of a status", "/api/v1/sales-invoices?status=Draft&", "salesInvoice",
         "FROM \"salesInvoice\" si" + fmt::format(fmt::runtime(live), "si", "salesInvoice") +
             " AND si.\"salesInvoiceStatus\" = 'Draft'",
         "si.\"salesInvoiceId\"", salesInvoices, true, false, true},
        {"stock adjustments", "/api/v1/stock-adjustments?", "stockAdjustment",
         "FROM \"stockAdjustment\" h" + fmt::format(fmt::runtime(live), "h", "stockAdjustment"),
         "h.\"stockAdjustmentId\"", stock, false, false, false, newestFirst},
        {"stock adjustments of a warehouse", "/api/v1/stock-adjustments?warehouseId=" + std::to_string(warehouse) + "&",
         "stockAdjustment",
         "FROM \"stockAdjustment\" h" + fmt::format(fmt::runtime(live), "h", "stockAdjustment") +
             " AND h.\"stockAdjustmentWarehouseId\" = " + std::to_string(warehouse),
         "h.\"stockAdjustmentId\"", stock, true, false, false, newestFirst},
    };
  }

  // n documents of each list (and payment vouchers): dates in runs of
  // about n / 40, five statuses (half of them drafts), totals and vendor
  // names that repeat or are missing, numbers with gaps and a few missing,
  // every ninth deleted.
  void seed(int n) {
    for (const char* t : {"purchaseOrder", "purchaseInvoice", "purchaseReturn", "paymentVoucher"}) {
      const bool vendorTxt = std::string(t) != "purchaseOrder";
      exec(fmt::format(
          "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {1}) DO BEGIN "
          "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Date\", \"{0}VendorId\", {2}\"{0}BranchId\", "
          "\"{0}Status\", \"{0}{6}\", \"{0}IsDeleted\") VALUES (IIF(MOD(:i, 97) = 0, NULL, 'D-' || LPAD(:i * 3, "
          "6, '0')), DATEADD(MOD(:i * 7, 40) DAY TO TIMESTAMP '2025-01-01 08:00:00'), {3}, {4}"
          "IIF(MOD(:i, 3) = 2, NULL, {5}), DECODE(MOD(:i, 8), 0, 'Posted', 1, 'Cancelled', 2, 'Confirmed', 3, 'Sent', 'Draft'), "
          "DECODE(MOD(:i, 6), 0, 10, 1, 250.5, 2, NULL, 99 + MOD(:i, 50)), MOD(:i, 9) = 0); "
          "i = i + 1; END END",
          t, n, vendorTxt ? fmt::format("\"{}VendorTxt\", ", t) : "", vendor,
          vendorTxt ? "DECODE(MOD(:i, 5), 0, 'Delta', 1, 'Al Noor', 2, NULL, 'Beta'), " : "", branch, totalOf(t)));
    }
    // Sales invoices: half of them drafts, customers' names repeating and
    // missing, totals and a few numbers missing, every ninth deleted.
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceStatus\", \"salesInvoiceNetTotal\", \"salesInvoiceCustomerTxt\", \"salesInvoiceIsDeleted\") "
        "VALUES (IIF(MOD(:i, 97) = 0, NULL, 'S-' || LPAD(:i, 6, '0')), DATEADD(MOD(:i * 7, 40) DAY TO TIMESTAMP '2025-01-01 08:00:00'), {1}, "
        "DECODE(MOD(:i, 8), 0, 'Posted', 1, 'Cancelled', 2, 'Confirmed', 3, 'Sent', 'Draft'), "
        "IIF(MOD(:i, 50) = 7, NULL, MOD(:i, 50)), DECODE(MOD(:i, 5), 0, 'Delta', 1, 'Al Noor', 2, NULL, 'Beta'), "
        "MOD(:i, 9) = 0); i = i + 1; END END",
        n, branch));
    // Stock adjustments: two in three in the warehouse, a few numbers
    // missing, every ninth deleted.
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                    "INSERT INTO \"stockAdjustment\" (\"stockAdjustmentDocumentNo\", \"stockAdjustmentDate\", "
                    "\"stockAdjustmentStatus\", \"stockAdjustmentWarehouseId\", \"stockAdjustmentIsDeleted\") VALUES "
                    "(IIF(MOD(:i, 97) = 0, NULL, 'A-' || LPAD(:i * 3, 6, '0')), DATEADD(MOD(:i * 7, 40) DAY TO TIMESTAMP "
                    "'2025-01-01 08:00:00'), IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), IIF(MOD(:i, 3) = 2, NULL, {1}), "
                    "MOD(:i, 9) = 0); i = i + 1; END END",
                    n, warehouse));
    // Items: unique names (as live items' are) out of id order, codes
    // missing (a run of ''), two in three in the warehouse (some twice).
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE it INTEGER; BEGIN WHILE (i <= {0}) DO BEGIN "
        "INSERT INTO \"item\" (\"itemTxt\", \"itemCode\", \"itemIsDeleted\") VALUES ('Item ' || "
        "LPAD(MOD(:i * 7, {0} + 1), 5, '0'), IIF(MOD(:i, 13) = 0, NULL, 'C' || LPAD(:i, 5, '0')), MOD(:i, 9) = 0) "
        "RETURNING \"itemId\" INTO :it; "
        "IF (MOD(:i, 3) > 0) THEN INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", "
        "\"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") VALUES (:it, {1}, MOD(:i, 5)); "
        "IF (MOD(:i, 50) = 1) THEN INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", "
        "\"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") VALUES (:it, {1}, 2); "
        "i = i + 1; END END",
        n, warehouse));
  }

  static std::vector<int64_t> ids(const json& body) {
    std::vector<int64_t> out;
    for (const auto& i : body["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }
  // The slice of the whole sorted list, as the list read every page before.
  std::vector<int64_t> slice(const DeepList& l, const Sort& s, const char* dir, int64_t skip, int64_t take) {
    std::vector<int64_t> out;
    std::string sql = fmt::format("SELECT FIRST {} SKIP {} {}, {} {} ORDER BY {} {}{}", take, skip, l.id, s.key, l.from,
                                  s.key, dir, l.ties);
    if (l.pageTiesByID) sql = fmt::format("SELECT * FROM ({}) pg (i, k) ORDER BY pg.k {}, pg.i", sql, dir);
    for (db::Rows r = inst.db()->query(inst.ctx(), sql); r.next();) out.push_back(r.get_int64(0));
    return out;
  }
  // The page's ids are the slice's; where the page's sort orders its ties,
  // as the slice's keys come and in the order of the same page read from
  // the first row (read before, if any).
  void expectPage(const DeepList& l, const Sort& s, const char* dir, int64_t skip, const std::vector<int64_t>& got,
                  const std::vector<int64_t>* fromFirstRow = nullptr) {
    const std::vector<int64_t> want = slice(l, s, dir, skip, kPageSize);
    if (!l.pageTiesOfItsSort) {
      EXPECT_EQ(got, want);
      return;
    }
    std::vector<int64_t> a = got, b = want;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    if (fromFirstRow) {
      EXPECT_EQ(got, *fromFirstRow);
    }
    if (got.empty()) return;
    std::string in;
    for (const int64_t id : got) in += (in.empty() ? "" : ", ") + std::to_string(id);
    auto keys = [&](const std::vector<int64_t>& ids) {
      std::map<int64_t, std::string> of;
      for (db::Rows r =
               inst.db()->query(inst.ctx(),
                                fmt::format("SELECT {}, COALESCE(CAST({} AS VARCHAR(64)), '-') {} AND {} IN ({})", l.id,
                                            s.key, l.from, l.id, in));
           r.next();)
        of[r.get_int64(0)] = r.get_string(1);
      std::vector<std::string> out;
      for (const int64_t id : ids) out.push_back(of[id]);
      return out;
    };
    EXPECT_EQ(keys(got), keys(want));
  }
  std::string target(const DeepList& l, const Sort& s, const char* dir, int64_t page) const {
    return fmt::format("{}pageSize={}&sortBy={}&sortDir={}&page={}", l.path, kPageSize, s.by, dir, page);
  }

  // The last page asks for the count of changes' base, then for the walk
  // that keeps the list's marks, which the background makes.
  void walk(const DeepList& l, const Sort& s, const char* dir, int64_t last) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(get(target(l, s, dir, last)).status, 200);
      app.background.drain();
    }
  }

  // Pages on marks, between them and off the end, each the slice of the
  // whole list with its total; with walked, once the list was walked.
  void expectSlices(const std::string& when, bool walked) {
    for (const DeepList& l : lists()) {
      const int64_t total = count(fmt::format("SELECT COUNT(*) {}", l.from));
      const int64_t last = (total + kPageSize - 1) / kPageSize;
      ASSERT_GT(last, 8) << l.name;
      for (const Sort& s : l.sorts) {
        for (const char* dir : {"asc", "desc"}) {
          if (walked) walk(l, s, dir, last);
          for (const int64_t page :
               {last, int64_t{1}, int64_t{6}, int64_t{7}, int64_t{11}, int64_t{16}, int64_t{21}, last - 1, last + 1}) {
            SCOPED_TRACE(fmt::format("{} {}: {}", when, l.name, target(l, s, dir, page)));
            const auto r = get(target(l, s, dir, page));
            ASSERT_EQ(r.status, 200) << r.res.body;
            const json body = r.json();
            EXPECT_EQ(body["totalCount"], total);
            const std::string t = target(l, s, dir, page);
            if (!walked) fromFirstRow[t] = ids(body);
            const auto before = fromFirstRow.find(t);
            expectPage(l, s, dir, (page - 1) * kPageSize, ids(body),
                       walked && before != fromFirstRow.end() ? &before->second : nullptr);
          }
        }
      }
    }
  }

  // The pages read before the list was walked again, by target.
  std::map<std::string, std::vector<int64_t>> fromFirstRow;

  int64_t some(const std::string& table, int nth) {
    return count(
        fmt::format("SELECT \"{0}Id\" FROM \"{0}\" WHERE \"{0}IsDeleted\" IS DISTINCT FROM TRUE "
                    "ORDER BY \"{0}Id\" ROWS {1} TO {1}",
                    table, nth));
  }
  // One write in a transaction of its own.
  void write(const std::string& sql, db::Params p) {
    const core::Context bg = core::Context::background();
    db::Tx tx = inst.db()->begin(bg, db::TxOptions::read_write());
    tx.exec(bg, sql, p);
    tx.commit();
  }
};

TEST_F(PurchaseDeepPagesHttp, EveryPageIsTheSliceOfTheSortBeforeAndAfterWriters) {
  seed(1800);
  expectSlices("seeded", true);
  struct Change {
    const char* what;
    std::function<void(const std::string&)> run;
  };
  const std::vector<Change> changes{
      {"a row added among the others",
       [&](const std::string& t) {
         if (t == "item") {
           write(
               "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") VALUES "
               "(?, ?)",
               {id("INSERT INTO \"item\" (\"itemTxt\", \"itemCode\") VALUES ('Item 0300', 'C00601A') "
                   "RETURNING \"itemId\""),
                warehouse});
           return;
         }
         if (t == "stockAdjustment") {
           write(
               "INSERT INTO \"stockAdjustment\" (\"stockAdjustmentDocumentNo\", \"stockAdjustmentDate\", "
               "\"stockAdjustmentStatus\", \"stockAdjustmentWarehouseId\") VALUES ('A-000601', TIMESTAMP "
               "'2025-01-20 08:00:00', 'Draft', ?)",
               {warehouse});
           return;
         }
         write(fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Date\", \"{0}Status\", \"{0}{1}\", "
                           "\"{0}BranchId\") VALUES ('D-000601', TIMESTAMP '2025-01-20 08:00:00', 'Draft', 99, ?)",
                           t, totalOf(t)),
               {branch});
       }},
      {"one renamed (renumbered and moved to another day)",
       [&](const std::string& t) {
         if (t == "item") {
           write("UPDATE \"item\" SET \"itemTxt\" = 'Item 0001', \"itemCode\" = 'C00001A' WHERE \"itemId\" = ?",
                 {some(t, 900)});
           return;
         }
         write(fmt::format("UPDATE \"{0}\" SET \"{0}DocumentNo\" = 'D-000001', \"{0}Date\" = TIMESTAMP "
                           "'2025-01-02 08:00:00' WHERE \"{0}Id\" = ?",
                           t),
               {some(t, 900)});
       }},
      {"one deleted",
       [&](const std::string& t) {
         write(fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE \"{0}Id\" = ?", t), {some(t, 300)});
       }},
      {"a status and a total changed (an item taken out of the warehouse)",
       [&](const std::string& t) {
         if (t == "item") {
           write("DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?", {some(t, 1200)});
           return;
         }
         if (t == "stockAdjustment") {
           write(
               "UPDATE \"stockAdjustment\" SET \"stockAdjustmentStatus\" = 'Draft', \"stockAdjustmentWarehouseId\" = "
               "NULL WHERE \"stockAdjustmentId\" = ?",
               {some(t, 1200)});
           return;
         }
         write(fmt::format("UPDATE \"{0}\" SET \"{0}Status\" = 'Draft', \"{0}{1}\" = 250.5 WHERE \"{0}Id\" = ?", t,
                           totalOf(t)),
               {some(t, 1200)});
       }},
      {"an invoice given the greatest id, its record where it was (its ties' order is not their ids')",
       [&](const std::string& t) {
         if (t != "salesInvoice") return;
         write(
             "UPDATE \"salesInvoice\" SET \"salesInvoiceId\" = (SELECT MAX(\"salesInvoiceId\") + 1000 FROM "
             "\"salesInvoice\") WHERE \"salesInvoiceId\" = ?",
             {some(t, 700)});
       }},
  };
  for (const Change& c : changes) {
    for (const char* t : {"purchaseOrder", "purchaseInvoice", "purchaseReturn", "paymentVoucher", "salesInvoice",
                          "stockAdjustment", "item"})
      c.run(t);
    // The marks of the rows before are kept still: the change count tells
    // the pages they no longer hold.
    expectSlices(std::string(c.what) + ", marks of before", false);
    expectSlices(std::string(c.what) + ", walked again", true);
    fromFirstRow.clear();
  }
}

TEST_F(PurchaseDeepPagesHttp, APageFarDownReadsAboutItsOwnRows) {
  seed(1800);
  for (const DeepList& l : lists()) {
    if (l.filtered) continue;
    const int64_t total = count(fmt::format("SELECT COUNT(*) {}", l.from));
    const int64_t last = (total + kPageSize - 1) / kPageSize;
    for (const Sort& s : l.sorts) {
      for (const char* dir : {"asc", "desc"}) {
        walk(l, s, dir, last);
        for (const int64_t page : {last - 4, last - 1}) {
          SCOPED_TRACE(fmt::format("{}: {}", l.name, target(l, s, dir, page)));
          const int64_t before = ts::recordReads(inst.db(), l.table);
          const auto r = get(target(l, s, dir, page));
          const int64_t read = ts::recordReads(inst.db(), l.table) - before;
          ASSERT_EQ(r.status, 200);
          expectPage(l, s, dir, (page - 1) * kPageSize, ids(r.json()));
          // From the first row a page reads every row before it (over
          // 1,400); from its mark, the rows of the mark's key before it (runs
          // of 270 at most here, but the drafts'), the mark's step and the page.
          EXPECT_LT(read - kPageSize, 3 * handler::kPageMarkEvery + 100);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qorvan::purchases::testing

// The demo stock documents of a new database, planted by the first stock
// document request: one posted document of each kind, the masters they
// need, and nothing more on later runs.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "catalog/item_schema.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "stock/stock_document_schema.hpp"
#include "support/signed_in_http.hpp"

namespace {

using namespace qorvan;

// Checks what the first stock document request leaves in a new database. Planting is a side effect
// of that request, so a test sends a GET to one of the list routes and then reads the tables with
// SQL. Documents are recognised by their fixed numbers and the marker in their notes, and stock by
// item code and warehouse. Two tests prepare the database before the request, one with an item of
// its own and one with a trigger that makes the transfer fail.
class StockDemoSeeds : public testsupport::SignedInHttp {
 protected:
  const core::Context& ctx() const { return inst.ctx(); }
  const std::shared_ptr<db::Database>& db() const { return inst.db(); }
  int64_t count(const std::string& sql, db::Params p = {}) { return db()->query_row(ctx(), sql, p)->get_int64(0); }
  // Live, posted documents of a number whose notes carry the marker.
  int64_t demo(const std::string& header, const std::string& number) {
    // The header is both the table's name and the prefix of its columns. IS DISTINCT FROM TRUE
    // lets a NULL deleted flag count as live, which a plain comparison with FALSE would not.
    return count("SELECT COUNT(*) FROM \"" + header + "\" WHERE \"" + header + "DocumentNo\" = ? AND \"" + header +
                     "Status\" = 'Posted' AND \"" + header + "IsDeleted\" IS DISTINCT FROM TRUE AND \"" + header +
                     "Notes\" STARTING WITH 'QORVAN_STOCK_DOC_SEED_V1'",
                 {number});
  }
  // The order is receipt, issue, transfer, adjustment, take; the failing-seed test reads its
  // expected counts by position.
  std::vector<int64_t> demoCounts() {
    return {demo("stockIssueReceipt", "SR-DEMO-001"), demo("stockIssueReceipt", "SI-DEMO-001"),
            demo("stockTransfer", "ST-DEMO-001"), demo("stockAdjustment", "SA-DEMO-001"),
            demo("stockTake", "TK-DEMO-001")};
  }
  double onHand(const std::string& itemCode, int64_t warehouse) {
    auto r = db()->query_row(ctx(),
                             "SELECT SUM(w.\"itemWarehouseQuantity\") FROM \"itemWarehouse\" w JOIN \"item\" i ON "
                             "i.\"itemId\" = w.\"itemWarehouseItemId\" WHERE i.\"itemCode\" = ? AND "
                             "w.\"itemWarehouseWarehouseId\" = ?",
                             {itemCode, warehouse});
    // SUM over no rows is NULL, so a missing stock row reads as 0, the same as an empty one.
    return r && !r->is_null(0) ? r->get_double(0) : 0;
  }
  // Counts from zero in id order; 0 means there are not that many warehouses.
  int64_t warehouse(int nth) {
    auto rows = db()->query(ctx(), "SELECT \"warehouseId\" FROM \"warehouse\" ORDER BY \"warehouseId\"");
    for (int i = 0; rows.next(); ++i) {
      if (i == nth) return rows.get_int64(0);
    }
    return 0;
  }
  std::string code(const std::string& path) { return get("/api/v1/" + path).json().value("code", ""); }
  const std::vector<int64_t> once{1, 1, 1, 1, 1};
};

TEST_F(StockDemoSeeds, AFreshDatabaseGetsOneOfEachAndARestartAddsNothing) {
  ASSERT_EQ(get("/api/v1/stock-adjustments").status, 200);
  EXPECT_EQ(demoCounts(), once);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" IN ('SEED-IR-001', 'SEED-IR-002')"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"iUnit\" WHERE \"iUnitTxt\" = 'حبة'"), 1);
  const int64_t w = warehouse(0), w2 = warehouse(1);
  // Of these 149, 100 are opening stock: an item that was already there goes through the same
  // documents and ends at 49.
  EXPECT_DOUBLE_EQ(onHand("SEED-IR-001", w), 149);
  EXPECT_DOUBLE_EQ(onHand("SEED-IR-001", w2), 15);
  EXPECT_DOUBLE_EQ(onHand("SEED-IR-002", w), 114);
  EXPECT_DOUBLE_EQ(onHand("SEED-IR-002", w2), 8);
  // The demo numbers count as used, so each suggestion goes on at 002; issues and receipts run in
  // separate series.
  EXPECT_EQ(code("stock-adjustments/suggest-code"), "SA-002");
  EXPECT_EQ(code("stock-issue-receipts/suggest-code?kind=out"), "SI-002");
  EXPECT_EQ(code("stock-issue-receipts/suggest-code?kind=in"), "SR-002");

  stock::ensureStockDocumentSchemasOnce(ctx(), db());  // as after a restart
  EXPECT_EQ(demoCounts(), once);
  // Counts every item, not just the seeded codes, so a stray third one would show as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\""), 2);
  EXPECT_DOUBLE_EQ(onHand("SEED-IR-001", w), 149);
}

// The masters the seed makes read as a shop's own: no word of what the
// demo documents were planted for.
TEST_F(StockDemoSeeds, TheSeededMastersHaveCleanNames) {
  ASSERT_EQ(get("/api/v1/stock-adjustments").status, 200);
  std::vector<std::string> names;
  // Each query is ordered by id, so the names form one fixed sequence: two warehouses, a
  // department, two items. An extra row in any of the tables breaks the comparison too.
  for (const char* sql : {"SELECT \"warehouseTxt\" FROM \"warehouse\" ORDER BY \"warehouseId\"",
                          "SELECT \"iDepartmentTxt\" FROM \"iDepartment\" ORDER BY \"iDepartmentId\"",
                          "SELECT \"itemTxt\" FROM \"item\" ORDER BY \"itemId\""}) {
    auto rows = db()->query(ctx(), sql);
    while (rows.next()) names.push_back(rows.get_string(0));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"مخزن تجريبي", "مخزن فرعي تجريبي", "أصناف تجريبية", "صنف تجريبي 1",
                                             "صنف تجريبي 2"}));
}

// Every demo quantity on hand, opening stock included, is the sum of its
// movements in the stock ledger.
TEST_F(StockDemoSeeds, OnHandIsTheSumOfTheMovements) {
  ASSERT_EQ(get("/api/v1/stock-adjustments").status, 200);
  // Adds up each pair's movements, Out as negative and any other direction as positive. COALESCE
  // turns a pair without movements into 0, so stock with no ledger entry behind it fails instead
  // of comparing with NULL.
  auto rows =
      db()->query(ctx(),
                  "SELECT w.\"itemWarehouseItemId\", w.\"itemWarehouseWarehouseId\", w.\"itemWarehouseQuantity\", "
                  "(SELECT COALESCE(SUM(CASE WHEN m.\"inventoryMovementDirection\" = 'Out' THEN -1 ELSE 1 END * "
                  "m.\"inventoryMovementQtyBase\"), 0) FROM \"inventoryMovement\" m WHERE "
                  "m.\"inventoryMovementItemId\" = w.\"itemWarehouseItemId\" AND "
                  "m.\"inventoryMovementWarehouseId\" = w.\"itemWarehouseWarehouseId\") FROM \"itemWarehouse\" w");
  int pairs = 0;
  while (rows.next()) {
    ++pairs;
    EXPECT_DOUBLE_EQ(rows.get_double(2), rows.get_double(3))
        << "item " << rows.get_int64(0) << " in " << rows.get_int64(1);
  }
  // Two items in two warehouses; without this the loop would pass on an empty table.
  EXPECT_EQ(pairs, 4);
}

TEST_F(StockDemoSeeds, AnExistingItemIsItemOne) {
  // No request has been sent yet, so the item table must be made before the insert.
  catalog::ensureItemSchema(ctx(), db());
  db()->exec(ctx(), "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('OWN-1', 'Own')");
  ASSERT_EQ(get("/api/v1/stock-transfers").status, 200);
  EXPECT_EQ(demoCounts(), once);
  // The shop's own item takes the place of the first seeded one, and only the second is added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" = 'SEED-IR-001'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" = 'SEED-IR-002'"), 1);
  EXPECT_DOUBLE_EQ(onHand("OWN-1", warehouse(0)), 49);  // no opening stock of its own
}

TEST_F(StockDemoSeeds, AFailingTransferSeedKeepsTheEarlierOnes) {
  {
    // With the seed step emptied, the tables can be made without planting anything, which the
    // trigger below needs. The real step must be back before the request, or nothing would be
    // planted.
    auto off = stock::replaceStockDemoSeedStep({});
    stock::ensureStockDocumentSchemasOnce(ctx(), db());  // the tables, not remembered
    stock::ensureStockTakeTables(ctx(), db());
    stock::replaceStockDemoSeedStep(off);
  }
  // Must exist before the trigger that names it.
  db()->exec_ddl(ctx(), "CREATE EXCEPTION \"stockDemoFail\" 'the transfer seed fails'");
  db()->exec_ddl(ctx(),
                 "CREATE TRIGGER \"stockDemoFailTransfer\" FOR \"stockTransfer\" BEFORE INSERT AS BEGIN EXCEPTION "
                 "\"stockDemoFail\"; END");
  // The adjustments route fails although the fault lies in transfers, because a request to any of
  // these routes plants every kind.
  EXPECT_EQ(get("/api/v1/stock-adjustments").status, 500);
  // The receipt and issue planted before the transfer stay, so one failure does not roll them
  // back; the adjustment and the take come after it and are not reached.
  EXPECT_EQ(demoCounts(), (std::vector<int64_t>{1, 1, 0, 0, 0}));
}

TEST_F(StockDemoSeeds, ConcurrentFirstRequestsPlantOneOfEach) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own slot without a lock and nothing is
  // moved under them.
  std::vector<int> statuses(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while threads run. Even ones ask
    // for transfers and odd ones for takes, so the race is also between routes.
    threads.emplace_back(
        [&, i] { statuses[i] = get(i % 2 ? "/api/v1/stock-takes" : "/api/v1/stock-transfers").status; });
  }
  for (auto& t : threads) t.join();
  // No request may fail for having lost the race.
  EXPECT_EQ(statuses, std::vector<int>(8, 200));
  EXPECT_EQ(demoCounts(), once);
}

}  // namespace

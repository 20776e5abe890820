// One warehouse's items through the real router, two roads that read few
// rows: a search most of its items match reads its total from a kept count
// of that warehouse, which must stay the items the conditions match after
// concurrent writers of items, barcodes and on-hand rows (moves, deletions,
// rollbacks) and folds beside them; and a warehouse holding few items,
// sorted by a key an index serves, gives the page a read down that index
// gives, equal keys in the same order, reading its rows instead of every
// item.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "catalog/item_list.hpp"
#include "catalog/item_routes_fixture.hpp"
#include "catalog/item_warehouse_count.hpp"
#include "core/error.hpp"
#include "handler/kept_search_counts.hpp"
#include "support/record_reads.hpp"
#include "support/writers_beside.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

class ItemWarehouseSearch : public catalog::testing::ItemRoutes {
 protected:
  void SetUp() override {
    ItemRoutes::SetUp();
    big = warehouse("Big");
    small = warehouse("Small");
    // The first requests make the text index, the log's triggers and the
    // warehouse counts.
    ASSERT_EQ(req("GET", fmt::format("/api/v1/items?warehouseId={}&search=zz", big)).status, 200);
  }
  int64_t total(const std::string& target) {
    auto r = req("GET", target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    return r.json()["totalCount"].get<int64_t>();
  }
  // What the list counted before: every live item tested.
  int64_t reference(int64_t wh, const std::string& s) {
    return count(
        "SELECT COUNT(*) FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM "
        "\"itemWarehouse\" iw WHERE iw.\"itemWarehouseItemId\" = i.\"itemId\" AND iw.\"itemWarehouseWarehouseId\" = ?) "
        "AND (i.\"itemCode\" CONTAINING ? OR i.\"itemTxt\" CONTAINING ? OR i.\"itemBarcodeTxt\" CONTAINING ? OR "
        "i.\"itemType\" CONTAINING ? OR i.\"itemPlace\" CONTAINING ? OR EXISTS (SELECT 1 FROM \"itemBarcode\" sb "
        "WHERE sb.\"itemBarcodeItemId\" = i.\"itemId\" AND sb.\"itemBarcodeTxt\" CONTAINING ?))",
        {wh, s, s, s, s, s, s});
  }
  void expectCounted(const std::string& when) {
    for (const int64_t wh : {big, small}) {
      for (const std::string s : {"10", "p-1", "zz"}) {
        SCOPED_TRACE(fmt::format("{}: warehouse {} search {}", when, wh, s));
        EXPECT_EQ(total(fmt::format("/api/v1/items?warehouseId={}&search={}", wh, s)), reference(wh, s));
      }
    }
  }
  int64_t keys() {
    return count(
        "SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" STARTING WITH 'itemInWarehouse@' AND "
        "\"keptSearchKeyText\" = '10'");
  }
  int64_t big = 0, small = 0;
};

}  // namespace

TEST_F(ItemWarehouseSearch, KeptTotalEqualsTheItemsMatchedAfterConcurrentWriters) {
  // 1,500 items holding "10" in their code, 1,400 of them in the big
  // warehouse (a few twice), a third of all in the small one.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE id BIGINT; BEGIN WHILE (i <= 1500) DO BEGIN "
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P-10' || :i, 'Part ' || :i) "
      "RETURNING \"itemId\" INTO :id; "
      "IF (MOD(:i, 15) <> 0) THEN INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", "
      "\"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") VALUES (:id, " +
      std::to_string(big) +
      ", 1); "
      "IF (MOD(:i, 100) = 1) THEN INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", "
      "\"itemWarehouseWarehouseId\") VALUES (:id, " +
      std::to_string(big) +
      "); "
      "IF (MOD(:i, 3) = 0) THEN INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", "
      "\"itemWarehouseWarehouseId\") VALUES (:id, " +
      std::to_string(small) + "); i = i + 1; END END");
  std::vector<int64_t> items;
  for (auto r = mainDb.db()->query(ctx, "SELECT \"itemId\" FROM \"item\""); r.next();) items.push_back(r.get_int64(0));
  expectCounted("before any key");
  for (int i = 0; i < 4 && keys() < 2; ++i) {
    for (const int64_t wh : {big, small}) req("GET", fmt::format("/api/v1/items?warehouseId={}&search=10", wh));
    app.background.drain();
  }
  ASSERT_EQ(keys(), 2) << "each warehouse keeps the search many of its items match";
  expectCounted("keys made");

  testsupport::runWritersBeside(
      mainDb.db(),
      {.seed = 90,
       .round =
           [&](db::Tx& tx, std::mt19937& rng, int, int) {
             for (int step = 0; step < 3; ++step) {
               const int64_t item = items[rng() % items.size()];
               const int64_t wh = rng() % 2 ? big : small;
               switch (rng() % 7) {
                 case 0:  // a row of the pair, maybe its second
                   tx.exec(ctx,
                           "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") "
                           "VALUES (?, ?)",
                           {item, wh});
                   break;
                 case 1:
                   tx.exec(
                       ctx,
                       "DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseId\" = (SELECT MAX(\"itemWarehouseId\") "
                       "FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?)",
                       {item, wh});
                   break;
                 case 2:  // a row moved to the other warehouse
                   tx.exec(ctx,
                           "UPDATE \"itemWarehouse\" SET \"itemWarehouseWarehouseId\" = ? WHERE \"itemWarehouseId\" = "
                           "(SELECT MIN(\"itemWarehouseId\") FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?)",
                           {wh, item});
                   break;
                 case 3:  // a posting: the pair stays
                   tx.exec(ctx,
                           "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = ? WHERE \"itemWarehouseItemId\" = ?",
                           {int64_t(rng() % 5), item});
                   break;
                 case 4:
                   tx.exec(ctx, "UPDATE \"item\" SET \"itemCode\" = ? WHERE \"itemId\" = ?",
                           {fmt::format("{}-{}", rng() % 2 ? "P-10" : "Q", item), item});
                   break;
                 case 5:
                   tx.exec(ctx, "UPDATE \"item\" SET \"itemIsDeleted\" = ? WHERE \"itemId\" = ?",
                           {rng() % 3 ? db::Value(true) : db::Value(), item});
                   break;
                 default:
                   tx.exec(ctx, "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, ?)",
                           {item, rng() % 2 ? "B10" : "BX"});
                   break;
               }
             }
           },
       .settle = [&] { handler::settleKeptSearchCount(ctx, mainDb.db(), catalog::itemWarehouseSearchKeptCount()); },
       .meanwhile =
           [&] {
             for (int i = 0; i < 10; ++i)
               EXPECT_EQ(req("GET", fmt::format("/api/v1/items?warehouseId={}&search=10", i % 2 ? big : small)).status,
                         200);
           }});
  expectCounted("after the writers");
  exec("INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") VALUES (?, ?)",
       {items.back(), small});
  ASSERT_TRUE(handler::settleKeptSearchCount(ctx, mainDb.db(), catalog::itemWarehouseSearchKeptCount()));
  expectCounted("folded");
}

TEST_F(ItemWarehouseSearch, ASmallWarehouseSortedByAnIndexedKeyGivesTheIndexOrder) {
  // Codes empty or none in half the items (live names and codes are
  // unique); items removed and others written after them, so that records
  // no longer follow ids.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 9000) DO BEGIN "
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (IIF(MOD(:i, 4) = 0, NULL, IIF(MOD(:i, 4) = 1, '', "
      "'C' || :i)), 'Item ' || MOD(:i * 37, 9001)); i = i + 1; END END");
  exec("DELETE FROM \"item\" WHERE MOD(\"itemId\", 3) = 0");
  count("SELECT COUNT(*) FROM \"item\"");  // the garbage collected, its records free
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 150) DO BEGIN "
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (IIF(MOD(:i, 2) = 0, '', NULL), 'Extra ' || :i); "
      "i = i + 1; END END");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE MOD(\"itemId\", 29) = 0");
  // The small warehouse: about twenty items, a few rows twice, so few that
  // a walk down an index would read most items for a page; the big one all
  // others.
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") SELECT \"itemId\", "
      "IIF(MOD(\"itemId\", 307) = 1, ?, ?) FROM \"item\"",
      {small, big});
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") SELECT \"itemId\", ? "
      "FROM \"item\" WHERE MOD(\"itemId\", 614) = 1",
      {small});
  const auto ids = [&](const std::string& sql, db::Params p = {}) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, sql, p); r.next();) out.push_back(r.get_int64(0));
    return out;
  };
  ASSERT_NE(ids("SELECT i.\"itemId\" FROM \"item\" i PLAN (I ORDER \"IX_item_code_sort\") ORDER BY "
                "COALESCE(i.\"itemCode\", '')"),
            ids("SELECT i.\"itemId\" FROM \"item\" i ORDER BY COALESCE(i.\"itemCode\", ''), i.\"itemId\""))
      << "records that do not follow ids";
  catalog::settleItemWarehouseCounts(ctx, mainDb.db(), 0);
  const int64_t held = reference(small, "");
  ASSERT_GT(held, 14);
  const int64_t deleted = count("SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS TRUE");
  const struct {
    const char* sort;
    const char* key;
    const char* index;
  } sorts[] = {{"txt", "i.\"itemTxt\"", "IX_item_txt"}, {"code", "COALESCE(i.\"itemCode\", '')", "IX_item_code_sort"}};
  for (const auto& [sort, key, index] : sorts) {
    for (const std::string dir : {"asc", "desc"}) {
      for (const int page : {1, 2, 3}) {
        SCOPED_TRACE(fmt::format("by {} {}, page {}", sort, dir, page));
        // The read down the key's index, as a large warehouse's page is read.
        const std::vector<int64_t> want =
            ids(fmt::format("SELECT FIRST 7 SKIP {} i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" IS "
                            "DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM \"itemWarehouse\" iw WHERE "
                            "iw.\"itemWarehouseItemId\" = i.\"itemId\" AND iw.\"itemWarehouseWarehouseId\" = ?) "
                            "PLAN (I ORDER \"{}{}\") ORDER BY {} {}",
                            (page - 1) * 7, index, dir == "desc" ? "_desc" : "", key, dir),
                {small});
        const int64_t before = testsupport::recordReads(mainDb.db(), "item");
        auto r = req("GET", fmt::format("/api/v1/items?warehouseId={}&sortBy={}&sortDir={}&pageSize=7&page={}", small,
                                        sort, dir, page));
        ASSERT_EQ(r.status, 200) << r.res.body;
        // The count walks the deleted items; the page reads the warehouse's.
        EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, deleted + 2 * held + 40);
        const json body = r.json();
        EXPECT_EQ(body["totalCount"], held);
        std::vector<int64_t> got;
        for (const auto& it : body["items"]) got.push_back(it["id"]);
        EXPECT_EQ(got, want);
      }
    }
  }
}

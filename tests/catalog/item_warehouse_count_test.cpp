// The list of one warehouse's items through the real router: its total and
// page equal what testing every item for a row there gives, with duplicate
// rows of a pair, deleted items, items selling below zero, quantities
// crossing zero, after concurrent writers (postings, inserts, moves,
// deletes, rollbacks) while settles run; and it reads no more than the page.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_routes_fixture.hpp"
#include "catalog/item_warehouse_count.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "core/error.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Checks the item list of one warehouse by asking the route and, separately, SQL that tests the
// live items one by one, then comparing the total, the ids in order and the quantities. The
// fixture seeds items and on-hand rows and remembers their ids; expectListedAsTested() makes the
// comparison and must run with no writer active, because the reference and the request are
// separate reads. One test races writers against settles. The other two count the rows read around
// a request, and list once beforehand so that first-request work is not measured.
class ItemWarehouseCount : public catalog::testing::ItemRoutes {
 protected:
  void SetUp() override {
    ItemRoutes::SetUp();
    for (const char* w : {"W1", "W2", "W3"}) warehouses_.push_back(warehouse(w));
  }
  // Items named so that no two sort alike; some sell below zero.
  void items(int n, int negativeEvery) {
    for (int i = 0; i < n; ++i) {
      // i * 37 and i * 11 modulo n reach each number once as long as n shares no factor with 37 or
      // 11: with n = 60, i = 2 gives Item 014 and C022. An n of 74 would repeat names and leave
      // the txt sort with ties.
      const int64_t id = insert(
          "INSERT INTO \"item\" (\"itemTxt\", \"itemCode\", \"itemIsAcceptNegativeSelling\") VALUES (?, ?, ?) "
          "RETURNING \"itemId\"",
          {fmt::format("Item {:03}", (i * 37) % n), fmt::format("C{:03}", (i * 11) % n),
           i % negativeEvery == 0 ? db::Value(true) : db::Value()});
      items_.push_back(id);
    }
  }
  // Inserts without looking for an existing row, so a second call with the same pair makes a
  // duplicate. The caller owns the transaction and commits it.
  void row(db::Tx& tx, int64_t item, int64_t wh, int quantity) {
    tx.exec(ctx,
            "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
            "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
            {item, wh, int64_t(quantity)});
  }
  // What the list read before: every live item tested for a row.
  std::string where(int64_t wh, bool stockOnly) {
    // EXISTS takes an item once however many rows its pair has, and IS DISTINCT FROM TRUE keeps a
    // NULL flag as live. With stockOnly one row above the threshold is enough: rows of -1 and 2
    // pass on the second. The LEFT JOIN leaves items of a deleted group in the list with no group
    // text.
    return fmt::format(
        " FROM \"item\" i LEFT JOIN \"iGroup\" g ON g.\"iGroupId\" = i.\"itemGroupId\" AND g.\"iGroupIsDeleted\" IS "
        "DISTINCT FROM TRUE WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM "
        "\"itemWarehouse\" iw WHERE iw.\"itemWarehouseItemId\" = i.\"itemId\" AND iw.\"itemWarehouseWarehouseId\" = "
        "{}{})",
        wh,
        stockOnly ? " AND (COALESCE(iw.\"itemWarehouseQuantity\", 0) > 0.000000001 OR "
                    "i.\"itemIsAcceptNegativeSelling\" IS TRUE)"
                  : "");
  }
  void expectListedAsTested(const std::string& when) {
    for (const int64_t wh : warehouses_) {
      for (const bool stockOnly : {false, true}) {
        // Each sort as the list orders it; equal groups in id order.
        const std::pair<const char*, const char*> sorts[] = {{"id", "i.\"itemId\" {}"},
                                                             {"txt", "i.\"itemTxt\" {}"},
                                                             {"code", "COALESCE(i.\"itemCode\", '') {}"},
                                                             {"group",
                                                              "COALESCE(g.\"iGroupTxt\", '') {}, i.\"itemId\""}};
        // The direction goes where {} stands. By group it turns the group text alone; the ids stay
        // ascending both ways.
        for (const auto& [sort, order] : sorts) {
          for (const char* dir : {"asc", "desc"}) {
            SCOPED_TRACE(fmt::format("{}: warehouse {} stock {} by {} {}", when, wh, stockOnly, sort, dir));
            const int64_t total = count("SELECT COUNT(*)" + where(wh, stockOnly));
            // Page 2 of 7 is rows 8 to 14. Where a warehouse lists seven items or fewer, both
            // sides must be empty.
            std::vector<int64_t> want;
            db::Rows rows =
                mainDb.db()->query(ctx, fmt::format("SELECT FIRST 7 SKIP 7 i.\"itemId\"{} ORDER BY {}",
                                                    where(wh, stockOnly), fmt::format(fmt::runtime(order), dir)));
            while (rows.next()) want.push_back(rows.get_int64(0));
            auto r = req("GET", fmt::format("/api/v1/items?warehouseId={}{}&sortBy={}&sortDir={}&pageSize=7&page=2", wh,
                                            stockOnly ? "&warehouseStockOnly=true" : "", sort, dir));
            ASSERT_EQ(r.status, 200) << r.res.body;
            const json body = r.json();
            EXPECT_EQ(body["totalCount"], total);
            std::vector<int64_t> got;
            for (const auto& it : body["items"]) {
              got.push_back(it["id"]);
              // The quantity of the pair's first row.
              auto first = mainDb.db()->query_row(
                  ctx,
                  "SELECT FIRST 1 COALESCE(\"itemWarehouseQuantity\", 0) FROM \"itemWarehouse\" WHERE "
                  "\"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ? ORDER BY \"itemWarehouseId\"",
                  {int64_t(it["id"]), wh});
              // Duplicates are not added up: a pair with rows of -1 and then 2 shows -1, even
              // where the stock filter let the item in for its 2.
              EXPECT_EQ(it["warehouseQuantity"], first ? first->get_decimal(0).to_double() : 0.0);
            }
            EXPECT_EQ(got, want);
          }
        }
      }
    }
  }
  // Both in order of insertion, which the tests index by. Deleted items stay in items_, so the
  // writers go on picking them.
  std::vector<int64_t> warehouses_, items_;
};

}  // namespace

TEST_F(ItemWarehouseCount, EqualsTheItemsTestedAfterConcurrentWritersAndSettles) {
  items(60, 5);
  const int64_t w1 = warehouses_[0], w2 = warehouses_[1];
  // Groups named alike, deleted, named ""; every seventh item in none.
  for (const auto& [g, gone] : std::vector<std::pair<std::string, bool>>{
           {"Drinks", false}, {"Food", false}, {"", false}, {"Gone", true}, {"Drinks", true}})
    exec("INSERT INTO \"iGroup\" (\"iGroupTxt\", \"iGroupIsDeleted\") VALUES (?, ?)", {g, gone});
  // Counts on the five groups having consecutive ids. Offsets 3 and 4 are the deleted groups,
  // whose items must sort under the empty text beside those of the group named "" and those of no
  // group.
  exec(
      "UPDATE \"item\" SET \"itemGroupId\" = (SELECT MIN(\"iGroupId\") + MOD(\"itemId\", 5) FROM \"iGroup\") "
      "WHERE MOD(\"itemId\", 7) > 0");
  // Rows from before the counts were kept, duplicates among them.
  {
    db::Tx tx = mainDb.db()->begin(ctx);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i % 4 != 3) row(tx, items_[i], w1, int(i % 3) - 1);
      // An index divisible by 6 is even, so the line above has already given it a row. These ten
      // are the duplicates, such as index 6 with -1 and 2.
      if (i % 6 == 0) row(tx, items_[i], w1, 2);
      if (i % 2 == 0) row(tx, items_[i], w2, int(i % 5));
    }
    // Rows of an item that does not exist.
    row(tx, 987654, w1, 3);
    row(tx, 987654, w1, 0);
    tx.exec(ctx, "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE MOD(\"itemId\", 9) = 4");
    tx.commit();
  }
  expectListedAsTested("upgraded");

  constexpr int kWriters = 6, kRounds = 40;
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop goes on changing it while the threads run. The rest is taken by
    // reference and outlives the threads through the joins below.
    writers.emplace_back([&, w] {
      std::mt19937 rng(31 + w);
      auto db = mainDb.db();
      for (int round = 0; round < kRounds; ++round) {
        // A round is one transaction. The lock timeout ends a wait for a row another writer holds;
        // rounds take rows in random order, so two could otherwise wait for each other.
        db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(2));
        try {
          for (int step = 0; step < 3; ++step) {
            const int64_t item = items_[rng() % items_.size()];
            const int64_t wh = warehouses_[rng() % 3];
            switch (rng() % 8) {
              case 0:  // a new row, a duplicate where the pair has one, or one of no item
                // One insert in ten names no item. Its id lies above 900000, which the count of
                // marks at the end uses to recognise such pairs.
                row(tx, rng() % 10 ? item : 987655, wh, int(rng() % 3) - 1);
                break;
              case 1:
              case 2: {  // a posting, in or out, crossing zero
                const stock::OnHandChange c{.itemID = item,
                                            .warehouseID = wh,
                                            .delta = core::Decimal::from_int(int64_t(rng() % 5) - 2)};
                stock::changeOnHandTx(ctx, tx, std::span(&c, 1));
                break;
              }
              case 3:
                tx.exec(ctx,
                        "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = ? WHERE \"itemWarehouseItemId\" = ? "
                        "AND \"itemWarehouseWarehouseId\" = ?",
                        {int64_t(rng() % 3) - 1, item, wh});
                break;
              case 4:
                // Without a row of the pair the subquery is NULL and nothing is deleted. With two
                // rows the pair must stay listed.
                tx.exec(ctx,
                        "DELETE FROM \"itemWarehouse\" WHERE \"itemWarehouseId\" = (SELECT MAX(\"itemWarehouseId\") "
                        "FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?)",
                        {item, wh});
                break;
              case 5:  // a row moved to another warehouse
                // The target may already hold a row of the item, which makes a duplicate, or may
                // be the warehouse the row is in.
                tx.exec(ctx,
                        "UPDATE \"itemWarehouse\" SET \"itemWarehouseWarehouseId\" = ? WHERE \"itemWarehouseId\" = "
                        "(SELECT MIN(\"itemWarehouseId\") FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?)",
                        {wh, item});
                break;
              case 6:
                tx.exec(ctx, "UPDATE \"item\" SET \"itemIsDeleted\" = ? WHERE \"itemId\" = ?", {rng() % 3 == 0, item});
                break;
              default:
                tx.exec(ctx, "UPDATE \"item\" SET \"itemIsAcceptNegativeSelling\" = ? WHERE \"itemId\" = ?",
                        {rng() % 2 == 0 ? db::Value(true) : db::Value(), item});
                break;
            }
          }
          if (rng() % 4 == 0) tx.rollback();
          else tx.commit();
        } catch (const core::Error&) {
          tx.rollback();  // a row another writer holds
        }
      }
    });
  }
  std::thread settler([&] {
    while (writing) {
      try {
        // A settle that loses to a writer is tried again on the next pass. An exception of another
        // type would leave the thread function and end the program.
        catalog::settleItemWarehouseCounts(ctx, mainDb.db(), 0);
      } catch (const core::Error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto& t : writers) t.join();
  // Cleared after the writers are joined, so settles run beside them to the end. Without it
  // settler.join() would never return.
  writing = false;
  settler.join();
  // Without a surviving duplicate the comparisons below would miss the case they are after.
  EXPECT_GT(count("SELECT COUNT(*) FROM (SELECT 1 AS x FROM \"itemWarehouse\" GROUP BY \"itemWarehouseItemId\", "
                  "\"itemWarehouseWarehouseId\" HAVING COUNT(*) > 1)"),
            0);
  expectListedAsTested("after the writers");
  catalog::settleItemWarehouseCounts(ctx, mainDb.db(), 0);
  expectListedAsTested("settled");
  // A settle keeps one mark per pair that holds more than one row or names
  // no item.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehousePair\""),
            count("SELECT COUNT(*) FROM (SELECT 1 AS x FROM \"itemWarehouse\" GROUP BY \"itemWarehouseItemId\", "
                  "\"itemWarehouseWarehouseId\" HAVING COUNT(*) > 1 OR \"itemWarehouseItemId\" > 900000)"));
}

TEST_F(ItemWarehouseCount, ReadsThePageNotEveryItem) {
  items(400, 40);
  const int64_t w1 = warehouses_[0], w2 = warehouses_[1];
  {
    db::Tx tx = mainDb.db()->begin(ctx);
    for (size_t i = 0; i < items_.size(); ++i) {
      row(tx, items_[i], w1, int(i % 4));
      if (i % 50 == 0) row(tx, items_[i], w1, 1);
      // A warehouse holding few of the items.
      if (i % 150 == 1) row(tx, items_[i], w2, 1);
    }
    // With ids running from 1, the three items of W2 are ids 2, 152 and 302, which this leaves
    // live, so the 3 expected below holds.
    tx.exec(ctx, "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE MOD(\"itemId\", 100) = 7");
    tx.commit();
  }
  expectListedAsTested("warm");
  const std::pair<int64_t, const char*> queries[] = {{w1, ""},
                                                     {w1, "&warehouseStockOnly=true"},
                                                     {w1, "&sortBy=txt"},
                                                     {w1, "&sortBy=code&sortDir=desc"},
                                                     {w1, "&sortBy=group"},
                                                     {w2, ""}};
  for (const auto& [wh, query] : queries) {
    SCOPED_TRACE(fmt::format("{}{}", wh, query));
    const int64_t items = testsupport::recordReads(mainDb.db(), "item");
    const int64_t rows = testsupport::recordReads(mainDb.db(), "itemWarehouse");
    auto r = req("GET", fmt::format("/api/v1/items?warehouseId={}&pageSize=20{}", wh, query));
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["items"].size(), wh == w1 ? 20u : 3u);
    // The bound is several pages of 20 but well under the 400 items, so a read of every item
    // fails.
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - items, 150);
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "itemWarehouse") - rows, 150);
  }
}

// A deep page of one warehouse's items by group holds its own ids: the
// items of the group texts before it are counted, not read.
TEST_F(ItemWarehouseCount, ADeepPageByGroupReadsFewerRowsThanLieBeforeIt) {
  items(400, 40);
  const int64_t w1 = warehouses_[0];
  {
    db::Tx tx = mainDb.db()->begin(ctx);
    for (size_t i = 0; i < items_.size(); ++i) row(tx, items_[i], w1, 1);
    tx.commit();
  }
  // Runs while no item has a group, so the grouping below has to reach a list that was already
  // served.
  expectListedAsTested("warm");
  // Eight group texts (two groups of other types share one) and items of
  // no group.
  const std::pair<const char*, int64_t> groups[] = {{"Bread", 0}, {"Dairy", 0}, {"Fruit", 0},
                                                    {"Grain", 0}, {"Herbs", 0}, {"Meat", 0},
                                                    {"Nuts", 0},  {"Oil", 0},   {"Dairy", 1}};
  // The update below reaches these nine as the lowest id plus 0 to 8, so their ids must be
  // consecutive. Item 19 gets offset 1 and item 17 offset 8, two groups both named Dairy.
  for (const auto& [txt, type] : groups)
    exec("INSERT INTO \"iGroup\" (\"iGroupTxt\", \"iGroupType\") VALUES (?, ?)", {std::string(txt), type});
  exec(
      "UPDATE \"item\" SET \"itemGroupId\" = IIF(MOD(\"itemId\", 10) = 0, NULL, "
      "(SELECT MIN(\"iGroupId\") FROM \"iGroup\") + MOD(\"itemId\", 9))");
  app.background.drain();
  expectListedAsTested("grouped");
  for (const std::string dir : {"asc", "desc"}) {
    const auto first = req("GET", fmt::format("/api/v1/items?warehouseId={}&sortBy=group&sortDir={}&all=1", w1, dir));
    ASSERT_EQ(first.status, 200) << first.res.body;
    const auto all = first.json()["items"];
    ASSERT_EQ(all.size(), 400u);
    const uint64_t before = db::rowsRead();
    // Page 19 of 20 skips 360 items, so it holds positions 360 to 379 of the full list.
    const auto r =
        req("GET", fmt::format("/api/v1/items?warehouseId={}&sortBy=group&sortDir={}&pageSize=20&page=19", w1, dir));
    const uint64_t read = db::rowsRead() - before;
    ASSERT_EQ(r.status, 200) << r.res.body;
    ASSERT_EQ(r.json()["items"].size(), 20u) << dir;
    EXPECT_EQ(r.json()["items"][0]["id"], all[360]["id"]) << dir;
    EXPECT_EQ(r.json()["items"][19]["id"], all[379]["id"]) << dir;
    // Stepping over the 360 rows before the page would by itself reach the bound.
    EXPECT_LT(read, 360u) << dir;
  }
}

// The consumption planner and the posting of a consumed line, over the item
// tables of a real embedded database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/error.hpp"
#include "stock/consumption_plan.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/line_consumption.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;
using core::Decimal;

Decimal D(double v) { return Decimal::from_double(v); }
const core::Context ctx = core::Context::background();
// The stored item type that makes an item move its components when its policy text is not a known
// name.
constexpr std::string_view kAssembled = "مادة تجميعية";

// An empty policy leaves the choice to the type, and a defaultWarehouse of 0 is stored as NULL.
struct Item {
  std::string policy;
  std::string type;
  bool acceptNegative = false;
  bool deleted = false;
  int64_t defaultWarehouse = 0;
};

// One database with the item tables for the suite; every test makes its own
// items and warehouses ids.
class LineConsumption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tdb_ = new testsupport::TempDb("consumption.fdb");
    catalog::ensureItemSchema(ctx, tdb_->db());
    stock::ensureItemWarehouseQuantityDecimal(ctx, tdb_->db());
    stock::ensureInventoryMovementSchema(ctx, tdb_->db());
  }
  static void TearDownTestSuite() {
    delete tdb_;
    tdb_ = nullptr;
  }
  const std::shared_ptr<db::Database>& db() { return tdb_->db(); }

  // Commits before returning, because the planner and the postings read in transactions of their
  // own and would not see an open insert.
  int64_t item(const Item& i) {
    db::Tx tx = db()->begin(ctx);
    const int64_t id =
        tx.query_row(ctx,
                     "INSERT INTO \"item\" (\"itemTxt\", \"itemInventoryConsumptionPolicy\", \"itemType\", "
                     "\"itemIsAcceptNegativeSelling\", \"itemIsDeleted\", \"itemDefaultWarehouseId\", "
                     "\"itemOpeningQuantity\") VALUES (?, ?, ?, ?, ?, ?, 0) RETURNING \"itemId\"",
                     {"i" + std::to_string(++items_), i.policy, i.type, i.acceptNegative, i.deleted,
                      i.defaultWarehouse > 0 ? db::Value(i.defaultWarehouse) : db::Value()})
            ->get_int64(0);
    tx.commit();
    return id;
  }
  // perParent is the quantity of sub that one unit of parent takes; the planner multiplies it down
  // the levels.
  void bom(int64_t parent, int64_t sub, Decimal perParent) {
    db()->exec(ctx,
               "INSERT INTO \"itemMaterial\" (\"itemMaterialItemId\", \"itemMaterialSubItemId\", "
               "\"itemMaterialQuantityConvertionRate\") VALUES (?, ?, ?)",
               {parent, sub, perParent});
  }
  // Inserts a row and does not add to an existing one, so a test calls it once per item and
  // warehouse.
  void stockOf(int64_t itemID, int64_t warehouse, Decimal qty) {
    db()->exec(ctx,
               "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
               "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, 'A1')",
               {itemID, warehouse, qty});
  }
  std::optional<Decimal> onHand(int64_t itemID, int64_t warehouse) {
    auto row = db()->query_row(ctx,
                               "SELECT SUM(\"itemWarehouseQuantity\"), COUNT(*) FROM \"itemWarehouse\" "
                               "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                               {itemID, warehouse});
    // SUM over no rows gives NULL, so the row count decides: nullopt means no stock row at all,
    // which tests keep apart from a row holding 0.
    if (row->get_int64(1) == 0) return std::nullopt;
    return row->get_decimal(0);
  }
  // "Out 3" per movement of the item, in order.
  std::vector<std::string> movements(int64_t itemID) {
    std::vector<std::string> out;
    db::Rows rows = db()->query(ctx,
                                "SELECT \"inventoryMovementDirection\", \"inventoryMovementQtyBase\", "
                                "\"inventoryMovementWarehouseId\", \"inventoryMovementSourceType\", "
                                "\"inventoryMovementNotes\" FROM \"inventoryMovement\" "
                                "WHERE \"inventoryMovementItemId\" = ? ORDER BY \"inventoryMovementId\"",
                                {itemID});
    while (rows.next()) out.push_back(rows.get_string(0) + " " + rows.get_decimal(1).to_string());
    return out;
  }
  // The sold item is planned with the policy in the snapshot, which may differ from the stored
  // one; its components are still read from the database. tx is declared before source, so it
  // outlives the object that reads through it.
  stock::ConsumptionPlan plan(stock::ItemSnapshot sold, Decimal qty, int64_t warehouse, std::set<int64_t> removed = {}) {
    db::Tx tx = db()->begin(ctx, db::TxOptions::read_only());
    stock::ConsumptionItemSource source(tx);
    return stock::BuildConsumptionPlan(ctx, {sold, qty, {warehouse}, std::move(removed), &source});
  }
  stock::ConsumptionPlan planOf(int64_t itemID, Decimal qty, int64_t warehouse, std::set<int64_t> removed = {}) {
    db::Tx tx = db()->begin(ctx, db::TxOptions::read_only());
    stock::ConsumptionItemSource source(tx);
    return plan(source.LoadItem(ctx, itemID), qty, warehouse, std::move(removed));
  }
  // The plan as "item:qty" texts, in plan order.
  static std::vector<std::string> lines(const stock::ConsumptionPlan& p) {
    std::vector<std::string> out;
    for (const auto& l : p.Lines) out.push_back(std::to_string(l.ItemID) + ":" + l.QtyBase.to_string());
    return out;
  }
  static std::string line(int64_t itemID, const char* qty) { return std::to_string(itemID) + ":" + qty; }

  // One posting in its own transaction, committed; the error code of a
  // failure ("" on success).
  std::string consume(int64_t itemID, int64_t warehouse, Decimal qty, std::string_view dir,
                      std::string_view posMeta = "", bool hasMovement = true) {
    try {
      // An error leaves the block without a commit, so tx is rolled back on destruction and
      // nothing of the posting stays.
      db::Tx tx = db()->begin(ctx, db::TxOptions::with_lock_timeout(10));
      stock::applyLineConsumption(ctx, tx, itemID, warehouse, qty, posMeta, dir, {"salesInvoice", 31, "SI SI-00031", 4},
                                  hasMovement);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      // An error without a code, such as one raised by a trigger, is reported by its text, so it
      // cannot look like the empty string of success.
      return e.code().empty() ? e.text() : e.code();
    }
  }

  static testsupport::TempDb* tdb_;
  static inline int items_ = 0;  // names stay unique among live items
};
testsupport::TempDb* LineConsumption::tdb_ = nullptr;

// Returns an empty string both when fn succeeds and when the error has no code; other exception
// types pass through.
std::string codeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const core::Error& e) {
    return e.code();
  }
  return "";
}

TEST_F(LineConsumption, PlansFollowEachItemsPolicyThroughTheBill) {
  // A (parent and components) of 2: B 1.5 per unit (parent only) and C 0.25
  // per unit (components only, with B 4 per unit): A 2, B 3 + 2, no C.
  const int64_t b = item({"ParentOnly", ""});
  const int64_t c = item({"ComponentsOnly", ""});
  const int64_t a = item({"ParentAndComponents", ""});
  bom(a, b, D(1.5));
  bom(a, c, D(0.25));
  bom(c, b, D(4));
  // C gets 2 x 0.25 = 0.5 and passes on 0.5 x 4 = 2 of B, which joins the direct 2 x 1.5 = 3 in a
  // single line of 5.
  EXPECT_EQ(lines(planOf(a, D(2), 1)), (std::vector<std::string>{line(b, "5"), line(a, "2")}));

  // A component whose quantity rounds to 0 is skipped before its item is
  // read (the missing item would fail).
  const int64_t tiny = item({"ComponentsOnly", ""});
  // 1 x 0.0000001 is below half of the sixth decimal, so it rounds to 0. Item 999999 does not
  // exist.
  bom(tiny, 999999, D(0.0000001));
  bom(tiny, b, D(1));
  EXPECT_EQ(lines(planOf(tiny, D(1), 1)), (std::vector<std::string>{line(b, "1")}));

  // No components: nothing to move.
  EXPECT_TRUE(planOf(item({"ComponentsOnly", ""}), D(1), 1).Lines.empty());

  // A policy in other letter case falls back to the item type.
  const int64_t lower = item({"componentsonly", ""});
  // The bill is there to show it is ignored: the type is empty too, so the item moves itself as if
  // it were ParentOnly.
  bom(lower, b, D(1));
  EXPECT_EQ(lines(planOf(lower, D(1), 1)), (std::vector<std::string>{line(lower, "1")}));
  const int64_t lowerAssembled = item({"componentsonly", std::string(kAssembled)});
  bom(lowerAssembled, b, D(2));
  EXPECT_EQ(lines(planOf(lowerAssembled, D(1), 1)), (std::vector<std::string>{line(b, "2")}));
}

TEST_F(LineConsumption, RemovedComponentsGoUnderEveryParentWithTheirOwnComponents) {
  const int64_t leaf = item({"ParentOnly", ""});
  const int64_t kit = item({"ParentAndComponents", ""});
  const int64_t other = item({"ParentOnly", ""});
  const int64_t mid = item({"ComponentsOnly", ""});
  const int64_t top = item({"ComponentsOnly", ""});
  bom(kit, leaf, D(1));
  bom(mid, kit, D(1));
  bom(mid, other, D(1));
  bom(top, kit, D(2));
  bom(top, mid, D(1));
  // One top takes 2 kits directly and 1 through mid, so 3 kits, each with one leaf, and 1 other.
  // Removing kit below drops both of its occurrences and the leaves it would have brought.
  EXPECT_EQ(lines(planOf(top, D(1), 1)), (std::vector<std::string>{line(leaf, "3"), line(kit, "3"), line(other, "1")}));
  EXPECT_EQ(lines(planOf(top, D(1), 1, {kit})), (std::vector<std::string>{line(other, "1")}));
}

TEST_F(LineConsumption, ACycleFailsUnlessTheInnerItemMovesItself) {
  const int64_t a = item({"ParentOnly", ""});
  const int64_t b = item({"ComponentsOnly", ""});
  bom(a, b, D(1));
  bom(b, a, D(1));
  // Stored "ParentOnly" at the inner level: added without expansion.
  EXPECT_EQ(lines(plan({a, "ComponentsOnly"}, D(1), 1)), (std::vector<std::string>{line(a, "1")}));
  // Now the inner a would expand again and the path would not end, so planning has to fail. The
  // posting below must report the same code.
  db()->exec(ctx, "UPDATE \"item\" SET \"itemInventoryConsumptionPolicy\" = 'ComponentsOnly' WHERE \"itemId\" = ?", {a});
  EXPECT_EQ(codeOf([&] { planOf(a, D(1), 1); }), "bomCycleDetected");
  EXPECT_EQ(consume(a, 1, D(1), "Out"), "bomCycleDetected");
  // A diamond is no cycle.
  const int64_t leaf = item({"ParentOnly", ""});
  const int64_t left = item({"ComponentsOnly", ""});
  const int64_t right = item({"ComponentsOnly", ""});
  const int64_t top = item({"ComponentsOnly", ""});
  bom(left, leaf, D(1));
  bom(right, leaf, D(1));
  bom(top, left, D(1));
  bom(top, right, D(1));
  // The leaf is reached twice, by separate paths, and its quantities add up: 1 + 1 = 2. Cycle
  // detection must therefore look at the current path and not at every item seen.
  EXPECT_EQ(lines(planOf(top, D(1), 1)), (std::vector<std::string>{line(leaf, "2")}));
}

TEST_F(LineConsumption, BuildChecksInOrder) {
  const int64_t a = item({"ParentOnly", ""});
  struct Case {
    const char* name;
    stock::ItemSnapshot sold;
    Decimal qty;
    int64_t warehouse;
    const char* want;
  };
  // Two rows break two rules each and so fix the order: item 0 is reported before warehouse 0, and
  // warehouse 0 before quantity 0. A policy in other letter case is refused here, as the snapshot
  // goes to the planner without the fallback that loading applies.
  const Case cases[] = {
      {"no item", {0, "ParentOnly"}, D(1), 0, "itemRequired"},
      {"no warehouse", {a, "ParentOnly"}, D(0), 0, "warehouseRequired"},
      {"below half a millionth", {a, "ParentOnly"}, stock::QtyFromFloat(0.0000004), 1, "invalidQty"},
      {"negative", {a, "ParentOnly"}, D(-1), 1, "invalidQty"},
      {"no policy name", {a, "parentOnly"}, D(1), 1, "invalidInventoryConsumptionPolicy"},
      {"half a millionth", {a, "ParentOnly"}, stock::QtyFromFloat(0.0000005), 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf([&] { plan(c.sold, c.qty, c.warehouse); }), c.want) << c.name;
  }
  // Half of the last of six decimals rounds up, so 0.0000005 becomes 0.000001, while 0.0000004
  // above became 0.
  EXPECT_EQ(lines(plan({a, "ParentOnly"}, stock::QtyFromFloat(0.0000005), 1)),
            (std::vector<std::string>{line(a, "0.000001")}));
  EXPECT_EQ(codeOf([&] {
              stock::BuildConsumptionPlan(ctx, {{a, "ParentOnly"}, D(1), {1}, {}, nullptr});
            }),
            "consumptionSourceRequired");
}

TEST(ConsumptionMeta, RemovedComponentIdsAboveZero) {
  struct Case {
    const char* meta;
    std::set<int64_t> want;
  };
  // Parsing is lenient: text of the wrong shape gives an empty set and no error, and in a list
  // each bad entry is skipped by itself, so only 3 remains of the longest list. Ids must be JSON
  // integers above zero; 18446744073709551615 is 2^64 - 1 and does not fit int64_t.
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"not json", {}},
      {"null", {}},
      {"[1,2]", {}},
      {R"({"removedComponents":[{"id":0},{"id":7}]})", {7}},
      {R"( {"other":1,"removedComponents":[{"id":3,"x":"y"},{"id":-2},{},null,{"id":3}]} )", {3}},
      {R"({"removedComponents":[{"id":"7"}]})", {}},
      {R"({"removedComponents":[{"id":7.5}]})", {}},
      {R"({"removedComponents":{"id":7}})", {}},
      {R"({"removedComponents":[{"id":18446744073709551615}]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(stock::ParseRemovedSubIDs(c.meta), c.want) << c.meta;
}

TEST_F(LineConsumption, OutChecksStockUnlessTheItemAcceptsNegative) {
  const int64_t strict = item({"ParentOnly", ""});
  const int64_t loose = item({"ParentOnly", "", true});
  stockOf(strict, 5, D(2));
  stockOf(loose, 5, D(2));
  EXPECT_EQ(consume(strict, 5, D(3), "Out"), "insufficientStock");
  EXPECT_EQ(onHand(strict, 5), D(2));
  EXPECT_TRUE(movements(strict).empty());
  EXPECT_EQ(consume(loose, 5, D(3), "Out"), "");
  EXPECT_EQ(onHand(loose, 5), D(-1));
  EXPECT_EQ(movements(loose), (std::vector<std::string>{"Out 3"}));

  // A pair without a row: refused out, created in; made below zero only
  // when the item accepts it.
  EXPECT_EQ(consume(strict, 6, D(1), "Out"), "insufficientStock");
  EXPECT_EQ(onHand(strict, 6), std::nullopt);
  EXPECT_EQ(consume(strict, 6, D(1.5), "In"), "");
  EXPECT_EQ(onHand(strict, 6), D(1.5));
  EXPECT_EQ(consume(loose, 6, D(2), "Out"), "");
  EXPECT_EQ(onHand(loose, 6), D(-2));
  EXPECT_EQ(movements(strict), (std::vector<std::string>{"In 1.5"}));

  // An unknown direction commits nothing.
  EXPECT_EQ(consume(loose, 5, D(1), "Sideways"), "invalidQty");
  EXPECT_EQ(onHand(loose, 5), D(-1));
}

TEST_F(LineConsumption, RefusalsWriteNothing) {
  // Deleted, yet accepting negative stock and with a usable component, so that only the deletion
  // can cause the refusal. Had its bill been followed, live would show a movement at the end.
  const int64_t gone = item({"ComponentsOnly", "", true, true});
  const int64_t live = item({"ParentOnly", "", true});
  bom(gone, live, D(1));
  struct Case {
    const char* name;
    int64_t item, warehouse;
    Decimal qty;
    const char* want;
  };
  // 1 << 40 does not fit a 32-bit id column, and still has to read as an unknown item, not as a
  // database error.
  const Case cases[] = {
      {"deleted item, before its bill", gone, 1, D(1), "invalidItem"},
      {"item 0", 0, 1, D(1), "invalidItem"},
      {"an id no column holds", int64_t(1) << 40, 1, D(1), "invalidItem"},
      {"warehouse 0", live, 0, D(1), "warehouseRequired"},
      {"quantity 0", live, 1, D(0), "invalidQty"},
      {"below half a millionth", live, 1, stock::QtyFromFloat(0.0000004), "invalidQty"},
  };
  for (const auto& c : cases) EXPECT_EQ(consume(c.item, c.warehouse, c.qty, "Out"), c.want) << c.name;
  EXPECT_EQ(onHand(live, 1), std::nullopt);
  EXPECT_TRUE(movements(live).empty());
}

TEST_F(LineConsumption, AnAssembledItemMovesItsComponentsInTheLinesWarehouse) {
  const int64_t bread = item({"", "", true});
  const int64_t cheese = item({"", "", true});
  const int64_t sauce = item({"", "", true});
  const int64_t sandwich = item({"", std::string(kAssembled)});
  bom(sandwich, bread, D(2));
  bom(sandwich, cheese, D(1));
  bom(sandwich, sauce, D(0.5));
  const std::string meta = R"({"removedComponents":[{"id":)" + std::to_string(cheese) + "}]}";
  // 3 sandwiches take 3 x 2 = 6 bread and 3 x 0.5 = 1.5 sauce; cheese is left out by the meta text
  // and gets no stock row.
  EXPECT_EQ(consume(sandwich, 8, D(3), "Out", meta), "");
  EXPECT_EQ(onHand(bread, 8), D(-6));
  EXPECT_EQ(onHand(sauce, 8), D(-1.5));
  EXPECT_EQ(onHand(cheese, 8), std::nullopt);
  EXPECT_EQ(onHand(sandwich, 8), std::nullopt);
  // A return brings the components back, not the assembled item.
  EXPECT_EQ(consume(sandwich, 8, D(1), "In"), "");
  EXPECT_EQ(onHand(bread, 8), D(-4));
  EXPECT_EQ(onHand(cheese, 8), D(1));
  EXPECT_EQ(movements(bread), (std::vector<std::string>{"Out 6", "In 2"}));
  EXPECT_TRUE(movements(sandwich).empty());
  // Sauce has an Out and an In; the order by id makes the row read the Out. Its source fields are
  // the ones consume passes for each posting.
  auto row = db()->query_row(ctx,
                             "SELECT \"inventoryMovementWarehouseId\", \"inventoryMovementSourceType\", "
                             "\"inventoryMovementSourceId\", \"inventoryMovementNotes\", "
                             "\"inventoryMovementUserId\" FROM \"inventoryMovement\" "
                             "WHERE \"inventoryMovementItemId\" = ? ORDER BY \"inventoryMovementId\"",
                             {sauce});
  EXPECT_EQ(row->get_int64(0), 8);
  EXPECT_EQ(row->get_string(1), "salesInvoice");
  EXPECT_EQ(row->get_int64(2), 31);
  EXPECT_EQ(row->get_string(3), "SI SI-00031");
  EXPECT_EQ(row->get_int64(4), 4);
}

TEST_F(LineConsumption, WithoutTheMovementTableStockMovesAlone) {
  const int64_t a = item({"ParentOnly", "", false, false, 9});
  stockOf(a, 9, D(10));
  // 10 - 2.4 leaves 7.6, which is stored unrounded in the stock row and as 8 in the opening
  // quantity.
  EXPECT_EQ(consume(a, 9, D(2.4), "Out", "", false), "");
  EXPECT_EQ(onHand(a, 9), D(7.6));
  EXPECT_TRUE(movements(a).empty());
  // The default warehouse's stock, rounded to whole units, is the item's
  // opening quantity.
  EXPECT_EQ(db()->query_row(ctx, "SELECT \"itemOpeningQuantity\" FROM \"item\" WHERE \"itemId\" = ?", {a})->get_int64(0),
            8);
  // Its stock moves in warehouse 3 while its default is 9, so the opening quantity keeps the 0 it
  // was inserted with.
  const int64_t elsewhere = item({"ParentOnly", "", false, false, 9});
  stockOf(elsewhere, 3, D(4));
  EXPECT_EQ(consume(elsewhere, 3, D(1), "Out"), "");
  EXPECT_EQ(db()->query_row(ctx, "SELECT \"itemOpeningQuantity\" FROM \"item\" WHERE \"itemId\" = ?", {elsewhere})
                ->get_int64(0),
            0);
}

TEST_F(LineConsumption, ABatchWritesEveryLinesMovementsInOrderOnceTheStockMoved) {
  // More lines than one insert statement carries, each with its own item.
  std::vector<int64_t> items;
  for (int i = 0; i < 23; ++i) {
    items.push_back(item({"ParentOnly", ""}));
    stockOf(items.back(), 5, D(100));
  }
  db::Tx tx = db()->begin(ctx, db::TxOptions::with_lock_timeout(10));
  stock::MovementBatch batch;
  for (size_t i = 0; i < items.size(); ++i) {
    // With a batch given, the stock is changed at once but the movement is only collected. Each
    // line has its own quantity, so a movement written for the wrong item would be noticed.
    stock::applyLineConsumption(ctx, tx, items[i], 5, D(static_cast<double>(i + 1)), "", stock::kMovementOut,
                                {"salesInvoice", 32, "SI SI-00032", 4}, true, &batch);
  }
  // Counts inside tx, since the rows are not yet committed. Source id 32 belongs to this test
  // alone; the suite shares one database.
  const auto count = [&] {
    return tx.query_row(ctx, "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceId\" = 32")
        ->get_int64(0);
  };
  EXPECT_EQ(count(), 0);  // the stock moved, the movements wait for the batch
  batch.write(ctx, tx);
  EXPECT_EQ(count(), 23);
  tx.commit();
  int64_t previous = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(onHand(items[i], 5), D(100.0 - static_cast<double>(i + 1))) << i;
    EXPECT_EQ(movements(items[i]), (std::vector<std::string>{"Out " + D(static_cast<double>(i + 1)).to_string()})) << i;
    const int64_t id = db()->query_row(ctx,
                                       "SELECT \"inventoryMovementId\" FROM \"inventoryMovement\" WHERE "
                                       "\"inventoryMovementItemId\" = ? AND \"inventoryMovementSourceId\" = 32",
                                       {items[i]})
                           ->get_int64(0);
    EXPECT_GT(id, previous) << i;  // in the lines' order
    previous = id;
  }
}

TEST_F(LineConsumption, ALaterPlanLineThatFailsLeavesNothingOfTheFirst) {
  const int64_t first = item({"ParentOnly", "", true});
  const int64_t second = item({"ParentOnly", "", true});
  const int64_t kit = item({"ComponentsOnly", ""});
  bom(kit, first, D(1));
  bom(kit, second, D(1));
  // These stay in the shared database after the test. The trigger tests for one item id, and so
  // does not touch the items of other tests. The exception must exist before the trigger that
  // names it.
  db()->exec_ddl(ctx, "CREATE EXCEPTION \"testMovementRefused\" 'movement refused'");
  db()->exec_ddl(ctx,
                 "CREATE TRIGGER \"testRefuseMovement\" FOR \"inventoryMovement\" BEFORE INSERT AS BEGIN "
                 "IF (NEW.\"inventoryMovementItemId\" = " +
                     std::to_string(second) + ") THEN EXCEPTION \"testMovementRefused\"; END");
  const std::string got = consume(kit, 1, D(2), "Out");
  EXPECT_NE(got.find("movement refused"), std::string::npos) << got;
  // The stock row and movement of the first component were part of the same transaction, so no row
  // may remain, not even one holding 0.
  EXPECT_EQ(onHand(first, 1), std::nullopt);
  EXPECT_TRUE(movements(first).empty());
}

TEST_F(LineConsumption, ConcurrentSalesOfTheLastUnitSellItOnce) {
  // Eight sales of 1 at once; the error code of each ("" committed).
  auto together = [&](int64_t itemID) {
    std::mutex mu;
    std::map<std::string, int> outcomes;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        std::string code;
        try {
          db::Tx tx = db()->begin(ctx, db::TxOptions::with_lock_timeout(10));
          stock::applyLineConsumption(ctx, tx, itemID, 1, D(1), "", stock::kMovementOut, {"salesInvoice", 1, "", 1},
                                      true);
          // Holds the changed stock row uncommitted for a moment, so that the other threads run
          // into it. Eight such waits stay far below the lock timeout of 10.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          tx.commit();
        } catch (const core::Error& e) {
          code = e.code().empty() ? e.text() : e.code();
        }
        std::lock_guard lk(mu);
        ++outcomes[code];
      });
    }
    for (auto& t : threads) t.join();
    return outcomes;
  };
  const int64_t a = item({"ParentOnly", ""});
  stockOf(a, 1, D(1));
  // The seven that waited must see the committed stock of 0 and be refused for it, not fail with a
  // lock conflict or sell from the old value.
  EXPECT_EQ(together(a), (std::map<std::string, int>{{"", 1}, {"insufficientStock", 7}}));
  EXPECT_EQ(onHand(a, 1), D(0));
  EXPECT_EQ(movements(a), (std::vector<std::string>{"Out 1"}));

  // Accepting negative stock in its default warehouse: every sale commits,
  // and each refreshes the item's opening quantity in turn.
  const int64_t b = item({"ParentOnly", "", true, false, 1});
  stockOf(b, 1, D(1));
  EXPECT_EQ(together(b), (std::map<std::string, int>{{"", 8}}));
  EXPECT_EQ(onHand(b, 1), D(-7));
  EXPECT_EQ(movements(b).size(), 8u);
  EXPECT_EQ(db()->query_row(ctx, "SELECT \"itemOpeningQuantity\" FROM \"item\" WHERE \"itemId\" = ?", {b})->get_int64(0),
            -7);
}

TEST_F(LineConsumption, PostingsNamingItemsInOppositeOrdersQueueAndLoseNothing) {
  // A sale names eight items forwards while a return names them backwards;
  // both are planned, then move at the same moment.
  std::vector<int64_t> items;
  for (int i = 0; i < 8; ++i) {
    items.push_back(item({"ParentOnly", "", true}));
    stockOf(items.back(), 7, D(0));
  }
  auto posting = [&](bool backwards, std::string_view dir, std::latch& planned) -> std::string {
    bool arrived = false;
    try {
      db::Tx tx = db()->begin(ctx, db::TxOptions::with_lock_timeout(3));
      // add only plans and apply moves the stock; the latch between them lets both postings start
      // moving together. If rows were locked in the order the lines name them, the two could each
      // hold what the other wants.
      stock::LineConsumptions lines(tx, true);
      for (size_t i = 0; i < items.size(); ++i) {
        lines.add(ctx, items[backwards ? items.size() - 1 - i : i], 7, D(1), "", dir, {"salesInvoice", 33, "", 4});
      }
      // Set before the wait, because arrive_and_wait counts down itself. After that the handler
      // must not count again, as a latch may not go below zero.
      arrived = true;
      planned.arrive_and_wait();
      lines.apply(ctx);
      tx.commit();
      return "";
    } catch (const core::Error& e) {
      if (!arrived) planned.count_down();  // a failed plan does not hold the other back
      return e.code().empty() ? e.text() : e.code();
    }
  };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::latch planned(2);
    std::string sale, back;
    std::thread t([&] { sale = posting(false, stock::kMovementOut, planned); });
    back = posting(true, stock::kMovementIn, planned);
    t.join();
    // The asserts come after the join: a failing one returns from the test, and destroying a
    // joinable thread would end the process.
    ASSERT_EQ(sale, "") << "round " << round;
    ASSERT_EQ(back, "") << "round " << round;
  }
  for (int64_t i : items) {
    EXPECT_EQ(onHand(i, 7), D(0));
    EXPECT_EQ(movements(i).size(), 2u * kRounds);
  }
}

TEST_F(LineConsumption, APostingWaitsForAnOpenWriteOfTheItemRow) {
  const int64_t a = item({"ParentOnly", "", false, false, 1});
  stockOf(a, 1, D(5));
  // An item write holds the row, then commits while the posting waits.
  db::Tx edit = db()->begin(ctx);
  // Locks the item row until the other thread commits, so consume, which refreshes the opening
  // quantity in this same row, has to wait about 300 ms and then succeed.
  edit.exec(ctx, "UPDATE \"item\" SET \"itemTxt\" = 'renamed' WHERE \"itemId\" = ?", {a});
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    edit.commit();
  });
  const std::string got = consume(a, 1, D(2), "Out");
  release.join();
  EXPECT_EQ(got, "");
  EXPECT_EQ(db()->query_row(ctx, "SELECT \"itemOpeningQuantity\", \"itemTxt\" FROM \"item\" WHERE \"itemId\" = ?", {a})
                ->get_int64(0),
            3);
}

TEST(ConsumptionErrors, PlannerCodesAreMappedOthersPassUnchanged) {
  // Turns each outcome into a distinct text, so a database error, an error without a code and a
  // null pointer cannot be mistaken for a coded one. The handler for DbError comes first because
  // core::Error is its base and would catch it.
  auto mapped = [](std::exception_ptr in) -> std::string {
    auto out = stock::mapConsumptionErr(in);
    if (!out) return "none";
    try {
      std::rethrow_exception(out);
    } catch (const db::DbError& e) {
      return "db:" + e.text();
    } catch (const core::Error& e) {
      return e.code().empty() ? "plain:" + e.text() : e.code();
    }
  };
  EXPECT_EQ(mapped(nullptr), "none");
  EXPECT_EQ(mapped(std::make_exception_ptr(core::Error::coded("itemRequired"))), "invalidItem");
  EXPECT_EQ(mapped(std::make_exception_ptr(core::Error("posting line 2: ", core::Error::coded("insufficientStock")))),
            "insufficientStock");
  EXPECT_EQ(mapped(std::make_exception_ptr(core::Error::coded("consumptionSourceRequired"))),
            "consumptionSourceRequired");
  EXPECT_EQ(mapped(std::make_exception_ptr(db::DbError("lock conflict", {}, -913))), "db:lock conflict");
}

// Databases of their own: their item tables lack what a posting needs.
TEST(ConsumptionSchema, PostingTransactionsProbeAndAlterNothing) {
  testsupport::TempDb tdb("probe.fdb");
  const auto& db = tdb.db();
  catalog::ensureItemSchema(ctx, db);
  // Without "itemMaterial", components-only items have nothing to move.
  db->exec_ddl(ctx, "DROP TABLE \"itemMaterial\"");
  db->exec(ctx, "INSERT INTO \"item\" (\"itemId\", \"itemInventoryConsumptionPolicy\") VALUES (1, 'ComponentsOnly')");
  {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(5));
    stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
    stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
    // No call has created the movement table here, so the last argument is false and the posting
    // must work without it. An empty plan is a success, not an error.
    stock::applyLineConsumption(ctx, tx, 1, 1, D(1), "", "Out", {}, stock::inventoryMovementExistsTx(ctx, tx));
    tx.commit();
  }
  EXPECT_EQ(db->query_row(ctx, "SELECT COUNT(*) FROM \"itemWarehouse\"")->get_int64(0), 0);

  db->exec_ddl(ctx, "ALTER TABLE \"item\" DROP \"itemInventoryConsumptionPolicy\"");
  db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(5));
  // The check runs in the posting's transaction and reports the missing column without adding it.
  EXPECT_EQ(codeOf([&] { stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx); }), "stockSchemaMissing");
}

}  // namespace

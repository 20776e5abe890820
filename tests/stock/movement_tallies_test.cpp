// The movement totals read through the fold against every movement counted:
// after concurrent movements over many months and unpostings taking them
// back, with folds in between, and right after an unposting of movements the
// fold already counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/movement_tallies.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;
using core::CivilTime;
using core::Decimal;
using stock::MovementTotals;
using namespace std::chrono_literals;

// Runs the movement totals two ways against a temporary database and expects the same rows,
// quantity in and quantity out: once from the fold's kept sums, once by counting the movements.
// The fixture posts movements by SQL, unposts them by source through the stock code and starts
// folds by hand, so each test decides what is folded when it reads. A first fold has to come
// before any comparison, since the folded read has no answer until then. The three tests cover
// writers racing a folder thread, unpostings of movements already folded, and an unposting that
// commits while a fold waits.
[[maybe_unused]] void PrintTo(const MovementTotals& t, std::ostream* os) {
  *os << t.rows << " rows, in " << t.qtyIn.to_string() << ", out " << t.qtyOut.to_string();
}

struct Range {
  const char* name;
  CivilTime from, to;
};
constexpr int32_t kDayEnd = 999'999'999;
// The tests pick ranges by position: [0] spans all the times timeOf can give and [2] is March
// 2025, so reordering these rows changes what they check. The mid-month range starts and ends
// inside a month, so whole-month sums alone could not answer it.
const Range kRanges[] = {
    {"two years", {2024, 1, 1}, {2025, 12, 31, 23, 59, 59, kDayEnd}},
    {"mid-month to mid-month", {2024, 2, 14, 12}, {2025, 3, 20, 23, 59, 59, kDayEnd}},
    {"one month", {2025, 3, 1}, {2025, 3, 31, 23, 59, 59, kDayEnd}},
    {"one day", {2024, 6, 10}, {2024, 6, 10, 23, 59, 59, kDayEnd}},
    {"all time", {1970, 1, 1}, {2026, 1, 2, 10}},
};

class MovementTallies : public ::testing::Test {
 protected:
  void SetUp() override {
    stock::ensureItemWarehouseQuantityDecimal(ctx, db);
    stock::ensureInventoryMovementTallySchema(ctx, db);
  }

  // A movement of a document at a time of its own, as a posting writes it.
  void move(db::Tx& tx, int64_t item, int64_t warehouse, const char* direction, int qty, int64_t source, CivilTime at) {
    // The source type has to match the one unpost passes, or an unposting would find nothing to
    // reverse.
    tx.exec(ctx,
            "INSERT INTO \"inventoryMovement\" (\"inventoryMovementItemId\", \"inventoryMovementWarehouseId\", "
            "\"inventoryMovementQtyBase\", \"inventoryMovementDirection\", \"inventoryMovementSourceType\", "
            "\"inventoryMovementSourceId\", \"inventoryMovementIsDeleted\", \"inventoryMovementDateTime\") "
            "VALUES (?, ?, ?, ?, 'stockAdjustment', ?, FALSE, ?)",
            {item, warehouse, Decimal::from_int(qty), direction, source, at});
  }
  void unpost(int64_t source) {
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
    stock::reverseInventoryMovementsBySourceTx(ctx, tx, "stockAdjustment", source, 7);
    tx.commit();
  }
  // Empty until a first fold has run; due, when given, reports whether a fold is wanted. The
  // snapshot transaction lets all statements of one read see the same state of the database.
  std::optional<MovementTotals> read(const Range& r, int64_t warehouse, bool* due = nullptr) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    auto out = stock::inventoryMovementTotalsTx(ctx, tx, r.from, r.to, warehouse, due);
    tx.commit();
    return out;
  }
  MovementTotals full(const Range& r, int64_t warehouse) {
    auto tx = db->begin(ctx, db::TxOptions::read_only());
    auto out = stock::inventoryMovementTotalsFullTx(ctx, tx, r.from, r.to, warehouse);
    tx.commit();
    return out;
  }
  // Compares 5 ranges by 4 warehouses, where warehouse 0 means all of them. The two reads use
  // separate transactions, so nothing may write while this runs.
  void expectExact(const std::string& when) {
    for (const auto& r : kRanges) {
      for (int64_t warehouse : {0, 1, 2, 3}) {
        const auto got = read(r, warehouse);
        // Guards the dereference below; a failure here returns from this helper, not from the test
        // that called it.
        ASSERT_TRUE(got.has_value()) << when;
        EXPECT_EQ(*got, full(r, warehouse)) << when << ", " << r.name << ", warehouse " << warehouse;
      }
    }
  }
  bool fold(std::chrono::milliseconds wait = 5s) { return stock::foldInventoryMovementTallies(ctx, db, wait); }

  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"tallies.fdb"};
  // A reference into tdb, which must stay declared above it because members are initialised in
  // declaration order.
  const std::shared_ptr<db::Database>& db = tdb.db();
};

// Days stop at 28 so that the date exists in any month. Braces evaluate left to right, so a seed
// gives the same times on each run.
CivilTime timeOf(std::mt19937& rng) {
  return {2024 + int(rng() % 2), 1 + int(rng() % 12), 1 + int(rng() % 28), int(rng() % 24), int(rng() % 60)};
}

TEST_F(MovementTallies, TotalsEqualEveryMovementCountedAfterConcurrentPostsUnpostingsAndFolds) {
  bool due = false;
  EXPECT_FALSE(read(kRanges[0], 0, &due).has_value()) << "nothing folded yet";
  EXPECT_TRUE(due);
  std::mt19937 seed(3);
  {
    db::Tx tx = db->begin(ctx);
    // Sources 1 to 20 get three movements each: source 1 takes i = 0, 20 and 40, all "Out", with
    // quantities 1, 21 and 41.
    for (int i = 0; i < 60; ++i) move(tx, 1 + i % 5, 1 + i % 3, i % 2 ? "In" : "Out", 1 + i, 1 + i % 20, timeOf(seed));
    tx.commit();
  }
  ASSERT_TRUE(fold());
  expectExact("after the first fold");

  // Poster t writes sources 100 * (t + 1) + i, so 100 to 129 for the first and 500 to 529 for the
  // last, clear of each other and of the folded 1 to 20.
  constexpr int kPosters = 5, kEach = 30;
  std::atomic<int> failures{0};
  std::atomic<bool> posting{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 10);
      for (int i = 0; i < kEach; ++i) {
        try {
          db::Tx tx = db->begin(ctx);
          // A document of a few lines, each its own source.
          const int64_t source = 100 * (t + 1) + i;
          for (int l = 0; l < 3; ++l)
            move(tx, 1 + rng() % 5, 1 + rng() % 3, rng() % 2 ? "In" : "Out", 1 + rng() % 50, source, timeOf(rng));
          // About one transaction in four stays open a little longer, leaving uncommitted
          // movements for the folder to meet.
          if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
          tx.commit();
        } catch (const std::exception&) {
          // An exception leaving a thread would end the program, so it is counted here and checked
          // after the joins.
          ++failures;
        }
      }
    });
  }
  // Unpostings of the first documents and of new ones, while posts go on.
  threads.emplace_back([&] {
    std::mt19937 rng(5);
    for (int i = 0; i < 25; ++i) {
      std::this_thread::sleep_for(8ms);
      // Odd rounds take back a source the first fold counted; even rounds pick a poster's source,
      // which may not be written yet.
      const int64_t source = i % 2 ? 1 + rng() % 20 : 100 * (1 + rng() % kPosters) + rng() % kEach;
      try {
        unpost(source);
      } catch (const std::exception&) {
        // a lock on the same on-hand row: not counted
      }
    }
  });
  std::thread folder([&] {
    while (posting) fold(2s);
  });
  for (auto& t : threads) t.join();
  // Cleared once the writers are done, so folds overlap all of their work; joining the folder
  // before this would never return.
  posting = false;
  folder.join();
  EXPECT_EQ(failures.load(), 0);

  expectExact("after the concurrent writes");
  ASSERT_TRUE(fold());
  expectExact("after a quiet fold");
  for (const auto& r : kRanges) {
    // Starts as true so that the read itself has to clear it.
    due = true;
    read(r, 0, &due);
    EXPECT_FALSE(due) << r.name;
  }
}

TEST_F(MovementTallies, UnpostingsOfCountedMovementsAreSeenAtOnce) {
  {
    db::Tx tx = db->begin(ctx);
    move(tx, 1, 1, "In", 10, 1, {2025, 3, 5});
    move(tx, 1, 1, "Out", 4, 2, {2025, 3, 6});
    // Shares source 2 with the "Out" of 4 but lies in April, so one unposting changes two months
    // and two warehouses.
    move(tx, 2, 2, "In", 7, 2, {2025, 4, 1});
    tx.commit();
  }
  ASSERT_TRUE(fold());
  const Range& month = kRanges[2];
  EXPECT_EQ(*read(month, 0), (MovementTotals{2, Decimal::from_int(10), Decimal::from_int(4)}));
  struct Step {
    const char* what;
    int64_t source;
    MovementTotals march;
  };
  // Source 2 takes the "Out" of 4 from March. Repeating it must change nothing; taken off twice,
  // the quantity out would be -4.
  const Step steps[] = {
      {"an unposting of counted movements", 2, {1, Decimal::from_int(10), Decimal()}},
      {"the same unposting again", 2, {1, Decimal::from_int(10), Decimal()}},
      {"the last one", 1, {0, Decimal(), Decimal()}},
  };
  for (const auto& s : steps) {
    unpost(s.source);
    // Read before the next fold, when the kept sums still include the movement, and again after
    // it.
    EXPECT_EQ(*read(month, 0), s.march) << s.what;
    expectExact(s.what);
    ASSERT_TRUE(fold()) << s.what;
    EXPECT_EQ(*read(month, 0), s.march) << s.what << ", folded";
    expectExact(std::string(s.what) + ", folded");
  }
}

// An unposting that begins after a fold read its ids and commits before the
// fold counts: the fold counts the movement, the read takes it off.
TEST_F(MovementTallies, AnUnpostingDuringTheFoldsWaitIsTakenOffOnce) {
  ASSERT_TRUE(fold());
  {
    db::Tx tx = db->begin(ctx);
    move(tx, 1, 1, "In", 10, 50, {2025, 3, 5});
    move(tx, 1, 1, "In", 1, 51, {2025, 3, 6});
    tx.commit();
  }
  // Left open with an uncommitted movement, which keeps the fold waiting until the commit below.
  db::Tx early = db->begin(ctx);
  move(early, 2, 2, "Out", 3, 60, {2025, 3, 7});
  std::atomic<bool> folded{false};
  std::thread t([&] { folded = fold(5s); });
  // Gives the fold time to read its ids and start waiting before the unposting begins.
  std::this_thread::sleep_for(150ms);
  unpost(50);
  early.commit();
  // Joined before the assertion, because a failed one returns and destroying a joinable thread
  // ends the program.
  t.join();
  ASSERT_TRUE(folded.load());
  // What is left is 1 in from source 51 and 3 out from source 60. Missing the unposting would give
  // 11 in, taking it off twice -9.
  EXPECT_EQ(*read(kRanges[2], 0), (MovementTotals{2, Decimal::from_int(1), Decimal::from_int(3)}));
  expectExact("after the fold");
  ASSERT_TRUE(fold());
  expectExact("after the next fold");
}

}  // namespace

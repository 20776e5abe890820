// Database locks: the key's row is inserted by a transaction of the guard's
// own and rolled back when it goes, so a writer that is not of this process
// (a second handle's bare statement stands in for one) waits for it and then
// takes the key; waits in this process queue on the key alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "db/database_lock.hpp"
#include "db/error.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;

namespace {

const core::Context bg = core::Context::background();

// What another process does to take the key: its row inserted in a
// transaction waiting up to seconds for the lock. "taken" or the error.
std::string takeFromOutside(const std::shared_ptr<db::Database>& db, const std::string& key, int seconds,
                            bool hold = false, std::chrono::milliseconds* waited = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  try {
    db::Tx tx = db->begin(bg, db::TxOptions::with_lock_timeout(seconds));
    const int64_t n = tx.exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (?)", {key});
    if (waited) *waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (hold) std::this_thread::sleep_for(600ms);
    tx.rollback();
    return n == 1 ? "taken" : "not inserted";
  } catch (const std::exception& e) {
    // A wait that ran out meets the holder's row as a duplicate key.
    return db::is_lock_conflict(e) || db::is_unique_violation(e) ? "held" : e.what();
  }
}

TEST(DatabaseLock, HoldsTheKeysRowUntilTheGuardGoes) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  {
    db::DatabaseLock held(bg, t.db(), "booking", 7);
    EXPECT_EQ(takeFromOutside(other, "booking:7", 1), "held");
    // Other keys are free.
    { db::DatabaseLock free(bg, t.db(), "booking", 8); }
    EXPECT_EQ(takeFromOutside(other, "booking:8", 1), "taken");
    held.release();
    EXPECT_EQ(takeFromOutside(other, "booking:7", 1), "taken");
  }
  // No holder committed its row: the table keeps none.
  EXPECT_EQ(t->query_row(bg, "SELECT COUNT(*) FROM \"databaseLock\"")->get_int64(0), 0);
}

TEST(DatabaseLock, AnOutsideWaiterGoesOnWhenTheHolderLetsGo) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  { db::DatabaseLock first(bg, t.db(), "episode", 1); }  // the table exists
  std::string outcome;
  std::chrono::milliseconds waited{0};
  std::thread outside;
  {
    db::DatabaseLock held(bg, t.db(), "episode", 1);
    outside = std::thread([&] { outcome = takeFromOutside(other, "episode:1", 10, false, &waited); });
    std::this_thread::sleep_for(500ms);
  }
  outside.join();
  EXPECT_EQ(outcome, "taken");
  EXPECT_GE(waited, 400ms);

  // And the guard waits for an outside holder the same way.
  std::thread holder([&] { outcome = takeFromOutside(other, "episode:1", 10, true); });
  std::this_thread::sleep_for(150ms);
  const auto t0 = std::chrono::steady_clock::now();
  { db::DatabaseLock after(bg, t.db(), "episode", 1); }
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  holder.join();
  EXPECT_EQ(outcome, "taken");
}

// Two processes waiting for a key another holds: when it lets go, one takes
// the key and the other waits for that one only (two servers on one
// database each send a waiter).
TEST(DatabaseLock, TwoOutsideWaitersTakeTheKeyInTurn) {
  testsupport::TempDb t;
  auto one = t.open_handle();
  auto two = t.open_handle();
  { db::DatabaseLock first(bg, t.db(), "case", 2); }
  std::string a, b;
  std::chrono::milliseconds wa{0}, wb{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread ta, tb;
  {
    db::DatabaseLock held(bg, t.db(), "case", 2);
    ta = std::thread([&] { a = takeFromOutside(one, "case:2", 20, true, &wa); });
    tb = std::thread([&] { b = takeFromOutside(two, "case:2", 20, true, &wb); });
    std::this_thread::sleep_for(500ms);
  }
  ta.join();
  tb.join();
  EXPECT_EQ(a, "taken");
  EXPECT_EQ(b, "taken");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << wa.count() << " " << wb.count();
}

TEST(DatabaseLock, AWaitEndsWithTheContext) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  { db::DatabaseLock first(bg, t.db(), "night", 3); }
  db::Tx outside = other->begin(bg);
  outside.exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES ('night:3')");
  const auto t0 = std::chrono::steady_clock::now();
  try {
    db::DatabaseLock held(core::Context::with_timeout(bg, 1500ms), t.db(), "night", 3);
    ADD_FAILURE() << "taken while held outside";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_TRUE(what.find("context deadline exceeded") != std::string::npos || what == "recordLocked") << what;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  outside.rollback();
}

TEST(DatabaseLock, ACommittedRowDoesNotHoldTheKey) {
  testsupport::TempDb t;
  { db::DatabaseLock first(bg, t.db(), "seed", 0); }
  t->exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES ('seed:0')");
  auto other = t.open_handle();
  {
    db::DatabaseLock held(bg, t.db(), "seed", 0);
    EXPECT_EQ(takeFromOutside(other, "seed:0", 1), "held");
  }
  EXPECT_EQ(t->query_row(bg, "SELECT COUNT(*) FROM \"databaseLock\"")->get_int64(0), 0);
}

TEST(DatabaseLock, WritersOfOneKeyInThisProcessTakeTurns) {
  testsupport::TempDb t;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i)
    writers.emplace_back([&] {
      db::DatabaseLock held(bg, t.db(), "installment", 42);
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(30ms);
      --inside;
      ++done;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace

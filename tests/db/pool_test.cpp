// The handle's pool of attachments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "db/error.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const core::Context bg = core::Context::background();

std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class PoolTest : public ::testing::Test {
 protected:
  db::Database& db() { return *t_.db(); }
  testsupport::TempDb t_;
};

}  // namespace

TEST_F(PoolTest, SixtyFourThreadsShareEightAttachments) {
  db().exec_ddl(bg, R"(CREATE TABLE "hit" ("thread" INTEGER, "n" INTEGER))");
  db().set_max_open_conns(8);
  db().set_max_idle_conns(8);
  std::atomic<int> max_open{0}, done{0};
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop) {
      auto s = db().stats();
      int o = s.open;
      for (int m = max_open; o > m && !max_open.compare_exchange_weak(m, o);) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 10; ++i) {
          db::Tx tx = db().begin(core::Context::with_timeout(bg, 30s));
          tx.exec(bg, R"(INSERT INTO "hit" ("thread", "n") VALUES (?, ?))", {t, i});
          tx.query(bg, R"(SELECT COUNT(*) FROM "hit" WHERE "thread" = ?)", {t});
          tx.commit();
        }
        ++done;
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  sampler.join();
  EXPECT_EQ(done, 64);
  EXPECT_EQ(failures, 0);
  EXPECT_LE(max_open, 8);
  auto s = db().stats();
  EXPECT_LE(s.open, 8);
  EXPECT_EQ(s.in_use, 0);
  EXPECT_GT(s.wait_count, 0);
  EXPECT_GT(s.wait_duration.count(), 0);
  EXPECT_EQ(db().query_row(bg, R"(SELECT COUNT(*) FROM "hit")")->get_int64(0), 640);
  // Firebird agrees on the attachments the handle holds.
  auto mon = db().query_row(bg, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
  EXPECT_LE(mon->get_int64(0), 8);
}

TEST_F(PoolTest, AWaitForAFreeAttachmentEndsWithTheContext) {
  db().set_max_open_conns(1);
  db::Tx holder = db().begin(bg);
  auto t0 = Clock::now();
  std::string text = error_text([&] { db().begin(core::Context::with_timeout(bg, 200ms)); });
  EXPECT_NE(text.find("context deadline exceeded"), std::string::npos) << text;
  EXPECT_GE(Clock::now() - t0, 190ms);
  EXPECT_LT(Clock::now() - t0, 2s);

  auto cancel = core::Context::with_cancel(bg);
  std::thread th([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  text = error_text([&] { db().ping(cancel); });
  th.join();
  EXPECT_NE(text.find("context canceled"), std::string::npos) << text;

  auto s = db().stats();
  EXPECT_EQ(s.wait_count, 2);
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.in_use, 1);
  // A waiter gets the attachment as soon as it comes back.
  std::thread back([&] {
    std::this_thread::sleep_for(100ms);
    holder.commit();
  });
  EXPECT_NO_THROW(db().ping(core::Context::with_timeout(bg, 5s)));
  back.join();
}

// Waiters get a returning attachment one at a time, in arrival order; one
// whose context ends leaves the queue without taking a turn.
TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  db().set_max_open_conns(1);
  db::Tx holder = db().begin(bg);
  constexpr int n = 6;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> ts;
  auto gone = core::Context::with_cancel(bg);
  for (int i = 0; i < n; ++i) {
    ts.emplace_back([&, i] {
      core::Context ctx = i == 2 ? gone : core::Context::with_timeout(bg, 10s);
      try {
        db::Tx tx = db().begin(ctx);
        std::lock_guard lk(mu);
        order.push_back(i);
      } catch (const std::exception&) {
        std::lock_guard lk(mu);
        order.push_back(-i);
      }
    });
    // The next one arrives only once this one waits.
    while (db().stats().wait_count < i + 1) std::this_thread::sleep_for(1ms);
  }
  gone.cancel();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lk(mu);
      if (!order.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  holder.commit();
  for (auto& t : ts) t.join();
  EXPECT_EQ(order, (std::vector<int>{-2, 0, 1, 3, 4, 5}));
  EXPECT_EQ(db().stats().open, 1);
}

TEST_F(PoolTest, CloseFailsEveryLaterCallAndWakesWaiters) {
  db().set_max_open_conns(1);
  db::Tx holder = db().begin(bg);
  std::string waiter_text;
  std::thread waiter([&] { waiter_text = error_text([&] { db().begin(bg); }); });
  std::this_thread::sleep_for(100ms);
  db().close();
  waiter.join();
  EXPECT_NE(waiter_text.find("database is closed"), std::string::npos) << waiter_text;
  // A transaction that was running finishes; its attachment is then closed.
  EXPECT_NO_THROW(holder.query(bg, "SELECT 1 FROM RDB$DATABASE"));
  holder.commit();
  EXPECT_EQ(db().stats().open, 0);
  EXPECT_TRUE(db().is_closed());
  for (auto& fn : std::vector<std::function<void()>>{
           [&] { db().begin(bg); },
           [&] { db().ping(bg); },
           [&] { db().exec(bg, "SELECT 1 FROM RDB$DATABASE"); },
           [&] { db().query(bg, "SELECT 1 FROM RDB$DATABASE"); },
           [&] { db().exec_ddl(bg, R"(CREATE TABLE "x" ("a" INTEGER))"); },
       }) {
    std::string t = error_text(fn);
    EXPECT_NE(t.find("database is closed"), std::string::npos) << t;
  }
  EXPECT_NO_THROW(db().close());
}

TEST_F(PoolTest, IdleLimitsAndTimes) {
  // Three attachments at once, then back to the pool.
  auto hold_three = [&] {
    std::vector<db::Tx> txs;
    for (int i = 0; i < 3; ++i) txs.push_back(db().begin(bg));
  };
  hold_three();
  auto s = db().stats();
  EXPECT_EQ(s.open, 2) << "database/sql keeps 2 idle by default";
  EXPECT_EQ(s.max_idle_closed, 1);

  db().set_max_idle_conns(1);
  s = db().stats();
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.max_idle_closed, 2);

  db().set_max_idle_conns(5);
  db().set_max_open_conns(3);  // max idle follows max open down
  hold_three();
  EXPECT_EQ(db().stats().idle, 3);
  db().set_max_idle_conns(0);  // none kept
  EXPECT_EQ(db().stats().open, 0);

  db().set_max_idle_conns(3);
  db().set_conn_max_idle_time(150ms);
  hold_three();
  EXPECT_EQ(db().stats().idle, 3);
  for (int i = 0; i < 40 && db().stats().open > 0; ++i) std::this_thread::sleep_for(50ms);
  s = db().stats();
  EXPECT_EQ(s.open, 0);
  EXPECT_EQ(s.max_idle_time_closed, 3);
  db().set_conn_max_idle_time(0s);

  db().set_conn_max_lifetime(150ms);
  {
    db::Tx tx = db().begin(bg);
    std::this_thread::sleep_for(200ms);
    tx.commit();  // past its lifetime: closed, not kept
  }
  s = db().stats();
  EXPECT_EQ(s.open, 0);
  EXPECT_EQ(s.max_lifetime_closed, 1);
}

// A caller away (one that gave its attachment back and will take one again
// in a moment) has one more kept idle for it; once nobody is away, the next
// return to the pool brings the idle ones back to max idle.
TEST_F(PoolTest, CallersAwayHaveAttachmentsKeptIdleForThemUntilTheyAreBack) {
  auto hold = [&](int n) {
    std::vector<db::Tx> txs;
    for (int i = 0; i < n; ++i) txs.push_back(db().begin(bg));
  };
  db().set_max_idle_conns(1);
  {
    const db::Database::Away first(db()), second(db());
    hold(4);
    auto s = db().stats();
    EXPECT_EQ(s.idle, 3) << "max idle and one for each caller away";
    EXPECT_EQ(s.max_idle_closed, 1);
  }
  EXPECT_EQ(db().stats().idle, 3) << "nothing is closed as the callers come back";
  hold(1);
  auto s = db().stats();
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.max_idle_closed, 3);
  // Never more than max open, however many are away.
  db().set_max_open_conns(2);
  {
    const db::Database::Away a(db()), b(db()), c(db());
    hold(2);
    EXPECT_EQ(db().stats().idle, 2);
  }
}

TEST_F(PoolTest, AKilledAttachmentIsReplacedOnItsNextUse) {
  db().set_max_idle_conns(3);
  {
    std::vector<db::Tx> txs;
    for (int i = 0; i < 3; ++i) txs.push_back(db().begin(bg));
  }
  ASSERT_EQ(db().stats().idle, 3);
  // What a server restart does to pooled attachments: they are gone.
  auto admin = t_.open_handle();
  auto killed = admin->exec(bg,
                            "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                            "AND MON$SYSTEM_FLAG = 0");
  ASSERT_EQ(killed, 3);
  admin->close();

  EXPECT_NO_THROW(db().ping(bg));
  EXPECT_EQ(db().query_row(bg, "SELECT 1 FROM RDB$DATABASE")->get_int32(0), 1);
  EXPECT_NO_THROW(db().exec(bg, "SELECT 1 FROM RDB$DATABASE"));
  EXPECT_LE(db().stats().open, 3);

  // Killed under a running transaction: the statement fails as broken and
  // the attachment does not go back to the pool.
  db().set_max_idle_conns(1);
  db::Tx tx = db().begin(bg);
  admin = t_.open_handle();
  admin->exec(bg, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  admin->close();
  try {
    tx.query(bg, "SELECT 1 FROM RDB$DATABASE");
    ADD_FAILURE() << "statement on a killed attachment worked";
  } catch (const db::DbError& e) {
    EXPECT_TRUE(db::is_connection_broken(e)) << e.what();
  }
  tx.rollback();
  EXPECT_EQ(db().stats().open, 0);
  EXPECT_NO_THROW(db().ping(bg));
}

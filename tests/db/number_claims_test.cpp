// Numbers made by the server: the turn of a numbering, which a blank
// number needs, which the writers of one process share and which keeps the
// writers of other processes (another handle stands in for one) out until
// the last writer inside has ended; and the numbers tried by the writers
// inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "db/database_lock.hpp"
#include "db/error.hpp"
#include "db/lease_check.hpp"
#include "db/number_claims.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;

namespace {

const core::Context bg = core::Context::background();

// What a writer of another process meets: the turn's key row, inserted by a
// transaction the holders keep open. "taken" (and let go at once) or "held".
std::string fromOutside(const std::shared_ptr<db::Database>& other, int seconds,
                        const std::string& key = "number:doc:0") {
  try {
    db::Tx tx = other->begin(bg, db::TxOptions::with_lock_timeout(seconds));
    tx.exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (?)", {key});
    tx.rollback();
    return "taken";
  } catch (const std::exception& e) {
    return db::is_lock_conflict(e) || db::is_unique_violation(e) ? "held" : e.what();
  }
}

TEST(NumberClaims, WritersOfAHandlePassOverEachOthersTriesUntilTheyEnd) {
  testsupport::TempDb t;
  const db::NumberTurn doc(bg, t.db(), {"doc"}), other(bg, t.db(), {"other"});
  db::Tx a = t->begin(bg), b = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(a, "doc", 0, 0), 1);
  EXPECT_EQ(db::nextUntriedNumber(b, "doc", 0, 0), 2);
  EXPECT_EQ(db::nextUntriedNumber(a, "doc", 0, 0), 3) << "past its own try too";
  EXPECT_EQ(db::nextUntriedNumber(b, "doc", 0, 7), 8) << "past the greatest committed number";
  EXPECT_EQ(db::nextUntriedNumber(b, "other", 0, 0), 1) << "sequences apart";
  // A thread's own tries are offered to it again (its write run again), to
  // no one else.
  EXPECT_EQ(db::nextUntriedNumber("doc", 0, 0), 4);
  EXPECT_EQ(db::nextUntriedNumber("doc", 0, 0), 4) << "the thread's own try, again";
  EXPECT_EQ(db::nextUntriedNumber("doc", 0, 4), 5);
  a.rollback();
  db::Tx d = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0, 0), 1) << "a rolled-back writer's tries are offered again";
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0, 0), 3);
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0, 3), 6) << "past the thread's tries";
  b.commit();
  d.rollback();
  db::Tx e = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(e, "doc", 0, 0), 1) << "nothing of the transactions kept once they ended";
  EXPECT_EQ(db::nextUntriedNumber(e, "doc", 0, 1), 2);
  EXPECT_EQ(db::nextUntriedNumber(e, "doc", 0, 3), 6) << "the thread's tries stay while its turn does";
}

TEST(NumberClaims, AThreadsTriesGoWithItsTurn) {
  testsupport::TempDb t;
  {
    const db::NumberTurn turn(bg, t.db(), {"doc"});
    EXPECT_EQ(db::nextUntriedNumber("doc", 0, 0), 1);
    EXPECT_EQ(db::nextUntriedNumber("doc", 0, 1), 2);
  }
  const db::NumberTurn again(bg, t.db(), {"doc"});
  db::Tx tx = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(tx, "doc", 0, 0), 1);
}

TEST(NumberTurn, ABlankNumberNeedsTheTurnOfItsNumberingAndScope) {
  if (!db::leaseCheckOn()) GTEST_SKIP() << "the check runs with QORVAN_LEASE_CHECK on";
  testsupport::TempDb t;
  EXPECT_THROW(db::requireNumberTurn("doc"), core::Error);
  {
    const db::NumberTurn turn(bg, t.db(), {"doc", 3});
    EXPECT_NO_THROW(db::requireNumberTurn("doc", 3));
    EXPECT_THROW(db::requireNumberTurn("doc", 4), core::Error) << "another scope";
    EXPECT_THROW(db::requireNumberTurn("other", 3), core::Error) << "another numbering";
    { const db::NumberTurn again(bg, t.db(), {"doc", 3}); }
    EXPECT_NO_THROW(db::requireNumberTurn("doc", 3)) << "taken again on the same thread, held until the outer goes";
    const db::NumberTurn typed(bg, t.db(), {"typed", 0, false});
    EXPECT_THROW(db::requireNumberTurn("typed"), core::Error) << "a typed number takes no turn";
    std::thread([] { EXPECT_FALSE(db::holdsNumberTurn("doc", 3)) << "the turn is the holding thread's"; }).join();
  }
  EXPECT_THROW(db::requireNumberTurn("doc", 3), core::Error);
  db::Tx tx = t->begin(bg);
  EXPECT_THROW(db::nextUntriedNumber(tx, "doc", 0, 0), core::Error);
}

// The writers of one process go in side by side; a writer of another
// process waits until the last of them has left.
TEST(NumberTurn, WritersOfAProcessShareItAndKeepOtherProcessesOut) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  std::atomic<bool> secondIn{false}, firstLeft{false}, outsideIn{false};
  std::thread second, outside;
  {
    const db::NumberTurn turn(bg, t.db(), {"doc"});
    second = std::thread([&] {
      const db::NumberTurn mine(bg, t.db(), {"doc"});
      secondIn = true;
      while (!firstLeft) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(outsideIn) << "the other process went in while a writer of this one was inside";
    });
    // Well within the process's time with the lock (kNumberHandOver).
    for (int i = 0; i < 100 && !secondIn; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(secondIn) << "a writer of this process waited for the other one inside";
    EXPECT_EQ(fromOutside(other, 1), "held");
    outside = std::thread([&] {
      const db::NumberTurn theirs(bg, other, {"doc"});
      outsideIn = true;
    });
  }
  firstLeft = true;
  second.join();
  outside.join();
  EXPECT_TRUE(outsideIn);
  EXPECT_EQ(fromOutside(other, 1), "taken");
  EXPECT_EQ(t->query_row(bg, "SELECT COUNT(*) FROM \"databaseLock\"")->get_int64(0), 0);
}

// Writers that keep coming would keep the lock for ever: once the process
// has held it for its time, new ones wait for those inside, and a writer of
// another process queued on the lock gets it.
TEST(NumberTurn, AProcessHandsTheLockOverWhileItsWritersKeepComing) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  // The outside writer inserts into the lock table: it is there before the
  // writers come, however late a loaded machine starts them.
  db::ensureDatabaseLockTable(bg, t.db());
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(15 * i));
      while (!stop) {
        const db::NumberTurn turn(bg, t.db(), {"doc"});
        std::this_thread::sleep_for(40ms);
        ++saves;
      }
    });
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string outside = fromOutside(other, 10);
  const auto waited = std::chrono::steady_clock::now() - t0;
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(outside, "taken");
  EXPECT_LT(waited, 3s) << "the other process waited for this one's writers to stop";
  EXPECT_GT(saves.load(), 0);
}

// Handing the lock over costs its end and a new one, and the writers who
// come meanwhile wait: with no writer elsewhere waiting for it, a process
// whose writers keep coming keeps it past its time.
std::atomic<int> lockInserts{0};
void countLockInserts(std::string_view sql) {
  if (sql.starts_with("INSERT INTO \"databaseLock\"")) ++lockInserts;
}

// Three writers of "doc" saving again and again for a while, the lock's
// inserts counted; the saves they made.
int keepSaving(const std::shared_ptr<db::Database>& database) {
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  lockInserts = 0;
  db::setStatementObserver(countLockInserts);
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
      while (!stop) {
        const db::NumberTurn turn(bg, database, {"doc"});
        std::this_thread::sleep_for(10ms);
        ++saves;
      }
    });
  std::this_thread::sleep_for(db::kNumberHandOver * 5);
  stop = true;
  for (auto& w : writers) w.join();
  db::setStatementObserver(nullptr);
  return saves.load();
}

TEST(NumberTurn, AProcessKeepsTheLockPastItsTimeWhileNoOneElseWaits) {
  testsupport::TempDb t;
  db::ensureDatabaseLockTable(bg, t.db());
  EXPECT_GT(keepSaving(t.db()), 20);
  EXPECT_EQ(lockInserts.load(), 1) << "the lock was let go and taken again with no one else waiting";
}

// The look of another numbering (here run again and again on another
// attachment) names the lock table, but waits for nothing: the process keeps
// its lock.
TEST(NumberTurn, TheLookOfAnotherNumberingIsNoWaiter) {
  testsupport::TempDb t;
  db::ensureDatabaseLockTable(bg, t.db());
  std::atomic<bool> stop{false};
  std::thread looker([&] {
    while (!stop) {
      db::Tx tx = t.db()->begin(bg, db::TxOptions::fresh_read_only());
      tx.query_row(bg,
                   "SELECT FIRST 1 1 FROM MON$STATEMENTS s WHERE s.MON$STATE = 1 AND s.MON$ATTACHMENT_ID <> "
                   "CURRENT_CONNECTION AND s.MON$SQL_TEXT CONTAINING 'databaseLock'");
      tx.rollback();
    }
  });
  const int saves = keepSaving(t.db());
  stop = true;
  looker.join();
  EXPECT_GT(saves, 20);
  EXPECT_EQ(lockInserts.load(), 1) << "the lock was handed over to a look that waits for nothing";
}

// The lock outlives its last writer briefly: the next save of one client
// joins it without a statement, and once no one came it is let go.
TEST(NumberTurn, AnIdleLockIsKeptBrieflyForTheNextWriterThenLetGo) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  { const db::NumberTurn first(bg, t.db(), {"doc"}); }
  const uint64_t before = db::statementsRun();
  { const db::NumberTurn next(bg, t.db(), {"doc"}); }
  EXPECT_EQ(db::statementsRun() - before, 0u) << "the next writer took the lock again";
  std::this_thread::sleep_for(db::kNumberLinger * 5);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fromOutside(other, 2), "taken");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "an idle lock kept from the other process";
}

// A thread that keeps an open transaction on its attachment (a database lock
// of its own, inside a request) cannot share the lock it would take: it
// holds the turn alone, and the others of its process wait.
TEST(NumberTurn, AWriterKeepingItsAttachmentHoldsTheTurnAlone) {
  testsupport::TempDb t;
  std::atomic<bool> secondIn{false};
  std::thread second;
  {
    db::RequestLeaseScope request;
    const db::DatabaseLock booking(bg, t.db(), "booking", 1);
    const db::NumberTurn turn(bg, t.db(), {"doc"});
    second = std::thread([&] {
      const db::NumberTurn mine(bg, t.db(), {"doc"});
      secondIn = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(secondIn) << "joined a turn whose lock only its taker may let go";
  }
  second.join();
  EXPECT_TRUE(secondIn);
  EXPECT_EQ(t->query_row(bg, "SELECT COUNT(*) FROM \"databaseLock\"")->get_int64(0), 0);
}

// A writer waiting for the turn keeps no attachment, but it will take one
// as it goes in: the pool keeps one idle for it meanwhile, so that many
// writers waiting at once (a hand-over) do not have the pool close the
// attachments they open again a moment later.
TEST(NumberTurn, AWriterWaitingForItHasAnAttachmentKeptIdleInThePool) {
  testsupport::TempDb t;
  t->set_max_idle_conns(1);
  std::thread second;
  {
    db::RequestLeaseScope request;
    const db::DatabaseLock booking(bg, t.db(), "booking", 1);
    const db::NumberTurn turn(bg, t.db(), {"doc"});
    second = std::thread([&] { const db::NumberTurn mine(bg, t.db(), {"doc"}); });
    std::this_thread::sleep_for(200ms);
    const int64_t closed = t->stats().max_idle_closed;
    // Three attachments of other requests come back while it waits.
    std::thread([&] {
      std::vector<db::Tx> txs;
      for (int i = 0; i < 3; ++i) txs.push_back(t->begin(bg));
    }).join();
    EXPECT_EQ(t->stats().max_idle_closed - closed, 1) << "the pool closed the attachment kept for the waiter";
  }
  second.join();
  t->begin(bg).commit();
  EXPECT_LE(t->stats().idle, 1) << "the idle ones stayed beyond max idle once the writer was in";
}

int attachmentsOf(const std::shared_ptr<db::Database>& d) {
  return static_cast<int>(
      d->query_row(bg, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0")->get_int64(0));
}

// The lock the writers of a process share is kept for seconds, and the look
// for writers elsewhere runs every kNumberHandOver: neither takes one of the
// pool's attachments, which the writers' own transactions need. Here the
// pool has one; the lock still keeps the other process out until it is
// handed over, and goes with the handle.
TEST(NumberTurn, ItsLockAndItsLookTakeNoneOfThePoolsAttachments) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  db::ensureDatabaseLockTable(bg, t.db());
  t->set_max_open_conns(1);
  {
    const db::NumberTurn turn(bg, t.db(), {"doc"});
    EXPECT_EQ(t->stats().in_use, 0) << "the lock keeps one of the pool's attachments";
  }
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0}, failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
      while (!stop) {
        const db::NumberTurn turn(bg, t.db(), {"doc"});
        try {
          const core::Context ctx = core::Context::with_timeout(bg, 2s);
          db::Tx tx = t->begin(ctx, db::TxOptions::with_lock_timeout(1));
          tx.query_row(ctx, "SELECT 1 FROM RDB$DATABASE");
          std::this_thread::sleep_for(5ms);
          tx.commit();
          ++saves;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  // Past a few looks, while the writers keep coming.
  std::this_thread::sleep_for(db::kNumberHandOver * 3);
  EXPECT_EQ(fromOutside(other, 0), "held") << "another process went in while the writers were inside";
  const std::string outside = fromOutside(other, 10);
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(outside, "taken");
  EXPECT_EQ(failures.load(), 0) << "a writer waited for an attachment the lock or its look kept";
  EXPECT_GT(saves.load(), 10);
  std::this_thread::sleep_for(db::kNumberLinger * 5);
  t->close();
  // A look still running gives its attachment back as it ends.
  int open = attachmentsOf(other);
  for (int i = 0; i < 100 && open > 1; ++i, open = attachmentsOf(other)) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(open, 1) << "an attachment of the closed handle is still open";
}

TEST(NumberTurn, IsTakenBeforeTheRequestsTransactionNotInsideIt) {
  if (!db::leaseCheckOn()) GTEST_SKIP() << "the check runs with QORVAN_LEASE_CHECK on";
  testsupport::TempDb t;
  db::RequestLeaseScope request;
  {
    db::Tx tx = t->begin(bg);
    EXPECT_THROW(db::NumberTurn(bg, t.db(), {"doc"}), core::Error);
    tx.rollback();
  }
  const db::NumberTurn turn(bg, t.db(), {"doc"});
  db::Tx tx = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(tx, "doc", 0, 41), 42);
  const db::NumberTurn again(bg, t.db(), {"doc"});  // held already: no wait, nothing refused
  tx.commit();
}

}  // namespace

// A process that ends right after a writer left (its lock let go a linger
// later, by a thread of the hold) exits cleanly: the thread ends the lock's
// transaction before the database client is torn down.
TEST(NumberTurnDeathTest, AProcessEndingWhileAnIdleLockLingersExitsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit begins at points before and across the linger's end.
  for (int i = 0; i < 26; ++i) {
    EXPECT_EXIT(
        {
          testsupport::TempDb t;
          { const db::NumberTurn turn(bg, t.db(), {"doc"}); }
          std::this_thread::sleep_for(std::chrono::milliseconds(i));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "run " << i;
  }
}

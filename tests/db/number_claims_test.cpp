// Numbers made by the server: the turn of a numbering, which a blank
// number needs and which holds across processes until the holder's
// transaction has ended, and the numbers tried by the open transactions of
// one handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "db/error.hpp"
#include "db/lease_check.hpp"
#include "db/number_claims.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;

namespace {

const core::Context bg = core::Context::background();

TEST(NumberClaims, WritersOfAHandlePassOverEachOthersTriesUntilTheyEnd) {
  testsupport::TempDb t;
  const db::NumberTurn doc(bg, t.db(), {"doc"}), other(bg, t.db(), {"other"});
  db::Tx a = t->begin(bg), b = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(a, "doc", 0, 0), 1);
  EXPECT_EQ(db::nextUntriedNumber(b, "doc", 0, 0), 2);
  EXPECT_EQ(db::nextUntriedNumber(a, "doc", 0, 0), 3) << "past its own try too";
  EXPECT_EQ(db::nextUntriedNumber(b, "doc", 0, 7), 8) << "past the greatest committed number";
  EXPECT_EQ(db::nextUntriedNumber(b, "other", 0, 0), 1) << "sequences apart";
  {
    // Another handle (another process in effect) is met at the unique index.
    auto handle = t.open_handle();
    db::Tx c = handle->begin(bg);
    EXPECT_EQ(db::nextUntriedNumber(c, "doc", 0, 0), 1);
  }
  a.rollback();
  db::Tx d = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0, 0), 1) << "a rolled-back writer's tries are offered again";
  EXPECT_EQ(db::nextUntriedNumber(d, "doc", 0, 0), 3);
  b.commit();
  d.rollback();
  db::Tx e = t->begin(bg);
  EXPECT_EQ(db::nextUntriedNumber(e, "doc", 0, 0), 1) << "nothing kept once every writer ended";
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

TEST(NumberTurn, HoldsAcrossProcessesUntilTheHolderLetsGo) {
  testsupport::TempDb t;
  auto other = t.open_handle();
  // What a writer of another process meets: the turn's key row, inserted
  // by the holder's transaction of its own.
  auto fromOutside = [&](int seconds) {
    try {
      db::Tx tx = other->begin(bg, db::TxOptions::with_lock_timeout(seconds));
      tx.exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (?)", {std::string("number:doc:0")});
      tx.rollback();
      return std::string("taken");
    } catch (const std::exception& e) {
      return db::is_lock_conflict(e) || db::is_unique_violation(e) ? std::string("held") : std::string(e.what());
    }
  };
  std::atomic<bool> second{false};
  std::thread waiter;
  {
    const db::NumberTurn turn(bg, t.db(), {"doc"});
    EXPECT_EQ(fromOutside(1), "held");
    waiter = std::thread([&] {
      const db::NumberTurn mine(bg, t.db(), {"doc"});
      second = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(second) << "a writer of this process waits for the turn";
  }
  waiter.join();
  EXPECT_TRUE(second);
  EXPECT_EQ(fromOutside(1), "taken");
  EXPECT_EQ(t->query_row(bg, "SELECT COUNT(*) FROM \"databaseLock\"")->get_int64(0), 0);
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

// One row read, locked and changed by eight attachments at once: the engine
// lost the row now and then (read as absent, or "no current record" for an
// update) when its older version was purged while a statement was on its
// way to it; a seating then answered "table not found". About one run in a
// hundred of this test met it on a loaded machine before statements of a
// writing transaction that found nothing were run once more.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/error.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

class LostRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    t.db()->exec_ddl(ctx, "CREATE TABLE \"keptRow\" (\"id\" INTEGER NOT NULL PRIMARY KEY, \"n\" INTEGER)");
    t.db()->exec(ctx, "INSERT INTO \"keptRow\" (\"id\", \"n\") VALUES (1, 0)");
  }
  const core::Context ctx = core::Context::background();
  testsupport::TempDb t;
};

TEST_F(LostRecords, ARowReadLockedAndChangedByManyIsNeverLost) {
  struct Case {
    const char* name;
    const char* step;  // run after a plain read that must find the row
    bool finds;        // the step is a read that must find it too
  };
  const Case cases[] = {
      {"read", "SELECT \"n\" FROM \"keptRow\" WHERE \"id\" = 1", true},
      {"lock", "SELECT \"n\" FROM \"keptRow\" WHERE \"id\" = 1 WITH LOCK", true},
      {"update", "UPDATE \"keptRow\" SET \"n\" = \"n\" + 1 WHERE \"id\" = 1", false},
  };
  constexpr int kThreads = 8, kRounds = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> lost{0}, done{0};
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
          try {
            // Half wait for a lock, half are refused at once.
            db::Tx tx = t.db()->begin(ctx, i % 2 ? db::TxOptions::with_lock_timeout(5) : db::TxOptions::read_write());
            if (!tx.query_row(ctx, "SELECT \"n\" FROM \"keptRow\" WHERE \"id\" = 1")) {
              ++lost;
              return;
            }
            if (c.finds ? !tx.query_row(ctx, c.step) : tx.exec(ctx, c.step) != 1) {
              ++lost;
              return;
            }
            tx.commit();
            ++done;
          } catch (const std::exception& e) {
            if (!db::is_lock_conflict(e)) {
              ++lost;
              ADD_FAILURE() << e.what();
            }
          }
        });
      for (auto& th : threads) th.join();
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GE(done, kRounds);
  }
}

TEST_F(LostRecords, AStatementThatFindsNothingCountsOnceAndChangesNothing) {
  db::Tx tx = t.db()->begin(ctx);
  const uint64_t before = db::statementsRun();
  EXPECT_FALSE(tx.query_row(ctx, "SELECT \"n\" FROM \"keptRow\" WHERE \"id\" = 2"));
  EXPECT_EQ(tx.exec(ctx, "UPDATE \"keptRow\" SET \"n\" = \"n\" + 1 WHERE \"id\" = 2"), 0);
  EXPECT_EQ(tx.exec(ctx, "UPDATE \"keptRow\" SET \"n\" = \"n\" + 1 WHERE \"id\" = 1"), 1);
  EXPECT_EQ(db::statementsRun() - before, 3u);
  tx.commit();
  EXPECT_EQ(t.db()->query_row(ctx, "SELECT SUM(\"n\") FROM \"keptRow\"")->get_int64(0), 1);
}

}  // namespace

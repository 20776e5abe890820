// A schema routine that meets another attachment's lock runs again, and is
// answered with the conflict only when it lasts; other failures at once.
#include "handler/work.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "support/temp_db.hpp"

namespace qorvan::handler {
namespace {

using namespace std::chrono_literals;

class SchemaRerun : public ::testing::Test {
 protected:
  void SetUp() override {
    db()->exec_ddl(
        ctx, "CREATE TABLE \"rerunProbe\" (\"rerunProbeId\" INTEGER NOT NULL PRIMARY KEY, \"rerunProbeN\" INTEGER)");
    db()->exec(ctx, "INSERT INTO \"rerunProbe\" VALUES (1, 0)");
  }
  const std::shared_ptr<db::Database>& db() { return t.db(); }
  // One NO WAIT update of the row another transaction may hold.
  void touch() {
    // A new transaction per call: a run that fails leaves no half-done add behind, and the next
    // run can see what was committed meanwhile.
    db::Tx tx = db()->begin(ctx);
    tx.exec(ctx, "UPDATE \"rerunProbe\" SET \"rerunProbeN\" = \"rerunProbeN\" + 1 WHERE \"rerunProbeId\" = 1");
    tx.commit();
  }
  testsupport::TempDb t;
  core::Context ctx = core::Context::background();
};

TEST_F(SchemaRerun, AConflictThatEndsIsRunAgainUntilItPasses) {
  db::Tx holder = db()->begin(ctx);
  // The uncommitted update holds the row, so touch() fails until the thread below commits.
  holder.exec(ctx, "UPDATE \"rerunProbe\" SET \"rerunProbeN\" = 10 WHERE \"rerunProbeId\" = 1");
  std::thread release([&] {
    std::this_thread::sleep_for(60ms);
    holder.commit();
  });
  int runs = 0;
  rerunOnSchemaConflict(ctx, [&] {
    ++runs;
    touch();
  });
  // The thread uses holder by reference, so it must end before holder leaves scope.
  release.join();
  EXPECT_GE(runs, 2);
  // The holder's 10 plus a single add: the failed runs added nothing.
  EXPECT_EQ(db()->query_row(ctx, "SELECT \"rerunProbeN\" FROM \"rerunProbe\"")->get_int64(0), 11);
}

TEST_F(SchemaRerun, ALastingConflictIsAnsweredAndOtherFailuresAtOnce) {
  db::Tx holder = db()->begin(ctx);
  holder.exec(ctx, "UPDATE \"rerunProbe\" SET \"rerunProbeN\" = 10 WHERE \"rerunProbeId\" = 1");
  int runs = 0;
  try {
    rerunOnSchemaConflict(ctx, [&] {
      ++runs;
      touch();
    });
    ADD_FAILURE() << "a held row let the update through";
  } catch (const std::exception& e) {
    EXPECT_TRUE(db::is_lock_conflict(e)) << e.what();
  }
  // A conflict that stays is tried five times before it reaches the caller.
  EXPECT_EQ(runs, 5);
  // Lets go of the row, so the insert below meets a committed key and no open transaction.
  holder.rollback();

  runs = 0;
  // Row 1 exists since SetUp, so this breaks the primary key. That is no lock conflict, and the
  // routine runs once.
  EXPECT_ANY_THROW(rerunOnSchemaConflict(ctx, [&] {
    ++runs;
    db()->exec(ctx, "INSERT INTO \"rerunProbe\" VALUES (1, 0)");
  }));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qorvan::handler

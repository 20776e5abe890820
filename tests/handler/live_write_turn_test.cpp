// The write turn of a live-unique table holds across server processes: its
// row of the database lock table is taken in the write's own transaction, so
// a writer of another process (a second handle's bare insert stands in for
// one) meets it until the write ends, and the table keeps no row after.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "db/database.hpp"
#include "db/database_lock.hpp"
#include "handler/live_unique.hpp"
#include "support/outside_lock.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

class LiveWriteTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    t_->exec_ddl(bg, R"(CREATE TABLE "thing" ("thingId" INTEGER, "thingTxt" VARCHAR(60), "thingIsDeleted" BOOLEAN))");
    handler::ensureLiveUnique(bg, t_.db(), rule_);
  }
  std::string fromOutside() { return testsupport::takeLockFromOutside(other_, "liveWriteTurn:thing"); }
  testsupport::TempDb t_;
  std::shared_ptr<db::Database> other_ = t_.open_handle();
  const handler::LiveUnique rule_ = handler::liveNameRule("thing", "thingTxt", "thingIsDeleted");
};

}  // namespace

TEST_F(LiveWriteTurn, HoldsAcrossProcessesUntilTheWriteEnds) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    db::Tx tx = t_->begin(bg);
    handler::refusingLiveDuplicates(tx, {&rule_}, [&] {
      tx.exec(bg, R"(INSERT INTO "thing" ("thingId", "thingTxt") VALUES (1, ?))", {std::string(commit ? "a" : "b")});
    });
    EXPECT_EQ(fromOutside(), "held");
    // Once per transaction and table.
    handler::takeLiveWriteTurn(tx, {&rule_});
    if (commit) tx.commit();
    else tx.rollback();
    EXPECT_EQ(fromOutside(), "taken");
    EXPECT_EQ(t_->query_row(bg, R"(SELECT COUNT(*) FROM "databaseLock")")->get_int64(0), 0);
  }
  // The committed write stands.
  EXPECT_EQ(t_->query_row(bg, R"(SELECT COUNT(*) FROM "thing")")->get_int64(0), 1);
}

TEST_F(LiveWriteTurn, AWriterOfAnotherProcessWaitsForTheTurnThenWrites) {
  // The other process's write holds the turn for a moment.
  db::Tx theirs = other_->begin(bg);
  theirs.exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES ('liveWriteTurn:thing')");
  const auto t0 = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    theirs.rollback();
  });
  db::Tx tx = t_->begin(bg);
  handler::takeLiveWriteTurn(tx, {&rule_});
  const auto waited = std::chrono::steady_clock::now() - t0;
  release.join();
  EXPECT_GE(waited, std::chrono::milliseconds(350));
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(fromOutside(), "held");
  tx.commit();
}

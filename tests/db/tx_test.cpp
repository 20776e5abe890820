// Transactions, deadlines and DDL on a real embedded database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "db/error.hpp"
#include "db/names.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const core::Context bg = core::Context::background();

class TxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.db()->exec_ddl(bg, R"(CREATE TABLE "acct" ("id" INTEGER NOT NULL PRIMARY KEY, "bal" DECIMAL(18,6)))");
    t_.db()->exec(bg, R"(INSERT INTO "acct" ("id", "bal") VALUES (1, 10))");
  }
  db::Database& db() { return *t_.db(); }
  int64_t count(std::string_view where = "") {
    std::string sql = R"(SELECT COUNT(*) FROM "acct")";
    sql += where;
    return db().query_row(bg, sql)->get_int64(0);
  }
  testsupport::TempDb t_;
};

// Long enough to outlive any deadline below by far.
constexpr const char* kLongQuery =
    "SELECT COUNT(*) FROM RDB$RELATION_FIELDS a, RDB$RELATION_FIELDS b, RDB$RELATION_FIELDS c, RDB$RELATION_FIELDS d";

}  // namespace

TEST_F(TxTest, CommitKeepsAndEveryOtherWayOutRollsBack) {
  {
    db::Tx tx = db().begin(bg);
    tx.exec(bg, R"(INSERT INTO "acct" ("id") VALUES (2))");
  }  // scope left without commit
  EXPECT_EQ(count(), 1);
  try {
    db::Tx tx = db().begin(bg);
    tx.exec(bg, R"(INSERT INTO "acct" ("id") VALUES (3))");
    throw std::runtime_error("business rule failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count(), 1);

  db::Tx tx = db().begin(bg);
  tx.exec(bg, R"(INSERT INTO "acct" ("id") VALUES (4))");
  db::Tx moved = std::move(tx);
  EXPECT_FALSE(tx.active());
  moved.commit();
  EXPECT_EQ(count(), 2);
  EXPECT_FALSE(moved.active());
  EXPECT_THROW(moved.commit(), core::Error);
  EXPECT_THROW(moved.exec(bg, "SELECT 1 FROM RDB$DATABASE"), core::Error);
}

// In-process locks held until a transaction ends hang on this: the hook
// runs once, after the end, whichever way the transaction ends.
TEST_F(TxTest, EndHooksRunOnceAfterEveryWayOut) {
  struct Case {
    const char* name;
    std::function<void(db::Tx&)> end;
  };
  const Case cases[] = {
      {"commit", [](db::Tx& tx) { tx.commit(); }},
      {"rollback", [](db::Tx& tx) { tx.rollback(); }},
      {"scope", [](db::Tx& tx) { db::Tx gone = std::move(tx); }},
  };
  for (const auto& c : cases) {
    int runs = 0;
    bool activeWhenRun = true;
    db::Tx tx = db().begin(bg, db::TxOptions::with_lock_timeout(3));
    EXPECT_EQ(tx.lock_timeout_seconds(), 3);
    tx.on_end([&] {
      ++runs;
      activeWhenRun = tx.active();
    });
    c.end(tx);
    EXPECT_EQ(runs, 1) << c.name;
    EXPECT_FALSE(activeWhenRun) << c.name;
  }
  EXPECT_EQ(db().begin(bg).lock_timeout_seconds(), 0);
}

TEST_F(TxTest, NoWaitFailsAtOnceWithALockConflict) {
  db::Tx a = db().begin(bg);
  a.exec(bg, R"(UPDATE "acct" SET "bal" = 11 WHERE "id" = 1)");
  db::Tx b = db().begin(bg);
  auto t0 = Clock::now();
  try {
    b.exec(bg, R"(UPDATE "acct" SET "bal" = 12 WHERE "id" = 1)");
    FAIL() << "second update went through";
  } catch (const db::DbError& e) {
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_TRUE(db::is_lock_conflict(e)) << e.what();
    EXPECT_NE(e.text().find("update conflicts with concurrent update"), std::string::npos) << e.what();
    EXPECT_FALSE(db::is_connection_broken(e));
  }
  // The failed statement leaves b usable.
  EXPECT_EQ(b.query_row(bg, R"(SELECT "bal" FROM "acct" WHERE "id" = 1)")->get_decimal(0),
            core::Decimal::from_micros(10'000'000));
}

TEST_F(TxTest, LockTimeoutWaitsThenFails) {
  db::Tx a = db().begin(bg);
  a.exec(bg, R"(UPDATE "acct" SET "bal" = 11 WHERE "id" = 1)");
  db::Tx b = db().begin(bg, db::TxOptions::with_lock_timeout(2));
  auto t0 = Clock::now();
  try {
    b.exec(bg, R"(UPDATE "acct" SET "bal" = 12 WHERE "id" = 1)");
    FAIL() << "second update went through";
  } catch (const db::DbError& e) {
    auto took = Clock::now() - t0;
    // Firebird counts the time-out in whole-second ticks.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 6s);
    EXPECT_TRUE(db::is_lock_conflict(e)) << e.what();
  }
}

TEST_F(TxTest, ReadOnlyRefusesWrites) {
  db::Tx ro = db().begin(bg, db::TxOptions::read_only());
  EXPECT_EQ(ro.query_row(bg, R"(SELECT COUNT(*) FROM "acct")")->get_int64(0), 1);
  EXPECT_THROW(ro.exec(bg, R"(INSERT INTO "acct" ("id") VALUES (9))"), db::DbError);
  // The handle's own read path is read-only too.
  EXPECT_THROW(db().query(bg, R"(INSERT INTO "acct" ("id") VALUES (9) RETURNING "id")"), db::DbError);
}

TEST_F(TxTest, DeadlineCancelsARunningStatementAndTheAttachmentStaysUsable) {
  db().set_max_open_conns(1);  // the same attachment afterwards
  db::Tx tx = db().begin(bg);
  auto ctx = core::Context::with_timeout(bg, 200ms);
  auto t0 = Clock::now();
  try {
    tx.query(ctx, kLongQuery);
    FAIL() << "query finished within the deadline";
  } catch (const core::Error& e) {
    auto took = Clock::now() - t0;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 3s);
    EXPECT_NE(e.text().find("context deadline exceeded"), std::string::npos) << e.text();
  }
  // Same transaction, same attachment.
  EXPECT_EQ(tx.query_row(bg, R"(SELECT COUNT(*) FROM "acct")")->get_int64(0), 1);
  tx.commit();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(db().stats().open, 1);

  // A context that ended before the call fails at once.
  EXPECT_THROW(db().query(ctx, "SELECT 1 FROM RDB$DATABASE"), core::Error);
}

TEST_F(TxTest, CancelStopsARunningStatement) {
  auto ctx = core::Context::with_cancel(bg);
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    ctx.cancel();
  });
  try {
    db().query(ctx, kLongQuery);
    ADD_FAILURE() << "query finished";
  } catch (const core::Error& e) {
    EXPECT_NE(e.text().find("context canceled"), std::string::npos) << e.text();
    EXPECT_TRUE(db::is_cancelled(e)) << e.text();
  }
  canceller.join();
  // A cancel after the end does not hit the next statement.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(count(), 1);
}

TEST_F(TxTest, DdlDropsAndRenamesTablesThatCachedStatementsUse) {
  // Several idle attachments, each with the table's statements cached.
  {
    std::vector<db::Tx> txs;
    for (int i = 0; i < 3; ++i) {
      txs.push_back(db().begin(bg));
      txs.back().query(bg, R"(SELECT "id", "bal" FROM "acct" WHERE "id" = ?)", {1});
      txs.back().exec(bg, R"(UPDATE "acct" SET "bal" = "bal" WHERE "id" = ?)", {100 + i});
    }
    for (auto& t : txs) t.commit();
  }
  db().set_max_idle_conns(3);
  ASSERT_GE(db().stats().open, 1);
  db().exec_ddl(bg, R"(ALTER TABLE "acct" ALTER COLUMN "bal" TO "balance")");
  db().exec_ddl(bg, R"(CREATE INDEX "acct_balance" ON "acct" ("balance"))");
  db().exec_ddl(bg, R"(DROP INDEX "acct_balance")");
  db().exec_ddl(bg, R"(ALTER TABLE "acct" DROP "balance")");
  EXPECT_EQ(db().query_row(bg, R"(SELECT "id" FROM "acct" WHERE "id" = ?)", {1})->get_int64("id"), 1);
  db().exec_ddl(bg, R"(DROP TABLE "acct")");
  EXPECT_TRUE(db::is_table_unknown([&] {
    try {
      db().query(bg, R"(SELECT "id" FROM "acct")");
    } catch (const db::DbError& e) {
      return e;
    }
    return db::DbError("no error", {}, 0);
  }()));
  // The same text prepares again once the table is back.
  db().exec_ddl(bg, R"(CREATE TABLE "acct" ("id" INTEGER, "bal" DECIMAL(18,6)))");
  db().exec(bg, R"(INSERT INTO "acct" ("id", "bal") VALUES (7, 1))");
  EXPECT_EQ(db().query_row(bg, R"(SELECT "id", "bal" FROM "acct" WHERE "id" = ?)", {7})->get_int64("id"), 7);
}

TEST_F(TxTest, DdlWaitsForAnAttachmentInUseToGiveUpItsStatements) {
  db::Tx holder = db().begin(bg);
  holder.query(bg, R"(SELECT "id" FROM "acct")");
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    holder.commit();
  });
  auto t0 = Clock::now();
  EXPECT_NO_THROW(db().exec_ddl(bg, R"(DROP TABLE "acct")"));
  EXPECT_GE(Clock::now() - t0, 250ms);
  releaser.join();
}

TEST_F(TxTest, RestartIdentityMakesTheNextIdTheOneAskedFor) {
  db().exec_ddl(bg, R"(CREATE TABLE "doc" ("id" BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "n" INTEGER))");
  auto first = db::Tx();
  {
    db::Tx tx = db().begin(bg);
    EXPECT_EQ(tx.query_row(bg, R"(INSERT INTO "doc" ("n") VALUES (1) RETURNING "id")")->get_int64("id"), 1);
    tx.commit();
  }
  db().exec_ddl(bg, db::restart_identity_sql("doc", "id", 100));
  db::Tx tx = db().begin(bg);
  EXPECT_EQ(tx.query_row(bg, R"(INSERT INTO "doc" ("n") VALUES (2) RETURNING "id")")->get_int64("id"), 100);
  EXPECT_EQ(tx.query_row(bg, R"(INSERT INTO "doc" ("n") VALUES (3) RETURNING "id")")->get_int64("id"), 101);
  tx.commit();
}

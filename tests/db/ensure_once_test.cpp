// Schema routines remembered per database: what runs again, what does not,
// and the events that make a database's routines run again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

std::atomic<int> g_runs{0};
std::atomic<bool> g_fail{false};

// A routine in the shape of every schema routine: makes its table when
// missing, counts the runs that got past the memory.
void ensureCountedTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ++g_runs;
  if (g_fail.load()) throw std::runtime_error("refused");
  if (!db::tableExists(ctx, db, "countedThing")) db->exec_ddl(ctx, R"(CREATE TABLE "countedThing" ("id" INTEGER))");
}

void ensureNamed(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& table) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, table);
  ++g_runs;
}

std::atomic<int> g_inside{0}, g_most{0};

// Makes its table slowly, noting how many runs are inside at once.
void ensureSlowTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  const int now = ++g_inside;
  for (int m = g_most.load(); now > m && !g_most.compare_exchange_weak(m, now);) {
  }
  ++g_runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  if (!db::tableExists(ctx, db, "slowThing")) db->exec_ddl(ctx, R"(CREATE TABLE "slowThing" ("id" INTEGER))");
  --g_inside;
}

class EnsureOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    g_runs = 0;
    g_fail = false;
    // Every handle takes part, as the server's pooled ones do.
    db::setSchemaCachePoolCheck([](const std::shared_ptr<db::Database>&) { return true; });
  }
  void TearDown() override { db::setSchemaCachePoolCheck(nullptr); }
  // Runs of the routine that one call made.
  int runsOf(const std::shared_ptr<db::Database>& db) {
    const int before = g_runs.load();
    ensureCountedTable(bg, db);
    return g_runs.load() - before;
  }
  core::env::ScopedSet cache_{"QORVAN_SCHEMA_CACHE", std::nullopt};
  testsupport::TempDb a_{"a.fdb"}, b_{"b.fdb"};
};

}  // namespace

TEST_F(EnsureOnce, ACompletedRoutineDoesNothingOnItsDatabase) {
  // The first run makes the table (DDL: it runs once more to be trusted),
  // then nothing: no statement at all.
  EXPECT_EQ(runsOf(a_.db()), 1);
  EXPECT_EQ(runsOf(a_.db()), 1);
  const uint64_t before = db::statementsRun();
  EXPECT_EQ(runsOf(a_.db()), 0);
  EXPECT_EQ(db::statementsRun(), before);
  // Another handle on the same database shares it, once it has read the
  // database's name.
  EXPECT_EQ(runsOf(a_.open_handle()), 0);
  EXPECT_EQ(db::statementsRun(), before + 1);
  // Another database has its own.
  EXPECT_EQ(runsOf(b_.db()), 1);
  EXPECT_TRUE(db::tableExists(bg, b_.db(), "countedThing"));
  // A routine's argument is part of what is remembered.
  const int runs = g_runs.load();
  ensureNamed(bg, a_.db(), "x");
  ensureNamed(bg, a_.db(), "x");
  ensureNamed(bg, a_.db(), "y");
  EXPECT_EQ(g_runs.load() - runs, 2);
}

TEST_F(EnsureOnce, WhatMakesARoutineRunAgain) {
  struct Case {
    const char* name;
    std::function<void()> event;
  };
  const Case cases[] = {
      {"DDL of this process", [&] { a_->exec_ddl(bg, R"(CREATE TABLE "otherThing" ("id" INTEGER))"); }},
      {"a table dropped", [&] { a_->exec_ddl(bg, R"(DROP TABLE "otherThing")"); }},
      // What this process believed present, gone behind its back.
      {"a statement naming a missing table",
       [&] {
         db::schemaCacheStore(a_.db(), db::kSchemaTable, "ghostThing");
         EXPECT_ANY_THROW(a_->query(bg, R"(SELECT "id" FROM "ghostThing")"));
       }},
      {"a statement naming a missing column",
       [&] {
         db::schemaCacheStore(a_.db(), db::kSchemaColumn, "countedThing", "ghostColumn");
         EXPECT_ANY_THROW(a_->query(bg, R"(SELECT "ghostColumn" FROM "countedThing")"));
       }},
      {"everything forgotten (a restore)", [] { db::forgetEnsures(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runsOf(a_.db());
    runsOf(a_.db());
    ASSERT_EQ(runsOf(a_.db()), 0);
    c.event();
    EXPECT_EQ(runsOf(a_.db()), 1);
    EXPECT_EQ(runsOf(a_.db()), 0);
  }
}

TEST_F(EnsureOnce, AFailedRunIsNotRemembered) {
  g_fail = true;
  EXPECT_THROW(ensureCountedTable(bg, a_.db()), std::runtime_error);
  EXPECT_THROW(ensureCountedTable(bg, a_.db()), std::runtime_error);
  g_fail = false;
  EXPECT_EQ(runsOf(a_.db()), 1);
}

TEST_F(EnsureOnce, AnOptionalTableReadOnPurposeChangesNothing) {
  runsOf(a_.db());
  runsOf(a_.db());
  EXPECT_ANY_THROW(a_->query(bg, R"(SELECT "id" FROM "neverMade")"));
  EXPECT_EQ(runsOf(a_.db()), 0);
}

TEST_F(EnsureOnce, ADroppedTableIsMadeAgainByTheNextCall) {
  runsOf(a_.db());
  runsOf(a_.db());
  a_->exec_ddl(bg, R"(DROP TABLE "countedThing")");
  EXPECT_EQ(runsOf(a_.db()), 1);
  EXPECT_TRUE(db::tableExists(bg, a_.open_handle(), "countedThing"));
}

TEST_F(EnsureOnce, SwitchedOffItRunsEveryTime) {
  core::env::ScopedSet off("QORVAN_SCHEMA_CACHE", "0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runsOf(a_.db()), 1);
}

TEST_F(EnsureOnce, SchemaAnswersReadInsideATransactionAreRemembered) {
  int probes = 0;
  auto answer = [&](const std::shared_ptr<db::Database>& h) {
    db::Tx tx = h->begin(bg);
    const int64_t v = db::rememberedTxAnswer(bg, tx, "answer", [&]() -> std::optional<int64_t> {
      ++probes;
      return db::tableExistsQuick(bg, tx, "countedThing") ? 1 : 0;
    });
    tx.commit();
    return v;
  };
  EXPECT_EQ(answer(a_.db()), 0);
  EXPECT_EQ(answer(a_.db()), 0);
  EXPECT_EQ(probes, 1);
  const uint64_t before = db::statementsRun();
  db::Tx tx = a_->begin(bg);
  EXPECT_FALSE(db::tableExistsQuick(bg, tx, "countedThing"));
  tx.commit();
  EXPECT_EQ(db::statementsRun(), before) << "the quick probe is remembered too";
  // Another handle asks for itself; DDL makes every handle ask again.
  EXPECT_EQ(answer(b_.db()), 0);
  EXPECT_EQ(probes, 2);
  runsOf(a_.db());
  EXPECT_EQ(answer(a_.db()), 1);
  EXPECT_EQ(probes, 3);
}

namespace {

// The first requests of a fresh database arrive together: their routines
// run one at a time, and those that waited find the work done.
TEST_F(EnsureOnce, FirstRunsOnOneDatabaseTakeTurns) {
  g_inside = 0;
  g_most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([&] { ensureSlowTable(bg, a_.db()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_most.load(), 1);
  // The run that made the table saw DDL and is not trusted; the next one is.
  EXPECT_LE(g_runs.load(), 2);
  EXPECT_TRUE(db::tableExists(bg, a_.db(), "slowThing"));
  const int before = g_runs.load();
  ensureSlowTable(bg, a_.db());
  EXPECT_EQ(g_runs.load(), before);
}

}  // namespace

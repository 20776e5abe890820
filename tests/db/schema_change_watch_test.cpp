// A schema step whose DDL failed and changed nothing (a unique index over
// rows that break it) leaves the remembered routines remembered when its
// caller says so; any other change in the meantime still makes them run
// again, and a step that is not watched forgets them as before.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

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

void ensureWatchedThing(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ++g_runs;
  if (!db::tableExists(ctx, db, "watchedThing"))
    db->exec_ddl(ctx, R"(CREATE TABLE "watchedThing" ("id" INTEGER, "code" VARCHAR(10)))");
}

class SchemaChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::setSchemaCachePoolCheck([](const std::shared_ptr<db::Database>&) { return true; });
    ensureWatchedThing(bg, a_.db());
    ensureWatchedThing(bg, a_.db());
    a_->exec(bg, R"(INSERT INTO "watchedThing" ("id", "code") VALUES (1, 'A'))");
    a_->exec(bg, R"(INSERT INTO "watchedThing" ("id", "code") VALUES (2, 'A'))");
  }
  void TearDown() override { db::setSchemaCachePoolCheck(nullptr); }
  int runsOf() {
    const int before = g_runs.load();
    ensureWatchedThing(bg, a_.db());
    return g_runs.load() - before;
  }
  // A unique index the two rows of code 'A' cannot take; true where made.
  bool tryUniqueCodes(const std::string& name) {
    db::ensureIndexOncePerDatabase(bg, a_.db(), name, "watchedThing",
                                   "CREATE UNIQUE INDEX \"" + name + "\" ON \"watchedThing\" (\"code\")");
    return db::schemaCacheHit(a_.db(), db::kSchemaIndex, name);
  }
  core::env::ScopedSet cache_{"QORVAN_SCHEMA_CACHE", std::nullopt};
  testsupport::TempDb a_{"a.fdb"};
};

}  // namespace

TEST_F(SchemaChangeWatchTest, AFailedIndexToldToChangeNothingKeepsTheRoutinesRemembered) {
  struct Case {
    const char* name;
    bool watched;
    // Run inside the watch after the failed index (another thread's DDL, a
    // removal), or nothing.
    std::function<void()> meanwhile;
    int runsAfter;
  };
  int made = 0;
  const Case cases[] = {
      {"watched, nothing else", true, nullptr, 0},
      {"not watched: forgotten, as before", false, nullptr, 1},
      {"another thread's DDL meanwhile", true,
       [&] {
         std::thread t(
             [&] { a_->exec_ddl(bg, "CREATE TABLE \"otherThing" + std::to_string(++made) + "\" (\"id\" INTEGER)"); });
         t.join();
       },
       1},
      {"a removal of this thread meanwhile", true,
       [&] {
         const std::string t = "droppedThing" + std::to_string(++made);
         a_->exec_ddl(bg, "CREATE TABLE \"" + t + "\" (\"id\" INTEGER)");
         a_->exec_ddl(bg, "DROP TABLE \"" + t + "\"");
       },
       1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(runsOf(), 0);
    const std::size_t remembered = db::ensuresRemembered();
    std::optional<db::SchemaChangeWatch> watch;
    if (c.watched) watch.emplace();
    ASSERT_FALSE(tryUniqueCodes("UQ_watchedThing_code" + std::to_string(++index)));
    if (c.meanwhile) c.meanwhile();
    if (watch) watch->changedNothing();
    if (c.runsAfter == 0) {
      EXPECT_EQ(db::ensuresRemembered(), remembered);
    }
    EXPECT_EQ(runsOf(), c.runsAfter);
    EXPECT_EQ(runsOf(), 0);
  }
}

TEST_F(SchemaChangeWatchTest, TheIndexIsMadeOnceTheRowsAllowIt) {
  db::SchemaChangeWatch failed;
  ASSERT_FALSE(tryUniqueCodes("UQ_watchedThing_code"));
  failed.changedNothing();
  a_->exec(bg, R"(UPDATE "watchedThing" SET "code" = 'B' WHERE "id" = 2)");
  // Tried once per database in a process: a later process (here, the
  // record of the tries forgotten) makes it.
  db::forgetIndexesTriedOn(bg, a_.db());
  EXPECT_TRUE(tryUniqueCodes("UQ_watchedThing_code"));
  EXPECT_ANY_THROW(a_->exec(bg, R"(INSERT INTO "watchedThing" ("id", "code") VALUES (3, 'B'))"));
}

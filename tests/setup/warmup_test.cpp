// The core schema warm-up and the bootstrap audit on a real embedded database.
#include "setup/warmup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "setup/module.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace std::chrono_literals;
using handler::WarmupStep;

namespace {

const core::Context bg = core::Context::background();

// The installation module's own steps.
std::vector<WarmupStep> setupSteps() { return setup::module().warmup; }

// Each test starts from its own database, as the fixture and with it t_ are built anew per test.
class WarmupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Master tables as a template database has them: no audit columns, bar
    // the account's user column; no bankCardType table.
    d()->exec_ddl(bg, R"(CREATE TABLE "branch" ("branchId" INTEGER, "branchIsDeleted" BOOLEAN))");
    d()->exec_ddl(bg, R"(CREATE TABLE "accountCard" ("accountCardId" INTEGER))");
    d()->exec_ddl(bg, R"(CREATE TABLE "paymentMethod" ("payMethodId" INTEGER))");
    d()->exec_ddl(bg, R"(CREATE TABLE "account" ("accountId" INTEGER, "accountUserId" INTEGER))");
    d()->exec_ddl(bg, R"(CREATE TABLE "currency" ("currencyId" INTEGER, "currencyUserId" INTEGER))");
    d()->exec(bg, R"(INSERT INTO "branch" ("branchId", "branchIsDeleted") VALUES (1, FALSE))");
    d()->exec(bg, R"(INSERT INTO "branch" ("branchId", "branchIsDeleted") VALUES (2, TRUE))");
    // User ids 0 and NULL both count as unset and are to become 1, while 5 stands for a real user
    // and must survive.
    for (auto [id, user] : {std::pair<int, std::optional<int>>{1, 0}, {2, std::nullopt}, {3, 5}})
      d()->exec(bg, R"(INSERT INTO "account" ("accountId", "accountUserId") VALUES (?, ?))", {id, user});
    d()->exec(bg, R"(INSERT INTO "currency" ("currencyId") VALUES (1))");
  }
  const std::shared_ptr<db::Database>& d() const { return t_.db(); }
  std::vector<std::optional<int64_t>> users(const char* table, const char* idColumn, const char* userColumn) {
    // The alias is unquoted, so the database folds it to upper case and the column is read back as
    // U. NULL comes out as nullopt, which keeps a missed backfill apart from a stored 0.
    auto rows = d()->query(bg, std::string("SELECT ") + db::quote_ident(userColumn) + " AS u FROM " +
                                   db::quote_ident(table) + " ORDER BY " + db::quote_ident(idColumn));
    std::vector<std::optional<int64_t>> out;
    while (rows.next()) out.push_back(rows.opt_int64("U"));
    return out;
  }

  testsupport::TempDb t_;
};

using Users = std::vector<std::optional<int64_t>>;

}  // namespace

TEST_F(WarmupTest, AddsAuditColumnsAndBackfillsTheSeedUserOnce) {
  setup::WarmupCoreSchemas(bg, d(), setupSteps());

  for (auto [table, user, time] : {std::tuple{"branch", "branchUserId", "branchDateTime"},
                                   {"accountCard", "accountCardUserId", "accountCardDateTime"},
                                   {"paymentMethod", "payMethodUserId", "payMethodDateTime"},
                                   {"account", "accountUserId", "accountDateTime"}}) {
    EXPECT_TRUE(db::columnExists(bg, d(), table, user)) << table;
    EXPECT_TRUE(db::columnExists(bg, d(), table, time)) << table;
  }
  // A table that does not exist is passed over and not created.
  EXPECT_FALSE(db::tableExists(bg, d(), "bankCardType"));
  // Soft-deleted rows too; a real user is kept.
  EXPECT_EQ(users("branch", "branchId", "branchUserId"), (Users{1, 1}));
  EXPECT_EQ(users("account", "accountId", "accountUserId"), (Users{1, 1, 5}));
  // The currency table had its user column from the start, so only the value is filled in: NULL
  // becomes 1.
  EXPECT_EQ(users("currency", "currencyId", "currencyUserId"), (Users{1}));

  // A second start finds nothing to do.
  d()->exec(bg, R"(INSERT INTO "account" ("accountId", "accountUserId") VALUES (4, 6))");
  // Taken after the insert and before the second run, so an equal count afterwards means that run
  // issued no DDL.
  uint64_t ddl = db::schemaDDLCount();
  setup::WarmupCoreSchemas(bg, d(), setupSteps());
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_EQ(users("account", "accountId", "accountUserId"), (Users{1, 1, 5, 6}));
}

TEST_F(WarmupTest, RunsRegisteredStepsInOrderAndStopsAtTheFirstError) {
  std::vector<std::string> ran;
  auto record = [&](const char* name) {
    return [&ran, name](const core::Context&, const std::shared_ptr<db::Database>&) { ran.push_back(name); };
  };
  std::vector<WarmupStep> steps = setupSteps();
  // Steps are added as 9, 6, 1, 3 and must run by number. The fixture creates branch without
  // branchUserId, so finding it here proves that the audit came before step 9.
  steps.push_back({9, "presets", [&](const core::Context& ctx, const std::shared_ptr<db::Database>& h) {
                     // The bootstrap audit has run by now.
                     ran.push_back(db::columnExists(ctx, h, "branch", "branchUserId") ? "9 after audit" : "9");
                   }});
  steps.push_back({6, "stock", record("6")});
  steps.push_back({1, "seed", record("1")});
  steps.push_back({3, "countries", record("3")});
  setup::WarmupCoreSchemas(bg, d(), steps);
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "3", "6", "9 after audit"}));

  ran.clear();
  // Added last but numbered 2, so it runs after step 1 and its error must keep steps 3, 6 and 9
  // from running.
  steps.push_back({2, "currency", [&](const core::Context&, const std::shared_ptr<db::Database>&) {
                     ran.push_back("2");
                     throw core::Error("currency schema: boom");
                   }});
  // A new database is needed, since the first run already gave d() the audit columns and the check
  // below for a missing branchUserId would fail there.
  testsupport::TempDb fresh;
  fresh->exec_ddl(bg, R"(CREATE TABLE "branch" ("branchId" INTEGER))");
  try {
    setup::WarmupCoreSchemas(bg, fresh.db(), steps);
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "currency schema: boom");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(db::columnExists(bg, fresh.db(), "branch", "branchUserId"));
}

TEST_F(WarmupTest, BootstrapAuditWaitsForTheEnsureLock) {
  std::atomic<bool> done{false};
  // Declared outside the block so that it is joined after the lock is released; joining while
  // holding the lock would wait forever, as the worker needs it.
  std::thread worker;
  {
    std::lock_guard lk(db::schemaEnsureMu());
    worker = std::thread([&] {
      setup::ensureBootstrapTemplateAudit(bg, d());
      done = true;
    });
    // Gives the worker time to reach the lock. A slow start cannot make the check fail wrongly,
    // since done is then still false as well.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load());
  }
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(db::columnExists(bg, d(), "paymentMethod", "payMethodDateTime"));
}

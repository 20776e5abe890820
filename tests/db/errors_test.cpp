// What a DbError carries and the helpers that classify it.
#include <gtest/gtest.h>
#include <ibase.h>

#include "db/error.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

db::DbError db_error(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const db::DbError& e) {
    return e;
  }
  ADD_FAILURE() << "no DbError";
  return db::DbError("", {}, 0);
}

}  // namespace

TEST(DbErrors, CodesSqlcodeTextAndHelpers) {
  testsupport::TempDb t;
  auto& db = *t.db();
  db.exec_ddl(bg, R"(CREATE TABLE "party" ("id" INTEGER NOT NULL PRIMARY KEY))");
  db.exec(bg, R"(INSERT INTO "party" ("id") VALUES (1))");

  auto dup = db_error([&] { db.exec(bg, R"(INSERT INTO "party" ("id") VALUES (1))"); });
  EXPECT_TRUE(dup.has_code(isc_unique_key_violation)) << dup.text();
  EXPECT_EQ(dup.sqlcode(), -803);
  EXPECT_NE(dup.text().find("violation of PRIMARY or UNIQUE KEY"), std::string::npos) << dup.text();
  EXPECT_NE(dup.text().find('\n'), std::string::npos) << "all lines joined";
  EXPECT_TRUE(db::is_unique_violation(dup));
  EXPECT_FALSE(db::is_lock_conflict(dup));
  EXPECT_FALSE(db::is_connection_broken(dup));

  auto exists = db_error([&] { db.exec_ddl(bg, R"(CREATE TABLE "party" ("id" INTEGER))"); });
  EXPECT_TRUE(db::is_already_exists(exists)) << exists.text();
  EXPECT_FALSE(db::is_table_unknown(exists));

  auto unknown = db_error([&] { db.query(bg, R"(SELECT * FROM "nope")"); });
  EXPECT_TRUE(db::is_table_unknown(unknown)) << unknown.text();
  EXPECT_EQ(unknown.sqlcode(), -204);
  EXPECT_FALSE(db::is_already_exists(unknown));

  // Wrapped errors still answer, through the chain.
  core::Error wrapped = core::wrapf(dup, "save party {}: ", 1);
  EXPECT_TRUE(db::is_unique_violation(wrapped));
  EXPECT_EQ(db::find_db_error(wrapped)->sqlcode(), -803);
  EXPECT_EQ(db::find_db_error(std::runtime_error("x")), nullptr);
  // Plain texts are recognised by their words.
  EXPECT_TRUE(db::is_lock_conflict(core::Error("x: lock conflict on no wait transaction")));
  EXPECT_TRUE(db::is_already_exists(core::Error("Index X already exists")));
}

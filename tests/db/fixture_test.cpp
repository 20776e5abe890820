// The test fixtures themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "db/error.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
namespace fs = std::filesystem;

namespace {
// Checks the fixtures that give tests a throwaway database, or a main and files pair: they must
// open working databases and remove their directory when they go out of scope. Each test keeps the
// directory's name in a string outside the inner block, to look for it after the destructor has
// run.
const core::Context bg = core::Context::background();
}

TEST(TempDb, OpensFastAndCleansUp) {
  std::string dir, path;
  {
    testsupport::TempDb warm;  // the engine loads once per process
  }
  // Started after the warming fixture is gone, so the limit covers creating one database and its
  // first ping.
  auto t0 = std::chrono::steady_clock::now();
  {
    testsupport::TempDb t;
    t->ping(bg);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    dir = t.dir();
    path = t.path();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(t->masked_dsn().find(t.password()), std::string::npos);
    // UTF8 by default.
    auto cs = t->query_row(bg, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE");
    EXPECT_EQ(cs->get_string(0), "UTF8");
    auto second = t.open_handle();
    EXPECT_NO_THROW(second->ping(bg));
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(TempInstall, MakesTheMainAndFilesPair) {
  std::string root;
  {
    testsupport::TempInstall inst;
    root = inst.root();
    EXPECT_EQ(inst.main_path(), root + "/data/QORVANDB.FDB");
    EXPECT_EQ(inst.files_path(), root + "/data/QORVANDBFILES.FDB");
    auto main = inst.open_main();
    auto files = inst.open_files();
    main->exec_ddl(bg, R"(CREATE TABLE "only_main" ("a" INTEGER))");
    EXPECT_NO_THROW(main->query(bg, R"(SELECT * FROM "only_main")"));
    // The same query succeeds on one handle and fails on the other, which shows that they reach
    // two separate databases.
    EXPECT_THROW(files->query(bg, R"(SELECT * FROM "only_main")"), db::DbError);
  }
  EXPECT_FALSE(fs::exists(root));
}

// The "server" connection type end to end against a real Firebird server on
// 127.0.0.1:3050 (the support's server: started when none runs, stopped
// when started here); it skips only where it cannot.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/address.hpp"
#include "db/database.hpp"
#include "session/pool_profile.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "support/firebird_server.hpp"

using namespace qorvan;
using namespace qorvan::session;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ServerConnectionTest : public ::testing::Test {
 protected:
  std::string dir;
  std::optional<core::env::ScopedSet> password;
  core::env::ScopedSet noUser{"QORVAN_DB_USER", std::nullopt};
  core::env::ScopedSet noProfile{"QORVAN_POOL_PROFILE", std::nullopt};
  testsupport::FirebirdServer server;
  std::optional<PoolRegistry> registry;  // made once the server runs, gone before it stops

  void SetUp() override {
    char tmpl[] = "/tmp/qorvan-fbserver-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The server runs as firebird and must write its databases here.
    if (passwd* fb = ::getpwnam("firebird")) {
      ASSERT_EQ(::chown(dir.c_str(), fb->pw_uid, fb->pw_gid), 0);
    }
    ::chmod(dir.c_str(), 0770);

    std::string pw = core::env::trimmed("QORVAN_DB_PASSWORD");
    if (pw.empty()) pw = testsupport::randomFirebirdPassword();
    // Started before the setting is made, so the server's environment never
    // holds the password.
    std::string why = server.start(pw, dir);
    if (!why.empty()) GTEST_SKIP() << "no Firebird server for the test: " << why;
    password.emplace("QORVAN_DB_PASSWORD", pw);
    core::firebird::ResetDefaultCredentialsForTest();
    registry.emplace();
  }
  void TearDown() override {
    registry.reset();
    server.stop();
    core::firebird::ResetDefaultCredentialsForTest();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST_F(ServerConnectionTest, ServerTypeEndToEnd) {
  const std::string path = dir + "/served.fdb";
  const std::string dsn = core::firebird::DefaultDSN(path);  // the login comes from the settings
  ASSERT_EQ(dsn.rfind("sysdba:", 0), 0u);
  ASSERT_NO_THROW(testsupport::createDatabaseViaServer(dsn));

  PoolRegistry& pools = *registry;
  pools.SetActiveProfile("server");
  std::shared_ptr<db::Database> boot = pools.Connect({dsn});
  ASSERT_TRUE(boot);
  EXPECT_FALSE(boot->embedded());
  EXPECT_EQ(boot->stats().max_open, 16);
  pools.RegisterBootstrapDB(dsn, boot);

  core::Context bg = core::Context::background();
  boot->exec_ddl(bg, "CREATE TABLE \"probe\" (\"id\" INTEGER NOT NULL PRIMARY KEY, \"txt\" VARCHAR(20))");
  boot->exec(bg, "INSERT INTO \"probe\" (\"id\", \"txt\") VALUES (?, ?)", {1, "over tcp"});

  // A session whose address is spelled otherwise meets the bootstrap pool.
  auto s = std::make_shared<Session>();
  s->Pools = &pools;
  s->DSN = core::firebird::CanonicalDSN(" SYSDBA ", core::env::get("QORVAN_DB_PASSWORD"), "localhost:3050", path);
  std::shared_ptr<db::Database> h = s->MainDB(bg);
  EXPECT_EQ(h, boot);
  auto row = h->query_row(bg,
                          "SELECT p.\"txt\", a.MON$REMOTE_PROTOCOL AS \"proto\" FROM \"probe\" p "
                          "CROSS JOIN MON$ATTACHMENTS a WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_string("txt"), "over tcp");
  EXPECT_EQ(row->get_string("proto").rfind("TCP", 0), 0u);  // reached through the server

  EXPECT_NO_THROW(pools.PingDSN(dsn));
  std::string wrong = core::firebird::CanonicalDSN("sysdba", "not-the-password", "127.0.0.1:3050", path);
  try {
    pools.PingDSN(wrong);
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text().rfind("ping: ", 0), 0u) << e.text();
    EXPECT_EQ(e.text().find("not-the-password"), std::string::npos);
  }
}

}  // namespace

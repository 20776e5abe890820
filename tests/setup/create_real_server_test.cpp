// POST /api/v1/setup/create-empty against a real Firebird server on
// 127.0.0.1:3050 with the real isql-fb; only the service layer is faked (as
// running), so no test stops or starts a service here.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "core/dsn.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "support/firebird_fakes.hpp"
#include "install_fixture.hpp"
#include "setup/module.hpp"
#include "support/firebird_server.hpp"
#include "support/http_call.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

// Starts a Firebird server of its own for the test and points the configuration at it. Whatever
// the machine lacks for that leads to a skip, not to a failure.
class CreateOnRealServer : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/bin/isql-fb", X_OK) != 0) GTEST_SKIP() << "no isql-fb";
    // The server runs as firebird: it must reach the folders here.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(path("fbrun"));
    // The server's run folder is handed to the account it runs under, where the machine has one.
    // Changing the owner needs the rights to do so, hence the ASSERT.
    if (passwd* fb = ::getpwnam("firebird")) {
      ASSERT_EQ(::chown(path("fbrun").c_str(), fb->pw_uid, fb->pw_gid), 0);
    }
    std::string pw = core::env::trimmed("QORVAN_DB_PASSWORD");
    if (pw.empty()) pw = testsupport::randomFirebirdPassword();
    // An empty text means that the server is up; otherwise it is the reason, which goes into the
    // skip message.
    std::string why = server_.start(pw, path("fbrun"));
    if (!why.empty()) GTEST_SKIP() << "no Firebird server for the test: " << why;
    setenv("QORVAN_DB_USER", "SYSDBA");
    setenv("QORVAN_DB_PASSWORD", pw);
    setenv("QORVAN_DATABASE", path("inst/data/QORVANDB.FDB"));
    setenv("QORVAN_SQL_DIR", std::string(QORVAN_SOURCE_DIR) + "/data/sql");
    // Comes after the variables are set, so that no default login kept from an earlier test is
    // used with this server.
    core::firebird::ResetDefaultCredentialsForTest();
  }
  void TearDown() override {
    // The server stops first because its run folder lies in the fixture's folder. This also runs
    // after a skipped SetUp, when no server was started.
    server_.stop();
    InstallFixture::TearDown();
    core::firebird::ResetDefaultCredentialsForTest();
  }
  testsupport::FirebirdServer server_;
};

TEST_F(CreateOnRealServer, CreatesAPairTheEmbeddedEngineOpens) {
  testing::FakeMachine fake;
  auto machine = fake.machine();
  const FirebirdMachine real = systemFirebirdMachine();
  // The fake machine gets the real program runner, rights and login check, while its services stay
  // fake. The check on stopped services below therefore reads the fake's own record.
  machine->runner = real.runner;
  machine->rights = real.rights;
  machine->serviceLogin = real.serviceLogin;
  api::Modules modules = api::serverModules();
  for (auto& m : modules)
    if (m.name == "setup") m = setup::module({.firebird = machine});
  api::App application;
  auto router = api::NewRouter(application, true, modules);

  const std::string folder = path("inst/data");
  testsupport::Call call;
  call.method = "POST";
  call.target = "/api/v1/setup/create-empty";
  call.body = nlohmann::json{{"folder", folder}}.dump();
  auto reply = testsupport::serve(*router, call);
  ASSERT_EQ(reply.status, 200) << reply.res.body;
  EXPECT_EQ(reply.json()["data"]["messageCode"], "setup.createdOk");
  EXPECT_TRUE(fake.services.stopped.empty());

  for (const char* file : {"QORVANDB.FDB", "QORVANDBFILES.FDB"}) {
    // The files were created through the server, and here they are opened over an embedded
    // connection, so both ways of access have to work on the same pair.
    auto db =
        db::Database::open({.dsn = core::firebird::CanonicalDSN("sysdba", "x", "127.0.0.1:3050", folder + "/" + file),
                            .connection_type = "embedded"});
    auto row = db->query_row(core::Context::background(), "SELECT RDB$CHARACTER_SET_NAME AS \"cs\" FROM RDB$DATABASE");
    ASSERT_TRUE(row) << file;
    // The system column is padded with blanks to its full width, so it is trimmed before the
    // comparison.
    EXPECT_EQ(core::text::trimmed(row->get_string("cs")), "UTF8") << file;
  }

  // Nine more calls meet the pair; the eleventh within the minute is refused.
  for (int i = 2; i <= 10; ++i) {
    EXPECT_EQ(testsupport::statusAndMessage(testsupport::serve(*router, call)), "400 folderNotEmpty") << i;
  }
  EXPECT_EQ(testsupport::serve(*router, call).status, 429);
  testsupport::Call other = call;
  // The same request from another address is answered normally again, so calls are counted per
  // address.
  other.remote_ip = "127.0.0.2";
  EXPECT_EQ(testsupport::statusAndMessage(testsupport::serve(*router, other)), "400 folderNotEmpty");
}

}  // namespace
}  // namespace qorvan::setup

/*
 * Sends HTTP calls for creating and probing a database pair through the server's real route
 * tables, with the machine underneath replaced by fakes. The fixture prepares configuration and
 * scripts, then builds two routers, one in setup mode and one in normal mode, over the same fakes.
 * A test posts a JSON body, checks status and message, and then reads the recorded program runs to
 * see what the request caused. The fakes collect runs over a whole test, so a test that expects
 * none must start from an empty list or clear it.
 */
#include "setup/create_routes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "core/dsn.hpp"
#include "support/firebird_fakes.hpp"
#include "install_fixture.hpp"
#include "setup/module.hpp"
#include "installation/paths.hpp"
#include "support/http_call.hpp"

namespace qorvan::setup {
namespace {

using nlohmann::json;
using testing::FakeMachine;
using testing::FakeRunner;
using testing::RecordedRun;
using testsupport::Call;
using testsupport::serve;

// The tests also search the recorded command lines for this value, so it must be a text that
// occurs nowhere else.
constexpr const char* kConfigured = "cfg-secret";

// The server's route tables with the installation module on fakes, for an
// installation in root/inst whose data folder is root/inst/data.
class SetupCreateRoutes : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (IsSkipped()) return;
    setenv("QORVAN_DATABASE", path("inst/data/QORVANDB.FDB"));
    setenv("QORVAN_DB_USER", "SYSDBA");
    setenv("QORVAN_DB_PASSWORD", kConfigured);
    setenv("QORVAN_FIREBIRD_SERVICE", "");
    // An empty file is enough, since the fake runner starts no program.
    write("fb/isql-fb", "");
    setenv("QORVAN_ISQL", path("fb/isql-fb"));
    write("sql/QorvanDB-init.sql", "SELECT 1 FROM RDB$DATABASE;\n");
    write("sql/QorvanDBFiles-init.sql", "SELECT 1 FROM RDB$DATABASE;\n");
    setenv("QORVAN_SQL_DIR", path("sql"));
    core::firebird::ResetDefaultCredentialsForTest();
    fake_.acceptedLogins = {kConfigured};
    // Input that mentions RDB$DATABASE fails and everything else succeeds, so the code under test
    // has to find a login without that query.
    fake_.runner.respond = [](const RecordedRun& r) {
      // Debian refuses the security database over the wire.
      return r.stdinText.find("RDB$DATABASE") != std::string::npos ? FakeRunner::fail("refused") : FakeRunner::ok();
    };
    // The routers come last, when the variables and the fakes they are built on are ready.
    setupMode_ = router(true);
    normal_ = router(false);
  }
  void TearDown() override {
    InstallFixture::TearDown();
    core::firebird::ResetDefaultCredentialsForTest();
  }
  std::unique_ptr<http::Router> router(bool setupMode) {
    api::Modules modules = api::serverModules();
    for (auto& m : modules)
      if (m.name == "setup") m = setup::module({.firebird = fake_.machine()});
    return api::NewRouter(application_, setupMode, modules);
  }
  // A body given as a JSON string is sent raw, without quotes around it. That is how the tests
  // send text such as "not even json", which dump() could never produce.
  testsupport::Reply post(const http::Router& r, const std::string& target, const json& body,
                          const std::string& ip = "127.0.0.1") {
    Call call;
    call.method = "POST";
    call.target = target;
    call.body = body.is_string() ? body.get<std::string>() : body.dump();
    call.remote_ip = ip;
    return serve(r, call);
  }
  testsupport::Reply create(const json& body, const std::string& ip = "127.0.0.1") {
    return post(*setupMode_, "/api/v1/setup/create-empty", body, ip);
  }
  // Keeps only the runs that create a database, as other programs may run before and after them.
  std::vector<RecordedRun> creates() const {
    std::vector<RecordedRun> out;
    for (const auto& r : fake_.runner.runs)
      if (r.creates()) out.push_back(r);
    return out;
  }

  // The fakes and the application are declared before the routers built from them, so they are
  // destroyed after them.
  FakeMachine fake_;
  api::App application_;
  std::unique_ptr<http::Router> setupMode_, normal_;
};

TEST_F(SetupCreateRoutes, CreatesThePairWithoutPasswordsOnCommandLines) {
  auto reply =
      create({{"folder", path("inst/data")}, {"user", "o'neil"}, {"password", " pa'ss "}, {"server", "127.0.0.1"}});
  ASSERT_EQ(reply.status, 200) << reply.res.body;
  const std::string data = path("inst/data");
  // The whole reply is compared as text, so the order of the keys counts too.
  EXPECT_EQ(reply.res.body, "{\"status\":\"ok\",\"data\":{\"folder\":\"" + data + "\",\"mainPath\":\"" + data +
                                "/QORVANDB.FDB\",\"filesPath\":\"" + data +
                                "/QORVANDBFILES.FDB\",\"mainExists\":true,\"filesExists\":true,\"mode\":\"legacy\","
                                "\"messageCode\":\"setup.createdOk\"}}");
  auto made = creates();
  ASSERT_EQ(made.size(), 2u);
  // The server gets its port; every quote of a value is doubled; the
  // password keeps its spaces.
  EXPECT_EQ(made[0].stdinText, "CREATE DATABASE '127.0.0.1/3050:" + data +
                                   "/QORVANDB.FDB' USER 'o''neil' PASSWORD ' pa''ss ' DEFAULT CHARACTER SET UTF8;\n");
  // Doubling quotes belongs to the SQL text only. The environment carries the password exactly as
  // it was sent, with one quote and both spaces.
  EXPECT_EQ(made[0].envValue("ISC_PASSWORD"), " pa'ss ");
  for (const auto& run : fake_.runner.runs) {
    for (const auto& arg : run.argv) {
      EXPECT_EQ(arg.find("pa'ss"), std::string::npos) << arg;
      EXPECT_EQ(arg.find(kConfigured), std::string::npos) << arg;
      EXPECT_NE(arg, "-password");
    }
  }
  // Then the two scripts, on the main and the files database.
  const auto& runs = fake_.runner.runs;
  ASSERT_GE(runs.size(), 2u);
  // The scripts must be the last two runs, main before files, because they need the databases
  // created earlier. The login is absent from the arguments.
  EXPECT_EQ(runs[runs.size() - 2].argv,
            (std::vector<std::string>{path("fb/isql-fb"), "-q", "127.0.0.1/3050:" + data + "/QORVANDB.FDB", "-i",
                                      path("sql/QorvanDB-init.sql")}));
  EXPECT_EQ(runs.back().argv.back(), path("sql/QorvanDBFiles-init.sql"));
  // A later probe finds the pair.
  auto probe = post(*setupMode_, "/api/v1/setup/probe", {{"folder", data}});
  EXPECT_EQ(probe.json()["data"]["messageCode"], "setup.legacyDetected");
}

TEST_F(SetupCreateRoutes, BlankLoginTakesTheConfiguredOne) {
  // The password is blank, so the user sent with it is dropped as well: the statement names
  // SYSDBA, not "someone". A login is taken whole or not at all.
  auto reply = create({{"folder", path("inst/data")}, {"user", "someone"}, {"password", "   "}});
  ASSERT_EQ(reply.status, 200) << reply.res.body;
  auto made = creates();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0].stdinText.find("USER 'SYSDBA' PASSWORD 'cfg-secret'"), std::string::npos) << made[0].stdinText;
}

TEST_F(SetupCreateRoutes, FailuresAnswerTheirCodeAndDetail) {
  // A failed files creation takes the new main file away again.
  fake_.runner.respond = [](const RecordedRun& r) {
    // Tested before the general rule because it must win for the files database. The blanks around
    // the text check the trimming: the detail ends in "exit status 1: I/O error".
    if (r.stdinText.find("QORVANDBFILES.FDB") != std::string::npos) return FakeRunner::fail("  I/O error  ");
    return r.stdinText.find("RDB$DATABASE") != std::string::npos ? FakeRunner::fail("refused") : FakeRunner::ok();
  };
  auto reply = create({{"folder", path("inst/data")}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json(), json({{"status", "error"},
                                {"message", "createFilesFailed"},
                                {"detail", "createFilesFailed: exit status 1: I/O error"}}));
  EXPECT_FALSE(paths::exists(path("inst/data/QORVANDB.FDB")));

  // Half a pair is left alone.
  fake_.runner.runs.clear();
  write("inst/half/QORVANDBFILES.FDB", "x");
  reply = create({{"folder", path("inst/half")}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json(), json({{"status", "error"}, {"message", "folderNotEmpty"}, {"detail", "folderNotEmpty"}}));
  // The list was cleared before this request, so an empty one means that the folder was refused
  // before a program ran.
  EXPECT_TRUE(fake_.runner.runs.empty());

  reply = create({{"folder", "  "}});
  EXPECT_EQ(reply.json()["message"], "folderRequired");
  // "[1]" is valid JSON but not an object, and the next call has a number where the folder's text
  // belongs. Both get the same code.
  EXPECT_EQ(create("[1]").json()["message"], "invalidBody");
  EXPECT_EQ(create({{"folder", 5}}).json()["message"], "invalidBody");
}

TEST_F(SetupCreateRoutes, RefusalsCreateNothing) {
  // Both folders exist, so the dot-dot path and the link lead to a real place outside the
  // installation.
  std::filesystem::create_directories(path("inst"));
  std::filesystem::create_directories(path("outside"));
  ::symlink(path("outside").c_str(), path("inst/link").c_str());
  struct Case {
    std::string name;
    json body;
    std::string ip;
    std::string want;
  };
  // The call from another machine has an unreadable body and still gets 403, so the address is
  // checked before the body. In the link case the last part, "data", does not exist, so the path
  // must be resolved as far as it does exist.
  const Case cases[] = {
      {"another machine", "not even json", "10.0.0.2", "403 setup.onboardingLocalOnly"},
      {"dot-dot", {{"folder", path("inst") + "/../outside"}}, "127.0.0.1", "400 setup.folderOutsideInstall"},
      {"link out", {{"folder", path("inst/link/data")}}, "127.0.0.1", "400 setup.folderOutsideInstall"},
      {"other server",
       {{"folder", path("inst/data")}, {"server", "example.org/3050"}},
       "127.0.0.1",
       "400 setup.serverNotLocal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::statusAndMessage(create(c.body, c.ip)), c.want) << c.name;
  }
  EXPECT_EQ(testsupport::statusAndMessage(post(*normal_, "/api/v1/setup/create-empty", {{"folder", path("inst/data")}})),
            "409 setup.setupModeOnly");
  EXPECT_TRUE(fake_.runner.runs.empty());
  EXPECT_TRUE(fake_.rights.grants.empty());
  EXPECT_FALSE(paths::exists(path("outside/QORVANDB.FDB")));
  // Even the data folder of the installation is absent, so the refusals come before any folder is
  // made.
  EXPECT_FALSE(paths::exists(path("inst/data")));
}

TEST_F(SetupCreateRoutes, Servers) {
  struct Case {
    std::string given, server;
    bool local;
  };
  const Case cases[] = {
      {"", "127.0.0.1/3050", true},
      {" 127.0.0.1 ", "127.0.0.1/3050", true},
      {"localhost/3051", "localhost/3051", true},
      {"127.0.0.1:3050", "127.0.0.1:3050", true},
      {"[::1]:3050", "[::1]:3050", true},
      {"::1", "::1", true},
      {"example.org", "example.org/3050", false},
      {"10.255.255.1/3050", "10.255.255.1/3050", false},
      {"127.0.0.1/30x0", "127.0.0.1/30x0", false},
      {"127.0.0.1/", "127.0.0.1/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setupCreateServer(c.given), c.server) << c.given;
    EXPECT_EQ(setupServerIsLocal(setupCreateServer(c.given)), c.local) << c.given;
  }
}

TEST_F(SetupCreateRoutes, Probe) {
  std::filesystem::create_directories(path("inst/empty"));
  write("inst/only/QORVANDBFILES.FDB", "x");
  pair("inst/root/data");
  auto probe = [&](const json& body) { return post(*setupMode_, "/api/v1/setup/probe", body).json(); };
  json empty = probe({{"folder", path("inst/empty")}});
  EXPECT_EQ(empty["status"], "ok");
  // The same seven fields as in the reply to a successful creation.
  EXPECT_EQ(empty["data"].size(), 7u);
  EXPECT_EQ(empty["data"]["mode"], "new");
  EXPECT_EQ(empty["data"]["messageCode"], "setup.newFolder");
  json only = probe({{"folder", path("inst/only")}})["data"];
  EXPECT_EQ(only["mode"], "partial");
  EXPECT_EQ(only["mainExists"], false);
  EXPECT_EQ(only["filesExists"], true);
  // An install root sent as a data folder still finds the pair in data.
  json root = probe({{"folder", path("inst/root")}, {"installRoot", false}})["data"];
  EXPECT_EQ(root["mode"], "legacy");
  // The reply names the folder where the pair was found, not the one that was sent.
  EXPECT_EQ(root["folder"], path("inst/root/data"));
  EXPECT_EQ(probe({{"folder", path("inst/root")}, {"installRoot", true}})["data"]["mode"], "legacy");

  EXPECT_EQ(testsupport::statusAndMessage(post(*setupMode_, "/api/v1/setup/probe", {{"folder", " "}})),
            "400 folderRequired");
  // The blank folder has its own code when an install root was asked for. The normal router
  // answers this one, so unlike creation, probing is not limited to setup mode.
  EXPECT_EQ(testsupport::statusAndMessage(
                post(*normal_, "/api/v1/setup/probe", {{"folder", " "}, {"installRoot", true}})),
            "400 installDirRequired");
  EXPECT_EQ(testsupport::statusAndMessage(post(*setupMode_, "/api/v1/setup/probe", {{"installRoot", "yes"}})),
            "400 invalidBody");
  // A NUL would cut the folder short where the system reads it.
  EXPECT_EQ(testsupport::statusAndMessage(
                post(*setupMode_, "/api/v1/setup/probe", {{"folder", path("inst/root") + std::string("\0/x", 3)}})),
            "400 invalidBody");
  // The folder is a good one, so only the caller's address can be the reason for the refusal.
  EXPECT_EQ(testsupport::statusAndMessage(
                post(*setupMode_, "/api/v1/setup/probe", {{"folder", path("inst/empty")}}, "10.1.2.3")),
            "403 setup.onboardingLocalOnly");
}

}  // namespace
}  // namespace qorvan::setup

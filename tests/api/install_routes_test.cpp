// The installation's routes through the real router: the setup country
// list, the deployment role and the install settings, on a real pair made
// the process's installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/host_resolution.hpp"
#include "auth/permission_epoch.hpp"
#include "core/env.hpp"
#include "db/schema.hpp"
#include "session/session.hpp"
#include "installation/install_settings.hpp"
#include "installation/manifest.hpp"
#include "setup/warmup.hpp"
#include "support/http_call.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;
namespace fs = std::filesystem;

namespace {

// Passed to the tests' own database calls; requests through the router do not take it.
const core::Context bg = core::Context::background();

// Reads in binary so that two reads compare byte for byte, which is how the tests show that a
// refused request left the manifest alone. A file that cannot be opened reads as empty text, so
// such a comparison means something only after the file has been written.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Member order carries the setup. The environment overrides and the temporary pair are declared
// before the app, so they are in place when it is constructed and still there when it is
// destroyed. SetUp then builds two routers over that one app, which therefore share its sessions
// and its databases.
class InstallRoutes : public ::testing::Test {
 protected:
  // The second argument is what separates the two routers: false for the ordinary one, true for
  // the setup one. Both get the same module list.
  void SetUp() override {
    router = api::NewRouter(app, false, api::serverModules());
    setupRouter = api::NewRouter(app, true, api::serverModules());
  }
  // Runs before the fixture's members are destroyed, so the session store is still there to revoke
  // from.
  void TearDown() override {
    for (const auto& t : tokens) app.sessions.Revoke(t);
  }

  std::string manifestPath() const { return inst.root() + "/install.json"; }
  // A manifest of this installation's pair.
  setup::Manifest manifest() const {
    // Fills in just the three paths. Nothing reaches the disk until writeManifest, so a test that
    // skips that call runs against an installation with no manifest.
    setup::Manifest m;
    m.InstallDir = inst.root();
    m.MainDatabase = inst.main_path();
    m.FilesDatabase = inst.files_path();
    return m;
  }
  void writeManifest(const setup::Manifest& m) { setup::WriteFile(manifestPath(), m); }
  // Reads the file again on each call, so an assertion on it checks what a route really saved and
  // not the copy the test holds.
  setup::Manifest stored() const { return setup::ReadFile(manifestPath()); }

  // Makes the session directly in the store instead of going through a login. The user is the same
  // each time; just the permissions differ, and an empty list gives a signed-in user who holds
  // none. The token is kept so that TearDown can revoke it.
  std::string signIn(std::vector<std::string> permissionTokens) {
    session::UserInfo u;
    u.ID = 7;
    u.Username = "clerk";
    u.Tokens = std::move(permissionTokens);
    auto s = app.sessions.Create(u, std::chrono::nanoseconds(0), inst.main_dsn(), inst.files_dsn(), "embedded", "web",
                                 "", auth::permissionepoch::Current());
    tokens.push_back(s->Token);
    return s->Token;
  }
  // An empty body sends no Content-Type and an empty token sends no Authorization header, so the
  // defaults make an anonymous request. The address defaults to loopback because some setup routes
  // refuse other machines; tests of that refusal pass 10.0.0.2.
  ts::Reply call(const http::Router& r, const std::string& method, const std::string& target,
                 const std::string& body = {}, const std::string& token = {}, const std::string& ip = "127.0.0.1") {
    ts::Call c;
    c.method = method;
    c.target = target;
    c.body = body;
    c.remote_ip = ip;
    if (!body.empty()) c.headers.push_back({"Content-Type", "application/json"});
    if (!token.empty()) c.headers.push_back({"Authorization", "Bearer " + token});
    return ts::serve(r, c);
  }
  ts::Reply call(const std::string& method, const std::string& target, const std::string& body = {},
                 const std::string& token = {}, const std::string& ip = "127.0.0.1") {
    return call(*router, method, target, body, token, ip);
  }
  // Joins status and message so that one comparison checks both. A reply without a message leaves
  // the separating space at the end, which is why success is written "200 " in the expectations.
  static std::string outcome(const ts::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }

  // Gives -1 when the table does not exist, which tells a catalog that was never created from one
  // that is there but empty (0).
  int64_t countries() {
    auto db = inst.open_main();
    if (!db::tableExists(bg, db, "country")) return -1;
    return db->query_row(bg, R"(SELECT COUNT(*) FROM "country")")->get_int64(0);
  }

  // Declared ahead of the app so that its constructor already runs under these values, whatever
  // the machine running the tests has set.
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  core::env::ScopedSet noProfile{"QORVAN_POOL_PROFILE", std::nullopt};
  core::env::ScopedSet noInstallDir{"QORVAN_INSTALL_DIR", std::nullopt};
  core::env::ScopedSet noSetupMode{"QORVAN_SETUP_MODE", std::nullopt};
  ts::TempInstall inst;
  // Has to stay below inst: members are initialised in declaration order, and this reads the path
  // of the pair.
  core::env::ScopedSet mainEnv{"QORVAN_DATABASE", inst.main_path()};
  core::env::ScopedSet filesEnv{"QORVAN_FILES_DATABASE", inst.files_path()};
  // After the pair: its pools close before the files go.
  api::App app;
  // Declared after the app they are built from, so they are destroyed before it.
  std::unique_ptr<http::Router> router, setupRouter;
  std::vector<std::string> tokens;
};

// ---- the setup country list ---------------------------------------------

TEST_F(InstallRoutes, CountriesOnAFreshPairInBothModes) {
  // Both routers work on the same pair, so the second pass meets a table the first has already
  // filled. A second insertion would show as a count above 22.
  for (const http::Router* r : {router.get(), setupRouter.get()}) {
    auto got = call(*r, "GET", "/api/v1/setup/countries");
    ASSERT_EQ(got.status, 200) << got.res.body;
    json j = got.json();
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["totalCount"], 22);
    ASSERT_EQ(j["items"].size(), 22u);
    const json& first = j["items"][0];
    // The id is copied from the reply, so its value is left open, while comparing the whole object
    // still fixes its keys: id, txt and value, with nothing added.
    EXPECT_EQ(first, (json{{"id", first["id"]}, {"txt", "مصر"}, {"value", 20}}));
    EXPECT_EQ(j["items"][1]["txt"], "السعودية");
    EXPECT_EQ(j["items"][1]["value"], 966);
    EXPECT_EQ(j["items"][21]["txt"], "جزر القمر");

    // Refused by address on both routers, although the same request from loopback has just
    // succeeded.
    EXPECT_EQ(outcome(call(*r, "GET", "/api/v1/setup/countries", {}, {}, "10.0.0.2")), "403 setup.onboardingLocalOnly");
  }
  EXPECT_EQ(countries(), 22);  // the catalog ran twice and converged
}

TEST_F(InstallRoutes, CountriesWithoutAnAnsweringDatabase) {
  // The file exists but holds plain text, so the failure comes from opening it and not from a
  // missing path. The override is set after SetUp has built the routers, so the route has to look
  // up the database path when the request arrives.
  const std::string junk = inst.root() + "/junk.fdb";
  std::ofstream(junk) << "not a database";
  core::env::ScopedSet elsewhere("QORVAN_DATABASE", junk);
  EXPECT_EQ(outcome(call("GET", "/api/v1/setup/countries")), "503 connection.mainDatabaseFailed");
}

TEST_F(InstallRoutes, StatusFillsTheCatalogOnlyWhileSetUpIsPending) {
  {
    // Set up done: the status route leaves the database alone.
    auto db = inst.open_main();
    // The inner scope lets go of the test's own handle before the request is made.
    setup::installsettings::MarkFirstRunComplete(bg, db, "sales");
  }
  ASSERT_EQ(call("GET", "/api/v1/setup/status").status, 200);
  // -1, not 0: the status request did not even create the table.
  EXPECT_EQ(countries(), -1);
  {
    auto db = inst.open_main();
    // Puts both flags back by direct SQL, so the same installation counts as pending again and the
    // next status request has to fill the catalog.
    db->exec(bg, R"(UPDATE "installSetting" SET "installSettingOnboardingComplete" = FALSE,
                    "installSettingFirstRunComplete" = FALSE)");
  }
  auto got = call("GET", "/api/v1/setup/status");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["data"]["onboardingPending"], true);
  EXPECT_EQ(countries(), 22);
}

// Runs the warm-up steps of the server's modules directly, with no request, so the rows cannot
// come from a route.
TEST_F(InstallRoutes, TheServersWarmUpFillsTheCatalog) {
  auto db = inst.open_main();
  setup::WarmupCoreSchemas(bg, db, api::warmupSteps(api::serverModules()));
  EXPECT_EQ(db->query_row(bg, R"(SELECT COUNT(*) FROM "country")")->get_int64(0), 22);
  // No activity was chosen in this test, so "sales" is the value an untouched installation reads.
  EXPECT_EQ(setup::installsettings::Get(bg, db).SystemActivity, "sales");
}

// ---- the system activity ------------------------------------------------

TEST_F(InstallRoutes, SystemActivity) {
  // No manifest is written in this test, so saving the activity must not depend on one.
  const std::string token = signIn({"ops.settings"});
  auto put = call("PUT", "/api/v1/install/system-activity", R"({"systemActivity":"restaurant"})", token);
  ASSERT_EQ(put.status, 200) << put.res.body;
  EXPECT_EQ(put.json()["data"]["systemActivity"], "restaurant");
  // Choosing an activity does not by itself finish onboarding.
  EXPECT_EQ(put.json()["data"]["onboardingComplete"], false);

  // A string that is not a known activity has its own code; text that is not JSON, or a value of
  // the wrong type, is invalidBody.
  EXPECT_EQ(outcome(call("PUT", "/api/v1/install/system-activity", R"({"systemActivity":"x"})", token)),
            "400 invalidSystemActivity");
  EXPECT_EQ(outcome(call("PUT", "/api/v1/install/system-activity", "not json", token)), "400 invalidBody");
  EXPECT_EQ(outcome(call("PUT", "/api/v1/install/system-activity", R"({"systemActivity":3})", token)),
            "400 invalidBody");
  // Read after the three refusals, so it also shows that none of them replaced the saved value.
  auto got = call("GET", "/api/v1/install/system-activity", {}, token);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["data"]["systemActivity"], "restaurant");
}

// ---- the pool limits ----------------------------------------------------

TEST_F(InstallRoutes, PoolLimitsReadAndWritten) {
  // Fills fields that have nothing to do with the pool, so that the comparison of whole manifests
  // at the end catches a save that drops or changes one of them.
  setup::Manifest m = manifest();
  m.ConnectionType = "embedded";
  m.APIHost = "10.1.1.1";
  m.APIPort = 8080;
  m.OnboardingToken = "t-1";
  m.DeploymentRole = "local";
  m.DeploymentRoleChosen = true;
  writeManifest(m);
  const std::string admin = signIn({"ops.settings"});

  auto got = call("GET", "/api/v1/install/server-pool", {}, admin);
  ASSERT_EQ(got.status, 200) << got.res.body;
  // The manifest holds no limits yet, so the effective values equal the profile's, 8 and 4, and
  // manifestConfigured is false.
  EXPECT_EQ(got.json()["data"], json::parse(R"({"maxOpenConns":8,"maxIdleConns":4,"profileMaxOpenConns":8,
    "profileMaxIdleConns":4,"manifestConfigured":false,"requiresRestartAfterSave":true,"connectionType":"embedded"})"));

  // The accepted range is 4 to 64 open connections and at least 1 idle, with idle no higher than
  // open. 4 and 4 passes at the lower edge, 64 and 1 at the upper; 65 and 3 fall just outside. 10
  // with 11 idle is within range but breaks the second rule, so it gets its own code. A missing,
  // null, fractional or quoted number is invalidBody.
  struct Case {
    const char* body;
    std::string want;
  } cases[] = {
      {R"({"maxOpenConns":4,"maxIdleConns":4})", "200 "},
      {R"({"maxOpenConns":64,"maxIdleConns":1})", "200 "},
      {R"({"maxOpenConns":65,"maxIdleConns":1})", "400 poolOutOfRange"},
      {R"({"maxOpenConns":3,"maxIdleConns":1})", "400 poolOutOfRange"},
      {R"({"maxOpenConns":10,"maxIdleConns":0})", "400 poolOutOfRange"},
      {R"({"maxOpenConns":0,"maxIdleConns":0})", "400 poolOutOfRange"},
      {R"({"maxOpenConns":10,"maxIdleConns":11})", "400 poolIdleExceedsOpen"},
      {R"({"maxOpenConns":10})", "400 invalidBody"},
      {R"({"maxOpenConns":10,"maxIdleConns":null})", "400 invalidBody"},
      {R"({"maxOpenConns":10.5,"maxIdleConns":2})", "400 invalidBody"},
      {R"({"maxOpenConns":"10","maxIdleConns":2})", "400 invalidBody"},
      {"[", "400 invalidBody"},
  };
  // Hold the last accepted pair. The refused cases skip the assignment, so after the loop these
  // are 64 and 1, from the second case.
  int64_t open = 0, idle = 0;
  for (const auto& c : cases) {
    auto r = call("PUT", "/api/v1/install/server-pool", c.body, admin);
    EXPECT_EQ(outcome(r), c.want) << c.body;
    if (r.status != 200) continue;
    const json want = json::parse(c.body);
    open = want["maxOpenConns"], idle = want["maxIdleConns"];
    EXPECT_EQ(r.json()["data"]["maxOpenConns"], open) << c.body;
    EXPECT_EQ(r.json()["data"]["maxIdleConns"], idle) << c.body;
    EXPECT_EQ(r.json()["data"]["manifestConfigured"], true) << c.body;
  }
  // The last accepted pair is stored; every other key is as it was.
  setup::Manifest want = m;
  // The test's manifest leaves Version unset, while the saved file reads back as 1.
  want.Version = 1;
  want.PoolMaxOpenConns = open;
  want.PoolMaxIdleConns = idle;
  EXPECT_EQ(stored(), want);

  // Without the permission: refused before anything is read or written.
  const std::string before = fileText(manifestPath());
  EXPECT_EQ(outcome(call("PUT", "/api/v1/install/server-pool", R"({"maxOpenConns":8,"maxIdleConns":2})",
                         signIn({"ops.print"}))),
            "403 forbiddenOperation");
  EXPECT_EQ(fileText(manifestPath()), before);
}

// The two limits fall back together: 70 is above 64, so the idle 5, acceptable by itself, is
// dropped too and the reply gives the profile's 8 and 4. manifestConfigured stays true because the
// file does hold limits. The session has no permissions, so reading needs just a sign-in.
TEST_F(InstallRoutes, PoolLimitsOutOfRangeInTheFileReadAsTheProfile) {
  setup::Manifest m = manifest();
  m.ConnectionType = "embedded";
  m.PoolMaxOpenConns = 70;
  m.PoolMaxIdleConns = 5;
  writeManifest(m);
  auto got = call("GET", "/api/v1/install/server-pool", {}, signIn({}));
  ASSERT_EQ(got.status, 200) << got.res.body;
  EXPECT_EQ(got.json()["data"]["maxOpenConns"], 8);
  EXPECT_EQ(got.json()["data"]["maxIdleConns"], 4);
  EXPECT_EQ(got.json()["data"]["manifestConfigured"], true);
}

TEST_F(InstallRoutes, PoolLimitsOnAClientOrWithoutAManifest) {
  const std::string admin = signIn({"ops.settings"});
  const char* body = R"({"maxOpenConns":8,"maxIdleConns":2})";
  EXPECT_EQ(outcome(call("GET", "/api/v1/install/server-pool", {}, admin)), "400 installManifestNotFound");
  EXPECT_EQ(outcome(call("PUT", "/api/v1/install/server-pool", body, admin)), "400 installManifestNotFound");
  // A refused save must not create the manifest.
  EXPECT_FALSE(fs::exists(manifestPath()));

  setup::Manifest m = manifest();
  // The spaces and the capital are deliberate input: the type still has to count as client. The
  // session holds the permission that saving needs, so the refusal comes from the connection type.
  m.ConnectionType = " Client ";
  writeManifest(m);
  const std::string before = fileText(manifestPath());
  EXPECT_EQ(outcome(call("GET", "/api/v1/install/server-pool", {}, admin)), "403 poolHostOnly");
  EXPECT_EQ(outcome(call("PUT", "/api/v1/install/server-pool", body, admin)), "403 poolHostOnly");
  EXPECT_EQ(fileText(manifestPath()), before);
}

// ---- the deployment role ------------------------------------------------

// A network as a test wants it: an outbound address or none.
class FakeNet : public auth::NetworkInfo {
 public:
  std::optional<auth::IPBytes> outbound;
  // Empty until a test sets the field, which stands for a machine with no route out.
  std::optional<auth::IPBytes> outboundSourceAddress() override { return outbound; }
  std::optional<std::vector<auth::NetInterface>> interfaces() override { return std::nullopt; }
};
// Installs the fake for the whole process and clears it on scope exit. It keeps a plain pointer,
// so declare it after its FakeNet: locals are destroyed in reverse order, and the pointer is
// cleared before the fake goes.
struct FakeNetInUse {
  explicit FakeNetInUse(FakeNet& n) { auth::setNetworkInfoForTest(&n); }
  ~FakeNetInUse() { auth::setNetworkInfoForTest(nullptr); }
};

TEST_F(InstallRoutes, DeploymentRoleRead) {
  // Without a manifest this read answers 200 with empty values, unlike the pool limits, which
  // answer 400.
  auto none = call("GET", "/api/v1/setup/deployment-role");
  ASSERT_EQ(none.status, 200) << none.res.body;
  EXPECT_EQ(none.json()["data"], json::parse(R"({"deploymentRole":"","deploymentRoleChosen":false,
    "deploymentRoleChosenAt":"","connectionType":"","apiHost":"","apiPort":0})"));

  // No role is set, just the connection type, so "main" in the reply is derived from "server". The
  // role counts as chosen but has no time of choice, and the host comes back without its spaces.
  setup::Manifest m = manifest();
  m.ConnectionType = "server";
  m.APIHost = " 10.1.1.1 ";
  m.APIPort = 8080;
  writeManifest(m);
  // Another machine may read it; the derived role is stored.
  auto got = call(*setupRouter, "GET", "/api/v1/setup/deployment-role", {}, {}, "10.0.0.2");
  ASSERT_EQ(got.status, 200) << got.res.body;
  EXPECT_EQ(got.json()["data"], json::parse(R"({"deploymentRole":"main","deploymentRoleChosen":true,
    "deploymentRoleChosenAt":"","connectionType":"server","apiHost":"10.1.1.1","apiPort":8080})"));
  EXPECT_EQ(stored().DeploymentRole, "main");
  EXPECT_TRUE(stored().DeploymentRoleChosen);
}

TEST_F(InstallRoutes, DeploymentRoleChosen) {
  // Sends no token: choosing the role needs no session, and the caller's address is what is
  // checked.
  const auto put = [&](const std::string& body, const std::string& ip = "127.0.0.1") {
    return call("PUT", "/api/v1/setup/deployment-role", body, {}, ip);
  };
  EXPECT_EQ(outcome(put(R"({"deploymentRole":"local"})")), "400 installManifestNotFound");

  setup::Manifest m = manifest();
  m.ConnectionType = "embedded";
  m.APIHost = "10.1.1.1";
  // Set so that the "sub" choice at the end has pending flags and a token to clear.
  m.OnboardingPending = m.FirstRunPending = true;
  m.OnboardingToken = "t-1";
  writeManifest(m);
  const std::string before = fileText(manifestPath());
  EXPECT_EQ(outcome(put(R"({"deploymentRole":"local"})", "10.0.0.2")), "403 localClientOnly");
  // The role is matched by case, so "Main" is refused, though spaces around it are accepted, as "
  // sub " shows below.
  EXPECT_EQ(outcome(put(R"({"deploymentRole":"Main"})")), "400 setup.deploymentRoleInvalid");
  EXPECT_EQ(outcome(put("not json")), "400 invalid body");
  EXPECT_EQ(outcome(put(R"({"deploymentRole":5})")), "400 invalid body");
  EXPECT_EQ(fileText(manifestPath()), before);

  // Each choice below starts unchosen: once chosen, a database that answers
  // and waits for no first run locks the role.
  // "main" without a network route keeps the address; with one it takes it.
  FakeNet net;
  // Keeps the result independent of the network of the machine running the test. The address
  // starts empty, which is the case without a route.
  FakeNetInUse fake(net);
  auto main = put(R"({"deploymentRole":"main"})");
  ASSERT_EQ(main.status, 200) << main.res.body;
  EXPECT_EQ(main.json()["data"]["apiHost"], "10.1.1.1");
  EXPECT_EQ(main.json()["data"]["connectionType"], "server");
  EXPECT_EQ(stored().APIHost, "10.1.1.1");
  writeManifest(m);
  // The fake is held by pointer, so changing the field here takes effect on the next request
  // without installing it again.
  net.outbound = auth::IPBytes{192, 168, 1, 5};
  EXPECT_EQ(put(R"({"deploymentRole":"main"})").json()["data"]["apiHost"], "192.168.1.5");

  writeManifest(m);
  auto sub = put(R"({"deploymentRole":" sub "})");
  ASSERT_EQ(sub.status, 200) << sub.res.body;
  EXPECT_EQ(sub.json()["data"]["deploymentRole"], "sub");
  EXPECT_EQ(sub.json()["data"]["deploymentRoleChosen"], true);
  EXPECT_FALSE(sub.json()["data"]["deploymentRoleChosenAt"].get<std::string>().empty());
  // Read back from disk: choosing "sub" also turns the embedded installation into a client and
  // ends its pending setup, token included.
  const setup::Manifest s = stored();
  EXPECT_EQ(s.DeploymentRole, "sub");
  EXPECT_EQ(s.ConnectionType, "client");
  EXPECT_FALSE(s.OnboardingPending);
  EXPECT_FALSE(s.FirstRunPending);
  EXPECT_EQ(s.OnboardingToken, "");
}

TEST_F(InstallRoutes, DeploymentRoleLockedOnceTheInstallationIsInUse) {
  setup::Manifest m = manifest();
  m.DeploymentRole = "local";
  m.DeploymentRoleChosen = true;
  m.ConnectionType = "embedded";
  writeManifest(m);
  // Sends the role that is already stored, so the answers below differ by the state of the
  // installation alone; even repeating the same choice is refused once it is locked.
  const auto put = [&] {
    return outcome(call("PUT", "/api/v1/setup/deployment-role", R"({"deploymentRole":"local"})"));
  };
  // A working database without onboarding does not wait for a first run.
  EXPECT_EQ(put(), "403 setup.deploymentRoleLocked");
  {
    // Waiting for its first run: still open.
    auto db = inst.open_main();
    // Onboarding is complete but the first run is not, and that gap is what keeps the role open.
    setup::installsettings::MarkOnboardingComplete(bg, db, "sales");
  }
  EXPECT_EQ(put(), "200 ");
  {
    auto db = inst.open_main();
    setup::installsettings::MarkFirstRunComplete(bg, db, "sales");
  }
  EXPECT_EQ(put(), "403 setup.deploymentRoleLocked");

  // The same installation while its database does not answer.
  const std::string data = inst.root() + "/stopped/data";
  fs::create_directories(data);
  // Both files exist but hold plain text, so the paths are valid while neither database can be
  // opened.
  for (const char* f : {"/QORVANDB.FDB", "/QORVANDBFILES.FDB"}) std::ofstream(data + f) << "not a database";
  m.MainDatabase = data + "/QORVANDB.FDB";
  m.FilesDatabase = data + "/QORVANDBFILES.FDB";
  setup::WriteFile(inst.root() + "/stopped/install.json", m);
  // These override the fixture's own settings and are declared later, so they end first, at the
  // close of the test.
  core::env::ScopedSet mainElsewhere("QORVAN_DATABASE", m.MainDatabase);
  core::env::ScopedSet filesElsewhere("QORVAN_FILES_DATABASE", m.FilesDatabase);
  // The manifest copied here still has its role chosen, as in the locked cases. What differs is
  // that no database can confirm the installation is in use, so the choice is accepted.
  EXPECT_EQ(put(), "200 ");
}

}  // namespace

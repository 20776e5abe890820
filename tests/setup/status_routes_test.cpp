/*
 * Sends GET requests for the health and setup status routes through a real router, in process, and
 * compares the JSON replies. A test first arranges manifest files, database files and environment
 * variables under the fixture's folder, and the handlers work out the state from these on every
 * request, so files may change between two calls. Some tests also reread the manifest, because a
 * status request can store a deployment role in it. The fixture can replace the route's database
 * step; left empty, the route runs its own.
 */
#include "setup/status_routes.hpp"

#include <gtest/gtest.h>

#include "core/env.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

#include <nlohmann/json.hpp>

#include "handler/app.hpp"
#include "http/app.hpp"
#include "http/router.hpp"
#include "install_fixture.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;

class StatusRoutes : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the rest
    // would run on a fixture that was not set up.
    if (IsSkipped()) return;
    app_ = http::NewApplication("");
    app_->set_app(&application_);
    auto api = app_->group("/api/v1");
    api.get("/health", {GetHealth});
    // The lambda reads step_ when a request arrives, so a step given to useDatabaseStep after
    // SetUp still counts for the next request.
    api.get("/setup/status", {[this](http::Ctx& c) { GetSetupStatus(c, step_); }});
  }
  // The route's look into the database (none: the server's own step).
  void useDatabaseStep(SetupStatusDatabaseStep step) { step_ = std::move(step); }

  // Both expectations are non-fatal, so after a wrong status the body is still parsed, and
  // json::parse throws if it is not JSON.
  json get(const std::string& p, int want_status = 200) {
    http::Request req;
    http::Response res;
    req.method = "GET";
    req.target = req.path = p;
    req.remote_ip = "127.0.0.1";
    app_->serve(req, res, core::Context::background());
    EXPECT_EQ(res.status_or_200(), want_status) << res.body;
    EXPECT_EQ(res.header("Content-Type").rfind("application/json", 0), 0u);
    return json::parse(res.body);
  }
  json status() {
    json j = get("/api/v1/setup/status");
    EXPECT_EQ(j["status"], "ok");
    return j["data"];
  }
  // An installation in root/inst whose manifest lies in the working folder's
  // parent.
  Manifest manifest() {
    Manifest m;
    m.SystemFolder = path("inst/data");
    m.InstallDir = path("inst");
    return m;
  }
  std::string manifest_path() const { return path("work/install.json"); }

  SetupStatusDatabaseStep step_;
  handler::App application_;  // the pools the status route connects with
  // Declared after application_, so it is destroyed first and the pointer given to set_app stays
  // valid for the router's whole life.
  std::unique_ptr<http::Router> app_;
};

TEST_F(StatusRoutes, HealthFollowsTheFilesOnEveryRequest) {
  WriteFile(manifest_path(), manifest());
  EXPECT_EQ(get("/api/v1/health"), json::parse(R"({"status":"ok","setupMode":true,"dbReady":false})"));
  pair("inst/data");
  EXPECT_EQ(get("/api/v1/health"), json::parse(R"({"status":"ok","setupMode":false,"dbReady":true})"));
  // The variable forces setup mode although the pair is there, so setupMode is not simply the
  // opposite of dbReady.
  setenv("QORVAN_SETUP_MODE", "1");
  EXPECT_EQ(get("/api/v1/health"), json::parse(R"({"status":"ok","setupMode":true,"dbReady":true})"));
}

TEST_F(StatusRoutes, ResolutionFailure) {
  // A relative database path cannot be made absolute once the working folder
  // is gone.
  setenv("QORVAN_DATABASE", "data/QORVANDB.FDB");
  fs::create_directories(path("gone"));
  fs::current_path(path("gone"));
  // The order matters: the process must already be inside the empty folder when it is removed, so
  // that asking for the working folder fails.
  fs::remove(path("gone"));
  // Health answers 200 and falls back to setup mode on the same failure that the status route
  // reports as a 500.
  EXPECT_EQ(get("/api/v1/health"), json::parse(R"({"status":"ok","setupMode":true,"dbReady":false})"));
  json j = get("/api/v1/setup/status", 500);
  EXPECT_EQ(j["status"], "error");
  EXPECT_NE(j["message"].get<std::string>().find("getwd"), std::string::npos) << j;
}

TEST_F(StatusRoutes, WithoutThePairNothingIsPending) {
  Manifest m = manifest();
  // Both flags are true in the file, so the false values in the reply can only come from the
  // missing pair.
  m.OnboardingPending = m.FirstRunPending = true;
  m.ConnectionType = "embedded";
  WriteFile(manifest_path(), m);
  bool step_ran = false;
  useDatabaseStep([&](http::Ctx&, const Resolved&, SetupStatusFlags&) { step_ran = true; });

  json d = status();
  EXPECT_FALSE(step_ran);
  // The whole object is compared, so an added or missing key fails too. The connection type shows
  // that the manifest was read, although manifestPath is empty.
  EXPECT_EQ(d, json::parse(R"({
    "dbReady": false, "onboardingPending": false, "firstRunPending": false,
    "firstRunBootstrapIncomplete": false, "setupMode": true,
    "systemFolder": ")" + path("inst/data") +
                           R"(",
    "mainDatabase": ")" + path("inst/data/QORVANDB.FDB") +
                           R"(",
    "filesDatabase": ")" + path("inst/data/QORVANDBFILES.FDB") +
                           R"(",
    "manifestPath": "",
    "deploymentRole": "", "deploymentRoleChosen": false, "deploymentRoleChosenAt": "",
    "connectionType": "embedded"})"));
}

TEST_F(StatusRoutes, WithThePairTheDatabaseStepDecides) {
  Manifest m = manifest();
  m.OnboardingPending = true;
  m.FirstRunPending = false;
  WriteFile(manifest_path(), m);
  pair("inst/data");

  // No step yet: the manifest's values.
  json d = status();
  EXPECT_TRUE(d["dbReady"]);
  EXPECT_FALSE(d["setupMode"]);
  EXPECT_TRUE(d["onboardingPending"]);
  EXPECT_FALSE(d["firstRunPending"]);
  EXPECT_FALSE(d.contains("deploymentRole") && d["deploymentRoleChosen"].get<bool>());

  // The step gets flags already filled from the manifest and edits them in place. It leaves
  // firstRunPending alone, so that one keeps the manifest's false.
  useDatabaseStep([&](http::Ctx&, const Resolved& r, SetupStatusFlags& f) {
    EXPECT_EQ(r.MainPath, path("inst/data/QORVANDB.FDB"));
    EXPECT_TRUE(f.onboardingPending);
    f.onboardingPending = false;
    f.firstRunBootstrapIncomplete = true;
  });
  d = status();
  EXPECT_FALSE(d["onboardingPending"]);
  EXPECT_FALSE(d["firstRunPending"]);
  EXPECT_TRUE(d["firstRunBootstrapIncomplete"]);
}

TEST_F(StatusRoutes, DeploymentRoleCompletion) {
  struct Case {
    const char* name;
    const char* role;
    bool chosen;
    const char* conn;
    bool with_pair;
    const char* want_role;
    bool want_chosen;
    bool rewritten;
    bool want_pending;  // the reply's onboarding/first-run flags
  };
  // The connection type "Client " still counts as client for the sub role, though the reply only
  // trims it and keeps the capital.
  const Case cases[] = {
      {"server without role: main chosen and stored", "", false, "server", false, "main", true, true, false},
      {"local chosen while first run pending: kept", "local", true, "embedded", true, "local", true, false, true},
      {"role set, not chosen: chosen now", "local", false, "embedded", false, "local", true, true, false},
      {"sub on client: nothing pending", "sub", true, "Client ", true, "sub", true, false, false},
      {"sub on embedded: still pending", "sub", true, "embedded", true, "sub", true, false, true},
  };
  for (const auto& c : cases) {
    // Removes the pair an earlier case may have made; the manifest lies outside this folder and is
    // overwritten below.
    fs::remove_all(path("inst"));
    if (c.with_pair) pair("inst/data");
    Manifest m = manifest();
    m.DeploymentRole = c.role;
    m.DeploymentRoleChosen = c.chosen;
    // The stored time is padded with blanks: the reply trims it, while a file that needs no new
    // role keeps its bytes.
    m.DeploymentRoleChosenAt = c.chosen ? " 2024-05-01T09:30:45+03:00 " : "";
    m.ConnectionType = c.conn;
    m.OnboardingPending = m.FirstRunPending = true;
    WriteFile(manifest_path(), m);
    const std::string before = read(manifest_path());

    json d = status();
    EXPECT_EQ(d["deploymentRole"], c.want_role) << c.name;
    EXPECT_EQ(d["deploymentRoleChosen"], c.want_chosen) << c.name;
    EXPECT_EQ(d["deploymentRoleChosenAt"], c.chosen ? "2024-05-01T09:30:45+03:00" : "") << c.name;
    EXPECT_EQ(d["connectionType"], core::text::trimmed(c.conn)) << c.name;
    EXPECT_EQ(d["onboardingPending"], c.want_pending) << c.name;
    EXPECT_EQ(d["firstRunPending"], c.want_pending) << c.name;
    EXPECT_FALSE(d["firstRunBootstrapIncomplete"]) << c.name;
    if (c.rewritten) {
      Manifest got = ReadFile(manifest_path());
      EXPECT_EQ(got.DeploymentRole, c.want_role) << c.name;
      EXPECT_TRUE(got.DeploymentRoleChosen) << c.name;
      // With the two role fields set back, both manifests must encode alike, so completing a role
      // may change nothing else. DeploymentRoleChosenAt, for one, stays empty when the role is
      // chosen here.
      got.DeploymentRole = m.DeploymentRole;
      got.DeploymentRoleChosen = m.DeploymentRoleChosen;
      EXPECT_EQ(EncodeManifest(got), EncodeManifest(m)) << c.name << ": other fields carried through";
    } else {
      EXPECT_EQ(read(manifest_path()), before) << c.name;
    }
  }
}

TEST_F(StatusRoutes, FallbackManifestWhenTheResolutionHasNone) {
  // The pair comes from the environment; the only manifest names another.
  setenv("QORVAN_DATABASE", path("env/QORVANDB.FDB"));
  Manifest m;
  m.SystemFolder = path("elsewhere");
  m.ConnectionType = "client";
  m.OnboardingPending = true;
  WriteFile(manifest_path(), m);

  json d = status();
  EXPECT_EQ(d["mainDatabase"], path("env/QORVANDB.FDB"));
  // Found outside the installation: not named.
  EXPECT_EQ(d["manifestPath"], "");
  // A client connection without a role becomes sub, as a server connection becomes main, and the
  // choice is stored even in this fallback manifest.
  EXPECT_EQ(d["deploymentRole"], "sub");
  EXPECT_TRUE(d["deploymentRoleChosen"]);
  EXPECT_EQ(ReadFile(manifest_path()).DeploymentRole, "sub");
}

// The reply names the manifest within the installation, never by the
// machine's folders.
TEST_F(StatusRoutes, TheManifestIsNamedWithinTheInstallation) {
  setenv("QORVAN_INSTALL_DIR", path("inst"));
  WriteFile(path("inst/install.json"), manifest());
  json d = status();
  EXPECT_EQ(d["manifestPath"], "install.json") << d.dump();
}

TEST_F(StatusRoutes, NoManifestAtAll) {
  json d = status();
  EXPECT_EQ(d["manifestPath"], "");
  EXPECT_EQ(d["mainDatabase"], path("work/data/QORVANDB.FDB"));
  // Without a manifest these keys are left out, whereas a manifest without a role still sends the
  // role keys, empty or false.
  for (const char* key : {"deploymentRole", "deploymentRoleChosen", "deploymentRoleChosenAt", "connectionType"}) {
    EXPECT_FALSE(d.contains(key)) << key;
  }
}

}  // namespace
}  // namespace qorvan::setup

namespace qorvan::setup {
namespace {

// The built-in database step on a real pair: onboarding is still to run on
// an empty database; the manifest's pending flags give way to it.
TEST_F(StatusRoutes, TheDatabaseDecidesOnARealPair) {
  fs::create_directories(path("inst/data"));
  db::create_database(path("inst/data/QORVANDB.FDB"), "sysdba", "", {.forced_writes = false});
  db::create_database(path("inst/data/QORVANDBFILES.FDB"), "sysdba", "", {.forced_writes = false});
  core::env::ScopedSet main("QORVAN_DATABASE", path("inst/data/QORVANDB.FDB"));
  Manifest m = manifest();
  // Both flags are the reverse of what is expected below, so a step that did nothing would fail
  // the test.
  m.OnboardingPending = false;
  m.FirstRunPending = true;
  WriteFile(manifest_path(), m);
  json d = status();
  EXPECT_TRUE(d["dbReady"]);
  EXPECT_TRUE(d["onboardingPending"]);
  EXPECT_FALSE(d["firstRunPending"]);
  EXPECT_FALSE(d["firstRunBootstrapIncomplete"]);
}

// Files that are no database: the manifest's values stand.
TEST_F(StatusRoutes, AnUnreachableDatabaseKeepsTheManifestFlags) {
  pair("inst/data");
  core::env::ScopedSet main("QORVAN_DATABASE", path("inst/data/QORVANDB.FDB"));
  Manifest m = manifest();
  // Same flags as in the test above, yet here they come back unchanged, because the step cannot
  // open the files and must leave them.
  m.OnboardingPending = false;
  m.FirstRunPending = true;
  WriteFile(manifest_path(), m);
  json d = status();
  EXPECT_FALSE(d["onboardingPending"]);
  EXPECT_TRUE(d["firstRunPending"]);
}

}  // namespace
}  // namespace qorvan::setup

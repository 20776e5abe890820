// The connection test and bootstrap through the real router, and the host
// and path rules they share with sign-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "auth/db_path_policy.hpp"
#include "auth/host_resolution.hpp"
#include "core/env.hpp"
#include "installation/manifest.hpp"
#include "support/http_call.hpp"
#include "support/log_capture.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace fs = std::filesystem;
namespace ts = qorvan::testsupport;

namespace {

// Member order matters here: the environment guards come before app, inst and router, so the
// settings are in place while those are built and are restored after they are gone. The router is
// built last, in SetUp, on the app that inst has prepared.
class ConnectionRoutes : public ::testing::Test {
 protected:
  void SetUp() override { router = api::NewRouter(app, false, api::serverModules()); }

  // Each call from its own address: the routes are rate limited.
  ts::Reply post(const std::string& target, const std::string& body, const std::unique_ptr<http::Router>& r) {
    ts::Call c;
    c.method = "POST";
    c.target = target;
    c.body = body;
    c.headers.push_back({"Content-Type", "application/json"});
    int n = ++calls;
    c.remote_ip = "10.78." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    return ts::serve(*r, c);
  }
  ts::Reply test(const json& body) { return post("/api/v1/connection/test", body.dump(), router); }
  ts::Reply login(const json& body) { return post("/api/v1/auth/login", body.dump(), router); }
  // The installation's own two files, a body that passes as it stands. Cases change one or a few
  // keys of a fresh copy, so a different answer comes from those keys.
  json pair() const {
    return {{"connectionType", "embedded"},
            {"database", inst.install().main_path()},
            {"filesDatabase", inst.install().files_path()}};
  }
  // Joins status and message key so that one comparison covers both. A reply without a message
  // leaves just the status and a space, and a body that is not a JSON object throws here.
  static std::string outcome(const ts::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }

  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  // The allowed folders and hosts start out unset, so values from the machine running the tests
  // cannot let a case through. Tests that need an entry set their own for their scope.
  core::env::ScopedSet dirs{std::string(auth::kLoginDBDirsEnv), std::nullopt};
  core::env::ScopedSet hosts{std::string(auth::kLoginDBHostsEnv), std::nullopt};
  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  int calls = 0;
};

TEST_F(ConnectionRoutes, TestCases) {
  const std::string data = fs::path(inst.install().main_path()).parent_path();
  ts::TempDb scratch("scratch.fdb");
  // With the scratch folder listed, the path rule lets its files through. The missing files below
  // then fail at the database, with status 200, and not at the rule, with 400.
  core::env::ScopedSet listed(std::string(auth::kLoginDBDirsEnv), scratch.dir());
  auto with = [&](auto change) {
    json b = pair();
    change(b);
    return b;
  };
  // An empty want checks just the status 200, because the message then depends on what the
  // databases answer. The last two fields hold the expected result for the main and the files
  // database and are compared when want is set.
  struct Case {
    std::string name;
    json body;
    std::string want;  // "<status> <message>"
    std::string database, files;
  } cases[] = {
      {"reachable pair", pair(), "200 connection.testSuccess", "ok", "ok"},
      {"Server in capitals tests this machine", with([](json& b) {
         // The type is compared as written. This same address under "server" is refused as a
         // foreign host in the next test, while "Server" goes on to the local databases.
         b["connectionType"] = "Server";
         b["server"] = "http://198.51.100.7:3051/x";
         b["connectionType"] = "Server";
       }),
       "", "", ""},
      {"server without a host, own main file", with([](json& b) { b["connectionType"] = "server"; }), "", "", ""},
      {"server without a host, another file", with([&](json& b) {
         // A server connection without a host is accepted for the installation's own main file, as
         // in the case above. Naming another file requires the host, even though the folder of
         // this one is listed.
         b["connectionType"] = "server";
         b["database"] = scratch.path();
       }),
       "400 connection.serverRequired", "", ""},
      {"android client without a device", with([](json& b) {
         // The platform is recognised despite the leading space and the capital. An android client
         // must name its device; the desktop client in the next case may leave it out.
         b["connectionType"] = "client";
         b["clientPlatform"] = " Android";
         b["server"] = "127.0.0.1";
       }),
       "400 dataError", "", ""},
      {"desktop client without a device", with([](json& b) {
         b["connectionType"] = "client";
         b["clientPlatform"] = "desktop";
         b["server"] = "127.0.0.1";
       }),
       "", "", ""},
      {"empty files path", with([](json& b) { b["filesDatabase"] = " "; }), "400 connection.databaseRequired", "", ""},
      {"key of the wrong type", with([](json& b) { b["server"] = 5; }), "400 dataError", "", ""},
      {"main file missing", with([&](json& b) { b["database"] = scratch.dir() + "/none.fdb"; }),
       "200 connection.mainDatabaseFailed", "error", "ok"},
      {"files file missing", with([&](json& b) { b["filesDatabase"] = scratch.dir() + "/none.fdb"; }),
       "200 connection.filesDatabaseFailed", "ok", "error"},
      {"another file in a listed folder", with([&](json& b) { b["database"] = scratch.path(); }),
       "200 connection.testSuccess", "ok", "ok"},
  };
  for (const auto& c : cases) {
    auto r = test(c.body);
    if (c.want.empty()) {
      // Tried on this machine: not refused before the databases.
      EXPECT_EQ(r.status, 200) << c.name << " " << r.res.body;
      continue;
    }
    EXPECT_EQ(outcome(r), c.want) << c.name << " " << r.res.body;
    // The default "?" tells a missing key from an empty one: a refused call must still carry
    // database and files, both as empty text.
    EXPECT_EQ(r.json().value("database", "?"), c.database) << c.name;
    EXPECT_EQ(r.json().value("files", "?"), c.files) << c.name;
    // The HTTP status stays 200 when a database cannot be opened, so a client has to read this
    // field. It is "ok" just when both databases answered.
    EXPECT_EQ(r.json().value("status", ""), c.want == "200 connection.testSuccess" ? "ok" : "error") << c.name;
  }
  EXPECT_EQ(outcome(post("/api/v1/connection/test", "{", router)), "400 dataError");
  // Testing a connection signs nobody in, whatever the outcome of the calls above.
  EXPECT_EQ(app.sessions.size(), 0u);
}

// Sign-in and the test answer the same for the databases a client names.
TEST_F(ConnectionRoutes, HostsAndPathsOfSignInAndTheTest) {
  // The user and password are valid, so a refused sign-in below comes from the connection it names
  // and not from the credentials.
  inst.addUser({.username = "sara", .password = "pw"});
  const std::string data = fs::path(inst.install().main_path()).parent_path();
  ts::TempInstall other;
  ts::TempDb scratch("listed.fdb");
  const std::string listedDir = scratch.dir() + "/listed";
  fs::create_directories(listedDir);
  // The link lies in a listed folder but leads to another installation's file outside it. It is
  // refused, so the path rule has to judge where a link leads and not where it lies.
  fs::create_symlink(other.main_path(), listedDir + "/link.fdb");
  core::env::ScopedSet listed(std::string(auth::kLoginDBDirsEnv), listedDir + ":" + scratch.dir());

  // Empty fields keep the value from pair(), and an empty type removes the key altogether. In the
  // NUL cases the explicit string length is what keeps the NUL and the text after it; built from
  // the bare literal, the string would end at once and the path would be the plain permitted one.
  struct Case {
    std::string name, type, server, main, files;
    std::string hostsEnv;
    std::string want;  // "" : passes both rules (the test reaches its databases)
  } cases[] = {
      {"foreign host", "server", "http://198.51.100.7:3051/x", "/srv/x.fdb", "/srv/y.fdb", "", "databaseHostNotAllowed"},
      // The server opens databases embedded: every host's files are this
      // machine's, so the listed host is tried with listed files.
      {"listed host is tried", "server", "nohost.invalid", scratch.dir() + "/x.fdb", scratch.dir() + "/y.fdb",
       "nohost.invalid", ""},
      {"/etc/passwd on 127.0.0.1", "server", "127.0.0.1", "/etc/passwd", "", "", "databasePathNotAllowed"},
      {"/etc/passwd embedded", "embedded", "", "", "/etc/passwd", "", "databasePathNotAllowed"},
      {"<data>/../x.fdb", "server", "127.0.0.1", data + "/../x.fdb", "", "", "databasePathNotAllowed"},
      {"link in a listed folder", "", "", "", listedDir + "/link.fdb", "", "databasePathNotAllowed"},
      {"the installation's pair", "embedded", "", "", "", "", ""},
      {"a file in a listed folder", "server", "127.0.0.1", scratch.path(), "", "", ""},
      // Cut at the NUL the path would name the listed file.
      {"NUL in the path", "server", "127.0.0.1", scratch.path() + std::string("\0/../../etc/passwd", 19), "", "",
       "databasePathNotAllowed"},
      {"NUL in the files path", "embedded", "", "", inst.install().files_path() + std::string("\0x", 2), "",
       "databasePathNotAllowed"},
  };
  std::vector<std::string> secrets = {inst.install().password()};
  // An empty password must stay out of the list: empty text is found at position 0 of any body, so
  // the checks below would fail without a leak.
  if (app.settings.databaseLogin && !app.settings.databaseLogin->Password.empty()) {
    secrets.push_back(app.settings.databaseLogin->Password);
  }
  // Capturing covers the whole loop and the lines add up, so after a leaked secret the later cases
  // fail too. The first case named is the one that wrote it.
  ts::LogCapture log;
  for (const auto& c : cases) {
    core::env::ScopedSet hostsSet(std::string(auth::kLoginDBHostsEnv),
                                  c.hostsEnv.empty() ? std::nullopt : std::optional<std::string>(c.hostsEnv));
    json cn = pair();
    if (c.type.empty()) cn.erase("connectionType");
    else cn["connectionType"] = c.type;
    if (!c.server.empty()) cn["server"] = c.server;
    if (!c.main.empty()) cn["database"] = c.main;
    if (!c.files.empty()) cn["filesDatabase"] = c.files;
    json body = inst.loginBody("sara", "pw");
    body["connection"] = cn;

    auto t = test(cn);
    auto s = login(body);
    // Passing the two rules does not promise a sign-in, which can still fail on the database
    // itself. The sign-in is therefore checked for the absence of both refusals, while the test
    // route must answer 200.
    if (c.want.empty()) {
      EXPECT_EQ(t.status, 200) << c.name << " " << t.res.body;
      const std::string m = s.json().value("message", "");
      EXPECT_NE(m, "databaseHostNotAllowed") << c.name;
      EXPECT_NE(m, "databasePathNotAllowed") << c.name;
      // A sign-in that went through leaves a session in the shared app; it is ended so that
      // sessions do not build up from case to case.
      if (s.status == 200) app.sessions.Revoke(s.json().value("token", ""));
    } else {
      EXPECT_EQ(outcome(t), "400 " + c.want) << c.name;
      EXPECT_EQ(outcome(s), "400 " + c.want) << c.name;
    }
    for (const std::string& secret : secrets) {
      EXPECT_EQ(t.res.body.find(secret), std::string::npos) << c.name;
      EXPECT_EQ(s.res.body.find(secret), std::string::npos) << c.name;
      EXPECT_TRUE(log.matching(secret).empty()) << c.name;
    }
  }
  // An embedded sign-in naming another main file meets the mismatch first.
  json body = inst.loginBody("sara", "pw");
  body["connection"]["database"] = "/etc/passwd";
  EXPECT_EQ(outcome(login(body)), "400 databasePathMismatch");
}

TEST_F(ConnectionRoutes, Bootstrap) {
  // Uses a range of its own, 10.79.0.x, but the same counter as post(), so the two kinds of call
  // never share an address.
  auto get = [&](const std::unique_ptr<http::Router>& r) {
    ts::Call c;
    c.target = "/api/v1/connection/bootstrap";
    c.remote_ip = "10.79.0." + std::to_string(++calls % 250 + 1);
    return ts::serve(*r, c);
  };
  // 70000 lies above 65535, the highest port there is, so the reply falls back to 8080. The value
  // stays set for the rest of the test, also while the manifest's 8181 is checked.
  core::env::ScopedSet port("SERVER_PORT", std::string("70000"));
  auto r = get(router);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json d = r.json()["data"];
  EXPECT_EQ(d["apiPort"], 8080);
  EXPECT_EQ(d["database"], inst.install().main_path());
  EXPECT_EQ(d["filesDatabase"], inst.install().files_path());
  EXPECT_EQ(d["systemFolder"], fs::path(inst.install().main_path()).parent_path().string());
  EXPECT_EQ(d["dbReady"], true);
  // Compares the raw text because parsing loses the order of the keys: status comes first, then
  // data, and connectionType opens the data.
  EXPECT_EQ(r.res.body.find("{\"status\":\"ok\",\"data\":{\"connectionType\""), 0u) << r.res.body;

  // The manifest's port and type win.
  setup::Manifest m;
  m.ConnectionType = "client";
  m.APIPort = 8181;
  m.MainDatabase = inst.install().main_path();
  m.FilesDatabase = inst.install().files_path();
  // The manifest is written after the router was built and the same router is asked again, so the
  // route has to read the file when called. Keeping its content from startup would still give
  // 8080.
  setup::WriteFile(inst.install().root() + "/install.json", m);
  auto withManifest = get(router);
  EXPECT_EQ(withManifest.json()["data"]["apiPort"], 8181) << withManifest.res.body;
  EXPECT_EQ(withManifest.json()["data"]["connectionType"], "client");
  EXPECT_EQ(withManifest.json()["data"]["server"], "127.0.0.1");

  // Both connection rows answer in setup mode too.
  auto setupRouter = api::NewRouter(app, true, api::serverModules());
  // This router is built in setup mode on the same app, so it reaches the same installation and
  // pair() is still the right body.
  EXPECT_EQ(get(setupRouter).status, 200);
  EXPECT_EQ(outcome(post("/api/v1/connection/test", pair().dump(), setupRouter)), "200 connection.testSuccess");
}

}  // namespace

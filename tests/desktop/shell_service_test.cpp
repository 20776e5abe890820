// The shell service as the page calls it: the manifest, the role, links,
// printing, the closing hook and quit, on real folders with recording
// stand-ins for the session's programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/host_resolution.hpp"
#include "core/text.hpp"
#include "desktop/shell_service.hpp"
#include "desktop_fixture.hpp"

namespace qorvan::desktop {
namespace {

using namespace desktoptest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;

class RecordingWindow final : public ShellWindow {
 public:
  explicit RecordingWindow(QuitGuard& guard) : guard_(guard) {}
  void maximise() override { events.push_back("maximise"); }
  // The toolkit runs the closing hook on a close request.
  void close() override { events.push_back(guard_.allowClose() ? "closed" : "close cancelled"); }
  void emit(const std::string& event) override { events.push_back("emit " + event); }
  std::vector<std::string> events;

 private:
  QuitGuard& guard_;
};

struct ShellRig {
  TempDir t;
  Locations at{t / "app", t / "cwd"};
  ScaledClock clock{10};
  FakeServices services;
  Supervisor sup{at,
                 {clock, platform::systemProcessStarter(), services, platform::systemProcessKiller()},
                 freePort(),
                 "QorvanAPI"};
  RecordingRunner runner;
  RecordingStarter starter;
  std::unique_ptr<platform::DesktopActions> actions = platform::desktopActionsOver(runner, starter);
  QuitGuard quit;
  ShellService service;

  explicit ShellRig(Clock* deletions = nullptr)
      : service({sup, *actions, deletions ? *deletions : static_cast<Clock&>(clock), quit, t / "tmp"}) {
    fs::create_directories(at.exeDir);
    fs::create_directories(at.cwd);
    fs::create_directories(t / "tmp");
  }
  std::string manifestPath() const { return t / "app/install.json"; }
  json manifest() const { return json::parse(readAll(manifestPath())); }
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(t / "tmp")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(ShellManifest, Answers) {
  ShellRig r;
  EXPECT_EQ(r.service.GetInstallManifest(), R"({"found":false})");

  writeFile(r.manifestPath(), json{{"version", 3},
                                   {"installDir", " /opt/q "},
                                   {"systemFolder", r.t / "data"},
                                   {"apiHost", " 10.0.0.2 "},
                                   {"onboardingToken", " tok "},
                                   {"poolMaxOpenConns", 12}}
                                  .dump());
  std::string text = r.service.GetInstallManifest();
  json m = json::parse(text);
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(text.find('{', 1), std::string::npos) << "one flat object";
  EXPECT_EQ(keys, (std::vector<std::string>{"apiHost",
                                            "apiPort",
                                            "connectionType",
                                            "dbReady",
                                            "deploymentRole",
                                            "deploymentRoleChosen",
                                            "deploymentRoleChosenAt",
                                            "filesDatabase",
                                            "firebirdHost",
                                            "firstRunPending",
                                            "found",
                                            "installDir",
                                            "installMode",
                                            "mainDatabase",
                                            "manifestPath",
                                            "onboardingPending",
                                            "onboardingToken",
                                            "productVersion",
                                            "reportEngineRoot",
                                            "setupMode",
                                            "sqlDir",
                                            "systemFolder",
                                            "version"}));
  EXPECT_EQ(m["manifestPath"], r.manifestPath());
  EXPECT_EQ(m["apiHost"], " 10.0.0.2 ") << "as stored";
  EXPECT_EQ(m["onboardingToken"], "tok");
  EXPECT_EQ(m["apiPort"], 0);
  EXPECT_EQ(m["sqlDir"], "/opt/q/sql");
  EXPECT_EQ(m["mainDatabase"], r.t / "data/QORVANDB.FDB");
  EXPECT_EQ(m["setupMode"], true);
  EXPECT_EQ(m["dbReady"], false);

  writeFile(r.t / "data/QORVANDB.FDB", "m");
  writeFile(r.t / "data/QORVANDBFILES.FDB", "f");
  m = json::parse(r.service.GetInstallManifest());
  EXPECT_EQ(m["setupMode"], false);
  EXPECT_EQ(m["dbReady"], true);
}

TEST(ShellRole, Choices) {
  const json start = {{"version", 1},
                      {"connectionType", "embedded"},
                      {"apiHost", "10.1.1.1"},
                      {"onboardingPending", true},
                      {"firstRunPending", true},
                      {"onboardingToken", "secret"}};
  struct Case {
    const char* role;
    std::string wantReply;  // "ok" or the error message
    json wantFile;          // the keys the file then has
  };
  const std::vector<Case> cases = {
      {" local ",
       "ok",
       {{"deploymentRole", "local"},
        {"connectionType", "embedded"},
        {"apiHost", "127.0.0.1"},
        {"onboardingToken", "secret"}}},
      {"sub",
       "ok",
       {{"deploymentRole", "sub"},
        {"connectionType", "client"},
        {"onboardingPending", false},
        {"firstRunPending", false}}},
      {"Local", "setup.deploymentRoleInvalid", {}},
      {"", "setup.deploymentRoleInvalid", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    ShellRig r;
    writeFile(r.manifestPath(), start.dump(2));
    const std::string before = readAll(r.manifestPath());
    json reply = json::parse(r.service.PutInstallDeploymentRole(c.role));
    if (c.wantReply != "ok") {
      EXPECT_EQ(reply, (json{{"status", "error"}, {"message", c.wantReply}}));
      EXPECT_EQ(readAll(r.manifestPath()), before) << "unchanged";
      continue;
    }
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    const json file = r.manifest();
    for (auto it = c.wantFile.begin(); it != c.wantFile.end(); ++it)
      EXPECT_EQ(file.value(it.key(), json()), it.value()) << it.key();
    if (std::string(c.role) == "sub") {
      EXPECT_FALSE(file.contains("onboardingToken"));
    }
    EXPECT_EQ(file["deploymentRoleChosen"], true);
    EXPECT_EQ(reply["data"]["deploymentRole"], file["deploymentRole"]);
    EXPECT_EQ(reply["data"]["deploymentRoleChosenAt"], file["deploymentRoleChosenAt"]);
    EXPECT_EQ(reply["data"]["apiPort"], 8080) << "no port stored";
    EXPECT_FALSE(file.contains("apiPort")) << "and none written";
  }
}

TEST(ShellRole, NoManifestAndStoredPort) {
  ShellRig r;
  EXPECT_EQ(json::parse(r.service.PutInstallDeploymentRole("local")),
            (json{{"status", "error"}, {"message", "installManifestNotFound"}}));
  writeFile(r.manifestPath(), R"({"apiPort":18080})");
  json reply = json::parse(r.service.PutInstallDeploymentRole("main"));
  EXPECT_EQ(reply["data"]["apiPort"], 18080);
  EXPECT_EQ(reply["data"]["connectionType"], "server");
}

// The machine's network as a test sets it.
class FakeNetwork final : public auth::NetworkInfo {
 public:
  std::optional<auth::IPBytes> outbound;
  std::vector<auth::NetInterface> nics;
  std::optional<auth::IPBytes> outboundSourceAddress() override { return outbound; }
  std::optional<std::vector<auth::NetInterface>> interfaces() override { return nics; }
};

TEST(ShellRole, MainTakesThisMachinesAddress) {
  struct Case {
    const char* name;
    std::optional<auth::IPBytes> outbound;
    std::vector<auth::NetInterface> nics;
    std::string wantHost;
  };
  const std::vector<Case> cases = {
      {"the outbound route's address", auth::IPBytes{192, 168, 1, 5}, {}, "192.168.1.5"},
      {"a loopback route: the first interface that is up",
       auth::IPBytes{127, 0, 0, 1},
       {{"lo", true, true, std::vector<auth::IPBytes>{{127, 0, 0, 1}}},
        {"eth1", false, false, std::vector<auth::IPBytes>{{10, 9, 9, 9}}},
        {"eth0", true, false, std::vector<auth::IPBytes>{{10, 0, 0, 7}}}},
       "10.0.0.7"},
      {"no usable address keeps the old host", std::nullopt, {}, "10.1.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork net;
    net.outbound = c.outbound;
    net.nics = c.nics;
    auth::setNetworkInfoForTest(&net);
    ShellRig r;
    writeFile(r.manifestPath(), R"({"apiHost":"10.1.1.1"})");
    json reply = json::parse(r.service.PutInstallDeploymentRole("main"));
    auth::setNetworkInfoForTest(nullptr);
    EXPECT_EQ(reply["data"]["apiHost"], c.wantHost);
    EXPECT_EQ(r.manifest()["apiHost"], c.wantHost);
    EXPECT_EQ(r.manifest()["connectionType"], "server");
  }
}

TEST(ShellLinks, OnlyWebLinksReachTheOpener) {
  struct Case {
    const char* url;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"  ", "empty url"},
      {"mailto:a@b", "unsupported url scheme"},
      {"file:///etc/passwd", "unsupported url scheme"},
      {"-x https://a", "unsupported url scheme"},
      {"http://", "invalid url host"},
      {"https://user@:8080/x", "invalid url host"},
      {"https://a.example/x?y=1 ", ""},
      {"HTTP://[::1]:80/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ShellRig r;
    EXPECT_EQ(r.service.OpenExternalURL(c.url), c.wantError);
    if (c.wantError.empty()) {
      std::string trimmed(core::text::trim_space(c.url));
      EXPECT_EQ(r.starter.starts, (std::vector<std::vector<std::string>>{{"xdg-open", trimmed}}));
    } else {
      EXPECT_TRUE(r.starter.starts.empty());
    }
  }
}

TEST(ShellPrint, PrintsOrOpensTheViewer) {
  const std::string pdf = "JVBERi0xLjQK";  // "%PDF-1.4\n"
  struct Case {
    const char* name;
    std::string base64, printer;
    int lpExit;
    bool openerFails;
    std::string wantError;
    std::vector<std::string> wantLp;  // "" stands for the temporary file
    bool wantViewer;
    bool fileKept;
  };
  const std::vector<Case> cases = {
      {"empty", "  ", "", 0, false, "empty pdf", {}, false, false},
      {"not base64", "%%%", "", 0, false, "decode pdf: illegal base64 data", {}, false, false},
      {"named printer", pdf, " HP 1 ", 0, false, "", {"lp", "-d", "HP 1", ""}, false, true},
      {"default printer", pdf, "", 0, false, "", {"lp", ""}, false, true},
      {"printing fails: the viewer opens", pdf, "HP 1", 1, false, "printOpenedViewer", {"lp", "-d", "HP 1", ""}, true, true},
      {"every means fails", pdf, "", 1, true, "exit status 1 (lp: Error - no default destination)", {"lp", ""}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    static ManualClock deletions;  // outlives the deletion tasks
    ShellRig r(&deletions);
    r.runner.exitCode = c.lpExit;
    r.runner.output = c.lpExit ? "lp: Error - no default destination\n" : "";
    r.starter.fail = c.openerFails;
    EXPECT_EQ(r.service.PrintPdfBase64(c.base64, "qorvan-report.pdf", c.printer), c.wantError);
    auto files = r.tempFiles();
    ASSERT_EQ(files.size(), c.fileKept ? 1u : 0u);
    if (c.wantLp.empty()) {
      EXPECT_TRUE(r.runner.runs.empty());
      continue;
    }
    const std::string file = r.t / ("tmp/" + (files.empty() ? std::string("?") : files[0]));
    if (!files.empty()) {
      EXPECT_THAT(files[0], StartsWith("qorvan-print-"));
      EXPECT_EQ(readAll(file), "%PDF-1.4\n");
    }
    ASSERT_EQ(r.runner.runs.size(), 1u);
    std::vector<std::string> want = c.wantLp;
    if (!files.empty()) want.back() = file;
    EXPECT_EQ(r.runner.runs[0].size(), want.size());
    if (!files.empty()) {
      EXPECT_EQ(r.runner.runs[0], want);
    }
    EXPECT_EQ(r.starter.starts.size(), c.wantViewer ? 1u : 0u);
    if (c.fileKept) {
      deletions.awaitSleepers(1);
      deletions.advance(kPrintFileLifetime - Millis(1000));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(fs::exists(file)) << "kept until its time";
      deletions.advance(Millis(1000));
      for (int i = 0; i < 200 && fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(fs::exists(file)) << "gone 10 minutes later";
    }
  }
}

TEST(ShellWindowControl, CloseAsksThePageUntilQuit) {
  ShellRig r;
  RecordingWindow w(r.quit);
  r.quit.attach(&w);
  EXPECT_FALSE(r.quit.allowClose());
  w.close();
  EXPECT_EQ(w.events,
            (std::vector<std::string>{"emit qorvan:close-requested", "emit qorvan:close-requested", "close cancelled"}));
  r.service.QuitApplication();
  EXPECT_EQ(w.events.back(), "closed");
  EXPECT_TRUE(r.quit.allowClose());
}

TEST(ShellCalls, ByNameOrIdWithJsonArguments) {
  ShellRig r;
  RecordingWindow w(r.quit);
  r.quit.attach(&w);
  const uint32_t id = ShellService::bindingId("qorvan/desktop.ShellService.MaximiseMainWindow");
  struct Case {
    json target, args;
    bool ok;
    json result;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"name", "main.ShellService.GetInstallManifest"}}, json::array(), true, R"({"found":false})", ""},
      {{{"name", "qorvan/desktop.ShellService.GetInstallManifest"}}, json::array(), true, R"({"found":false})", ""},
      {{{"id", id}}, json::array(), true, nullptr, ""},
      {{{"name", "main.ShellService.OpenExternalURL"}}, {"mailto:x"}, false, nullptr, "unsupported url scheme"},
      {{{"name", "main.ShellService.PrintPdfBase64"}}, {"", "a.pdf"}, false, nullptr, "empty pdf"},
      {{{"name", "main.ShellService.OpenExternalURL"}}, {42}, false, nullptr, "OpenExternalURL: arguments must be texts"},
      {{{"name", "main.Other.GetInstallManifest"}},
       json::array(),
       false,
       nullptr,
       R"(unknown binding "main.Other.GetInstallManifest")"},
      {{{"id", 1}}, json::array(), false, nullptr, R"(unknown binding {"id":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.dump());
    auto reply = r.service.call(c.target, c.args);
    EXPECT_EQ(reply.ok, c.ok);
    if (c.ok) {
      EXPECT_FALSE(reply.method.empty());
    }
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_EQ(w.events, std::vector<std::string>{"maximise"});
  // The page's id of the same name (web/src/bridge/runtime.ts).
  EXPECT_EQ(ShellService::bindingId(""), 0x811c9dc5u);
  EXPECT_EQ(ShellService::bindingId("a"), 0xe40c292cu);
}

}  // namespace
}  // namespace qorvan::desktop

// Finding, waiting for and starting the server, with stand-in servers as real
// processes in temporary folders and the shell's waits shortened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/env.hpp"
#include "desktop/supervisor.hpp"
#include "desktop/unavailable_page.hpp"
#include "desktop_fixture.hpp"
#include "support/log_capture.hpp"

namespace qorvan::desktop {
namespace {

using namespace desktoptest;
using ::testing::HasSubstr;
using testsupport::LogCapture;

// An installation folder: the shell's executable in root/app/bin, a
// database pair beside it, the server's stand-ins where the shell looks.
struct Rig {
  TempDir t;
  Locations at;
  int port = freePort();
  ScaledClock clock{10};
  FakeServices services;
  StandinReaper reaper;
  core::env::ScopedSet portVar{"SERVER_PORT", std::to_string(port)};
  Supervisor sup;

  // Both locations are root/app/bin, so the search covers root/backend/bin, root/app/backend/bin
  // and root/app/bin. The database pair is written for every rig because a start without one puts
  // the server in setup mode; the test that wants setup mode removes the data folder again.
  explicit Rig(bool serviceInstalled = false)
      : at{t / "app/bin", t / "app/bin"},
        services(serviceInstalled),
        sup(at, {clock, platform::systemProcessStarter(), services, platform::systemProcessKiller()}, port,
            "QorvanAPI") {
    fs::create_directories(at.exeDir);
    writeFile(t / "app/bin/data/QORVANDB.FDB", "main");
    writeFile(t / "app/bin/data/QORVANDBFILES.FDB", "files");
  }
  // Candidate paths by their place in the search.
  std::string backendBin(const char* name) const { return t / (std::string("app/backend/bin/") + name); }
  std::string beside(const char* name) const { return t / (std::string("app/bin/") + name); }
  void place(const std::string& path, const std::string& mode) {
    placeStandin(path, mode);
    reaper.add(path);
  }
};

// Takes the executable paths out of the start lines, in log order. The prefix is 17 characters
// long: in "backend: started /a/b (pid 7)" the text " (pid" sits at 21, so 21 - 17 = 4 characters,
// "/a/b", are kept.
std::vector<std::string> startedPaths(LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.matching("backend: started ")) out.push_back(l.substr(17, l.find(" (pid") - 17));
  return out;
}

TEST(DesktopCandidates, SixPlacesInOrderEachOnce) {
  Rig r;
  // The folders alone yield nothing; a candidate counts once its file exists, and the empty files
  // written below are enough.
  EXPECT_TRUE(r.sup.resolveBackendCandidates().empty());
  for (const char* name : {"qorvan-server", "server"}) {
    writeFile(r.t / (std::string("backend/bin/") + name), "");
    writeFile(r.backendBin(name), "");
    writeFile(r.beside(name), "");
  }
  std::vector<BackendCandidate> want;
  // The name is the outer loop and the place the inner one: qorvan-server is looked for in its
  // three places before server is tried in any. The second field is the parent of bin for the two
  // backend places, but the shell's own folder for a program beside it.
  for (const char* name : {"qorvan-server", "server"}) {
    want.push_back({r.t / (std::string("backend/bin/") + name), r.t / "backend"});
    want.push_back({r.backendBin(name), r.t / "app/backend"});
    want.push_back({r.beside(name), r.at.exeDir});
  }
  EXPECT_EQ(r.sup.resolveBackendCandidates(), want);
  // With an empty executable folder the search gives nothing, although the six files from above
  // are still on disk.
  EXPECT_TRUE(Supervisor({"", r.t / "cwd"},
                         {r.clock, platform::systemProcessStarter(), r.services, platform::systemProcessKiller()},
                         r.port, "x")
                  .resolveBackendCandidates()
                  .empty());
}

TEST(DesktopReadiness, OnlyQorvanAnsweringCounts) {
  Rig r;
  EXPECT_FALSE(r.sup.backendReady()) << "nothing listens";
  // Both modes send status 200 and the same JSON body; they differ only in the Server header,
  // "Qorvan" against "nginx". The expected result therefore hangs on that header, not on the port
  // answering.
  for (auto [mode, ready] : {std::pair{"ready", true}, {"foreign", false}}) {
    SCOPED_TRACE(mode);
    const std::string exe = r.t / (std::string("probe-") + mode);
    r.place(exe, mode);
    auto s = platform::systemProcessStarter().start({.argv = {exe}});
    ASSERT_TRUE(s.ok());
    bool answered = false;
    // Waits for any answer at all, up to 100 pauses of 20 ms, or 2 s plus the probes. Without
    // this, a false from backendReady for the foreign server could just mean that it was not
    // listening yet.
    for (int i = 0; i < 100 && !answered; ++i) {
      answered = getHealth(r.port, kProbeTimeout).error.empty();
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(r.sup.backendReady(), ready);
    platform::systemProcessKiller().killByExecutable(exe);
    platform::systemProcessStarter().wait(s.pid);
  }
}

// Runs ensureBackendRunning on a fresh rig per row and compares which programs were started, in
// which order, and what was logged. An early exit moves the search on to the next candidate, while
// a process that is alive but not ready ends it, so two servers never compete for one port.
TEST(DesktopStartup, FindsWaitsOrStarts) {
  struct Case {
    const char* name;
    bool serviceInstalled;
    // Stand-ins: place ("backendBin" or "beside"), executable name, mode.
    std::vector<std::tuple<std::string, std::string, std::string>> standins;
    std::vector<std::string> wantStarted;  // by place:name
    std::string wantLine;
    // Needs at least one entry in wantStarted, since the check below takes the front of that list.
    bool firstLeftRunning;
  };
  const std::vector<Case> cases = {
      {"a stopped user unit is waited for and nothing starts",
       true,
       {{"beside", "qorvan-server", "ready"}},
       {},
       "backend: user service QorvanAPI is installed but API not ready — start with: systemctl --user start QorvanAPI",
       false},
      {"the first candidate exiting at once leads to the second",
       false,
       {{"backendBin", "qorvan-server", "exit"}, {"beside", "qorvan-server", "ready"}},
       {"backendBin:qorvan-server", "beside:qorvan-server"},
       "backend: ready on :",
       false},
      {"a candidate up but silent stops the search",
       false,
       {{"backendBin", "qorvan-server", "silent"}, {"beside", "qorvan-server", "ready"}},
       {"backendBin:qorvan-server"},
       "still running but API not ready within 30s — not starting another candidate",
       true},
      {"no candidate: the could-not-start line", false, {}, {}, "backend: could not start API on :", false},
      {"a candidate answering as another program is not ready",
       false,
       {{"beside", "server", "foreign"}},
       {"beside:server"},
       "still running but API not ready within 30s",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.serviceInstalled);
    auto pathOf = [&](const std::string& place, const std::string& name) {
      return place == "beside" ? r.beside(name.c_str()) : r.backendBin(name.c_str());
    };
    for (const auto& [place, name, mode] : c.standins) r.place(pathOf(place, name), mode);
    LogCapture log;
    const Millis before = r.clock.now();
    r.sup.ensureBackendRunning();
    std::vector<std::string> want;
    // Splits at the first colon: "beside:server" becomes place "beside" and name "server", which
    // pathOf turns into the path inside this row's folder.
    for (const auto& w : c.wantStarted) want.push_back(pathOf(w.substr(0, w.find(':')), w.substr(w.find(':') + 1)));
    EXPECT_EQ(startedPaths(log), want);
    EXPECT_FALSE(log.matching(c.wantLine).empty()) << ::testing::PrintToString(log.lines());
    // The unit is looked up exactly once in every row, whether or not it is installed.
    EXPECT_EQ(r.services.asked, std::vector<std::string>{"QorvanAPI"});
    EXPECT_TRUE(r.services.started.empty()) << "the shell never starts the unit";
    if (c.serviceInstalled) {
      // Measured on the rig's own clock, which the supervisor also uses, so the full 30 s wait is
      // proved without spending 30 real seconds.
      EXPECT_GE((r.clock.now() - before).count(), 30000);
    }
    if (c.firstLeftRunning) {
      EXPECT_TRUE(processAlive(want.front())) << "left running";
    }
  }
}

// No server answers and none starts: the shell knows why and where to
// look, and the window's page says so in the user's language.
TEST(DesktopStartup, NoServerTellsTheWindowWhy) {
  struct Case {
    const char* name;
    bool serviceInstalled;
    std::vector<std::string> exiting;  // stand-ins beside the shell that end at once
    std::string language;
    std::vector<std::string> wantInPage;
    // A log path is expected only in the row where a program was really started; the other rows
    // have no server output to point to.
    bool wantLog;
  };
  const std::vector<Case> cases = {
      {"no server program",
       false,
       {},
       "ar",
       {"لا يجيب أي خادم على المنفذ {port}", "qorvan-server", "{exe}", "dir=\"rtl\""},
       false},
      {"a server that ends at once",
       false,
       {"qorvan-server"},
       "en",
       {"No server answers on port {port}", "{exe}/logs/server.log", "could not start API on :{port}", "dir=\"ltr\""},
       true},
      {"a user service that does not answer", true, {}, "ar", {"systemctl --user start QorvanAPI"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.serviceInstalled);
    for (const auto& name : c.exiting) r.place(r.beside(name.c_str()), "exit");
    const BackendReadiness b = r.sup.ensureBackendRunning();
    EXPECT_FALSE(b.ready);
    EXPECT_FALSE(b.starting);
    EXPECT_EQ(b.serviceInstalled, c.serviceInstalled);
    EXPECT_EQ(!b.logFile.empty(), c.wantLog) << b.logFile;
    const std::string page = backendUnavailablePage(b, r.port, r.sup.serviceName(), r.at.exeDir, c.language);
    // Taken by value because the marks are replaced in place: "{exe}/logs/server.log" becomes the
    // path under this rig's app/bin. One occurrence of each mark is replaced per text.
    for (std::string want : c.wantInPage) {
      for (auto [mark, value] :
           {std::pair<std::string, std::string>{"{port}", std::to_string(r.port)}, {"{exe}", r.at.exeDir}}) {
        if (auto at = want.find(mark); at != std::string::npos) want.replace(at, mark.size(), value);
      }
      EXPECT_THAT(page, HasSubstr(want));
    }
    EXPECT_THAT(page, HasSubstr("<a href=\"qorvan://app/\">"));
  }
  // What the log says is shown as text, never as markup.
  const std::string page = backendUnavailablePage({.reason = "<b>x</b> & \"y\""}, 8080, "QorvanAPI", "/opt/q", "ar");
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;"));
  EXPECT_THAT(page, Not(HasSubstr("<b>x")));
}

// The first non-empty variable decides, in the order LC_ALL, LC_MESSAGES, LANG. An English locale
// in any letter case gives "en"; the other rows give "ar", even "C.UTF-8" with an English LANG
// behind it.
TEST(DesktopStartup, TheShellsLanguageFollowsTheLocale) {
  const struct {
    std::optional<std::string> all, messages, lang;
    const char* want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "ar"},
      {std::nullopt, std::nullopt, "en_GB.UTF-8", "en"},
      {std::nullopt, "ar_EG.UTF-8", "en_US.UTF-8", "ar"},
      {"C.UTF-8", std::nullopt, "en_US.UTF-8", "ar"},
      {"", std::nullopt, "EN_us", "en"},
  };
  for (const auto& c : cases) {
    // Sets up all three for each row, since a value from the machine running the tests could
    // otherwise decide the result.
    core::env::ScopedSet all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    EXPECT_EQ(shellLanguage(), c.want) << c.lang.value_or("-");
  }
}

TEST(DesktopStartup, AlreadyReadyDoesNothingElse) {
  Rig r;
  const std::string exe = r.t / "running";
  r.place(exe, "ready");
  auto s = platform::systemProcessStarter().start({.argv = {exe}});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(r.sup.waitBackendReady(Millis(30000), nullptr));
  r.place(r.beside("qorvan-server"), "ready");
  // A restore attempt with this missing backup would log a failure, so comparing the whole log
  // below also shows that none was tried.
  writeFile(r.t / "app/bin/data/.pending-main-restore.json", R"({"backupPath":"/nowhere"})");
  LogCapture log;
  r.sup.ensureBackendRunning();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"backend: already ready on :" + std::to_string(r.port)});
  EXPECT_TRUE(r.services.asked.empty());
  EXPECT_TRUE(fs::exists(r.t / "app/bin/data/.pending-main-restore.json"));
}

TEST(DesktopStartup, ServerEnvironmentAndLogFile) {
  Rig r;
  const std::string exe = r.beside("qorvan-server");
  r.place(exe, "ready");
  writeFile(r.t / "app/bin/logs/server.log", "earlier\n");
  r.sup.ensureBackendRunning();
  const std::string env = standinEnv(exe);
  EXPECT_THAT(env, HasSubstr("QORVAN_DATABASE=" + r.t / "app/bin/data/QORVANDB.FDB\n"));
  EXPECT_THAT(env, HasSubstr("SERVER_PORT=" + std::to_string(r.port) + "\n")) << "inherited";
  EXPECT_THAT(env, Not(HasSubstr("QORVAN_SETUP_MODE=1")));
  const std::string logText = readAll(r.t / "app/bin/logs/server.log");
  // Searching backwards from position 0 can match only at the start, so this checks that the old
  // line is still first and the new output follows it.
  EXPECT_EQ(logText.rfind("earlier\nstandin: ", 0), 0u) << "appended: " << logText;
  struct stat st {};
  ASSERT_EQ(::stat((r.t / "app/bin/logs/server.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((r.t / "app/bin/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(DesktopStartup, NoLogFolderSendsOutputToOurs) {
  Rig r;
  const std::string exe = r.beside("qorvan-server");
  r.place(exe, "ready");
  fs::remove_all(r.t / "app/bin/data");
  // A regular file under this name keeps the log folder from being created.
  writeFile(r.t / "app/bin/logs", "a file where the folder should be");
  LogCapture log;
  r.sup.ensureBackendRunning();
  EXPECT_EQ(log.matching("backend: could not open log file in " + r.at.exeDir).size(), 1u);
  EXPECT_EQ(log.matching("— using process stdout").size(), 1u);
  EXPECT_EQ(log.matching("backend: ready on :").size(), 1u) << "the server still starts";
  EXPECT_THAT(standinEnv(exe), HasSubstr("QORVAN_SETUP_MODE=1\n")) << "no pair: setup mode";
}

// A marker is consumed only when its restore succeeds. In the three failing rows the marker and
// the main database stay as they were.
TEST(DesktopRestore, PendingMarkerBeforeTheStart) {
  struct Case {
    const char* name;
    std::string marker;  // {backup} is replaced by a real backup file
    std::string wantLine;
    bool markerStays;
    std::string wantMain;
  };
  const std::vector<Case> cases = {
      {"no backup path", R"({"preBackupPath":"/x"})", "database restore: pending missing backupPath", true, "main"},
      {"a missing backup", R"({"backupPath":"/nowhere/backup.fdb"})", "database restore: apply failed: backupNotFound",
       true, "main"},
      {"invalid JSON", "{", "database restore: parse pending: ", true, "main"},
      {"a good marker", R"({"backupPath":"{backup}","preBackupPath":"/pre.fdb"})", "database restore: applied ", false,
       "restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.place(r.beside("qorvan-server"), "ready");
    const std::string backup = r.t / "backup/b.fdb";
    // Differs from the "main" that the rig writes, so the database's content tells whether the
    // copy took place.
    writeFile(backup, "restored");
    std::string marker = c.marker;
    if (auto at = marker.find("{backup}"); at != std::string::npos) marker.replace(at, 8, backup);
    const std::string markerPath = r.t / "app/bin/data/.pending-main-restore.json";
    writeFile(markerPath, marker);
    LogCapture log;
    r.sup.ensureBackendRunning();
    const auto lines = log.lines();
    auto restoreLine = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(c.wantLine) != std::string::npos; });
    auto started = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("backend: started "); });
    ASSERT_NE(restoreLine, lines.end()) << ::testing::PrintToString(lines);
    // Both iterators point into the same list, so comparing them compares positions in the log.
    EXPECT_LT(restoreLine, started) << "applied before the server starts";
    EXPECT_EQ(fs::exists(markerPath), c.markerStays);
    EXPECT_EQ(readAll(r.t / "app/bin/data/QORVANDB.FDB"), c.wantMain);
    if (!c.markerStays) {
      EXPECT_EQ(*restoreLine, "database restore: applied " + backup + " -> " + r.t / "app/bin/data/QORVANDB.FDB");
      EXPECT_EQ(log.matching("database restore: pre-restore backup at /pre.fdb").size(), 1u);
    }
  }
}

TEST(DesktopRestart, EndsOnlyCandidatesAndStartsAgain) {
  Rig r;
  const std::string first = r.backendBin("qorvan-server");
  const std::string second = r.beside("qorvan-server");
  r.place(first, "silent");
  r.place(second, "ready");
  // Same file name as the candidates but in another folder: processes must be matched by full
  // path, not by name.
  const std::string bystander = r.t / "other/qorvan-server";
  r.place(bystander, "silent");
  auto b = platform::systemProcessStarter().start({.argv = {bystander}});
  ASSERT_TRUE(b.ok());
  // A running copy of the second candidate, as a previous start leaves it.
  auto old = platform::systemProcessStarter().start({.argv = {second}});
  ASSERT_TRUE(old.ok());
  ASSERT_TRUE(r.sup.waitBackendReady(Millis(30000), nullptr));
  // The wait blocks until the old copy ends, so it runs beside restartBackend, and the join below
  // returns only if the restart ended that process.
  std::thread reap([pid = old.pid] { platform::systemProcessStarter().wait(pid); });

  LogCapture log;
  // An empty string means success; the next test shows the error text. Unlike
  // ensureBackendRunning, a restart goes on to the next candidate after a silent one.
  EXPECT_EQ(r.sup.restartBackend(r.at.exeDir), "");
  reap.join();  // the old copy was ended
  EXPECT_EQ(startedPaths(log), (std::vector<std::string>{first, second})) << "the silent one is given up after its wait";
  EXPECT_TRUE(processAlive(bystander)) << "not a candidate";
  EXPECT_TRUE(r.sup.backendReady());
  platform::systemProcessKiller().killByExecutable(bystander);
  platform::systemProcessStarter().wait(b.pid);
}

TEST(DesktopRestart, NoneAnsweringFailsAndConcurrentCallsShareOneRun) {
  Rig r;
  r.place(r.beside("qorvan-server"), "exit");
  // The silent candidate keeps the run going for its whole wait, which gives the other call time
  // to join it.
  r.place(r.beside("server"), "silent");
  LogCapture log;
  std::string a, b;
  std::thread other([&] { b = r.sup.restartBackend(r.at.exeDir); });
  a = r.sup.restartBackend(r.at.exeDir);
  other.join();
  // The strings are read after the join, so neither thread is still writing. Both callers receive
  // the result of the shared run; two separate runs would have logged four starts instead of two.
  EXPECT_EQ(a, "invalid argument");
  EXPECT_EQ(b, "invalid argument");
  EXPECT_EQ(startedPaths(log).size(), 2u) << "one run for both calls: " << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace qorvan::desktop

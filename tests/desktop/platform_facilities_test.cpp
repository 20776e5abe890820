// The operating-system facilities the shell adds to the platform layer: the
// user unit check, the forced end by executable file, the opener and the
// printer commands, and the child's environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_fixture.hpp"

namespace qorvan::desktop {
namespace {

using namespace desktoptest;

TEST(UserUnits, LoadedMeansInstalled) {
  struct Case {
    bool started;
    int exitCode;
    std::string output;
    bool want;
  };
  const std::vector<Case> cases = {
      {true, 0, "loaded\n", true},
      {true, 0, "not-found\n", false},
      {true, 1, "loaded\n", false},
      {false, -1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    RecordingRunner runner;
    runner.exitCode = c.exitCode;
    runner.output = c.output;
    class Runner final : public platform::ProcessRunner {
     public:
      Runner(RecordingRunner& r, bool started) : r_(r), started_(started) {}
      platform::ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds t,
                                  const platform::ProcessInput& in) override {
        auto res = r_.run(argv, t, in);
        res.started = started_;
        return res;
      }

     private:
      RecordingRunner& r_;
      bool started_;
    } wrapped(runner, c.started);
    auto units = platform::userServicesOver(wrapped);
    EXPECT_EQ(units->exists("QorvanAPI"), c.want);
    EXPECT_EQ(runner.runs, (std::vector<std::vector<std::string>>{
                               {"systemctl", "--user", "show", "-p", "LoadState", "--value", "QorvanAPI.service"}}));
  }
  RecordingRunner runner;
  EXPECT_FALSE(platform::userServicesOver(runner)->exists("Qorvan API; rm -rf"));
  EXPECT_TRUE(runner.runs.empty()) << "a name that is no unit's never reaches a command";
}

TEST(ForcedEnd, ByExecutableFileOnly) {
  TempDir t;
  const std::string mine = t / "a/qorvan-server", other = t / "b/qorvan-server";
  placeStandin(mine, "silent");
  placeStandin(other, "silent");
  StandinReaper reaper;
  reaper.add(other);
  auto a = platform::systemProcessStarter().start({.argv = {mine}});
  auto b = platform::systemProcessStarter().start({.argv = {other}});
  ASSERT_TRUE(a.ok() && b.ok());
  for (int i = 0; i < 200 && !(processAlive(mine) && processAlive(other)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(platform::systemProcessKiller().killByExecutable(mine), 1);
  EXPECT_EQ(platform::systemProcessStarter().wait(a.pid), "signal: 9");
  EXPECT_TRUE(processAlive(other)) << "same name, another file";
  EXPECT_EQ(platform::systemProcessKiller().killByExecutable(t / "missing"), 0);
  platform::systemProcessKiller().killByExecutable(other);
  platform::systemProcessStarter().wait(b.pid);
}

TEST(ChildStart, EnvironmentWorkFolderAndOutput) {
  TempDir t;
  const std::string exe = t / "bin/qorvan-server";
  placeStandin(exe, "exit");
  fs::create_directories(t / "work");
  const std::string out = t / "out.log";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto s = platform::systemProcessStarter().start(
      {.argv = {exe}, .env = {"A=1", "PATH=/usr/bin", "A=2"}, .workDir = t / "work", .outputFd = fd});
  ::close(fd);
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(platform::systemProcessStarter().wait(s.pid), "exit status 3");
  EXPECT_EQ(standinEnv(exe), "A=2\nPATH=/usr/bin\n") << "a later entry replaces an earlier one";
  EXPECT_THAT(readAll(out), ::testing::HasSubstr("started in mode exit"));
  EXPECT_FALSE(platform::systemProcessStarter().start({.argv = {t / "missing"}}).ok());
  EXPECT_EQ(platform::mergeEnvironment({"X=1", "Y=2", "X=3", "x=4"}), (std::vector<std::string>{"X=3", "Y=2", "x=4"}));
}

TEST(DesktopActions, OpenerAndPrinterCommands) {
  RecordingRunner runner;
  RecordingStarter starter;
  auto actions = platform::desktopActionsOver(runner, starter);
  EXPECT_EQ(actions->open("/tmp/x.pdf"), "");
  EXPECT_EQ(starter.starts, (std::vector<std::vector<std::string>>{{"xdg-open", "/tmp/x.pdf"}}));
  EXPECT_EQ(starter.released, std::vector<int>{424242}) << "not awaited";
  EXPECT_EQ(actions->print("/tmp/x.pdf", "  "), "");
  EXPECT_EQ(actions->print("/tmp/x.pdf", " Office; lp "), "");
  EXPECT_EQ(runner.runs,
            (std::vector<std::vector<std::string>>{{"lp", "/tmp/x.pdf"}, {"lp", "-d", "Office; lp", "/tmp/x.pdf"}}));
  runner.exitCode = 1;
  EXPECT_EQ(actions->print("/tmp/x.pdf", ""), "exit status 1");
  starter.fail = true;
  EXPECT_EQ(actions->open("/tmp/x.pdf"), "executable file not found in $PATH");
}

}  // namespace
}  // namespace qorvan::desktop

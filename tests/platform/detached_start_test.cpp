// Engine processes: a detached start that outlives us in a session of its
// own, and runs that end with their context, at a lower priority.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/context.hpp"
#include "platform/process.hpp"

using namespace qorvan;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream f(p);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Fields of /proc/<pid>/stat after the command name: state is [0].
std::vector<std::string> statFields(const std::string& stat) {
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string x; in >> x;) f.push_back(x);
  return f;
}

}  // namespace

TEST(DetachedStart, OutlivesUsInASessionOfItsOwn) {
  char tmpl[] = "/tmp/qorvan-detached-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path log = dir / "out.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  platform::ProcessInput in;
  in.workDir = dir.string();
  in.nice = 10;
  in.extraEnv = {"QORVAN_TEST_DETACHED=yes"};
  // A descriptor of ours without close-on-exec (a listening socket) stays
  // ours.
  ASSERT_EQ(::dup2(fd, 77), 77);
  auto d = platform::startDetached(
      {"/bin/sh", "-c",
       "ls /proc/self/fd > fds; cat /proc/self/stat > stat; pwd; echo \"$QORVAN_TEST_DETACHED\"; echo oops >&2"},
      in, fd);
  ::close(fd);
  ::close(77);
  ASSERT_TRUE(d.started) << d.error;
  for (int i = 0; i < 100 && readAll(log).find("oops") == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(readAll(log), dir.string() + "\nyes\noops\n");
  auto f = statFields(readAll(dir / "stat"));
  ASSERT_GT(f.size(), 17u);
  EXPECT_NE(std::stoi(f[1]), ::getpid());   // not our child: nobody waits for it
  EXPECT_NE(std::stoi(f[3]), ::getsid(0));  // another session
  EXPECT_EQ(std::stoi(f[16]), 10);          // nice
  EXPECT_EQ(readAll(dir / "fds").find("77"), std::string::npos) << readAll(dir / "fds");
  // The exec's own failure comes back: a file that is not executable.
  EXPECT_EQ(platform::startDetached({(dir / "stat").string()}, {}, -1).error, "Permission denied");
  EXPECT_EQ(platform::startDetached({"no-such-program-here"}, {}, -1).error, "executable file not found in $PATH");
  fs::remove_all(dir);
}

TEST(RunProcess, EndsWithItsContextAndKeepsStandardErrorAlone) {
  auto ctx = core::Context::with_timeout(core::Context::background(), 300ms);
  platform::ProcessInput in;
  in.cancel = &ctx;
  auto t0 = std::chrono::steady_clock::now();
  auto r = platform::runProcess({"/bin/sleep", "30"}, 60s, in);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(platform::processFailure(r), "signal: killed (context deadline exceeded)");

  platform::ProcessInput errOnly;
  errOnly.stderrOnly = true;
  errOnly.nice = 10;
  r = platform::runProcess({"/bin/sh", "-c", "echo out; echo err >&2; cat /proc/self/stat >&2"}, 20s, errOnly);
  EXPECT_TRUE(r.output.starts_with("err\n")) << r.output;
  EXPECT_EQ(r.output.find("out"), std::string::npos);
  EXPECT_EQ(std::stoi(statFields(r.output.substr(4))[16]), 10);
}

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/env.hpp"

using namespace qorvan;
using namespace std::chrono_literals;

TEST(RunProcess, StandardInputAndExtraEnvironment) {
  platform::ProcessInput in;
  in.stdinText = std::string(200000, 'x') + "\nend\n";  // more than a pipe holds
  platform::ProcessResult r = platform::runProcess({"/usr/bin/wc", "-c"}, 20s, in);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::stoul(r.output), in.stdinText.size());

  // An extra entry replaces the variable of the same name; others stay.
  core::env::ScopedSet a("QORVAN_TEST_A", "from-server");
  core::env::ScopedSet b("QORVAN_TEST_B", "kept");
  platform::ProcessInput env;
  env.extraEnv = {"QORVAN_TEST_A=from-caller"};
  r = platform::runProcess({"/usr/bin/printenv", "QORVAN_TEST_A", "QORVAN_TEST_B"}, 20s, env);
  EXPECT_EQ(r.output, "from-caller\nkept\n");
  // Nothing of it lingers in the server's own environment.
  EXPECT_EQ(core::env::get("QORVAN_TEST_A"), "from-server");
}

TEST(RunProcess, WorkingFolderOfTheChild) {
  platform::ProcessInput in;
  in.workDir = "/usr/share";
  platform::ProcessResult r = platform::runProcess({"/bin/pwd"}, 20s, in);
  EXPECT_EQ(r.output, "/usr/share\n");
  // A folder that is not there: the child never starts.
  in.workDir = "/no/such/folder/here";
  r = platform::runProcess({"/bin/pwd"}, 20s, in);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
}

TEST(RunProcess, ChildThatIgnoresItsInput) {
  // The child exits without reading: the runner neither blocks nor dies.
  platform::ProcessInput in;
  in.stdinText = std::string(1 << 20, 'y');
  platform::ProcessResult r = platform::runProcess({"/bin/false"}, 20s, in);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(platform::processFailure(r), "exit status 1");
  EXPECT_EQ(platform::processFailure(platform::runProcess({"no-such-program-here"}, 1s)),
            "executable file not found in $PATH");
}

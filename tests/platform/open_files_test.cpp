#include "platform/open_files.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace qorvan;

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 64) GTEST_SKIP() << "hard limit too low to test";
  // Start from a low soft limit, as a fresh login session has.
  rlimit low = saved;
  low.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  platform::OpenFileLimit got = platform::raiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(got.soft, now.rlim_cur);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  } else {
    EXPECT_GT(now.rlim_cur, 32u);
  }
  // A second call changes nothing.
  EXPECT_EQ(platform::raiseOpenFileLimit().soft, got.soft);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

#include "setup/shared/paths.hpp"

#include <gtest/gtest.h>

namespace qorvan::setup::paths {
namespace {

TEST(Paths, LexicalRules) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"/a/b", "/a/b", "/a", "b"},
      {"/a/b/", "/a/b", "/a/b", "b"},
      {"a//b/./c/..", "a/b", "a/b/c", ".."},
      {"/../a", "/a", "/..", "a"},
      {"../../a", "../../a", "../..", "a"},
      {"a/../..", "..", "a/..", ".."},
      {"./", ".", ".", "."},
      {"C:\\Qorvan\\data", "C:\\Qorvan\\data", ".", "C:\\Qorvan\\data"},  // "\" is a name character here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean(c.in), c.clean) << c.in;
    EXPECT_EQ(dir(c.in), clean(c.dir)) << c.in;
    EXPECT_EQ(base(c.in), c.base) << c.in;
  }
  EXPECT_EQ(join("/a", "../b"), "/b");
  EXPECT_EQ(join("", "x/"), "x");
  EXPECT_EQ(abs("/x/./y"), "/x/y");
}

}  // namespace
}  // namespace qorvan::setup::paths

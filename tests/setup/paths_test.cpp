#include "installation/paths.hpp"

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

// How a reply names a file of the installation: within it, or not at all.
TEST(Paths, RelativeInside) {
  const struct {
    const char* path;
    const char* folder;
    const char* want;
  } cases[] = {
      {"/q/data/QORVANDB.FDB", "/q", "data/QORVANDB.FDB"},
      {"/q/./data/../install.json", "/q/", "install.json"},
      {"/q", "/q", ""},
      {"/qx/data", "/q", ""},
      {"/other/data", "/q", ""},
      {"data/QORVANDB.FDB", "/q", ""},
      {"/q/a", "", ""},
      {"/etc/x", "/", "etc/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_inside(c.path, c.folder), c.want) << c.path << " in " << c.folder;
}

// A relative path from a request lies under the folder that owns it, never
// under the working folder; an absolute one stays as given.
TEST(Paths, ResolvedUnder) {
  EXPECT_EQ(resolved_under("/nonexistent-q/backup", "NaN"), "/nonexistent-q/backup/NaN");
  EXPECT_EQ(resolved_under("/nonexistent-q/backup", "../data"), "/nonexistent-q/data");
  EXPECT_EQ(resolved_under("/nonexistent-q/backup", "/nonexistent-b/data"), "/nonexistent-b/data");
  EXPECT_EQ(resolved_under("/nonexistent-q/backup", "  "), "");
}

}  // namespace
}  // namespace qorvan::setup::paths

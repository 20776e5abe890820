#include "setup/folder_probe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "install_fixture.hpp"

namespace qorvan::setup {
namespace {

class FolderProbe : public testing::InstallFixture {};

TEST_F(FolderProbe, ModesOfAFolder) {
  struct Case {
    std::vector<std::string> files;  // under "f/"
    bool mainExists, filesExists;
    std::string mode, code;
  };
  const Case cases[] = {
      {{}, false, false, "new", "setup.newFolder"},
      {{"QORVANDBFILES.FDB"}, false, true, "partial", "setup.partialPair"},
      {{"QORVANDB.FDB"}, true, false, "partial", "setup.partialPair"},
      {{"QORVANDB.FDB", "QORVANDBFILES.FDB"}, true, true, "legacy", "setup.legacyDetected"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = "f" + std::to_string(++n);
    std::filesystem::create_directories(path(folder));
    for (const auto& f : c.files) write(folder + "/" + f, "x");
    // Surrounding spaces and trailing separators do not change the paths.
    ProbeResult r = ProbeFolder("  " + path(folder) + "//  ");
    EXPECT_EQ(r.MainPath, path(folder) + "/QORVANDB.FDB");
    EXPECT_EQ(r.FilesPath, path(folder) + "/QORVANDBFILES.FDB");
    EXPECT_EQ(r.MainExists, c.mainExists) << folder;
    EXPECT_EQ(r.FilesExists, c.filesExists) << folder;
    EXPECT_EQ(r.Mode, c.mode) << folder;
    EXPECT_EQ(r.MessageCode, c.code) << folder;
  }
  // A folder named like the main file is no main file.
  std::filesystem::create_directories(path("d/QORVANDB.FDB"));
  EXPECT_EQ(ProbeFolder(path("d")).Mode, "new");
  // Every key, in order.
  auto j = ProbeFolder(path("d")).toJSON();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "mainPath", "filesPath", "mainExists", "filesExists", "mode",
                                            "messageCode"}));
}

TEST_F(FolderProbe, InstallRoot) {
  pair("root/data");
  ProbeResult r = ProbeInstallRoot(path("root"));
  EXPECT_EQ(r.Mode, "legacy");
  EXPECT_EQ(r.Folder, path("root/data"));
  // An older installation keeps the pair in the root; an empty data folder
  // does not hide it.
  pair("old");
  std::filesystem::create_directories(path("old/data"));
  r = ProbeInstallRoot(path("old"));
  EXPECT_EQ(r.Mode, "legacy");
  EXPECT_EQ(r.Folder, path("old"));
  // One file in data and none in the root: the data folder's "partial".
  write("half/data/QORVANDB.FDB", "x");
  r = ProbeInstallRoot(path("half"));
  EXPECT_EQ(r.Mode, "partial");
  EXPECT_EQ(r.Folder, path("half/data"));
}

TEST_F(FolderProbe, BlankNames) {
  for (auto [fn, code] :
       {std::pair{&ProbeFolder, "folderRequired"}, std::pair{&ProbeInstallRoot, "installDirRequired"}}) {
    try {
      fn(" \t");
      ADD_FAILURE() << code;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), code);
    }
  }
}

}  // namespace
}  // namespace qorvan::setup

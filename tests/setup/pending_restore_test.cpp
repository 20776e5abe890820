/*
 * Checks how the installation's folders are derived from a resolved database location, and how a
 * restore that was recorded earlier is carried out on the main database file. The restore tests
 * write a JSON marker into the data folder, call ApplyPendingMainRestore, and then look at its
 * result, the database's content and the marker. Success replaces the database and removes the
 * marker; an error leaves both as they were, so the restore stays pending.
 */
#include "setup/pending_restore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "install_fixture.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, FoldersFromTheResolution) {
  struct Case {
    const char* name;
    const char* system_folder;
    const char* main_path;
    const char* install_dir;  // nullptr: no manifest
    const char* want_install;
    const char* want_data;
  };
  // The parent is taken just when the system folder is named data, in either letter case:
  // "/q/DATA" gives "/q", while "/srv/pair" serves as installation and data folder at once. With a
  // blank system folder the main file's folder, "/q/data", stands in for it.
  const Case cases[] = {
      {"manifest installDir wins", "/q/data", "/q/data/QORVANDB.FDB", " /opt/qorvan ", "/opt/qorvan", "/q/data"},
      {"blank installDir: parent of data", "/q/DATA", "/x/QORVANDB.FDB", "  ", "/q", "/q/DATA"},
      {"no manifest, folder not named data", "/srv/pair", "", nullptr, "/srv/pair", "/srv/pair"},
      {"blank system folder: folder of the main file", " ", "/q/data/QORVANDB.FDB", nullptr, "/q", "/q/data"},
  };
  for (const auto& c : cases) {
    Resolved r;
    r.SystemFolder = c.system_folder;
    r.MainPath = c.main_path;
    // Leaving the manifest unset and giving it a blank InstallDir are two different inputs, and
    // both fall back to the data folder.
    if (c.install_dir) {
      r.Manifest = Manifest{};
      r.Manifest->InstallDir = c.install_dir;
    }
    InstallFolders f = InstallLayout(r);
    EXPECT_EQ(f.InstallDir, c.want_install) << c.name;
    EXPECT_EQ(f.DataDir, c.want_data) << c.name;
    EXPECT_EQ(f.BackupDir, std::string(c.want_install) + "/backup") << c.name;
  }
}

class PendingRestore : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so it has to be asked for
    // here before any file is written.
    if (IsSkipped()) return;
    write("data/QORVANDB.FDB", "current database");
    write("backup/b1/QORVANDB.FDB", "backup copy");
  }
  std::string marker() const { return path("data/.pending-main-restore.json"); }
  std::string main() const { return path("data/QORVANDB.FDB"); }
  // The record as the restore route and the desktop shell write it.
  void record(const std::string& json) { write("data/.pending-main-restore.json", json); }
  // Gives the text of a core::Error, or "" when the call succeeds. An exception of another type is
  // not caught and fails the test.
  std::string error_of(const std::string& main_path) {
    try {
      ApplyPendingMainRestore(path("data"), main_path);
    } catch (const core::Error& e) {
      return e.text();
    }
    return "";
  }
};

TEST_F(PendingRestore, NothingPending) {
  EXPECT_FALSE(ApplyPendingMainRestore(path("data"), main()));
  EXPECT_EQ(read(main()), "current database");
}

TEST_F(PendingRestore, AppliedThenMarkerRemoved) {
  struct Case {
    std::string json;
    std::string main_path;  // blank: the data folder's main file
  };
  // The second record has its key in capitals, blanks around the path and a null preBackupPath,
  // and comes with a blank main path. It must still restore data/QORVANDB.FDB.
  const Case cases[] = {
      {"{\"backupPath\":\"" + path("backup/b1/QORVANDB.FDB") + "\",\"preBackupPath\":\"" +
           path("backup/pre-restore/QORVANDB.FDB") + "\"}",
       main()},
      {"{\"BACKUPPATH\":\" " + path("backup/b1/QORVANDB.FDB") + " \",\"preBackupPath\":null}", "  "},
  };
  for (const auto& c : cases) {
    // The turn before left "backup copy" in the database, so the old content is put back;
    // otherwise the second case would pass without copying anything.
    write("data/QORVANDB.FDB", "current database");
    ::chmod(main().c_str(), 0640);
    record(c.json);
    EXPECT_TRUE(ApplyPendingMainRestore(path("data"), c.main_path)) << c.json;
    EXPECT_EQ(read(main()), "backup copy");
    EXPECT_FALSE(fs::exists(marker()));
    struct stat st;
    ASSERT_EQ(::stat(main().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the database keeps its rights
    // No temporary file is left beside the database.
    int entries = 0;
    for (auto& e : fs::directory_iterator(path("data"))) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
  }
}

TEST_F(PendingRestore, ErrorsKeepTheMarkerAndTheDatabase) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;  // error text, or its beginning when it ends in "*"
  };
  // This path exists but is not a file, so a check for mere existence would let it through.
  fs::create_directories(path("backup/folder"));
  const Case cases[] = {
      {"blank backup path", "{\"backupPath\":\"  \",\"preBackupPath\":\"x\"}", "backupPathRequired"},
      {"no backup path", "{}", "backupPathRequired"},
      {"backup missing", "{\"backupPath\":\"" + path("backup/none/QORVANDB.FDB") + "\"}", "backupNotFound"},
      {"backup is a folder", "{\"backupPath\":\"" + path("backup/folder") + "\"}", "backupNotFound"},
      {"unreadable record", "{\"backupPath\":", "*"},
      {"wrong type", "{\"backupPath\":5}", "*"},
  };
  for (const auto& c : cases) {
    record(c.json);
    std::string err = error_of(main());
    // A lone star accepts any text but the empty one, as the wording for malformed JSON is not
    // fixed here.
    if (c.want == "*") {
      EXPECT_FALSE(err.empty()) << c.name;
    } else {
      EXPECT_EQ(err, c.want) << c.name;
    }
    EXPECT_TRUE(fs::exists(marker())) << c.name;
    EXPECT_EQ(read(main()), "current database") << c.name;
  }
}

TEST_F(PendingRestore, FailedCopyLeavesTheDatabaseWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "folder rights do not bind the super-user";
  record("{\"backupPath\":\"" + path("backup/b1/QORVANDB.FDB") + "\"}");
  // The data folder refuses new files: the copy cannot be made.
  ASSERT_EQ(::chmod(path("data").c_str(), 0555), 0);
  // error_of catches the core::Error, so the line below gives the folder its write right back
  // before the checks and the clean-up.
  std::string err = error_of(main());
  ::chmod(path("data").c_str(), 0755);
  EXPECT_EQ(err.rfind("databaseRestoreFailed: ", 0), 0u) << err;
  EXPECT_EQ(read(main()), "current database");
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(PendingRestore, ReadFailureDuringTheCopyLeavesTheDatabaseWhole) {
  // A file that opens but cannot be read: the copy fails after it started.
  record("{\"backupPath\":\"/proc/self/mem\"}");
  // On Linux this path shows as a regular file and opens, but its offset 0 is an unmapped address,
  // so the read fails. That gets past the backupNotFound check and reaches the copy itself.
  std::string err = error_of(main());
  EXPECT_EQ(err.rfind("databaseRestoreFailed: read /proc/self/mem: ", 0), 0u) << err;
  EXPECT_EQ(read(main()), "current database");
  EXPECT_TRUE(fs::exists(marker()));
  int entries = 0;
  for (auto& e : fs::directory_iterator(path("data"))) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2);  // the database and the record, no leftover copy
}

TEST_F(PendingRestore, RestoringAFileOntoItselfKeepsIt) {
  // Source and target are the same file here; truncating the target before reading the source
  // would leave an empty database.
  record("{\"backupPath\":\"" + main() + "\"}");
  EXPECT_TRUE(ApplyPendingMainRestore(path("data"), main()));
  EXPECT_EQ(read(main()), "current database");
}

}  // namespace
}  // namespace qorvan::setup

// Copies of the main database: folder names, the path check, listing,
// deleting, the pending record, and a consistent copy of a database that is
// being written.
#include "setup/backup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/env.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "install_fixture.hpp"
#include "session/pool_profile.hpp"
#include "setup/pending_restore.hpp"
#include "support/server_process.hpp"
#include "support/temp_db.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

// Turns a thrown exception into its text so that a test can compare it with an expected error
// code. The empty string stands for "nothing was thrown", which is why the tables below use "" for
// accepted input.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Builds the moment in the machine's own time zone, so that the expected folder names and listing
// times hold wherever the tests run. The tm struct counts years from 1900 and months from 0:
// 2026-03-05 becomes tm_year 126 and tm_mon 2.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With -1 mktime works out itself whether daylight saving applies on that day. The 0 left by the
  // initialiser would claim standard time and move summer dates by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Spaces and underscores turn into single dashes, dashes at the ends go, and dots and slashes are
// dropped, so a label cannot open a subfolder or climb out of the root: "v1.2/final" gives
// "v12final". A label with nothing left, such as "../..//.", falls back to the time, here
// 20260305-140709.
TEST(BackupFolder, LabelsBecomeFolderNamesUnderTheRoot) {
  const auto at = localTime(2026, 3, 5, 14, 7, 9);
  const struct {
    const char* label;
    const char* want;
  } cases[] = {
      {"Before update", "Before-update"},
      {"--x--", "x"},
      {"  _a b_  ", "a-b"},
      {"v1.2/final", "v12final"},
      {"pre-restore", "pre-restore"},
      {"نسخة احتياطية", "20260305-140709"},
      {"../..//.", "20260305-140709"},
      {"\t", "20260305-140709"},
      {"", "20260305-140709"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultBackupDir("/q/backup/", c.label, at), std::string("/q/backup/") + c.want) << c.label;
  }
  // The cleaning step itself returns an empty string for such a label; the fallback to the time
  // belongs to DefaultBackupDir.
  EXPECT_EQ(sanitizeBackupLabel("--__--"), "");
}

// A folder tree with two good copies and one trap for each way a path can mislead: a sibling whose
// name starts like the root, a folder named like a database, and links that lead from the backup
// root to the live database.
class BackupFiles : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // A skip raised in the base SetUp only ends that function, so this one has to stop by itself
    // before it uses the folder.
    if (IsSkipped()) return;
    root = path("backup");
    write("data/QORVANDB.FDB", "live");
    write("backup/b1/QORVANDB.FDB", "copy one");
    write("backup/b2/qorvandb.fdb", "copy two");
    write("backup/b1/notes.txt", "other");
    write("backupX/b/QORVANDB.FDB", "sibling");
    // This makes a directory called QORVANDB.FDB, which a check of the name alone would take for a
    // copy.
    fs::create_directories(path("backup/folder/QORVANDB.FDB"));
    fs::create_symlink(path("data"), path("backup/out"));
    fs::create_directories(path("backup/link"));
    // The link has the right name and lies inside the root. Only following it shows that it is the
    // live database.
    fs::create_symlink(path("data/QORVANDB.FDB"), path("backup/link/QORVANDB.FDB"));
  }
  std::string root;
};

TEST_F(BackupFiles, PathCheckResolvesBeforeComparing) {
  // Most of the refused paths outside the root name files that do exist, so the refusal comes from
  // where they lie and not from their absence. The comparison is exact in letter case: "BACKUP" is
  // outside, not missing. A path inside the root that is no database copy gives backupNotFound
  // instead.
  const struct {
    const char* name;
    std::string path;
    std::string want;  // error text, "" for accepted
  } cases[] = {
      {"blank", "  ", "backupPathRequired"},
      {"a copy", path("backup/b1/QORVANDB.FDB"), ""},
      {"lower-case file name", path("backup/b2/qorvandb.fdb"), ""},
      {"relative to the backup root", "b1/QORVANDB.FDB", ""},
      {"relative, out of the root", "../data/QORVANDB.FDB", "backupOutsideRoot"},
      {"relative to the working folder", "../../backup/b1/QORVANDB.FDB", "backupOutsideRoot"},
      {"another file", path("backup/b1/notes.txt"), "backupNotFound"},
      {"missing copy", path("backup/b9/QORVANDB.FDB"), "backupNotFound"},
      {"a folder of that name", path("backup/folder/QORVANDB.FDB"), "backupNotFound"},
      {"sibling folder sharing the prefix", path("backupX/b/QORVANDB.FDB"), "backupOutsideRoot"},
      {"dot-dot out", path("backup/../data/QORVANDB.FDB"), "backupOutsideRoot"},
      {"folder link out", path("backup/out/QORVANDB.FDB"), "backupOutsideRoot"},
      {"file link out", path("backup/link/QORVANDB.FDB"), "backupOutsideRoot"},
      {"root in other letter case", path("BACKUP/b1/QORVANDB.FDB"), "backupOutsideRoot"},
      {"the root itself", root, "backupOutsideRoot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { ValidateBackupPath(root, c.path); }), c.want) << c.name;
  }
  // A slash at the end of the root makes no difference, and a relative path comes back as the full
  // path of the copy.
  EXPECT_EQ(ValidateBackupPath(root + "/", "b1/QORVANDB.FDB"), path("backup/b1/QORVANDB.FDB"));
}

TEST_F(BackupFiles, ListingWalksTheTreeNewestFirst) {
  write("backup/deep/er/QORVANDB.FDB", "nested");
  write("backup/QORVANDB.FDB", "in the root");
  // The file clock and the system clock may count from different starting points, so the wanted
  // time is carried over as a distance from now: a moment one hour ago on one clock is set as one
  // hour ago on the other.
  auto age = [&](const std::string& rel, std::chrono::system_clock::time_point t) {
    fs::last_write_time(path(rel),
                        fs::file_time_type::clock::now() + std::chrono::duration_cast<fs::file_time_type::duration>(
                                                               t - std::chrono::system_clock::now()));
  };
  age("backup/b1/QORVANDB.FDB", localTime(2026, 3, 5, 14, 7, 1));
  age("backup/b2/qorvandb.fdb", localTime(2026, 3, 5, 14, 7, 30));  // same minute, later
  age("backup/deep/er/QORVANDB.FDB", localTime(2026, 4, 1, 9, 0, 0));
  age("backup/QORVANDB.FDB", localTime(2025, 12, 31, 23, 59, 0));

  std::vector<BackupEntry> list = ListMainBackups(root);
  std::vector<std::string> names, paths, times;
  for (const auto& e : list) {
    // The name is that of the folder that holds the copy, not its path below the root: "er" for
    // backup/deep/er, and "backup" for a file directly in the root.
    names.push_back(e.Name);
    paths.push_back(e.Path);
    times.push_back(e.ModTime);
  }
  // The link into the data folder and the folder named like a copy are
  // not backups.
  EXPECT_EQ(names, (std::vector<std::string>{"er", "b2", "b1", "backup"}));
  EXPECT_EQ(paths, (std::vector<std::string>{path("backup/deep/er/QORVANDB.FDB"), path("backup/b2/qorvandb.fdb"),
                                             path("backup/b1/QORVANDB.FDB"), path("backup/QORVANDB.FDB")}));
  // The times are cut to the minute, so b2 and b1 print the same text. Their order must therefore
  // come from the full file time, 14:07:30 before 14:07:01.
  EXPECT_EQ(times,
            (std::vector<std::string>{"2026-04-01 09:00", "2026-03-05 14:07", "2026-03-05 14:07", "2025-12-31 23:59"}));
  EXPECT_EQ(list[0].Bytes, 6);

  // A root that does not exist yet is simply an empty list, while a blank one is an error of the
  // caller.
  EXPECT_TRUE(ListMainBackups(path("nowhere")).empty());
  EXPECT_EQ(errorOf([] { ListMainBackups(" "); }), "backupRootRequired");
}

TEST_F(BackupFiles, DeleteRemovesTheFileAndAnEmptyFolder) {
  // b2 holds nothing but the copy, so its folder goes too. b1 also holds notes.txt and must
  // survive the next call.
  DeleteMainBackup(root, path("backup/b2/qorvandb.fdb"));
  EXPECT_FALSE(fs::exists(path("backup/b2")));
  DeleteMainBackup(root, path("backup/b1/QORVANDB.FDB"));
  EXPECT_FALSE(fs::exists(path("backup/b1/QORVANDB.FDB")));
  EXPECT_TRUE(fs::exists(path("backup/b1/notes.txt"))) << "a folder with other files stays";

  // Both paths end at the live database, one through a link and one through dot-dot. Deletion has
  // to apply the same path check as above, and the content read afterwards shows that the live
  // file was not touched.
  EXPECT_EQ(errorOf([&] { DeleteMainBackup(root, path("backup/link/QORVANDB.FDB")); }), "backupOutsideRoot");
  EXPECT_EQ(errorOf([&] { DeleteMainBackup(root, path("backup/../data/QORVANDB.FDB")); }), "backupOutsideRoot");
  EXPECT_EQ(read(path("data/QORVANDB.FDB")), "live");
}

TEST_F(BackupFiles, PendingRecordIsCompactAndPrivate) {
  // An older record with wider rights is put in place first. Writing into the existing file would
  // keep its mode 0644, so the 0600 expected below shows that the new record does not inherit it.
  write("data/.pending-main-restore.json", R"({"backupPath": "older", "preBackupPath": "older too"})");
  ::chmod(path("data/.pending-main-restore.json").c_str(), 0644);
  const std::string record = path("data/.pending-main-restore.json");

  WritePendingMainRestore(path("data"), "/q/backup/b1/QORVANDB.FDB", "");
  // An empty pre-backup path leaves its key out altogether instead of storing an empty value.
  EXPECT_EQ(read(record), R"({"backupPath":"/q/backup/b1/QORVANDB.FDB"})");
  struct stat st;
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The quote in the folder name must be escaped in the file and come back unchanged when the
  // record is read.
  WritePendingMainRestore(path("data"), "/q/b\"1/QORVANDB.FDB", "/q/backup/pre-restore/QORVANDB.FDB");
  EXPECT_EQ(read(record),
            R"({"backupPath":"/q/b\"1/QORVANDB.FDB","preBackupPath":"/q/backup/pre-restore/QORVANDB.FDB"})");
  auto back = ReadPendingMainRestore(path("data"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->BackupPath, "/q/b\"1/QORVANDB.FDB");
  EXPECT_EQ(back->PreBackupPath, "/q/backup/pre-restore/QORVANDB.FDB");

  EXPECT_EQ(errorOf([&] { WritePendingMainRestore(" ", "x", ""); }), "dataDirRequired");
  EXPECT_EQ(errorOf([&] { WritePendingMainRestore(path("data"), " ", "y"); }), "backupPathRequired");
  for (const auto& e : fs::directory_iterator(path("data"))) {
    EXPECT_NE(e.path().extension(), ".tmp") << "temporary record left: " << e.path();
  }
}

// A real database, written by another thread while it is copied.
class LiveBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    db = inst.open_main();
    db->exec_ddl(ctx,
                 R"(CREATE TABLE "note" ("noteId" INTEGER GENERATED BY DEFAULT AS IDENTITY, "noteTxt" VARCHAR(200)))");
  }
  // Counts through the handle it is given, so the same query serves the live database and an
  // opened copy.
  int64_t countIn(const std::shared_ptr<db::Database>& h) {
    return h->query_row(ctx, R"(SELECT COUNT(*) FROM "note")")->get_int64(0);
  }
  // Gives 0 for a database in normal state. Another value means that a backup has switched writes
  // to the delta file or that this file is still being merged back.
  int64_t backupState(const std::shared_ptr<db::Database>& h) {
    // A transaction of its own: the monitoring tables are a snapshot per
    // transaction.
    db::Tx tx = h->begin(ctx, db::TxOptions::fresh_read_only());
    return tx.query_row(ctx, "SELECT MON$BACKUP_STATE FROM MON$DATABASE")->get_int64(0);
  }
  std::shared_ptr<db::Database> openFile(const std::string& file) {
    return db::Database::open(
        {.dsn = std::string(testsupport::kTestDbUser) + ":x@127.0.0.1:3050/" + file, .connection_type = "embedded"});
  }

  // Members are destroyed in reverse order, so the database handle declared below is released
  // before the installation whose file it uses.
  testsupport::TempInstall inst;
  const core::Context ctx = core::Context::background();
  std::shared_ptr<db::Database> db;
  session::PoolSettings opener;
};

TEST_F(LiveBackup, CopyIsConsistentWhileWritesGoOn) {
  for (int i = 0; i < 200; ++i) db->exec(ctx, R"(INSERT INTO "note" ("noteTxt") VALUES ('before'))");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0};
  std::thread writer([&] {
    while (!stop) {
      db->exec(ctx, R"(INSERT INTO "note" ("noteTxt") VALUES ('during'))");
      ++written;
    }
  });
  while (written < 20) std::this_thread::yield();
  // Taken before the backup starts, this is a lower bound: whatever is counted here has to be in
  // the copy. By now the writer has reported at least 20 inserts, so it is surely running.
  const int64_t committedBefore = countIn(db);
  const std::string out = inst.root() + "/backup/Before-update";
  BackupCopy copy;
  // The error is caught and checked only after the join. If an exception or a failed ASSERT left
  // the test earlier, the writer would still be joinable and its destructor would end the whole
  // process.
  std::string err = errorOf([&] { copy = BackupMainDatabase(ctx, opener, inst.main_path(), out); });
  // Twenty more inserts after the backup returned show that the live file still takes writes. They
  // also make the live count strictly larger than the copy's, which the comparison further down
  // relies on.
  const int64_t afterBackup = written;
  while (written < afterBackup + 20) std::this_thread::yield();  // the live file takes writes again
  stop = true;
  writer.join();
  ASSERT_EQ(err, "");

  EXPECT_EQ(copy.Path, out + "/QORVANDB.FDB");
  EXPECT_EQ(copy.Bytes, static_cast<int64_t>(fs::file_size(copy.Path)));
  EXPECT_EQ(backupState(db), 0) << "the main database is back in normal state";
  EXPECT_FALSE(fs::exists(inst.main_path() + ".delta"));
  // The output folder may hold the finished copy and nothing else, so a working file left beside
  // it fails here.
  for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(e.path().filename(), "QORVANDB.FDB") << e.path();

  auto copyDb = openFile(copy.Path);
  EXPECT_EQ(backupState(copyDb), 0);
  EXPECT_GE(countIn(copyDb), committedBefore);
  EXPECT_LT(countIn(copyDb), countIn(db));
  // Reading would not be enough: a copy whose header still said "in backup" would send this insert
  // to a delta file, which is looked for after the close.
  copyDb->exec(ctx, R"(INSERT INTO "note" ("noteTxt") VALUES ('in the copy'))");
  copyDb->close();
  EXPECT_FALSE(fs::exists(copy.Path + ".delta")) << "the copy asked for a delta file";

  // Again into the same folder: the older copy is replaced.
  BackupCopy again = BackupMainDatabase(ctx, opener, inst.main_path(), out);
  EXPECT_EQ(again.Path, copy.Path);
  copyDb = openFile(again.Path);
  // The writer has stopped, so the counts must now be equal. The first copy could not pass: it
  // lacks the rows written later and has one of its own.
  EXPECT_EQ(countIn(copyDb), countIn(db));
  copyDb->close();
}

TEST_F(LiveBackup, RefusalsLeaveTheMainDatabaseAlone) {
  db->exec(ctx, R"(INSERT INTO "note" ("noteTxt") VALUES ('kept'))");
  struct stat st;
  ASSERT_EQ(::stat(inst.main_path().c_str(), &st), 0);
  // A file put in place by a rename gets another inode while its path and rows look the same, so
  // the number is compared after the refusals.
  const ino_t inode = st.st_ino;
  // Copying into the data folder would make the target the main database itself. The "linked"
  // folder leads to the same file by another path, which a comparison of path strings would miss.
  const std::string dataDir = fs::path(inst.main_path()).parent_path().string();
  fs::create_directories(inst.root() + "/linked");
  fs::create_symlink(inst.main_path(), inst.root() + "/linked/QORVANDB.FDB");
  const struct {
    const char* name;
    std::string main, out;
    std::string want;
  } cases[] = {
      {"blank main path", " ", inst.root() + "/b", "folderAndOutRequired"},
      {"blank output folder", inst.main_path(), "  ", "folderAndOutRequired"},
      {"no main file", inst.root() + "/none/QORVANDB.FDB", inst.root() + "/b", "databasePairMissing"},
      {"the data folder", inst.main_path(), dataDir, "databaseBackupFailed*"},
      {"the data folder with a trailing slash", inst.main_path(), dataDir + "/", "databaseBackupFailed*"},
      {"a link to the main file", inst.main_path(), inst.root() + "/linked", "databaseBackupFailed*"},
  };
  for (const auto& c : cases) {
    std::string got = errorOf([&] { BackupMainDatabase(ctx, opener, c.main, c.out); });
    if (c.want.back() == '*') {
      // A star at the end of the wanted text asks for a prefix only, because the rest is a detail
      // of the failure. "databaseBackupFailed*" is checked as "databaseBackupFailed: " at position
      // 0.
      EXPECT_EQ(got.rfind(c.want.substr(0, c.want.size() - 1) + ": ", 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  ASSERT_EQ(::stat(inst.main_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode) << "the main file was replaced";
  EXPECT_EQ(countIn(db), 1);
  EXPECT_EQ(backupState(db), 0);
  // Two of the cases name this output folder, and neither may leave it behind, not even empty.
  EXPECT_FALSE(fs::exists(inst.root() + "/b"));
}

TEST_F(LiveBackup, PairCopiesBothDatabasesAndReplacesAnOlderPairWhole) {
  db->exec(ctx, R"(INSERT INTO "note" ("noteTxt") VALUES ('main'))");
  auto files = inst.open_files();
  files->exec_ddl(ctx, R"(CREATE TABLE "blob" ("blobId" INTEGER))");
  files->exec(ctx, R"(INSERT INTO "blob" ("blobId") VALUES (7))");
  const std::string out = inst.root() + "/pair";
  ASSERT_EQ(errorOf([&] { BackupDatabasePair(ctx, opener, inst.main_path(), inst.files_path(), out); }), "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QORVANDB.FDB", "QORVANDBFILES.FDB"}));
  auto mainCopy = openFile(out + "/QORVANDB.FDB");
  EXPECT_EQ(countIn(mainCopy), 1);
  EXPECT_EQ(backupState(mainCopy), 0);
  mainCopy->close();
  auto filesCopy = openFile(out + "/QORVANDBFILES.FDB");
  EXPECT_EQ(filesCopy->query_row(ctx, R"(SELECT "blobId" FROM "blob")")->get_int64(0), 7);
  EXPECT_EQ(backupState(filesCopy), 0);
  filesCopy->close();
  EXPECT_EQ(backupState(files), 0);

  // A files database that cannot be attached: the older pair stays whole and
  // nothing else is left in the folder.
  files->close();
  // The file exists, so the call gets past the check for a missing pair and fails only when it
  // works with the content.
  const std::string broken = inst.root() + "/broken/QORVANDBFILES.FDB";
  fs::create_directories(inst.root() + "/broken");
  std::ofstream(broken) << "not a database";
  const auto before = fs::file_size(out + "/QORVANDB.FDB");
  // This row tells the copies apart: the older main copy holds 1 row, while a copy taken now would
  // hold 2.
  db->exec(ctx, R"(INSERT INTO "note" ("noteTxt") VALUES ('later'))");
  const std::string got = errorOf([&] { BackupDatabasePair(ctx, opener, inst.main_path(), broken, out); });
  EXPECT_EQ(got.rfind("databaseBackupFailed: ", 0), 0u) << got;
  names.clear();
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QORVANDB.FDB", "QORVANDBFILES.FDB"}));
  mainCopy = openFile(out + "/QORVANDB.FDB");
  EXPECT_EQ(countIn(mainCopy), 1) << "the older main copy was replaced";
  mainCopy->close();
  EXPECT_EQ(fs::file_size(out + "/QORVANDB.FDB"), before);

  for (const auto& [mainPath, filesPath, outDir, want] :
       {std::tuple{inst.main_path(), inst.files_path(), std::string(" "), "folderAndOutRequired"},
        std::tuple{inst.main_path(), inst.root() + "/none.FDB", out, "databasePairMissing"}}) {
    EXPECT_EQ(errorOf([&] { BackupDatabasePair(ctx, opener, mainPath, filesPath, outDir); }), want);
  }
}

}  // namespace
}  // namespace qorvan::setup

namespace qorvan::setup {
namespace {

// These two variables carry the paths to the child process. The first also tells the processes
// apart: without it the child's test skips, and with it the parent's test does.
constexpr const char* kChildMain = "QORVAN_TEST_BACKUP_CHILD_MAIN";
constexpr const char* kChildOut = "QORVAN_TEST_BACKUP_CHILD_OUT";

// The body of the process KilledBackup kills: one backup, as the server
// takes it.
TEST(KilledBackupChild, TakesOneBackup) {
  const std::string main = core::env::get(kChildMain);
  if (main.empty()) GTEST_SKIP() << "run as a child of KilledBackup only";
  session::PoolSettings opener;
  BackupMainDatabase(core::Context::background(), opener, main, core::env::get(kChildOut));
}

// A child killed while "nbackup -F" marked its copy leaves that program
// running on its own for a moment, holding the database's lock: waits
// until no process runs it on a file in folder.
void waitForFixUpsIn(const std::string& folder) {
  // At most 500 rounds of 20 ms, about 10 seconds. After that it returns even if the program still
  // runs, and the checks of the caller decide.
  for (int i = 0; i < 500; ++i) {
    bool running = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      // The arguments in cmdline are separated by NUL bytes, so the file is read whole and
      // searched as a std::string, which does not stop at a NUL. A process that has ended gives an
      // empty text and does not match.
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find("nbackup") != std::string::npos && cmd.find(folder) != std::string::npos) running = true;
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Collects working files at any depth. A root that does not exist gives an empty list, and an
// error on the way ends the walk with what was found so far.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".delta")) out.push_back(it->path().string());
  }
  return out;
}

// A process killed at timed points through a backup of a database of about
// 60 MB: the next start ends the backup state it left (or the next backup
// does), its partial copy and empty folder are gone, and a backup succeeds.
TEST(KilledBackup, TheNextStartOrBackupEndsWhatItLeft) {
  if (!core::env::get(kChildMain).empty()) GTEST_SKIP();
  testsupport::TempInstall inst;
  const core::Context ctx = core::Context::background();
  auto stateOf = [&](const std::shared_ptr<db::Database>& h) {
    return h->query_row(ctx, "SELECT MON$BACKUP_STATE FROM MON$DATABASE")->get_int64(0);
  };
  {
    auto db = inst.open_main();
    // The table gets 7500 rows of 8000 characters, 60,000,000 in all, so that a copy takes long
    // enough for a kill to land in the middle of it.
    db->exec_ddl(ctx, R"(CREATE TABLE "bulk" ("bulkTxt" VARCHAR(8000)))");
    // Repeating a uuid does not compress: the file grows by what is written.
    db->exec(ctx, R"(EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN
                       WHILE (i < 7500) DO BEGIN
                         INSERT INTO "bulk" VALUES (LPAD('', 8000, UUID_TO_CHAR(GEN_UUID()))); i = i + 1;
                       END END)");
    // This process holds no handle on the database while a child runs: it closes here and again at
    // the end of each round.
    db->close();
  }
  const std::string main = inst.main_path();
  const std::string dataDir = fs::path(main).parent_path().string();
  const std::string delta = main + ".delta";
  const std::string root = inst.root() + "/backup";
  std::cout << "database of " << fs::file_size(main) / (1024 * 1024) << " MB\n";
  int inside = 0, round = 0;
  // The delays count from the moment the delta file is seen, not from the start of the process, so
  // a slow start of the child does not shift them.
  for (int delayMs : {0, 2, 5, 10, 20, 40, 70, 100, 150}) {
    SCOPED_TRACE("killed " + std::to_string(delayMs) + " ms into the backup");
    const std::string out = root + "/killed-" + std::to_string(delayMs);
    testsupport::ServerProcess child(inst.root(), {{kChildMain, main}, {kChildOut, out}}, "test_setup",
                                     {"--gtest_filter=KilledBackupChild.*"});
    child.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(delta) && std::chrono::steady_clock::now() < until) {
      // A child that has already finished or failed will not create the delta file any more, so
      // waiting on would only use up the 30 seconds.
      if (child.waitExit(std::chrono::milliseconds(0))) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const bool wasInside = fs::exists(delta);
    child.signal(SIGKILL);
    ASSERT_TRUE(child.waitExit()) << child.log();
    waitForFixUpsIn(out);
    inside += wasInside ? 1 : 0;

    auto db = inst.open_main();
    // Rounds with an odd number (0, 5, 20, 70 and 150 ms) go through the start-up's steps. The
    // others (2, 10, 40 and 100 ms) leave the state to the next backup.
    if (++round % 2 == 1) {
      // The start-up's steps.
      EndInterruptedBackupState(ctx, db);
      RemoveInterruptedBackupCopies(root, dataDir);
      // A delta may stay until the next backup: it is never removed by hand
      // (it may hold the database's pages), and this process's view of a
      // header the child changed can lag. The backup below leaves none.
      EXPECT_EQ(leftovers(root), std::vector<std::string>{});
      // The folder may remain only if the child had its copy in place before the kill.
      if (fs::exists(out)) {
        EXPECT_TRUE(fs::exists(out + "/QORVANDB.FDB")) << "an empty folder was left";
      }
    }
    // Otherwise the backup itself finds the state left behind.
    const BackupCopy copy = BackupMainDatabase(ctx, session::PoolSettings{}, main, root + "/after");
    EXPECT_GT(copy.Bytes, 0);
    EXPECT_EQ(stateOf(db), 0);
    EXPECT_FALSE(fs::exists(delta));
    // In the even rounds nothing has cleared the killed child's folder yet, since the backup above
    // wrote to another one.
    RemoveInterruptedBackupCopies(root, dataDir);
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
    EXPECT_EQ(db->query_row(ctx, R"(SELECT COUNT(*) FROM "bulk")")->get_int64(0), 7500);
    db->close();
  }
  std::cout << inside << " of 9 kills landed inside a backup\n";
  // Without this bound the test could pass with every kill landing before or after the backup, and
  // would then prove nothing about an interrupted one.
  EXPECT_GE(inside, 4);
}

}  // namespace
}  // namespace qorvan::setup

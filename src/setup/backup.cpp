#include "setup/backup.hpp"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/address.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "platform/process.hpp"
#include "setup/pending_restore.hpp"
#include "installation/json_record.hpp"
#include "installation/manifest.hpp"
#include "installation/operational_db_probe.hpp"
#include "installation/paths.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;
using core::text::trimmed;

std::tm localTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

std::string timestampName(std::chrono::system_clock::time_point now) {
  std::tm tm = localTime(std::chrono::system_clock::to_time_t(now));
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string minuteText(std::time_t t) {
  std::tm tm = localTime(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Debian's tool; a PATH lookup where it lives elsewhere.
std::string nbackupProgram() {
  static constexpr const char* kDebian = "/usr/bin/nbackup";
  return ::access(kDebian, X_OK) == 0 ? kDebian : "nbackup";
}

// A copy taken in backup state is marked stalled and would ask for the
// .delta file of the database it came from: nbackup -F makes it a normal
// database of its own.
void fixUpCopy(const std::string& copy) {
  platform::ProcessResult r = platform::runProcess({nbackupProgram(), "-F", copy}, std::chrono::minutes(10));
  if (!r.started) throw core::errorf("nbackup -F: {}", r.error);
  if (r.timed_out) throw core::errorf("nbackup -F: timed out: {}", trimmed(r.output));
  if (r.exit_code != 0) throw core::errorf("nbackup -F: exit status {}: {}", r.exit_code, trimmed(r.output));
}

// The database's backup state, ended on every way out.
class BackupState {
 public:
  BackupState(const core::Context& ctx, std::shared_ptr<db::Database> db) : db_(std::move(db)) {
    db_->exec_ddl(ctx, "ALTER DATABASE BEGIN BACKUP");
    active_ = true;
  }
  ~BackupState() {
    if (!active_) return;
    try {
      end();
    } catch (const std::exception& e) {
      core::log_warn("database backup: the database stays in backup state: {}", e.what());
    }
  }
  BackupState(const BackupState&) = delete;
  BackupState& operator=(const BackupState&) = delete;

  // Not bound to the request: a cancelled request still ends the state.
  void end() {
    if (!active_) return;
    active_ = false;
    db_->exec_ddl(core::Context::with_timeout(core::Context::background(), std::chrono::minutes(1)),
                  "ALTER DATABASE END BACKUP");
  }

 private:
  std::shared_ptr<db::Database> db_;
  bool active_ = false;
};

std::mutex backupMu;

// The engine refusing BEGIN or END BACKUP for the state the database is in:
// reported under the general code of a failed metadata change, so its text
// is what tells which.
bool isBackupStateRefusal(const core::Error& e, std::string_view words) {
  const auto* de = e.find<db::DbError>();
  return de &&
         (de->has_code(isc_wrong_backup_state) || std::string_view(e.what()).find(words) != std::string_view::npos);
}

// Read in a transaction of its own: the monitoring tables are a snapshot
// taken once per transaction, and an attachment's kept read transaction
// would show the state as it was when that began.
int64_t backupStateOf(const core::Context& ctx, db::Database& db) {
  db::Tx tx = db.begin(ctx, db::TxOptions::fresh_read_only());
  auto row = tx.query_row(ctx, "SELECT MON$BACKUP_STATE FROM MON$DATABASE");
  const int64_t state = row ? row->get_int64(0) : 0;
  tx.commit();
  return state;
}

// With backupMu held: no backup of this process holds the state.
bool endStateLeftBehind(const core::Context& ctx, db::Database& db) {
  const int64_t state = backupStateOf(ctx, db);
  if (state == 0) return false;
  core::log_warn("database backup: the database was left in backup state (state {}) by a backup cut short; ending it",
                 state);
  try {
    db.exec_ddl(ctx, "ALTER DATABASE END BACKUP");
  } catch (const core::Error& e) {
    // This process's view of a header another process changed can lag;
    // the backup's own begin ends the state if it is still there. A delta
    // file is never removed here: it may hold the database's pages.
    if (!isBackupStateRefusal(e, "not in the physical backup mode")) throw;
    core::log_warn("database backup: the engine finds the database in no backup state: {}", e.what());
    return false;
  }
  core::log_info("database backup: backup state ended, the delta merged (state now {})", backupStateOf(ctx, db));
  return true;
}

// A partial copy of a killed backup or restore: "<database file>.copy-*.tmp"
// or "<database file>.pair-*.tmp".
bool isPartialCopyName(const std::string& name) {
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
  for (const char* file : {kMainDBFileName, kFilesDBFileName}) {
    for (const char* kind : {".copy-", ".pair-"}) {
      const std::string prefix = std::string(file) + kind;
      if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  return false;
}

}  // namespace

bool EndInterruptedBackupState(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  std::unique_lock lock(backupMu, std::try_to_lock);
  if (!lock.owns_lock()) return false;  // a backup of this process holds it
  return endStateLeftBehind(ctx, *db);
}

int RemoveInterruptedBackupCopies(std::string_view backupRoot, std::string_view dataDir) {
  int removed = 0;
  auto drop = [&](const fs::path& p) {
    std::error_code ec;
    if (fs::remove(p, ec)) {
      ++removed;
      core::log_info("database backup: removed the partial copy {} a backup cut short left", p.string());
    } else if (ec) {
      core::log_warn("database backup: cannot remove the partial copy {}: {}", p.string(), ec.message());
    }
  };
  const std::string root = trimmed(backupRoot);
  std::error_code ec;
  std::vector<fs::path> folders;
  if (!root.empty() && fs::is_directory(fs::symlink_status(root, ec))) {
    std::vector<fs::path> partial;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entryEc;
      if (it->is_symlink(entryEc)) continue;
      if (it->is_directory(entryEc)) {
        folders.push_back(it->path());
      } else if (it->is_regular_file(entryEc) && isPartialCopyName(it->path().filename().string())) {
        partial.push_back(it->path());
      }
    }
    for (const auto& p : partial) drop(p);
  }
  const std::string data = trimmed(dataDir);
  if (!data.empty()) {
    std::error_code dirEc;
    for (fs::directory_iterator it(data, dirEc), end; !dirEc && it != end; it.increment(dirEc)) {
      std::error_code entryEc;
      if (!it->is_symlink(entryEc) && it->is_regular_file(entryEc) && isPartialCopyName(it->path().filename().string())) {
        drop(it->path());
      }
    }
  }
  // Deepest first, so a folder emptied by its children goes too.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
  for (const auto& f : folders) {
    std::error_code fEc;
    if (fs::is_empty(f, fEc) && !fEc && fs::remove(f, fEc)) {
      core::log_info("database backup: removed the empty backup folder {}", f.string());
    }
  }
  return removed;
}

std::string sanitizeBackupLabel(std::string_view label) {
  std::string out;
  // Bytes of multi-byte characters are all above 0x7f and dropped with them.
  for (unsigned char ch : label) {
    if (ch == ' ') {
      out.push_back('-');
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
               ch == '_') {
      out.push_back(static_cast<char>(ch));
    }
  }
  const size_t first = out.find_first_not_of("-_");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of("-_") - first + 1);
}

std::string DefaultBackupDir(std::string_view backupRoot, std::string_view label,
                             std::chrono::system_clock::time_point now) {
  std::string name = sanitizeBackupLabel(trimmed(label));
  if (name.empty()) name = timestampName(now);
  return paths::join(trimmed(backupRoot), name);
}

namespace {

// A consistent copy of the database file at source in dst: held in backup
// state while the file is copied, the copy marked normal before it is
// renamed into place. Throws "databaseBackupFailed: ...".
void consistentCopy(const core::Context& ctx, const session::PoolSettings& opener, const std::string& source,
                    const std::string& dst) {
  // Renaming the copy over the live file would cut the engine off from it.
  if (sameFile(dst, source)) throw core::Error("databaseBackupFailed: the output folder holds the database itself");
  std::lock_guard lock(backupMu);
  try {
    std::shared_ptr<db::Database> db;
    try {
      db = connectDatabaseFile(opener, source);
    } catch (const core::Error& e) {
      throw core::wrapf(e, "attach {}: ", source);
    }
    struct Close {
      std::shared_ptr<db::Database>& db;
      ~Close() { db->close(); }
    } close{db};
    endStateLeftBehind(ctx, *db);
    std::optional<BackupState> state;
    // Still in backup state though the monitoring table showed none (a
    // backup killed as it ended): ended, then begun again. The engine may
    // see the killed process's hold a moment longer, so a few tries.
    for (int attempt = 1; !state; ++attempt) {
      try {
        state.emplace(ctx, db);
      } catch (const core::Error& e) {
        if (!isBackupStateRefusal(e, "already in the physical backup mode") || attempt == 5) throw;
        core::log_line(core::LogLevel::Warn,
                       "database backup: the database is still in backup state; ending it before the backup");
        try {
          db->exec_ddl(ctx, "ALTER DATABASE END BACKUP");
        } catch (const core::Error& end) {
          core::log_warn("database backup: ending the state left behind failed, trying again: {}", end.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
      }
    }
    CopyFile(source, dst, {.replaceLinkTarget = false, .beforeRename = [&](const std::string& tmp) {
                             state->end();
                             fixUpCopy(tmp);
                           }});
  } catch (const core::Error& e) {
    throw core::wrapf(e, "databaseBackupFailed: ");
  }
}

}  // namespace

BackupCopy BackupMainDatabase(const core::Context& ctx, const session::PoolSettings& opener, std::string_view mainPath,
                              std::string_view outDir) {
  const std::string main = trimmed(mainPath);
  const std::string out = trimmed(outDir);
  if (main.empty() || out.empty()) throw core::Error::coded(codes::kFolderAndOutRequired);
  if (!paths::file_exists(main)) throw core::Error::coded(codes::kDatabasePairMissing);
  paths::mkdir_all(out);
  const std::string dst = paths::join(out, kMainDBFileName);
  consistentCopy(ctx, opener, main, dst);
  BackupCopy copy{dst, 0};
  struct stat st;
  if (::stat(dst.c_str(), &st) == 0) copy.Bytes = st.st_size;
  return copy;
}

void BackupDatabasePair(const core::Context& ctx, const session::PoolSettings& opener, std::string_view mainPath,
                        std::string_view filesPath, std::string_view outDir) {
  const std::string main = trimmed(mainPath);
  const std::string files = trimmed(filesPath);
  const std::string out = trimmed(outDir);
  if (out.empty()) throw core::Error::coded(codes::kFolderAndOutRequired);
  if (!paths::file_exists(main) || !paths::file_exists(files)) throw core::Error::coded(codes::kDatabasePairMissing);
  paths::mkdir_all(out);
  // Both copies are taken under names of their own and renamed only when
  // both succeeded: a failure keeps an older pair in the folder whole.
  const std::string mainDst = paths::join(out, kMainDBFileName);
  const std::string filesDst = paths::join(out, kFilesDBFileName);
  const std::string mainStage = fmt::format("{}.pair-{}.tmp", mainDst, ::getpid());
  const std::string filesStage = fmt::format("{}.pair-{}.tmp", filesDst, ::getpid());
  auto drop = [&] {
    ::unlink(mainStage.c_str());
    ::unlink(filesStage.c_str());
  };
  try {
    if (sameFile(mainDst, main) || sameFile(filesDst, files)) {
      throw core::Error("databaseBackupFailed: the output folder holds the database itself");
    }
    consistentCopy(ctx, opener, main, mainStage);
    consistentCopy(ctx, opener, files, filesStage);
    if (::rename(mainStage.c_str(), mainDst.c_str()) != 0 || ::rename(filesStage.c_str(), filesDst.c_str()) != 0) {
      throw core::errorf("databaseBackupFailed: rename into {}: {}", out, std::strerror(errno));
    }
  } catch (...) {
    drop();
    throw;
  }
}

std::vector<BackupEntry> ListMainBackups(std::string_view backupRoot) {
  const std::string given = trimmed(backupRoot);
  if (given.empty()) throw core::Error::coded(codes::kBackupRootRequired);
  const std::string root = paths::abs(given);
  std::vector<BackupEntry> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) {
    if (ec && ec != std::errc::no_such_file_or_directory) throw core::errorf("stat {}: {}", root, ec.message());
    return out;
  }
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entryEc;
    if (!it->is_regular_file(entryEc) || it->is_symlink(entryEc)) continue;
    const std::string path = it->path().string();
    if (!paths::equal_fold(paths::base(path), kMainDBFileName)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    out.push_back({.Name = paths::base(paths::dir(path)),
                   .Path = path,
                   .Bytes = static_cast<int64_t>(st.st_size),
                   .ModTime = minuteText(st.st_mtim.tv_sec),
                   .Modified = std::chrono::system_clock::time_point(
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)))});
  }
  // Newest first; copies of the same minute by their exact time.
  std::stable_sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.ModTime != b.ModTime) return a.ModTime > b.ModTime;
    return a.Modified > b.Modified;
  });
  return out;
}

std::string ValidateBackupPath(std::string_view backupRoot, std::string_view path) {
  const std::string given = trimmed(path);
  if (given.empty()) throw core::Error::coded(codes::kBackupPathRequired);
  const std::string rootTrimmed = trimmed(backupRoot);
  if (rootTrimmed.empty()) throw core::Error::coded(codes::kBackupRootRequired);
  const std::string rootAbs = paths::abs(rootTrimmed);
  std::string rootReal = paths::real(rootAbs);
  if (rootReal.empty()) rootReal = rootAbs;
  // A relative path names a file under the root, never one under the
  // server's working folder.
  const std::string abs = given.front() == '/' ? paths::abs(given) : paths::join(rootAbs, given);
  const std::string real = paths::real(abs);
  if (real.empty()) {
    // Nothing there: still tell a path outside from a missing backup.
    if (!inside(abs, rootAbs) && !inside(abs, rootReal)) throw core::Error::coded(codes::kBackupOutsideRoot);
    throw core::Error::coded(codes::kBackupNotFound);
  }
  if (!inside(real, rootReal)) throw core::Error::coded(codes::kBackupOutsideRoot);
  if (!paths::equal_fold(paths::base(abs), kMainDBFileName)) throw core::Error::coded(codes::kBackupNotFound);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw core::Error::coded(codes::kBackupNotFound);
  return real;
}

std::string BackupOutputFolder(std::string_view backupRoot, std::string_view dataDir, std::string_view outDir) {
  const std::string given = trimmed(outDir);
  if (given.empty()) throw core::Error::coded(codes::kFolderAndOutRequired);
  const std::string root = paths::resolved(backupRoot);
  if (root.empty()) throw core::Error("databaseBackupFailed: the backup root cannot be resolved");
  const std::string out = paths::resolved_under(root, given);
  if (out.empty()) throw core::errorf("databaseBackupFailed: the output folder {} cannot be resolved", given);
  if (paths::file_exists(out)) throw core::errorf("databaseBackupFailed: {} is a file", out);
  const std::string data = paths::resolved(dataDir);
  const auto [main, files] = JoinDBPaths(out);
  // A database pair's folder, this installation's or another's: a copy
  // there would take the place of its main database.
  if ((!data.empty() && out == data) || paths::exists(files)) {
    throw core::errorf("databaseBackupFailed: {} holds a database pair", out);
  }
  // Only a copy under the backup root is known to be a backup; any other
  // file of that name is left as it is.
  if (paths::exists(main) && out != root && !paths::inside(out, root)) {
    throw core::errorf("databaseBackupFailed: {} already holds a database file", out);
  }
  return out;
}

void DeleteMainBackup(std::string_view backupRoot, std::string_view path) {
  const std::string file = ValidateBackupPath(backupRoot, path);
  if (::unlink(file.c_str()) != 0) throw core::errorf("remove {}: {}", file, std::strerror(errno));
  // Fails, as wanted, while anything else is left in the folder.
  (void)::rmdir(paths::dir(file).c_str());
}

void WritePendingMainRestore(std::string_view dataDir, std::string_view backupPath, std::string_view preBackupPath) {
  const std::string dir = trimmed(dataDir);
  if (dir.empty()) throw core::Error::coded(codes::kDataDirRequired);
  if (trimmed(backupPath).empty()) throw core::Error::coded(codes::kBackupPathRequired);
  std::string text = "{\"backupPath\":";
  jsonrec::append_string(text, backupPath);
  if (!preBackupPath.empty()) {
    text += ",\"preBackupPath\":";
    jsonrec::append_string(text, preBackupPath);
  }
  text += '}';

  paths::replace_private_file(paths::join(dir, kPendingMainRestoreFileName), text);
}

}  // namespace qorvan::setup

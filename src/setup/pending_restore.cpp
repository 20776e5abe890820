/*
 * Replaces the main database file with a backup, either directly or by applying a record left for
 * the next start. Control runs from the record through the path checks to a copy written beside
 * the target, synced and renamed over it. The record is deleted after the copy has succeeded, so a
 * failed restore can be tried again. The database must not be open meanwhile: a handle opened
 * earlier would go on using the replaced file.
 */
#include "setup/pending_restore.hpp"

#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "installation/json_record.hpp"
#include "installation/paths.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

// Reads errno, so it must be called right after the failing system call.
core::Error sys_error(std::string_view op, const std::string& path) {
  return core::errorf("{} {}: {}", op, path, std::strerror(errno));
}

// Closes its descriptor on scope exit, also when an exception passes. It must not be copied, or
// both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file a restore replaces: the target of a symbolic link, so the link
// itself stays in place.
std::string restore_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // If the link cannot be resolved, the link's own path is returned and the rename then replaces
    // the link.
    if (std::string target = paths::real(path); !target.empty()) return target;
  }
  return path;
}

}  // namespace

void CopyFile(const std::string& src, const std::string& dst_in, const CopyOptions& options) {
  const std::string dst = options.replaceLinkTarget ? restore_target(dst_in) : dst_in;
  // The source is opened first, so a missing one fails before a folder or temporary file is made.
  Fd in;
  in.fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) throw sys_error("open", src);
  paths::mkdir_all(paths::dir(dst));

  static std::atomic<unsigned> counter{0};
  std::string tmp;
  Fd out;
  // O_EXCL refuses a name that is already there, such as a leftover of an earlier process with the
  // same id, and the shared counter moves on: for process 4210, "main.copy-4210-0.tmp" is followed
  // by "main.copy-4210-1.tmp". Errors other than EEXIST end the search at once.
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    tmp = fmt::format("{}.copy-{}-{}.tmp", dst, ::getpid(), counter++);
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0 && errno != EEXIST) throw sys_error("open", tmp);
  }
  if (out.fd < 0) throw sys_error("open", tmp);

  try {
    // The replacement keeps the rights and, where allowed, the owner of the
    // file it replaces, so the database server can still open it.
    struct stat old;
    if (::stat(dst.c_str(), &old) == 0) {
      (void)::fchmod(out.fd, old.st_mode & 07777);
      if (::fchown(out.fd, old.st_uid, old.st_gid) != 0 && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Not fatal: the embedded engine opens it as this user; a database
        // server running as the old owner may not.
        core::log_warn("database restore: {} keeps this process's owner, not the replaced file's ({}:{})", dst,
                       old.st_uid, old.st_gid);
      }
    }
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
      ssize_t n = ::read(in.fd, buf.get(), 1 << 20);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw sys_error("read", src);
      }
      if (n == 0) break;
      ssize_t done = 0;
      // write may take less than it is given: of 1048576 bytes read it may accept 1000000, and the
      // next round sends the other 48576 from that offset.
      while (done < n) {
        ssize_t w = ::write(out.fd, buf.get() + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          throw sys_error("write", tmp);
        }
        done += w;
      }
    }
    // Synced before the rename, or a power cut could leave the database's name on incomplete data.
    if (::fsync(out.fd) != 0) throw sys_error("sync", tmp);
    int fd = out.fd;
    // Cleared before close, so the destructor does not close the number again after a failure,
    // when another thread may already have it.
    out.fd = -1;
    if (::close(fd) != 0) throw sys_error("close", tmp);
    if (options.beforeRename) options.beforeRename(tmp);
    if (::rename(tmp.c_str(), dst.c_str()) != 0) throw sys_error("rename", tmp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Syncing the folder makes the rename itself durable. A failure is ignored because the new file
  // is already in place.
  Fd folder;
  folder.fd = ::open(paths::dir(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd >= 0) (void)::fsync(folder.fd);
}

namespace {

std::string read_file(const std::string& path, bool& missing) {
  missing = false;
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    // Just a file that does not exist counts as missing; an empty one returns "" with missing
    // false and goes on to the decoder.
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    throw sys_error("open", path);
  }
  std::string data;
  std::array<char, 4096> buf;
  for (;;) {
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error("read", path);
    }
    if (n == 0) break;
    data.append(buf.data(), static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

std::optional<PendingMainRestore> ReadPendingMainRestore(std::string_view dataDir) {
  const std::string path = paths::join(trimmed(dataDir), kPendingMainRestoreFileName);
  bool missing = false;
  std::string text = read_file(path, missing);
  if (missing) return std::nullopt;
  PendingMainRestore p;
  const jsonrec::Field fields[] = {
      jsonrec::text_field("backupPath", p.BackupPath),
      jsonrec::text_field("preBackupPath", p.PreBackupPath),
  };
  try {
    jsonrec::decode(text, fields);
  } catch (const core::Error& e) {
    throw core::wrapf(e, "{}: ", path);
  }
  // A blank path throws instead of passing for no record, so ApplyPendingMainRestore stops before
  // it deletes the file.
  if (trimmed(p.BackupPath).empty()) throw core::Error::coded(codes::kBackupPathRequired);
  return p;
}

void RestoreMainDatabase(std::string_view mainPath, std::string_view backupPath) {
  std::string main = trimmed(mainPath);
  std::string backup = trimmed(backupPath);
  if (main.empty() || backup.empty()) throw core::Error::coded(codes::kBackupPathRequired);
  if (!paths::file_exists(backup)) throw core::Error::coded(codes::kBackupNotFound);
  try {
    CopyFile(backup, main);
  } catch (const core::Error& e) {
    throw core::wrapf(e, "databaseRestoreFailed: ");
  }
  // The restored file has its own schema.
  db::forgetEnsures();
}

bool ApplyPendingMainRestore(std::string_view dataDir, std::string_view mainPath) {
  auto pending = ReadPendingMainRestore(dataDir);
  if (!pending) return false;
  std::string target = trimmed(mainPath);
  if (target.empty()) target = JoinDBPaths(dataDir).first;
  // A throw here skips the unlink below. A stop between the two steps merely repeats the same copy
  // at the next start.
  RestoreMainDatabase(target, pending->BackupPath);
  (void)::unlink(paths::join(trimmed(dataDir), kPendingMainRestoreFileName).c_str());
  return true;
}

}  // namespace qorvan::setup

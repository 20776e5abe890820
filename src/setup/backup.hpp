#pragma once
// Copies of the main database (QORVANDB.FDB) in folders under the backup
// root, one folder per copy, and the pending-restore record that puts one
// back at the next start (pending_restore.hpp applies it). The files
// database is not part of these copies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::session {
class PoolSettings;
}

namespace qorvan::setup {

inline constexpr const char* kPreRestoreBackupName = "pre-restore";

// The label as a folder name: a space becomes "-", ASCII letters, digits,
// "-" and "_" stay, everything else goes (other scripts, dots, separators);
// then "-" and "_" are cut from both ends. Empty when nothing survives.
std::string sanitizeBackupLabel(std::string_view label);

// root/<sanitised label>, or root/YYYYMMDD-HHMMSS of now (local time) when
// the label is blank or nothing of it survives.
std::string DefaultBackupDir(std::string_view backupRoot, std::string_view label,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct BackupCopy {
  std::string Path;
  int64_t Bytes = 0;  // 0 when the size cannot be read
};

// A consistent copy of the main database in outDir/QORVANDB.FDB (replacing
// an older copy there). The database is held in backup state (ALTER
// DATABASE BEGIN BACKUP, on an attachment of its own that opener makes)
// while the file is copied, and put back on every way out; the copy, written
// under a temporary name, is marked normal with "nbackup -F" and only then
// renamed, so a failed backup leaves nothing under the name. One backup runs
// at a time in the process; a second waits. ctx bounds the database
// statements. Throws "folderAndOutRequired", "databasePairMissing", the
// folder's creation error, or "databaseBackupFailed: ..." (also when
// outDir's QORVANDB.FDB is the main database itself, or when the database
// cannot be attached, e.g. another process holds it).
BackupCopy BackupMainDatabase(const core::Context& ctx, const session::PoolSettings& opener, std::string_view mainPath,
                              std::string_view outDir);

// Consistent copies, as BackupMainDatabase takes them, of both databases in
// outDir/QORVANDB.FDB and outDir/QORVANDBFILES.FDB, replacing an older pair
// there only when both copies succeeded. Throws "folderAndOutRequired",
// "databasePairMissing", the folder's creation error or
// "databaseBackupFailed: ...".
void BackupDatabasePair(const core::Context& ctx, const session::PoolSettings& opener, std::string_view mainPath,
                        std::string_view filesPath, std::string_view outDir);

// A backup cut short (the process ended while the database was held in
// backup state) leaves the database there for good: every later backup
// fails and the .delta file grows. When the database on db is in backup
// state and no backup runs in this process, ends it, which merges the delta
// back (logged). Run at start, before serving, and before each backup.
// Returns whether it ended one; throws the statements' errors.
bool EndInterruptedBackupState(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// At start: removes the partial copies a killed backup or restore left
// (QORVANDB.FDB.copy-*.tmp and the like, and the pair's .pair-*.tmp) in the
// backup root, at any depth, and in the data folder, then the empty folders
// under the backup root (never the root). Logs what it removed; what cannot
// be removed is logged and left. Returns the number of files removed.
int RemoveInterruptedBackupCopies(std::string_view backupRoot, std::string_view dataDir);

struct BackupEntry {
  std::string Name;  // the folder holding the file
  std::string Path;  // the file
  int64_t Bytes = 0;
  std::string ModTime;  // local "YYYY-MM-DD HH:MM"
  std::chrono::system_clock::time_point Modified;
};

// Every regular file named QORVANDB.FDB (any letter case) at any depth under
// the root, newest first; links are not followed and what cannot be read is
// skipped. A root that does not exist lists empty. Throws
// "backupRootRequired" for a blank root.
std::vector<BackupEntry> ListMainBackups(std::string_view backupRoot);

// The backup file as it lies on disk (absolute, "..", and links resolved;
// a relative path under the backup root) when it is a QORVANDB.FDB file (name in any letter case) inside the
// backup root; paths are compared after resolution and with letter case
// counting. Throws "backupPathRequired", "backupOutsideRoot" or
// "backupNotFound".
std::string ValidateBackupPath(std::string_view backupRoot, std::string_view path);

// The folder a backup writes into, as it lies on disk (links and ".."
// resolved): outDir, a relative one under the backup root. Refused with
// "folderAndOutRequired" when blank and "databaseBackupFailed: ..." when it
// is a file, the data folder or any folder holding a files database (a
// database pair's), or a folder outside the backup root that already holds
// a main database file (no copy of ours).
std::string BackupOutputFolder(std::string_view backupRoot, std::string_view dataDir, std::string_view outDir);

// Deletes a validated backup file and then its folder when that is left
// empty (the root itself when the file lay directly in it). Throws
// ValidateBackupPath's errors or the file's removal error.
void DeleteMainBackup(std::string_view backupRoot, std::string_view path);

// Writes the pending-restore record into the data folder, replacing any
// older one: compact JSON without a final line feed, owner read and write
// only, preBackupPath left out when empty. Throws "dataDirRequired",
// "backupPathRequired" or the write's error.
void WritePendingMainRestore(std::string_view dataDir, std::string_view backupPath, std::string_view preBackupPath);

}  // namespace qorvan::setup

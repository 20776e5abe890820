#pragma once
// The installation's folders and the pending restore of the main database:
// a restore requested while the server had the database open is recorded in
// .pending-main-restore.json in the data folder and applied at the next
// start, before the database is opened. The desktop shell reads and applies
// the same record.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installation/manifest.hpp"

namespace qorvan::setup {

inline constexpr const char* kPendingMainRestoreFileName = ".pending-main-restore.json";

struct PendingMainRestore {
  std::string BackupPath;     // backupPath
  std::string PreBackupPath;  // preBackupPath, information only
};

// Nothing when there is no record; throws on a read or decode error and
// "backupPathRequired" for a record without a backup path.
std::optional<PendingMainRestore> ReadPendingMainRestore(std::string_view dataDir);

struct CopyOptions {
  // A destination that is a symbolic link: true replaces the file it points
  // to (a restore keeps the link), false replaces the link itself.
  bool replaceLinkTarget = true;
  // Runs on the complete, synced temporary file before it is renamed into
  // place; a throw abandons the copy.
  std::function<void(const std::string& tmp)> beforeRename;
};

// Copies source over destination through a temporary file in the
// destination's folder (missing folders made, 0755), synced and then renamed
// into place: a failed copy leaves the destination as it was and is never
// seen under its name. The copy keeps the rights and, where allowed, the
// owner of the file it replaces. Throws core::Error naming the failed step.
void CopyFile(const std::string& source, const std::string& destination, const CopyOptions& options = {});

// Replaces the main database with a copy of the backup. The copy goes to a
// temporary file beside the main database first, so a failed copy leaves the
// database as it was. Throws "backupPathRequired", "backupNotFound" or
// "databaseRestoreFailed: ..." wrapping the cause.
void RestoreMainDatabase(std::string_view mainPath, std::string_view backupPath);

// Applies the pending record, if any, and then deletes it. A blank mainPath
// means the data folder's main file. Returns whether a restore was applied;
// throws on every error, and the record then stays for the next start.
bool ApplyPendingMainRestore(std::string_view dataDir, std::string_view mainPath);

}  // namespace qorvan::setup

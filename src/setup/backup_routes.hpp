#pragma once
// The database routes of the signed-in group: list, make and delete copies
// of the installation's main database and schedule a restore for the next
// start. They serve only a user at the server's machine: a loopback client
// on an embedded session. They work on the installation's own pair, not on
// the session's database.
#include <string>

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

inline constexpr const char* kErrEmbeddedHostOnly = "embeddedHostOnly";

// Throws the coded "embeddedHostOnly" (403) unless the request's session
// connects "embedded"; a request without a session is refused alike.
void denyIfNotEmbeddedHost(const http::Ctx& c);

struct DatabaseBackupContext {
  std::string MainPath;  // the resolution's main path, else the data folder's
  std::string DataDir;
  std::string BackupRoot;
};
// From Resolve and InstallLayout; throws Resolve's error.
DatabaseBackupContext resolveDatabaseBackupContext();

void PostDatabaseBackup(http::Ctx& c);
void GetDatabaseBackups(http::Ctx& c);
void DeleteDatabaseBackup(http::Ctx& c);
void PostDatabaseRestore(http::Ctx& c);

}  // namespace qorvan::setup

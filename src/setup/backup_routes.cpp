#include "setup/backup_routes.hpp"

#include <nlohmann/json.hpp>

#include "core/dsn.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "http/request.hpp"
#include "session/handler_db.hpp"
#include "setup/backup.hpp"
#include "setup/pending_restore.hpp"
#include "installation/local_client.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

using ojson = nlohmann::ordered_json;
using core::text::trimmed;

// Longer than any path the file system takes.
constexpr size_t kMaxBodyText = 4096;

// Every route's first steps: a client at this machine, on an embedded
// session. The route's permission wrapper has run before.
void denyIfNotLocalHost(const http::Ctx& c) {
  denyIfNotLocalDatabaseClient(c);
  denyIfNotEmbeddedHost(c);
}

// The body's object; "invalidBody" when it is not JSON, not an object, or a
// field has the wrong type.
class Body {
 public:
  explicit Body(const http::Ctx& c) {
    std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
    if (!j || !(j->is_object() || j->is_null())) throw core::Error::coded(codes::kInvalidBody);
    if (j->is_object()) j_ = std::move(*j);
  }
  std::string text(const char* key) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return {};
    // A NUL would cut a path short where the system reads it.
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxBodyText ||
        it->get_ref<const std::string&>().find('\0') != std::string::npos) {
      throw core::Error::coded(codes::kInvalidBody);
    }
    return it->get<std::string>();
  }
  bool flag(const char* key) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw core::Error::coded(codes::kInvalidBody);
    return it->get<bool>();
  }

 private:
  nlohmann::json j_ = nlohmann::json::object();
};

DatabaseBackupContext resolveOr(std::string_view route, std::string_view message) {
  try {
    return resolveDatabaseBackupContext();
  } catch (const std::exception& e) {
    core::log_warn("{}: installation not resolved: {}", route, e.what());
    throw core::Error::refusal(500, std::string(message));
  }
}

// The error's code: its text up to the first colon, unless that is the
// first character.
std::string cutText(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(text);
  return std::string(text.substr(0, colon));
}

BackupCopy backupOrRefuse(const http::Ctx& c, const DatabaseBackupContext& dc, const std::string& outDir) {
  const core::Context ctx = core::Context::with_timeout(c.context(), handler::timeoutOf(handler::Timeout::Report));
  try {
    // The resolved folder is what gets written: a link changed later
    // cannot move the copy past the check.
    return BackupMainDatabase(ctx, handler::app(c).pools, dc.MainPath,
                              BackupOutputFolder(dc.BackupRoot, dc.DataDir, outDir));
  } catch (const std::exception& e) {
    const std::string text = core::firebird::MaskDSNPassword(e.what());
    core::log_warn("database backup: {}", text);
    throw core::Error::refusal(400, cutText(text));
  }
}

void replyData(http::Ctx& c, ojson data) {
  c.json_text(200,
              ojson{{"status", "ok"}, {"data", std::move(data)}}.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

}  // namespace

void denyIfNotEmbeddedHost(const http::Ctx& c) {
  if (session::sessionConnectionType(c) != "embedded") throw core::Error::coded(kErrEmbeddedHostOnly);
}

DatabaseBackupContext resolveDatabaseBackupContext() {
  const Resolved r = Resolve();
  const InstallFolders f = InstallLayout(r);
  DatabaseBackupContext dc{trimmed(r.MainPath), f.DataDir, f.BackupDir};
  if (dc.MainPath.empty()) dc.MainPath = JoinDBPaths(f.DataDir).first;
  return dc;
}

void PostDatabaseBackup(http::Ctx& c) {
  denyIfNotLocalHost(c);
  const Body body(c);
  const std::string outDir = trimmed(body.text("outDir"));
  const std::string label = body.text("label");
  const DatabaseBackupContext dc = resolveOr("database backup", "databaseBackupFailed");
  const BackupCopy copy = backupOrRefuse(c, dc, outDir.empty() ? DefaultBackupDir(dc.BackupRoot, label) : outDir);
  replyData(c, ojson{{"path", copy.Path}, {"bytes", copy.Bytes}});
}

void GetDatabaseBackups(http::Ctx& c) {
  denyIfNotLocalHost(c);
  const DatabaseBackupContext dc = resolveOr("database backups", "dataError");
  std::vector<BackupEntry> list;
  try {
    list = ListMainBackups(dc.BackupRoot);
  } catch (const std::exception& e) {
    core::log_warn("database backups: listing failed: {}", e.what());
    throw core::Error::refusal(codes::kDataErrorAt500);
  }
  ojson items = nullptr;  // null, not [], without a backup
  for (const BackupEntry& b : list) {
    items.push_back(ojson{{"name", b.Name}, {"path", b.Path}, {"bytes", b.Bytes}, {"modTime", b.ModTime}});
  }
  replyData(c, ojson{{"mainDatabase", dc.MainPath}, {"backupRoot", dc.BackupRoot}, {"items", std::move(items)}});
}

void DeleteDatabaseBackup(http::Ctx& c) {
  denyIfNotLocalHost(c);
  const Body body(c);
  const std::string path = body.text("path");
  const DatabaseBackupContext dc = resolveOr("database backup delete", "dataError");
  try {
    DeleteMainBackup(dc.BackupRoot, path);
  } catch (const std::exception& e) {
    throw core::Error::refusal(400, e.what());
  }
  replyData(c, ojson{{"path", path}});
}

void PostDatabaseRestore(http::Ctx& c) {
  denyIfNotLocalHost(c);
  const Body body(c);
  const std::string backupPath = body.text("backupPath");
  const bool preBackup = body.flag("preBackup");
  const DatabaseBackupContext dc = resolveOr("database restore", "databaseRestoreFailed");
  std::string backupFile;
  try {
    backupFile = ValidateBackupPath(dc.BackupRoot, backupPath);
  } catch (const std::exception& e) {
    throw core::Error::refusal(400, e.what());
  }

  std::string preBackupPath;
  if (preBackup) {
    const std::string preDir = DefaultBackupDir(dc.BackupRoot, kPreRestoreBackupName);
    // The safety copy would replace the very copy that is to be restored.
    if (paths::real(paths::join(preDir, kMainDBFileName)) == backupFile) {
      throw core::Error::refusal(codes::kDatabaseBackupFailed);
    }
    preBackupPath = backupOrRefuse(c, dc, preDir).Path;
  }

  bool pending = false;
  try {
    pending = ReadPendingMainRestore(dc.DataDir).has_value();
  } catch (const std::exception& e) {
    core::log_warn("database restore: unreadable pending record, writing a new one: {}", e.what());
  }
  if (pending) throw core::Error::coded(codes::kRestorePending);
  try {
    // The record names the checked file as it lies on disk: a relative or
    // linked path could name another file by the next start.
    WritePendingMainRestore(dc.DataDir, backupFile, preBackupPath);
  } catch (const std::exception& e) {
    core::log_warn("database restore: pending record not written: {}", e.what());
    throw core::Error::refusal(codes::kDatabaseRestoreFailed);
  }
  replyData(c, ojson{{"needsRestart", true}, {"preBackupPath", preBackupPath}, {"pendingBackupPath", backupPath}});
}

}  // namespace qorvan::setup

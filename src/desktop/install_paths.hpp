#pragma once
// The desktop shell's reading and writing of install.json, the folders it
// searches, and the environment it hands to a server it starts. Nothing here
// fails loudly: what cannot be read or found is simply not there.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "installation/manifest.hpp"

namespace qorvan::desktop {

inline constexpr const char* kSQLInitFile = "QorvanDB-init.sql";
inline constexpr const char* kReportEngineMark = "server.js";
inline constexpr const char* kNodeExecutable = "node";

// Where the shell runs from; tests name temporary folders instead.
struct Locations {
  std::string exeDir;  // folder of the running executable, "" when unknown
  std::string cwd;     // the current folder, "" when unknown
};
Locations currentLocations();

// The record as the desktop keeps it: the shared record, whose pool fields
// the desktop neither reads nor changes, and those two keys exactly as the
// file had them (null: absent).
struct DesktopManifest {
  setup::Manifest record;
  nlohmann::json poolMaxOpenConns;
  nlohmann::json poolMaxIdleConns;
};

struct ManifestFound {
  DesktopManifest manifest;
  std::string path;
};

// The executable's folder and four ancestors, then folder and four
// ancestors (when not blank), then the current folder and four ancestors;
// absolute, each once.
std::vector<std::string> manifestSearchDirs(const Locations& at, const std::string& folder);
// The first install.json of the search folders that reads and decodes, with
// its defaults filled in.
std::optional<ManifestFound> readInstallManifest(const Locations& at, const std::string& folder);
void enrichInstallManifestDefaults(setup::Manifest& m);
// (main, files): the stored pair, or the pair in systemFolder when main is
// empty.
std::pair<std::string, std::string> manifestDatabasePaths(const setup::Manifest& m);
bool databasesExist(const std::string& main, const std::string& files);
// The folder holding .pending-main-restore.json and the main database.
std::pair<std::string, std::string> resolveDataDirAndMainDB(const Locations& at, const std::string& workDir);
// The file with two-space indentation and no final line break; version and
// the pool keys as read. Throws core::Error.
std::string encodeInstallManifest(const DesktopManifest& m);
void writeInstallManifest(const std::string& path, const DesktopManifest& m);

struct BackendPaths {
  std::string main, files;
  std::vector<std::string> extra;  // "NAME=value"
};
BackendPaths resolveBackendDatabasePaths(const Locations& at, const std::string& folder);
std::pair<std::string, std::string> resolvePackagedDatabasePaths(const std::string& folder);
struct ToolPaths {
  std::string sql, reportEngine, node;
};
ToolPaths discoverPackagedToolPaths(const Locations& at, const std::string& root);

// The shell's own environment with the installation's entries appended
// (later entries win), and QORVAN_SETUP_MODE=1 when needsSetupMode.
std::vector<std::string> backendEnv(const Locations& at, const std::string& workDir);
bool needsSetupMode(const Locations& at, const std::string& workDir);

void appendInstallPathEnv(std::vector<std::string>& env, const std::string& key, const std::string& folder);
// The node folder first on PATH: appended to an entry already in the list,
// else before the shell's own PATH.
void appendNodePathEnv(std::vector<std::string>& env, const std::string& nodeDir);
bool envHasKey(const std::vector<std::string>& env, const std::string& key);

}  // namespace qorvan::desktop

#pragma once
// The installation manifest install.json and the resolution that finds it and
// the installation's database pair. The desktop shell and the installation
// tool read and write the same file, so its format is fixed: keys in the
// field order below, two-space indentation, no final line break.
//
// Errors are thrown as core::Error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvan::setup {

inline constexpr const char* kMainDBFileName = "QORVANDB.FDB";
inline constexpr const char* kFilesDBFileName = "QORVANDBFILES.FDB";
inline constexpr const char* kManifestFileName = "install.json";
// Text of the error of FindExistingManifestFile; routes answer it as a 400.
inline constexpr const char* kErrInstallManifestNotFound = "installManifestNotFound";

// One field per key of install.json, in the file's key order. Texts are left
// out of the file when empty, integers when 0, deploymentRoleChosen when
// false; version and the three marks are always written.
struct Manifest {
  int64_t Version = 0;                 // version
  std::string ProductVersion;          // productVersion
  std::string InstallDir;              // installDir
  std::string SystemFolder;            // systemFolder
  std::string MainDatabase;            // mainDatabase
  std::string FilesDatabase;           // filesDatabase
  std::string ConnectionType;          // connectionType: "embedded", "server", "client"
  std::string APIHost;                 // apiHost
  int64_t APIPort = 0;                 // apiPort
  std::string FirebirdHost;            // firebirdHost
  std::string IsqlPath;                // isqlPath
  std::string SQLDir;                  // sqlDir
  std::string ReportEngineRoot;        // reportEngineRoot
  std::string InstallMode;             // installMode
  bool DBReady = false;                // dbReady
  bool OnboardingPending = false;      // onboardingPending
  bool FirstRunPending = false;        // firstRunPending
  std::string OnboardingToken;         // onboardingToken
  std::string DeploymentRole;          // deploymentRole: "local", "main", "sub"
  bool DeploymentRoleChosen = false;   // deploymentRoleChosen
  std::string DeploymentRoleChosenAt;  // deploymentRoleChosenAt
  int64_t PoolMaxOpenConns = 0;        // poolMaxOpenConns
  int64_t PoolMaxIdleConns = 0;        // poolMaxIdleConns

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The outcome of Resolve. Database paths are absolute.
struct Resolved {
  std::string ManifestPath;  // "" when no manifest was found
  std::optional<::qorvan::setup::Manifest> Manifest;
  std::string MainPath;
  std::string FilesPath;
  std::string SystemFolder;
};

// The JSON text WriteFile stores (version 0 written as 1).
std::string EncodeManifest(const Manifest& m);
// Decodes install.json text: keys without regard to letter case, unknown keys
// ignored, null leaves a field empty. Throws on invalid JSON or a value of
// the wrong type.
Manifest DecodeManifest(std::string_view text);

// Throws on a missing or unreadable file or invalid content.
Manifest ReadFile(const std::string& path);
// Creates the folder and writes the whole file, readable and writable by
// its owner only (an existing file is narrowed to that first): it holds the
// onboarding token.
void WriteFile(const std::string& path, const Manifest& m);
// At start: narrows an existing manifest that others may read to owner
// only, logged. Returns whether it did.
bool KeepManifestPrivate(const std::string& path);

// The installation's search folders and the wider list used for manifests.
std::vector<std::string> searchDirs();
std::vector<std::string> manifestSearchDirs();

// Path of the first install.json in the manifest search folders; throws
// core::Error(kErrInstallManifestNotFound) when there is none.
std::string FindExistingManifestFile();

// The folder trimmed and its trailing separators cut, joined with the two
// file names of the pair: (main, files).
std::pair<std::string, std::string> JoinDBPaths(std::string_view folder);

// Finds the manifest and the database pair. Throws only when a path cannot be
// made absolute.
Resolved Resolve();
// Only the pair's paths of Resolve, without reading any manifest when the pair
// does not come from one (the health route asks this on every request).
std::pair<std::string, std::string> ResolveDatabasePaths();

// Both paths name existing files that are not folders.
bool DatabasesReady(const std::string& mainPath, const std::string& filesPath);
// QORVAN_SETUP_MODE is "1" after trimming.
bool SetupModeForced();
// SetupModeForced, or the pair is not ready.
bool NeedsSetupMode(const Resolved& r);
bool NeedsSetupMode(const std::string& mainPath, const std::string& filesPath);

// Throws "setup.onboardingTokenInvalid" or a read error.
void ValidateOnboardingToken(std::string_view manifestPath, std::string_view token);
void MarkFirstRunComplete(std::string_view manifestPath);
void MarkOnboardingPending(std::string_view manifestPath, bool pending);

// Changes m in memory (the caller writes it); throws
// "setup.deploymentRoleInvalid" and leaves m unchanged for another role.
void ApplyDeploymentRoleChoice(Manifest& m, std::string_view role, std::string_view apiHost);
std::string ConnectionTypeForDeploymentRole(std::string_view role);
// Completes the role fields of a record read from disk.
void EnsureDeploymentFields(Manifest& m);

// Local time now as RFC 3339 with its offset, whole seconds.
std::string nowRFC3339Local();

// The installation's folders: the install folder, the data folder (the
// pair's) and the backup root ("backup" in the install folder).
struct InstallFolders {
  std::string InstallDir;
  std::string DataDir;
  std::string BackupDir;  // "backup" in the install folder
};

// Uses only the manifest's installDir, MainPath and SystemFolder.
InstallFolders InstallLayout(const Resolved& r);

}  // namespace qorvan::setup

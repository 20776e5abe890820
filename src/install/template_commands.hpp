#pragma once
// The template database commands: seed-template-db turns a pair into a
// template in place, warmup-dev-schemas brings a development pair to the
// current schema, sync-template-from-dev rebuilds the template pair from a
// development pair's metadata (no rows) with gbak.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "install/tool.hpp"
#include "setup/folder_probe.hpp"
#include "install/codes.hpp"

namespace qorvan::install {

inline constexpr const char* kErrDatabasePairMissing = "databasePairMissing";
inline constexpr const char* kErrDevDatabaseMissing = "devDatabaseMissing";
inline constexpr const char* kErrGbakNotFound = "gbakNotFound";
inline constexpr const char* kErrDatabasePathRequired = "databasePathRequired";
inline constexpr const char* kErrTemplatePairMissing = "templatePairMissing";
inline constexpr const char* kDefaultToolHost = "127.0.0.1/3050";

void runSeedTemplateDB(Tool& t, const Args& args);
void runWarmupDevSchemas(Tool& t, const Args& args);
void runSyncTemplateFromDev(Tool& t, const Args& args);

struct RebuildOptions {
  std::string DevFolder;
  std::string OutFolder;
  std::string Host;  // blank: "127.0.0.1/3050"
  std::string User;  // blank user or password: the configured login
  std::string Password;
  std::string GbakPath;  // blank: searched
};

struct CloneMetadataOptions {
  std::string SrcPath;
  std::string DestPath;
  std::string Host;
  std::string User;
  std::string Password;
  std::string GbakPath;
  std::string WorkDir;  // blank: the system's temporary folder
};

// The explicit path when it names a file (else "gbakNotFound", nothing else
// tried); QORVAN_GBAK when it names a file; gbak.exe, then gbak on the PATH;
// the usual Windows folders; else "gbakNotFound".
std::string resolveGbak(const std::string& explicitPath);
// gbak with the arguments; the login travels in its environment (ISC_USER,
// ISC_PASSWORD), never on its command line. Failure: the trimmed output, or
// the process failure when it printed nothing.
void runGbak(Machine& m, const std::string& gbak, const std::string& user, const std::string& password,
             const std::vector<std::string>& args);
// gbak's metadata backup of the source and its restore as the destination.
void CloneDatabaseMetadata(Machine& m, const CloneMetadataOptions& o);
// The development pair's metadata into the output folder (an empty files
// database when the development folder has none); the output's probe, mode
// "legacy".
setup::ProbeResult CloneTemplateSchemaFromDev(Machine& m, const RebuildOptions& o);
// Warm-up of the development pair, the clone, its warm-up, the users
// cleared, the default bootstrap and the operational check.
setup::ProbeResult RebuildFromDev(const core::Context& ctx, Machine& m, const RebuildOptions& o);
// The warm-up of a development pair.
void WarmupSchemaSources(const core::Context& ctx, Machine& m, const std::string& devFolder);

// ".template-schema-source.json" in the output folder: the development main
// file's path, modification time and size, and the time of writing.
void writeTemplateSchemaSource(const std::string& outFolder, const std::string& devMainPath);

}  // namespace qorvan::install

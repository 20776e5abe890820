#pragma once
// A new installation from the prepared template pair: both files copied into
// an empty data folder, the Firebird server readied for them, and the copy
// checked as ready for daily use.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "setup/firebird_tools.hpp"
#include "setup/folder_probe.hpp"

namespace qorvan::session {
class PoolSettings;
}

namespace qorvan::setup {

// A template file shorter than this is no database.
inline constexpr int64_t kTemplateMinBytes = 524288;

struct DeployTemplateOptions {
  std::string Folder;       // the data folder
  std::string TemplateDir;  // holds QORVANDB.FDB and QORVANDBFILES.FDB
  std::string IsqlPath;     // blank: searched
  std::string ServiceName;  // blank: searched
  bool Force = false;       // replace a complete pair
};

// A failed deployment, with the latest probe of the data folder.
class DeployTemplateError : public core::Error {
 public:
  DeployTemplateError(ProbeResult probe, const core::Error& cause) : core::Error("", cause), probe_(std::move(probe)) {}
  const ProbeResult& probe() const { return probe_; }
  QORVAN_ERROR_CLONE(DeployTemplateError)

 private:
  ProbeResult probe_;
};

// Throws "notAFile", "tooSmall: <bytes>" or the file system's error.
void validateTemplateFDB(const std::string& path);

// The source copied over the destination through a temporary file (missing
// folders made); the Firebird server's group may write the copy.
void copyDatabaseFile(const std::string& source, const std::string& destination);

// Returns the folder's probe with both files, "legacy" and
// "setup.deployedOk". Throws DeployTemplateError wrapping "folderNotEmpty",
// "templateDirRequired", "templateMainMissing: ...", "templateFilesMissing:
// ...", "copyMainFailed: ...", "copyFilesFailed: ..." (the main copy
// removed), "deployedDbInvalid: ..." (both copies removed) or the probe's
// and the Firebird preparation's errors.
ProbeResult DeployTemplateDatabases(FirebirdMachine& m, const session::PoolSettings& opener,
                                    const DeployTemplateOptions& o);

}  // namespace qorvan::setup

#pragma once
// What a folder holds of the database pair, from the file system alone:
// "new" (neither file), "partial" (one) or "legacy" (both).
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include "setup/codes.hpp"

namespace qorvan::setup {

inline constexpr const char* kErrFolderRequired = "folderRequired";
inline constexpr const char* kErrInstallDirRequired = "installDirRequired";

struct ProbeResult {
  std::string Folder;
  std::string MainPath;
  std::string FilesPath;
  bool MainExists = false;
  bool FilesExists = false;
  std::string Mode;         // "new", "partial", "legacy"
  std::string MessageCode;  // "setup.newFolder", "setup.partialPair", "setup.legacyDetected", "setup.createdOk"

  // Both files present, "legacy", with the message code of the operation
  // that made the pair.
  ProbeResult& markComplete(std::string messageCode);

  // Every key, in the field order above.
  nlohmann::ordered_json toJSON() const;
};

// Throws core::Error "folderRequired" for a blank folder.
ProbeResult ProbeFolder(std::string_view folder);
// The pair in the install root's data folder, else directly in the root
// (older installations), else the data folder's result. Throws
// "installDirRequired" for a blank root.
ProbeResult ProbeInstallRoot(std::string_view installRoot);

}  // namespace qorvan::setup

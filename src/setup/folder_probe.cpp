#include "setup/folder_probe.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

void setMode(ProbeResult& r) {
  if (r.MainExists && r.FilesExists) {
    r.Mode = "legacy";
    r.MessageCode = "setup.legacyDetected";
  } else if (r.MainExists || r.FilesExists) {
    r.Mode = "partial";
    r.MessageCode = "setup.partialPair";
  } else {
    r.Mode = "new";
    r.MessageCode = "setup.newFolder";
  }
}

}  // namespace

ProbeResult& ProbeResult::markComplete(std::string messageCode) {
  MainExists = true;
  FilesExists = true;
  Mode = "legacy";
  MessageCode = std::move(messageCode);
  return *this;
}

nlohmann::ordered_json ProbeResult::toJSON() const {
  nlohmann::ordered_json j;
  j["folder"] = Folder;
  j["mainPath"] = MainPath;
  j["filesPath"] = FilesPath;
  j["mainExists"] = MainExists;
  j["filesExists"] = FilesExists;
  j["mode"] = Mode;
  j["messageCode"] = MessageCode;
  return j;
}

ProbeResult ProbeFolder(std::string_view folder) {
  ProbeResult r;
  r.Folder = core::text::trimmed(folder);
  if (r.Folder.empty()) throw core::Error(kErrFolderRequired);
  std::tie(r.MainPath, r.FilesPath) = JoinDBPaths(r.Folder);
  r.MainExists = paths::file_exists(r.MainPath);
  r.FilesExists = paths::file_exists(r.FilesPath);
  setMode(r);
  return r;
}

ProbeResult ProbeInstallRoot(std::string_view installRoot) {
  const std::string root = core::text::trimmed(installRoot);
  if (root.empty()) throw core::Error(kErrInstallDirRequired);
  ProbeResult data = ProbeFolder(paths::join(root, "data"));
  if (data.Mode == "legacy") return data;
  ProbeResult inRoot = ProbeFolder(root);
  if (inRoot.Mode == "legacy") return inRoot;
  return data;
}

}  // namespace qorvan::setup

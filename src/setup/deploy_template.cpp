/*
 * Checks run first and changes after: the folder and both templates are examined before an old
 * pair is removed or anything is copied. The server is then readied, and opening the new pair is
 * the last test before success is reported. Failures leave as DeployTemplateError, which carries
 * the probe held at that moment.
 */
#include "setup/deploy_template.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"
#include "setup/firebird_prepare.hpp"
#include "setup/firebird_server_mode.hpp"
#include "setup/pending_restore.hpp"
#include "installation/manifest.hpp"
#include "installation/operational_db_probe.hpp"
#include "installation/paths.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

// The result is ignored, so removing an absent file is no error. Where it matters, the caller
// probes the folder again.
void removeFile(const std::string& path) { (void)::unlink(path.c_str()); }

}  // namespace

void validateTemplateFDB(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw core::errorf("stat {}: {}", path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw core::Error::coded(codes::kNotAFile);
  // The limit itself passes: 524288 bytes is accepted, 524287 is refused with "tooSmall: 524287".
  if (st.st_size < kTemplateMinBytes) throw core::errorf("tooSmall: {}", static_cast<int64_t>(st.st_size));
}

void copyDatabaseFile(const std::string& source, const std::string& destination) {
  // The rights are set on the temporary file, so the copy already has them when it appears under
  // its final name. A mode of 0600 becomes 0660; the other permission bits stay.
  CopyFile(source, destination, {.replaceLinkTarget = false, .beforeRename = [](const std::string& tmp) {
                                   // Files made in the prepared folder belong to the server's group.
                                   struct stat st;
                                   if (::stat(tmp.c_str(), &st) == 0) {
                                     (void)::chmod(tmp.c_str(), (st.st_mode & 07777) | S_IRGRP | S_IWGRP);
                                   }
                                 }});
}

ProbeResult DeployTemplateDatabases(FirebirdMachine& m, const session::PoolSettings& opener,
                                    const DeployTemplateOptions& o) {
  ProbeResult probe;
  // Captures the probe by reference, so a later failure reports the second probe if the folder was
  // probed again.
  auto fail = [&probe](const core::Error& e) { return DeployTemplateError(probe, e); };
  try {
    probe = ProbeFolder(o.Folder);
  } catch (const core::Error& e) {
    throw fail(e);
  }
  // Force replaces only a complete pair. A folder in any mode other than "new" or "legacy" is
  // refused even with it.
  const bool replace = probe.Mode == "legacy" && o.Force;
  if (probe.Mode != "new" && !replace) throw fail(core::Error::coded(codes::kFolderNotEmpty));

  const std::string templateDir = core::text::trimmed(o.TemplateDir);
  if (templateDir.empty()) throw fail(core::Error::coded(codes::kTemplateDirRequired));
  const std::string templateMain = paths::join(templateDir, kMainDBFileName);
  const std::string templateFiles = paths::join(templateDir, kFilesDBFileName);
  try {
    validateTemplateFDB(templateMain);
  } catch (const core::Error& e) {
    throw fail(core::wrapf(e, "templateMainMissing: "));
  }
  try {
    validateTemplateFDB(templateFiles);
  } catch (const core::Error& e) {
    throw fail(core::wrapf(e, "templateFilesMissing: "));
  }

  try {
    if (replace) {
      removeFile(probe.MainPath);
      removeFile(probe.FilesPath);
      // Proves the removal worked: a file that could not be deleted shows up here as
      // "folderNotEmpty" instead of being copied over.
      probe = ProbeFolder(o.Folder);
      if (probe.Mode != "new") throw core::Error::coded(codes::kFolderNotEmpty);
    }
    prepareDataFolderForFirebird(m, probe.Folder);
    try {
      copyDatabaseFile(templateMain, probe.MainPath);
    } catch (const core::Error& e) {
      throw core::wrapf(e, "copyMainFailed: ");
    }
    try {
      copyDatabaseFile(templateFiles, probe.FilesPath);
    } catch (const core::Error& e) {
      // Without this a lone main file would stay, and the next attempt would not find a "new"
      // folder.
      removeFile(probe.MainPath);
      throw core::wrapf(e, "copyFilesFailed: ");
    }
    // The service must run before its mode and authentication are set, and all three precede the
    // probe, which opens the copies through that server.
    ensureFirebirdServiceRunning(m, o.ServiceName);
    EnsureFirebirdServerModeSuper(m, o.IsqlPath, o.ServiceName);
    ConfigureFirebirdWireAuth(m, o.IsqlPath, o.ServiceName);
    try {
      ProbeOperationalReady(opener, probe.MainPath, probe.FilesPath);
    } catch (const core::Error& e) {
      removeFile(probe.MainPath);
      removeFile(probe.FilesPath);
      throw core::wrapf(e, "deployedDbInvalid: ");
    }
  } catch (const DeployTemplateError&) {
    throw;
  } catch (const core::Error& e) {
    throw fail(e);
  }
  return probe.markComplete("setup.deployedOk");
}

}  // namespace qorvan::setup

/*
 * Finds the one folder certificates may lie in and resolves a given path against it, refusing what
 * falls outside.
 */
#include "installation/eta_certificates.hpp"

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"
#include "installation/codes.hpp"

namespace qorvan::setup {

std::string etaCertificateFolder() {
  // The variable wins over the installation, which is consulted only when it is blank.
  std::string folder(core::text::trim_space(core::env::get(kEtaCertDirEnv)));
  if (folder.empty()) {
    try {
      const std::string system = Resolve().SystemFolder;
      if (!core::text::trim_space(system).empty()) folder = paths::join(system, "certs");
    } catch (const std::exception&) {
      // No installation to take the folder from: no file is allowed.
    }
  }
  return folder.empty() ? std::string() : paths::resolved(folder);
}

std::string resolveEtaCertificatePath(std::string_view value) {
  const std::string folder = etaCertificateFolder();
  std::string v(core::text::trim_space(value));
  // Backslashes become slashes first, so "sub\a.p12" is split into folder and file.
  for (char& c : v) {
    if (c == '\\') c = '/';
  }
  if (folder.empty() || v.empty()) throw core::Error::coded(codes::kInvalidCertificatePath);
  // Resolving comes before the inside test: "../a.p12" becomes a path beside the folder and is
  // refused.
  const std::string file = paths::resolved(v.front() == '/' ? v : folder + "/" + v);
  if (file.empty() || !paths::inside(file, folder)) throw core::Error::coded(codes::kInvalidCertificatePath);
  return file;
}

}  // namespace qorvan::setup

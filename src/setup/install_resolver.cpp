#include "setup/install_resolver.hpp"

#include "core/config.hpp"
#include "installation/manifest.hpp"

namespace qorvan::setup {

void RegisterInstallResolver() {
  // Only the pair is wanted; it is the same with or without the manifest.
  core::config::SetInstallMainPathResolver([] { return ResolveDatabasePaths().first; });
}

}  // namespace qorvan::setup

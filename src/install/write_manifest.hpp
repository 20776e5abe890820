#pragma once
// The write-manifest command: install.json for the server and the desktop
// shell, whether onboarding or the first run is still owed (with the
// onboarding token when one is), and an upgrade's carried-over machine
// choices.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/tool.hpp"
#include "installation/manifest.hpp"

namespace qorvan::session {
class PoolSettings;
}

namespace qorvan::install {

// The install root used when --install-dir is blank.
std::string DefaultInstallDir();

// 24 random bytes, URL-safe base64 without padding (32 characters). The
// random source's error is passed on unchanged.
std::string GenerateOnboardingToken();

// next with the machine choices of the previous record carried over (texts
// trimmed): connection type, API host, Firebird host, isql path and role when
// not blank; API port and pool limits when above 0; the chosen-role mark with
// its time; the pair and its folder when the previous main database still
// exists. No previous record: next unchanged.
setup::Manifest MergeUpgradeManifest(setup::Manifest next, const std::optional<setup::Manifest>& existing);

// The flag when it is a port (1 to 65535), else SERVER_PORT when it is one,
// else 8080.
int64_t resolveManifestAPIPort(int64_t flag);

struct InstallDBState {
  bool onboardingComplete = false;
  bool firstRunComplete = false;
};

// Points QORVAN_DATABASE and QORVAN_FILES_DATABASE of this process at the
// pair, connects as the configuration says (with opener's connection type)
// and reads both marks within 30 seconds; the connection is closed on every
// way out. Throws the first failure.
InstallDBState InstallDBFlags(const session::PoolSettings& opener, std::string_view mainPath,
                              std::string_view filesPath);

void runWriteManifest(Tool& t, const Args& args);

}  // namespace qorvan::install

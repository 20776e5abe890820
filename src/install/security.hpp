#pragma once
// The Defender and firewall exception script shipped with the installation:
// verify-security, repair-security and security-status run it with the
// action "Verify", "Apply" or "Status". On Linux the script runs under pwsh
// (PowerShell), when installed.
#include <string>
#include <string_view>

#include "install/tool.hpp"

namespace qorvan::install {

inline constexpr const char* kSecurityScriptName = "Set-QorvanSecurityExceptions.ps1";
inline constexpr const char* kPowerShell = "pwsh";

// The script in the folder scripts, then tools, then the install folder
// itself; "" when it is in none.
std::string resolveSecurityScript(const std::string& installDir);

// Throws "security: --install-dir or QORVAN_INSTALL_DIR required",
// "security: Set-QorvanSecurityExceptions.ps1 not found for install-dir
// <dir>", "security <action> exit <n>: <output>" or the start error.
void runSecurityExceptions(Tool& t, const std::string& action, const Args& args);

}  // namespace qorvan::install

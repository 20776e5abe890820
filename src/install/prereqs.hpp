#pragma once
// The machine checks of check-prereqs: the full set before installation and
// the lighter after-setup set.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "install/tool.hpp"

namespace qorvan::install {

struct Check {
  std::string Name;
  bool OK = false;
  std::string Message;  // left out of JSON when empty

  nlohmann::ordered_json toJSON() const;
};

inline constexpr uint64_t kFullSetFreeBytes = 2147483648ULL;  // 2 GiB
inline constexpr uint64_t kInstallFreeBytes = 524288000ULL;   // 500 MiB
// The C++ runtime the programs need, and the desktop's web view.
inline constexpr const char* kCppRuntimeLibrary = "libstdc++.so.6";
inline constexpr const char* kWebViewLibrary = "libwebkit2gtk-4.1.so.0";

// os, admin, disk, vcRuntime, webView2, firebird.
std::vector<Check> fullChecks(platform::MachineChecks& machine, const std::string& path);
// firebird, disk, dataWritable (the folder "data" under path).
std::vector<Check> installChecks(platform::MachineChecks& machine, const std::string& path);

// Creates the folder and writes and deletes a small file in it.
bool canWriteDir(std::string_view folder);

void runCheckPrereqs(Tool& t, const Args& args);

}  // namespace qorvan::install

#include "printing/report_engine.hpp"

#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "core/env.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace qorvan::printing::reportengine {
namespace fs = std::filesystem;
namespace {

bool hasCLI(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "cli.js", ec);
}

// A folder holding cli.js: "report-engine" under dir, or dir itself.
std::string findUpFrom(fs::path dir) {
  for (int i = 0; i <= 12 && !dir.empty(); ++i) {
    if (hasCLI(dir / "report-engine")) return (dir / "report-engine").string();
    if (hasCLI(dir)) return dir.string();
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return {};
}

std::string programDir() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.parent_path().string();
}

}  // namespace

Status Probe() {
  Status s;
  std::string root(core::text::trim_space(core::env::get("QORVAN_REPORT_ENGINE_ROOT")));
  if (root.empty() || !hasCLI(root)) {
    std::error_code ec;
    root = findUpFrom(fs::current_path(ec));
    if (root.empty()) {
      std::string pd = programDir();
      if (!pd.empty()) root = findUpFrom(pd);
    }
  }
  if (root.empty()) {
    s.Error = "report-engine root not found";
    return s;
  }
  s.Root = root;
  std::error_code ec;
  if (!hasCLI(root)) {
    s.Error = "cli.js missing under report-engine root";
    return s;
  }
  if (!fs::is_directory(fs::path(root) / "node_modules", ec)) {
    s.Error = "run npm install in report-engine/";
    return s;
  }
  auto r = platform::runProcess({"node", "--version"}, std::chrono::seconds(10));
  if (!r.started || r.timed_out || r.exit_code != 0) {
    s.Error = "node not available: " + (r.error.empty() ? std::string(core::text::trim_space(r.output)) : r.error);
    return s;
  }
  s.NodeExecutable = "node";
  s.NodeVersion = std::string(core::text::trim_space(r.output));
  s.OK = true;
  return s;
}

void PrewarmDaemon() {}

}  // namespace qorvan::printing::reportengine

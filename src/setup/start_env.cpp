#include "setup/start_env.hpp"

#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

constexpr const char* kReportEngineFolder = "report-engine";
// The bundled runtime's file name on this platform.
constexpr const char* kNodeExecutable = "node";
constexpr char kPathListSeparator = ':';

}  // namespace

bool reportEngineCLIOK(std::string_view folder) {
  std::string f = trimmed(folder);
  return !f.empty() && paths::file_exists(paths::join(f, "cli.js"));
}

std::string DiscoverReportEngineRoot(const Resolved& r) {
  std::vector<std::string> candidates;
  candidates.push_back(core::env::trimmed("QORVAN_REPORT_ENGINE_ROOT"));
  if (r.Manifest) {
    candidates.push_back(trimmed(r.Manifest->ReportEngineRoot));
    std::string install = trimmed(r.Manifest->InstallDir);
    if (!install.empty()) candidates.push_back(paths::join(install, kReportEngineFolder));
  }
  for (const auto& folder : searchDirs()) candidates.push_back(paths::join(folder, kReportEngineFolder));
  for (const auto& c : candidates) {
    if (reportEngineCLIOK(c)) return paths::clean(c);
  }
  return {};
}

void RepairReportEngineRootManifest(Resolved& r, const std::string& root) {
  if (!r.Manifest || r.ManifestPath.empty() || root.empty()) return;
  std::string current = trimmed(r.Manifest->ReportEngineRoot);
  if (!current.empty() && paths::equal_fold(paths::clean(current), paths::clean(root))) return;
  Manifest copy = *r.Manifest;
  copy.ReportEngineRoot = root;
  if (copy.InstallDir.empty()) copy.InstallDir = paths::dir(paths::clean(root));
  try {
    WriteFile(r.ManifestPath, copy);
  } catch (const core::Error&) {
    return;
  }
  r.Manifest->ReportEngineRoot = root;
}

void prependBundledNodeToPath(const Resolved& r) {
  std::vector<std::string> raw;
  if (r.Manifest) {
    raw.push_back(r.Manifest->InstallDir);
    std::string root = trimmed(r.Manifest->ReportEngineRoot);
    if (!root.empty()) raw.push_back(paths::dir(paths::clean(root)));
  }
  std::string env_root = core::env::trimmed("QORVAN_REPORT_ENGINE_ROOT");
  if (!env_root.empty()) raw.push_back(paths::dir(paths::clean(env_root)));
  for (auto& folder : searchDirs()) raw.push_back(std::move(folder));

  std::vector<std::string> seen;
  std::string node_dir;
  for (const auto& c : raw) {
    std::string t = trimmed(c);
    if (t.empty()) continue;
    std::string a = paths::abs_or_empty(t);
    if (a.empty()) continue;
    bool repeat = false;
    for (const auto& s : seen) repeat = repeat || s == a;
    if (repeat) continue;
    seen.push_back(a);
    std::string nd = paths::join(a, "node");
    if (paths::file_exists(paths::join(nd, kNodeExecutable))) {
      node_dir = nd;
      break;
    }
  }
  if (node_dir.empty()) return;

  std::string old = core::env::get("PATH");
  std::string prefix = node_dir + kPathListSeparator;
  const std::string low = paths::lower(old);
  if (low.starts_with(paths::lower(prefix)) || low == paths::lower(node_dir)) return;
  // An empty PATH gets no trailing separator: an empty entry would mean the
  // working folder.
  core::env::set("PATH", old.empty() ? node_dir : prefix + old);
}

void ApplyEnv(Resolved& r) {
  core::env::unset("FIREBIRD_DSN");
  core::env::set("QORVAN_DATABASE", r.MainPath);
  core::env::set("QORVAN_FILES_DATABASE", r.FilesPath);
  if (r.Manifest) {
    std::string sql = trimmed(r.Manifest->SQLDir);
    if (!sql.empty()) core::env::set("QORVAN_SQL_DIR", sql);
  }
  std::string root = DiscoverReportEngineRoot(r);
  if (!root.empty()) {
    core::env::set("QORVAN_REPORT_ENGINE_ROOT", root);
    RepairReportEngineRootManifest(r, root);
  }
  prependBundledNodeToPath(r);
}

}  // namespace qorvan::setup

#include "printing/report_engine.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "core/env.hpp"
#include "core/text.hpp"
#include "printing/loopback_http.hpp"

namespace qorvan::printing::reportengine {
namespace fs = std::filesystem;
namespace {

constexpr int kRootSearchFolders = 12;
constexpr int kNodeSearchFolders = 8;

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}
bool isFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Reads the link to the running binary, so the answer does not depend on the working folder. On
// failure it is empty, and Root and ResolveNodeExecutable then skip their search from here.
std::string programDir() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.parent_path().string();
}

// Works on the text alone and follows no links: "/opt/app/../report-engine/" becomes
// "/opt/report-engine". The final slash has to go because parent_path of "/a/b/" is "/a/b", which
// would cost the callers a step upward; a lone "/" stays.
std::string clean(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The bundled runtime in the folder "node" of dir, when it is there.
std::optional<std::string> bundledNode(std::string_view dir) {
  std::string d(core::text::trim_space(dir));
  if (d.empty()) return std::nullopt;
  fs::path cand = fs::path(d) / "node" / "node";
  if (isFile(cand)) return cand.string();
  return std::nullopt;
}

}  // namespace

std::string stringsTrim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // A text of nothing but blanks comes back empty, so such a setting counts as not set.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

bool isEngineRoot(const std::string& folder) {
  std::error_code ec;
  fs::path cli = fs::path(folder) / "cli.js";
  return fs::exists(cli, ec) && !fs::is_directory(cli, ec);
}

std::optional<std::string> findEngineRoot(const std::string& start) {
  if (start.empty()) return std::nullopt;
  fs::path dir = clean(start);
  for (int i = 0; i < kRootSearchFolders; ++i) {
    if (isEngineRoot((dir / "report-engine").string())) return (dir / "report-engine").string();
    if (isEngineRoot(dir.string())) return dir.string();
    fs::path parent = dir.parent_path();
    // The parent of "/" is "/" itself, and a relative path runs out into an empty one; either ends
    // the climb before the folder count does.
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
  return std::nullopt;
}

std::string Root() {
  std::string set = stringsTrim(core::env::get("QORVAN_REPORT_ENGINE_ROOT"));
  if (!set.empty()) {
    // A folder that is set but holds no cli.js ends here with the error; falling back to the
    // search could run a different copy unnoticed.
    if (isEngineRoot(set)) return clean(set);
    throw RootNotFoundError();
  }
  std::error_code ec;
  fs::path wd = fs::current_path(ec);
  // An unreadable working folder skips just this search; the program's folder still gets its turn.
  if (!ec) {
    if (auto r = findEngineRoot(wd.string())) return *r;
  }
  if (std::string pd = programDir(); !pd.empty()) {
    if (auto r = findEngineRoot(pd)) return *r;
  }
  throw RootNotFoundError();
}

std::string ResolveNodeExecutable(const std::string& root) {
  std::string set = stringsTrim(core::env::get("QORVAN_NODE_EXE"));
  // Unlike the root's setting, a value that names no file is passed over and the search goes on.
  if (!set.empty() && isFile(set)) return set;
  if (!root.empty()) {
    if (auto n = bundledNode(fs::path(clean(root)).parent_path().string())) return *n;
  }
  fs::path dir = programDir();
  for (int i = 0; i < kNodeSearchFolders && !dir.empty(); ++i) {
    if (auto n = bundledNode(dir.string())) return *n;
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  // Nothing is checked for this bare name; whether it runs shows in engineReadyError's "--version"
  // call.
  return "node";
}

std::optional<core::Error> engineReadyError(const std::string& root, platform::ProcessRunner& runner) {
  if (!pathExists(fs::path(root) / "cli.js")) return core::Error("cli.js missing under report-engine root");
  if (!isFolder(fs::path(root) / "node_modules")) return core::Error("run npm install in report-engine/");
  // "Without a time limit": a day stands for none.
  auto r = runner.run({ResolveNodeExecutable(root), "--version"}, std::chrono::hours(24), {});
  if (std::string f = platform::processFailure(r); !f.empty()) return core::Error("node not available: " + f);
  return std::nullopt;
}

void applyEngineSpawnAttrs(platform::ProcessInput* input) {
  if (!input) return;
  input->nice = stringsTrim(core::env::get("QORVAN_REPORT_ENGINE_PRIORITY")) == "normal" ? 0 : 10;
}

std::string daemonPort() {
  std::string p = stringsTrim(core::env::get("QORVAN_REPORT_ENGINE_PORT"));
  return p.empty() ? kDefaultPort : p;
}

std::string daemonBaseURL() { return "http://127.0.0.1:" + daemonPort(); }

std::string ServerJSPath(const std::string& root) { return (fs::path(root) / "server.js").string(); }
std::string CLIPath(const std::string& root) { return (fs::path(root) / "cli.js").string(); }

bool daemonHealthy(const core::Context& ctx) {
  // A request that throws a core::Error and a status other than 200 look the same to the caller.
  try {
    return loopbackRequest(ctx, "GET", daemonBaseURL() + "/health", "", "", kHealthTimeout).status == 200;
  } catch (const core::Error&) {
    return false;
  }
}

bool isDaemonHealthyNow() {
  return daemonHealthy(core::Context::with_timeout(core::Context::background(), kHealthTimeout));
}

DaemonStatus daemonStatus() { return {isDaemonHealthyNow(), daemonBaseURL()}; }

nlohmann::ordered_json statusJSON(const Status& s) {
  nlohmann::ordered_json j;
  auto text = [&](const char* k, const std::string& v) {
    // Empty texts are dropped but the booleans are always written, so a reader can tell false from
    // not reported.
    if (!v.empty()) j[k] = v;
  };
  j["ok"] = s.ok;
  text("root", s.root);
  text("nodeVersion", s.nodeVersion);
  text("nodeExecutable", s.nodeExecutable);
  text("cliPath", s.cliPath);
  j["nodeModulesOk"] = s.nodeModulesOk;
  text("error", s.error);
  text("browserHint", s.browserHint);
  j["daemonHealthy"] = s.daemonHealthy;
  text("daemonUrl", s.daemonUrl);
  j["daemonServerOk"] = s.daemonServerOk;
  text("daemonServerPath", s.daemonServerPath);
  return j;
}

Status Probe(platform::ProcessRunner& runner) {
  Status s;
  try {
    s.root = Root();
  } catch (const core::Error& e) {
    s.error = e.text();
    return s;
  }
  s.ok = true;
  s.cliPath = CLIPath(s.root);
  // Recorded before the readiness check, so a record that ends early still carries it.
  s.nodeModulesOk = isFolder(fs::path(s.root) / "node_modules");
  if (auto e = engineReadyError(s.root, runner)) {
    s.ok = false;
    s.error = e->text();
    return s;
  }
  const std::string node = ResolveNodeExecutable(s.root);
  // engineReadyError made the same call but kept no output; this run supplies the version text.
  auto r = runner.run({node, "--version"}, std::chrono::hours(24), {});
  if (std::string f = platform::processFailure(r); !f.empty()) {
    s.ok = false;
    s.error = "node not available: " + f;
    return s;
  }
  s.nodeVersion = stringsTrim(r.output);
  s.nodeExecutable = node;
  std::string hint = core::env::get("PUPPETEER_EXECUTABLE_PATH");
  s.browserHint = hint.empty() ? "Chrome or Edge required; set PUPPETEER_EXECUTABLE_PATH if needed" : hint;
  DaemonStatus d = daemonStatus();
  s.daemonHealthy = d.healthy;
  s.daemonUrl = d.url;
  s.daemonServerPath = ServerJSPath(s.root);
  // A missing server.js leaves ok true, since the one-shot run needs cli.js and not this file.
  s.daemonServerOk = pathExists(s.daemonServerPath);
  return s;
}

}  // namespace qorvan::printing::reportengine

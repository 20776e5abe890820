/*
 * Finds the installation's record by walking up from a few starting folders, derives the database,
 * SQL, report engine and Node locations from it, and turns them into environment entries for a
 * server process. The record decides first; where it yields no complete database pair, the folders
 * themselves are probed. resolveBackendDatabasePaths joins both sources, and backendEnv and
 * needsSetupMode both build on its result, so they judge setup mode alike. Lookups report a miss
 * as an empty value, while encoding and writing the record can throw.
 */
#include "desktop/install_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "installation/paths.hpp"

namespace qorvan::desktop {

namespace paths = setup::paths;
using core::text::trimmed;

namespace {

// limit counts start itself: /opt/q/bin with limit 2 adds /opt/q/bin and /opt/q. A folder already
// in out is skipped but the walk goes on, since an earlier walk may have stopped below ancestors
// this one still reaches.
void addUpwards(std::vector<std::string>& out, const std::string& start, int limit) {
  std::string folder = paths::abs_or_empty(start);
  for (int i = 0; i < limit && !folder.empty(); ++i) {
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    std::string parent = paths::dir(folder);
    if (parent == folder) break;
    folder = std::move(parent);
  }
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets failbit on s, not badbit on in, so it comes back as empty text, which
  // decode then rejects.
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::optional<DesktopManifest> decode(const std::string& text) {
  // With exceptions off, bad syntax gives a discarded value. A top-level null passes this test and
  // is left to DecodeManifest.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
  DesktopManifest m;
  try {
    m.record = setup::DecodeManifest(text);
  } catch (const core::Error&) {
    return std::nullopt;
  }
  // The counts live only in the two raw JSON members; zeroing them here keeps the record from
  // holding a second, possibly different, value.
  m.record.PoolMaxOpenConns = 0;
  m.record.PoolMaxIdleConns = 0;
  if (j.is_object()) {
    if (auto it = j.find("poolMaxOpenConns"); it != j.end()) m.poolMaxOpenConns = *it;
    if (auto it = j.find("poolMaxIdleConns"); it != j.end()) m.poolMaxIdleConns = *it;
  }
  return m;
}

// An entry without '=' is taken whole as the name, because find then returns npos.
std::string envName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Locations currentLocations() { return {paths::program_dir(), paths::abs_or_empty(".")}; }

std::vector<std::string> manifestSearchDirs(const Locations& at, const std::string& folder) {
  std::vector<std::string> out;
  // The order is the priority: readInstallManifest takes the first folder that yields a usable
  // record.
  if (!at.exeDir.empty()) addUpwards(out, at.exeDir, 5);
  if (!trimmed(folder).empty()) addUpwards(out, trimmed(folder), 5);
  if (!at.cwd.empty()) addUpwards(out, at.cwd, 5);
  return out;
}

std::optional<ManifestFound> readInstallManifest(const Locations& at, const std::string& folder) {
  for (const auto& dir : manifestSearchDirs(at, folder)) {
    const std::string path = paths::join(dir, setup::kManifestFileName);
    auto text = readText(path);
    if (!text) continue;
    auto m = decode(*text);
    if (!m) continue;
    // The derived folders go into the returned record, so a caller that writes it back stores them
    // in the file too.
    enrichInstallManifestDefaults(m->record);
    return ManifestFound{std::move(*m), path};
  }
  return std::nullopt;
}

void enrichInstallManifestDefaults(setup::Manifest& m) {
  const std::string root = trimmed(m.InstallDir);
  if (root.empty()) return;
  if (trimmed(m.SQLDir).empty()) m.SQLDir = paths::join(root, "sql");
  if (trimmed(m.ReportEngineRoot).empty()) m.ReportEngineRoot = paths::join(root, "report-engine");
}

std::pair<std::string, std::string> manifestDatabasePaths(const setup::Manifest& m) {
  std::string main = trimmed(m.MainDatabase), files = trimmed(m.FilesDatabase);
  // The folder's pair replaces both names, so a stored files database without a main one is not
  // used. With main set and files empty, the pair is returned incomplete and callers must test
  // both.
  if (main.empty() && !trimmed(m.SystemFolder).empty()) return setup::JoinDBPaths(m.SystemFolder);
  return {main, files};
}

bool databasesExist(const std::string& main, const std::string& files) {
  return !main.empty() && !files.empty() && setup::DatabasesReady(main, files);
}

std::pair<std::string, std::string> resolveDataDirAndMainDB(const Locations& at, const std::string& workDir) {
  if (auto found = readInstallManifest(at, workDir)) {
    const std::string main = manifestDatabasePaths(found->manifest.record).first;
    const std::string system = trimmed(found->manifest.record.SystemFolder);
    // The system folder is preferred even if main is stored elsewhere, and nothing here checks
    // that either exists. A record with neither goes on to the probe below, which does require
    // both files.
    if (!system.empty()) return {system, main};
    if (!main.empty()) return {paths::dir(main), main};
  }
  for (const auto& dir : manifestSearchDirs(at, workDir)) {
    const std::string data = paths::join(dir, "data");
    auto [main, files] = setup::JoinDBPaths(data);
    if (databasesExist(main, files)) return {data, main};
  }
  return {};
}

std::string encodeInstallManifest(const DesktopManifest& m) {
  setup::Manifest r = m.record;
  r.PoolMaxOpenConns = 0;
  r.PoolMaxIdleConns = 0;
  std::string text = setup::EncodeManifest(r);
  // The shared encoder writes a missing version as 1; the desktop keeps it.
  if (m.record.Version == 0) {
    const std::string one = "\"version\": 1", zero = "\"version\": 0";
    if (auto at = text.find(one); at != std::string::npos) text.replace(at, one.size(), zero);
  }
  std::string tail;
  for (const auto& [key, value] :
       {std::pair{"poolMaxOpenConns", &m.poolMaxOpenConns}, {"poolMaxIdleConns", &m.poolMaxIdleConns}}) {
    if (value->is_null()) continue;
    tail += fmt::format(",\n  \"{}\": {}", key, value->dump());
  }
  // The encoded text ends in a line break and the closing brace, so two characters from the end is
  // just behind the last member. The tail starts with the comma that member then needs.
  if (!tail.empty()) text.insert(text.size() - 2, tail);
  return text;
}

void writeInstallManifest(const std::string& path, const DesktopManifest& m) {
  // Encoded before the file is opened, since opening truncates it: an encoding failure leaves the
  // old record whole.
  const std::string text = encodeInstallManifest(m);
  // Owner only, as the server keeps it: the file holds the onboarding token.
  struct stat st {};
  // The mode given to open counts only for a file it creates, so an existing one is narrowed
  // before the new text goes in.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::chmod(path.c_str(), 0600);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw core::errorf("open {}: {}", path, std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked; the loop resumes at done.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may change errno.
      std::string msg = fmt::format("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      throw core::Error(msg);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) throw core::errorf("close {}: {}", path, std::strerror(errno));
}

// Looks in folder and three ancestors, in each the data subfolder before the folder itself. Both
// files must exist side by side to count.
std::pair<std::string, std::string> resolvePackagedDatabasePaths(const std::string& folder) {
  std::vector<std::string> dirs;
  addUpwards(dirs, folder, 4);
  for (const auto& dir : dirs) {
    for (const std::string& at : {paths::join(dir, "data"), dir}) {
      auto pair = setup::JoinDBPaths(at);
      if (paths::exists(pair.first) && paths::exists(pair.second)) return pair;
    }
  }
  return {};
}

ToolPaths discoverPackagedToolPaths(const Locations& at, const std::string& root) {
  ToolPaths t;
  // A blank root ends the search, so exeDir is not tried on its own either.
  if (trimmed(root).empty()) return t;
  std::vector<std::string> dirs;
  for (const std::string& d : {trimmed(root), at.exeDir}) {
    std::string a = d.empty() ? std::string() : paths::abs_or_empty(d);
    if (!a.empty() && std::find(dirs.begin(), dirs.end(), a) == dirs.end()) dirs.push_back(a);
  }
  for (const auto& dir : dirs) {
    // A tool folder counts only with its marker file inside; an empty sql or node folder is not
    // reported.
    if (paths::file_exists(paths::join(dir, std::string("sql/") + kSQLInitFile))) t.sql = paths::join(dir, "sql");
    if (paths::file_exists(paths::join(dir, std::string("report-engine/") + kReportEngineMark)))
      t.reportEngine = paths::join(dir, "report-engine");
    if (paths::file_exists(paths::join(dir, std::string("node/") + kNodeExecutable))) t.node = paths::join(dir, "node");
    if (!t.sql.empty() && !t.reportEngine.empty() && !t.node.empty()) break;
  }
  return t;
}

BackendPaths resolveBackendDatabasePaths(const Locations& at, const std::string& folder) {
  BackendPaths out;
  std::string root;
  bool pairFromManifest = false;
  if (auto found = readInstallManifest(at, folder)) {
    const setup::Manifest& m = found->manifest.record;
    std::tie(out.main, out.files) = manifestDatabasePaths(m);
    root = trimmed(m.InstallDir);
    for (const auto& [key, value] :
         {std::pair{"QORVAN_SQL_DIR", &m.SQLDir}, {"QORVAN_REPORT_ENGINE_ROOT", &m.ReportEngineRoot}}) {
      const std::string cleaned = trimmed(*value).empty() ? std::string() : paths::clean(trimmed(*value));
      // appendInstallPathEnv adds nothing for a folder that does not exist, which leaves the key
      // open for the discovered tools below.
      if (!cleaned.empty() && cleaned != ".") appendInstallPathEnv(out.extra, key, cleaned);
    }
    pairFromManifest = !out.main.empty() && !out.files.empty();
  }
  // A half pair from the record is replaced as a whole, so a recorded file is not mixed with a
  // probed one.
  if (!pairFromManifest) {
    std::tie(out.main, out.files) = resolvePackagedDatabasePaths(folder);
    if (root.empty()) root = folder;
  }
  ToolPaths tools = discoverPackagedToolPaths(at, root);
  if (!envHasKey(out.extra, "QORVAN_SQL_DIR")) appendInstallPathEnv(out.extra, "QORVAN_SQL_DIR", tools.sql);
  if (!envHasKey(out.extra, "QORVAN_REPORT_ENGINE_ROOT"))
    appendInstallPathEnv(out.extra, "QORVAN_REPORT_ENGINE_ROOT", tools.reportEngine);
  // extra holds no PATH entry at this point, so this builds one from the Node folder and the
  // process's own PATH.
  appendNodePathEnv(out.extra, tools.node);
  return out;
}

std::vector<std::string> backendEnv(const Locations& at, const std::string& workDir) {
  std::vector<std::string> env = core::env::snapshot();
  BackendPaths p = resolveBackendDatabasePaths(at, workDir);
  // Appended behind the inherited entries, so the resolved path overrides a QORVAN_DATABASE
  // already in the environment.
  if (!p.main.empty()) env.push_back("QORVAN_DATABASE=" + p.main);
  if (!p.files.empty()) env.push_back("QORVAN_FILES_DATABASE=" + p.files);
  env.insert(env.end(), p.extra.begin(), p.extra.end());
  // The files themselves are tested: a record that names databases missing from disk still leads
  // to setup mode.
  if (!databasesExist(p.main, p.files)) env.push_back("QORVAN_SETUP_MODE=1");
  return env;
}

bool needsSetupMode(const Locations& at, const std::string& workDir) {
  BackendPaths p = resolveBackendDatabasePaths(at, workDir);
  return !databasesExist(p.main, p.files);
}

void appendInstallPathEnv(std::vector<std::string>& env, const std::string& key, const std::string& folder) {
  std::string f = trimmed(folder);
  if (f.empty() || f == ".") return;
  std::string a = paths::abs_or_empty(f);
  if (a.empty()) a = f;
  if (paths::is_dir(a)) env.push_back(key + "=" + a);
}

void appendNodePathEnv(std::vector<std::string>& env, const std::string& nodeDir) {
  std::string d = trimmed(nodeDir);
  if (d.empty() || !paths::file_exists(paths::join(d, kNodeExecutable))) return;
  std::string a = paths::abs_or_empty(d);
  if (a.empty()) a = d;
  for (auto& e : env) {
    if (upper(envName(e)) == "PATH") {
      e += ":" + a;
      return;
    }
  }
  env.push_back("PATH=" + a + ":" + core::env::get("PATH"));
}

bool envHasKey(const std::vector<std::string>& env, const std::string& key) {
  // The '=' belongs to the prefix so that QORVAN_SQL_DIR does not match an entry such as
  // QORVAN_SQL_DIRS=/x.
  const std::string prefix = upper(key) + "=";
  for (const auto& e : env) {
    if (upper(e).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace qorvan::desktop

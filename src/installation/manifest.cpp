/*
 * Finds the database pair an installation uses, attaches the manifest that belongs to it, and
 * reads, rewrites and interprets that manifest. Resolution runs from the strongest source to the
 * weakest: the environment, a manifest in the search folders, database files found on disk, then a
 * fixed relative path. The first source that yields a pair wins, so the order of the folder lists
 * decides the outcome. Changes to a stored manifest go through ReadFile, an edit in memory and
 * WriteFile, while the role helpers edit a Manifest their caller holds. The environment is read
 * anew on each resolution and nothing found is cached.
 */
#include "installation/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <tuple>

#include "core/dbtime.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "installation/json_record.hpp"
#include "installation/paths.hpp"
#include "installation/codes.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

// Binds each JSON key to a member of m, so decoding fills m through the returned list and m must
// outlive it. A new key has to be added here and in EncodeManifest: if it is absent here it is
// ignored on reading, and the next read and rewrite of the file drops it.
std::vector<jsonrec::Field> manifest_fields(Manifest& m) {
  using namespace jsonrec;
  return {
      int_field("version", m.Version),
      text_field("productVersion", m.ProductVersion),
      text_field("installDir", m.InstallDir),
      text_field("systemFolder", m.SystemFolder),
      text_field("mainDatabase", m.MainDatabase),
      text_field("filesDatabase", m.FilesDatabase),
      text_field("connectionType", m.ConnectionType),
      text_field("apiHost", m.APIHost),
      int_field("apiPort", m.APIPort),
      text_field("firebirdHost", m.FirebirdHost),
      text_field("isqlPath", m.IsqlPath),
      text_field("sqlDir", m.SQLDir),
      text_field("reportEngineRoot", m.ReportEngineRoot),
      text_field("installMode", m.InstallMode),
      bool_field("dbReady", m.DBReady),
      bool_field("onboardingPending", m.OnboardingPending),
      bool_field("firstRunPending", m.FirstRunPending),
      text_field("onboardingToken", m.OnboardingToken),
      text_field("deploymentRole", m.DeploymentRole),
      bool_field("deploymentRoleChosen", m.DeploymentRoleChosen),
      text_field("deploymentRoleChosenAt", m.DeploymentRoleChosenAt),
      int_field("poolMaxOpenConns", m.PoolMaxOpenConns),
      int_field("poolMaxIdleConns", m.PoolMaxIdleConns),
  };
}

// One member per line; the first line after "{" has no leading comma.
class ObjectWriter {
 public:
  // Opens the object at once; finish must be called exactly once after the last member. The writer
  // holds a reference to the output string, which must outlive it.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += "{"; }
  // An empty value is skipped unless always is set. Skipping happens before start, so a member
  // left out leaves no stray comma behind.
  void text(const char* key, const std::string& v, bool always = false) {
    if (v.empty() && !always) return;
    start(key);
    jsonrec::append_string(out_, v);
  }
  void integer(const char* key, int64_t v, bool always = false) {
    if (v == 0 && !always) return;
    start(key);
    out_ += std::to_string(v);
  }
  void boolean(const char* key, bool v, bool always = false) {
    if (!v && !always) return;
    start(key);
    out_ += v ? "true" : "false";
  }
  // With no member written the result is "{}"; otherwise the brace goes on its own line, as in
  // "{", then "  "version": 1", then "}".
  void finish() { out_ += first_ ? "}" : "\n}"; }

 private:
  // Writes the separator before a member instead of after it, so no later member needs to be
  // known. The key is copied without escaping and must therefore be plain literal text.
  void start(const char* key) {
    out_ += first_ ? "\n  \"" : ",\n  \"";
    first_ = false;
    out_ += key;
    out_ += "\": ";
  }
  std::string& out_;
  bool first_ = true;
};

// In-process writers of install.json take turns, so one process never
// interleaves two writes of the file.
std::mutex& write_mu() {
  static std::mutex mu;
  return mu;
}

// Reads errno, so it must run straight after the failed call, before anything else can overwrite
// it.
std::string errno_text(std::string_view op, const std::string& path) {
  return fmt::format("{} {}: {}", op, path, std::strerror(errno));
}

// Folder and its parents: at most limit entries, ending early at the root.
void add_upwards(std::vector<std::string>& out, std::string folder, int limit) {
  // The folder itself counts towards the limit. From "/opt/app/bin" with limit 5 the entries are
  // "/opt/app/bin", "/opt/app", "/opt" and "/", and the loop then stops because the root is its
  // own parent.
  for (int i = 0; i < limit && !folder.empty(); ++i) {
    out.push_back(folder);
    std::string parent = paths::dir(folder);
    if (parent == folder) break;
    folder = std::move(parent);
  }
}

// Keeps the first occurrence, so a folder listed twice holds its earlier, stronger place. The
// linear scan suits the short lists built here.
void push_unique(std::vector<std::string>& out, const std::string& v) {
  if (v.empty()) return;
  for (const auto& e : out) {
    if (e == v) return;
  }
  out.push_back(v);
}

// A folder above the installation folder (QORVAN_INSTALL_DIR): the folder
// of another installation (a sub machine's under the main's), whose
// manifest is never this one's.
bool aboveInstallDir(const std::string& folder) {
  const std::string install = core::env::trimmed("QORVAN_INSTALL_DIR");
  if (install.empty() || folder.empty()) return false;
  const std::string own = paths::clean(paths::abs_or_empty(install));
  std::string f = paths::clean(folder);
  // The installation folder itself does not count as above, so its own manifest stays eligible.
  if (own.empty() || f == own) return false;
  // The closing slash makes the prefix test work on whole folder names. With the installation in
  // "/opt/app/sub", "/opt/app" becomes "/opt/app/" and matches, while "/opt/ap" becomes "/opt/ap/"
  // and does not.
  if (f.back() != '/') f.push_back('/');
  return own.rfind(f, 0) == 0;
}

// The manifest lies in it and names a usable pair.
std::optional<Resolved> tryResolveManifestFile(const std::string& path) {
  Manifest m;
  try {
    m = ReadFile(path);
  } catch (const core::Error&) {
    // A missing, unreadable or malformed manifest all count as no manifest here, so the search
    // moves on to the next folder instead of failing.
    return std::nullopt;
  }
  std::string main = trimmed(m.MainDatabase);
  std::string files = trimmed(m.FilesDatabase);
  // The folder stands in only when no main database is named, and it then supplies both paths. A
  // manifest that names a main database but no files database is not usable and ends in nullopt
  // below.
  if (main.empty() && !trimmed(m.SystemFolder).empty()) {
    std::tie(main, files) = JoinDBPaths(m.SystemFolder);
  }
  if (main.empty() || files.empty()) return std::nullopt;
  Resolved r;
  try {
    r.MainPath = paths::abs(main);
    r.FilesPath = paths::abs(files);
  } catch (const core::Error&) {
    return std::nullopt;
  }
  r.ManifestPath = path;
  r.SystemFolder = trimmed(m.SystemFolder);
  // Gives the result a system folder even when the manifest has none: the folder of the main
  // database.
  if (r.SystemFolder.empty()) r.SystemFolder = paths::dir(r.MainPath);
  r.Manifest = std::move(m);
  return r;
}

// Blank paths match nothing, not even each other. Letter case is ignored and both sides are
// cleaned first, so two spellings of one path compare equal.
bool sameDatabasePath(std::string_view a, std::string_view b) {
  std::string ta = trimmed(a), tb = trimmed(b);
  if (ta.empty() || tb.empty()) return false;
  return paths::equal_fold(paths::clean(ta), paths::clean(tb));
}

// Attaches the manifest of the pair's installation to a pair that came
// without one.
void attachManifestIfPresent(Resolved& r) {
  std::vector<std::string> tried;
  auto try_folder = [&](const std::string& folder) -> std::optional<Resolved> {
    if (folder.empty() || aboveInstallDir(folder)) return std::nullopt;
    for (const auto& t : tried) {
      if (t == folder) return std::nullopt;
    }
    // Remembered before the file is read, so a folder that failed or named another pair is not
    // read again when a later list repeats it.
    tried.push_back(folder);
    auto found = tryResolveManifestFile(paths::join(folder, kManifestFileName));
    // A manifest is accepted only if it names the main database already chosen; otherwise the
    // settings of another installation would be attached to this pair.
    if (!found || !sameDatabasePath(found->MainPath, r.MainPath)) return std::nullopt;
    return found;
  };
  // Takes over the manifest, its path and its system folder, and leaves MainPath and FilesPath as
  // they were chosen.
  auto take = [&](Resolved& found) {
    r.ManifestPath = found.ManifestPath;
    r.Manifest = std::move(found.Manifest);
    if (!found.SystemFolder.empty()) r.SystemFolder = found.SystemFolder;
  };

  // The installation's own manifest before the one above the data folder:
  // a sub machine on the main's pair names the same files as the main.
  if (std::string install = core::env::trimmed("QORVAN_INSTALL_DIR"); !install.empty()) {
    if (auto f = try_folder(paths::abs_or_empty(install))) {
      take(*f);
      return;
    }
  }
  const std::string data_dir = paths::dir(r.MainPath);
  // The usual layout keeps the data folder inside the installation: for
  // "/srv/app/data/QORVANDB.FDB" this looks in "/srv/app".
  if (auto f = try_folder(paths::dir(data_dir))) {
    take(*f);
    return;
  }
  // A manifest inside the data folder counts only when no search folder
  // gives one.
  std::optional<Resolved> in_data = try_folder(data_dir);
  // The data folder may be in this list too, but it was tried just above and is skipped here, so
  // its manifest cannot win before the remaining folders have been looked at.
  for (const auto& folder : manifestSearchDirs()) {
    if (auto f = try_folder(folder)) {
      take(*f);
      return;
    }
  }
  if (in_data) take(*in_data);
}

std::optional<Resolved> discoverLegacyDataDir(const std::vector<std::string>& dirs) {
  for (const auto& folder : dirs) {
    // The "data" subfolder goes before the folder itself. Both files must lie in the same
    // candidate; a main database in one and a files database in the other do not make a pair.
    for (const std::string& candidate : {paths::join(folder, "data"), folder}) {
      std::string main = paths::join(candidate, kMainDBFileName);
      std::string files = paths::join(candidate, kFilesDBFileName);
      if (paths::file_exists(main) && paths::file_exists(files)) {
        Resolved r;
        r.MainPath = main;
        r.FilesPath = files;
        r.SystemFolder = paths::dir(main);
        return r;
      }
    }
  }
  return std::nullopt;
}

// Step 1 and the last step of Resolve: the pair without its manifest.
std::optional<Resolved> pairFromEnvironment() {
  std::string main = core::env::trimmed("QORVAN_DATABASE");
  // QORVAN_FILES_DATABASE has no effect without QORVAN_DATABASE, since the main path decides
  // whether the environment supplies a pair at all.
  if (main.empty()) return std::nullopt;
  Resolved r;
  r.MainPath = paths::abs(main);
  std::string files = core::env::trimmed("QORVAN_FILES_DATABASE");
  // Without its own variable the files database is expected beside the main one: "/srv/db/A.FDB"
  // gives "/srv/db/QORVANDBFILES.FDB". Neither file has to exist at this point.
  r.FilesPath = files.empty() ? paths::abs(paths::join(paths::dir(r.MainPath), kFilesDBFileName)) : paths::abs(files);
  r.SystemFolder = paths::dir(r.MainPath);
  return r;
}

// The last resort does not check that the files exist, so resolution still yields a pair on a
// fresh machine and NeedsSetupMode can report that it is not ready.
Resolved defaultPair() {
  Resolved r;
  r.MainPath = paths::abs("../data/QORVANDB.FDB");
  r.SystemFolder = paths::dir(r.MainPath);
  r.FilesPath = paths::join(r.SystemFolder, kFilesDBFileName);
  return r;
}

std::string read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::Error(errno_text("open", path));
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; the same read is tried again.
      if (errno == EINTR) continue;
      // The message is built before close, which may change errno.
      std::string msg = errno_text("read", path);
      ::close(fd);
      throw core::Error(msg);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

// The calls follow the key order of Manifest, which is part of the file format; moving one changes
// the file for its other readers. The flags written with true appear even when false, so those
// keys are present in each file written here.
std::string EncodeManifest(const Manifest& in) {
  std::string out;
  out.reserve(512);
  ObjectWriter w(out);
  w.integer("version", in.Version == 0 ? 1 : in.Version, true);
  w.text("productVersion", in.ProductVersion);
  w.text("installDir", in.InstallDir);
  w.text("systemFolder", in.SystemFolder);
  w.text("mainDatabase", in.MainDatabase);
  w.text("filesDatabase", in.FilesDatabase);
  w.text("connectionType", in.ConnectionType);
  w.text("apiHost", in.APIHost);
  w.integer("apiPort", in.APIPort);
  w.text("firebirdHost", in.FirebirdHost);
  w.text("isqlPath", in.IsqlPath);
  w.text("sqlDir", in.SQLDir);
  w.text("reportEngineRoot", in.ReportEngineRoot);
  w.text("installMode", in.InstallMode);
  w.boolean("dbReady", in.DBReady, true);
  w.boolean("onboardingPending", in.OnboardingPending, true);
  w.boolean("firstRunPending", in.FirstRunPending, true);
  w.text("onboardingToken", in.OnboardingToken);
  w.text("deploymentRole", in.DeploymentRole);
  w.boolean("deploymentRoleChosen", in.DeploymentRoleChosen);
  w.text("deploymentRoleChosenAt", in.DeploymentRoleChosenAt);
  w.integer("poolMaxOpenConns", in.PoolMaxOpenConns);
  w.integer("poolMaxIdleConns", in.PoolMaxIdleConns);
  w.finish();
  return out;
}

Manifest DecodeManifest(std::string_view text) {
  Manifest m;
  auto fields = manifest_fields(m);
  jsonrec::decode(text, fields);
  return m;
}

Manifest ReadFile(const std::string& path) {
  std::string text = read_whole(path);
  try {
    return DecodeManifest(text);
  } catch (const core::Error& e) {
    // Adds the path, since a decoding error alone does not tell which file was bad.
    throw core::wrapf(e, "{}: ", path);
  }
}

void WriteFile(const std::string& path, const Manifest& m) {
  // Encoded before the lock is taken, so the lock covers just the folder creation and the
  // replacement.
  const std::string text = EncodeManifest(m);
  std::lock_guard lk(write_mu());
  paths::mkdir_all(paths::dir(path));
  // Replaced whole and owner only: the server and the shell read it while
  // it is rewritten, and it holds the onboarding token.
  paths::replace_private_file(path, text);
}

bool KeepManifestPrivate(const std::string& path) {
  struct stat st;
  // The mask 077 picks the group and other bits: 0644 leaves 044 and is narrowed, 0600 leaves 0
  // and is left alone. A file that cannot be examined also returns false, without a log line.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return false;
  if (::chmod(path.c_str(), 0600) != 0) {
    core::log_warn("install manifest: {} is readable by others and cannot be narrowed: {}", path, std::strerror(errno));
    return false;
  }
  core::log_warn("install manifest: {} was readable by others ({:o}); now owner only", path, st.st_mode & 0777);
  return true;
}

// Strongest first: the installation folder, then the program's folder and the working folder, each
// with its parents. With QORVAN_INSTALL_DIR "/opt/app/sub" and the program in "/opt/app/sub/bin",
// "/opt/app", "/opt" and "/" are filtered out, so a search cannot climb into an enclosing
// installation.
std::vector<std::string> searchDirs() {
  std::vector<std::string> raw;
  std::string install = core::env::trimmed("QORVAN_INSTALL_DIR");
  if (!install.empty()) raw.push_back(paths::abs_or_empty(install));
  if (!paths::program_dir().empty()) add_upwards(raw, paths::program_dir(), 5);
  add_upwards(raw, paths::abs_or_empty("."), 5);
  std::vector<std::string> out;
  for (const auto& d : raw)
    if (!aboveInstallDir(d)) push_unique(out, d);
  return out;
}

std::vector<std::string> manifestSearchDirs() {
  std::vector<std::string> raw = searchDirs();
  std::string db = core::env::trimmed("QORVAN_DATABASE");
  if (!db.empty()) {
    std::string a = paths::abs_or_empty(db);
    // Climbs further than the searches above because the database may lie deep below the folder
    // that holds its manifest. These folders come after searchDirs and so have lower priority.
    if (!a.empty()) add_upwards(raw, paths::dir(a), 12);
  }
  std::string install = core::env::trimmed("QORVAN_INSTALL_DIR");
  if (!install.empty()) raw.push_back(install);
  std::vector<std::string> out;
  for (const auto& d : raw) {
    std::string t = trimmed(d);
    if (t.empty()) continue;
    const std::string a = paths::abs_or_empty(t);
    if (!aboveInstallDir(a)) push_unique(out, a);
  }
  return out;
}

// Tests existence only and does not read the content, so the file returned may still fail in
// ReadFile. Resolution differs here: it passes over a manifest it cannot use.
std::string FindExistingManifestFile() {
  for (const auto& folder : manifestSearchDirs()) {
    std::string p = paths::join(folder, kManifestFileName);
    if (paths::exists(p)) return p;
  }
  throw core::Error(kErrInstallManifestNotFound);
}

// Both kinds of slash are cut, so " /srv/data// " gives "/srv/data/QORVANDB.FDB". A blank folder
// gives the same paths as "/", so check for blank first, as tryResolveManifestFile does.
std::pair<std::string, std::string> JoinDBPaths(std::string_view folder) {
  std::string f = trimmed(folder);
  while (!f.empty() && (f.back() == '/' || f.back() == '\\')) f.pop_back();
  std::string main = f + "/" + kMainDBFileName;
  std::string files = f + "/" + kFilesDBFileName;
  return {std::move(main), std::move(files)};
}

namespace {

// Resolve; with_manifest false skips attaching a manifest to a pair that did
// not come from one, which never changes the pair.
Resolved resolve(bool with_manifest) {
  if (auto r = pairFromEnvironment()) {
    if (with_manifest) attachManifestIfPresent(*r);
    return std::move(*r);
  }
  const std::vector<std::string> dirs = searchDirs();
  for (const auto& folder : dirs) {
    if (auto r = tryResolveManifestFile(paths::join(folder, kManifestFileName))) return std::move(*r);
  }
  if (auto r = discoverLegacyDataDir(dirs)) {
    if (!with_manifest) return std::move(*r);
    const std::string above = paths::dir(paths::dir(r->MainPath));
    if (auto m = aboveInstallDir(above) ? std::nullopt : tryResolveManifestFile(paths::join(above, kManifestFileName))) {
      // The pair and its system folder stay as found on disk; only the manifest and its path are
      // added.
      r->ManifestPath = m->ManifestPath;
      r->Manifest = std::move(m->Manifest);
    }
    return std::move(*r);
  }
  Resolved r = defaultPair();
  if (with_manifest) attachManifestIfPresent(r);
  return r;
}

}  // namespace

Resolved Resolve() { return resolve(true); }

std::pair<std::string, std::string> ResolveDatabasePaths() {
  Resolved r = resolve(false);
  return {std::move(r.MainPath), std::move(r.FilesPath)};
}

bool DatabasesReady(const std::string& mainPath, const std::string& filesPath) {
  return paths::file_exists(mainPath) && paths::file_exists(filesPath);
}

bool SetupModeForced() { return core::env::trimmed("QORVAN_SETUP_MODE") == "1"; }

bool NeedsSetupMode(const std::string& mainPath, const std::string& filesPath) {
  return SetupModeForced() || !DatabasesReady(mainPath, filesPath);
}

bool NeedsSetupMode(const Resolved& r) { return NeedsSetupMode(r.MainPath, r.FilesPath); }

// A blank path or a manifest without a stored token accepts whatever is passed. Otherwise the
// comparison is exact: the argument is not trimmed, so "abc " does not match "abc".
void ValidateOnboardingToken(std::string_view manifestPath, std::string_view token) {
  std::string path = trimmed(manifestPath);
  if (path.empty()) return;
  Manifest m = ReadFile(path);
  if (trimmed(m.OnboardingToken).empty()) return;
  if (trimmed(token).empty() || token != m.OnboardingToken)
    throw core::Error::coded(codes::kSetupOnboardingTokenInvalidAt500);
}

void MarkFirstRunComplete(std::string_view manifestPath) {
  std::string path = trimmed(manifestPath);
  if (path.empty()) return;
  // Reads the stored record first so that the fields not changed here are written back with their
  // values.
  Manifest m = ReadFile(path);
  m.OnboardingPending = false;
  m.FirstRunPending = false;
  m.OnboardingToken.clear();
  WriteFile(path, m);
}

void MarkOnboardingPending(std::string_view manifestPath, bool pending) {
  std::string path = trimmed(manifestPath);
  if (path.empty()) return;
  Manifest m = ReadFile(path);
  // The two directions are not mirror images: turning it on also ends the first-run mark and keeps
  // the token, turning it off removes the token and leaves the first-run mark alone.
  if (pending) {
    m.OnboardingPending = true;
    m.FirstRunPending = false;
  } else {
    m.OnboardingPending = false;
    m.OnboardingToken.clear();
  }
  WriteFile(path, m);
}

// Matches exactly and maps whatever it does not know to "embedded", so a role must be trimmed and
// checked beforehand, as ApplyDeploymentRoleChoice does.
std::string ConnectionTypeForDeploymentRole(std::string_view role) {
  if (role == "sub") return "client";
  if (role == "main") return "server";
  return "embedded";
}

void ApplyDeploymentRoleChoice(Manifest& m, std::string_view roleIn, std::string_view apiHost) {
  std::string role = trimmed(roleIn);
  // Checked before the first assignment, which is what leaves m unchanged on a throw. "Main" is
  // refused because letter case counts.
  if (role != "local" && role != "main" && role != "sub") throw core::Error::coded(codes::kSetupDeploymentRoleInvalid);
  m.DeploymentRole = role;
  m.DeploymentRoleChosen = true;
  m.DeploymentRoleChosenAt = nowRFC3339Local();
  m.ConnectionType = ConnectionTypeForDeploymentRole(role);
  if (role == "main") {
    std::string host = trimmed(apiHost);
    // A blank host keeps the address already stored.
    if (!host.empty()) m.APIHost = host;
  } else if (role == "local") {
    m.APIHost = "127.0.0.1";
  } else {
    m.OnboardingPending = false;
    m.FirstRunPending = false;
    m.OnboardingToken.clear();
  }
}

// A stored role wins over the connection type. Without one, "client" and "server" are mapped back
// to their roles, but "embedded" or blank leaves the role open, as it does not prove that a choice
// was made. An unknown connection type changes nothing.
void EnsureDeploymentFields(Manifest& m) {
  if (!trimmed(m.DeploymentRole).empty()) {
    m.DeploymentRoleChosen = true;
    return;
  }
  std::string ct = paths::lower(trimmed(m.ConnectionType));
  if (ct == "client") {
    m.DeploymentRole = "sub";
    m.DeploymentRoleChosen = true;
  } else if (ct == "server") {
    m.DeploymentRole = "main";
    m.DeploymentRoleChosen = true;
  } else if (ct == "embedded" || ct.empty()) {
    m.DeploymentRole.clear();
    m.DeploymentRoleChosen = false;
  }
}

std::string nowRFC3339Local() { return core::formatLocalRFC3339(std::chrono::system_clock::now()); }

InstallFolders InstallLayout(const Resolved& r) {
  InstallFolders f;
  f.DataDir = trimmed(r.SystemFolder);
  if (f.DataDir.empty() && !r.MainPath.empty()) f.DataDir = paths::dir(r.MainPath);
  std::string install = r.Manifest ? trimmed(r.Manifest->InstallDir) : std::string();
  if (!install.empty()) {
    f.InstallDir = install;
  } else if (paths::equal_fold(paths::base(f.DataDir), "data")) {
    f.InstallDir = paths::dir(f.DataDir);
  } else {
    f.InstallDir = f.DataDir;
  }
  f.BackupDir = paths::join(f.InstallDir, "backup");
  return f;
}

}  // namespace qorvan::setup

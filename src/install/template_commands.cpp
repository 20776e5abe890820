#include "install/template_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "core/context.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "install/default_bootstrap.hpp"
#include "install/flags.hpp"
#include "install/warmup_all.hpp"
#include "platform/process.hpp"
#include "session/pool_profile.hpp"
#include "setup/create_db.hpp"
#include "setup/firebird_tools.hpp"
#include "setup/pending_restore.hpp"
#include "installation/install_db.hpp"
#include "installation/install_settings.hpp"
#include "installation/manifest.hpp"
#include "installation/operational_db_probe.hpp"
#include "installation/paths.hpp"

namespace qorvan::install {
namespace {

namespace fs = std::filesystem;
namespace paths = setup::paths;
using core::text::trimmed;
using DbPtr = std::shared_ptr<db::Database>;

constexpr auto kGbakTimeout = std::chrono::minutes(10);
constexpr auto kSeedTemplateLimit = std::chrono::seconds(180);
constexpr auto kCommandLimit = std::chrono::seconds(600);
constexpr const char* kSchemaSourceFile = ".template-schema-source.json";

// A folder of its own under the system's temporary folder, removed with
// everything in it on every way out.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw core::Error("mkdtemp: " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The pair opened as the server opens its own: the paths in the process's
// settings, the configured login, closed on every way out.
class OpenPair {
 public:
  OpenPair(const core::Context& ctx, const session::PoolSettings& opener, const std::string& mainPath,
           const std::string& filesPath) {
    core::env::set("QORVAN_DATABASE", mainPath);
    core::env::set("QORVAN_FILES_DATABASE", filesPath);
    db_ = setup::connectInstallDBQuiet(ctx, opener);
    db_->ping(ctx);
  }
  ~OpenPair() {
    if (db_) db_->close();
  }
  OpenPair(const OpenPair&) = delete;
  OpenPair& operator=(const OpenPair&) = delete;
  const DbPtr& db() const { return db_; }

 private:
  DbPtr db_;
};

void clearUsers(const core::Context& ctx, const DbPtr& db) {
  db::Tx tx = db->begin(ctx);
  tx.exec(ctx, "DELETE FROM \"user\"");
  tx.commit();
}

bool isFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string rfc3339UTC(const struct timespec& ts) {
  std::time_t secs = ts.tv_sec;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (ts.tv_nsec != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", static_cast<long>(ts.tv_nsec));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

struct timespec nowTimespec() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

void seedEmptyFilesDatabase(Machine& m, const std::string& outFolder, const RebuildOptions& o) {
  TempFolder tmp("qorvan-template-files-");
  setup::CreateEmptyOptions create;
  create.Folder = tmp.path();
  create.User = o.User;
  create.Password = o.Password;
  create.Host = o.Host;
  try {
    setup::CreateEmptyDatabases(*m.firebird, create);
  } catch (const core::Error& e) {
    throw core::Error("createFilesFallbackFailed: ", e);
  }
  setup::CopyFile(setup::JoinDBPaths(tmp.path()).second, setup::JoinDBPaths(outFolder).second);
}

}  // namespace

std::string resolveGbak(const std::string& explicitPath) {
  const std::string given = trimmed(explicitPath);
  if (!given.empty()) {
    if (!isFile(given)) throw core::Error(kErrGbakNotFound);
    return given;
  }
  if (const std::string env = core::env::trimmed("QORVAN_GBAK"); !env.empty() && isFile(env)) return env;
  for (const char* name : {"gbak.exe", "gbak"}) {
    if (std::string found = platform::lookPath(name); !found.empty() && isFile(found)) return found;
  }
  for (const char* p :
       {"C:\\Program Files\\Firebird\\Firebird_5_0\\gbak.exe", "C:\\Program Files\\Firebird\\Firebird_4_0\\gbak.exe",
        "C:\\Program Files (x86)\\Firebird\\Firebird_3_0\\gbak.exe"}) {
    if (isFile(p)) return p;
  }
  throw core::Error(kErrGbakNotFound);
}

void runGbak(Machine& m, const std::string& gbak, const std::string& user, const std::string& password,
             const std::vector<std::string>& args) {
  std::vector<std::string> argv{gbak};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessInput in;
  in.extraEnv = {"ISC_USER=" + user, "ISC_PASSWORD=" + password};
  platform::ProcessRunner& runner = m.firebird && m.firebird->runner ? *m.firebird->runner : platform::systemRunner();
  const platform::ProcessResult r = runner.run(argv, kGbakTimeout, in);
  const std::string failure = platform::processFailure(r);
  if (failure.empty()) return;
  const std::string output = trimmed(r.output);
  throw core::Error(output.empty() ? failure : output);
}

void CloneDatabaseMetadata(Machine& m, const CloneMetadataOptions& o) {
  const std::string src = trimmed(o.SrcPath);
  const std::string dest = trimmed(o.DestPath);
  if (src.empty() || dest.empty()) throw core::Error(kErrDatabasePathRequired);
  if (!isFile(src)) throw core::Error(kErrDatabasePairMissing);
  std::string user = trimmed(o.User);
  std::string password = o.Password;
  if (user.empty() || trimmed(password).empty()) {
    try {
      const core::firebird::Credentials c = core::firebird::DefaultCredentials();
      user = c.User;
      password = c.Password;
    } catch (const core::Error& e) {
      throw core::Error("defaultCredentials: ", e);
    }
  }
  const std::string gbak = resolveGbak(o.GbakPath);
  std::string work = trimmed(o.WorkDir);
  if (work.empty()) work = fs::temp_directory_path().string();
  fs::create_directories(work);
  const std::string backup =
      (fs::path(work) / ("qorvan-metadata-" + fs::path(dest).filename().string() + ".fbk")).string();
  std::error_code ignored;
  fs::remove(backup, ignored);
  fs::remove(dest, ignored);
  if (fs::path(dest).has_parent_path()) fs::create_directories(fs::path(dest).parent_path());
  std::string host = trimmed(o.Host);
  if (host.empty()) host = kDefaultToolHost;
  try {
    runGbak(m, gbak, user, password, {"-b", "-meta_data", setup::firebirdConnection(host, src), backup});
  } catch (const core::Error& e) {
    throw core::Error("metadataBackupFailed: ", e);
  }
  try {
    runGbak(m, gbak, user, password, {"-c", "-REPLACE", backup, setup::firebirdConnection(host, dest)});
  } catch (const core::Error& e) {
    throw core::Error("metadataRestoreFailed: ", e);
  }
}

setup::ProbeResult CloneTemplateSchemaFromDev(Machine& m, const RebuildOptions& o) {
  const std::string dev = trimmed(o.DevFolder);
  const std::string out = trimmed(o.OutFolder);
  if (dev.empty() || out.empty()) throw core::Error(setup::kErrFolderRequired);
  const auto [devMain, devFiles] = setup::JoinDBPaths(dev);
  const auto [outMain, outFiles] = setup::JoinDBPaths(out);
  if (!isFile(devMain)) throw core::Error(kErrDevDatabaseMissing);
  fs::create_directories(out);
  fs::permissions(out, fs::perms(0755), fs::perm_options::replace);
  TempFolder work("qorvan-template-gbak-");
  CloneMetadataOptions clone{.SrcPath = devMain,
                             .DestPath = outMain,
                             .Host = o.Host,
                             .User = o.User,
                             .Password = o.Password,
                             .GbakPath = o.GbakPath,
                             .WorkDir = work.path()};
  try {
    CloneDatabaseMetadata(m, clone);
  } catch (const core::Error& e) {
    throw core::Error("cloneMainFailed: ", e);
  }
  std::error_code ignored;
  if (isFile(devFiles)) {
    clone.SrcPath = devFiles;
    clone.DestPath = outFiles;
    try {
      CloneDatabaseMetadata(m, clone);
    } catch (const core::Error& e) {
      fs::remove(outMain, ignored);
      throw core::Error("cloneFilesFailed: ", e);
    }
  } else {
    try {
      seedEmptyFilesDatabase(m, out, o);
    } catch (...) {
      fs::remove(outMain, ignored);
      throw;
    }
  }
  setup::ProbeResult probe = setup::ProbeFolder(out);
  if (probe.Mode != "legacy") throw core::Error(kErrTemplatePairMissing);
  return probe;
}

void WarmupSchemaSources(const core::Context& ctx, Machine& m, const std::string& devFolder) {
  const std::string dev = trimmed(devFolder);
  if (dev.empty()) throw core::Error(setup::kErrFolderRequired);
  const auto [main, files] = setup::JoinDBPaths(dev);
  if (!isFile(main) || !isFile(files)) throw core::Error(kErrDevDatabaseMissing);
  OpenPair pair(ctx, *m.opener, main, files);
  try {
    WarmupAllSchemas(ctx, pair.db(), serverWarmupParts());
  } catch (const core::Error& e) {
    throw core::Error("warmupDevAllSchemas: ", e);
  }
  try {
    WarmupFilesSchemas(ctx, *m.opener, files);
  } catch (const core::Error& e) {
    throw core::Error("warmupDevFilesSchemas: ", e);
  }
}

setup::ProbeResult RebuildFromDev(const core::Context& ctx, Machine& m, const RebuildOptions& o) {
  if (trimmed(o.DevFolder).empty() || trimmed(o.OutFolder).empty()) throw core::Error(setup::kErrFolderRequired);
  // Users are deleted below: without the default administrator's settings
  // the bootstrap would refuse and leave a template nobody can sign in to.
  requireDefaultAdminSettings();
  WarmupSchemaSources(ctx, m, o.DevFolder);
  setup::ProbeResult probe;
  try {
    probe = CloneTemplateSchemaFromDev(m, o);
  } catch (const core::Error& e) {
    throw core::Error("cloneSchema: ", e);
  }
  OpenPair pair(ctx, *m.opener, probe.MainPath, probe.FilesPath);
  const auto step = [&](const char* name, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const core::Error& e) {
      throw core::Error(std::string(name) + ": ", e);
    }
  };
  step("warmupAllSchemas", [&] { WarmupAllSchemas(ctx, pair.db(), serverWarmupParts()); });
  step("warmupFilesSchemas", [&] { WarmupFilesSchemas(ctx, *m.opener, probe.FilesPath); });
  step("clearTemplateUsers", [&] { clearUsers(ctx, pair.db()); });
  step("applyDefaultBootstrap", [&] { ApplyDefaultBootstrap(ctx, pair.db(), serverBootstrapSteps()); });
  step("validateOperational",
       [&] { setup::ValidateOperationalDatabase(ctx, *m.opener, probe.MainPath, probe.FilesPath); });
  return probe;
}

void writeTemplateSchemaSource(const std::string& outFolder, const std::string& devMainPath) {
  struct stat st {};
  if (::stat(devMainPath.c_str(), &st) != 0) {
    throw core::Error("stat " + devMainPath + ": " + std::strerror(errno));
  }
  nlohmann::ordered_json j;
  j["devMainPath"] = devMainPath;
  j["devModifiedUtc"] = rfc3339UTC(st.st_mtim);
  j["devSizeBytes"] = static_cast<int64_t>(st.st_size);
  j["syncedAtUtc"] = rfc3339UTC(nowTimespec());
  const std::string path = (fs::path(outFolder) / kSchemaSourceFile).string();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << j.dump(2);
    if (!f) throw core::Error("write " + path + ": failed");
  }
  fs::permissions(path, fs::perms(0644), fs::perm_options::replace);
}

void runSeedTemplateDB(Tool& t, const Args& args) {
  FlagSet flags("seed-template-db");
  std::string& folder = flags.text("folder", "", "database folder");
  flags.parse(args, t.err);
  if (trimmed(folder).empty()) throw core::Error(setup::kErrFolderRequired);
  const auto [main, files] = setup::JoinDBPaths(trimmed(folder));
  if (!isFile(main) || !isFile(files)) throw core::Error(kErrDatabasePairMissing);
  // Checked before any user is deleted (the bootstrap would refuse later).
  requireDefaultAdminSettings();
  auto ctx = core::Context::with_timeout(core::Context::background(), kSeedTemplateLimit);
  OpenPair pair(ctx, *t.machine.opener, main, files);
  clearUsers(ctx, pair.db());
  setup::installsettings::ResetTemplateFirstRunFlags(ctx, pair.db());
  WarmupAllSchemas(ctx, pair.db(), serverWarmupParts());
  WarmupFilesSchemas(ctx, *t.machine.opener, files);
  ApplyDefaultBootstrap(ctx, pair.db(), serverBootstrapSteps());
  setup::ValidateOperationalDatabase(ctx, *t.machine.opener, main, files);
}

void runWarmupDevSchemas(Tool& t, const Args& args) {
  FlagSet flags("warmup-dev-schemas");
  std::string& folder = flags.text("folder", "", "database folder");
  flags.parse(args, t.err);
  auto ctx = core::Context::with_timeout(core::Context::background(), kCommandLimit);
  WarmupSchemaSources(ctx, t.machine, folder);
  t.out << "warmupDevSchemasOk\n";
  t.out.flush();
}

void runSyncTemplateFromDev(Tool& t, const Args& args) {
  FlagSet flags("sync-template-from-dev");
  std::string& dev = flags.text("dev-folder", "", "development database folder");
  std::string& out = flags.text("out-folder", "", "template output folder");
  std::string& host = flags.text("host", kDefaultToolHost, "Firebird host");
  std::string& gbak = flags.text("gbak", "", "gbak path");
  flags.parse(args, t.err);
  if (trimmed(dev).empty() || trimmed(out).empty()) throw core::Error(setup::kErrFolderRequired);
  auto ctx = core::Context::with_timeout(core::Context::background(), kCommandLimit);
  RebuildOptions o{.DevFolder = trimmed(dev),
                   .OutFolder = trimmed(out),
                   .Host = trimmed(host),
                   .GbakPath = trimmed(gbak)};
  const setup::ProbeResult r = RebuildFromDev(ctx, t.machine, o);
  t.out << r.toJSON().dump(2) << "\n";
  t.out.flush();
  writeTemplateSchemaSource(o.OutFolder, setup::JoinDBPaths(o.DevFolder).first);
}

}  // namespace qorvan::install

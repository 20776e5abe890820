#include "install/pair_commands.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "install/flags.hpp"
#include "setup/backup.hpp"
#include "setup/create_db.hpp"
#include "setup/deploy_template.hpp"
#include "setup/firebird_prepare.hpp"
#include "setup/firebird_server_mode.hpp"
#include "setup/folder_probe.hpp"
#include "setup/pending_restore.hpp"
#include "installation/manifest.hpp"
#include "installation/operational_db_probe.hpp"
#include "installation/paths.hpp"
#include "install/codes.hpp"
#include "setup/codes.hpp"

namespace qorvan::install {
namespace {

namespace paths = setup::paths;
using core::text::trimmed;

constexpr const char* kDataFolderUsage = "database folder (\u2026\\data)";
constexpr const char* kIsqlUsage = "isql.exe path";
constexpr const char* kServiceUsage = "Firebird Windows service name";
constexpr const char* kDefaultHost = "127.0.0.1/3050";

void printProbe(Tool& t, const setup::ProbeResult& r) {
  t.out << r.toJSON().dump(2) << "\n";
  t.out.flush();
}

}  // namespace

void runProbe(Tool& t, const Args& args) {
  FlagSet fs("probe");
  std::string& folder = fs.text("folder", "", kDataFolderUsage);
  std::string& installDir = fs.text("install-dir", "", "install root (checks data\\ then legacy root FDB)");
  bool& requireLegacy = fs.boolean("require-legacy", false, "exit non-zero unless mode=legacy");
  bool& requireNew = fs.boolean("require-new", false, "exit non-zero unless mode=new");
  bool& requireOperational =
      fs.boolean("require-operational", false, "exit non-zero unless core seed tables/rows exist");
  fs.parse(args, t.err);

  setup::ProbeResult r;
  if (!trimmed(installDir).empty()) {
    r = setup::ProbeInstallRoot(installDir);
  } else {
    if (trimmed(folder).empty()) throw core::Error(setup::kErrFolderRequired);
    r = setup::ProbeFolder(folder);
  }
  printProbe(t, r);
  if (requireLegacy && r.Mode != "legacy") throw core::Error::coded(codes::kDatabasePairMissing);
  if (requireNew && r.Mode != "new") throw core::Error::coded(codes::kFolderNotEmpty);
  if (requireOperational) {
    if (r.Mode != "legacy") throw core::Error::coded(codes::kDatabasePairMissing);
    setup::ProbeOperationalReady(*t.machine.opener, r.MainPath, r.FilesPath);
  }
}

void runCreateDB(Tool& t, const Args& args) {
  FlagSet fs("create-db");
  std::string& folder = fs.text("folder", "", kDataFolderUsage);
  std::string& sqlDir = fs.text("sql-dir", "", "SQL init directory");
  std::string& host = fs.text("host", kDefaultHost, "Firebird host");
  fs.parse(args, t.err);

  if (trimmed(folder).empty()) throw core::Error(setup::kErrFolderRequired);
  setup::CreateEmptyOptions o;
  o.Folder = trimmed(folder);
  o.Host = trimmed(host);
  o.SQLDir = trimmed(sqlDir);
  printProbe(t, setup::CreateEmptyDatabases(*t.machine.firebird, o));
}

void runDeployTemplateDB(Tool& t, const Args& args) {
  FlagSet fs("deploy-template-db");
  std::string& folder = fs.text("folder", "", kDataFolderUsage);
  std::string& templateDir = fs.text("template-dir", "", "folder containing QORVANDB.FDB + QORVANDBFILES.FDB templates");
  bool& force = fs.boolean("force", false, "replace existing legacy FDB pair with template");
  std::string& isql = fs.text("isql", "", kIsqlUsage);
  std::string& service = fs.text("service", "", kServiceUsage);
  fs.parse(args, t.err);

  if (trimmed(folder).empty()) throw core::Error(setup::kErrFolderRequired);
  if (trimmed(templateDir).empty()) throw core::Error::coded(codes::kTemplateDirRequired);
  setup::DeployTemplateOptions o{.Folder = trimmed(folder),
                                 .TemplateDir = trimmed(templateDir),
                                 .IsqlPath = trimmed(isql),
                                 .ServiceName = trimmed(service),
                                 .Force = force};
  printProbe(t, setup::DeployTemplateDatabases(*t.machine.firebird, *t.machine.opener, o));
}

void runBackupDB(Tool& t, const Args& args) {
  FlagSet fs("backup-db");
  std::string& folder = fs.text("folder", "", "database folder");
  std::string& installDir = fs.text("install-dir", "", "install root (probe data\\ or legacy root)");
  std::string& out = fs.text("out", "", "backup output directory");
  bool& pair = fs.boolean("pair", true, "copy QORVANDB.FDB and QORVANDBFILES.FDB");
  fs.parse(args, t.err);

  const std::string outDir = trimmed(out);
  if (outDir.empty()) throw core::Error::coded(codes::kFolderAndOutRequired);
  std::string mainPath, filesPath;
  if (!trimmed(installDir).empty()) {
    const setup::ProbeResult r = setup::ProbeInstallRoot(installDir);
    if (r.Mode != "legacy") throw core::Error::coded(codes::kDatabasePairMissing);
    mainPath = r.MainPath;
    filesPath = r.FilesPath;
  } else {
    if (trimmed(folder).empty()) throw core::Error::coded(codes::kFolderAndOutRequired);
    std::tie(mainPath, filesPath) = setup::JoinDBPaths(trimmed(folder));
  }
  if (!paths::file_exists(mainPath) || !paths::file_exists(filesPath))
    throw core::Error::coded(codes::kDatabasePairMissing);
  const core::Context ctx = core::Context::background();
  if (pair) {
    setup::BackupDatabasePair(ctx, *t.machine.opener, mainPath, filesPath, outDir);
  } else {
    setup::BackupMainDatabase(ctx, *t.machine.opener, mainPath, outDir);
  }
}

void runRestoreDB(Tool& t, const Args& args) {
  FlagSet fs("restore-db");
  std::string& folder = fs.text("folder", "", kDataFolderUsage);
  std::string& from = fs.text("from", "", "backup QORVANDB.FDB path");
  fs.parse(args, t.err);

  if (trimmed(folder).empty() || trimmed(from).empty()) throw core::Error::coded(codes::kFolderAndFromRequired);
  setup::RestoreMainDatabase(setup::JoinDBPaths(trimmed(folder)).first, trimmed(from));
}

void runConfigureFirebirdAuth(Tool& t, const Args& args) {
  FlagSet fs("configure-firebird-auth");
  std::string& isql = fs.text("isql", "", kIsqlUsage);
  std::string& service = fs.text("service", "", kServiceUsage);
  fs.parse(args, t.err);
  setup::ConfigureFirebirdWireAuth(*t.machine.firebird, trimmed(isql), trimmed(service));
}

void runEnsureFirebirdConf(Tool& t, const Args& args) {
  FlagSet fs("ensure-firebird-conf");
  std::string& isql = fs.text("isql", "", kIsqlUsage);
  std::string& service = fs.text("service", "", kServiceUsage);
  fs.parse(args, t.err);
  setup::EnsureFirebirdServerModeSuper(*t.machine.firebird, trimmed(isql), trimmed(service));
}

}  // namespace qorvan::install

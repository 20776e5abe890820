#include "install/main_run.hpp"

#include <functional>
#include <map>
#include <ostream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "install/flags.hpp"
#include "install/pair_commands.hpp"
#include "install/prereqs.hpp"
#include "install/security.hpp"
#include "install/template_commands.hpp"
#include "install/write_manifest.hpp"
#include "installation/paths.hpp"

namespace qorvan::install {

const char* const kUsage =
    "qorvan-install \u2014 Qorvan Windows installer helper\n"
    "\n"
    "Global:\n"
    "  --log <file>   append command output to a log file (used by Inno Setup)\n"
    "\n"
    "Commands:\n"
    "  check-prereqs [--json] [--install] [--path <installDriveOrDir>]\n"
    "  probe --folder <dataDir> [--install-dir <root>] [--require-legacy] [--require-new] [--require-operational]\n"
    "  create-db --folder <dataDir> [--sql-dir <path>] [--host <firebirdHost>]\n"
    "  seed-template-db --folder <dataDir>\n"
    "  sync-template-from-dev --dev-folder <dataDir> --out-folder <templateDir> [--host <firebirdHost>]\n"
    "  warmup-dev-schemas --folder <dataDir>\n"
    "  deploy-template-db --folder <dataDir> --template-dir <templateDir> [--force]\n"
    "  configure-firebird-auth [--isql <path>] [--service <name>]\n"
    "  ensure-firebird-conf [--isql <path>] [--service <name>]\n"
    "  backup-db --folder <dataDir> --out <backupDir> [--pair]\n"
    "  backup-db --install-dir <root> --out <backupDir> [--pair]\n"
    "  restore-db --folder <dataDir> --from <backupPath>\n"
    "  write-manifest --install-dir <dir> --mode new|upgrade [--db-ready] [--onboarding] [--api-port N]\n"
    "  verify-security --install-dir <dir>\n"
    "  repair-security --install-dir <dir>   (re-apply Defender + firewall exceptions)\n"
    "  security-status --install-dir <dir>     (print ProgramData state summary via script)\n"
    "\n";

namespace {

using Command = std::function<void(Tool&, const Args&)>;

const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"check-prereqs", runCheckPrereqs},
      {"probe", runProbe},
      {"create-db", runCreateDB},
      {"seed-template-db", runSeedTemplateDB},
      {"sync-template-from-dev", runSyncTemplateFromDev},
      {"warmup-dev-schemas", runWarmupDevSchemas},
      {"deploy-template-db", runDeployTemplateDB},
      {"configure-firebird-auth", runConfigureFirebirdAuth},
      {"ensure-firebird-conf", runEnsureFirebirdConf},
      {"backup-db", runBackupDB},
      {"restore-db", runRestoreDB},
      {"write-manifest", runWriteManifest},
      {"verify-security", [](Tool& t, const Args& a) { runSecurityExceptions(t, "Verify", a); }},
      {"repair-security", [](Tool& t, const Args& a) { runSecurityExceptions(t, "Apply", a); }},
      {"security-status", [](Tool& t, const Args& a) { runSecurityExceptions(t, "Status", a); }},
  };
  return table;
}

}  // namespace

std::pair<std::vector<std::string>, std::string> extractLogFlag(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  std::string logPath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--log" && i + 1 < args.size()) {
      logPath = core::text::trimmed(args[++i]);
      continue;
    }
    rest.push_back(args[i]);
  }
  return {rest, logPath};
}

void reportError(Tool& t, const std::string& text) {
  t.log.line("error: " + text);
  t.err << "error: " << text << "\n";
  t.err.flush();
}

int Main(const std::vector<std::string>& args, Machine& machine, std::ostream& out, std::ostream& err) {
  Tool t{out, err, machine, {}};
  auto [rest, logPath] = extractLogFlag(args);
  if (!logPath.empty()) {
    try {
      t.log.open(logPath);
    } catch (const std::exception& e) {
      err << "log open failed: " << e.what() << "\n";
    }
  }
  if (rest.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string word = setup::paths::lower(core::text::trimmed(rest[0]));
  const Args commandArgs(rest.begin() + 1, rest.end());
  std::string line = "command: " + word + " ";
  for (size_t i = 0; i < commandArgs.size(); ++i) line += (i ? " " : "") + commandArgs[i];
  t.log.line(line);

  if (word == "-h" || word == "help" || word == "--help") {
    err << kUsage;
    return 0;
  }
  auto it = commands().find(word);
  if (it == commands().end()) {
    err << "unknown command: " << word << "\n" << kUsage;
    return 2;
  }
  try {
    it->second(t, commandArgs);
  } catch (const FlagExit& e) {
    return e.status;
  } catch (const std::exception& e) {
    out.flush();
    reportError(t, e.what());
    return 1;
  }
  return 0;
}

}  // namespace qorvan::install

#include "setup/firebird_tools.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/service_manager.hpp"
#include "platform/folder_rights.hpp"
#include "platform/process.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"
#include "platform/tcp_connections.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// "<exit error>: <trimmed output>", or "" for a run that exited 0.
std::string runFailure(const platform::ProcessResult& r) {
  std::string failure = platform::processFailure(r);
  if (failure.empty()) return {};
  return failure + ": " + trimmed(r.output);
}

void runIsql(FirebirdMachine& m, std::vector<std::string> argv, const std::string& user, const std::string& password,
             std::string stdinText) {
  platform::ProcessInput in;
  in.stdinText = std::move(stdinText);
  in.extraEnv = {"ISC_USER=" + user, "ISC_PASSWORD=" + password};
  std::string failure = runFailure(m.runner->run(argv, kIsqlTimeout, in));
  if (!failure.empty()) throw core::Error(std::move(failure));
}

bool accountExists(const std::string& name) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  return ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found;
}

}  // namespace

FirebirdMachine systemFirebirdMachine() {
  FirebirdMachine m;
  m.services = &platform::systemServices();
  m.rights = &platform::systemFolderRights();
  m.killer = &platform::systemProcessKiller();
  m.runner = &platform::systemRunner();
  m.clock = &core::systemClock();
  m.serviceLogin = db::checkServiceManagerLogin;
  m.serverConnections = [] { return platform::establishedConnectionsToPort(3050); };
  return m;
}

std::string resolveIsql(std::string_view override) {
  const std::string explicitPath = trimmed(override);
  if (!explicitPath.empty()) {
    if (paths::file_exists(explicitPath)) return explicitPath;
    throw core::Error(kErrIsqlNotFound);
  }
  const std::string fromEnv = core::env::trimmed("QORVAN_ISQL");
  if (!fromEnv.empty() && paths::file_exists(fromEnv)) return fromEnv;
  std::vector<std::string> candidates;
  if (std::string onPath = platform::lookPath("isql-fb"); !onPath.empty()) candidates.push_back(onPath);
  candidates.push_back("/usr/bin/isql-fb");
  candidates.push_back("/opt/firebird/bin/isql");
  for (const auto& c : candidates) {
    if (paths::file_exists(c)) return c;
  }
  throw core::Error(kErrIsqlNotFound);
}

std::optional<std::string> bootstrapAdminPassword(const FirebirdMachine& m) {
  if (auto set = core::env::lookup("QORVAN_FIREBIRD_BOOTSTRAP_PASSWORD"); set && !trimmed(*set).empty()) return *set;
  std::ifstream in(m.sysdbaPasswordFile);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    constexpr std::string_view key = "ISC_PASSWORD=";
    if (t.rfind(key, 0) != 0) continue;
    std::string value = t.substr(key.size());
    // The package writes the value plain or in double quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string sqlQuoteDoubled(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

void runIsqlPipe(FirebirdMachine& m, const std::string& isql, const std::string& user, const std::string& password,
                 const std::string& sql) {
  runIsql(m, {isql, "-q"}, user, password, sql + "\n");
}

void runIsqlFile(FirebirdMachine& m, const std::string& isql, const std::string& user, const std::string& password,
                 const std::string& connection, const std::string& scriptPath) {
  runIsql(m, {isql, "-q", connection, "-i", scriptPath}, user, password, {});
}

void runIsqlAuthOnDB(FirebirdMachine& m, const std::string& isql, const std::string& user, const std::string& password,
                     const std::string& database, const std::string& sql, bool asServerAccount) {
  std::vector<std::string> argv;
  if (asServerAccount && ::geteuid() == 0 && accountExists(m.serverAccount) && paths::file_exists(kSetpriv)) {
    argv = {kSetpriv, "--reuid=" + m.serverAccount, "--regid=" + m.serverAccount, "--init-groups", "--"};
  }
  argv.insert(argv.end(), {isql, "-q", database});
  runIsql(m, std::move(argv), user, password, sql + "\n");
}

}  // namespace qorvan::setup

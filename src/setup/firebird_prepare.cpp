#include "setup/firebird_prepare.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/folder_rights.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"
#include "setup/folder_probe.hpp"
#include "installation/paths.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

using namespace std::chrono_literals;
using core::text::trimmed;

constexpr auto kStartWait = 30s;
constexpr auto kStartPoll = 250ms;
constexpr auto kStopWatch = 45s;
constexpr auto kStopPause = 30s;
constexpr auto kBootstrapRetryPause = 30s;
constexpr int kBootstrapAttempts = 5;
constexpr const char* kLocalServer = "127.0.0.1/3050";
constexpr const char* kAdmin = "SYSDBA";
constexpr const char* kWireCheckSql = "SELECT 1 FROM RDB$DATABASE;";

// The server's two processes: the guardian and the server it watches.
const std::vector<std::string> kFirebirdProcesses = {"fbguard", "firebird"};

core::firebird::Credentials configuredLogin() {
  try {
    return core::firebird::DefaultCredentials();
  } catch (const core::Error& e) {
    throw core::Error("defaultCredentials: ", e);
  }
}

// The security database: beside isql first, then where the package keeps
// it. Throws "securityDbNotFound: ..." with the first miss.
std::string securityDatabase(const FirebirdMachine& m, const std::string& firebirdFolder) {
  std::vector<std::string> candidates = {paths::join(firebirdFolder, "security3.fdb"),
                                         paths::join(firebirdFolder, "SECURITY3.FDB")};
  candidates.insert(candidates.end(), m.securityDatabases.begin(), m.securityDatabases.end());
  for (const auto& c : candidates) {
    if (paths::file_exists(c)) return c;
  }
  throw core::errorf("securityDbNotFound: stat {}: no such file", candidates.front());
}

// One attempt of the password statement; "" on success, else the failure.
std::string attempt(FirebirdMachine& m, const std::string& isql, const std::string& password,
                    const std::string& database, const std::string& sql, bool asServerAccount = false) {
  try {
    runIsqlAuthOnDB(m, isql, kAdmin, password, database, sql, asServerAccount);
    return {};
  } catch (const core::Error& e) {
    return e.text().empty() ? std::string("failed") : e.text();
  }
}

struct ServerAttempts {
  bool done = false;
  std::vector<AdminLoginReply> replies;
  std::string last;  // the last failure
};

// Stages A and B: through the running server, with the bootstrap password
// first and then the configured one.
void setThroughServer(FirebirdMachine& m, const std::string& isql, const std::vector<std::string>& connections,
                      const std::vector<std::string>& passwords, const std::string& sql, ServerAttempts& out) {
  for (const auto& conn : connections) {
    for (const auto& pw : passwords) {
      if (out.done) return;
      std::string failure = attempt(m, isql, pw, conn, sql);
      out.replies.push_back(classifyAdminLoginReply(failure));
      if (failure.empty()) {
        out.done = true;
        return;
      }
      out.last = std::move(failure);
    }
  }
}

}  // namespace

AdminLoginReply classifyAdminLoginReply(std::string_view failure) {
  if (failure.empty()) return AdminLoginReply::Accepted;
  const std::string t = core::text::ascii_lower(failure);
  const auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  if (has("timed out") || has("time-out") || has("timeout")) return AdminLoginReply::TimedOut;
  // A missing file or a server that does not answer says nothing about the
  // password, whatever else the text holds.
  if (has("no such file") || has("i/o error") || has("unavailable database") || has("failed to establish") ||
      has("connection refused"))
    return AdminLoginReply::SaysNothing;
  if (has("user name and password are not defined")) return AdminLoginReply::Refused;
  return AdminLoginReply::SaysNothing;
}

AdminResetStep adminResetStep(const std::vector<AdminLoginReply>& replies, int attachments) {
  const auto any = [&](AdminLoginReply k) { return std::find(replies.begin(), replies.end(), k) != replies.end(); };
  if (any(AdminLoginReply::TimedOut)) return AdminResetStep::TimedOut;
  if (!any(AdminLoginReply::Refused)) return AdminResetStep::NothingRefused;
  if (attachments < 0) return AdminResetStep::CountUnknown;
  if (attachments > 0) return AdminResetStep::OthersAttached;
  return AdminResetStep::Reset;
}

std::vector<std::string> firebirdServiceCandidates() {
  std::vector<std::string> out;
  if (std::string named = core::env::trimmed("QORVAN_FIREBIRD_SERVICE"); !named.empty()) out.push_back(named);
  out.push_back("firebird3.0");
  out.push_back("firebird");
  return out;
}

std::string resolveFirebirdServiceName(FirebirdMachine& m, std::string_view explicitName) {
  const std::string name = trimmed(explicitName);
  if (!name.empty()) return m.services->exists(name) ? name : std::string();
  for (const auto& c : firebirdServiceCandidates()) {
    if (m.services->exists(c)) return c;
  }
  return {};
}

void ensureFirebirdServiceRunning(FirebirdMachine& m, std::string_view serviceName) {
  const std::string name = resolveFirebirdServiceName(m, serviceName);
  if (name.empty()) throw core::Error::coded(codes::kFirebirdServiceNotFound);
  if (m.services->running(name)) return;
  if (std::string failure = m.services->start(name); !failure.empty()) {
    throw core::Error("firebirdStartFailed: " + failure);
  }
  const auto started = m.clock->now();
  for (;;) {
    if (m.services->running(name)) return;
    if (m.clock->now() - started >= kStartWait) break;
    m.clock->sleepFor(kStartPoll);
  }
  throw core::Error::coded(codes::kFirebirdServiceNotRunning);
}

void prepareDataFolderForFirebird(FirebirdMachine& m, std::string_view folder) {
  const std::string f = trimmed(folder);
  if (f.empty()) throw core::Error(kErrFolderRequired);
  paths::mkdir_all(f);
  // The server's account is in its own group; nobody else gets rights here.
  if (std::string why = m.rights->grantGroup(f, m.serverAccount); !why.empty()) {
    core::log_warn("firebird data folder: rights for group {} not granted, going on: {}", m.serverAccount, why);
  }
  ensureFirebirdServiceRunning(m, "");
}

void stopFirebirdServices(FirebirdMachine& m, std::string_view serviceName) {
  const std::string resolved = resolveFirebirdServiceName(m, serviceName);
  std::vector<std::string> handled;
  for (std::string name : {resolved, std::string("firebird3.0"), std::string("firebird")}) {
    name = trimmed(name);
    if (name.empty() || std::find(handled.begin(), handled.end(), name) != handled.end()) continue;
    handled.push_back(name);
    if (m.services->exists(name)) m.services->stop(name);
  }
  if (!resolved.empty()) {
    const auto began = m.clock->now();
    while (m.clock->now() - began < kStopWatch && m.services->running(resolved)) m.clock->sleepFor(kStopPause);
  } else {
    m.clock->sleepFor(kStopPause);
  }
  for (const auto& p : kFirebirdProcesses) m.killer->killByName(p);
  m.clock->sleepFor(kStopPause);
}

std::vector<std::string> wireAuthTestConnections(std::string_view firebirdFolder) {
  std::vector<std::string> out = {"127.0.0.1:security.db", "127.0.0.1/3050:security.db"};
  const std::string folder = trimmed(firebirdFolder);
  if (!folder.empty()) {
    for (const char* rel : {"examples/empbuild/employee.fdb", "examples/employee.fdb", "employee.fdb"}) {
      std::string p = paths::join(folder, rel);
      if (paths::file_exists(p)) out.push_back(std::string(kLocalServer) + ":" + p);
    }
  }
  out.push_back(std::string(kLocalServer) + ":employee");
  return out;
}

std::pair<bool, std::string> firebirdWireAuthOKWithDetail(FirebirdMachine& m, const std::string& isql,
                                                          const std::string& user, const std::string& password) {
  std::string last;
  for (const auto& conn : wireAuthTestConnections(paths::dir(isql))) {
    try {
      runIsqlAuthOnDB(m, isql, user, password, conn, kWireCheckSql);
      return {true, {}};
    } catch (const core::Error& e) {
      last = e.text();
    }
  }
  // Debian's server refuses remote attachments to its security database and
  // has no example database: the service manager needs neither.
  try {
    m.serviceLogin(kLocalServer, user, password);
    return {true, {}};
  } catch (const core::Error& e) {
    last = e.text();
  }
  last = trimmed(last);
  if (last.empty()) last = "no test database connection succeeded";
  return {false, last};
}

void ConfigureFirebirdWireAuth(FirebirdMachine& m, std::string_view isqlPath, std::string_view serviceName) {
  const std::string isql = resolveIsql(isqlPath);
  const std::string firebirdFolder = paths::dir(isql);
  const std::string securityDb = securityDatabase(m, firebirdFolder);
  const core::firebird::Credentials login = configuredLogin();
  // SYSDBA never gets an empty password from here.
  if (login.Password.empty()) throw core::Error("defaultCredentials: QORVAN_DB_PASSWORD is not set");
  const std::string sql =
      "CREATE OR ALTER USER SYSDBA PASSWORD '" + sqlQuoteDoubled(login.Password) + "' USING PLUGIN Srp;\n";

  const std::optional<std::string> bootstrap = bootstrapAdminPassword(m);
  std::vector<std::string> passwords;
  if (bootstrap) passwords.push_back(*bootstrap);
  passwords.push_back(login.Password);

  std::vector<std::string> others;
  for (const auto& c : wireAuthTestConnections(firebirdFolder)) {
    if (c.find("security.db") == std::string::npos) others.push_back(c);
  }
  ServerAttempts through;
  setThroughServer(m, isql, {"127.0.0.1:security.db", "127.0.0.1/3050:security.db"}, passwords, sql, through);
  setThroughServer(m, isql, others, passwords, sql, through);
  bool done = through.done;
  if (!done) {
    // Stopping the server ends every attachment of every machine on it: only
    // a refused login is worth it, only when no check ran out of time, and
    // only while nobody else is attached.
    const int others = m.serverConnections ? m.serverConnections() : 0;
    switch (adminResetStep(through.replies, others)) {
      case AdminResetStep::Reset:
        break;
      case AdminResetStep::NothingRefused:
        throw core::errorf("configureSrpFailed: {} / the server refused no login, so it was not stopped", through.last);
      case AdminResetStep::TimedOut:
        throw core::errorf("configureSrpFailed: {} / a check ran out of time, so the server was not stopped",
                           through.last);
      case AdminResetStep::OthersAttached:
        core::log_warn(
            "firebird wire auth: the server has {} other connections; it is not stopped to reset the "
            "administrator password",
            others);
        throw core::errorf(
            "firebirdServerInUse: the Firebird server has {} other connections; the administrator "
            "password is reset only while none is open",
            others);
      case AdminResetStep::CountUnknown:
        throw core::Error(
            "firebirdServerInUse: the Firebird server's connections cannot be counted; the administrator password is "
            "reset only while none is open");
    }
    // Stage C: on the security database itself, with the server stopped.
    stopFirebirdServices(m, serviceName);
    std::string lastBootstrap = "no bootstrap administrator password is set";
    if (bootstrap) {
      for (int i = 0; i < kBootstrapAttempts && !done; ++i) {
        lastBootstrap = attempt(m, isql, *bootstrap, securityDb, sql, true);
        done = lastBootstrap.empty();
        if (!done) m.clock->sleepFor(kBootstrapRetryPause);
      }
    }
    if (!done) {
      std::string configured = attempt(m, isql, login.Password, securityDb, sql, true);
      if (!configured.empty()) {
        // The server was stopped for the edit: give it back before failing.
        try {
          ensureFirebirdServiceRunning(m, serviceName);
        } catch (const core::Error& e) {
          core::log_warn("firebird wire auth: the service did not start again after the failed set-up: {}", e.what());
        }
        throw core::errorf("configureSrpFailed: {} / {}", lastBootstrap, configured);
      }
    }
  }
  ensureFirebirdServiceRunning(m, serviceName);
  auto [ok, detail] = firebirdWireAuthOKWithDetail(m, isql, kAdmin, login.Password);
  if (!ok) throw core::Error("configureSrpVerifyFailed: " + detail);
}

void prepareFirebirdForCreate(FirebirdMachine& m, const CreateEmptyOptions& o) {
  prepareDataFolderForFirebird(m, o.Folder);
  const core::firebird::Credentials login = configuredLogin();
  const std::string isql = resolveIsql(o.IsqlPath);
  if (firebirdWireAuthOKWithDetail(m, isql, login.User, login.Password).first) return;
  ConfigureFirebirdWireAuth(m, o.IsqlPath, "");
  auto [ok, detail] = firebirdWireAuthOKWithDetail(m, isql, login.User, login.Password);
  if (!ok) throw core::Error("firebirdWireAuthFailed: " + detail);
}

}  // namespace qorvan::setup

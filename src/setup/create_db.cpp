/*
 * Builds the pair by piping CREATE DATABASE statements to isql and then running script files
 * against each new database. The folder check, the server preparation, the login and both tool
 * paths are settled before the first statement, so a failure in any of them leaves no database
 * file behind. Each later step puts its own prefix before the cause, and the create route cuts the
 * text at the first colon to get its code.
 */
#include "setup/create_db.hpp"

#include <unistd.h>

#include <algorithm>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "installation/paths.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

using core::text::trimmed;

constexpr const char* kDefaultHost = "127.0.0.1/3050";

// A folder without the main script is no match, so the search goes on past an empty or unrelated
// "sql" folder.
bool holdsMainScript(const std::string& folder) {
  return !folder.empty() && paths::is_dir(folder) && paths::file_exists(paths::join(folder, kMainInitScript));
}

std::string createStatement(const std::string& host, const std::string& path, const std::string& user,
                            const std::string& password) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return "CREATE DATABASE '" + sqlQuoteDoubled(host) + ":" + sqlQuoteDoubled(p) + "' USER '" + sqlQuoteDoubled(user) +
         "' PASSWORD '" + sqlQuoteDoubled(password) + "' DEFAULT CHARACTER SET UTF8;";
}

}  // namespace

std::string resolveSQLDir(std::string_view override) {
  const std::string explicitDir = trimmed(override);
  // An explicit folder is final: it is not checked for the main script, and a wrong one throws
  // instead of falling back to the search.
  if (!explicitDir.empty()) {
    if (paths::is_dir(explicitDir)) return explicitDir;
    throw core::Error::coded(codes::kSqlDirNotFound);
  }
  const std::string fromEnv = core::env::trimmed("QORVAN_SQL_DIR");
  if (holdsMainScript(fromEnv)) return fromEnv;
  std::vector<std::string> candidates;
  // With the program in /opt/q/bin the order is /opt/q/bin/sql, /opt/q/bin/data/sql,
  // /opt/q/data/sql. The first folder holding the script wins.
  if (const std::string& prog = paths::program_dir(); !prog.empty()) {
    candidates.push_back(paths::join(prog, "sql"));
    candidates.push_back(paths::join(paths::join(prog, "data"), "sql"));
    candidates.push_back(paths::join(paths::join(paths::dir(prog), "data"), "sql"));
  }
  for (const char* rel : {"data/sql", "../data/sql", "../../data/sql"}) {
    if (std::string abs = paths::abs_or_empty(rel); !abs.empty()) candidates.push_back(abs);
  }
  for (const auto& c : candidates) {
    if (holdsMainScript(c)) return c;
  }
  throw core::Error::coded(codes::kSqlDirNotFound);
}

std::string firebirdConnection(std::string_view host, std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return std::string(host) + ":" + p;
}

ProbeResult CreateEmptyDatabases(FirebirdMachine& m, const CreateEmptyOptions& o) {
  ProbeResult probe = ProbeFolder(o.Folder);
  if (probe.Mode != "new") throw core::Error::coded(codes::kFolderNotEmpty);
  prepareFirebirdForCreate(m, o);

  std::string user = trimmed(o.User);
  std::string password = o.Password;
  // User and password are replaced together: a user given with a blank password is dropped for the
  // default login, so the two never come from different sources. A password that is kept is used
  // untrimmed.
  if (user.empty() || trimmed(password).empty()) {
    core::firebird::Credentials login;
    try {
      login = core::firebird::DefaultCredentials();
    } catch (const core::Error& e) {
      throw core::Error("defaultCredentials: ", e);
    }
    // A database owner never gets an empty password from the settings.
    if (login.Password.empty()) throw core::Error("defaultCredentials: QORVAN_DB_PASSWORD is not set");
    user = login.User;
    password = login.Password;
  }
  std::string host = trimmed(o.Host);
  if (host.empty()) host = kDefaultHost;
  // Both lookups can throw, so they come before anything is created.
  const std::string isql = resolveIsql(o.IsqlPath);
  const std::string sqlDir = resolveSQLDir(o.SQLDir);

  try {
    runIsqlPipe(m, isql, user, password, createStatement(host, probe.MainPath, user, password));
  } catch (const core::Error& e) {
    throw core::Error("createMainFailed: ", e);
  }
  try {
    runIsqlPipe(m, isql, user, password, createStatement(host, probe.FilesPath, user, password));
  } catch (const core::Error& e) {
    ::unlink(probe.MainPath.c_str());  // a half pair is no pair; a failed removal changes nothing here
    throw core::Error("createFilesFailed: ", e);
  }
  const std::string mainConn = firebirdConnection(host, probe.MainPath);
  try {
    runIsqlFile(m, isql, user, password, mainConn, paths::join(sqlDir, kMainInitScript));
  } catch (const core::Error& e) {
    throw core::Error("initMainFailed: ", e);
  }
  // This script is optional: a missing file is skipped and a failed run is only logged, unlike the
  // two init scripts, whose failure ends the creation.
  if (const std::string migrate = paths::join(sqlDir, kMigratePasswordHashScript); paths::file_exists(migrate)) {
    try {
      runIsqlFile(m, isql, user, password, mainConn, migrate);
    } catch (const core::Error& e) {
      core::log_warn("create databases: {} failed, going on: {}", kMigratePasswordHashScript, e.what());
    }
  }
  try {
    runIsqlFile(m, isql, user, password, firebirdConnection(host, probe.FilesPath),
                paths::join(sqlDir, kFilesInitScript));
  } catch (const core::Error& e) {
    throw core::Error("initFilesFailed: ", e);
  }
  return probe.markComplete("setup.createdOk");
}

}  // namespace qorvan::setup

#pragma once
// Firebird's command-line SQL tool (Debian's isql-fb) and what the Firebird
// preparation reaches on the machine. Passwords reach isql through its
// environment (ISC_USER, ISC_PASSWORD) or its standard input, never through
// its command line.
//
// Errors are thrown as core::Error whose text starts with its code.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "setup/codes.hpp"

namespace qorvan::core {
class Clock;
}
namespace qorvan::platform {
class ServiceControl;
class FolderRights;
class ProcessKiller;
class ProcessRunner;
}  // namespace qorvan::platform

namespace qorvan::setup {

inline constexpr const char* kErrIsqlNotFound = "isqlNotFound";

// The machine's facilities the preparation uses; tests give recording fakes.
struct FirebirdMachine {
  platform::ServiceControl* services = nullptr;
  platform::FolderRights* rights = nullptr;
  platform::ProcessKiller* killer = nullptr;
  platform::ProcessRunner* runner = nullptr;
  core::Clock* clock = nullptr;
  // A login check at the server's service manager (host "127.0.0.1/3050");
  // throws core::Error with the server's text when refused.
  std::function<void(const std::string& host, const std::string& user, const std::string& password)> serviceLogin;
  // The package's record of the administrator password ("ISC_PASSWORD=...").
  std::string sysdbaPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
  // Security databases tried after the ones beside isql.
  std::vector<std::string> securityDatabases = {"/var/lib/firebird/3.0/system/security3.fdb"};
  // The account the Firebird server runs as; edits of its files made while
  // it is stopped run as this account when we are root (so the lock files
  // they leave stay the server's).
  std::string serverAccount = "firebird";
  // Folders searched for firebird.conf before the one holding isql (Debian
  // keeps it apart from the programs).
  std::vector<std::string> firebirdConfFolders = {"/etc/firebird/3.0"};
  // Connections other programs hold to the local server (its clients,
  // counted without a login), -1 when they cannot be counted; null counts
  // none.
  std::function<int()> serverConnections;
};

// The machine's own services, folders, processes, clock and client library.
FirebirdMachine systemFirebirdMachine();

// The isql to run: the override when it names a file (else "isqlNotFound",
// with no fallback); QORVAN_ISQL when it names a file; isql-fb on the PATH,
// /usr/bin/isql-fb, /opt/firebird/bin/isql. Debian's plain "isql" is
// unixODBC's and is never taken.
std::string resolveIsql(std::string_view override);

// The bootstrap administrator password: QORVAN_FIREBIRD_BOOTSTRAP_PASSWORD,
// else the ISC_PASSWORD line of the package's record when readable; nothing
// when neither gives one.
std::optional<std::string> bootstrapAdminPassword(const FirebirdMachine& m);

// How long one isql run may take at most.
inline constexpr std::chrono::minutes kIsqlTimeout{10};

// isql "-q" with the SQL text and a line feed on its standard input.
// Failure: "<exit error>: <trimmed output>".
void runIsqlPipe(FirebirdMachine& m, const std::string& isql, const std::string& user, const std::string& password,
                 const std::string& sql);
// isql "-q" <connection> "-i" <script>.
void runIsqlFile(FirebirdMachine& m, const std::string& isql, const std::string& user, const std::string& password,
                 const std::string& connection, const std::string& scriptPath);
// isql "-q" <database> with the SQL text and a line feed on its standard
// input. asServerAccount: run as serverAccount when we are root.
void runIsqlAuthOnDB(FirebirdMachine& m, const std::string& isql, const std::string& user, const std::string& password,
                     const std::string& database, const std::string& sql, bool asServerAccount = false);

// The text as a single-quoted SQL literal's content: every quote doubled.
std::string sqlQuoteDoubled(std::string_view s);

}  // namespace qorvan::setup

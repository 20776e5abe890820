#pragma once
// Brings the local Firebird server into the state a database creation
// needs: its service runs, its account may write the data folder, and it
// accepts the configured login over the network (SYSDBA under the Srp
// plugin with the configured password).
//
// On Debian the service is "firebird3.0" (QORVAN_FIREBIRD_SERVICE names
// another), the server runs as the firebird account, and the security
// database is /var/lib/firebird/3.0/system/security3.fdb. Errors are thrown
// as core::Error whose text starts with its code.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/firebird_tools.hpp"

namespace qorvan::setup {

// The options of a database pair creation (all text).
struct CreateEmptyOptions {
  std::string Folder;
  std::string User;      // blank: the configured login replaces user and password
  std::string Password;  // used as given
  std::string Host;      // "host/port"; blank: "127.0.0.1/3050"
  std::string SQLDir;    // blank: searched
  std::string IsqlPath;  // blank: searched
};

// The service names tried when none is given, in order.
std::vector<std::string> firebirdServiceCandidates();
// The explicit name when that service exists (no fallback), else the first
// existing candidate; "" when none exists.
std::string resolveFirebirdServiceName(FirebirdMachine& m, std::string_view explicitName);
// Starts the service unless it runs and waits up to 30 s for it to run.
// Throws "firebirdServiceNotFound", "firebirdStartFailed: ...",
// "firebirdServiceNotRunning".
void ensureFirebirdServiceRunning(FirebirdMachine& m, std::string_view serviceName);
// Creates the folder, gives the server's group its rights there (a failed
// grant is not reported) and makes sure the service runs.
void prepareDataFolderForFirebird(FirebirdMachine& m, std::string_view folder);
// Stops the Firebird services, waits, kills what is left of the server's
// processes and waits again (all waits on the machine's clock).
void stopFirebirdServices(FirebirdMachine& m, std::string_view serviceName);

// The connections a login is tested on through isql, in order.
std::vector<std::string> wireAuthTestConnections(std::string_view firebirdFolder);
// Whether the server accepts the login: a test connection through isql, or
// else the service manager through the client library. The detail is the
// last failure's text.
std::pair<bool, std::string> firebirdWireAuthOKWithDetail(FirebirdMachine& m, const std::string& isql,
                                                          const std::string& user, const std::string& password);
// What one login attempt through the running server said about the
// administrator's password: accepted, refused by a server that has the
// database, out of time, or nothing about the password (a missing file, a
// server that does not answer, any other failure).
enum class AdminLoginReply { Accepted, Refused, TimedOut, SaysNothing };
// The reply of an attempt from its failure text ("" when it succeeded).
AdminLoginReply classifyAdminLoginReply(std::string_view failure);

// Whether the password is set on the security database itself, which stops
// the server and so ends every attachment of every machine on it.
enum class AdminResetStep {
  Reset,           // a login was refused, nothing timed out, nobody else is attached
  NothingRefused,  // no attempt was refused its login
  TimedOut,        // an attempt ran out of time: the server is slow, not refusing
  OthersAttached,  // others are connected to the server
  CountUnknown,    // the server's connections cannot be counted
};
// replies: every attempt through the server; attachments: other
// connections to the server (-1: unknown).
AdminResetStep adminResetStep(const std::vector<AdminLoginReply>& replies, int attachments);

// Gives SYSDBA the configured password under Srp: through the running
// server, else on the security database itself with the server stopped
// (only as adminResetStep allows; otherwise it says why and stops).
void ConfigureFirebirdWireAuth(FirebirdMachine& m, std::string_view isqlPath, std::string_view serviceName);
// Uses only Folder and IsqlPath.
void prepareFirebirdForCreate(FirebirdMachine& m, const CreateEmptyOptions& o);

}  // namespace qorvan::setup

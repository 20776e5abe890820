#pragma once
// Which database files a client may name on this machine. Sign-in and the
// connection test ask signInDatabasePathAllowed for each path they are given
// (main and files) once the host has passed signInDatabaseHostAllowed.
#include <string>
#include <string_view>

namespace qorvan::auth {

// Absolute folders, ':'-separated, whose database files clients may name
// besides the installation's own pair.
inline constexpr std::string_view kLoginDBDirsEnv = "QORVAN_LOGIN_DB_DIRS";

// Whether a Firebird address (host or host:port) is this machine: a loopback
// or unspecified address, "localhost", one of this machine's own addresses,
// or a name that resolves to one of them.
bool databaseHostIsLocal(std::string_view firebirdAddress);

// The path as the file system resolves it: absolute, cleaned, links
// resolved; a missing tail is appended to its deepest existing folder.
// "" when nothing of it can be resolved.
std::string resolvedDatabaseFile(std::string_view path);

// Whether a client may name this database path on the Firebird server at
// firebirdAddress. On another (allowed) host the path is that host's
// business: true; every address counts as this machine when the server
// opens databases embedded (openType, its pools' connection type, is
// "embedded"). On this machine, whatever the connection type says, the
// resolved path must be one of the installation's own pair or lie inside a
// folder of QORVAN_LOGIN_DB_DIRS (compared as the file system does: case
// counts on Linux). A path holding a NUL is never allowed.
bool signInDatabasePathAllowed(std::string_view openType, std::string_view firebirdAddress, std::string_view path);

}  // namespace qorvan::auth

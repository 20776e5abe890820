#pragma once
// The Firebird server's configuration file must select the Super server
// mode, in which one server process serves every attachment.
#include <optional>
#include <string>
#include <string_view>

#include "setup/firebird_tools.hpp"

namespace qorvan::setup {

// A ServerMode assignment, active or commented out by a leading "#"; its
// leading white space runs over blank lines before it.
inline constexpr const char* firebirdServerModeLine = R"((?m)^\s*#?\s*ServerMode\s*=.*$)";

// The new text of firebird.conf, or nothing when it already selects Super:
// a line (active or commented out) whose value is exactly Super and no
// active line naming another mode. Otherwise every ServerMode line becomes
// "ServerMode = Super", or, when there is none, the entry is appended after
// a single CRLF.
std::optional<std::string> serverModeSuperText(std::string_view conf);

// firebird.conf: the first that exists of the machine's configuration
// folders and isql's folder; the isql folder's when none does.
std::string firebirdConfPath(const FirebirdMachine& m, const std::string& isql);

// Finds isql (resolveIsql's error unchanged) and firebird.conf; when the file
// needs the change, stops the Firebird services, writes it and starts the
// service again; otherwise only makes sure the service runs. Throws
// "readFirebirdConf: ...", "writeFirebirdConf: ..." (the services stay
// stopped) or the service operations' errors.
void EnsureFirebirdServerModeSuper(FirebirdMachine& m, std::string_view isqlPath, std::string_view serviceName);

}  // namespace qorvan::setup

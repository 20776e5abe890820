#pragma once
// The database address "user:password@host/path" and its canonical form, the
// identity of a database throughout the server (pool keys, sessions).
//
// Canonical form: user trimmed and lower-cased; password percent-encoded
// (all bytes but A-Z a-z 0-9 - . _ ~); host with localhost and ::1 written as
// 127.0.0.1, a port kept; path absolute with links resolved, "/" separators
// and spaces as "%20".
#include <string>
#include <string_view>

namespace qorvan::core::firebird {

struct Credentials {
  std::string User;
  std::string Password;
};

// The default Firebird login, from the settings QORVAN_DB_USER (blank gives
// "SYSDBA") and QORVAN_DB_PASSWORD (no default; may be empty). Worked out
// once per process; the first outcome, an error included, is returned by
// every later call. Throws core::Error.
Credentials DefaultCredentials();
// The same settings read now, without the stored outcome (an application's
// snapshot of its settings). Throws core::Error.
Credentials ReadCredentials();
// Forgets the stored login so the next call reads the settings again (tests).
void ResetDefaultCredentialsForTest();

// The canonical address of a database file on the local Firebird server
// (127.0.0.1:3050) with the default login. Throws what DefaultCredentials
// throws.
std::string DefaultDSN(std::string_view mainDBPath);

// Never fails.
std::string CanonicalDSN(std::string_view user, std::string_view password, std::string_view host,
                         std::string_view databasePath);
// Absolute, links resolved, "/" separators, spaces as "%20"; "" for a blank
// input. A path that cannot be improved is passed on as far as it got.
std::string NormalizeDatabasePath(std::string_view databasePath);
std::string normalizeCanonicalHost(std::string_view host);
// Both paths name the same file: compared absolute and cleaned, without
// regard to letter case; links are not resolved.
bool SameDatabaseFile(std::string_view a, std::string_view b);

// The text with the password of every database address in it replaced by
// "****" (for error texts that leave the server or reach a log).
std::string MaskDSNPassword(std::string_view text);

// Makes a path absolute against the working folder and cleans it ("." and
// ".." components, doubled and trailing separators). Throws core::Error when
// the working folder cannot be read.
std::string AbsPath(std::string_view path);
// Lexical cleaning of a "/"-separated path, as above.
std::string CleanPath(std::string_view path);

}  // namespace qorvan::core::firebird

#pragma once
// The optional .env file: NAME=value lines put into the process environment
// (through core::env) without overriding a variable that is already set.
//
// Form: blank lines and lines starting with '#' are skipped; "export " before
// a name is allowed; a value may be in single quotes (taken as written) or
// double quotes (\n, \r, \t, \", \\ escapes; may span lines); an unquoted
// value ends at " #" and is trimmed. No variable expansion: values such as
// passwords are taken as written.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvan::core::dotenv {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The assignments in file order, or nothing when the text does not parse.
std::optional<Entries> Parse(std::string_view content);

// Reads the file and sets each variable that is not set yet. A missing,
// unreadable or unparsable file changes nothing. Returns true when the file
// was read and parsed.
bool Load(const std::string& path);

}  // namespace qorvan::core::dotenv

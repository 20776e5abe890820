#pragma once
// The string encoding of the flat JSON records the desktop shell and the
// installation tool read (json_record.hpp), on its own so that subsystems
// writing such text use the same escapes.
#include <string>
#include <string_view>

namespace qorvan::setup::jsonrec {

// Appends s as a JSON string: quotes, backslash and control characters
// escaped, "<", ">" and "&" as \u003c, \u003e and \u0026, invalid UTF-8 as
// \ufffd.
void append_string(std::string& out, std::string_view s);

}  // namespace qorvan::setup::jsonrec

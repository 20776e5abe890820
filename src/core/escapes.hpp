#pragma once
// The short escapes quoted texts share: error texts (text::quote) and the
// JSON records the installation tool reads.

namespace qorvan::core::text {

// The two-character escape of a double quote, a backslash, a new line, a
// carriage return or a tab, as both Go and JSON write them; nullptr for
// any other byte.
constexpr const char* short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace qorvan::core::text

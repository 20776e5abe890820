#pragma once
// Small text helpers of the HTTP layer (ASCII only: header names, methods and
// paths are compared byte-wise after ASCII case folding).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace qorvan::http {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// Query decoding: "%XX" and '+' as a space; a broken escape stays as sent.
std::string query_unescape(std::string_view s);
// "a=1&b=x+y" into decoded pairs in order; a key without '=' has value "".
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view q);

}  // namespace qorvan::http

#pragma once
// Flat JSON records shared with the desktop shell and the installation tool:
// decoding matches keys without regard to letter case, in document order
// (a later key wins), ignores unknown keys and leaves a field empty on null;
// encoding escapes strings the way those programs expect.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "installation/json_text.hpp"

namespace qorvan::setup::jsonrec {

struct Field {
  enum class Kind { Int, Text, Bool };
  const char* key;
  Kind kind;
  void* target;  // int64_t*, std::string* or bool*
};

inline Field int_field(const char* key, int64_t& v) { return {key, Field::Kind::Int, &v}; }
inline Field text_field(const char* key, std::string& v) { return {key, Field::Kind::Text, &v}; }
inline Field bool_field(const char* key, bool& v) { return {key, Field::Kind::Bool, &v}; }

// Fills the fields from text, which must hold one JSON object (or null).
// Throws core::Error on a syntax error or a value of the wrong type; the
// fields may then be partly filled, so callers decode into a fresh record.
void decode(std::string_view text, std::span<const Field> fields);

}  // namespace qorvan::setup::jsonrec

#pragma once
// Text helpers shared by every subsystem: trimming (ASCII or Unicode white
// space), UTF-8 code points and Unicode simple case mapping. Invalid UTF-8
// bytes are never an error here: each one counts as a code point of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "core/text.hpp"

namespace qorvan::core::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point: len bytes long (at least 1); valid is false for a
// byte that starts no valid UTF-8 sequence (cp is then U+FFFD, len 1).
struct Rune {
  char32_t cp = 0;
  std::size_t len = 1;
  bool valid = true;
};

// Decodes the code point at s[i] (i < s.size()). Overlong forms, surrogates
// and values above U+10FFFF are invalid.
Rune decode_utf8(std::string_view s, std::size_t i);
void append_utf8(std::string& out, char32_t cp);
// Code points, each invalid byte counting as one.
std::size_t rune_count(std::string_view s);
// The first n code points; invalid bytes among them become U+FFFD.
std::string first_runes(std::string_view s, std::size_t n);
// At most the first n bytes, never ending inside a UTF-8 sequence (a column
// refuses half a character).
std::string cut_bytes(std::string_view s, std::size_t n);

// ASCII white space: space, \t, \n, \v, \f, \r.
bool is_ascii_space(char c);
// The Unicode White_Space property.
bool is_space(char32_t cp);

std::string_view trim_ascii(std::string_view s);
// Trims Unicode white space at both ends.
std::string_view trim_space(std::string_view s);
// The same as an owned text.
std::string trimmed(std::string_view s);
// Trimmed and cut to the 222 code points a VARCHAR(222) column holds.
std::string trimToVarchar222(std::string_view s);

// Unicode simple lower case of each code point; invalid bytes kept.
std::string to_lower(std::string_view s);
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
// Equal under Unicode simple case folding.
bool equal_fold(std::string_view a, std::string_view b);

// Why parse_int64 refused a text.
enum class IntFault { Syntax, Range };
// A base-10 int64 taking the whole text: an optional '+' or '-', then
// digits, nothing else (no blanks). Nothing for anything else; fault, when
// given, says whether the syntax or the range was wrong.
std::optional<int64_t> parse_int64(std::string_view s, IntFault* fault = nullptr);

// Quoted as a Go "%q" would print it: double quotes, \" \\ and control bytes
// escaped. For error texts.
std::string quote(std::string_view s);

}  // namespace qorvan::core::text

namespace qorvan::core {
// The two most used helpers, also under core:: directly.
using text::ascii_lower;
using text::trim_space;
}  // namespace qorvan::core

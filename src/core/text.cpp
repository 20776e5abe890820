/*
 * Walks UTF-8 text through one strict decoder and builds counting, cutting, trimming and case work
 * on top of it. decode_utf8 reports how many bytes it used, always at least one, so the loops that
 * advance by that length reach the end on malformed input too. append_utf8 is the way back to
 * bytes. Case mapping shares one locale object, created on first use. Quoting and integer parsing
 * stand apart and look at single bytes.
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <locale.h>
#include <wctype.h>

#include "core/escapes.hpp"

namespace qorvan::core::text {
namespace {

// Case mapping comes from the C library's built-in C.UTF-8 tables, which do
// not depend on the process locale.
locale_t utf8_locale() {
  // Created once, on the first non-ASCII lookup, and kept for the life of the process. If
  // newlocale fails the null stays, and lower_cp and upper_cp then return non-ASCII code points
  // unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lower_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = utf8_locale();
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

char32_t upper_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  locale_t loc = utf8_locale();
  if (!loc) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

// Folding through upper then lower case puts ſ with s and the Kelvin sign
// with k.
char32_t fold_cp(char32_t cp) { return lower_cp(upper_cp(cp)); }

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The caller must keep i below s.size(), since the first byte is read unchecked. A sequence cut
// short by the end of s is bad with length 1, so the next call starts at the byte right after: a
// trailing E2 82 yields two invalid runes.
Rune decode_utf8(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char c = p[i];
  Rune bad{kReplacementChar, 1, false};
  if (c < 0x80) return {c, 1, true};
  // 80 to BF are continuation bytes with no lead, and C0 and C1 could only begin overlong two-byte
  // forms.
  if (c < 0xC2) return bad;
  if (c < 0xE0) {
    if (i + 1 >= n || !cont(p[i + 1])) return bad;
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F)), 2, true};
  }
  if (c < 0xF0) {
    if (i + 2 >= n || !cont(p[i + 1]) || !cont(p[i + 2])) return bad;
    if (c == 0xE0 && p[i + 1] < 0xA0) return bad;   // overlong
    if (c == 0xED && p[i + 1] >= 0xA0) return bad;  // surrogate
    // For example E2 82 AC gives 2 << 12 | 2 << 6 | 2C, which is U+20AC.
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)), 3, true};
  }
  if (c < 0xF5) {
    if (i + 3 >= n || !cont(p[i + 1]) || !cont(p[i + 2]) || !cont(p[i + 3])) return bad;
    if (c == 0xF0 && p[i + 1] < 0x90) return bad;   // overlong
    if (c == 0xF4 && p[i + 1] >= 0x90) return bad;  // above U+10FFFF
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                                  (p[i + 3] & 0x3F)),
            4, true};
  }
  return bad;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t rune_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).len) ++count;
  return count;
}

// Stops early when s has fewer than n code points. The result can be longer in bytes than the part
// it covers, as an invalid byte becomes the three bytes of U+FFFD.
std::string first_runes(std::string_view s, std::size_t n) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    Rune r = decode_utf8(s, i);
    if (r.valid) out.append(s.substr(i, r.len));
    else append_utf8(out, kReplacementChar);
    i += r.len;
  }
  return out;
}

std::string cut_bytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  // s[end] is the first byte left out, and it exists because s is longer than n. While it is a
  // continuation byte the cut would split a character, so the cut moves back to the lead byte.
  // With 61 E2 82 AC and n = 3, end goes from 3 to 1 and only "a" remains.
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_space(s[b])) ++b;
  while (e > b && is_ascii_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The result is a view into s, so it must not outlive the bytes behind s. An invalid byte counts
// as text and stops the trimming at either end.
std::string_view trim_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    Rune r = decode_utf8(s, b);
    if (!r.valid || !is_space(r.cp)) break;
    b += r.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point (at most 4 bytes).
    std::size_t start = e - 1;
    while (start > b && e - start < 4 && cont(static_cast<unsigned char>(s[start]))) --start;
    Rune r = decode_utf8(s, start);
    if (start + r.len != e) break;  // the tail is an invalid byte
    if (!r.valid || !is_space(r.cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string trimmed(std::string_view s) { return std::string(trim_space(s)); }

std::string trimToVarchar222(std::string_view s) {
  const std::string_view t = trim_space(s);
  // A text that fits keeps its invalid bytes as they are; only the cutting path replaces them.
  if (rune_count(t) <= 222) return std::string(t);
  return first_runes(t, 222);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Rune r = decode_utf8(s, i);
    if (!r.valid) out.push_back(s[i]);
    else if (r.cp < 0x80) out.push_back(ascii_lower(s[i]));
    else append_utf8(out, lower_cp(r.cp));
    i += r.len;
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// The two positions advance separately because matching code points may differ in length: "k"
// takes one byte, the Kelvin sign three. Folding maps one code point to one, so "ß" does not equal
// "ss".
bool equal_fold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decode_utf8(a, i), rb = decode_utf8(b, j);
    if (!ra.valid || !rb.valid) {
      // Invalid bytes match only themselves.
      if (ra.valid != rb.valid || a[i] != b[j]) return false;
    } else if (ra.cp != rb.cp && fold_cp(ra.cp) != fold_cp(rb.cp)) {
      return false;
    }
    i += ra.len;
    j += rb.len;
  }
  // Both texts must be used up, otherwise a mere prefix would count as equal.
  return i == a.size() && j == b.size();
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Unsigned, so that bytes from 80 up do not compare as negative and fall under 0x20; they are
    // copied through unchanged.
    auto c = static_cast<unsigned char>(ch);
    if (const char* e = short_escape(c)) {
      out += e;
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::optional<int64_t> parse_int64(std::string_view s, IntFault* fault) {
  auto refuse = [&](IntFault f) -> std::optional<int64_t> {
    if (fault) *fault = f;
    return std::nullopt;
  };
  std::string_view digits = s;
  // from_chars takes '-' but not '+'; a sign alone, or two, is no number.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A differing data pointer means a '+' was removed, so "+-5" is refused here while "-5" goes on
  // to from_chars.
  if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.data() != s.data())) {
    return refuse(IntFault::Syntax);
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (ec == std::errc::invalid_argument) return refuse(IntFault::Syntax);
  // Out of range: from_chars stops after the digits, the rest decides.
  const char* last = digits.data() + digits.size();
  if (ec == std::errc::result_out_of_range) {
    // "9223372036854775808" is one above the largest value and gives Range; the same digits
    // followed by "x" give Syntax.
    return refuse(end == last ? IntFault::Range : IntFault::Syntax);
  }
  if (end != last) return refuse(IntFault::Syntax);
  return v;
}

}  // namespace qorvan::core::text

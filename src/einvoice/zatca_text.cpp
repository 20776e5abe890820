/*
 * Escapes text for XML and turns amounts into digits for the ZATCA documents. The functions keep
 * no state; the UBL writer uses appendUblEscaped for its values, and amounts pass through round2
 * before plainNumber prints them.
 */
#include "einvoice/zatca_text.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace qorvan::einvoice {

std::string xmlEscapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Tabs and line ends become references because an XML parser would otherwise normalise them, in
// attributes to spaces.
void appendUblEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&#34;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\t':
          out += "&#x9;";
          break;
        case '\n':
          out += "&#xA;";
          break;
        case '\r':
          out += "&#xD;";
          break;
        default:
          if (c < 0x20) {
            core::text::append_utf8(out, core::text::kReplacementChar);
          } else {
            out.push_back(char(c));
          }
      }
      ++i;
      continue;
    }
    auto r = core::text::decode_utf8(s, i);
    // U+FFFE and U+FFFF decode as valid UTF-8 but are not XML characters.
    bool xmlChar = r.valid && !(r.cp == 0xFFFE || r.cp == 0xFFFF);
    if (xmlChar) {
      out.append(s.substr(i, r.len));
    } else {
      core::text::append_utf8(out, core::text::kReplacementChar);
    }
    i += r.len;
  }
}

// 2.346 gives 234.6 + 0.5, cut to 235, so 2.35. -0.004 truncates to negative zero, which the last
// line replaces.
double round2(double v) {
  double r = std::trunc(v * 100 + (v < 0 ? -0.5 : 0.5)) / 100;
  return r == 0 ? 0.0 : r;
}

std::string plainNumber(double v) {
  // The longest shortest-form double in fixed notation stays under 350 characters, so the
  // conversion cannot run out of room.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace qorvan::einvoice

#include "core/dotenv.hpp"

#include <fstream>
#include <sstream>

#include "core/env.hpp"
#include "core/text.hpp"

namespace qorvan::core::dotenv {
namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<Entries> Parse(std::string_view content) {
  Entries out;
  size_t pos = 0;
  const size_t n = content.size();
  if (n >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // byte order mark
  while (pos < n) {
    size_t eol = content.find('\n', pos);
    if (eol == std::string_view::npos) eol = n;
    std::string_view line = content.substr(pos, eol - pos);
    size_t next = eol + 1;
    std::string_view t = text::trim_ascii(line);
    if (t.empty() || t[0] == '#') {
      pos = next;
      continue;
    }
    if (t.substr(0, 7) == "export " || t.substr(0, 7) == "export\t") t = text::trim_ascii(t.substr(7));
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = text::trim_ascii(t.substr(0, eq));
    if (name.empty()) return std::nullopt;
    for (char c : name) {
      if (!name_char(c)) return std::nullopt;
    }
    // The value starts after '=' within the untrimmed content so a quoted
    // value can run on over later lines.
    size_t vstart = static_cast<size_t>(t.data() + eq + 1 - content.data());
    while (vstart < eol && is_blank(content[vstart])) ++vstart;
    std::string value;
    if (vstart < n && (content[vstart] == '"' || content[vstart] == '\'')) {
      char q = content[vstart];
      size_t i = vstart + 1;
      bool closed = false;
      for (; i < n; ++i) {
        char c = content[i];
        if (c == q) {
          closed = true;
          break;
        }
        if (q == '"' && c == '\\' && i + 1 < n) {
          char e = content[++i];
          switch (e) {
            case 'n':
              value.push_back('\n');
              break;
            case 'r':
              value.push_back('\r');
              break;
            case 't':
              value.push_back('\t');
              break;
            default:
              value.push_back(e);  // \" \\ and anything else as itself
          }
          continue;
        }
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
      // After the closing quote only blanks or a comment may follow.
      size_t rest_end = content.find('\n', i + 1);
      if (rest_end == std::string_view::npos) rest_end = n;
      std::string_view rest = text::trim_ascii(content.substr(i + 1, rest_end - i - 1));
      if (!rest.empty() && rest[0] != '#') return std::nullopt;
      next = rest_end + 1;
    } else {
      std::string_view v = content.substr(vstart, eol - vstart);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '#' && i > 0 && is_blank(v[i - 1])) {
          v = v.substr(0, i);
          break;
        }
      }
      value = std::string(text::trim_ascii(v));
    }
    out.emplace_back(std::string(name), std::move(value));
    pos = next;
  }
  return out;
}

bool Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  auto entries = Parse(ss.str());
  if (!entries) return false;
  for (auto& [name, value] : *entries) {
    if (!env::lookup(name)) env::set(name, value);
  }
  return true;
}

}  // namespace qorvan::core::dotenv

#include "db/names.hpp"

#include <fmt/format.h>

namespace qorvan::db {
namespace {

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

char closing_quote_of(char open) {
  switch (open) {
    case '(': return ')';
    case '{': return '}';
    case '[': return ']';
    case '<': return '>';
    default: return open;
  }
}

}  // namespace

uint32_t fnv1a32(std::string_view bytes) noexcept {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string shortName(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  return fmt::format("{}_{:08x}", name.substr(0, 22), fnv1a32(name));
}

std::string rewrite_long_names(std::string_view sql, NameMapping* mapped) {
  std::string out;
  out.reserve(sql.size());
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    char c = sql[i];
    // -- comment to the end of the line
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t e = sql.find('\n', i);
      e = (e == std::string_view::npos) ? n : e + 1;
      out.append(sql.substr(i, e - i));
      i = e;
      continue;
    }
    // /* block comment */
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t e = sql.find("*/", i + 2);
      e = (e == std::string_view::npos) ? n : e + 2;
      out.append(sql.substr(i, e - i));
      i = e;
      continue;
    }
    // q'{...}' literal: the text ends at the closing delimiter followed by '.
    if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' && (i == 0 || !is_ident_char(sql[i - 1]))) {
      char close = closing_quote_of(sql[i + 2]);
      std::size_t j = i + 3;
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\'')) ++j;
      std::size_t e = (j + 1 < n) ? j + 2 : n;
      out.append(sql.substr(i, e - i));
      i = e;
      continue;
    }
    // '...' literal with '' escapes
    if (c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\'') {
          if (j + 1 < n && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      std::size_t e = (j < n) ? j + 1 : n;
      out.append(sql.substr(i, e - i));
      i = e;
      continue;
    }
    // "quoted identifier" with "" escapes
    if (c == '"') {
      std::string name;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (sql[j] == '"') {
          if (j + 1 < n && sql[j + 1] == '"') {
            name.push_back('"');
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        name.push_back(sql[j]);
        ++j;
      }
      std::size_t e = closed ? j + 1 : n;
      if (!closed || name.size() <= kMaxNameBytes) {
        out.append(sql.substr(i, e - i));
      } else {
        std::string s = shortName(name);
        out.append(quote_ident(s));
        if (mapped) mapped->emplace_back(std::move(s), std::move(name));
      }
      i = e;
      continue;
    }
    // Plain text up to the next character that may start one of the above.
    std::size_t j = i + 1;
    while (j < n) {
      char d = sql[j];
      if (d == '\'' || d == '"' || d == '-' || d == '/' || d == 'q' || d == 'Q') break;
      ++j;
    }
    out.append(sql.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string quote_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string restart_identity_sql(std::string_view table, std::string_view column, int64_t next_id) {
  return fmt::format("ALTER TABLE {} ALTER COLUMN {} RESTART WITH {}", quote_ident(table), quote_ident(column),
                     next_id - 1);
}

}  // namespace qorvan::db

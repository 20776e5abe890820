/*
 * Fits identifiers and placeholders in SQL text to what the engine accepts. A small scanner cuts a
 * statement into pieces that, joined again, give exactly the input. Each rewriter copies the
 * pieces to its output and changes one kind only: long quoted identifiers, or question marks in
 * plain text. Literals and comments therefore pass through untouched.
 */
#include "db/names.hpp"

#include <fmt/format.h>

namespace qorvan::db {
namespace {

// Bytes from 0x80 up count as name characters, so a q after a non-ASCII letter is not taken for
// the start of a q'...' literal.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A delimiter that is no bracket closes itself, as in q'!text!'.
char closing_quote_of(char open) {
  switch (open) {
    case '(':
      return ')';
    case '{':
      return '}';
    case '[':
      return ']';
    case '<':
      return '>';
    default:
      return open;
  }
}

}  // namespace

// The multiplication wraps modulo 2^32 by design. Short names contain this value, so any change
// here would map the same full name to a different short one.
uint32_t fnv1a32(std::string_view bytes) noexcept {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The hash covers the whole name, so names that share their first 22 bytes still differ in the
// suffix unless their hashes collide.
std::string shortName(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  return fmt::format("{}_{:08x}", name.substr(0, 22), fnv1a32(name));
}

namespace {

// Walks a statement text piece by piece: comments, string literals and
// quoted identifiers each come whole (ident carries the unquoted name of a
// closed identifier); everything else comes as plain text.
enum class Piece { Plain, Skipped, Ident };

// Every turn consumes at least one character, and an unclosed comment, literal or identifier runs
// to the end of the text. The name passed to visit points into a local string and is valid only
// during that call.
template <typename Visit>
void scan_sql(std::string_view sql, Visit&& visit) {
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    char c = sql[i];
    // -- comment to the end of the line
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t e = sql.find('\n', i);
      e = (e == std::string_view::npos) ? n : e + 1;
      visit(Piece::Skipped, sql.substr(i, e - i), std::string_view{});
      i = e;
      continue;
    }
    // /* block comment */
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t e = sql.find("*/", i + 2);
      e = (e == std::string_view::npos) ? n : e + 2;
      visit(Piece::Skipped, sql.substr(i, e - i), std::string_view{});
      i = e;
      continue;
    }
    // q'{...}' literal: the text ends at the closing delimiter followed by '.
    if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' && (i == 0 || !is_ident_char(sql[i - 1]))) {
      // In q'{it's}' the closing delimiter is }, so the quote before the s does not end the
      // literal; only } followed by a quote does.
      char close = closing_quote_of(sql[i + 2]);
      std::size_t j = i + 3;
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\'')) ++j;
      std::size_t e = (j + 1 < n) ? j + 2 : n;
      visit(Piece::Skipped, sql.substr(i, e - i), std::string_view{});
      i = e;
      continue;
    }
    // '...' literal with '' escapes
    if (c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\'') {
          if (j + 1 < n && sql[j + 1] == '\'') {
            // A doubled quote is stepped over as a pair; otherwise 'it''s' would end after it.
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      std::size_t e = (j < n) ? j + 1 : n;
      visit(Piece::Skipped, sql.substr(i, e - i), std::string_view{});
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
      // An identifier that never closes is passed as Skipped, so it is copied as it stands.
      if (closed) visit(Piece::Ident, sql.substr(i, e - i), std::string_view(name));
      else visit(Piece::Skipped, sql.substr(i, e - i), std::string_view{});
      i = e;
      continue;
    }
    // Plain text up to the next character that may start one of the above.
    std::size_t j = i + 1;
    // The search begins one past i, so a character that opened nothing, such as the minus in a -
    // b, is consumed as plain text and the scan moves on. A word like seq may arrive in several
    // pieces.
    while (j < n) {
      char d = sql[j];
      if (d == '\'' || d == '"' || d == '-' || d == '/' || d == 'q' || d == 'Q') break;
      ++j;
    }
    visit(Piece::Plain, sql.substr(i, j - i), std::string_view{});
    i = j;
  }
}

}  // namespace

std::string rewrite_long_names(std::string_view sql, NameMapping* mapped) {
  std::string out;
  out.reserve(sql.size());
  scan_sql(sql, [&](Piece kind, std::string_view text, std::string_view name) {
    // The length is that of the unquoted name, where a doubled inner quote counts as one byte.
    if (kind != Piece::Ident || name.size() <= kMaxNameBytes) {
      out.append(text);
      return;
    }
    std::string s = shortName(name);
    out.append(quote_ident(s));
    // A name that occurs twice is appended twice. The full name is copied because its view ends
    // with the visit.
    if (mapped) mapped->emplace_back(std::move(s), std::string(name));
  });
  return out;
}

std::string widen_integer_params(std::string_view sql, const std::vector<std::size_t>& params) {
  std::string out;
  out.reserve(sql.size() + params.size() * 24);
  // index numbers the placeholders across all plain pieces, and next is the first listed entry not
  // yet passed. Both only move forward, which is why params must be sorted; repeated entries are
  // stepped over.
  std::size_t index = 0, next = 0;
  bool found = false;
  scan_sql(sql, [&](Piece kind, std::string_view text, std::string_view) {
    if (kind != Piece::Plain) {
      out.append(text);
      return;
    }
    for (char c : text) {
      if (c != '?') {
        out.push_back(c);
        continue;
      }
      while (next < params.size() && params[next] < index) ++next;
      // With params {1}, "a = ? AND b = ?" becomes "a = ? AND b = (CAST(? AS BIGINT))".
      if (next < params.size() && params[next] == index) {
        out.append("(CAST(? AS BIGINT))");
        found = true;
      } else {
        out.push_back('?');
      }
      ++index;
    }
  });
  // An empty result tells the caller that nothing was changed, not that the statement is empty.
  return found ? out : std::string();
}

std::string quote_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    // a"b becomes "a""b", the reverse of the unescaping done in scan_sql.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// For next_id 100 the statement says RESTART WITH 99.
std::string restart_identity_sql(std::string_view table, std::string_view column, int64_t next_id) {
  return fmt::format("ALTER TABLE {} ALTER COLUMN {} RESTART WITH {}", quote_ident(table), quote_ident(column),
                     next_id - 1);
}

}  // namespace qorvan::db

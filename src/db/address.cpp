/*
 * Splits a database address into its parts and builds the string the Firebird client takes for a
 * TCP attachment. Address::parse cuts the text first and decodes the password and path afterwards,
 * so an escaped separator cannot move a cut. remote_target puts the brackets back that parse took
 * off an IPv6 host.
 */
#include "db/address.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::db {
namespace {

// Returns -1 for a character that is no hex digit, which percent_decode tells apart from the
// values 0 to 15.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Throws with only the part's name, never its text.
std::string percent_decode(std::string_view s, const char* what) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the "%", so a text ending in "%4" is refused. "%2F" gives 2 * 16
    // + 15 = 47, which is "/".
    int hi = i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw core::errorf("invalid database address: bad percent escape in the {}", what);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string_view trim(std::string_view s) { return core::text::trim_ascii(s); }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Address Address::parse(std::string_view dsn) {
  dsn = trim(dsn);
  Address a;
  // The first "/" ends the authority, so a "/" in the password must be written %2F. A raw "@" or
  // ":" may stand there, because the last "@" and the first ":" make the cuts.
  std::size_t slash = dsn.find('/');
  std::string_view authority = dsn.substr(0, slash);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) throw core::Error("invalid database address: expected user:password@host/path");
  std::string_view userinfo = authority.substr(0, at);
  std::string_view hostport = authority.substr(at + 1);
  std::size_t colon = userinfo.find(':');
  a.user = std::string(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) a.password = percent_decode(userinfo.substr(colon + 1), "password");
  if (a.user.empty()) throw core::Error("invalid database address: no user");

  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) throw core::Error("invalid database address: unclosed \"[\" in the host");
    a.host = std::string(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw core::Error("invalid database address: bad text after the host");
      port = rest.substr(1);
    }
  } else {
    std::size_t c = hostport.find(':');
    // With two or more colons, as in "::1", the whole text is the host and the port keeps its
    // default.
    if (c != std::string_view::npos && hostport.find(':', c + 1) == std::string_view::npos) {
      a.host = std::string(hostport.substr(0, c));
      port = hostport.substr(c + 1);
    } else {
      a.host = std::string(hostport);  // no port, or a bare IPv6 address
    }
  }
  if (!port.empty()) {
    unsigned long v = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9') throw core::Error("invalid database address: bad port");
      v = v * 10 + static_cast<unsigned>(ch - '0');
      // Checked after each digit, so v never passes 655359 and a long run of digits cannot
      // overflow it.
      if (v > 65535) throw core::Error("invalid database address: bad port");
    }
    if (v == 0) throw core::Error("invalid database address: bad port");
    a.port = static_cast<uint16_t>(v);
  }

  if (slash == std::string_view::npos) throw core::Error("invalid database address: no database path");
  // The separating "/" is dropped: "h/data/x" gives "data/x", "h//data/x" gives "/data/x".
  a.path = percent_decode(dsn.substr(slash + 1), "database path");
  // "/C:/x" names the Windows file C:/x.
  if (a.path.size() >= 3 && a.path[0] == '/' && is_letter(a.path[1]) && a.path[2] == ':') a.path.erase(0, 1);
  if (a.path.empty()) throw core::Error("invalid database address: no database path");
  return a;
}

std::string Address::remote_target() const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]/{}:{}", host, port, path);
  return fmt::format("{}/{}:{}", host, port, path);
}

}  // namespace qorvan::db

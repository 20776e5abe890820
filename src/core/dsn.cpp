#include "core/dsn.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::core::firebird {
namespace {

constexpr const char* kDefaultUser = "SYSDBA";
constexpr const char* kLocalServerHost = "127.0.0.1:3050";

struct CredentialState {
  std::mutex mu;
  bool done = false;
  Credentials value;
  std::exception_ptr err;
};

CredentialState& credential_state() {
  static CredentialState s;
  return s;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encode_password(std::string_view p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(p.size());
  for (char ch : p) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

// net.SplitHostPort: "host:port" or "[v6]:port"; nothing for anything else.
struct HostPort {
  std::string host, port;
};
std::optional<HostPort> split_host_port(std::string_view hp) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  size_t j = 0, k = 0;
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(hp.substr(i + 1))};
}

std::string_view trim_brackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

std::string working_folder() {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) throw errorf("getwd: {}", std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

std::optional<std::string> resolve_links(const std::string& abs) {
  char* r = ::realpath(abs.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// Both paths with "\" as a separator too: addresses come from Windows and
// Linux users alike, and the path normaliser treats "\" the same way.
std::string slashes(std::string_view p) {
  std::string s(p);
  for (auto& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace

Credentials ReadCredentials() {
  Credentials c;
  // A user name is no secret; the password has no built-in value.
  c.User = std::string(text::trim_space(env::get("QORVAN_DB_USER")));
  if (c.User.empty()) c.User = kDefaultUser;
  c.Password = env::get("QORVAN_DB_PASSWORD");
  return c;
}

Credentials DefaultCredentials() {
  auto& s = credential_state();
  std::lock_guard lk(s.mu);
  if (!s.done) {
    try {
      s.value = ReadCredentials();
    } catch (...) {
      s.err = std::current_exception();
    }
    s.done = true;
  }
  if (s.err) std::rethrow_exception(s.err);
  return s.value;
}

void ResetDefaultCredentialsForTest() {
  auto& s = credential_state();
  std::lock_guard lk(s.mu);
  s.done = false;
  s.value = {};
  s.err = nullptr;
}

std::string DefaultDSN(std::string_view mainDBPath) {
  Credentials c = DefaultCredentials();
  return CanonicalDSN(c.User, c.Password, kLocalServerHost, mainDBPath);
}

std::string CanonicalDSN(std::string_view user, std::string_view password, std::string_view host,
                         std::string_view databasePath) {
  std::string out = text::to_lower(text::trim_space(user));
  out += ':';
  out += encode_password(password);
  out += '@';
  out += normalizeCanonicalHost(host);
  out += '/';
  out += NormalizeDatabasePath(databasePath);
  return out;
}

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  return CleanPath(working_folder() + "/" + std::string(path));
}

std::string NormalizeDatabasePath(std::string_view databasePath) {
  std::string_view t = text::trim_space(databasePath);
  if (t.empty()) return {};
  std::string p = slashes(t);
  try {
    std::string abs = AbsPath(p);
    p = resolve_links(abs).value_or(abs);
    p = slashes(p);
  } catch (const Error&) {
    // Keep the path with "/" separators as it is.
  }
  replace_all(p, " ", "%20");
  return p;
}

std::string normalizeCanonicalHost(std::string_view host) {
  std::string_view t = text::trim_space(host);
  if (t.empty()) return {};
  std::string h, port;
  if (auto hp = split_host_port(t)) {
    h = std::move(hp->host);
    port = std::move(hp->port);
  } else {
    h = std::string(trim_brackets(t));
  }
  if (text::equal_fold(h, "localhost") || h == "::1") h = "127.0.0.1";
  if (port.empty()) return h;
  if (h.find(':') != std::string::npos) return "[" + h + "]:" + port;
  return h + ":" + port;
}

bool SameDatabaseFile(std::string_view a, std::string_view b) {
  std::string_view ta = text::trim_space(a), tb = text::trim_space(b);
  if (ta.empty() || tb.empty()) return false;
  std::string pa = slashes(ta), pb = slashes(tb);
  try {
    return text::equal_fold(AbsPath(pa), AbsPath(pb));
  } catch (const Error&) {
    return text::equal_fold(CleanPath(pa), CleanPath(pb));
  }
}

std::string MaskDSNPassword(std::string_view text) {
  // An address is read inside a run of characters without blanks or quotes:
  // the user ends at its first ':', the password at the run's last '@'. A
  // run that only looks like an address is masked too; that costs a little
  // diagnosis, never a secret.
  auto breaks = [](char c) { return text::is_ascii_space(c) || c == '"' || c == '\'' || c == '`'; };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (breaks(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t j = i;
    while (j < text.size() && !breaks(text[j])) ++j;
    std::string_view run = text.substr(i, j - i);
    size_t colon = run.find(':');
    size_t at = run.rfind('@');
    if (colon != std::string_view::npos && at != std::string_view::npos && colon < at) {
      out.append(run.substr(0, colon + 1));
      out += "****";
      out.append(run.substr(at));
    } else {
      out.append(run);
    }
    i = j;
  }
  return out;
}

}  // namespace qorvan::core::firebird

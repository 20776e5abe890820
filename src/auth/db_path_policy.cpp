#include "auth/db_path_policy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "auth/host_resolution.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/address.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"

namespace qorvan::auth {
namespace {

bool loopbackOrUnspecified(const IPBytes& ip) {
  if (ip.size() == 4) return ip[0] == 127 || (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0);
  if (ip.size() != 16) return false;
  bool zero10 = true;
  for (int i = 0; i < 10; ++i) zero10 = zero10 && ip[i] == 0;
  if (zero10 && ip[10] == 0xff && ip[11] == 0xff) return loopbackOrUnspecified(IPBytes(ip.begin() + 12, ip.end()));
  bool zero15 = zero10 && ip[10] == 0 && ip[11] == 0 && ip[12] == 0 && ip[13] == 0 && ip[14] == 0;
  return zero15 && (ip[15] == 1 || ip[15] == 0);  // ::1 and ::
}

// IPv4-mapped IPv6 compares as IPv4.
IPBytes plain(const IPBytes& ip) {
  if (ip.size() == 16) {
    bool mapped = ip[10] == 0xff && ip[11] == 0xff;
    for (int i = 0; i < 10 && mapped; ++i) mapped = ip[i] == 0;
    if (mapped) return IPBytes(ip.begin() + 12, ip.end());
  }
  return ip;
}

bool ownAddress(const IPBytes& ip) {
  if (loopbackOrUnspecified(ip)) return true;
  auto list = currentNetworkInfo().interfaces();
  if (!list) return false;
  const IPBytes want = plain(ip);
  for (const auto& iface : *list) {
    if (!iface.addrs) continue;
    for (const auto& a : *iface.addrs) {
      if (plain(a) == want) return true;
    }
  }
  return false;
}

std::optional<IPBytes> literalAddress(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v4);
    return IPBytes(b, b + 4);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v6);
    return IPBytes(b, b + 16);
  }
  return std::nullopt;
}

std::string machineName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// The path a database address built from this one opens: the canonical
// form decoded again, exactly as the database layer reads it.
std::optional<std::string> openedPath(std::string_view firebirdAddress, std::string_view path) {
  std::string_view host = core::text::trim_space(firebirdAddress);
  if (host.empty()) host = kLocalFirebirdAddress;
  try {
    return db::Address::parse(core::firebird::CanonicalDSN("u", "", host, path)).path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool databaseHostIsLocal(std::string_view firebirdAddress) {
  std::string host = core::text::to_lower(stripHostPort(firebirdAddress));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return true;
  if (auto ip = literalAddress(host)) return ownAddress(*ip);
  if (core::text::equal_fold(host, machineName())) return true;
  // A name: any address it resolves to that is this machine makes it local.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return false;
  bool local = false;
  for (addrinfo* a = res; a && !local; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
      local = ownAddress(IPBytes(b, b + 4));
    } else if (a->ai_family == AF_INET6) {
      const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
      local = ownAddress(IPBytes(b, b + 16));
    }
  }
  ::freeaddrinfo(res);
  return local;
}

std::string resolvedDatabaseFile(std::string_view path) { return setup::paths::resolved(path); }

bool signInDatabasePathAllowed(std::string_view openType, std::string_view firebirdAddress, std::string_view path) {
  // A NUL would cut the path short where the system (or a remote server)
  // reads it: never a database of ours.
  if (path.find('\0') != std::string_view::npos) return false;
  // The embedded engine opens every address in this process, whatever host
  // it names.
  const bool local = openType == "embedded" || databaseHostIsLocal(firebirdAddress);
  if (!local) return true;
  std::optional<std::string> opened = openedPath(firebirdAddress, path);
  if (!opened) return false;
  const std::string file = resolvedDatabaseFile(*opened);
  if (file.empty()) return false;

  try {
    setup::Resolved inst = setup::Resolve();
    for (const std::string& own : {inst.MainPath, inst.FilesPath}) {
      if (!core::text::trim_space(own).empty() && resolvedDatabaseFile(own) == file) return true;
    }
  } catch (const std::exception&) {
    // No installation: only the listed folders.
  }

  // What the engine is handed must be the plain file: no "." or ".." left
  // (percent-escapes decode into them) and no "host:" the client library
  // would read as another server.
  if (opened->find(':') != std::string::npos || core::firebird::CleanPath(*opened) != *opened) return false;
  const std::string list = core::env::get(kLoginDBDirsEnv);
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string entry(core::text::trim_space(std::string_view(list).substr(start, colon - start)));
    start = colon + 1;
    if (entry.empty() || entry[0] != '/') continue;  // only absolute folders count
    if (auto folder = setup::paths::real(entry); !folder.empty() && setup::paths::inside(file, folder)) return true;
  }
  return false;
}

}  // namespace qorvan::auth

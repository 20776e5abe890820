#include "installation/local_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "http/request.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {

bool isLoopbackIP(std::string_view address) {
  const std::string a = core::text::trimmed(address);
  if (a.empty()) return false;
  in_addr v4;
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) {
    return (reinterpret_cast<const unsigned char*>(&v4.s_addr))[0] == 127;
  }
  in6_addr v6;
  if (::inet_pton(AF_INET6, a.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isLocalOnboardingClient(const http::Ctx& c) { return isLoopbackIP(c.req().remote_ip); }

bool isLoopbackClientIP(const http::Ctx& c) {
  const std::string& remote = c.req().remote_ip;
  if (isLoopbackIP(remote)) return true;
  std::string_view host = core::text::trimmed(remote).empty() ? std::string_view() : std::string_view(remote);
  if (host.empty()) return false;
  // Host part of "host:port" or "[host]:port".
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    return isLoopbackIP(host.substr(1, close - 1));
  }
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(':') != colon) return false;
  return isLoopbackIP(host.substr(0, colon));
}

void denyIfNotLocalDatabaseClient(const http::Ctx& c) {
  if (!isLoopbackClientIP(c)) throw core::Error::coded(kErrLocalClientOnly);
}

bool isLoopbackOrigin(std::string_view origin) {
  std::string o(origin);
  for (auto& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string_view rest(o);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (port.size() > 5) return false;
  unsigned long p = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    p = p * 10 + static_cast<unsigned long>(ch - '0');
  }
  if (p > 65535) return false;
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4;
  const std::string h(host);
  return ::inet_pton(AF_INET, h.c_str(), &v4) == 1 && reinterpret_cast<const unsigned char*>(&v4.s_addr)[0] == 127;
}

bool isDesktopShellOrigin(std::string_view origin) {
  return origin == std::string(kDesktopShellScheme) + "://" + kDesktopShellHost;
}

void denyForeignOrigin(const http::Request& req) {
  if (!req.has_header("Origin")) return;
  const std::string origin = req.header("Origin");
  if (!isLoopbackOrigin(origin) && !isDesktopShellOrigin(origin)) throw core::Error::refusal(403, kErrOriginNotLocal);
}

void denyForeignOrigin(const http::Ctx& c) { denyForeignOrigin(c.req()); }

}  // namespace qorvan::setup

#include "setup/local_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "core/error.hpp"
#include "http/request.hpp"
#include "setup/paths.hpp"

namespace qorvan::setup {

bool isLoopbackIP(std::string_view address) {
  const std::string a = paths::trim(address);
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
  std::string_view host = paths::trim(remote).empty() ? std::string_view() : std::string_view(remote);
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

}  // namespace qorvan::setup

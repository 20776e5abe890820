/*
 * Works out which Firebird address a connection should use, which addresses a sign-in may name,
 * and which IPv4 address this machine shows to clients. Typed server texts go through
 * stripHostPort and resolveHost, which reduce them to a bare host and add the Firebird port.
 * signInDatabaseHostAllowed builds its candidates mostly the same way and compares them as
 * normalized keys. The machine's own addresses come through NetworkInfo, which a test can replace;
 * LocalIP and the sign-in check both use them.
 */
#include "auth/host_resolution.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/config.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/address.hpp"
#include "core/text.hpp"
#include "installation/manifest.hpp"

namespace qorvan::auth {
namespace {

// Any routable public address: connecting a UDP socket sends nothing.
constexpr const char* kProbeAddress = "1.1.1.1";
constexpr uint16_t kProbePort = 80;

// Go's strconv.Atoi: an optional sign and decimal digits that fit 64 bits.
bool isDecimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || s.size() > 19) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // Both texts have 19 digits here, so comparing them as text orders them as numbers:
  // "9223372036854775808" is refused.
  if (s.size() == 19 && s > "9223372036854775807") return false;
  return true;
}

// host:port with one colon, or [host]:port; false where the standard split
// refuses the text.
bool splitHostPort(std::string_view hp, std::string& host, std::string& port) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  // A colon was found, so the text is not empty and has a first character.
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return false;
    // The last colon must directly follow the bracket. In "[::1]:3050" the bracket is at 4 and the
    // colon at 5, which fits; "[::1]" has no port and is refused.
    if (end + 1 == hp.size() || end + 1 != i) return false;
    host = std::string(hp.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    host = std::string(hp.substr(0, i));
    // An IPv6 address without brackets ends here: "::1" splits at its last colon and leaves ":" as
    // the host.
    if (host.find(':') != std::string::npos) return false;
  }
  // j and k step past the brackets already used, so any further bracket makes the text invalid.
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  port = std::string(hp.substr(i + 1));
  return true;
}

// Accepts 4 bytes, or 16 bytes in the IPv4-mapped form ::ffff:a.b.c.d, whose last 4 bytes are the
// address. Other IPv6 addresses give nothing.
std::optional<std::array<uint8_t, 4>> asIPv4(const IPBytes& ip) {
  std::array<uint8_t, 4> v4{};
  if (ip.size() == 4) {
    std::memcpy(v4.data(), ip.data(), 4);
    return v4;
  }
  if (ip.size() == 16) {
    for (int i = 0; i < 10; ++i)
      if (ip[i] != 0) return std::nullopt;
    if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
    std::memcpy(v4.data(), ip.data() + 12, 4);
    return v4;
  }
  return std::nullopt;
}

std::string dotted(const std::array<uint8_t, 4>& v4) {
  return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." + std::to_string(v4[3]);
}

// The bytes stay in network order, so the first one is the first part of the dotted form. A null
// address or another family gives an empty list.
IPBytes bytesOf(const sockaddr* sa) {
  if (!sa) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return IPBytes(b, b + 4);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return IPBytes(b, b + 16);
  }
  return {};
}

class SystemNetworkInfo final : public NetworkInfo {
 public:
  // connect makes the kernel pick a route and with it a local address, which getsockname then
  // reads back. Without a route connect fails and the result stays empty.
  std::optional<IPBytes> outboundSourceAddress() override {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<IPBytes> out;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(kProbePort);
    if (::inet_pton(AF_INET, kProbeAddress, &dst.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        out = bytesOf(reinterpret_cast<sockaddr*>(&local));
      }
    }
    ::close(fd);
    return out;
  }

  std::optional<std::vector<NetInterface>> interfaces() override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<NetInterface> out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_name) continue;
      // getifaddrs lists an interface once per address, so entries are merged by name. The pointer
      // is looked up anew in each round because push_back may move the elements.
      NetInterface* it = nullptr;
      for (auto& n : out)
        if (n.name == a->ifa_name) it = &n;
      if (!it) {
        out.push_back(
            {a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, std::vector<IPBytes>{}});
        it = &out.back();
      }
      IPBytes b = bytesOf(a->ifa_addr);
      // An entry without an IPv4 or IPv6 address still registers its interface but adds no address
      // to it.
      if (!b.empty()) it->addrs->push_back(std::move(b));
    }
    ::freeifaddrs(list);
    return out;
  }
};

std::atomic<NetworkInfo*> testInfo{nullptr};

NetworkInfo& currentInfo() {
  NetworkInfo* t = testInfo.load();
  return t ? *t : systemNetworkInfo();
}

}  // namespace

std::string stripHostPort(std::string_view server) {
  std::string_view s = core::text::trim_space(server);
  if (s.empty()) return {};
  if (s.starts_with("http://")) s.remove_prefix(7);
  if (s.starts_with("https://")) s.remove_prefix(8);
  if (size_t slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  std::string host, port;
  if (splitHostPort(s, host, port) && isDecimalInteger(port)) return host;
  if (std::count(s.begin(), s.end(), ':') == 1) {
    size_t colon = s.find(':');
    if (isDecimalInteger(s.substr(colon + 1))) return std::string(s.substr(0, colon));
  }
  return std::string(s);
}

// Only "client" and "server" use the typed text; any other type means the local address. A typed
// port is replaced by the Firebird port, and an empty host gives an empty result.
std::string resolveHost(std::string_view connectionType, std::string_view server) {
  if (connectionType == "client" || connectionType == "server") {
    std::string host = stripHostPort(server);
    if (host.empty()) return {};
    // A host that still holds a colon needs brackets, or its end could not be told from the port.
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::string(kFirebirdPort);
    return host + ":" + std::string(kFirebirdPort);
  }
  return std::string(kLocalFirebirdAddress);
}

std::string resolveFirebirdHostForRequest(std::string_view connectionType, std::string_view server,
                                          std::string_view databasePath) {
  std::string host = resolveHost(connectionType, server);
  if (!core::text::trim_space(databasePath).empty()) {
    try {
      setup::Resolved r = setup::Resolve();
      // The path names this installation's own main database, so the local address wins over
      // whatever server was typed.
      if (core::firebird::SameDatabaseFile(r.MainPath, databasePath)) return std::string(kLocalFirebirdAddress);
    } catch (const std::exception&) {
      // No installation to compare with.
    }
  }
  return host;
}

namespace {

std::string hostKey(std::string_view address) {
  return core::text::to_lower(core::firebird::normalizeCanonicalHost(core::text::trim_space(address)));
}

// host:port of a database address, as resolveHost writes it.
std::string addressHostPort(std::string_view dsn) {
  db::Address a = db::Address::parse(dsn);
  std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  return host + ":" + std::to_string(a.port);
}

}  // namespace

// Compares the address with one candidate after another and refuses it when none matches. Both
// sides go through hostKey, so case and surrounding blanks make no difference.
bool signInDatabaseHostAllowed(std::string_view firebirdAddress) {
  const std::string want = hostKey(firebirdAddress);
  if (want.empty()) return false;
  auto allowed = [&](std::string_view candidate) { return !candidate.empty() && hostKey(candidate) == want; };
  if (allowed(kLocalFirebirdAddress)) return true;
  // This machine's own addresses: the connection bootstrap offers them to
  // clients as the server's address.
  for (const std::string& own : {outboundLocalIPv4(), firstNonLoopbackIPv4()}) {
    if (!own.empty() && allowed(resolveHost("server", own))) return true;
  }
  // A failure here drops only this candidate; the ones after it are still tried.
  try {
    if (allowed(addressHostPort(core::config::resolveDatabaseDSN()))) return true;
  } catch (const std::exception&) {
    // No own address to compare with.
  }
  try {
    setup::Resolved r = setup::Resolve();
    if (r.Manifest && allowed(resolveHost("server", r.Manifest->FirebirdHost))) return true;
  } catch (const std::exception&) {
  }
  std::string list = core::env::get(kLoginDBHostsEnv);
  size_t start = 0;
  // The "<=" allows for an empty last entry. With "a,b" start goes 0, 2, 4 and stops beyond size
  // 3. Blank entries resolve to an empty address, which allowed refuses.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string_view entry = std::string_view(list).substr(start, comma - start);
    if (allowed(resolveHost("server", entry))) return true;
    start = comma + 1;
  }
  return false;
}

NetworkInfo& systemNetworkInfo() {
  static SystemNetworkInfo info;
  return info;
}

// The pointer is not owned: the object must outlive its use here, and null brings the system's own
// information back.
void setNetworkInfoForTest(NetworkInfo* info) { testInfo.store(info); }

NetworkInfo& currentNetworkInfo() { return currentInfo(); }

std::string outboundLocalIPv4(NetworkInfo& info) {
  auto addr = info.outboundSourceAddress();
  if (!addr) return {};
  auto v4 = asIPv4(*addr);
  if (!v4 || (*v4)[0] == 127) return {};
  return dotted(*v4);
}

std::string firstNonLoopbackIPv4(NetworkInfo& info) {
  auto list = info.interfaces();
  if (!list) return {};
  for (const auto& iface : *list) {
    // Interfaces that are down, are loopback or have no address list are passed over; the first
    // IPv4 address outside 127.x.x.x in system order wins.
    if (!iface.up || iface.loopback || !iface.addrs) continue;
    for (const auto& a : *iface.addrs) {
      auto v4 = asIPv4(a);
      if (v4 && (*v4)[0] != 127) return dotted(*v4);
    }
  }
  return {};
}

std::string outboundLocalIPv4() { return outboundLocalIPv4(currentInfo()); }
std::string firstNonLoopbackIPv4() { return firstNonLoopbackIPv4(currentInfo()); }

void LocalIP(http::Ctx& c) {
  std::string ip = outboundLocalIPv4();
  // The outbound address is preferred because it belongs to the route in use. If neither lookup
  // finds one, the reply is still "ok" with an empty ip.
  if (ip.empty()) ip = firstNonLoopbackIPv4();
  nlohmann::ordered_json j;
  j["status"] = "ok";
  j["ip"] = ip;
  c.json_text(200, j.dump());
}

}  // namespace qorvan::auth

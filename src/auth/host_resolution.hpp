#pragma once
// Where things are on the network: the Firebird server address for the
// connection settings a client sends, and the machine's own IPv4 address.
// None of these fail: an address that cannot be found is the empty text.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace qorvan::auth {

inline constexpr std::string_view kFirebirdPort = "3050";
inline constexpr std::string_view kLocalFirebirdAddress = "127.0.0.1:3050";

// "127.0.0.1:3050" when the database path names the installation's main
// database; otherwise resolveHost of the type and server.
std::string resolveFirebirdHostForRequest(std::string_view connectionType, std::string_view server,
                                          std::string_view databasePath);
// Exactly "client" or "server": the bare host of server with port 3050
// (IPv6 in brackets), "" without a host; any other type "127.0.0.1:3050".
std::string resolveHost(std::string_view connectionType, std::string_view server);
// The host of a server setting without scheme, path or port.
std::string stripHostPort(std::string_view server);

// Firebird servers that sign-in may reach with the server's own database
// login: the local one, the host of the server's own database address, the
// installation's firebirdHost, and the hosts listed (comma-separated) in
// QORVAN_LOGIN_DB_HOSTS. Compared as host:port, letter case ignored.
inline constexpr std::string_view kLoginDBHostsEnv = "QORVAN_LOGIN_DB_HOSTS";
bool signInDatabaseHostAllowed(std::string_view firebirdAddress);

// An IP address as raw bytes: 4 (IPv4) or 16 (IPv6).
using IPBytes = std::vector<uint8_t>;

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::optional<std::vector<IPBytes>> addrs;  // nothing: the addresses could not be listed
};

// What the operating system tells about the network; tests put a fake in.
class NetworkInfo {
 public:
  virtual ~NetworkInfo() = default;
  // The local address of a UDP socket connected to a public IPv4 address
  // (nothing is sent), or nothing when the socket cannot be opened.
  virtual std::optional<IPBytes> outboundSourceAddress() = 0;
  // The interfaces in the system's order, or nothing on failure.
  virtual std::optional<std::vector<NetInterface>> interfaces() = 0;
};
NetworkInfo& systemNetworkInfo();
// The test's fake while one is set, else the system.
NetworkInfo& currentNetworkInfo();
// Replaces the source of outboundLocalIPv4 / firstNonLoopbackIPv4; nullptr
// restores the system (tests).
void setNetworkInfoForTest(NetworkInfo* info);

// Dotted-decimal IPv4 (an IPv6-mapped IPv4 counts), never loopback; or "".
std::string outboundLocalIPv4();
std::string firstNonLoopbackIPv4();
std::string outboundLocalIPv4(NetworkInfo& info);
std::string firstNonLoopbackIPv4(NetworkInfo& info);

// GET /host/local-ip: 200 {"status":"ok","ip":...}; never fails.
void LocalIP(http::Ctx& c);

}  // namespace qorvan::auth

#include "platform/tcp_connections.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace qorvan::platform {
namespace {

// Rows of /proc/net/tcp{,6}: "sl local_address rem_address st ...", the
// addresses as hex "ADDR:PORT", the state in hex (01: established).
int countIn(const char* table, uint16_t port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    if (!(row >> slot >> local >> remote >> state)) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++n;
  }
  return n;
}

}  // namespace

int establishedConnectionsToPort(uint16_t port) {
  try {
    return countIn("/proc/net/tcp", port) + countIn("/proc/net/tcp6", port);
  } catch (...) {
    return 0;
  }
}

}  // namespace qorvan::platform

#include "platform/tcp_connections.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace qorvan::platform {
namespace {

// Rows of /proc/net/tcp{,6}: "sl local_address rem_address st ...", the
// addresses as hex "ADDR:PORT", the state in hex (01: established). -1 when
// the table cannot be opened.
int countIn(const char* table, uint16_t port) {
  std::ifstream in(table);
  if (!in) return -1;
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
    const int v4 = countIn("/proc/net/tcp", port), v6 = countIn("/proc/net/tcp6", port);
    if (v4 < 0 && v6 < 0) return -1;
    return std::max(v4, 0) + std::max(v6, 0);
  } catch (...) {
    return -1;
  }
}

}  // namespace qorvan::platform

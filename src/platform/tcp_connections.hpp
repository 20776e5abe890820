#pragma once
// Connections other programs hold open to a local server, read from the
// kernel's connection tables: a server's clients can be counted without a
// login to it.
#include <cstdint>

namespace qorvan::platform {

// Established TCP connections (IPv4 and IPv6) whose local port is port;
// 0 when the tables cannot be read.
int establishedConnectionsToPort(uint16_t port);

}  // namespace qorvan::platform

#pragma once
// Connections other programs hold open to a local server, read from the
// kernel's connection tables: a server's clients can be counted without a
// login to it.
#include <cstdint>

namespace qorvan::platform {

// Established TCP connections (IPv4 and IPv6) whose local port is port;
// -1 when neither table can be read (the count is not known).
int establishedConnectionsToPort(uint16_t port);

}  // namespace qorvan::platform

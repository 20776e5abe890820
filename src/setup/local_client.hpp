#pragma once
// The local-client rule of the set-up routes: only a client on the server's
// own machine (a loopback peer) may write the installation. Forwarding
// headers are never consulted.
#include <string_view>

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

inline constexpr const char* kErrLocalClientOnly = "localClientOnly";

// The trimmed text is an IP address in 127.0.0.0/8, ::1 or an IPv4-mapped
// 127.x address. Host names are not addresses.
bool isLoopbackIP(std::string_view address);
// isLoopbackIP of the connection's peer address.
bool isLocalOnboardingClient(const http::Ctx& c);
// As isLocalOnboardingClient, also accepting the peer address with a port
// ("127.0.0.1:51000", "[::1]:51000").
bool isLoopbackClientIP(const http::Ctx& c);

// The guard of the routes that reach the installation's database for a
// local client only: throws the coded "localClientOnly" (403) unless
// isLoopbackClientIP. Runs before the route touches any database.
void denyIfNotLocalDatabaseClient(const http::Ctx& c);

}  // namespace qorvan::setup

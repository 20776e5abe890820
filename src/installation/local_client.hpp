#pragma once
// The local-client rule of the set-up routes: only a client on the server's
// own machine (a loopback peer) may write the installation. Forwarding
// headers are never consulted.
#include <string_view>

namespace qorvan::http {
class Ctx;
struct Request;
}  // namespace qorvan::http

namespace qorvan::setup {

inline constexpr const char* kErrLocalClientOnly = "localClientOnly";
inline constexpr const char* kErrOriginNotLocal = "setup.originNotLocal";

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

// An Origin value of a page served from this machine: scheme http or https,
// host in 127.0.0.0/8, "localhost" or [::1], any port, nothing else ("null",
// "file://", paths and user parts are not).
bool isLoopbackOrigin(std::string_view origin);
// The origin of the desktop shell's window, which serves the web client
// under a URI scheme of its own: no page in a browser can carry it.
inline constexpr const char* kDesktopShellScheme = "qorvan";
inline constexpr const char* kDesktopShellHost = "app";
bool isDesktopShellOrigin(std::string_view origin);

// The set-up routes' guard against pages of other sites open in a browser
// on this machine: a request carrying an Origin that is neither
// isLoopbackOrigin nor the desktop shell's is refused with 403
// "setup.originNotLocal"; one without Origin (the installation tool,
// scripts) passes.
void denyForeignOrigin(const http::Request& req);
void denyForeignOrigin(const http::Ctx& c);

}  // namespace qorvan::setup

/*
 * Checks how a client is recognised as being on the same machine, first on bare address text, then
 * on requests carrying a peer address. Only the connection's own address counts, not what a header
 * claims.
 */
#include "installation/local_client.hpp"

#include <gtest/gtest.h>

#include "http/request.hpp"

namespace qorvan::setup {
namespace {

// The text must be a complete, well-formed address. Short forms, leading zeros, brackets, ports
// and host names are refused, not interpreted.
TEST(LocalClient, IsLoopbackIP) {
  struct Case {
    const char* addr;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.5", true},
      {" 127.255.1.2 ", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:127.9.9.9", true},
      {"10.0.0.2", false},
      {"128.0.0.1", false},
      {"::ffff:10.0.0.2", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not mapped
      {"::2", false},
      {"", false},
      {"   ", false},
      {"localhost", false},
      {"127.0.0.1:8080", false},
      {"127.000.000.001", false},
      {"127.1", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackIP(c.addr), c.want) << "'" << c.addr << "'";
}

TEST(LocalClient, PeerAddressOfTheRequest) {
  struct Case {
    const char* remote;
    bool onboarding;  // isLocalOnboardingClient
    bool client;      // isLoopbackClientIP
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},    {"::1", true, true},        {"127.0.0.1:51000", false, true},
      {"[::1]:51000", false, true}, {"10.0.0.2", false, false}, {"10.0.0.2:51000", false, false},
      {"", false, false},           {"[::1", false, false},     {"localhost:80", false, false},
  };
  for (const auto& c : cases) {
    http::Request req;
    http::Response res;
    req.remote_ip = c.remote;
    // A forwarding header never makes a remote client local.
    req.headers.push_back({"X-Forwarded-For", "127.0.0.1"});
    http::Ctx ctx(req, res);
    EXPECT_EQ(isLocalOnboardingClient(ctx), c.onboarding) << c.remote;
    EXPECT_EQ(isLoopbackClientIP(ctx), c.client) << c.remote;
  }
}

}  // namespace
}  // namespace qorvan::setup

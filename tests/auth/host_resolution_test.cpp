// Database host resolution and the machine's own IPv4 address.
#include <gtest/gtest.h>

#include "auth/host_resolution.hpp"
#include "core/env.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace qorvan::auth;

// A port is cut off only if it reads as a number, so "host:+12" loses it while "host:port" and
// "host:" stay whole. An address with several colons is taken as IPv6 and kept, and brackets go
// only together with a port.
TEST(HostResolution, StripHostPort) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"192.168.1.20", "192.168.1.20"},
      {" 192.168.1.20:3051 ", "192.168.1.20"},
      {"http://192.168.1.20:3051/x", "192.168.1.20"},
      {"https://db.example:443/path/more", "db.example"},
      {"HTTP://db.example", "HTTP:"},  // only the lower-case schemes are removed
      {"fe80::1", "fe80::1"},
      {"[fe80::1]:3050", "fe80::1"},
      {"[fe80::1]", "[fe80::1]"},
      {"host:port", "host:port"},
      {"host:", "host:"},
      {"host:+12", "host"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripHostPort(c.in), c.want) << c.in;
}

TEST(HostResolution, ResolveHost) {
  struct Case {
    std::string type, server, want;
  } cases[] = {
      {"client", "http://192.168.1.20:3051/x", "192.168.1.20:3050"},
      {"server", "fe80::1", "[fe80::1]:3050"},
      {"server", "[fe80::1]:3050", "[fe80::1]:3050"},
      {"client", "", ""},
      {"client", "   ", ""},
      {"Server", "10.0.0.9", "127.0.0.1:3050"},
      {"embedded", "10.0.0.9", "127.0.0.1:3050"},
      {"", "10.0.0.9", "127.0.0.1:3050"},
      {" client", "10.0.0.9", "127.0.0.1:3050"},  // not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(resolveHost(c.type, c.server), c.want) << c.type << " " << c.server;
}

TEST(HostResolution, InstallationDatabaseIsLocal) {
  testsupport::TempDb tdb("QORVANDB.FDB");
  core::env::ScopedSet db("QORVAN_DATABASE", tdb.path());
  // The files database setting is unset so that the main database path alone decides the outcomes
  // below.
  core::env::ScopedSet files("QORVAN_FILES_DATABASE", std::nullopt);
  // Another spelling of the installation's main database: forward slashes
  // and other letter case still name it.
  std::string upper = tdb.path();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes of the path.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(resolveFirebirdHostForRequest("client", "", tdb.path()), "127.0.0.1:3050");
  EXPECT_EQ(resolveFirebirdHostForRequest("client", "  ", upper), "127.0.0.1:3050");
  // The installation's own database wins over the server named in the request.
  EXPECT_EQ(resolveFirebirdHostForRequest("server", "10.1.2.3", tdb.path()), "127.0.0.1:3050");
  // Another file in the same folder is not the installation's database, so without a server there
  // is no host to give.
  EXPECT_EQ(resolveFirebirdHostForRequest("client", "", tdb.dir() + "/OTHER.FDB"), "");
  EXPECT_EQ(resolveFirebirdHostForRequest("server", "10.1.2.3:99", tdb.dir() + "/OTHER.FDB"), "10.1.2.3:3050");
  // A blank database path does not count as the installation's own, so the server is used.
  EXPECT_EQ(resolveFirebirdHostForRequest("client", "10.1.2.3", "  "), "10.1.2.3:3050");
}

TEST(HostResolution, SignInHosts) {
  testsupport::TempDb tdb("QORVANDB.FDB");
  core::env::ScopedSet db("QORVAN_DATABASE", tdb.path());
  // One entry carries a port and the other does not, with blanks around both; the two forms match
  // a host that is asked for with port 3050.
  core::env::ScopedSet list(std::string(kLoginDBHostsEnv), std::string(" db1.example:3050, 10.0.0.7 "));
  EXPECT_TRUE(signInDatabaseHostAllowed("127.0.0.1:3050"));
  EXPECT_TRUE(signInDatabaseHostAllowed("localhost:3050"));
  EXPECT_TRUE(signInDatabaseHostAllowed("DB1.example:3050"));
  EXPECT_TRUE(signInDatabaseHostAllowed("10.0.0.7:3050"));
  EXPECT_FALSE(signInDatabaseHostAllowed("10.0.0.8:3050"));
  EXPECT_FALSE(signInDatabaseHostAllowed("attacker.example:3050"));
  EXPECT_FALSE(signInDatabaseHostAllowed(""));
}

namespace {

// A network as a test wants it.
class FakeNet : public NetworkInfo {
 public:
  // An empty optional stands for no outbound address being found.
  std::optional<IPBytes> outbound;
  // An empty optional stands for a list that could not be read, unlike a list with no entries.
  std::optional<std::vector<NetInterface>> ifaces;
  std::optional<IPBytes> outboundSourceAddress() override { return outbound; }
  std::optional<std::vector<NetInterface>> interfaces() override { return ifaces; }
};

IPBytes v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }
// Builds the 16-byte IPv4-mapped form, ::ffff:a.b.c.d, which must be treated like the 4-byte form
// of the same address.
IPBytes mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPBytes m(16, 0);
  m[10] = m[11] = 0xff;
  m[12] = a, m[13] = b, m[14] = c, m[15] = d;
  return m;
}
// Builds fe80::last, a true IPv6 address with no IPv4 form.
IPBytes v6(uint8_t last) {
  IPBytes m(16, 0);
  m[0] = 0xfe, m[1] = 0x80, m[15] = last;
  return m;
}

}  // namespace

TEST(HostResolution, OutboundLocalIPv4) {
  struct Case {
    std::optional<IPBytes> addr;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},     {v4(192, 168, 1, 5), "192.168.1.5"}, {mapped(10, 0, 0, 2), "10.0.0.2"},
      {v4(127, 0, 0, 1), ""}, {mapped(127, 1, 2, 3), ""},          {v6(1), ""},
  };
  FakeNet net;
  for (const auto& c : cases) {
    net.outbound = c.addr;
    EXPECT_EQ(outboundLocalIPv4(net), c.want);
  }
}

TEST(HostResolution, FirstNonLoopbackIPv4AndRoute) {
  FakeNet net;
  net.ifaces = std::vector<NetInterface>{
      {"lo", true, true, std::vector<IPBytes>{v4(127, 0, 0, 1)}},
      {"down0", false, false, std::vector<IPBytes>{v4(10, 9, 9, 9)}},
      {"broken", true, false, std::nullopt},
      {"eth0", true, false, std::vector<IPBytes>{v6(2), mapped(127, 0, 0, 9), v4(169, 254, 3, 4), v4(10, 0, 0, 1)}},
  };
  EXPECT_EQ(firstNonLoopbackIPv4(net), "169.254.3.4");
  FakeNet none;
  EXPECT_EQ(firstNonLoopbackIPv4(none), "");

  // The route: the outbound address first, then the interface address.
  setNetworkInfoForTest(&net);
  // The override points at the local net. Locals are destroyed in reverse order, so this guard
  // removes the pointer before net goes away.
  struct Reset {
    ~Reset() { setNetworkInfoForTest(nullptr); }
  } reset;
  for (auto [outbound, want] : {std::pair{std::optional<IPBytes>(v4(192, 168, 0, 3)), "192.168.0.3"},
                                std::pair{std::optional<IPBytes>(), "169.254.3.4"}}) {
    net.outbound = outbound;
    http::Request req;
    http::Response res;
    http::Ctx c(req, res);
    LocalIP(c);
    EXPECT_EQ(res.status_or_200(), 200);
    EXPECT_EQ(res.body, std::string(R"({"status":"ok","ip":")") + want + "\"}");
  }
  // With neither source left, the route still answers "ok" and leaves the address empty.
  net.ifaces.reset();
  net.outbound.reset();
  http::Request req;
  http::Response res;
  http::Ctx c(req, res);
  LocalIP(c);
  EXPECT_EQ(res.body, R"({"status":"ok","ip":""})");
}

TEST(HostResolution, SystemProbesGiveIPv4OrNothing) {
  // These probes ask the real machine, which may have no network, so an empty answer is accepted
  // and only the form of a found address is checked.
  for (const std::string& ip : {outboundLocalIPv4(systemNetworkInfo()), firstNonLoopbackIPv4(systemNetworkInfo())}) {
    if (ip.empty()) continue;
    EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
    EXPECT_FALSE(ip.starts_with("127.")) << ip;
  }
}

TEST(HostResolution, SignInAllowsThisMachinesOwnAddress) {
  testsupport::TempDb tdb("QORVANDB.FDB");
  core::env::ScopedSet db("QORVAN_DATABASE", tdb.path());
  core::env::ScopedSet list(std::string(kLoginDBHostsEnv), std::nullopt);
  FakeNet net;
  net.outbound = v4(192, 168, 1, 5);
  setNetworkInfoForTest(&net);
  EXPECT_TRUE(signInDatabaseHostAllowed("192.168.1.5:3050"));
  EXPECT_FALSE(signInDatabaseHostAllowed("192.168.1.6:3050"));
  // Must run while net still exists, because the override holds its address.
  setNetworkInfoForTest(nullptr);
}

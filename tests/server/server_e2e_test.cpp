// The real server binary: setup mode, signals, listener failure, log lines.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "http/raw_client.hpp"
#include "support/server_process.hpp"

namespace fs = std::filesystem;
using qorvan::http::testing::RawClient;
using qorvan::testsupport::freePort;
using qorvan::testsupport::ServerProcess;

namespace {

// The name joins the process id and a counter, so the two folders of PortInUseIsFatal do not meet:
// process 4711 gets qorvan-e2e-4711-0 and then qorvan-e2e-4711-1. Tests declare it before their
// ServerProcess, so that the process object is destroyed first and the folder after it.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qorvan-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The overload with an error_code reports a failed removal in ec instead of throwing, because
    // an exception leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  static inline int counter = 0;
};

// The environment of a server in an empty installation folder.
std::map<std::string, std::optional<std::string>> envFor(const TempDir& d, uint16_t port) {
  // The install folder is only named here: TempDir creates its parent, not the folder itself. The
  // caller gets a map of its own and may change entries before it builds the ServerProcess.
  return {
      {"SERVER_PORT", std::to_string(port)},
      {"SERVER_HOST", "127.0.0.1"},
      {"QORVAN_DATABASE", std::nullopt},
      {"QORVAN_FILES_DATABASE", std::nullopt},
      {"QORVAN_INSTALL_DIR", (d.path / "install").string()},
      {"QORVAN_SETUP_MODE", std::nullopt},
      {"FIREBIRD_DSN", std::nullopt},
  };
}

}  // namespace

TEST(ServerE2E, SetupModeServesHealthAndStopsOnSignal) {
  TempDir d;
  uint16_t port = freePort();
  ServerProcess p(d.path.string(), envFor(d, port));
  p.start();
  // ASSERT ends the test at once, since no later check means anything without a running server,
  // and the log tells why it did not come up.
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();

  RawClient c(port);
  auto h = c.request("GET", "/api/v1/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Server"), "Qorvan");
  // regex_match must cover the whole header value, so "app;dur=12" passes and "app;dur=1.5" does
  // not.
  EXPECT_TRUE(std::regex_match(h.header("Server-Timing"), std::regex("app;dur=[0-9]+")));
  EXPECT_EQ(h.header("X-Frame-Options"), "DENY");
  // The body is compared as text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(h.body, R"({"dbReady":false,"setupMode":true,"status":"ok"})");
  EXPECT_EQ(c.request("GET", "/API/V1/HEALTH/").status, 200);

  auto login = c.request("POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}}, "{}");
  // In setup mode the login route answers as an unknown path, 404, while a known path with the
  // wrong method gives 405 and must name the permitted methods in Allow.
  EXPECT_EQ(login.status, 404);
  EXPECT_NE(login.body.find(R"("technicalDetail":"Cannot POST /api/v1/auth/login")"), std::string::npos);
  auto del = c.request("DELETE", "/api/v1/setup/status");
  EXPECT_EQ(del.status, 405);
  EXPECT_FALSE(del.header("Allow").empty());
  EXPECT_NE(del.body.find("Method Not Allowed"), std::string::npos);

  // An idle keep-alive connection does not hold the shutdown up.
  p.signal(SIGTERM);
  // No value means the process was still running after 10 s, so this is checked before the code is
  // read.
  auto code = p.waitExit(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value()) << p.log();
  EXPECT_EQ(*code, 0);
  // Read after the exit, so that the lines written during the shutdown are in it.
  std::string log = p.log();
  EXPECT_NE(log.find("backend: setup mode — starting API without database"), std::string::npos) << log;
  EXPECT_NE(log.find("backend listening on 127.0.0.1:" + std::to_string(port) + " (setupMode=true)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("shutting down..."), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} backend listening)",
                                                std::regex::multiline)))
      << log;
}

// The connection settings reach the listener: with a head time-out of 1 s
// a connection that sends nothing is closed, one whose head trickles gets
// 408, and one from a fourth connection of an address allowed three is
// closed at once. And the set-up rows' Origin check runs on the head.
TEST(ServerE2E, ConnectionSettingsReachTheListener) {
  TempDir d;
  uint16_t port = freePort();
  auto env = envFor(d, port);
  env["SERVER_HEADER_TIMEOUT"] = "1";
  env["SERVER_IDLE_TIMEOUT"] = "2";
  env["SERVER_MAX_CONNECTIONS_PER_CLIENT"] = "3";
  ServerProcess p(d.path.string(), env);
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  // Taken before the connections open, so the later lower bound of 900 ms covers the full head
  // time-out of 1 s with 100 ms to spare.
  const auto t0 = std::chrono::steady_clock::now();
  RawClient silent(port, "127.0.0.9");
  RawClient slow(port, "127.0.0.9");
  slow.send_all("GET /api/v1/health HTTP/1.1\r\n");
  RawClient idle(port, "127.0.0.9");
  // A completed request moves this connection from the 1 s head time-out to the 2 s idle one, and
  // it still holds one of the three places.
  EXPECT_EQ(idle.request("GET", "/api/v1/health").status, 200);
  // This must come before the first second is over: once silent or slow is closed, a place is free
  // and the fourth connection would be let in.
  RawClient fourth(port, "127.0.0.9");
  EXPECT_TRUE(fourth.closed_within(std::chrono::milliseconds(500)));
  // slow has sent a request line but not the blank line that ends a head, so it is owed an answer;
  // silent sent no byte and is closed without one.
  EXPECT_EQ(slow.read_response(false, std::chrono::seconds(3)).status, 408);
  EXPECT_TRUE(silent.closed_within(std::chrono::seconds(2)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(3)));
  // A page of another site is refused before its body is sent.
  RawClient page(port);
  // Only the head goes out. The 100000 bytes it announces never follow, so a server that waited
  // for them could not answer within the 2 s.
  page.send_all(
      "POST /api/v1/setup/onboarding HTTP/1.1\r\nHost: x\r\nOrigin: http://evil.example\r\n"
      "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
  auto refused = page.read_response(false, std::chrono::seconds(2));
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("setup.originNotLocal"), std::string::npos) << refused.body;
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(std::chrono::seconds(10)), 0) << p.log();
  EXPECT_NE(p.log().find("http: closed a connection from 127.0.0.9 at once"), std::string::npos) << p.log();
}

TEST(ServerE2E, RateLimitOfSetupStatus) {
  TempDir d;
  uint16_t port = freePort();
  ServerProcess p(d.path.string(), envFor(d, port));
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  RawClient c(port);
  // Requests 1 to 60 pass and the 61st, sent below, is the first to be refused. i is printed to
  // show where a lower limit would have struck.
  for (int i = 1; i <= 60; ++i) ASSERT_EQ(c.request("GET", "/api/v1/setup/status").status, 200) << i;
  auto r = c.request("GET", "/api/v1/setup/status");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"message":"too many requests","status":"error"})");
  EXPECT_FALSE(r.header("Retry-After").empty());
  // Health has no limit.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c.request("GET", "/api/v1/health").status, 200);
  p.signal(SIGINT);
  EXPECT_EQ(p.waitExit(), 0);
}

TEST(ServerE2E, PortInUseIsFatal) {
  TempDir d1, d2;
  uint16_t port = freePort();
  ServerProcess first(d1.path.string(), envFor(d1, port));
  first.start();
  ASSERT_TRUE(first.waitHealthy(port)) << first.log();

  ServerProcess second(d2.path.string(), envFor(d2, port));
  second.start();
  auto code = second.waitExit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  std::string log = second.log();
  // The listening line is written before the port is really taken, so it appears in a failed start
  // as well. Both searches need their own check: a missing failure line gives npos, the largest
  // value, and would satisfy the comparison alone.
  auto listening = log.find("backend listening on");
  auto failed = log.find("server: failed to listen");
  EXPECT_NE(listening, std::string::npos) << log;
  EXPECT_NE(failed, std::string::npos) << log;
  EXPECT_LT(listening, failed) << log;

  // The first server must have kept running through the failed start of the second and still stop
  // in the normal way.
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0);
}

TEST(ServerE2E, BadPortIsFatalConfig) {
  TempDir d;
  // Port 1 only fills the parameter; the next line replaces it with a value whose leading space
  // must be refused, not trimmed.
  auto env = envFor(d, 1);
  env["SERVER_PORT"] = " 8080";
  ServerProcess p(d.path.string(), env);
  p.start();
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_NE(p.log().find("config: invalid SERVER_PORT: "), std::string::npos) << p.log();
}

TEST(ServerE2E, SecondSignalDoesNotCutShutdownShort) {
  TempDir d;
  uint16_t port = freePort();
  ServerProcess p(d.path.string(), envFor(d, port));
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  // The signals follow each other without a wait, so the later ones can arrive while the shutdown
  // is under way; exit code 0 shows that it still ran to its end.
  p.signal(SIGTERM);
  p.signal(SIGINT);
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
}

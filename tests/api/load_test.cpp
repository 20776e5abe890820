// The request road under load, through the real server on loopback: a burst
// of requests that all wait for a database, and a sign-in that stalls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "http/app.hpp"
#include "http/raw_client.hpp"
#include "api/app.hpp"
#include "api/modules.hpp"
#include "http/server.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "support/signin_fixture.hpp"
#include "support/temp_db.hpp"

namespace qorvan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::testing::RawClient;

double p99_ms(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Health requests one after another on one connection until stopped.
class HealthProbe {
 public:
  explicit HealthProbe(uint16_t port, std::string path = "/api/v1/health") {
    t_ = std::thread([this, port, path] {
      RawClient c(port);
      while (!stop_) {
        auto t0 = Clock::now();
        int status = c.request("GET", path).status;
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (status != 200) ++failed_;
        lat_.push_back(ms);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  std::vector<double> stop() {
    stop_ = true;
    t_.join();
    return lat_;
  }
  int failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> failed_{0};
  std::vector<double> lat_;
  std::thread t_;
};

int connect_nonblocking(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Resident memory of the process, after the allocator has handed back what
// it can.
size_t resident_bytes() {
  ::malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A database pool whose attachments are all held by slow requests, and
// 2,000 connections each sending a request that waits for one of them.
TEST(RoadLoad, BurstOfWaitingRequestsStaysBounded) {
  testsupport::TempDb t;
  auto db = t.db();
  db->set_max_open_conns(8);
  db->set_max_idle_conns(8);

  core::env::ScopedSet quiet("QORVAN_SLOW_REQUEST_MS", "100000");
  auto app = http::NewApplication("*");
  auto v1 = app->group("/api").group("/v1");
  v1.add_quick("GET", "/health", {[](http::Ctx& c) { c.json(200, {{"status", "ok"}}); }});
  std::atomic<int> holding{0};
  std::promise<void> release_p;
  std::shared_future<void> release = release_p.get_future().share();
  v1.get("/slow", {[&](http::Ctx& c) {
           db::Tx tx = db->begin(c.context());
           ++holding;
           release.wait();
           tx.commit();
           c.json(200, {{"status", "ok"}});
         }});
  v1.get("/nap", {[](http::Ctx& c) {
           std::this_thread::sleep_for(100ms);
           c.json(200, {{"status", "ok"}});
         }});
  constexpr auto kTimeout = 2s;
  v1.get("/wait", {[&](http::Ctx& c) {
           auto ctx = core::Context::with_timeout(c.context(), kTimeout);
           db::Tx tx = db->begin(ctx);  // a deadline error gives the time-out reply
           tx.query_row(ctx, "SELECT 1 AS \"one\" FROM RDB$DATABASE");
           tx.commit();
           c.json(200, {{"status", "ok"}});
         }});

  constexpr unsigned kLanes = 4, kBlocking = 24;
  // The burst below comes from one address.
  http::ServerOptions opts{kLanes, 300ms, kBlocking, kTimeout};
  opts.max_connections_per_client = 100000;
  http::Server srv(*app, opts);
  srv.listen("127.0.0.1:0");
  const uint16_t port = srv.port();

  std::vector<std::future<int>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::async(std::launch::async, [port] {
      RawClient c(port);
      c.send_all("GET /api/v1/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return c.read_response(false, 60s).status;  // held through both bursts
    }));
  }
  for (int i = 0; i < 500 && holding < 8; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding.load(), 8);
  // A server that has run before: every blocking thread has existed (each
  // keeps an allocator arena for the next thread).
  {
    std::vector<std::future<int>> warm;
    for (unsigned i = 0; i < kLanes + kBlocking; ++i) {
      warm.push_back(std::async(std::launch::async, [port] {
        RawClient c(port);
        return c.request("GET", "/api/v1/nap").status;
      }));
    }
    for (auto& f : warm) EXPECT_EQ(f.get(), 200);
  }
  // Two bursts: the first leaves the pools of the allocator, the event loops
  // and the kernel interface at the size a burst needs; the second must
  // give back all it takes.
  size_t memory_before = 0;
  auto run_burst = [&](int round) {
    SCOPED_TRACE(round == 0 ? "first burst" : "second burst");

    HealthProbe probe(port);
    std::atomic<bool> watching{true};
    std::atomic<size_t> most_threads{0};
    std::thread watch([&] {
      while (watching) {
        most_threads = std::max(most_threads.load(), srv.thread_count());
        std::this_thread::sleep_for(2ms);
      }
    });

    constexpr int kBurst = 2000;
    struct Waiting {
      int fd;
      Clock::time_point sent;
      std::string in;
      bool done = false;
    };
    std::vector<Waiting> burst;
    const std::string req = "GET /api/v1/wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < kBurst; ++i) burst.push_back({connect_nonblocking(port), Clock::now(), {}});
    std::vector<pollfd> pfds;
    for (auto& w : burst) pfds.push_back({w.fd, POLLOUT, 0});
    // Sent as each connection completes.
    size_t sent = 0;
    auto give_up = Clock::now() + 10s;
    while (sent < burst.size() && Clock::now() < give_up) {
      ::poll(pfds.data(), pfds.size(), 100);
      for (size_t i = 0; i < burst.size(); ++i) {
        if (pfds[i].events == POLLOUT && (pfds[i].revents & POLLOUT)) {
          ASSERT_EQ(::send(burst[i].fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
          burst[i].sent = Clock::now();
          pfds[i].events = POLLIN;
          ++sent;
        }
      }
    }
    ASSERT_EQ(sent, burst.size());
    size_t answered = 0;
    int timeouts = 0, late = 0;
    give_up = Clock::now() + 20s;
    while (answered < burst.size() && Clock::now() < give_up) {
      ::poll(pfds.data(), pfds.size(), 100);
      for (size_t i = 0; i < burst.size(); ++i) {
        auto& w = burst[i];
        if (w.done || !(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = ::recv(w.fd, buf, sizeof buf, 0);
        if (n > 0) w.in.append(buf, static_cast<size_t>(n));
        auto head_end = w.in.find("\r\n\r\n");
        if (head_end == std::string::npos && n > 0) continue;
        auto cl = w.in.find("Content-Length: ");
        size_t len = cl == std::string::npos ? 0 : std::stoul(w.in.substr(cl + 16));
        if (n > 0 && w.in.size() < head_end + 4 + len) continue;
        w.done = true;
        pfds[i].events = 0;
        ++answered;
        if (w.in.rfind("HTTP/1.1 500", 0) == 0 && w.in.find("\"requestTimeout\"") != std::string::npos) ++timeouts;
        // At most its time in the queue and then its handler's own time-out.
        if (Clock::now() - w.sent > 2 * kTimeout + 1500ms) ++late;
      }
    }
    std::vector<double> health = probe.stop();
    watching = false;
    watch.join();

    EXPECT_EQ(answered, burst.size());
    EXPECT_EQ(timeouts, kBurst) << "every waiting request ends with the time-out reply";
    EXPECT_EQ(late, 0) << "a waiting request ended well after its time-out";
    EXPECT_LE(most_threads.load(), kLanes + kBlocking);
    EXPECT_EQ(probe.failed(), 0);
    EXPECT_GT(health.size(), 20u);
    EXPECT_LE(p99_ms(health), 50.0) << "health p99 during the burst";
    for (auto& w : burst) ::close(w.fd);
    for (int i = 0; i < 300 && srv.connection_count() > static_cast<size_t>(holding.load()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(srv.connection_count(), static_cast<size_t>(holding.load()));
  };
  run_burst(0);
  for (int i = 0; i < 100 && srv.thread_count() > kLanes + 8; ++i) std::this_thread::sleep_for(10ms);
  memory_before = resident_bytes();
  run_burst(1);
  for (int i = 0; i < 100 && srv.thread_count() > kLanes + 8; ++i) std::this_thread::sleep_for(10ms);
  const size_t memory_after = resident_bytes();
  EXPECT_LE(static_cast<double>(memory_after), memory_before * 1.10) << memory_before << " -> " << memory_after;

  // The slow requests let go: normal service.
  release_p.set_value();
  for (auto& f : slow) EXPECT_EQ(f.get(), 200);
  {
    RawClient c(port);
    EXPECT_EQ(c.request("GET", "/api/v1/wait").status, 200);
  }
  for (int i = 0; i < 300 && srv.connection_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(srv.connection_count(), 0u);
  for (int i = 0; i < 100 && srv.thread_count() > kLanes; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(srv.thread_count(), kLanes) << "the blocking threads leave once idle";
  srv.shutdown();
}

// A listener on a loopback address that accepts and never answers.
class SilentServer {
 public:
  bool listen(const char* ip, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) return false;
    t_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        accepted_.push_back(c);
      }
    });
    return true;
  }
  size_t accepted() {
    std::lock_guard lk(mu_);
    return accepted_.size();
  }
  ~SilentServer() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
    if (t_.joinable()) t_.join();
    for (int c : accepted_) ::close(c);
  }

 private:
  int fd_ = -1;
  std::thread t_;
  std::mutex mu_;
  std::vector<int> accepted_;
};

// A real server on the route table, four workers, over an installation
// whose user amira is signed in on a kept connection of her own.
struct SignedInRoad {
  api::App application;
  testsupport::SignInInstall inst{application};
  core::env::ScopedSet quiet{"QORVAN_SLOW_REQUEST_MS", "100000"};
  core::env::ScopedSet policy{"QORVAN_ROUTE_POLICY_MODE", "off"};
  std::unique_ptr<http::Router> app;
  std::optional<http::Server> srv;
  uint16_t port = 0;
  std::optional<RawClient> me;
  std::string auth;

  // Starts the server and signs amira in; false (with the failure noted)
  // when the sign-in is refused.
  bool start() {
    inst.addUser({.username = "amira", .password = "pass-word-1"});
    app = api::NewRouter(application, false, api::serverModules());
    srv.emplace(*app, http::ServerOptions{4, 1000ms, 32});
    srv->listen("127.0.0.1:0");
    port = srv->port();
    me.emplace(port);
    auto login = me->request("POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}},
                             inst.loginBody("amira", "pass-word-1").dump());
    if (login.status != 200) {
      ADD_FAILURE() << "sign-in answered " << login.status << ": " << login.body;
      return false;
    }
    auth = "Bearer " + nlohmann::json::parse(login.body)["token"].get<std::string>();
    return true;
  }
};

// Sign-ins whose database server accepts the connection and never answers
// hold their own requests only: another session's "me" goes on at its pace.
TEST(RoadLoad, StalledSignInDelaysNoOtherSession) {
  SignedInRoad road;
  ASSERT_TRUE(road.start());
  api::App& application = road.application;
  http::Server& srv = *road.srv;
  const uint16_t port = road.port;
  RawClient& me = *road.me;
  const std::string& auth = road.auth;
  ASSERT_EQ(me.request("GET", "/api/v1/auth/me", {{"Authorization", auth}}).status, 200);
  std::vector<double> quiet_ms;
  for (int i = 0; i < 50; ++i) {
    auto t0 = Clock::now();
    me.request("GET", "/api/v1/auth/me", {{"Authorization", auth}});
    quiet_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  // Sign-in reaches Firebird servers on port 3050 only; 127.0.0.2 keeps
  // clear of a real server on 127.0.0.1.
  std::optional<SilentServer> silent(std::in_place);
  if (!silent->listen("127.0.0.2", 3050)) GTEST_SKIP() << "127.0.0.2:3050 is taken";
  core::env::ScopedSet hosts("QORVAN_LOGIN_DB_HOSTS", "127.0.0.2");
  // 127.0.0.2 is this machine: the files must lie in a listed folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qorvan-stalled-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  core::env::ScopedSet dirs("QORVAN_LOGIN_DB_DIRS", dir.string());
  // A login of its own for the stalled sign-ins: the settings are the
  // application's, read once.
  core::firebird::Credentials stalledLogin = core::firebird::ReadCredentials();
  stalledLogin.Password = "not-used-by-the-silent-server";
  application.settings.databaseLogin = stalledLogin;
  application.pools.SetDatabaseConnectionType("server");  // new pools only; amira's stays embedded
  std::vector<std::future<int>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::async(std::launch::async, [port, i, dir] {
      RawClient c(port);
      nlohmann::json body = {{"username", "amira"},
                             {"password", "pass-word-1"},
                             {"connection",
                              {{"connectionType", "server"},
                               {"server", "127.0.0.2"},
                               {"database", (dir / ("stalled-" + std::to_string(i) + ".fdb")).string()},
                               {"filesDatabase", (dir / "stalled-files.fdb").string()}}}};
      return c.request("POST", "/api/v1/auth/login", {{"Content-Type", "application/json"}}, body.dump()).status;
    }));
  }
  for (int i = 0; i < 300 && silent->accepted() < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(silent->accepted(), 1u) << "no sign-in reached the silent server";

  std::vector<double> during_ms;
  auto until = Clock::now() + 2s;
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    EXPECT_EQ(me.request("GET", "/api/v1/auth/me", {{"Authorization", auth}}).status, 200);
    during_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // A /me held behind a stalled sign-in waits out the whole 2 s stall; 250 ms
  // leaves room for a machine busy with parallel test programs.
  EXPECT_LE(p99_ms(during_ms), p99_ms(quiet_ms) + 250.0)
      << "me p99 " << p99_ms(during_ms) << " ms while sign-ins stall, " << p99_ms(quiet_ms) << " ms before";
  silent.reset();  // the stalled sign-ins fail now
  for (auto& f : stalled) EXPECT_NE(f.get(), 200);
  srv.shutdown();
  std::filesystem::remove_all(dir);
}

// 20,500 connections from one address, none sending a byte, as a flood
// that would fill the descriptors: the address keeps its 256, the rest are
// closed at once, and health and a signed-in "me" from another address
// answer throughout. The flood's sockets are closed as they are seen
// closed, so the test holds about 2,500 descriptors.
TEST(RoadLoad, OneAddressFloodLeavesASignedInSessionAnswering) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  SignedInRoad road;
  ASSERT_TRUE(road.start());
  http::Server& srv = *road.srv;
  const uint16_t port = road.port;
  RawClient& me = *road.me;
  const std::string& auth = road.auth;
  HealthProbe health(port);

  std::vector<double> me_ms;
  std::vector<int> held, window;
  int refused = 0, me_failed = 0;
  auto flush = [&] {
    for (int fd : window) {
      pollfd p{fd, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 2000) == 1 && ::recv(fd, &c, 1, 0) == 0) ++refused;
      ::close(fd);
    }
    window.clear();
    auto t0 = Clock::now();
    if (me.request("GET", "/api/v1/auth/me", {{"Authorization", auth}}).status != 200) ++me_failed;
    me_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  };
  constexpr int kFlood = 20500;
  for (int i = 0; i < kFlood; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    RawClient::bind_source(fd, "127.0.0.2");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    if (i < 256) {
      held.push_back(fd);
    } else {
      window.push_back(fd);
      if (window.size() == 2000) flush();
    }
  }
  flush();
  const auto health_ms = health.stop();
  EXPECT_EQ(refused, kFlood - 256);
  EXPECT_EQ(me_failed, 0);
  EXPECT_EQ(health.failed(), 0);
  std::printf("flood of %d from one address: health p99 %.1f ms, signed-in me p99 %.1f ms\n", kFlood, p99_ms(health_ms),
              p99_ms(me_ms));
  EXPECT_LT(p99_ms(health_ms), 50.0);
  EXPECT_LT(p99_ms(me_ms), 250.0);
  for (int fd : held) ::close(fd);
  srv.shutdown();
}

}  // namespace
}  // namespace qorvan

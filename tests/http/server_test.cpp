#include "http/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <set>
#include <filesystem>
#include <iostream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/env.hpp"
#include "http/app.hpp"
#include "http/middleware.hpp"
#include "raw_client.hpp"

namespace qorvan::http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::RawResponse;
using Clock = std::chrono::steady_clock;

nlohmann::json body(const RawResponse& r) { return nlohmann::json::parse(r.body); }

// n bytes that differ from one place to the next, so a reply cut, doubled or
// out of order does not compare equal.
std::string pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// The real application on a free loopback port.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = NewApplication("*");  // built after quiet_ so sleeps are not logged
    auto v1 = app_->group("/api").group("/v1");
    v1.add_quick("GET", "/health", {[](Ctx& c) { c.json(200, {{"status", "ok"}}); }});
    v1.post("/echo", {[](Ctx& c) { c.json(200, {{"size", c.req().body.size()}, {"ip", c.req().remote_ip}}); }});
    v1.get("/sleep/:ms", {[this](Ctx& c) {
             ++in_flight_;
             std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(c.param("ms"))));
             context_live_during_ = !c.context().done();
             last_context_ = c.context();
             --in_flight_;
             c.json(200, {{"slept", true}});
           }});
    v1.get("/panic", {[](Ctx&) { throw std::logic_error("boom"); }});
    v1.get("/bytes/:n", {[](Ctx& c) { c.send(200, pattern(std::stoul(c.param("n"))), "text/plain"); }});
    v1.get("/inject", {[](Ctx& c) {
             c.res().set_header("X-Name", "a-long-enough-value\r\nX-Evil: 1\tz");
             c.send(200, "x", "text/plain");
           }});
    start(ServerOptions{});
  }
  void TearDown() override {
    if (server_) server_->shutdown();
  }
  void start(ServerOptions o) {
    if (server_) server_->shutdown();
    server_ = std::make_unique<Server>(*app_, o);
    server_->listen("127.0.0.1:0");
    port_ = server_->port();
    ASSERT_NE(port_, 0);
  }

  core::env::ScopedSet quiet_{"QORVAN_SLOW_REQUEST_MS", "100000"};
  std::unique_ptr<Router> app_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::atomic<int> in_flight_{0};
  std::atomic<bool> context_live_during_{false};
  core::Context last_context_ = core::Context::background();
};

TEST_F(ServerTest, RepliesCarryServerDateAndKeepAlive) {
  RawClient c(port_);
  auto r1 = c.request("GET", "/api/v1/health");
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.header("Server"), "Qorvan");
  EXPECT_FALSE(r1.header("Date").empty());
  EXPECT_EQ(r1.header("Content-Type"), "application/json");
  EXPECT_EQ(r1.body, R"({"status":"ok"})");
  EXPECT_EQ(r1.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r1.header("Server-Timing").rfind("app;dur=", 0), 0u);
  EXPECT_FALSE(r1.has("Connection"));
  // Same connection, then HEAD: same headers, no body on the wire.
  auto head = c.request("HEAD", "/api/v1/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "15");
  auto r2 = c.request("POST", "/api/v1/echo", {}, "hello");
  EXPECT_EQ(body(r2)["size"], 5);
  EXPECT_EQ(body(r2)["ip"], "127.0.0.1");
  // A line break from a handler never splits a header.
  auto inj = c.request("GET", "/api/v1/inject");
  EXPECT_EQ(inj.header("X-Name"), "a-long-enough-value  X-Evil: 1\tz");
  EXPECT_FALSE(inj.has("X-Evil"));
  // Unmatched path: 404 through the application.
  auto nf = c.request("GET", "/x");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(body(nf),
            (nlohmann::json{{"status", "error"}, {"message", "dataError"}, {"technicalDetail", "Cannot GET /x"}}));
  EXPECT_EQ(nf.header("Server"), "Qorvan");
  // A client that asks to close gets Connection: close and the close.
  auto last = c.request("GET", "/api/v1/health", {{"Connection", "close"}});
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(c.closed_within(2s));
}

TEST_F(ServerTest, PanicIsAnsweredAndTheServerGoesOn) {
  RawClient c(port_);
  auto p = c.request("GET", "/api/v1/panic");
  EXPECT_EQ(p.status, 500);
  EXPECT_EQ(body(p)["message"], "dataError");
  EXPECT_FALSE(p.has("Server-Timing"));
  EXPECT_EQ(p.header("Server"), "Qorvan");
  auto ok = c.request("GET", "/api/v1/health");
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.has("Server-Timing"));
}

TEST_F(ServerTest, PipelinedChunkedAndHttp10Requests) {
  RawClient c(port_);
  c.send_all(
      "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(c.read_response().status, 200);
  auto echo = c.read_response();
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(body(echo)["size"], 8);

  RawClient old(port_);
  old.send_all("GET /api/v1/health HTTP/1.0\r\n\r\n");
  auto r = old.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(old.closed_within(2s));

  RawClient kept(port_);
  kept.send_all("GET /api/v1/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(kept.read_response().header("Connection"), "keep-alive");
  EXPECT_EQ(kept.request("GET", "/api/v1/health").status, 200);
}

// Replies of the blocking threads on one connection: pipelined, larger than
// the socket takes at once (the client reads only later), empty; each comes
// whole and in the order of its request, and the connection goes on.
TEST_F(ServerTest, BlockingRepliesKeepTheirOrderAndBytes) {
  const std::vector<size_t> sizes = {3, 6u << 20, 0, 70000, 1, 3u << 20, 5};
  RawClient c(port_);
  std::string pipeline;
  for (size_t n : sizes) pipeline += "GET /api/v1/bytes/" + std::to_string(n) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  pipeline += "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd";
  c.send_all(pipeline);
  std::this_thread::sleep_for(300ms);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    auto r = c.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(n));
    ASSERT_EQ(r.body.size(), n);
    EXPECT_TRUE(r.body == pattern(n));
  }
  EXPECT_EQ(body(c.read_response())["size"], 4);
  const std::string big(3u << 20, 'x');
  EXPECT_EQ(body(c.request("POST", "/api/v1/echo", {}, big))["size"], big.size());
  EXPECT_EQ(c.request("HEAD", "/api/v1/bytes/70000").header("Content-Length"), "70000");
  EXPECT_EQ(c.request("GET", "/api/v1/bytes/2").body, pattern(2));
  auto last = c.request("GET", "/api/v1/bytes/9", {{"Connection", "close"}});
  EXPECT_EQ(last.body, pattern(9));
  EXPECT_TRUE(c.closed_within(2s));

  // A client gone before its large reply is read costs no one else.
  {
    RawClient gone(port_);
    gone.send_all("GET /api/v1/bytes/8000000 HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  RawClient next(port_);
  EXPECT_EQ(next.request("GET", "/api/v1/bytes/10").body, pattern(10));
}

// Many connections at once, each with its requests one after the other:
// every reply is its own request's.
TEST_F(ServerTest, ConcurrentConnectionsGetTheirOwnReplies) {
  constexpr int kClients = 24, kRounds = 30;
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kClients; ++t) {
    ts.emplace_back([&, t] {
      try {
        RawClient c(port_);
        for (int i = 0; i < kRounds; ++i) {
          const size_t n = static_cast<size_t>((t * 131 + i * 977) % 5000) * ((i % 7 == 0) ? 97 : 1);
          if (i % 2 == 0) {
            if (c.request("GET", "/api/v1/bytes/" + std::to_string(n)).body != pattern(n)) ++wrong;
          } else if (body(c.request("POST", "/api/v1/echo", {}, std::string(n + 1, 'q')))["size"] != n + 1) {
            ++wrong;
          }
          ++done;
        }
      } catch (const std::exception&) {
        ++wrong;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(done.load(), kClients * kRounds);
}

// A few clients, each with one request at a time, keep about as many
// blocking threads busy as they are; a thread woken for a request another
// thread took first sleeps as an idle one, so later requests wake it rather
// than queueing behind running ones while more threads are started up to
// the limit.
TEST_F(ServerTest, FewClientsKeepFewBlockingThreads) {
  ServerOptions o;
  o.threads = 1;
  o.blocking_threads = 32;
  start(o);
  constexpr int kClients = 4, kRounds = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kClients; ++t) {
    ts.emplace_back([&] {
      try {
        RawClient c(port_);
        for (int i = 0; i < kRounds; ++i) {
          if (body(c.request("POST", "/api/v1/echo", {}, "ping"))["size"] != 4) ++wrong;
        }
      } catch (const std::exception&) {
        ++wrong;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // One event loop and, per client, a thread or a few (one still finishing
  // the reply before): far below the limit.
  EXPECT_LE(server_->thread_count(), size_t{1 + 4 * kClients});
}

// Requests the framework refuses while reading them: status, the error reply
// with the framework's text, Server but no application headers.
TEST_F(ServerTest, ReadingRefusals) {
  struct Case {
    std::string name;
    std::string head;
    size_t body_bytes;
    int status;
  } cases[] = {
      {"head over 4096 bytes",
       "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4100, 'a') + "\r\n\r\n", 0, 431},
      {"body over 4 MiB", "POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n", 4194305, 413},
      {"garbage", "NOT A REQUEST\r\n\r\n", 0, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient cl(port_);
    cl.send_all(c.head);
    // The body goes out beside the read, as a real client would send it.
    std::thread writer([&] {
      try {
        if (c.body_bytes) cl.send_all(std::string(c.body_bytes, 'x'));
      } catch (...) {
      }
    });
    RawResponse r;
    try {
      r = cl.read_response();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    writer.join();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Server"), "Qorvan");
    EXPECT_FALSE(r.has("X-Frame-Options"));
    EXPECT_FALSE(r.has("Server-Timing"));
    ASSERT_FALSE(r.body.empty());
    auto b = body(r);
    EXPECT_EQ(b["status"], "error");
    EXPECT_EQ(b["message"], "dataError");
    EXPECT_FALSE(b["technicalDetail"].get<std::string>().empty());
  }
  // Exactly the limit passes.
  RawClient ok(port_);
  std::string big(4194304, 'y');
  auto r = ok.request("POST", "/api/v1/echo", {}, big);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r)["size"], 4194304);
  // A client that waits for 100 Continue gets it.
  RawClient cont(port_);
  cont.send_all("POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(cont.read_response().status, 100);
  cont.send_all("abc");
  EXPECT_EQ(body(cont.read_response())["size"], 3);
}

// Long handlers each hold a thread; the pool grows so the health probe is
// not queued behind them, and shrinks again once they are done.
TEST_F(ServerTest, LongHandlersNeverDelayHealth) {
  start(ServerOptions{4, 300ms, 64});
  constexpr int kSlow = 64;
  std::vector<std::future<int>> slow;
  auto t0 = Clock::now();
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::async(std::launch::async, [this] {
      RawClient c(port_);
      return c.request("GET", "/api/v1/sleep/2000", {}, "").status;
    }));
  }
  while (in_flight_.load() < kSlow && Clock::now() - t0 < 5s) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(in_flight_.load(), kSlow) << "the handlers did not all run at once";
  EXPECT_GE(server_->thread_count(), static_cast<size_t>(kSlow));
  auto before_health = Clock::now();
  {
    RawClient c(port_);
    for (int i = 0; i < 5; ++i) {
      auto h0 = Clock::now();
      EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);
      EXPECT_LT(Clock::now() - h0, 50ms);
    }
  }
  EXPECT_LT(Clock::now() - before_health, 150ms);
  for (auto& f : slow) EXPECT_EQ(f.get(), 200);
  EXPECT_LT(Clock::now() - t0, 4s);
  auto wait_start = Clock::now();
  while (server_->thread_count() > 4 && Clock::now() - wait_start < 5s) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server_->thread_count(), 4u);
  // Still serving after the shrink.
  RawClient c(port_);
  EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);
}

TEST_F(ServerTest, IdleConnectionsCostNoThread) {
  start(ServerOptions{2});
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 200; ++i) {
    open.push_back(std::make_unique<RawClient>(port_));
    ASSERT_EQ(open.back()->request("GET", "/api/v1/health").status, 200);
  }
  EXPECT_EQ(server_->connection_count(), 200u);
  EXPECT_EQ(server_->thread_count(), 2u);
  // Every one of them still answers.
  for (auto& c : open) EXPECT_EQ(c->request("HEAD", "/api/v1/health").status, 200);
}

TEST_F(ServerTest, ShutdownWaitsForRequestsAndClosesIdleConnections) {
  RawClient idle(port_);
  EXPECT_EQ(idle.request("GET", "/api/v1/health").status, 200);
  RawClient never_sent(port_);  // connected, nothing sent: idle too

  auto busy = std::async(std::launch::async, [this] {
    RawClient c(port_);
    return c.request("GET", "/api/v1/sleep/800");
  });
  while (in_flight_.load() == 0) std::this_thread::sleep_for(1ms);

  auto t0 = Clock::now();
  auto done = std::async(std::launch::async, [this] { server_->shutdown(); });
  EXPECT_TRUE(idle.closed_within(500ms));
  EXPECT_TRUE(never_sent.closed_within(500ms));
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << "shutdown did not wait for the request";
  // No new connections once shutdown has begun.
  EXPECT_THROW(RawClient late(port_), std::runtime_error);

  auto r = busy.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  done.get();
  EXPECT_GE(Clock::now() - t0, 600ms);
  EXPECT_TRUE(context_live_during_.load());
  EXPECT_TRUE(last_context_.done()) << "the request context ends with the server";
  EXPECT_EQ(server_->connection_count(), 0u);
  EXPECT_EQ(server_->thread_count(), 0u);
}

TEST(ServerListen, FailuresSayFailedToListen) {
  Router r;
  Server first(r);
  first.listen("127.0.0.1:0");
  std::string in_use = "127.0.0.1:" + std::to_string(first.port());
  struct Case {
    std::string address, part;
  } cases[] = {
      {in_use, "address already in use"},
      {"127.0.0.1:65536", "invalid port"},
      {"127.0.0.1:-1", "invalid port"},
      {"127.0.0.1", "missing port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Server s(r);
    try {
      s.listen(c.address);
      ADD_FAILURE() << "listened";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text().rfind("failed to listen: ", 0), 0u) << e.text();
      EXPECT_NE(e.text().find(c.part), std::string::npos) << e.text();
    }
  }
}

}  // namespace
}  // namespace qorvan::http

namespace qorvan::http {
namespace {

// A request head of exactly `total` bytes made of many short fields.
std::string headOfSize(size_t total) {
  std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n";
  const std::string end = "\r\n";
  for (int i = 0; head.size() + end.size() + 40 < total; ++i) head += "X-F" + std::to_string(i) + ": abcdefghij\r\n";
  const size_t fixed = head.size() + end.size() + std::string("X-Last: \r\n").size();
  head += "X-Last: " + std::string(total - fixed, 'v') + "\r\n";
  head += end;
  return head;
}

TEST_F(ServerTest, HeadLimitIsExact) {
  struct Case {
    size_t size;
    int status;
  } cases[] = {{4096, 200}, {4097, 431}, {5540, 431}, {8190, 431}};
  for (const auto& c : cases) {
    std::string head = headOfSize(c.size);
    ASSERT_EQ(head.size(), c.size);
    RawClient cl(port_);
    cl.send_all(head);
    EXPECT_EQ(cl.read_response().status, c.status) << c.size;
  }
}

}  // namespace
}  // namespace qorvan::http

namespace qorvan::http {
namespace {

// Watches many client sockets at once and notes when each is closed by the
// server, and what it was sent before (a 408 or nothing).
struct Watched {
  int fd;
  Clock::time_point since;  // when its time-out started
  std::optional<Clock::time_point> closed;
  std::string got;
};

void watchUntilClosed(std::vector<Watched>& socks, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::vector<pollfd> p;
  for (;;) {
    p.clear();
    std::vector<size_t> idx;
    for (size_t i = 0; i < socks.size(); ++i) {
      if (!socks[i].closed) {
        p.push_back({socks[i].fd, POLLIN, 0});
        idx.push_back(i);
      }
    }
    if (p.empty() || Clock::now() >= deadline) return;
    if (::poll(p.data(), p.size(), 20) <= 0) continue;
    for (size_t k = 0; k < p.size(); ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char c[4096];
      ssize_t n = ::recv(p[k].fd, c, sizeof c, 0);
      auto& w = socks[idx[k]];
      if (n <= 0) {
        w.closed = Clock::now();
      } else {
        w.got.append(c, static_cast<size_t>(n));
      }
    }
  }
}

// Health asked on one keep-alive connection every 10 ms while a test runs,
// from its own address; the slowest answer is kept.
class HealthProbe {
 public:
  explicit HealthProbe(uint16_t port)
      : thread_([this, port] {
          try {
            RawClient c(port, "127.0.0.1");
            while (!stop_) {
              auto t0 = Clock::now();
              if (c.request("GET", "/api/v1/health").status == 200) ++ok_;
              auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
              if (took > worst_.load()) worst_ = took;
              if (took > 50ms) ++slow_;
              std::this_thread::sleep_for(10ms);
            }
          } catch (const std::exception& e) {
            failed_ = true;
          }
        }) {}
  ~HealthProbe() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int ok() const { return ok_; }
  // Answers that took over 50 ms.
  int slow() const { return slow_; }
  bool failed() const { return failed_; }
  std::chrono::microseconds worst() const { return worst_; }

 private:
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<int> ok_{0}, slow_{0};
  std::atomic<std::chrono::microseconds> worst_{std::chrono::microseconds(0)};
  std::thread thread_;
};

// Each waiting state has its time-out: connections idle after a reply, heads
// trickled a line at a time (slowloris), connections that send nothing and
// bodies that stop are all closed at theirs, a body that keeps coming is
// not, and health answers fast throughout.
TEST_F(ServerTest, IdleAndSlowConnectionsCloseAtTheirTimeOuts) {
  ServerOptions o;
  o.header_timeout = 800ms;
  o.idle_timeout = 1200ms;
  o.body_timeout = 500ms;
  o.max_connections_per_client = 100000;
  start(o);
  HealthProbe health(port_);

  constexpr int kIdle = 2000, kSlow = 500, kSilent = 100;
  std::vector<std::unique_ptr<RawClient>> clients;
  // All watched at once, in this order: idle, slow, silent.
  std::vector<Watched> socks;
  for (int i = 0; i < kIdle; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_, "127.0.0.3"));
    ASSERT_EQ(clients.back()->request("GET", "/api/v1/health").status, 200);
    socks.push_back({clients.back()->fd(), Clock::now(), {}, {}});
  }
  for (int i = 0; i < kSlow; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_, "127.0.0.4"));
    socks.push_back({clients.back()->fd(), Clock::now(), {}, {}});
    clients.back()->send_all("GET /api/v1/health HTTP/1.1\r\n");
  }
  for (int i = 0; i < kSilent; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_, "127.0.0.5"));
    socks.push_back({clients.back()->fd(), Clock::now(), {}, {}});
  }
  // A body that keeps coming, a byte every 200 ms for longer than any
  // time-out, is read to its end; one that stops gets 408.
  auto steady = std::async(std::launch::async, [this] {
    RawClient c(port_, "127.0.0.6");
    c.send_all("POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n");
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(200ms);
      c.send_all("x");
    }
    return c.read_response().body;
  });
  RawClient stalled(port_, "127.0.0.6");
  stalled.send_all("POST /api/v1/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\nabc");
  auto stalled_at = Clock::now();

  // The slow heads go on trickling, one field every 200 ms.
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (int i = kIdle; i < kIdle + kSlow; ++i) ::send(socks[i].fd, "X-A: b\r\n", 8, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
  });
  watchUntilClosed(socks, 4s);
  trickling = false;
  trickle.join();

  auto check = [&](int from, int to, std::chrono::milliseconds timeout, bool want_408, const char* what) {
    SCOPED_TRACE(what);
    int closed = 0, early = 0, late = 0, replied = 0;
    for (int i = from; i < to; ++i) {
      const auto& w = socks[i];
      if (!w.closed) continue;
      ++closed;
      auto after = *w.closed - w.since;
      if (after < timeout - 50ms) ++early;
      if (after > timeout + 500ms) ++late;
      if (w.got.rfind("HTTP/1.1 408 ", 0) == 0) ++replied;
    }
    std::chrono::milliseconds worst{0};
    for (int i = from; i < to; ++i) {
      if (socks[i].closed)
        worst =
            std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(*socks[i].closed - socks[i].since));
    }
    std::cout << what << ": latest close " << worst.count() << " ms after its time-out began\n";
    EXPECT_EQ(closed, to - from);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(replied, want_408 ? closed : 0);
  };
  check(0, kIdle, o.idle_timeout, false, "idle after a reply");
  check(kIdle, kIdle + kSlow, o.header_timeout, true, "head trickled");
  check(kIdle + kSlow, kIdle + kSlow + kSilent, o.header_timeout, false, "nothing sent");

  EXPECT_TRUE(stalled.closed_within(1s));
  EXPECT_GE(Clock::now() - stalled_at, o.body_timeout - 50ms);
  EXPECT_EQ(steady.get(), R"({"ip":"127.0.0.6","size":12})");

  health.stop();
  EXPECT_FALSE(health.failed());
  std::cout << health.ok() << " health answers during the time-outs, " << health.slow() << " over 50 ms, slowest "
            << health.worst().count() << " us\n";
  EXPECT_GT(health.ok(), 50);
  // Within 50 ms throughout; one answer in a hundred may meet a machine
  // busy with parallel test programs, never for long.
  EXPECT_LE(health.slow(), health.ok() / 100) << "answers over 50 ms";
  EXPECT_LT(health.worst(), 250ms) << "slowest health answer";
  for (int i = 0; i < 100 && server_->connection_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->connection_count(), 0u);
}

// One address holds at most its share of connections; those beyond are
// closed at once, and health and a request on the blocking threads from
// another address answer throughout. The flood's sockets are closed as
// they are seen closed, so the test needs about 2,500 descriptors.
TEST_F(ServerTest, OneAddressFloodLeavesOthersAnswering) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ServerOptions o;
  o.max_connections_per_client = 256;
  start(o);
  HealthProbe health(port_);
  RawClient signed_in(port_, "127.0.0.1");

  constexpr int kFlood = 20500;
  std::vector<int> held;
  std::vector<Watched> window;
  int refused = 0, slow_requests = 0;
  auto flush = [&] {
    watchUntilClosed(window, 2s);
    for (auto& w : window) {
      if (w.closed) ++refused;
      ::close(w.fd);
    }
    window.clear();
    auto t0 = Clock::now();
    if (signed_in.request("POST", "/api/v1/echo", {}, "x").status != 200 || Clock::now() - t0 > 50ms) ++slow_requests;
  };
  for (int i = 0; i < kFlood; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    RawClient::bind_source(fd, "127.0.0.2");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    if (i < 256) {
      held.push_back(fd);
    } else {
      window.push_back({fd, Clock::now(), {}, {}});
      if (window.size() == 2000) flush();
    }
  }
  flush();
  EXPECT_EQ(refused, kFlood - 256) << "every connection beyond the share is closed at once";
  EXPECT_EQ(server_->connection_count(), 256u + 2u);  // the share, health and the signed-in stand-in
  // The share is served.
  std::string req = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(::send(held.front(), req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::vector<Watched> first{{held.front(), Clock::now(), {}, {}}};
  for (int i = 0; i < 100 && first[0].got.find("\r\n\r\n") == std::string::npos; ++i) watchUntilClosed(first, 20ms);
  EXPECT_EQ(first[0].got.rfind("HTTP/1.1 200 OK", 0), 0u);
  for (int fd : held) ::close(fd);
  // Once they are gone the address is welcome again.
  for (int i = 0; i < 300 && server_->connection_count() > 2; ++i) std::this_thread::sleep_for(10ms);
  RawClient again(port_, "127.0.0.2");
  EXPECT_EQ(again.request("GET", "/api/v1/health").status, 200);

  health.stop();
  EXPECT_FALSE(health.failed());
  std::cout << health.ok() << " health answers during the flood, " << health.slow() << " over 50 ms, slowest "
            << health.worst().count() << " us; " << slow_requests << " of the blocking requests over 50 ms\n";
  EXPECT_EQ(slow_requests, 0);
  // Within 50 ms throughout; one answer in a hundred may meet a machine
  // busy with parallel test programs, never for long.
  EXPECT_LE(health.slow(), health.ok() / 100) << "answers over 50 ms";
  EXPECT_LT(health.worst(), 250ms) << "slowest health answer";
}

// A head check refuses a request before its body is read: the reply comes
// while the client still holds the body back; a head that passes has its
// body read and answered; a request served in process meets the check too.
TEST_F(ServerTest, HeadChecksRefuseBeforeTheBody) {
  app_->check_heads("/api/v1/echo", [](const Request& head) {
    if (head.has_header("X-Deny")) throw core::Error::refusal(403, "denied");
  });
  start(ServerOptions{});
  RawClient held(port_);
  held.send_all("POST /API/V1/Echo/ HTTP/1.1\r\nHost: x\r\nX-Deny: 1\r\nContent-Length: 4000000\r\n\r\n");
  auto r = held.read_response(false, 2s);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(body(r)["message"], "denied");
  EXPECT_EQ(r.header("Connection"), "close");
  RawClient ok(port_);
  EXPECT_EQ(body(ok.request("POST", "/api/v1/echo", {}, "hello"))["size"], 5);
  Request req;
  req.method = "GET";
  req.target = req.path = "/api/v1/echo";
  req.headers.push_back({"X-Deny", "1"});
  Response res;
  app_->serve(req, res, core::Context::background());
  EXPECT_EQ(res.status_or_200(), 403);
}

// Sockets leave the reserve of descriptors alone: with only a few
// descriptors above the reserve, further connections are closed at once
// while the process can still open files.
TEST_F(ServerTest, SocketsLeaveTheDescriptorReserve) {
  server_->shutdown();
  server_.reset();
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  std::set<int> open_fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    open_fds.insert(std::stoi(e.path().filename().string()));
  }
  // The reserve starts where 70 descriptors are still free below it: two
  // event loops take about 8, then client and server sockets alternate.
  int ceiling = 0;
  for (int free = 0; free < 70; ++ceiling) free += open_fds.count(ceiling) ? 0 : 1;
  ServerOptions o;
  o.threads = 2;
  o.descriptor_reserve = static_cast<size_t>(rl.rlim_cur) - static_cast<size_t>(ceiling);
  start(o);
  // One connection at a time, each seen accepted or closed before the
  // next: client sockets would otherwise take the descriptors first.
  std::vector<std::unique_ptr<RawClient>> clients;
  size_t kept = 0;
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_, "127.0.0.7"));
    std::vector<Watched> one{{clients.back()->fd(), Clock::now(), {}, {}}};
    for (int t = 0; t < 200; ++t) {
      if (server_->connection_count() > kept) {
        ++kept;
        break;
      }
      watchUntilClosed(one, 5ms);
      if (one[0].closed) {
        ++refused;
        break;
      }
    }
  }
  std::cout << kept << " of 100 connections kept below the reserve\n";
  EXPECT_EQ(kept + static_cast<size_t>(refused), 100u);
  EXPECT_GE(kept, 20u);
  EXPECT_GE(refused, 30);
  EXPECT_EQ(server_->connection_count(), kept);
  int f = ::open("/dev/null", O_RDONLY);
  EXPECT_GE(f, 0);
  if (f >= 0) ::close(f);
  clients.clear();
  for (int i = 0; i < 300 && server_->connection_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  RawClient again(port_);
  EXPECT_EQ(again.request("GET", "/api/v1/health").status, 200);
}

}  // namespace
}  // namespace qorvan::http

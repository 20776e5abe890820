#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
  EXPECT_EQ(body(nf), (nlohmann::json{{"status", "error"}, {"message", "dataError"}, {"technicalDetail", "Cannot GET /x"}}));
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

// Requests the framework refuses while reading them: status, the error reply
// with the framework's text, Server but no application headers.
TEST_F(ServerTest, ReadingRefusals) {
  struct Case {
    std::string name;
    std::string head;
    size_t body_bytes;
    int status;
  } cases[] = {
      {"head over 4096 bytes", "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4100, 'a') + "\r\n\r\n", 0, 431},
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

/*
 * Sends requests in process through a router and checks the middleware by the headers, bodies and
 * log lines that result. App builds the full application with a few small routes, so its tests see
 * the whole chain from CORS to error reply. The timing and rate-limit tests put one middleware on
 * a bare Router instead, mostly with a clock of their own, which makes durations and window ends
 * exact. LogCapture takes over the log hook while it lives and clears it at its end, so two of
 * them must not overlap.
 */
#include "http/middleware.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/env.hpp"
#include "core/code.hpp"
#include "core/log.hpp"
#include "http/app.hpp"
#include "support/http_call.hpp"

namespace qorvan::http {
namespace {

using testsupport::serveRequest;

nlohmann::json body(const Response& r) { return nlohmann::json::parse(r.body); }

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    core::set_log_hook([this](const std::string& m) {
      std::lock_guard lk(mu_);
      lines_.push_back(m);
    });
  }
  // The hook holds this, so it has to be removed before the members go.
  ~LogCapture() { core::set_log_hook(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // rfind with position 0 tests the start of the line only. The lock is taken inside lines() and
  // must not be held here as well, since std::mutex is not recursive.
  size_t count_prefix(std::string_view p) {
    size_t n = 0;
    for (const auto& l : lines()) n += l.rfind(p, 0) == 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

const char* kSecurityHeaders[][2] = {
    {"X-XSS-Protection", "1; mode=block"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Embedder-Policy", "require-corp"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Origin-Agent-Cluster", "?1"},
    {"X-DNS-Prefetch-Control", "off"},
    {"X-Download-Options", "noopen"},
    {"X-Permitted-Cross-Domain-Policies", "none"},
};

void expect_security_headers(const Response& r) {
  for (auto& h : kSecurityHeaders) EXPECT_EQ(r.header(h[0]), h[1]) << h[0];
  EXPECT_EQ(r.header("Strict-Transport-Security"), "");
  EXPECT_EQ(r.header("Content-Security-Policy"), "");
  EXPECT_EQ(r.header("Permissions-Policy"), "");
}

struct App {
  std::unique_ptr<Router> r;
  explicit App(std::string_view origins = "*") : r(NewApplication(origins)) {
    auto v1 = r->group("/api").group("/v1");
    v1.get("/health", {[](Ctx& c) { c.json(200, {{"status", "ok"}}); }});
    // at(5) on three elements throws std::out_of_range, a fault that is neither an HttpError nor a
    // core::Error.
    v1.get("/panic", {[](Ctx&) {
             std::vector<int> v(3);
             (void)v.at(5);
           }});
    v1.get("/fail", {[](Ctx&) { throw HttpError(418, "teapot"); }});
    v1.get("/limited", {RateLimit(5, std::chrono::seconds(60)), [](Ctx& c) { c.json(200, {{"ok", true}}); }});
  }
};

// The codes these cases answer, declared as the subsystems declare theirs.
namespace qorvan::codes::test {
QORVAN_CODE(kTeapot, "teapot", 418);
}  // namespace qorvan::codes::test

// A served route, an unknown path and a preflight to a route not registered here all carry the
// headers, so these can't depend on a handler running.
TEST(Application, SecurityHeadersOnEveryApplicationReply) {
  App app;
  auto ok = serveRequest(*app.r, "GET", "/api/v1/health");
  EXPECT_EQ(ok.status, 200);
  expect_security_headers(ok);
  auto nf = serveRequest(*app.r, "GET", "/nowhere");
  EXPECT_EQ(nf.status, 404);
  expect_security_headers(nf);
  auto pre = serveRequest(*app.r, "OPTIONS", "/api/v1/items",
                          {{"Origin", "http://a.test"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(pre.status, 204);
  expect_security_headers(pre);
}

TEST(Application, PanicIsAnsweredAndTheNextRequestServed) {
  App app;
  LogCapture log;
  auto res = serveRequest(*app.r, "GET", "/api/v1/panic");
  EXPECT_EQ(res.status, 500);
  auto b = body(res);
  EXPECT_EQ(b["status"], "error");
  // The client's message is a general code; the exception's type and text go into technicalDetail.
  EXPECT_EQ(b["message"], "dataError");
  EXPECT_NE(b["technicalDetail"].get<std::string>().find("std::out_of_range"), std::string::npos) << b;
  // _M_range_check comes from the text of libstdc++'s vector::at, so this check is tied to that
  // library.
  EXPECT_NE(b["technicalDetail"].get<std::string>().find("_M_range_check"), std::string::npos) << b;
  // A panic loses the timing header, while the thrown HttpError in the next test keeps it.
  EXPECT_EQ(res.header("Server-Timing"), "");
  expect_security_headers(res);
  ASSERT_EQ(log.count_prefix("panic recovered: runtime error: std::out_of_range"), 1u);
  EXPECT_EQ(log.count_prefix("slow request"), 0u);
  for (const auto& l : log.lines()) {
    if (l.rfind("panic recovered", 0) == 0) {
      EXPECT_NE(l.find('\n'), std::string::npos);
    }
  }

  auto next = serveRequest(*app.r, "GET", "/api/v1/health");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.header("Server-Timing").rfind("app;dur=", 0), 0u);
}

TEST(Application, ReturnedErrorKeepsTimingAndTakesTheFrameworkStatus) {
  App app;
  auto res = serveRequest(*app.r, "GET", "/api/v1/fail");
  EXPECT_EQ(res.status, 418);
  EXPECT_EQ(body(res), (nlohmann::json{{"status", "error"}, {"message", "teapot"}}));
  EXPECT_EQ(res.header("Server-Timing").rfind("app;dur=", 0), 0u);
}

TEST(Application, CorsRules) {
  const std::string allow_headers = "Origin,Content-Type,Accept,Authorization,X-Qorvan-Client-Platform,X-Client-Build";
  // An empty origin sends no Origin header, and an empty allow_origin or vary expects none in the
  // reply.
  struct Case {
    std::string config, method, origin;
    bool preflight;
    int status;
    std::string allow_origin, vary;
  } cases[] = {
      {"*", "GET", "", false, 200, "", ""},
      {"*", "GET", "http://any.test", false, 200, "*", ""},
      {"*", "OPTIONS", "http://any.test", true, 204, "*",
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin"},
      {"http://a.test, https://B.test:8443/", "GET", "https://b.test:8443", false, 200, "https://b.test:8443", "Origin"},
      {"http://a.test", "GET", "HTTP://A.TEST", false, 200, "http://a.test", "Origin"},
      {"http://a.test", "GET", "http://evil.test", false, 200, "", "Origin"},
      {"http://a.test", "GET", "", false, 200, "", ""},
      {"https://*.example.com", "GET", "https://app.example.com", false, 200, "https://app.example.com", "Origin"},
      {"https://*.example.com", "GET", "https://a.b.example.com", false, 200, "https://a.b.example.com", "Origin"},
      {"https://*.example.com", "GET", "https://example.com", false, 200, "", "Origin"},
      {"https://*.example.com", "GET", "https://evilexample.com", false, 200, "", "Origin"},
      {"https://*.example.com", "GET", "http://app.example.com", false, 200, "", "Origin"},
      {"http://a.test", "OPTIONS", "http://evil.test", true, 204, "",
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin"},
  };
  // Host names compare without regard to case, and a trailing slash in the configuration is
  // ignored. A wildcard admits subdomains one or two levels down, app as well as a.b, but refuses
  // the bare domain, a name that merely ends in the same letters and another scheme. With named
  // origins a refused origin still gets Vary: Origin, so a shared cache does not hand its reply to
  // an allowed page; with * a plain GET gets no Vary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " / " + c.method + " " + c.origin);
    App app(c.config);
    std::vector<Header> h;
    if (!c.origin.empty()) h.push_back({"Origin", c.origin});
    if (c.preflight) h.push_back({"Access-Control-Request-Method", "POST"});
    // A preflight to a route that does not exist (or needs a session) is
    // still answered by CORS itself.
    auto res = serveRequest(*app.r, c.method, c.preflight ? "/api/v1/protected/thing" : "/api/v1/health", h);
    EXPECT_EQ(res.status_or_200(), c.status);
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), c.allow_origin);
    EXPECT_EQ(res.header("Vary"), c.vary);
    EXPECT_EQ(res.header("Access-Control-Allow-Credentials"), "");
    EXPECT_EQ(res.header("Access-Control-Max-Age"), "");
    if (c.preflight) {
      EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
      EXPECT_EQ(res.header("Access-Control-Allow-Headers"), allow_headers);
      EXPECT_EQ(res.body, "");
    } else {
      EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "");
      // A page on an allowed origin must read the permissions epoch.
      EXPECT_EQ(res.header("Access-Control-Expose-Headers"), c.allow_origin.empty() ? "" : "X-Permissions-Epoch");
    }
  }
}

// One bad entry stops the whole list, even beside good ones: * can't be combined, and a comma with
// nothing after it counts as an empty entry.
TEST(Application, InvalidOriginEntryStopsTheBuild) {
  const char* bad[] = {"ftp://a.test",
                       "http://a.test/path",
                       "a.test",
                       "http://a.test, ",
                       "http://",
                       "https://*.",
                       "*, http://a.test",
                       "http://a.test?x=1",
                       "http://user@a.test",
                       "https://*.a*.test",
                       "http://a.test:port"};
  for (const char* entry : bad) {
    SCOPED_TRACE(entry);
    try {
      NewApplication(entry);
      ADD_FAILURE() << "no error";
    } catch (const core::Error& e) {
      EXPECT_NE(e.text().find("invalid origin"), std::string::npos) << e.text();
    }
  }
  try {
    NewApplication("http://ok.test, gopher://bad.test");
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    // The message must name the entry at fault, so that it can be found in a longer list.
    EXPECT_NE(e.text().find("gopher://bad.test"), std::string::npos) << e.text();
  }
  EXPECT_NO_THROW(NewApplication(" http://a.test:8080 , https://*.b.test "));
}

// Unset, empty, zero, negative, partly numeric and overflowing values all fall back to 500. Blanks
// around the number and a plus sign are accepted.
TEST(RequestTiming, ThresholdFromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    int64_t want;
  } cases[] = {{std::nullopt, 500}, {"", 500},      {"abc", 500}, {"0", 500}, {"-5", 500},
               {"12x", 500},        {" 250 ", 250}, {"+40", 40},  {"1", 1},   {"99999999999999999999", 500}};
  for (const auto& c : cases) {
    core::env::ScopedSet s("QORVAN_SLOW_REQUEST_MS", c.value);
    EXPECT_EQ(slow_request_threshold_ms(), c.want) << c.value.value_or("<unset>");
  }
}

// The clock moves only inside handlers, by the milliseconds the path asks for.
TEST(RequestTiming, LogsAtTheThresholdButNeverTheHealthProbe) {
  core::env::ScopedSet s("QORVAN_SLOW_REQUEST_MS", "100");
  // Shared, because the copies of the lambdas kept by the router must all move and read the same
  // time.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{});
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  r.use(RequestTiming([now] { return *now; }));
  // The extra 900 microseconds show that durations are cut to whole milliseconds: 99.9 ms counts
  // as 99 and stays under the limit of 100, where rounding would log it.
  auto work = [now](Ctx& c) {
    *now += std::chrono::milliseconds(std::stoi(c.param("ms"))) + std::chrono::microseconds(900);
    c.res().status = 201;
  };
  r.root().get("/work/:ms", {work});
  r.root().get("/api/v1/health/:ms", {work});
  r.root().get("/api/v1/:ms/v1/health", {work});

  LogCapture log;
  auto at = serveRequest(r, "GET", "/work/100?x=1");
  EXPECT_EQ(at.header("Server-Timing"), "app;dur=100");
  auto below = serveRequest(r, "GET", "/work/99");
  EXPECT_EQ(below.header("Server-Timing"), "app;dur=99");
  // 5000 ms is far above the limit, yet a path ending in /v1/health is timed but not logged.
  auto health = serveRequest(r, "GET", "/api/v1/5000/v1/health");
  EXPECT_EQ(health.header("Server-Timing"), "app;dur=5000");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The path is logged without its query string.
  EXPECT_EQ(lines[0], "slow request: GET /work/100 status=201 dur=100ms");
}

// Work that ran out of its time answers 500 "requestTimeout" whichever layer
// noticed it and however it was wrapped, and the slow-request line carries
// the status that was sent, not the 200 the response held before the error
// handler ran.
TEST(RequestTiming, ATimeOutAnswersOneStatusAndTheLogRecordsIt) {
  core::env::ScopedSet s("QORVAN_SLOW_REQUEST_MS", "100");
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{});
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  r.use(RequestTiming([now] { return *now; }));
  // err is what the handler throws and want the status sent. Even a refusal raised as 400 goes out
  // as 500 when its message is requestTimeout; customerRequired is the control that keeps its 400.
  struct Case {
    const char* path;
    core::Error err;
    int want;
    const char* message;
  } cases[] = {
      {"/deadline", core::Error("context deadline exceeded"), 500, "requestTimeout"},
      {"/cancelled", core::Error("operation was cancelled"), 500, "requestTimeout"},
      {"/as-refusal", core::Error::refusal(400, "requestTimeout"), 500, "requestTimeout"},
      {"/wrapped", core::Error::brief(core::Error("SI create.insert: context deadline exceeded")), 500,
       "requestTimeout"},
      {"/refusal", core::Error::refusal(400, "customerRequired"), 400, "customerRequired"},
  };
  for (const auto& c : cases) {
    core::Error err = c.err;
    // 50002 ms is over the limit, so each case leaves a slow-request line to check. err is copied
    // into the handler, which outlives this loop pass.
    r.root().get(c.path, {[now, err](Ctx&) {
                   *now += std::chrono::milliseconds(50002);
                   throw err;
                 }});
  }
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = serveRequest(r, "GET", c.path);
    EXPECT_EQ(res.status, c.want);
    EXPECT_EQ(body(res).value("message", ""), c.message);
    const std::string line =
        std::string("slow request: GET ") + c.path + " status=" + std::to_string(c.want) + " dur=50002ms";
    EXPECT_EQ(log.count_prefix(line), 1u) << line;
  }
}

// The clock counts whole seconds. Each RateLimit call makes a limiter with its own counts, which
// is why /a and /b do not share theirs.
TEST(RateLimit, CountsPerAddressWithinAFixedWindow) {
  auto t = std::make_shared<std::atomic<int64_t>>(1000);
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  r.root().get("/a", {RateLimit(5, std::chrono::seconds(60), [t] { return t->load(); }), [](Ctx& c) {
                        c.json(200, {{"ok", 1}});
                      }});
  r.root().get("/b", {RateLimit(5, std::chrono::seconds(60), [t] { return t->load(); }),
                      [](Ctx&) { throw core::Error("nope"); }});

  for (int i = 1; i <= 5; ++i) {
    *t = 1000 + i;  // time passes inside the window
    auto res = serveRequest(r, "GET", "/a", {}, "10.0.0.1");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("X-RateLimit-Limit"), "5");
    EXPECT_EQ(res.header("X-RateLimit-Remaining"), std::to_string(5 - i));
    // The window opens with the first request at 1001 and ends at 1061: the fifth, at 1005, has 61
    // - 5 = 56 seconds left.
    EXPECT_EQ(res.header("X-RateLimit-Reset"), std::to_string(60 - i + 1));
  }
  *t = 1030;
  auto refused = serveRequest(r, "GET", "/a", {}, "10.0.0.1");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(body(refused), (nlohmann::json{{"status", "error"}, {"message", "too many requests"}}));
  // 1061 - 1030 = 31 seconds until the window ends.
  EXPECT_EQ(refused.header("Retry-After"), "31");
  EXPECT_EQ(refused.header("X-RateLimit-Remaining"), "");

  // Another address and another route have their own counts; a route's
  // error still carries the headers.
  auto other = serveRequest(r, "GET", "/a", {}, "10.0.0.2");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.header("X-RateLimit-Remaining"), "4");
  auto b = serveRequest(r, "GET", "/b", {}, "10.0.0.1");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.header("X-RateLimit-Remaining"), "4");

  // Refused requests keep counting but do not move the window, which ends
  // 60 s after the first request.
  *t = 1060;
  // Second 1060 still belongs to the window; 1061 opens the next one with the full count and 60
  // seconds.
  EXPECT_EQ(serveRequest(r, "GET", "/a", {}, "10.0.0.1").status, 429);
  *t = 1061;
  auto fresh = serveRequest(r, "GET", "/a", {}, "10.0.0.1");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.header("X-RateLimit-Remaining"), "4");
  EXPECT_EQ(fresh.header("X-RateLimit-Reset"), "60");
}

// Eight threads send 50 requests each from one address, 400 in all. Exactly 20 must reach the
// handler: more would mean a lost count, fewer a refusal too early. The limiter gets no clock from
// the test, so the requests have to fit into its 60 real seconds.
TEST(RateLimit, ConcurrentRequestsNeverPassTheLimit) {
  Router r;
  std::atomic<int> passed{0};
  r.root().get("/a", {RateLimit(20, std::chrono::seconds(60)), [&](Ctx& c) {
                        ++passed;
                        c.res().status = 200;
                      }});
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      for (int j = 0; j < 50; ++j) serveRequest(r, "GET", "/a", {}, "10.1.1.1");
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(passed.load(), 20);
}

}  // namespace
}  // namespace qorvan::http

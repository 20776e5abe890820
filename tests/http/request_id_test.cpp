#include "http/request_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "http/app.hpp"
#include "support/http_call.hpp"
#include "support/log_capture.hpp"

namespace qorvan::http {
namespace {

using testsupport::LogCapture;
using testsupport::serveRequest;

// The application's own stages in front of a route that logs one line and a
// route whose failure ends in a 500 reply.
struct App {
  std::unique_ptr<Router> r = NewApplication("*");
  App() {
    auto v1 = r->group("/api").group("/v1");
    v1.get("/work", {[](Ctx& c) {
             core::log_info("work done for {}", c.req().path);
             c.json(200, {{"ok", true}});
           }});
    v1.get("/broken", {[](Ctx&) -> void { throw core::Error("the disk went away"); }});
  }
};

// Whether every character of s is one of those the shape allows at its
// place: '9' a digit, 'f' a lower-case hexadecimal digit, anything else itself.
bool shaped(std::string_view s, std::string_view shape) {
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    if (shape[i] == '9' ? !digit : shape[i] == 'f' ? !(digit || (c >= 'a' && c <= 'f')) : c != shape[i]) return false;
  }
  return true;
}
bool newId(std::string_view id) { return shaped(id, "ffffffffffffffff"); }
// "YYYY/MM/DD HH:MM:SS " and then the message.
bool timedLine(std::string_view line, std::string_view message) {
  return line.size() > 20 && shaped(line.substr(0, 20), "9999/99/99 99:99:99 ") &&
         line.substr(20).rfind(message, 0) == 0;
}

TEST(RequestId, ClientIdsAreTakenOnlyWhenShortAndSafe) {
  struct Case {
    std::string given;
    bool kept;
  } cases[] = {
      {"", false},
      {"abc-123_X.y", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"two words", false},
      {"id\r\nX-Injected: 1", false},
      {"id]\n2024/01/01 00:00:00 [error] forged", false},
      {"req=other", false},
      {"\xd9\x85\xd8\xb9\xd8\xb1\xd9\x81", false},  // Arabic letters
      {"a;desc=\"x\"", false},
  };
  App app;
  for (const auto& c : cases) {
    LogCapture log(LogCapture::Written);
    std::vector<Header> headers;
    if (!c.given.empty()) headers.push_back({"X-Request-Id", c.given});
    auto res = serveRequest(*app.r, "GET", "/api/v1/work", headers);
    ASSERT_EQ(res.status, 200) << c.given;
    const std::string id = res.header("X-Request-Id");
    if (c.kept) {
      EXPECT_EQ(id, c.given);
    } else {
      EXPECT_NE(id, c.given);
      EXPECT_TRUE(newId(id)) << c.given << " -> " << id;
    }
    // The route's own line carries its level and the id the reply names.
    auto lines = log.matching("work done for /api/v1/work");
    ASSERT_EQ(lines.size(), 1u) << c.given;
    EXPECT_TRUE(timedLine(lines[0], "work done for /api/v1/work req=" + id)) << lines[0];
  }
}

TEST(RequestId, TheReplyCarriesItBesideTheTimingEntry) {
  App app;
  auto a = serveRequest(*app.r, "GET", "/api/v1/work");
  auto b = serveRequest(*app.r, "GET", "/api/v1/work");
  const std::string id = a.header("X-Request-Id");
  ASSERT_TRUE(newId(id)) << id;
  EXPECT_NE(b.header("X-Request-Id"), id);
  // The timing stage's entry stays the first field as it was; the id follows
  // in a field of its own.
  std::vector<std::string> timing;
  for (const auto& h : a.headers) {
    if (h.name == "Server-Timing") timing.push_back(h.value);
  }
  ASSERT_EQ(timing.size(), 2u);
  EXPECT_TRUE(timing[0].rfind("app;dur=", 0) == 0) << timing[0];
  EXPECT_EQ(timing[1], "req;desc=\"" + id + "\"");
  // A reply the route table has no row for carries one too.
  auto missing = serveRequest(*app.r, "GET", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(newId(missing.header("X-Request-Id")));
}

TEST(RequestId, AFailedRequestIsFollowedByItsIdAndLevel) {
  App app;
  LogCapture log(LogCapture::Written);
  auto res = serveRequest(*app.r, "GET", "/api/v1/broken", {{"X-Request-Id", "client-7"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.header("X-Request-Id"), "client-7");
  auto lines = log.matching("error reply 500 GET /api/v1/broken");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(timedLine(lines[0], "error reply 500 GET /api/v1/broken: the disk went away level=error req=client-7"))
      << lines[0];
  // A line outside any request names none.
  core::log_warn("between requests");
  auto outside = log.matching("between requests");
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0].find("req="), std::string::npos) << outside[0];
  EXPECT_TRUE(timedLine(outside[0], "between requests level=warn")) << outside[0];
}

}  // namespace
}  // namespace qorvan::http

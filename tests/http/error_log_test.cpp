// Every 500 reply leaves one line with its detail, passwords masked.
#include "http/error_log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "http/app.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

TEST(ErrorLog, OneLinePerServerErrorReply) {
  auto app = http::NewApplication("*");
  auto g = app->group("/api");
  // The detail holds a password and a line break. The logged line shows **** for the password and
  // joins the two lines with " | ", so one error stays one line.
  g.get("/thrown",
        {[](http::Ctx&) { throw core::Error("open sysdba:s3cret@127.0.0.1:3050/db.fdb: line one\nline two"); }});
  // This handler answers the 500 itself, so nothing is thrown for the log to read; noteErrorDetail
  // hands over the detail, and the client sees just recordLocked.
  g.get("/noted", {[](http::Ctx& c) {
          core::Error e("lock conflict on no wait transaction");
          http::noteErrorDetail(c, e);
          c.json(500, {{"status", "error"}, {"message", "recordLocked"}});
        }});
  g.get("/refused", {[](http::Ctx& c) { c.json(400, {{"status", "error"}, {"message", "invalidBranch"}}); }});
  g.get("/panic", {[](http::Ctx&) { throw std::runtime_error("boom"); }});

  std::vector<std::string> lines;
  // Other log lines are ignored, so they can't upset the count of one.
  core::set_log_hook([&](const std::string& l) {
    if (l.starts_with("error reply")) lines.push_back(l);
  });
  struct Case {
    std::string path;
    std::string line;  // "" for none
  } cases[] = {
      {"/api/thrown", "error reply 500 GET /api/thrown: open sysdba:****@127.0.0.1:3050/db.fdb: line one | line two"},
      {"/api/noted", "error reply 500 GET /api/noted: lock conflict on no wait transaction"},
      {"/api/refused", ""},
      {"/api/panic", "error reply 500 GET /api/panic: runtime error: std::runtime_error: boom"},
  };
  for (const auto& c : cases) {
    lines.clear();
    testsupport::serve(*app, "GET", c.path);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.path;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.path;
      EXPECT_EQ(lines[0], c.line);
    }
  }
  // The hook refers to the local vector and must be gone before that is destroyed.
  core::set_log_hook(nullptr);
}

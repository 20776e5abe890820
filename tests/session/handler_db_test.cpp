/*
 * Tests the step from a request's session to its database handles, and a few small readers of
 * session facts. The fixture builds the real application router with two probe routes: a stage in
 * front puts the session chosen by the test into the locals, and each handler opens a handle from
 * it, keeps it in lastHandle, releases it and replies. A test sets current, sends a request
 * through get, then looks at the reply and the stored handle. The later tests leave the router out
 * and call the helpers on a bare http::Ctx.
 */
#include "session/handler_db.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/apierr.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "http/app.hpp"
#include "session/pool_profile.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace qorvan::session;
using namespace std::chrono_literals;
using Handle = std::shared_ptr<db::Database>;

namespace {

// The three escaped bytes are the UTF-8 form of a dash, so the text does not depend on the source
// encoding. The space after \x94 matters: a hex escape takes in every hex digit that follows it.
const char* kSignInAgain = "session database unavailable \xE2\x80\x94 sign in again";

// The application router with its real stages and two rows behind a stage
// that puts the test's session into the request locals, as AuthRequired
// does. The handlers follow the handler shape and report the handle they
// got.
class HandlerDBTest : public ::testing::Test {
 protected:
  core::env::ScopedSet noProfileEnv{"QORVAN_POOL_PROFILE", std::nullopt};
  testsupport::TempDb mainDb{"main.fdb"};
  testsupport::TempDb filesDb{"files.fdb"};
  // Built from the password and path of the members above, which must therefore stay declared
  // before the addresses.
  std::string mainDSN = core::firebird::CanonicalDSN("sysdba", mainDb.password(), "127.0.0.1:3050", mainDb.path());
  std::string filesDSN = core::firebird::CanonicalDSN("sysdba", filesDb.password(), "127.0.0.1:3050", filesDb.path());
  // The folder exists but holds no such file, so the address is well formed and fails only when a
  // database is to be attached.
  std::string missingDSN = core::firebird::CanonicalDSN("sysdba", "x", "127.0.0.1:3050", mainDb.dir() + "/missing.fdb");

  std::shared_ptr<Session> current;  // what the locals get; nullptr: none
  bool putOtherLocal = false;        // a "session" local of another type
  // Holds a reference beyond the request, so a test can compare handles by identity and ask
  // whether the release closed them.
  Handle lastHandle;
  std::unique_ptr<http::Router> app;

  // The pools of this test alone, closed before the databases go.
  PoolRegistry pools;

  // The stage and the handlers capture this and read the members at each request, so a test
  // changes the session without building the router again.
  void SetUp() override {
    app = http::NewApplication("*");
    auto v1 = app->group("/api/v1", {[this](http::Ctx& c) {
                           if (putOtherLocal) c.set_local<std::string>(kSessionLocal, "not a session");
                           if (current) c.set_local(kSessionLocal, RequestSession{current, {}});
                           c.next();
                         }});
    v1.get("/main", {[this](http::Ctx& c) {
             // On failure the helper has already written the error reply and returns null; the
             // handler only has to leave. Writing a reply here as well would replace the one
             // Replies checks.
             Handle d = openSessionDB(c);
             if (!d) return;
             HandlerContext hc = handlerCtx(c, 30s);
             auto row = d->query_row(hc, "SELECT 1 AS \"one\" FROM RDB$DATABASE");
             // Stored before the release, which comes before the reply. The row stays readable
             // after the release because the query has already returned it.
             lastHandle = d;
             releaseSessionDB(d);
             c.json(200, {{"status", "ok"}, {"one", row->get_int64("one")}});
           }});
    v1.get("/files", {[this](http::Ctx& c) {
             Handle d = openSessionFilesDB(c);
             if (!d) return;
             lastHandle = d;
             releaseSessionFilesDB(d);
             c.json(200, {{"status", "ok"}});
           }});
  }
  std::shared_ptr<Session> session(std::string main, std::string files) {
    auto s = std::make_shared<Session>();
    // A plain pointer to the fixture's registry, so the sessions of one test share their handles:
    // two sessions with the same address meet in the same pools.
    s->Pools = &pools;
    s->DSN = std::move(main);
    s->FilesDSN = std::move(files);
    return s;
  }

  // Serves the request in memory, without a socket, so the client address has to be filled in by
  // hand. Target and path are equal because no test sends a query string.
  http::Response get(const std::string& path) {
    http::Request req;
    req.method = "GET";
    req.target = req.path = path;
    req.remote_ip = "127.0.0.1";
    http::Response res;
    app->serve(req, res, core::Context::background());
    return res;
  }
};

// The two helpers answer the same trouble differently. Without a usable session both give 401,
// each with its own text; a blank address gives 401 for main but 503 for files; an unreachable
// database gives 500 with a technical detail for main and again the plain 503 for files.
TEST_F(HandlerDBTest, Replies) {
  struct Case {
    std::string name, path;
    std::optional<std::pair<std::string, std::string>> addresses;  // main, files
    bool otherLocal;
    int status;
    std::string message;  // "" for a success
  } cases[] = {
      {"main, no session", "/api/v1/main", std::nullopt, false, 401, kSignInAgain},
      {"main, other local", "/api/v1/main", std::nullopt, true, 401, kSignInAgain},
      {"main, empty address", "/api/v1/main", std::pair{" ", filesDSN}, false, 401, kSignInAgain},
      {"main, unreachable", "/api/v1/main", std::pair{missingDSN, filesDSN}, false, 500, "*"},
      {"main", "/api/v1/main", std::pair{mainDSN, filesDSN}, false, 200, ""},
      {"files, no session", "/api/v1/files", std::nullopt, false, 401, "invalid session"},
      {"files, other local", "/api/v1/files", std::nullopt, true, 401, "invalid session"},
      {"files, empty address", "/api/v1/files", std::pair{mainDSN, std::string("  ")}, false, 503,
       "filesDatabaseUnavailable"},
      {"files, unreachable", "/api/v1/files", std::pair{mainDSN, missingDSN}, false, 503, "filesDatabaseUnavailable"},
      {"files", "/api/v1/files", std::pair{mainDSN, filesDSN}, false, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, with nullptr where the row has no addresses, so that no session is
    // left over from the row before.
    current = c.addresses ? session(c.addresses->first, c.addresses->second) : nullptr;
    putOtherLocal = c.otherLocal;
    http::Response res = get(c.path);
    EXPECT_EQ(res.status_or_200(), c.status);
    auto body = nlohmann::json::parse(res.body);
    if (c.message.empty()) {
      EXPECT_EQ(body["status"], "ok");
    } else if (c.message == "*") {
      // The error reply of the acquisition error, with its detail.
      EXPECT_EQ(body["status"], "error");
      EXPECT_TRUE(body.contains("message"));
      EXPECT_TRUE(body.contains("technicalDetail")) << res.body;
    } else {
      // Exactly the two keys: no detail of the cause.
      EXPECT_EQ(body, (nlohmann::json{{"status", "error"}, {"message", c.message}})) << res.body;
    }
    EXPECT_EQ(res.header("Server-Timing").rfind("app;dur=", 0), 0u);  // the real stages ran
  }
}

TEST_F(HandlerDBTest, ReleaseKeepsSharedHandlesAndClosesPrivateOnes) {
  current = session(mainDSN, filesDSN);
  ASSERT_EQ(get("/api/v1/main").status_or_200(), 200);
  Handle shared = lastHandle;
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->is_closed());
  ASSERT_EQ(get("/api/v1/main").status_or_200(), 200);
  EXPECT_EQ(lastHandle, shared);  // the next request gets the same handle

  ASSERT_EQ(get("/api/v1/files").status_or_200(), 200);
  Handle sharedFiles = lastHandle;
  EXPECT_FALSE(sharedFiles->is_closed());

  // Connect makes a handle that no session shares, although the address is the same as that of the
  // shared one. Release has to tell them apart by the handle, not by the address: it closes this
  // one and leaves the other open.
  Handle privateMain = pools.Connect({mainDSN});
  releaseSessionDB(privateMain);
  EXPECT_TRUE(privateMain->is_closed());
  Handle privateFiles = pools.Connect({filesDSN});
  releaseSessionFilesDB(privateFiles);
  EXPECT_TRUE(privateFiles->is_closed());
  // A null handle is accepted and ignored, so a caller may release without a check.
  releaseSessionDB(nullptr);
  releaseSessionFilesDB(nullptr);
  EXPECT_FALSE(shared->is_closed());
  EXPECT_FALSE(sharedFiles->is_closed());
}

// The wait for a free attachment ends at the handler's deadline, although
// the request's own context never ends, and answers requestTimeout.
TEST_F(HandlerDBTest, HandlerDeadlineBoundsTheWaitForAnAttachment) {
  http::Request req;
  http::Response res;
  http::Ctx c(req, res);
  current = session(mainDSN, "");
  c.set_local(kSessionLocal, RequestSession{current, {}});
  Handle d = openSessionDB(c);
  ASSERT_TRUE(d);
  // With one attachment allowed and busy holding it, the query below cannot start and waits until
  // its deadline.
  d->set_max_open_conns(1);
  db::Tx busy = d->begin(core::Context::background());

  auto start = std::chrono::steady_clock::now();
  // Stays empty if the query does not throw, and then the search for the deadline text below fails
  // the test.
  std::string text;
  {
    HandlerContext hc = handlerCtx(c, 300ms);
    ASSERT_TRUE(hc.ctx().deadline().has_value());
    try {
      d->query_row(hc, "SELECT 1 AS \"one\" FROM RDB$DATABASE");
    } catch (const std::exception& e) {
      text = e.what();
      // The client gets the short key, while the exception's own text keeps the cause.
      EXPECT_EQ(core::apierr::ClientMessage(&e), "requestTimeout");
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(text.find("context deadline exceeded"), std::string::npos) << text;
  // The lower bound sits 50 ms under the 300 ms deadline and shows that the query really waited;
  // the upper one leaves room for a slow machine.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(c.context().done());
  busy.rollback();
}

TEST(HandlerContext, ReleaseEndsIt) {
  http::Request req;
  http::Response res;
  http::Ctx c(req, res);
  auto requestCtx = core::Context::with_cancel(core::Context::background());
  c.set_context(requestCtx);
  // Declared outside the block to outlive the HandlerContext. The copy shares its state with the
  // original, which is why it reports done once hc is gone.
  core::Context kept = core::Context::background();
  {
    HandlerContext hc = handlerCtx(c, 30s);
    kept = hc.ctx();
    auto left = *hc.ctx().deadline() - std::chrono::steady_clock::now();
    EXPECT_GT(left, 29s);
    EXPECT_LE(left, 30s);
    EXPECT_FALSE(kept.done());
  }
  EXPECT_TRUE(kept.done());  // released on the way out
  // Ending the handler's context does not reach up to the request's; the cancel below shows that
  // the other direction works.
  EXPECT_FALSE(requestCtx.done());

  HandlerContext hc = handlerCtx(c, 30s);
  requestCtx.cancel();  // server shutdown ends it too
  EXPECT_TRUE(hc.ctx().done());
}

TEST(SessionFacts, ConnectionTypeAndBranch) {
  http::Request req;
  http::Response res;
  http::Ctx none(req, res);
  // Without a session the readers fall back to an empty type and branch 0 instead of failing. A
  // session without a branch gives 0 too, so callers cannot tell the two apart.
  EXPECT_EQ(sessionConnectionType(none), "");
  EXPECT_EQ(sessionBranchID(none), 0);

  struct Case {
    std::string connectionType, want;
    std::optional<int64_t> branch;
    int64_t wantBranch;
  } cases[] = {
      {" Server ", "server", std::nullopt, 0},
      {"embedded", "embedded", 7, 7},
      {"\tCLIENT", "client", 0, 0},
  };
  for (const auto& k : cases) {
    // A new context for each row keeps the locals of the previous one out.
    http::Ctx c(req, res);
    auto s = std::make_shared<Session>();
    s->ConnectionType = k.connectionType;
    SessionView view;
    view.User.BranchID = k.branch;
    c.set_local(kSessionLocal, RequestSession{s, view});
    EXPECT_EQ(sessionConnectionType(c), k.want);
    EXPECT_EQ(sessionBranchID(c), k.wantBranch);
  }
}

// The limit is 222 bytes, counted after trimming: 222 letters with three spaces around them make
// 225 bytes and pass, while 223 letters fail. 111 two-byte letters come to exactly 222 and pass.
TEST(ValidateClientDeviceID, TrimsAndCountsBytes) {
  std::string arabic111, arabic112;
  for (int i = 0; i < 111; ++i) arabic111 += "\xD8\xB9";  // U+0639, two bytes
  arabic112 = arabic111 + "\xD8\xB9";
  struct Case {
    std::string in;
    std::optional<std::string> want;  // nothing: "dataError"
  } cases[] = {
      {"  abc \t", "abc"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::string(222, 'a'), std::string(222, 'a')},
      {"  " + std::string(222, 'a') + " ", std::string(222, 'a')},
      {std::string(223, 'a'), std::nullopt},
      {arabic111, arabic111},
      {arabic112, std::nullopt},  // 112 letters, 224 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    if (c.want) {
      EXPECT_EQ(validateClientDeviceID(c.in), *c.want);
    } else {
      try {
        // The result is dropped because a throw is expected; the line after it is reached only if
        // the value was accepted.
        validateClientDeviceID(c.in);
        ADD_FAILURE() << "accepted";
      } catch (const core::Error& e) {
        EXPECT_EQ(e.text(), "dataError");
      }
    }
  }
}

}  // namespace

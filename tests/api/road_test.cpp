// The protected road: bearer check, epoch header, wrappers, through the real
// route table and middleware.
#include <gtest/gtest.h>

#include <regex>

#include "api/app.hpp"
#include "auth/permission_epoch.hpp"
#include "core/env.hpp"
#include "handler/work.hpp"
#include "support/route_table.hpp"
#include "session/session.hpp"
#include "support/http_call.hpp"

using namespace qorvan;
using qorvan::testsupport::serve;
namespace ts = qorvan::testsupport;

namespace {

// Echoes what the handler receives: query, body and the branch local.
void echo(http::Ctx& c) {
  nlohmann::json j;
  j["status"] = "ok";
  j["query"] = c.req().query;
  j["body"] = c.req().body;
  // The local is there only when the branch wrapper ran, so on /t/plain and /t/perm the pointer is
  // null and the reply carries no branchId key. Its presence in a reply therefore shows that the
  // wrapper passed the branch on.
  if (auto* b = c.local<int64_t>("branchId")) j["branchId"] = *b;
  c.json(200, j);
}

// Fixture with a real router over an application of its own, plus rows that exist only for these
// tests, one for each wrapper or combination of wrappers. Members are built in declaration order
// before SetUp runs and destroyed in reverse, so the policy setting is in place before NewRouter
// is called and the router goes before the application it serves.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.settings.config.CORS.AllowOrigins = "*";
    app_ = api::NewRouter(
        application_, false,
        testsupport::serverModulesWith({
            testsupport::protectedRow("GET", "/t/plain", echo),
            testsupport::protectedRow("GET", "/t/branch", echo, {handler::RequireSessionBranch()}),
            testsupport::protectedRow("POST", "/t/branch", echo, {handler::RequireSessionBranch()}),
            testsupport::protectedRow("GET", "/t/perm", echo, {handler::RequirePermission("hospital.admit")}),
            testsupport::protectedRow("GET", "/t/any", echo,
                                      {handler::RequireAnyPermission({"hospital.admit", "clinic.doctor"})}),
            testsupport::protectedRow("GET", "/t/both", echo,
                                      {handler::RequireSessionBranch(),
                                       handler::RequireRestaurantPermission("restaurant.floor")}),
        }));
  }

  // Puts a session straight into the application's table, without the login route, so a test can
  // choose its branch, permissions and full-access flag freely. It is created under the current
  // permission epoch, and the token is remembered for TearDown to revoke.
  std::string signIn(session::UserInfo u) {
    auto s = application_.sessions.Create(u, std::chrono::nanoseconds(0), "sysdba:x@127.0.0.1:3050/tmp/none.fdb", "",
                                          "embedded", "web", "", auth::permissionepoch::Current());
    tokens_.push_back(s->Token);
    return s->Token;
  }

  void TearDown() override {
    for (auto& t : tokens_) application_.sessions.Revoke(t);
  }

  // Must stay the first member: it is constructed before application_ and destroyed after it, so
  // the application and the router never exist without this setting.
  core::env::ScopedSet policyOff_{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App application_;  // outlives its router
  std::unique_ptr<http::Router> app_;
  std::vector<std::string> tokens_;
};

// An absent branch and branch 0 are different inputs here, and BranchScopeQuery tries both. The
// tokens are permission names such as "hospital.admit", not the session token that signIn returns.
session::UserInfo user(std::optional<int64_t> branch, std::vector<std::string> tokens = {}) {
  session::UserInfo u;
  u.ID = 7;
  u.Username = "u7";
  u.BranchID = branch;
  u.Tokens = std::move(tokens);
  return u;
}

}  // namespace

// Three kinds of refusal, each with its own message: no header, a header of the wrong form, and a
// well-formed one whose token names no session. The scheme is matched by case, so "bearer " fails
// even before a live token.
TEST_F(Road, BearerCheck) {
  std::string tok = signIn(user(3));
  struct Case {
    std::string header;
    int status;
    std::string message;
  } cases[] = {
      {"", 401, "missing authorization token"},
      {"Bearer", 401, "invalid authorization header"},
      {"Bearer ", 401, "invalid authorization header"},
      {"bearer " + tok, 401, "invalid authorization header"},
      {"Basic abc", 401, "invalid authorization header"},
      {"Bearer x", 401, "invalid session"},
      {"Bearer " + std::string(64, 'A'), 401, "invalid session"},
  };
  for (const auto& c : cases) {
    ts::Call call{.method = "GET", .target = "/api/v1/t/plain"};
    // An empty string in the table stands for a request without the header, not for a header with
    // an empty value.
    if (!c.header.empty()) call.headers.push_back({"Authorization", c.header});
    auto r = serve(*app_, call);
    EXPECT_EQ(r.status, c.status) << c.header;
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "error"}, {"message", c.message}})) << c.header;
    EXPECT_EQ(r.header("X-Permissions-Epoch"), "") << "refused before the sync: " << c.header;
  }
  auto ok = serve(*app_, "GET", "/api/v1/t/plain", tok);
  EXPECT_EQ(ok.status, 200);
  // The whole value must match: sixteen lower-case hex digits, a dot and a decimal number, as in
  // "00112233aabbccdd.5".
  EXPECT_TRUE(std::regex_match(ok.header("X-Permissions-Epoch"), std::regex("^[0-9a-f]{16}\\.[0-9]+$")));
}

TEST_F(Road, UnmatchedPaths) {
  std::string tok = signIn(user(3));
  // Under /api/v1 the bearer check comes before the answer about the path: the same unknown path
  // gives 401 without a token and 404 with one.
  EXPECT_EQ(serve(*app_, "GET", "/api/v1/no-such-thing").status, 401);
  auto nf = serve(*app_, "GET", "/api/v1/no-such-thing", tok);
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.json()["technicalDetail"], "Cannot GET /api/v1/no-such-thing");
  EXPECT_FALSE(nf.header("X-Permissions-Epoch").empty());

  // The public GET row does not open the path for other methods: DELETE needs a session first, and
  // only then learns with 405 which methods are allowed.
  EXPECT_EQ(serve(*app_, "DELETE", "/api/v1/health").status, 401);
  auto na = serve(*app_, "DELETE", "/api/v1/health", tok);
  EXPECT_EQ(na.status, 405);
  EXPECT_NE(na.header("Allow").find("GET"), std::string::npos);
  EXPECT_NE(na.header("Allow").find("HEAD"), std::string::npos);

  // Public row: no session needed.
  EXPECT_EQ(serve(*app_, "GET", "/API/V1/HEALTH/").status, 200);
  // Outside /api/v1 the not-found answer comes without any token.
  EXPECT_EQ(serve(*app_, "GET", "/nowhere").json()["technicalDetail"], "Cannot GET /nowhere");
}

// Each application serves its own session table and gate table, and its
// handlers reach that application through the request.
TEST_F(Road, ApplicationsKeepTheirTablesApart) {
  // Declared before its router, so it is destroyed after it.
  api::App other;
  const handler::App* reached = nullptr;
  auto otherRouter = api::NewRouter(other, false,
                                    testsupport::serverModulesWith({
                                        testsupport::protectedRow("GET", "/t/which",
                                                                  [&](http::Ctx& c) {
                                                                    // Keeps the address, so that the test can compare
                                                                    // identity: two applications with equal contents
                                                                    // would still be told apart.
                                                                    reached = &handler::app(c);
                                                                    c.json(200, {{"status", "ok"}});
                                                                  }),
                                    }));
  std::string here = signIn(user(3));
  // The token is live in application_, but the other router looks it up in its own table and finds
  // nothing.
  EXPECT_EQ(serve(*otherRouter, "GET", "/api/v1/t/which", here).json()["message"], "invalid session");
  auto s = other.sessions.Create(user(3), std::chrono::nanoseconds(0), "sysdba:x@127.0.0.1:3050/tmp/none.fdb", "",
                                 "embedded", "web", "", auth::permissionepoch::Current());
  EXPECT_EQ(serve(*otherRouter, "GET", "/api/v1/t/which", s->Token).status, 200);
  EXPECT_EQ(reached, &other);
  EXPECT_EQ(s->Pools, &other.pools);
  // Only the fixture's router registered /t/perm with a permission, so the gate is active in that
  // application and absent from this one.
  EXPECT_FALSE(other.gates.lookup("GET", "/api/v1/t/perm").Active());
  EXPECT_TRUE(application_.gates.lookup("GET", "/api/v1/t/perm").Active());
}

// The wrapper answers in a fixed order of concerns. A session without a branch is refused whatever
// the query says, and branch 0 counts as none. Otherwise an absent or empty branchId is filled
// from the session, a value that is no positive int64 gives 400, and a valid one that differs from
// the session's gives 403. Twenty nines exceed the int64 limit of about 9.22e18, hence
// invalidBranch rather than a mismatch.
TEST_F(Road, BranchScopeQuery) {
  std::string b3 = signIn(user(3));
  std::string none = signIn(user(std::nullopt));
  std::string zero = signIn(user(0));
  struct Case {
    std::string token, query;
    int status;
    std::string message;  // "" when it passes
  } cases[] = {
      {b3, "branchId=3", 200, ""},
      {b3, "branchId=03", 200, ""},
      {b3, "branchId=", 200, ""},
      {b3, "", 200, ""},
      {b3, "branchId=+3", 200, ""},
      {b3, "branchId=%203%20", 200, ""},
      {b3, "branchId=4", 403, "branchScopeMismatch"},
      {b3, "branchId=abc", 400, "invalidBranch"},
      {b3, "branchId=0", 400, "invalidBranch"},
      {b3, "branchId=-1", 400, "invalidBranch"},
      {b3, "branchId=99999999999999999999", 400, "invalidBranch"},
      {none, "", 403, "sessionBranchRequired"},
      {zero, "branchId=3", 403, "sessionBranchRequired"},
  };
  for (const auto& c : cases) {
    auto r = serve(*app_, "GET", "/api/v1/t/branch" + (c.query.empty() ? "" : "?" + c.query), c.token);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (c.message.empty()) {
      EXPECT_EQ(r.json()["branchId"], 3) << c.query;
      // The handler must see the normalised query, not the one sent: "branchId=03" arrives as
      // branchId=3, and an empty query gains the argument. The second search catches a leading
      // zero that was left in place.
      std::string q = r.json()["query"];
      EXPECT_NE(q.find("branchId=3"), std::string::npos) << q;
      EXPECT_EQ(q.find("branchId=0"), std::string::npos) << q;
    } else {
      EXPECT_EQ(r.json(), (nlohmann::json{{"status", "error"}, {"message", c.message}})) << c.query;
    }
  }
  // Other arguments are kept as sent.
  auto r = serve(*app_, "GET", "/api/v1/t/branch?x=a%20b&branchId=3&y=1", b3);
  // Compared as text, so re-encoding "%20" as "+" or moving branchId to the end would fail.
  EXPECT_EQ(r.json()["query"], "x=a%20b&branchId=3&y=1");
}

// The same scope rule for a JSON body. Null and a missing member are filled from the session,
// while 3.0, "3" and " 3 " are all rewritten to the integer 3. A boolean or an object is refused
// instead of being taken as absent.
TEST_F(Road, BranchScopeBody) {
  std::string b3 = signIn(user(3));
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"branchId":3})", 200, ""},
      {R"({"branchId":3.0})", 200, ""},
      {R"({"branchId":"3"})", 200, ""},
      {R"({"branchId":" 3 "})", 200, ""},
      {R"({"branchId":null})", 200, ""},
      {R"({"a":1})", 200, ""},
      {R"({"branchId":4})", 403, "branchScopeMismatch"},
      {R"({"branchId":3.5})", 400, "invalidBranch"},
      {R"({"branchId":0})", 400, "invalidBranch"},
      {R"({"branchId":true})", 400, "invalidBranch"},
      {R"({"branchId":{}})", 400, "invalidBranch"},
  };
  for (const auto& c : cases) {
    auto r = serve(*app_, "POST", "/api/v1/t/branch", b3, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.message.empty()) {
      // The echo carries the body as a string inside its own JSON, so it has to be parsed a second
      // time.
      auto got = nlohmann::json::parse(std::string(r.json()["body"]));
      EXPECT_EQ(got["branchId"], 3) << c.body;
      // Needed beside the equality check, because the JSON library compares 3.0 and 3 as equal and
      // a float left unconverted would pass.
      EXPECT_TRUE(got["branchId"].is_number_integer()) << c.body;
    } else {
      EXPECT_EQ(r.json()["message"], c.message) << c.body;
    }
  }
  // Integers stay integers and members keep their order and values.
  auto r =
      serve(*app_, "POST", "/api/v1/t/branch", b3, R"({"z":9007199254740993,"amount":1234567.123456,"branchId":3})");
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. The text
  // comparison also pins the member order, which a key-sorting JSON object would turn into amount,
  // branchId, z.
  EXPECT_EQ(r.json()["body"], R"({"z":9007199254740993,"amount":1234567.123456,"branchId":3})");
  // Not an object, or not JSON by its type: passed on unchanged.
  for (std::string body : {"[1,2]", "null", "{broken"}) {
    auto a = serve(*app_, "POST", "/api/v1/t/branch", b3, body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["body"], body);
  }
  // The form body names another branch than the query, to show that the body reaches the handler
  // as sent when its type is not JSON.
  ts::Call form{.method = "POST", .target = "/api/v1/t/branch?branchId=3", .body = "branchId=4"};
  form.headers = {{"Authorization", "Bearer " + b3}, {"Content-Type", "application/x-www-form-urlencoded"}};
  auto f = serve(*app_, form);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.json()["body"], "branchId=4");
}

TEST_F(Road, PermissionWrappers) {
  std::string admit = signIn(user(3, {"hospital.admit"}));
  std::string doctor = signIn(user(3, {"clinic.doctor"}));
  std::string nobody = signIn(user(3));
  session::UserInfo full = user(std::nullopt);
  // Full access stands in for any permission but not for a branch: this user passes /t/perm with
  // no tokens at all and is still refused on /t/both.
  full.FullAccess = true;
  std::string fullNoBranch = signIn(full);
  struct Case {
    std::string token, path;
    int status;
    std::string message;
  } cases[] = {
      {admit, "/t/perm", 200, ""},
      {doctor, "/t/perm", 403, "forbiddenOperation"},
      {nobody, "/t/perm", 403, "forbiddenOperation"},
      {admit, "/t/any", 200, ""},
      {doctor, "/t/any", 200, ""},
      {nobody, "/t/any", 403, "forbiddenOperation"},
      {fullNoBranch, "/t/perm", 200, ""},
      {fullNoBranch, "/t/both", 403, "sessionBranchRequired"},
      // Branch first, then the permission.
      {nobody, "/t/both?branchId=4", 403, "branchScopeMismatch"},
      {nobody, "/t/both", 403, "forbiddenOperation"},
  };
  for (const auto& c : cases) {
    auto r = serve(*app_, "GET", "/api/v1" + c.path, c.token);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(r.json(), (nlohmann::json{{"status", "error"}, {"message", c.message}}));
    }
  }
}

// The form decides as well as the value: the number 7.0 is whole and accepted, while the string
// "7.0" is refused because strings must hold plain digits, with blanks around them allowed. 1e19
// is whole too but lies above the int64 limit, and the last case would lose its final digit if
// integers were read through a double.
TEST(JsonNumberToPositiveInt, Cases) {
  struct Case {
    nlohmann::json v;
    std::optional<int64_t> want;
  } cases[] = {
      {7, 7},
      {7.0, 7},
      {7.5, std::nullopt},
      {0, std::nullopt},
      {-3, std::nullopt},
      {"7", 7},
      {" 7 ", 7},
      {"7.0", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {1e19, std::nullopt},
      {nlohmann::json::array(), std::nullopt},
      {9007199254740993LL, 9007199254740993LL},
  };
  for (const auto& c : cases) EXPECT_EQ(handler::jsonNumberToPositiveInt(c.v), c.want) << c.v.dump();
}

TEST_F(Road, LocalAddressIsPublicAndLimited) {
  // Sent without a token. The address itself depends on the machine, so only its type is checked.
  auto r = serve(*app_, "GET", "/api/v1/host/local-ip");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["status"], "ok");
  EXPECT_TRUE(r.json()["ip"].is_string());
  EXPECT_EQ(r.header("X-RateLimit-Limit"), "60");
}

/*
 * Drives the router in process: each test registers rows and middleware, sends requests through
 * serveRequest and inspects the reply. Handlers answer with JSON naming themselves, so a test can
 * tell which row ran and not merely that one did. Registration order is the thread through the
 * routing tests, since it decides both the winning row and the middleware that runs. The last test
 * checks this against a simple scan over random rows, while the Ctx test calls the request and
 * reply objects directly, without a router.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/code.hpp"
#include "http/app.hpp"
#include "support/http_call.hpp"

namespace qorvan::http {
namespace {

using testsupport::serveRequest;

// A handler that answers with its name, the matched pattern and the params.
Handler named(std::string name) {
  // Captures the name by copy, because the handler outlives the call that made it.
  return [name](Ctx& c) {
    nlohmann::json p = nlohmann::json::object();
    for (const auto& [k, v] : c.params()) p[k] = v;
    c.json(200, {{"h", name}, {"pattern", c.route_pattern()}, {"params", p}});
  };
}

// Throws on a body that is not JSON, which fails the test; check the status first where a plain
// body is possible.
nlohmann::json body(const Response& r) { return nlohmann::json::parse(r.body); }

// The codes these cases answer, declared as the subsystems declare theirs.
namespace qorvan::codes::test {
QORVAN_CODE(kNameExists, "nameExists", 409);
QORVAN_CODE(kConflict, "conflict", 409);
}  // namespace qorvan::codes::test

TEST(Router, FirstRegisteredMatchWins) {
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  auto v1 = r.group("/api").group("/v1");
  // Order matters for this pair: the path /sales-invoices/from-sales-order/post fits this row with
  // salesOrderId "post" and also the next one with id "from-sales-order". The earlier row must
  // win.
  v1.post("/sales-invoices/from-sales-order/:salesOrderId", {named("fromOrder")});
  v1.post("/sales-invoices/:id/post", {named("post")});
  v1.get("/items/suggest-code", {named("suggest")});
  v1.get("/items/:id", {named("getItem")});
  // A parameter row registered before a literal row keeps the path.
  v1.get("/things/:id", {named("thing")});
  // Never reached for GET /things/special, because the row above already takes it with id
  // "special". A literal segment gets no preference over a parameter.
  v1.get("/things/special", {named("special")});

  struct Case {
    std::string method, target, handler, param_name, param_value;
  } cases[] = {
      {"POST", "/api/v1/sales-invoices/from-sales-order/post", "fromOrder", "salesOrderId", "post"},
      {"POST", "/api/v1/sales-invoices/17/post", "post", "id", "17"},
      {"GET", "/api/v1/items/suggest-code", "suggest", "", ""},
      {"GET", "/api/v1/items/17", "getItem", "id", "17"},
      {"GET", "/api/v1/things/special", "thing", "id", "special"},
      // Letter case and trailing slashes do not matter; values keep their case.
      {"GET", "/API/V1/Items/Suggest-Code/", "suggest", "", ""},
      {"GET", "/api/v1/items/AbC//", "getItem", "id", "AbC"},
      // Paths are matched as sent, escapes included.
      {"GET", "/api/v1/items/%41%2Fb", "getItem", "id", "%41%2Fb"},
      {"GET", "/api/v1/items/7?x=1", "getItem", "id", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = serveRequest(r, c.method, c.target);
    // Asserted rather than expected, as an error reply has no handler name or params to compare.
    ASSERT_EQ(res.status, 200) << res.body;
    auto b = body(res);
    EXPECT_EQ(b["h"], c.handler);
    // An empty param_name marks rows whose pattern has no parameter.
    if (!c.param_name.empty()) {
      EXPECT_EQ(b["params"][c.param_name], c.param_value);
    }
  }
  // The pattern includes the group prefixes and keeps ":id" in place of the value, unlike the
  // request path.
  EXPECT_EQ(body(serveRequest(r, "GET", "/api/v1/items/9"))["pattern"], "/api/v1/items/:id");

  // A parameter never matches an empty segment.
  auto res = serveRequest(r, "GET", "/api/v1/items//x");
  EXPECT_EQ(res.status, 404);
}

TEST(Router, NotFoundAndMethodNotAllowed) {
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  r.root().get("/health", {named("health")});
  r.root().put("/health", {named("put")});
  r.root().post("/only-post", {named("p")});

  auto nf = serveRequest(r, "GET", "/No/Such?q=1");
  EXPECT_EQ(nf.status, 404);
  // The detail repeats the path in its original letter case and without the query string.
  EXPECT_EQ(body(nf),
            (nlohmann::json{{"status", "error"}, {"message", "dataError"}, {"technicalDetail", "Cannot GET /No/Such"}}));
  EXPECT_EQ(nf.header("Content-Type"), "application/json");

  auto na = serveRequest(r, "DELETE", "/health");
  EXPECT_EQ(na.status, 405);
  // The list covers the methods of all rows for this path, and HEAD appears because a GET row
  // exists, though no HEAD row was registered.
  EXPECT_EQ(na.header("Allow"), "GET, HEAD, PUT");
  EXPECT_EQ(body(na)["technicalDetail"], "Method Not Allowed");

  auto na2 = serveRequest(r, "GET", "/only-post/");
  // The trailing slash is ignored when looking for other methods too, so this is a 405 and not a
  // 404.
  EXPECT_EQ(na2.status, 405);
  EXPECT_EQ(na2.header("Allow"), "POST");

  // Every GET row answers HEAD with the same chain.
  auto head = serveRequest(r, "HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  // The reply object still carries the GET body for HEAD; nothing at this level strips it.
  EXPECT_EQ(body(head)["h"], "health");
  // Methods are matched as sent.
  EXPECT_EQ(serveRequest(r, "get", "/health").status, 405);
}

// The protected group's middleware runs for every path under its prefix that
// no earlier row answered, matched or not; public rows registered before it
// never meet it.
TEST(Router, GroupMiddlewareGuardsUnmatchedPathsUnderItsPrefix) {
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  // Each middleware appends its name, so the vector records which ones ran and in what order. It
  // is captured by reference and shared by all requests of the test.
  std::vector<std::string> trail;
  r.use([&](Ctx& c) {
    trail.push_back("app");
    c.next();
  });
  auto base = r.group("/api").group("/v1");
  base.get("/health", {named("health")});
  base.group("/auth").post("/login", {named("login")});
  // An empty prefix gives a group over the same /api/v1 paths with its own middleware. The public
  // rows above were registered first and so are answered before this guard is reached.
  auto prot = base.group("", {[&](Ctx& c) {
                           trail.push_back("auth");
                           if (c.req().header("authorization").empty()) {
                             c.json(401, {{"status", "error"}, {"message", "missing authorization token"}});
                             // Returning without c.next() ends the walk: no later middleware or
                             // handler runs, and the 401 stands. That is why the 401 cases below
                             // stop at "auth".
                             return;
                           }
                           // Read back further down the chain with the same type, int64_t, and the
                           // same key.
                           c.set_local<int64_t>("userId", 7);
                           c.next();
                         }});
  // Added after the group's own middleware, so it runs after "auth" and only for requests that
  // passed it.
  prot.use([&](Ctx& c) {
    trail.push_back("sync");
    c.next();
  });
  prot.get("/items/:id", {[&](Ctx& c) {
                            trail.push_back("wrapper");
                            c.next();
                          },
                          [&](Ctx& c) {
                            // A null pointer would mean the local was not set; -1 makes that
                            // visible in the reply instead of dereferencing null.
                            const int64_t* uid = c.local<int64_t>("userId");
                            c.json(200, {{"user", uid ? *uid : -1}, {"id", c.param("id")}});
                          }});
  prot.get("/health-like", {named("x")});

  const std::vector<Header> auth = {{"Authorization", "Bearer x"}};
  struct Case {
    std::string method, target;
    std::vector<Header> headers;
    int status;
    // The expected order of middleware. GET on /auth/login has no row of its own, so the guard
    // answers 401 before any 405 could be given. With a token, DELETE on /health walks through the
    // guards and then gets its 405. The path /api/v1x shares the characters of the prefix but not
    // the whole segment, so just the application's middleware runs.
    std::vector<std::string> trail;
  } cases[] = {
      {"GET", "/api/v1/health", {}, 200, {"app"}},
      {"POST", "/api/v1/auth/login", {}, 200, {"app"}},
      {"GET", "/api/v1/auth/login", {}, 401, {"app", "auth"}},
      {"GET", "/api/v1/no-such-thing", {}, 401, {"app", "auth"}},
      {"GET", "/api/v1/no-such-thing", auth, 404, {"app", "auth", "sync"}},
      {"DELETE", "/api/v1/health", auth, 405, {"app", "auth", "sync"}},
      {"GET", "/api/v1", auth, 404, {"app", "auth", "sync"}},
      {"GET", "/api/v1/items/3", auth, 200, {"app", "auth", "sync", "wrapper"}},
      {"GET", "/api/v1x/items/3", auth, 404, {"app"}},
      {"GET", "/elsewhere", {}, 404, {"app"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Cleared before each request, otherwise entries of the previous case would be compared too.
    trail.clear();
    auto res = serveRequest(r, c.method, c.target, c.headers);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(trail, c.trail);
    // Holds for the single 405 case in the table, whose path has just a GET row.
    if (c.status == 405) {
      EXPECT_EQ(res.header("Allow"), "GET, HEAD");
    }
  }
  auto ok = body(serveRequest(r, "GET", "/api/v1/items/3", auth));
  EXPECT_EQ(ok["user"], 7);
  EXPECT_EQ(ok["id"], "3");
}

// Middleware sits in the walk at its registration place: it does not run for
// rows registered before it.
TEST(Router, MiddlewareRunsAtItsRegistrationPlace) {
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  // Counts the runs of the middleware registered between the two rows: it must still be 0 after
  // /early and become 1 after /late.
  int late = 0;
  r.root().get("/early", {named("early")});
  r.root().use([&](Ctx& c) {
    ++late;
    c.next();
  });
  r.root().get("/late", {named("late")});
  EXPECT_EQ(serveRequest(r, "GET", "/early").status, 200);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(serveRequest(r, "GET", "/late").status, 200);
  EXPECT_EQ(late, 1);
}

TEST(Router, ErrorsGoToTheErrorHandlerWithTheirStatus) {
  Router r;
  r.set_error_handler(jsonAPIErrorHandler);
  // A plain core::Error has no HTTP status, so the reply is 500, even though the code at the end
  // of its text was declared with 409 above. The message field carries that code and
  // technicalDetail the full text.
  r.root().get("/plain", {[](Ctx&) { throw core::Error("items: nameExists"); }});
  // Wrapping adds a prefix to the text but must not lose the status of the inner HttpError.
  r.root().get("/wrapped", {[](Ctx&) { throw core::wrapf(HttpError(409, "conflict"), "outer: "); }});
  r.root().get("/late-error", {[](Ctx& c) {
                 // Sets a header and a complete 200 reply before failing, to show what survives
                 // the error.
                 c.res().set_header("X-Kept", "1");
                 c.json(200, {{"partial", true}});
                 throw core::Error("recordLocked");
               }});

  auto plain = serveRequest(r, "GET", "/plain");
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(body(plain),
            (nlohmann::json{{"status", "error"}, {"message", "nameExists"}, {"technicalDetail", "items: nameExists"}}));
  auto wrapped = serveRequest(r, "GET", "/wrapped");
  EXPECT_EQ(wrapped.status, 409);
  EXPECT_EQ(body(wrapped)["technicalDetail"], "outer: conflict");
  auto late = serveRequest(r, "GET", "/late-error");
  EXPECT_EQ(late.status, 500);
  // The partial body and the 200 are replaced altogether. The error text is the bare code here,
  // and the expected reply has no technicalDetail.
  EXPECT_EQ(body(late), (nlohmann::json{{"status", "error"}, {"message", "recordLocked"}}));
  // Headers set before the failure stay on the error reply.
  EXPECT_EQ(late.header("X-Kept"), "1");
}

TEST(Ctx, QueryHeadersAndReplies) {
  Request req;
  // Mixes the awkward forms: in c, %41 decodes to "A" while %zz and the cut-off %2 stay as
  // written; "flag" has no equals sign and reads as empty; and the name n%61me is decoded to
  // "name".
  req.query = "a=1&b=x+y&c=%41%zz%2&empty=&flag&a=2&&n%61me=v%20w";
  req.headers = {{"X-Thing", "one"}, {"x-thing", "two"}};
  struct Case {
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {"a", "1"},   {"b", "x y"},    {"c", "A%zz%2"},           {"empty", ""},
      {"flag", ""}, {"name", "v w"}, {"missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(req.query_param(c.name), c.value) << c.name;
  // Seven pairs: a, b, c, empty, flag, the second a, and name. The empty piece between the two
  // ampersands is skipped, and duplicates are kept.
  EXPECT_EQ(req.query_params().size(), 7u);
  // With duplicate fields, the first value is returned.
  EXPECT_EQ(req.header("X-THING"), "one");
  EXPECT_TRUE(req.has_header("x-Thing"));
  EXPECT_FALSE(req.has_header("y"));

  Response res;
  Ctx c(req, res);
  res.add_header("Vary", "a");
  res.add_header("vary", "b");
  // Replaces both fields added above, although each name is written in a different letter case.
  res.set_header("VARY", "c");
  EXPECT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.header("vary"), "c");
  // Invalid UTF-8 is replaced, not a failure.
  c.json(201, {{"t", std::string("a\xff")}});
  EXPECT_EQ(res.status, 201);
  // The stray byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(res.body, "{\"t\":\"a\xEF\xBF\xBD\"}");
  c.send(200, "hi", "text/plain");
  // The second reply overrides the type that json had set.
  EXPECT_EQ(res.header("content-type"), "text/plain");
}

// The trie must give exactly what a walk over the rows in registration order
// gives: the lowest-numbered matching row, whatever mix of literal and
// parameter segments.
TEST(Router, TrieAgreesWithRegistrationOrderScan) {
  // A fixed seed repeats the same rows and requests on every run with the same standard library,
  // so a failure can be reproduced.
  std::mt19937 rng(12345);
  const std::vector<std::string> words = {"a", "b", "items", "Post", "x"};
  // Yields 0 to n-1. n must be at least 1, since n - 1 would wrap around for 0.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  struct Row {
    std::string method;
    std::vector<std::string> segs;
  };
  std::vector<Row> rows;
  Router r;
  for (int i = 0; i < 1000; ++i) {
    Row row;
    // Two of three rows are GET on average; the rest are POST, so method mismatches occur as well.
    row.method = pick(3) ? "GET" : "POST";
    // One to four segments, each a parameter with a chance of one in four. With so few words, many
    // rows overlap, which is what puts the ordering rule to work.
    size_t n = 1 + pick(4);
    for (size_t s = 0; s < n; ++s)
      row.segs.push_back(pick(4) == 0 ? ":p" + std::to_string(s) : words[pick(words.size())]);
    std::string path;
    for (auto& s : row.segs) path += "/" + s;
    // The handler's name is the row's index, so the reply reveals exactly which row was chosen.
    r.root().add(row.method, path, {named(std::to_string(i))});
    rows.push_back(row);
  }
  auto lower = [](std::string s) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // may hold.
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  for (int t = 0; t < 3000; ++t) {
    std::string method = pick(3) ? "GET" : "POST";
    std::vector<std::string> segs;
    size_t n = 1 + pick(4);
    // "zz" is in no literal row, so only a parameter can match it.
    for (size_t s = 0; s < n; ++s) segs.push_back(pick(6) == 0 ? "zz" : words[pick(words.size())]);
    std::string path;
    // About half the segments are lower-cased, which changes just "Post" and so exercises matching
    // without regard to case.
    for (auto& s : segs) path += "/" + (pick(2) ? lower(s) : s);
    // The reference answer: the index of the first matching row, or -1 for none. The loop stops at
    // the first hit, which is the rule the router must reproduce.
    int expect = -1;
    for (size_t i = 0; i < rows.size() && expect < 0; ++i) {
      if (rows[i].method != method || rows[i].segs.size() != segs.size()) continue;
      bool ok = true;
      for (size_t s = 0; s < segs.size() && ok; ++s) {
        // A parameter accepts any segment here; the generated ones are never empty, so the rule
        // about empty segments does not come into play.
        ok = rows[i].segs[s][0] == ':' || lower(rows[i].segs[s]) == lower(segs[s]);
      }
      if (ok) expect = static_cast<int>(i);
    }
    auto res = serveRequest(r, method, path);
    if (expect < 0) {
      // Without a match the reply may be 404, or 405 when a row for the other method fits, so the
      // test rules out just 200.
      EXPECT_NE(res.status, 200) << path;
    } else {
      ASSERT_EQ(res.status, 200) << path;
      EXPECT_EQ(body(res)["h"], std::to_string(expect)) << method << " " << path;
    }
  }
}

}  // namespace
}  // namespace qorvan::http

// The list helpers over a real request and response.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "http/lists/list_query.hpp"
#include "http/lists/report_pager.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

using nlohmann::json;
using namespace qorvan::http;

namespace {

struct Exchange {
  Request req;
  Response res;
  // Declared after req and res because members are initialised in that order and ctx is built from
  // both. What a helper writes through ctx is read back from res.
  Ctx ctx{req, res};
  // The query is given still percent-encoded, so decoding is part of what the tests exercise.
  explicit Exchange(std::string query) {
    req.method = "GET";
    req.path = "/api/v1/things";
    req.query = std::move(query);
    req.target = req.path + "?" + req.query;
  }
};

// Both + and %20 decode to a blank and %2B to a real plus sign. So page=%2B3 arrives as "+3" and
// reads as 3, while page=+3 arrives as " 3" and falls back to 1. Text fields are trimmed after
// decoding, which removes the no-break space that %C2%A0 leaves at the end of the search.
TEST(ListsCtx, ParsesTheDecodedQuery) {
  struct Case {
    const char* query;
    int64_t page, pageSize;
    bool all;
    const char* search;
    const char* sortBy;
    const char* sortDir;
  } cases[] = {
      {"", 1, 50, false, "", "", "asc"},
      {"search=+Acme%20%20Ltd%C2%A0&sortBy=%20docDate&sortDir=+DESC+", 1, 50, false, "Acme  Ltd", "docDate", "desc"},
      {"search=%20&q=abc&all=+yes+", 1, 50, true, "abc", "", "asc"},
      {"page=%2B3&pageSize=20000", 3, 10000, false, "", "", "asc"},
      {"page=+3&pageSize=%2010", 1, 50, false, "", "", "asc"},  // '+' decodes to a blank: no trim
      {"page=9223372036854775807&all=on", 9223372036854775807LL, 50, false, "", "", "asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Exchange ex(c.query);
    ListQuery q = parseListQuery(ex.ctx);
    EXPECT_EQ(q.Page, c.page);
    EXPECT_EQ(q.PageSize, c.pageSize);
    EXPECT_EQ(q.All, c.all);
    EXPECT_EQ(q.Search, c.search);
    EXPECT_EQ(q.SortBy, c.sortBy);
    EXPECT_EQ(q.SortDir, c.sortDir);
  }
}

json rows(int n) {
  json a = json::array();
  for (int i = 1; i <= n; ++i) a.push_back({{"id", i}});
  return a;
}

// With all set, the default size of 50 gives way to the total, so pageSize is 3.
TEST(ListsCtx, ListJSONWritesTheReply) {
  Exchange ex("all=TRUE&search=%20x%20");
  ListQuery q = parseListQuery(ex.ctx);
  listJSON(ex.ctx, rows(3), 3, q);
  EXPECT_EQ(ex.res.status_or_200(), 200);
  EXPECT_EQ(ex.res.header("Content-Type"), "application/json");
  json b = json::parse(ex.res.body);
  EXPECT_EQ(b["page"], 1);
  EXPECT_EQ(b["pageSize"], 3);
  EXPECT_EQ(b["totalCount"], 3);
  EXPECT_EQ(b["search"], "x");
  EXPECT_EQ(b["all"], true);
  EXPECT_EQ(b["items"], rows(3));
}

// Both helpers have to refuse alike, but they learn the total differently. listJSON is told it, so
// an empty array with 10001 is enough; pageReportItems takes no total and counts its rows, so
// 10001 of them are built.
TEST(ListsCtx, AllOver10000GivesAllTooLarge) {
  const json want = {{"status", "error"}, {"message", "allTooLarge"}};
  {
    Exchange ex("all=TRUE");
    listJSON(ex.ctx, json::array(), 10001, parseListQuery(ex.ctx));
    EXPECT_EQ(ex.res.status, 400);
    EXPECT_EQ(ex.res.header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(ex.res.body), want);
  }
  {
    Exchange ex("all=TRUE");
    std::vector<json> many(10001, json::object());
    pageReportItems(ex.ctx, many, json{{"total", 1}}, parseListQuery(ex.ctx));
    EXPECT_EQ(ex.res.status, 400);
    EXPECT_EQ(json::parse(ex.res.body), want);
  }
}

TEST(ListsCtx, PageReportItemsWritesPageAndSummary) {
  Exchange ex("page=3&pageSize=50");
  std::vector<json> given;
  for (int i = 1; i <= 120; ++i) given.push_back({{"id", i}});
  pageReportItems(ex.ctx, given, json{{"netTotal", 7}}, parseListQuery(ex.ctx));
  EXPECT_EQ(ex.res.status_or_200(), 200);
  json b = json::parse(ex.res.body);
  // Page 3 of 50 skips 100 of the 120 rows and leaves ids 101 to 120. The size is asserted before
  // index 19 is read, because the JSON library does not check the bounds of an array index.
  ASSERT_EQ(b["items"].size(), 20u);
  EXPECT_EQ(b["items"][0]["id"], 101);
  EXPECT_EQ(b["items"][19]["id"], 120);
  EXPECT_EQ(b["summary"], (json{{"netTotal", 7}}));
  EXPECT_EQ(b["totalCount"], 120);
}

}  // namespace

namespace {

// Through the real router: a list row parses its query and answers with
// listJSON.
TEST(ListsRouter, ListRowAnswers) {
  Router router;
  // The search text picks the total, so one route gives both outcomes: "many" makes it 10001,
  // which is refused when all is set, and other text makes it 2.
  router.group("/api/v1").get("/things", {[](Ctx& c) {
                                ListQuery q = parseListQuery(c);
                                int64_t total = q.Search == "many" ? 10001 : 2;
                                // Both rows are sent whatever page is asked for: listJSON writes
                                // the items it is handed and does no paging. That is why ids 1 and
                                // 2 are expected on page 9223372036854775807.
                                listJSON(c, json::array({{{"id", 1}}, {{"id", 2}}}), total, q);
                              }});
  struct Case {
    const char* query;
    int status;
    json want;
  } cases[] = {
      {"all=TRUE&search=many", 400, {{"status", "error"}, {"message", "allTooLarge"}}},
      {"pageSize=20000&page=9223372036854775807&sortDir=DESC&q=+few+",
       200,
       {{"status", "ok"},
        {"items", json::array({{{"id", 1}}, {{"id", 2}}})},
        {"page", 9223372036854775807LL},
        {"pageSize", 10000},
        {"totalCount", 2},
        {"search", "few"},
        {"sortBy", ""},
        {"sortDir", "desc"},
        {"all", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Exchange ex(c.query);
    // The parsed query is not looked at here, so a parameter lost between router and handler shows
    // up as a wrong value in the body.
    router.serve(ex.req, ex.res, qorvan::core::Context::background());
    EXPECT_EQ(ex.res.status_or_200(), c.status);
    EXPECT_EQ(json::parse(ex.res.body), c.want);
  }
}

}  // namespace

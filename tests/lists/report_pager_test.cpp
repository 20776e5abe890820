/*
 * Checks how reportReply cuts one page out of a complete set of report rows and adds the caller's
 * summary. The rows go in whole, their number becomes totalCount, and the query decides which
 * slice is written; the tests parse the body back and mostly compare ids. The row and summary
 * types share a named namespace with their to_json functions, because the JSON library finds those
 * by argument-dependent lookup.
 */
#include "http/lists/report_pager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <limits>
#include <string>
#include <vector>

using nlohmann::json;
using qorvan::http::ListQuery;
using qorvan::http::reportReply;

namespace pagertest {

struct Row {
  int64_t id;
  std::string txt;
};
void to_json(json& j, const Row& r) { j = json{{"id", r.id}, {"txt", r.txt}}; }

struct Summary {
  int64_t total;
};
void to_json(json& j, const Summary& s) { j = json{{"total", s.total}}; }

}  // namespace pagertest

namespace {

using pagertest::Row;
using pagertest::Summary;

std::vector<Row> rows(int n) {
  std::vector<Row> v;
  for (int i = 1; i <= n; ++i) v.push_back({i, "r" + std::to_string(i)});
  return v;
}

ListQuery query(int64_t page, int64_t size, bool all = false) {
  ListQuery q;
  q.Page = page;
  q.PageSize = size;
  q.All = all;
  return q;
}

std::vector<int64_t> ids(const json& items) {
  std::vector<int64_t> v;
  for (const auto& it : items) v.push_back(it["id"].get<int64_t>());
  return v;
}

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A page starts at (page - 1) * size and ends at the last row at the latest. Page 3 of 50 over 120
// rows starts at 100 and gives ids 101 to 120; page 4 would start at 150, so it is empty but still
// answers 200 and echoes page 4. The cases with kMax would overflow a plain multiplication. With
// all set the size is the number of rows, at least 1, hence size 1 for noRowsAll.
TEST(PageReportItems, CutsThePage) {
  struct Case {
    const char* name;
    int rows;
    ListQuery q;
    int64_t wantPage, wantSize;
    std::vector<int64_t> wantIds;
  } cases[] = {
      {"noRows", 0, query(2, 10), 2, 10, {}},
      {"noRowsAll", 0, query(2, 10, true), 1, 1, {}},
      {"firstPage", 120, query(1, 50), 1, 50, range(1, 50)},
      {"lastPartial", 120, query(3, 50), 3, 50, range(101, 120)},
      {"beyondLast", 120, query(4, 50), 4, 50, {}},
      {"int64MaxPage", 120, query(kMax, 50), kMax, 50, {}},
      {"int64MaxPageSizeOne", 120, query(kMax, 1), kMax, 1, {}},
      {"int64MaxBoth", 120, query(kMax, kMax), kMax, kMax, {}},
      {"hugeSizeFirstPage", 120, query(1, kMax), 1, kMax, range(1, 120)},
      {"pageZeroCountsAsOne", 120, query(0, 10), 1, 10, range(1, 10)},
      {"allIgnoresPaging", 120, query(3, 10, true), 1, 120, range(1, 120)},
      {"all10000", 10000, query(1, 50, true), 1, 10000, range(1, 10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reportReply(rows(c.rows), Summary{42}, c.q);
    ASSERT_EQ(r.status, 200);
    json b = json::parse(r.body);
    EXPECT_EQ(b["status"], "ok");
    EXPECT_TRUE(b["items"].is_array());
    EXPECT_EQ(ids(b["items"]), c.wantIds);
    EXPECT_EQ(b["totalCount"], c.rows);
    EXPECT_EQ(b["page"], c.wantPage);
    EXPECT_EQ(b["pageSize"], c.wantSize);
    EXPECT_EQ(b["summary"], (json{{"total", 42}}));
    EXPECT_EQ(b["all"], c.q.All);
  }
}

// One row more than the all10000 case above. The error body holds no summary.
TEST(PageReportItems, AllOver10000IsRefused) {
  auto r = reportReply(rows(10001), Summary{1}, query(1, 50, true));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body), (json{{"status", "error"}, {"message", "allTooLarge"}}));
}

// The pager keeps the given order and the given summary: it neither sorts
// nor totals, whatever the query asks for.
TEST(PageReportItems, NeitherSortsNorTotals) {
  // The ids are out of order so that sorting would show: the first three as given are 5, 1, 3,
  // sorted they would be 1, 2, 3. No row holds "zzz", yet totalCount stays 4; search and sort are
  // merely echoed.
  std::vector<Row> given = {{5, "e"}, {1, "a"}, {3, "c"}, {2, "b"}};
  ListQuery q = query(1, 3);
  q.SortBy = "id";
  q.SortDir = "asc";
  q.Search = "zzz";
  json summary = {{"netTotal", 999.5}, {"note", "as given"}};
  json b = json::parse(reportReply(given, summary, q).body);
  EXPECT_EQ(ids(b["items"]), (std::vector<int64_t>{5, 1, 3}));
  EXPECT_EQ(b["items"][0], (json{{"id", 5}, {"txt", "e"}}));
  EXPECT_EQ(b["summary"], summary);
  EXPECT_EQ(b["totalCount"], 4);
  EXPECT_EQ(b["search"], "zzz");
  EXPECT_EQ(b["sortBy"], "id");
  EXPECT_EQ(b["sortDir"], "asc");
}

TEST(PageReportItems, JsonRowsAndOtherRanges) {
  // Rows may be ready-made JSON as well as a type with to_json. Page 2 of size 2 skips two of the
  // three and leaves id 3.
  std::vector<json> jrows = {{{"id", 1}}, {{"id", 2}}, {{"id", 3}}};
  json b = json::parse(reportReply(jrows, json::object(), query(2, 2)).body);
  EXPECT_EQ(ids(b["items"]), (std::vector<int64_t>{3}));
  EXPECT_EQ(b["summary"], json::object());

  std::deque<Row> drows = {{7, "x"}, {8, "y"}};
  b = json::parse(reportReply(drows, json(nullptr), query(1, 1)).body);
  EXPECT_EQ(ids(b["items"]), (std::vector<int64_t>{7}));
  // This check is needed before the next one: indexing a missing key on a non-const json inserts a
  // null, so is_null alone would pass without a summary.
  EXPECT_TRUE(b.contains("summary"));
  EXPECT_TRUE(b["summary"].is_null());
}

}  // namespace

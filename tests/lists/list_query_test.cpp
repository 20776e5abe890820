/*
 * Checks how raw query parameters become a ListQuery and how a ListQuery plus rows becomes a JSON
 * list reply, with no request or router involved. Parsing is table driven: a small builder takes
 * the expected defaults, changes one field, and a single parameterised test compares six fields,
 * so a parameter that leaks into another field fails too. The later tests hand ListQuery values
 * straight to listOffset, listReply and ListReplyText, and so also reach values the parser does
 * not return, such as page 0, which it turns into 1.
 */
#include "http/lists/list_query.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

using qorvan::http::ListQuery;
using qorvan::http::listOffset;
using qorvan::http::listReply;
using qorvan::http::parseListQuery;
using qorvan::http::QueryParams;
using nlohmann::json;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The name becomes the last part of the test's name, so it has to consist of letters, digits or
// underscores and be unique within its suite. The fields after params are the expected result.
struct ParseCase {
  const char* name;
  QueryParams params;
  int64_t page;
  int64_t pageSize;
  bool all;
  std::string search;
  std::string sortBy;
  std::string sortDir;
};

class ParseListQuery : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseListQuery, Reads) {
  const ParseCase& c = GetParam();
  ListQuery q = parseListQuery(c.params);
  EXPECT_EQ(q.Page, c.page);
  EXPECT_EQ(q.PageSize, c.pageSize);
  EXPECT_EQ(q.All, c.all);
  EXPECT_EQ(q.Search, c.search);
  EXPECT_EQ(q.SortBy, c.sortBy);
  EXPECT_EQ(q.SortDir, c.sortDir);
}

// The expected values are those of a request without usable parameters: page 1, 50 rows, all off,
// no search or sort column, direction asc. The builders below start from here and overwrite one
// field.
ParseCase D(const char* name, QueryParams p) { return {name, std::move(p), 1, 50, false, "", "", "asc"}; }
ParseCase Page(const char* name, const char* v, int64_t want) {
  auto c = D(name, {{"page", v}});
  c.page = want;
  return c;
}
ParseCase Size(const char* name, const char* v, int64_t want) {
  auto c = D(name, {{"pageSize", v}});
  c.pageSize = want;
  return c;
}
ParseCase All(const char* name, const char* v, bool want) {
  auto c = D(name, {{"all", v}});
  c.all = want;
  return c;
}
ParseCase Search(const char* name, QueryParams p, const char* want) {
  auto c = D(name, std::move(p));
  c.search = want;
  return c;
}
ParseCase Dir(const char* name, const char* v, const char* want) {
  auto c = D(name, {{"sortDir", v}});
  c.sortDir = want;
  return c;
}
ParseCase SortBy(const char* name, const char* v, const char* want) {
  auto c = D(name, {{"sortBy", v}});
  c.sortBy = want;
  return c;
}

// A parameter that is present but empty counts as absent: page= gives 1 and pageSize= gives 50,
// with no error.
INSTANTIATE_TEST_SUITE_P(Defaults, ParseListQuery,
                         ::testing::Values(D("none", {}), D("unrelated", {{"foo", "bar"}}),
                                           D("emptyValues",
                                             {{"page", ""}, {"pageSize", ""}, {"all", ""}, {"sortDir", ""}})),
                         [](const auto& i) { return std::string(i.param.name); });

// The whole text has to read as an int64, at most one sign included; otherwise, or below 1, the
// page is 1. Nothing is clamped: 9223372036854775807 is kept, but one more does not fit and gives
// 1, not the maximum. The number is read untrimmed, so a blank on either side spoils it.
INSTANTIATE_TEST_SUITE_P(
    PageNumber, ParseListQuery,
    ::testing::Values(Page("zero", "0", 1), Page("negative", "-2", 1), Page("word", "x", 1),
                      Page("leadingBlank", " 3", 1), Page("trailingBlank", "3 ", 1), Page("plus", "+3", 3),
                      Page("plain", "7", 7), Page("leadingZeros", "007", 7), Page("minusZero", "-0", 1),
                      Page("signOnly", "+", 1), Page("doubleSign", "+-3", 1), Page("decimal", "3.0", 1),
                      Page("hex", "0x10", 1), Page("underscore", "1_000", 1),
                      Page("int64Max", "9223372036854775807", kMax), Page("beyondInt64", "9223372036854775808", 1),
                      Page("int64Min", "-9223372036854775808", 1), Page("farBeyond", "99999999999999999999999", 1),
                      Page("fullWidthDigit", "\xEF\xBC\x93", 1)),
    [](const auto& i) { return std::string(i.param.name); });

// Too large and unreadable part ways here. 20000 and the int64 maximum read as numbers and are cut
// to 10000, while 9223372036854775808 does not fit an int64 and so gives the default 50. Zero and
// negative sizes also give 50, not 1.
INSTANTIATE_TEST_SUITE_P(PageSize, ParseListQuery,
                         ::testing::Values(Size("cutTo10000", "20000", 10000), Size("exactly10000", "10000", 10000),
                                           Size("just10001", "10001", 10000),
                                           Size("int64Max", "9223372036854775807", 10000),
                                           Size("beyondInt64", "9223372036854775808", 50), Size("zero", "0", 50),
                                           Size("negative", "-5", 50), Size("word", "abc", 50),
                                           Size("leadingBlank", " 20", 50), Size("plus", "+20", 20),
                                           Size("one", "1", 1)),
                         [](const auto& i) { return std::string(i.param.name); });

// The words 1, true and yes count in any letter case once white space is trimmed at both ends. The
// trim knows Unicode: C2 A0 is a no-break space and E3 80 80 an ideographic space. Blanks inside a
// word stay, so "t rue" is false.
INSTANTIATE_TEST_SUITE_P(AllFlag, ParseListQuery,
                         ::testing::Values(All("upperTRUE", "TRUE", true), All("yesWithBlanks", "  yes\t", true),
                                           All("one", "1", true), All("trueLower", "true", true),
                                           All("yesNbsp", "\xC2\xA0Yes\xE3\x80\x80", true), All("on", "on", false),
                                           All("two", "2", false), All("no", "no", false), All("y", "y", false),
                                           All("trueDot", "true.", false), All("innerBlank", "t rue", false)),
                         [](const auto& i) { return std::string(i.param.name); });

// q fills in when search is absent or trims to nothing, whichever comes first in the list. In
// qWhenSearchBlank, E2 80 83 is an em space, so search ends up empty and q is used, itself trimmed
// to "abc". The trim works on whole UTF-8 characters and stops at a byte that forms none.
INSTANTIATE_TEST_SUITE_P(
    SearchText, ParseListQuery,
    ::testing::Values(Search("qWhenSearchAbsent", {{"q", "abc"}}, "abc"),
                      Search("qWhenSearchEmpty", {{"search", ""}, {"q", "abc"}}, "abc"),
                      Search("qWhenSearchBlank", {{"search", " \t\xE2\x80\x83"}, {"q", " abc "}}, "abc"),
                      Search("searchWins", {{"q", "abc"}, {"search", "def"}}, "def"),
                      Search("caseAndInnerSpacesKept", {{"search", "  Acme  Ltd\n"}}, "Acme  Ltd"),
                      Search("unicodeSpacesTrimmed", {{"search", "\xE1\x9A\x80x y\xE2\x80\xA8\xC2\x85"}}, "x y"),
                      // U+200B and U+FEFF are not white space.
                      Search("zeroWidthKept", {{"search", "\xE2\x80\x8Bx\xEF\xBB\xBF"}}, "\xE2\x80\x8Bx\xEF\xBB\xBF"),
                      Search("invalidByteStopsTrim", {{"search", " \xFF "}}, "\xFF"),
                      // A lone lead byte before an NBSP: only the NBSP is white space.
                      Search("brokenLeadBeforeNbsp", {{"search", "a\xE2\xC2\xA0"}}, "a\xE2"),
                      Search("firstOccurrence", {{"search", "one"}, {"search", "two"}}, "one")),
    [](const auto& i) { return std::string(i.param.name); });

// The direction is trimmed and compared without case, and a word other than desc gives asc instead
// of an error. The column name is just trimmed, so checking it against real columns is not part of
// parsing. The nbspDesc literal is split because a hex escape takes in every hex digit that
// follows: the D and e of Desc would join \xA0.
INSTANTIATE_TEST_SUITE_P(Sorting, ParseListQuery,
                         ::testing::Values(Dir("upperDESC", "DESC", "desc"), Dir("descBlanks", " desc\t", "desc"),
                                           Dir("nbspDesc",
                                               "\xC2\xA0"
                                               "Desc",
                                               "desc"),
                                           Dir("down", "down", "asc"), Dir("ascending", "ascending", "asc"),
                                           Dir("upperASC", "ASC", "asc"),
                                           SortBy("trimmedCaseKept", "  docDate ", "docDate"),
                                           SortBy("notValidated", "no such;key", "no such;key")),
                         [](const auto& i) { return std::string(i.param.name); });

// The first of several equal keys is binding even when it is unreadable: the 9 is not used in
// place of the x.
TEST(ParseListQueryFirstOccurrence, PageAndSize) {
  ListQuery q = parseListQuery(QueryParams{{"page", "2"}, {"page", "3"}, {"pageSize", "x"}, {"pageSize", "9"}});
  EXPECT_EQ(q.Page, 2);
  EXPECT_EQ(q.PageSize, 50);  // the first pageSize does not read
}

// The offset is (page - 1) * size, held at the int64 maximum, and page 0 counts as page 1. Page 3
// of 50 gives 2 * 50 = 100. Page kMax / 2 with size 3 would come to about 1.38e19, above the
// maximum of about 9.22e18, so kMax is expected. Page 2 of size kMax reaches kMax exactly.
TEST(ListOffset, NeverOverflows) {
  struct Case {
    int64_t page, size, want;
  } cases[] = {
      {1, 50, 0},          {3, 50, 100},        {0, 50, 0},      {kMax, 1, kMax - 1},
      {kMax, 10000, kMax}, {kMax / 2, 3, kMax}, {2, kMax, kMax},
  };
  for (const auto& c : cases) {
    ListQuery q;
    q.Page = c.page;
    q.PageSize = c.size;
    EXPECT_EQ(listOffset(q), c.want) << c.page << " x " << c.size;
  }
}

// --- list reply --------------------------------------------------------------

json rows(int n) {
  // Starting from json::array() makes rows(0) an empty array; a default json would be null.
  json a = json::array();
  for (int i = 1; i <= n; ++i) a.push_back({{"id", i}, {"txt", "row " + std::to_string(i)}});
  return a;
}

ListQuery query(int64_t page, int64_t size, bool all) {
  ListQuery q;
  q.Page = page;
  q.PageSize = size;
  q.All = all;
  return q;
}

// The refusal goes by the total, 10001, not by the three rows handed over. Comparing the whole
// object shows that no items or paging keys come with the error.
TEST(ListReply, AllTooLargeHasExactlyStatusAndMessage) {
  auto r = listReply(rows(3), 10001, query(1, 50, true));
  EXPECT_EQ(r.status, 400);
  json body = json::parse(r.body);
  EXPECT_EQ(body, (json{{"status", "error"}, {"message", "allTooLarge"}}));
}

// With all set, the query's page 5 and size 20 are ignored: the page is 1 and the size is the
// total, but at least 1. Totals 0 and -3 therefore both give size 1, while totalCount still shows
// -3. 10000 is the largest total that passes.
TEST(ListReply, AllUsesPageOneAndTotalAsPageSize) {
  struct Case {
    int64_t total;
    int items;
    int64_t wantSize;
  } cases[] = {{0, 0, 1}, {-3, 0, 1}, {7, 7, 7}, {10000, 10000, 10000}};
  for (const auto& c : cases) {
    auto r = listReply(rows(c.items), c.total, query(5, 20, true));
    ASSERT_EQ(r.status, 200) << c.total;
    json b = json::parse(r.body);
    EXPECT_EQ(b["page"], 1) << c.total;
    EXPECT_EQ(b["pageSize"], c.wantSize) << c.total;
    EXPECT_EQ(b["totalCount"], c.total);
    EXPECT_EQ(b["items"].size(), static_cast<size_t>(c.items));
    EXPECT_TRUE(b["items"].is_array());
    EXPECT_EQ(b["all"], true);
  }
}

// The items keep the order 3, 1, 2, and a page far beyond the total is echoed unchanged. It has to
// stay an integer all the way, since a double would round 9223372036854775807 up by one. The
// whole-object comparison also fails on an extra key.
TEST(ListReply, WritesItemsAsGivenAndEchoesTheQuery) {
  ListQuery q = query(9223372036854775807LL, 10000, false);
  q.Search = "Acme  Ltd";
  q.SortBy = "docDate";
  q.SortDir = "desc";
  json items = json::array({{{"id", 3}}, {{"id", 1}}, {{"id", 2}}});
  auto r = listReply(items, 123456, q);
  ASSERT_EQ(r.status, 200);
  json b = json::parse(r.body);
  EXPECT_EQ(b, (json{{"status", "ok"},
                     {"items", items},
                     {"page", 9223372036854775807LL},
                     {"pageSize", 10000},
                     {"totalCount", 123456},
                     {"search", "Acme  Ltd"},
                     {"sortBy", "docDate"},
                     {"sortDir", "desc"},
                     {"all", false}}));
}

TEST(ListReply, NoItemsIsAnEmptyArray) {
  // A default json is null, and it has to be written as [] just like the empty array.
  for (json none : {json(), json::array()}) {
    json b = json::parse(listReply(none, 0, ListQuery{}).body);
    EXPECT_EQ(b["items"], json::array());
  }
}

// FF cannot occur in UTF-8 and C3 lacks its second byte. The JSON library's dump throws on such
// bytes by default, but here each has to come out as U+FFFD, the bytes EF BF BD, with status 200.
TEST(ListReply, InvalidUTF8IsReplacedNotFatal) {
  ListQuery q;
  q.Search = "a\xFFz";
  json items = json::array({{{"txt", std::string("b\xC3")}}});
  auto r = listReply(items, 1, q);
  ASSERT_EQ(r.status, 200);
  json b = json::parse(r.body);
  EXPECT_EQ(b["search"], "a\xEF\xBF\xBDz");
  EXPECT_EQ(b["items"][0]["txt"], "b\xEF\xBF\xBD");
}

// The text itself is compared because a parsed object would hide the order of the keys. Both the
// search and the all flag are set in the query, so their absence from the text shows that they are
// left out and not merely empty.
TEST(ListReplyText, WithoutSearchWritesTheKeysInOrderAndNoSearchOrAll) {
  ListQuery q = query(2, 25, true);
  q.Search = "ignored";
  q.SortBy = "formType";
  q.SortDir = "desc";
  qorvan::http::ListReplyText text;
  text.add(nlohmann::ordered_json{{"id", 4}, {"name", "Main"}});
  text.add(nlohmann::ordered_json{{"id", 2}, {"name", "Safe"}});
  EXPECT_EQ(text.finishWithoutSearch(2, 25, 27, q),
            R"({"status":"ok","items":[{"id":4,"name":"Main"},{"id":2,"name":"Safe"}],"page":2,"pageSize":25,)"
            R"("totalCount":27,"sortBy":"formType","sortDir":"desc"})");
  // Finishing without a single add still has to give valid JSON with an empty array.
  qorvan::http::ListReplyText empty;
  EXPECT_EQ(json::parse(empty.finishWithoutSearch(1, 1, 0, ListQuery{}))["items"], json::array());
}

}  // namespace

/*
 * Exercises the /pos/campaigns routes: create, update, delete, the suggested code and the list in
 * its two forms. The create and made helpers post a body as the supervisor, and allCatalog builds
 * one that already meets the scope rule, so a case differs only in the field it is about.
 * Campaigns made in a test stay in its database, which is why codes within a test must differ
 * unless the clash is the point. Dates that must lie around today come from noonUTC.
 */
#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <functional>

#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// A day's noon in UTC, days from today (whatever the machine's zone, the
// same local date).
std::string noonUTC(int days) {
  // Days may be negative: on 2026-05-01 in UTC, -1 gives 2026-04-30T12:00:00Z. The time of day is
  // dropped by the fixed text in the format below.
  const std::time_t t = std::time(nullptr) + days * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%d}T12:00:00Z", tm);
}

class PosCampaignsHttp : public testsupport::PosHttp {
 public:
  // Answers the whole reply, for tests that expect a refusal; made is for those that need the
  // campaign itself.
  testsupport::Reply create(const json& body, const std::string& tok = "") {
    return as(tok.empty() ? supervisor : tok, "POST", "/pos/campaigns", body);
  }
  // Creates and answers the item.
  json made(const json& body) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failed create the test therefore goes on.
    auto r = create(body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"];
  }
  // The body is taken by value and filled up: code and appliesToAllCatalog are overwritten, while
  // a kind given by the caller is kept and Promo is used otherwise.
  static json allCatalog(const std::string& code, json more = json::object()) {
    more["code"] = code;
    if (!more.contains("kind")) more["kind"] = "Promo";
    more["appliesToAllCatalog"] = true;
    return more;
  }
};

TEST_F(PosCampaignsHttp, WritesAreNormalisedAndRefusedByTheirFirstFailingRule) {
  const std::string today = noonUTC(0);
  // Several cases stand in pairs on either side of a limit: percent 100 passes and 100.5 does not,
  // equal start and end dates pass and an end one second earlier does not. Hours 24 and -1 are
  // both refused. A refused case has no check, as there is no item to look at.
  struct Case {
    const char* name;
    json body;
    std::string want;  // "201" or "<status> <message>"
    std::function<void(const json&)> check = nullptr;
  } cases[] = {
      {"a happy hour in lower case",
       {{"code", "HH"}, {"kind", "happyhour"}, {"percent", 10}, {"appliesToAllCatalog", true}},
       "201",
       [](const json& i) {
         EXPECT_EQ(i["kind"], "HappyHour");
         // The body names only code, kind, percent and scope, so the hours, flags, start date and
         // branch checked here are what the route fills in.
         EXPECT_EQ(i["startHour"], 0);
         EXPECT_EQ(i["endHour"], 0);
         EXPECT_EQ(i["isActive"], true);
         EXPECT_EQ(i["exclusive"], false);
         EXPECT_EQ(i["percent"], 10);
         EXPECT_EQ(i["startDate"], "");
         EXPECT_TRUE(i["branchId"].is_null());
       }},
      {"mix and match without a group size", allCatalog("MM", {{"kind", "MixMatch"}, {"percent", 50}}), "201",
       [](const json& i) { EXPECT_EQ(i["buyQty"], 2); }},
      {"buy x get y without get", allCatalog("BX", {{"kind", "BXGY"}, {"buyQty", 2}}), "400 bxgyQtyRequired"},
      {"start hour 24", allCatalog("H24", {{"startHour", 24}}), "400 invalidHour"},
      {"end hour -1", allCatalog("H-1", {{"endHour", -1}}), "400 invalidHour"},
      {"percent 100", allCatalog("P100", {{"percent", 100}}), "201"},
      {"percent 100.5", allCatalog("P1005", {{"percent", 100.5}}), "400 invalidPercent"},
      {"negative amount", allCatalog("AM", {{"amount", -1}}), "400 invalidAmount"},
      {"an unknown kind", allCatalog("K", {{"kind", "Bundle"}}), "400 invalidCampaignKind"},
      {"no code", allCatalog("  "), "400 codeRequired"},
      {"start and end on one day", allCatalog("D1", {{"startDate", today}, {"endDate", today}}), "201",
       [&](const json& i) { EXPECT_EQ(i["startDate"], today); }},
      {"an end one second before the start",
       allCatalog("D2", {{"startDate", "2026-05-01T10:00:00Z"}, {"endDate", "2026-05-01T09:59:59Z"}}),
       "400 invalidDateRange"},
      {"a date with slashes", allCatalog("D3", {{"startDate", "2026/05/01"}}), "201"},
      {"a date that reads as none", allCatalog("D4", {{"endDate", "soon"}}), "400 invalidDate"},
      {"no scope", {{"code", "S1"}, {"kind", "Promo"}}, "400 campaignScopeRequired"},
      {"only branch 0", {{"code", "S2"}, {"kind", "Promo"}, {"branchId", 0}}, "400 campaignScopeRequired"},
      {"a branch alone",
       {{"code", "S3"}, {"kind", "Promo"}, {"branchId", branch}},
       "201",
       [&](const json& i) { EXPECT_EQ(i["branchId"], branch); }},
      {"item ids cut to 222",
       {{"code", "S4"}, {"kind", "Promo"}, {"itemIds", std::string(230, '7')}},
       "201",
       [](const json& i) { EXPECT_EQ(i["itemIds"].get<std::string>().size(), 222u); }},
      {"a text where a number goes", allCatalog("T", {{"percent", "ten"}}), "400 invalidBody"},
  };
  // Accepted campaigns pile up from case to case, so each case needs its own code; a repeated one
  // would answer codeExists instead of the rule under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = create(c.body);
    // ASSERT stops the test here, since the check below reads an item that a refusal does not
    // have.
    ASSERT_EQ(r.status == 201 ? "201" : refusal(r), c.want) << r.res.body;
    if (c.check) c.check(r.json()["item"]);
  }
}

TEST_F(PosCampaignsHttp, CodesStayUniqueAmongLiveCampaigns) {
  // With no campaign in the table the numbering starts at 001.
  EXPECT_EQ(as(supervisor, "GET", "/pos/campaigns/suggest-code").json()["code"], "PCM-001");
  const json x = made(allCatalog("X"));
  // The code is trimmed and compared without regard to case, so " x " clashes with X.
  EXPECT_EQ(refusal(create(allCatalog(" x "))), "400 codeExists");
  const std::string path = "/pos/campaigns/" + std::to_string(x["id"].get<int64_t>());
  // An update that keeps its own code must not clash with itself.
  auto kept = as(supervisor, "PUT", path, allCatalog("X", {{"percent", 5}}));
  ASSERT_EQ(kept.status, 200) << kept.res.body;
  EXPECT_EQ(kept.json()["item"]["percent"], 5);
  // An id that no campaign has is a 404, while 0 is refused as an id with a 400.
  EXPECT_EQ(refusal(as(supervisor, "PUT", "/pos/campaigns/999999", allCatalog("Y"))), "404 notFound");
  EXPECT_EQ(refusal(as(supervisor, "PUT", "/pos/campaigns/0", allCatalog("Y"))), "400 invalidId");

  EXPECT_EQ(as(supervisor, "DELETE", path).status, 200);
  // A deleted campaign is gone for the routes: neither a second delete nor an update finds it.
  EXPECT_EQ(refusal(as(supervisor, "DELETE", path)), "404 notFound");
  EXPECT_EQ(refusal(as(supervisor, "PUT", path, allCatalog("X"))), "404 notFound");
  // A deleted campaign's code is free again.
  EXPECT_EQ(create(allCatalog(" x ")).status, 201);
  // X and x carry no PCM number, so they do not move the suggestion.
  EXPECT_EQ(as(supervisor, "GET", "/pos/campaigns/suggest-code").json()["code"], "PCM-001");
  // The suggestion goes on from the number in use, 7 + 1 = 8, and does not go back to the free
  // 001.
  made(allCatalog("PCM-007"));
  EXPECT_EQ(as(supervisor, "GET", "/pos/campaigns/suggest-code").json()["code"], "PCM-008");
}

TEST_F(PosCampaignsHttp, OnlyOpsSettingsWritesCampaigns) {
  // Made by the supervisor, so that update and delete have a real target and are refused for the
  // right alone.
  const int64_t id = made(allCatalog("C"))["id"];
  const std::string path = "/pos/campaigns/" + std::to_string(id);
  const testsupport::RequestCase cases[] = {
      {"create", "POST", "/pos/campaigns", allCatalog("D").dump(), "403 forbiddenOperation"},
      {"update", "PUT", path, allCatalog("C").dump(), "403 forbiddenOperation"},
      {"delete", "DELETE", path, "", "403 forbiddenOperation"},
  };
  for (const auto& c : cases) {
    // Calls the router directly and so spells out the /api/v1 prefix, which paths given to as
    // leave off.
    EXPECT_EQ(refusal(testsupport::serve(*router, c.method, "/api/v1" + c.target, cashier, c.body)), c.want) << c.name;
  }
  // Reading them is not a write.
  EXPECT_EQ(as(cashier, "GET", "/pos/campaigns").status, 200);
  // Still exactly one live campaign: the refused create added none and the refused delete removed
  // none. IS DISTINCT FROM TRUE also counts a row whose flag is NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCampaign\" WHERE \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE"), 1);
}

// The table is created by hand before the first request, without columns for scope, group size or
// dates. The routes have to cope with it and with the row already in it.
TEST_F(PosCampaignsHttp, TheListAnswersTodaysCampaignsOrPagesOfAll) {
  // A table of an older version, with a campaign of no scope and no group size.
  exec(
      "CREATE TABLE \"posCampaign\" (\"posCampaignId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
      "\"posCampaignCode\" VARCHAR(222) NOT NULL, \"posCampaignKind\" VARCHAR(222) NOT NULL, "
      "\"posCampaignPercent\" DECIMAL(18,6) DEFAULT 0, \"posCampaignAmount\" DECIMAL(18,6) DEFAULT 0, "
      "\"posCampaignExclusive\" BOOLEAN DEFAULT FALSE, \"posCampaignStartHour\" INTEGER DEFAULT 0, "
      "\"posCampaignEndHour\" INTEGER DEFAULT 0, \"posCampaignIsActive\" BOOLEAN DEFAULT TRUE, "
      "\"posCampaignIsDeleted\" BOOLEAN DEFAULT FALSE, \"posCampaignUserId\" INTEGER, "
      "\"posCampaignDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
      "CONSTRAINT \"PK_posCampaign\" PRIMARY KEY (\"posCampaignId\"))");
  exec(
      "INSERT INTO \"posCampaign\" (\"posCampaignCode\", \"posCampaignKind\", \"posCampaignPercent\") "
      "VALUES ('OLD', 'MixMatch', 20)");
  auto first = as(cashier, "GET", "/pos/campaigns");
  ASSERT_EQ(first.status, 200) << first.res.body;
  ASSERT_EQ(first.json()["items"].size(), 1u);
  // A row from before there were scopes counts as valid for the whole catalog, and a MixMatch
  // without a group size gets 2, as on create.
  EXPECT_EQ(first.json()["items"][0]["appliesToAllCatalog"], true);
  EXPECT_EQ(first.json()["items"][0]["buyQty"], 2);

  // ENDED, LATER and OFF each miss today's list for one reason: an end yesterday, a start
  // tomorrow, the inactive flag. TODAY ends today and still belongs to it, so the end day is
  // included.
  made(allCatalog("ENDED", {{"endDate", noonUTC(-1)}}));
  made(allCatalog("LATER", {{"startDate", noonUTC(1)}}));
  made(allCatalog("OFF", {{"isActive", false}}));
  const json today = made(allCatalog("TODAY", {{"kind", "Loyalty"}, {"endDate", noonUTC(0)}}));
  // Keeps the order of the reply, so the comparisons below check the sorting as well.
  auto codes = [](const json& reply) {
    std::vector<std::string> out;
    for (const auto& i : reply["items"]) out.push_back(i["code"]);
    return out;
  };
  const json active = as(cashier, "GET", "/pos/campaigns").json();
  EXPECT_EQ(codes(active), (std::vector<std::string>{"OLD", "TODAY"}));
  EXPECT_FALSE(active.contains("page"));
  // "yes" does not switch to the list of all, while all=1 further down does; the reply stays the
  // plain one without paging fields.
  const json yes = as(cashier, "GET", "/pos/campaigns?all=yes").json();
  EXPECT_EQ(codes(yes), codes(active));
  EXPECT_FALSE(yes.contains("totalCount"));
  EXPECT_EQ(codes(as(cashier, "GET", "/pos/campaigns?kind=loyalty").json()), std::vector<std::string>{"TODAY"});
  EXPECT_EQ(refusal(as(cashier, "GET", "/pos/campaigns?kind=bundle")), "400 invalidCampaignKind");

  // includeInactive=1 gives the paged form, which also holds the ended and the future campaign,
  // hence 5 in total.
  const json paged = as(cashier, "GET", "/pos/campaigns?includeInactive=1&sortBy=code&sortDir=desc").json();
  EXPECT_EQ(codes(paged), (std::vector<std::string>{"TODAY", "OLD", "OFF", "LATER", "ENDED"}));
  EXPECT_EQ(paged["totalCount"], 5);
  EXPECT_EQ(paged["sortBy"], "code");
  EXPECT_EQ(paged["sortDir"], "desc");
  // An unknown sort key falls back to kind, and the reply names the key really used. Page 2 of
  // five campaigns at two a page holds the third and fourth.
  const json page2 = as(cashier, "GET", "/pos/campaigns?pageSize=2&page=2&sortBy=txt").json();
  EXPECT_EQ(page2["sortBy"], "kind");
  EXPECT_EQ(page2["items"].size(), 2u);
  // No campaign has "ode" in its code, so the search comes back empty; "ff" below finds OFF in any
  // case.
  EXPECT_EQ(codes(as(cashier, "GET", "/pos/campaigns?search=ode&isActive=0").json()), std::vector<std::string>{});
  EXPECT_EQ(codes(as(cashier, "GET", "/pos/campaigns?search=ff&isActive=false").json()),
            std::vector<std::string>{"OFF"});
  // From today on, only ENDED drops out; OLD has no end date and stays. Without sortBy the
  // campaigns come in the order they were made.
  EXPECT_EQ(codes(as(cashier, "GET", "/pos/campaigns?all=1&dateFrom=" + noonUTC(0)).json()),
            (std::vector<std::string>{"OLD", "LATER", "OFF", "TODAY"}));
  EXPECT_EQ(today["endDate"], noonUTC(0));
}

}  // namespace

// The party routes through the real route table and middleware, signed in
// on a fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class PartyHttp : public ts::SignedInHttp {};

TEST_F(PartyHttp, CreateReadUpdateDeleteAVendor) {
  auto r = send("POST", "/api/v1/accounts?type=1",
                {{"txt", "Vendor A"}, {"openingBalance", 100}, {"openingBalanceSide", "credit"}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json item = r.json()["item"];
  EXPECT_EQ(item["balance"], 100.0);
  EXPECT_EQ(item["createSubAccountCard"], true);
  EXPECT_EQ(item["accountCardTxt"], "Vendor A");
  const std::string path = "/api/v1/accounts/" + std::to_string(item["id"].get<int64_t>());

  auto got = get(path);
  ASSERT_EQ(got.status, 200) << got.res.body;
  EXPECT_EQ(got.json()["item"]["balance"], 100.0);
  EXPECT_EQ(got.json()["item"].size(), 81u);

  auto renamed = send("PUT", path, {{"txt", "Vendor A2"}, {"type", 2}});
  ASSERT_EQ(renamed.status, 200) << renamed.res.body;
  EXPECT_EQ(renamed.json()["item"]["type"], 1);
  EXPECT_EQ(renamed.json()["item"]["accountCardTxt"], "Vendor A2");

  EXPECT_EQ(refusal(call("DELETE", path)), "409 accountInUseJournal");
  auto plain = send("POST", "/api/v1/accounts?type=1", {{"txt", "Vendor B"}, {"code", "V-010"}});
  ASSERT_EQ(plain.status, 201) << plain.res.body;
  const std::string plainPath = "/api/v1/accounts/" + std::to_string(plain.json()["item"]["id"].get<int64_t>());
  ASSERT_EQ(call("DELETE", plainPath).status, 200);
  EXPECT_EQ(refusal(get(plainPath)), "404 notFound");
  EXPECT_EQ(send("POST", "/api/v1/accounts?type=1", {{"txt", "Vendor B"}, {"code", "V-010"}}).status, 201);

  auto listed = get("/api/v1/accounts?type=1&sortBy=txt");
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  EXPECT_EQ(listed.json()["type"], 1);
  EXPECT_EQ(listed.json()["totalCount"], 2);
  EXPECT_EQ(listed.json()["sortBy"], "txt");
  EXPECT_EQ(listed.json()["items"][0]["txt"], "Vendor A2");
}

// A customer's own card carries its name, so a name a chart card holds is
// refused alike on create and on rename, and nothing of the customer
// changes.
TEST_F(PartyHttp, ANameAChartCardHoldsIsRefusedOnCreateAndRename) {
  ASSERT_EQ(send("POST", "/api/v1/account-cards", {{"txt", "Main Safe"}, {"type", "detail"}}).status, 201);
  auto made = send("POST", "/api/v1/accounts?type=2", {{"txt", "Customer One"}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const std::string path = "/api/v1/accounts/" + std::to_string(made.json()["item"]["id"].get<int64_t>());
  const struct {
    const char* name;
    const char* method;
    std::string target;
    const char* txt;
  } cases[] = {
      {"create", "POST", "/api/v1/accounts?type=2", "Main Safe"},
      {"rename", "PUT", path, "Main Safe"},
      {"rename, other letter case", "PUT", path, "main safe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(send(c.method, c.target, {{"txt", c.txt}})), "409 nameExists") << c.name;
  }
  const json item = get(path).json()["item"];
  EXPECT_EQ(item["txt"], "Customer One");
  EXPECT_EQ(item["accountCardTxt"], "Customer One");
  auto renamed = send("PUT", path, {{"txt", "Customer Two"}});
  ASSERT_EQ(renamed.status, 200) << renamed.res.body;
  EXPECT_EQ(renamed.json()["item"]["accountCardTxt"], "Customer Two");
}

TEST_F(PartyHttp, TheTypeComesFromQueryAndBody) {
  struct Case {
    const char* target;
    json body;
    int wantType;  // -1: refused
    std::string want;
  } cases[] = {
      {"/api/v1/accounts?type=2", {{"txt", "P1"}, {"type", 6}}, 6, ""},
      {"/api/v1/accounts?type=9", {{"txt", "P2"}, {"type", 1}}, 1, ""},
      {"/api/v1/accounts?type=3", {{"txt", "P3"}, {"type", 12}}, 3, ""},
      {"/api/v1/accounts", {{"txt", "P4"}, {"type", 8}}, -1, "400 typeRequired"},
      {"/api/v1/accounts?type=x", {{"txt", "P5"}}, -1, "400 invalidType"},
  };
  for (const auto& c : cases) {
    auto r = send("POST", c.target, c.body);
    if (c.wantType < 0) {
      EXPECT_EQ(refusal(r), c.want) << c.target;
    } else {
      ASSERT_EQ(r.status, 201) << r.res.body;
      EXPECT_EQ(r.json()["item"]["type"], c.wantType) << c.target;
    }
  }
}

TEST_F(PartyHttp, RefusalsBeforeAndAfterTheDatabase) {
  expectRefusals({
      {"list without type", "GET", "/api/v1/accounts", "", "400 typeRequired"},
      {"suggest without type", "GET", "/api/v1/accounts/suggest-code", "", "400 invalidType"},
      {"bad id", "GET", "/api/v1/accounts/abc", "", "400 invalid id"},
      {"no party", "GET", "/api/v1/accounts/77", "", "404 notFound"},
      {"bad body", "POST", "/api/v1/accounts?type=1", R"({"txt": 5})", "400 invalid request body"},
      {"update without name", "PUT", "/api/v1/accounts/1", R"({"txt": " "})", "400 nameRequired"},
      {"delete nobody", "DELETE", "/api/v1/accounts/77", "", "404 notFound"},
  });
}

TEST_F(PartyHttp, SuggestionsAnswerFreeValues) {
  auto code = get("/api/v1/accounts/suggest-code?type=2");
  ASSERT_EQ(code.status, 200) << code.res.body;
  EXPECT_EQ(code.json()["code"], "C-001");
  auto barcode = get("/api/v1/accounts/suggest-barcode?excludeId=x");
  ASSERT_EQ(barcode.status, 200) << barcode.res.body;
  const std::string b = barcode.json()["barcode"];
  EXPECT_EQ(b.size(), 13u);
  auto none = get("/api/v1/accounts?type=2&all=1");
  ASSERT_EQ(none.status, 200) << none.res.body;
  EXPECT_EQ(none.json()["pageSize"], 1);
  EXPECT_TRUE(none.json()["items"].empty());
}

// The sort by code reads its pages down an index each way: the pages list
// every customer once in the order of a sort of every one (no code first
// ascending, last descending), and a first page reads its own customers.
TEST_F(PartyHttp, PagesByCodeAreThoseOfASortOfEveryCustomer) {
  ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
  inst.db()->exec(inst.ctx(),
                  "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 900) DO BEGIN INSERT INTO \"account\" "
                  "(\"accountTxt\", \"accountType\", \"accountCode\", \"accountIsDeleted\") VALUES ('Customer ' || :i, "
                  "IIF(MOD(:i, 8) = 0, 1, 2), IIF(MOD(:i, 10) = 0, NULL, 'C-' || LPAD(MOD(:i * 37, 1009), 4, '0')), "
                  "MOD(:i, 23) = 0); i = i + 1; END END");
  for (const std::string dir : {"asc", "desc"}) {
    std::vector<std::string> want, got;
    db::Rows r =
        inst.db()->query(inst.ctx(),
                         fmt::format("SELECT \"accountTxt\" FROM \"account\" WHERE \"accountType\" = 2 AND "
                                     "\"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountCode\" IS NOT NULL "
                                     "ORDER BY \"accountCode\" || '' {}",
                                     dir));
    while (r.next()) want.push_back(r.get_string(0));
    size_t uncoded = 0;
    for (int page = 1;; ++page) {
      const json j =
          get(fmt::format("/api/v1/accounts?type=2&sortBy=code&sortDir={}&pageSize=100&page={}", dir, page)).json();
      if (j["items"].empty()) break;
      for (const auto& it : j["items"]) {
        if (it["code"] == "") ++uncoded;
        else got.push_back(it["txt"]);
        // Customers without a code come first ascending, last descending.
        EXPECT_TRUE(it["code"] != "" || (dir == "asc" ? got.empty() : got.size() == want.size())) << it["txt"];
      }
    }
    EXPECT_EQ(got, want) << dir;
    EXPECT_EQ(uncoded, 65u) << dir;  // every tenth customer, less the vendors and the deleted
    const int64_t before = ts::recordReads(inst.db(), "account");
    EXPECT_EQ(get("/api/v1/accounts?type=2&sortBy=code&sortDir=" + dir).json()["items"].size(), 50u);
    EXPECT_LT(ts::recordReads(inst.db(), "account") - before, 300) << dir;
  }
}

// A search's total and pages are those of its CONTAINING conditions over
// every party of the type, whichever way it reads (the count through the
// text index alone, the page down the key when many parties match, or the
// matches sorted): a table of searches over parties of two types, with
// mixed case, phones, NULL texts and deleted ones, written before and after
// the reads began. A search most customers match reads few
// parties besides those its count reads.
TEST_F(PartyHttp, SearchTotalsAndPagesAreThoseOfEveryMatch) {
  ASSERT_EQ(get("/api/v1/accounts?type=2&search=10").status, 200);
  const auto bulk = [&](int from) {
    inst.db()->exec(inst.ctx(),
                    fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = {0}; BEGIN WHILE (i < {0} + 450) DO BEGIN "
                                "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", "
                                "\"accountPhone2\", \"accountIsDeleted\") VALUES "
                                "(IIF(MOD(:i, 3) = 0, 'client ' || :i, 'Customer ' || :i), IIF(MOD(:i, 8) = 0, 1, 2), "
                                "IIF(MOD(:i, 10) = 0, NULL, 'C-' || :i), IIF(MOD(:i, 6) = 0, '0910' || :i, NULL), "
                                "MOD(:i, 23) = 0); i = i + 1; END END",
                                from));
  };
  bulk(1);
  ASSERT_EQ(get("/api/v1/accounts?type=2&search=cu").status, 200);
  bulk(451);
  inst.db()->exec(inst.ctx(), "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE MOD(\"accountId\", 17) = 0");
  inst.db()->exec(inst.ctx(), "UPDATE \"account\" SET \"accountTxt\" = NULL WHERE MOD(\"accountId\", 31) = 0");
  inst.db()->exec(inst.ctx(), "DELETE FROM \"account\" WHERE MOD(\"accountId\", 19) = 0");
  for (const std::string search : {"10", "cu", "CU", "c-1", "0910", "zz", "1", "Customer%201", "client%2010"}) {
    std::string text = search;
    if (const auto at = text.find("%20"); at != std::string::npos) text.replace(at, 3, " ");
    std::vector<int64_t> want, got;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT \"accountId\" FROM \"account\" WHERE \"accountType\" = 2 AND \"accountIsDeleted\" IS DISTINCT FROM "
        "TRUE AND (\"accountTxt\" CONTAINING ? OR \"accountCode\" CONTAINING ? OR \"accountBarcode\" CONTAINING ? OR "
        "\"accountPhone1\" CONTAINING ? OR \"accountPhone2\" CONTAINING ? OR \"accountPhone3\" CONTAINING ?) "
        "ORDER BY \"accountId\"",
        {text, text, text, text, text, text});
    while (r.next()) want.push_back(r.get_int64(0));
    for (int page = 1; page <= 40; ++page) {
      const json j = get(fmt::format("/api/v1/accounts?type=2&search={}&pageSize=61&page={}", search, page)).json();
      EXPECT_EQ(j["totalCount"], static_cast<int64_t>(want.size())) << search;
      if (j["items"].empty()) break;
      for (const auto& it : j["items"]) got.push_back(it["id"]);
    }
    EXPECT_EQ(got, want) << search;
  }
  // The count reads each party the index names once (vendors and deleted
  // ones among them); the page, a few more.
  const int64_t before = ts::recordReads(inst.db(), "account");
  const json j = get("/api/v1/accounts?type=2&search=cu&pageSize=20").json();
  EXPECT_EQ(j["items"].size(), 20u);
  EXPECT_LT(ts::recordReads(inst.db(), "account") - before - j["totalCount"].get<int64_t>(), 300);
}

// The sort by card walks the cards in name order and each one's customers:
// the pages list every customer once in the order of a sort of every one
// (no live or named card first ascending, last descending; customers of
// one name in id order), and a first page reads few customers. The
// customers are stored in the reverse of their ids, so the ties of a card
// do not come in id order by themselves; one card holds about eighty
// customers, many pages.
TEST_F(PartyHttp, PagesByCardAreThoseOfASortOfEveryCustomer) {
  ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
  inst.db()->exec(
      inst.ctx(),
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN "
      "WHILE (i <= 300) DO BEGIN INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
      "\"accountCardType\", \"accountCardIsDeleted\") VALUES ('T-' || :i, IIF(:i = 150, NULL, IIF(:i = 151, '', "
      "'Card ' || LPAD(MOD(:i * 37, 301), 3, '0'))), 'detail', MOD(:i, 29) = 0); i = i + 1; END "
      "i = 900; WHILE (i >= 1) DO BEGIN "
      "SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = 'T-' || IIF(MOD(:i, 9) = 0, 1, "
      "MOD(:i * 7, 300) + 1) INTO :card; "
      "INSERT INTO \"account\" (\"accountId\", \"accountTxt\", \"accountType\", \"accountAccountCardId\", "
      "\"accountIsDeleted\") VALUES (5000 - :i, 'Customer ' || :i, IIF(MOD(:i, 8) = 0, 1, 2), "
      "IIF(MOD(:i, 30) = 0, NULL, IIF(MOD(:i, 41) = 0, 0, :card)), MOD(:i, 23) = 0); i = i - 1; END END");
  // The first list repairs the links to cards deleted before it; cards
  // deleted after it keep their customers. Two live cards of one name (and
  // one with a trailing blank, equal in the comparison) share their key.
  ASSERT_EQ(get("/api/v1/accounts?type=2&sortBy=accountCard").status, 200);
  inst.db()->exec(
      inst.ctx(),
      "EXECUTE BLOCK AS BEGIN "
      "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardCode\" IN ('T-5', 'T-6'); "
      "UPDATE \"accountCard\" SET \"accountCardTxt\" = (SELECT \"accountCardTxt\" FROM \"accountCard\" WHERE "
      "\"accountCardCode\" = 'T-7') || IIF(\"accountCardCode\" = 'T-9', ' ', '') WHERE \"accountCardCode\" IN "
      "('T-8', 'T-9'); END");
  for (const std::string dir : {"asc", "desc"}) {
    std::vector<int64_t> want, got;
    db::Rows r = inst.db()->query(
        inst.ctx(), fmt::format("SELECT a.\"accountId\" FROM \"account\" a LEFT JOIN \"accountCard\" ac ON "
                                "ac.\"accountCardId\" = a.\"accountAccountCardId\" AND ac.\"accountCardIsDeleted\" IS "
                                "DISTINCT FROM TRUE WHERE a.\"accountType\" = 2 AND a.\"accountIsDeleted\" IS DISTINCT "
                                "FROM TRUE ORDER BY COALESCE(ac.\"accountCardTxt\", '') {}, a.\"accountId\"",
                                dir));
    while (r.next()) want.push_back(r.get_int64(0));
    ASSERT_GT(want.size(), 700u);
    for (int page = 1; page < 200; ++page) {
      const json j =
          get(fmt::format("/api/v1/accounts?type=2&sortBy=accountCard&sortDir={}&pageSize=7&page={}", dir, page)).json();
      EXPECT_EQ(j["totalCount"], want.size());
      if (j["items"].empty()) break;
      for (const auto& it : j["items"]) got.push_back(it["id"]);
    }
    EXPECT_EQ(got, want) << dir;
    const int64_t before = ts::recordReads(inst.db(), "account");
    EXPECT_EQ(get("/api/v1/accounts?type=2&sortBy=accountCard&sortDir=" + dir).json()["items"].size(), 50u);
    EXPECT_LT(ts::recordReads(inst.db(), "account") - before, 300) << dir;
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

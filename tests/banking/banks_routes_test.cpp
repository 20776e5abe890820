// Banks and cheque designs through the real router.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "banking/banking_fixture.hpp"
#include "support/http_call.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::BankingRoutes;
using testsupport::Reply;
using testsupport::statusAndMessage;

namespace {

// ---- banks --------------------------------------------------------------

TEST_F(BankingRoutes, BankCreateWithOnlyANameStoresTheDefaults) {
  Reply r = send("POST", "/banks", {{"txt", " Bank A "}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  // ordered_json keeps the members in the order of the reply text, where plain json would sort
  // them by name; the list of keys below checks that order.
  const auto item = nlohmann::ordered_json::parse(r.res.body)["item"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : item.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "code",
                                            "txt",
                                            "swiftCode",
                                            "type",
                                            "routingNumber",
                                            "address",
                                            "managerName",
                                            "phone1",
                                            "phone2",
                                            "website",
                                            "notes",
                                            "parentId",
                                            "parentTxt",
                                            "countryId",
                                            "countryTxt",
                                            "countryValue",
                                            "chequeDesignId",
                                            "chequeDesignTxt",
                                            "hasChildren"}));
  // Id 1 holds only while the table starts empty.
  EXPECT_EQ(item["id"], 1);
  EXPECT_EQ(item["txt"], "Bank A");
  EXPECT_EQ(item["code"], "");
  EXPECT_EQ(item["type"], "local");
  for (const char* k : {"parentId", "countryId", "chequeDesignId"}) EXPECT_TRUE(item[k].is_null()) << k;
  EXPECT_EQ(item["hasChildren"], false);
}

TEST_F(BankingRoutes, BankTypeIsNormalisedOrRefusedAsADataError) {
  Reply r = send("POST", "/banks", {{"txt", "A"}, {"type", " International "}});
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.json()["item"]["type"], "international");
  r = send("POST", "/banks", {{"txt", "B"}, {"type", "foreign"}});
  EXPECT_EQ(r.status, 400);
  // The whole reply is compared because the message is only the general dataError; the reason is
  // in technicalDetail.
  EXPECT_EQ(r.json(),
            (json{{"status", "error"}, {"message", "dataError"}, {"technicalDetail", "invalid request body"}}));
  // Decoding and the name come before the database.
  EXPECT_EQ(statusAndMessage(send("POST", "/banks", {{"txt", "   "}})), "400 nameRequired");
  EXPECT_EQ(statusAndMessage(send("POST", "/banks", {{"txt", "C"}, {"parentId", "1"}})), "400 invalid request body");
  // Texts are trimmed, never cut: one over the column's 222 characters is refused.
  EXPECT_EQ(send("POST", "/banks", {{"txt", std::string(223, 'b')}}).status, 400);
  EXPECT_EQ(send("POST", "/banks", {{"txt", std::string(222, 'b')}}).status, 201);
}

TEST_F(BankingRoutes, BankNamesAndCodesAreUniqueAmongLiveBanks) {
  const int64_t a = created("/banks", {{"txt", "Bank A"}, {"code", "BNK-1"}});
  created("/banks", {{"txt", "Bank B"}});
  created("/banks", {{"txt", "Bank C"}});  // a second empty code
  // Both checks trim and ignore case, so bank a meets Bank A and bnk-1 meets BNK-1.
  EXPECT_EQ(statusAndMessage(send("POST", "/banks", {{"txt", " bank a "}})), "409 nameExists");
  EXPECT_EQ(statusAndMessage(send("POST", "/banks", {{"txt", "D"}, {"code", " bnk-1 "}})), "409 codeExists");
  // Its own name and code are no clash; a deleted bank's are free.
  EXPECT_EQ(send("PUT", "/banks/" + std::to_string(a), {{"txt", "BANK A"}, {"code", "bnk-1"}}).status, 200);
  EXPECT_EQ(send("DELETE", "/banks/" + std::to_string(a)).status, 200);
  // The PUT above had stored the name as BANK A and the code as bnk-1, which would clash with this
  // create if the deleted bank still counted.
  EXPECT_EQ(send("POST", "/banks", {{"txt", "Bank A"}, {"code", "BNK-1"}}).status, 201);
}

TEST_F(BankingRoutes, BankCodeSuggestionFollowsTheHighestCode) {
  EXPECT_EQ(send("GET", "/banks/suggest-code").json()["code"], "BNK-001");
  created("/banks", {{"txt", "A"}, {"code", "BNK-041"}});
  // Another prefix, so its 900 does not count: the next code follows BNK-041 and is BNK-042,
  // padded to three digits.
  created("/banks", {{"txt", "B"}, {"code", "BANK-900"}});
  EXPECT_EQ(send("GET", "/banks/suggest-code").json(), (json{{"status", "ok"}, {"code", "BNK-042"}}));
}

TEST_F(BankingRoutes, DeletedCountryAndChequeDesignStayNamedButRefuseTheNextSave) {
  const int64_t country = created("/countries", {{"txt", "Egypt"}, {"value", 20}});
  const int64_t design = created("/bank-cheque-designs", {{"txt", "CIB"}});
  // Kept for the PUT below, so the same body that created the bank is refused once its country is
  // deleted.
  const json body{{"txt", "Bank A"}, {"countryId", country}, {"chequeDesignId", design}};
  Reply r = send("POST", "/banks", body);
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.json()["item"]["countryTxt"], "Egypt");
  EXPECT_EQ(r.json()["item"]["countryValue"], 20);
  EXPECT_EQ(r.json()["item"]["chequeDesignTxt"], "CIB");
  const std::string bank = "/banks/" + r.json()["item"]["id"].dump();

  ASSERT_EQ(send("DELETE", "/countries/" + std::to_string(country)).status, 200);
  // The bank keeps the id of the deleted country; only the looked-up parts empty out, the text to
  // an empty string and the value from 20 to 0.
  const json row = send("GET", "/banks").json()["items"][0];
  EXPECT_EQ(row["countryId"], country);
  EXPECT_EQ(row["countryTxt"], "");
  EXPECT_EQ(row["countryValue"], 0);
  EXPECT_EQ(statusAndMessage(send("PUT", bank, body)), "400 invalidCountry");

  ASSERT_EQ(send("DELETE", "/bank-cheque-designs/" + std::to_string(design)).status, 200);
  EXPECT_EQ(send("GET", "/banks").json()["items"][0]["chequeDesignTxt"], "");
  // countryId is left out here, as the deleted country would be refused as well and could hide the
  // cheque design error.
  EXPECT_EQ(statusAndMessage(send("PUT", bank, {{"txt", "Bank A"}, {"chequeDesignId", design}})),
            "400 invalidChequeDesign");
}

TEST_F(BankingRoutes, BankTreeRefusesLoopsAndUnknownParents) {
  const int64_t top = created("/banks", {{"txt", "Top"}});
  const int64_t child = created("/banks", {{"txt", "Child"}, {"parentId", top}});
  const int64_t grandchild = created("/banks", {{"txt", "Grandchild"}, {"parentId", child}});
  const int64_t gone = created("/banks", {{"txt", "Gone"}});
  ASSERT_EQ(send("DELETE", "/banks/" + std::to_string(gone)).status, 200);
  const std::string topPath = "/banks/" + std::to_string(top);
  // Top may not hang under itself, its child or its grandchild, since each would close a loop. A
  // deleted bank and an id that was never stored get the same answer. The explicit int64_t gives
  // the list a single element type.
  for (int64_t parent : {top, child, grandchild, gone, int64_t{999}}) {
    EXPECT_EQ(statusAndMessage(send("PUT", topPath, {{"txt", "Top"}, {"parentId", parent}})), "400 invalidParent")
        << parent;
  }
  // Zero, a negative number and null each mean no parent.
  for (const json& parent : {json(0), json(-1), json(nullptr)}) {
    Reply r = send("PUT", "/banks/" + std::to_string(grandchild), {{"txt", "Grandchild"}, {"parentId", parent}});
    EXPECT_TRUE(r.json()["item"]["parentId"].is_null()) << parent;
    // Puts the parent back, so that the next value in the loop has a parent to clear; otherwise
    // the check would pass by itself.
    send("PUT", "/banks/" + std::to_string(grandchild), {{"txt", "Grandchild"}, {"parentId", child}});
  }
  EXPECT_TRUE(
      send("PUT", "/banks/" + std::to_string(grandchild), {{"txt", "Grandchild"}}).json()["item"]["parentId"].is_null());
  // Grandchild now stands alone, yet Top still has Child, so it reports children and cannot be
  // deleted.
  EXPECT_EQ(send("GET", "/banks").json()["items"][0]["hasChildren"], true);
  EXPECT_EQ(statusAndMessage(send("DELETE", topPath)), "409 hasChildren");
}

TEST_F(BankingRoutes, BankListParentFilter) {
  const int64_t top = created("/banks", {{"txt", "Top"}});
  created("/banks", {{"txt", "Child"}, {"parentId", top}});
  created("/banks", {{"txt", "Other"}});
  // Fixes the sort by txt so the expected lists have one order; the query given is appended and so
  // begins with an ampersand.
  auto names = [&](const std::string& query) {
    const json j = send("GET", "/banks?sortBy=txt" + query).json();
    std::vector<std::string> out;
    for (const auto& i : j["items"]) out.push_back(i["txt"]);
    return out;
  };
  // Four spellings of the same filter, for banks without a parent. An empty value filters too,
  // unlike leaving parentId out, which further down lists all three banks.
  for (const char* q : {"&parentId=root", "&parentId=ROOT", "&parentId=0", "&parentId="}) {
    EXPECT_EQ(names(q), (std::vector<std::string>{"Other", "Top"})) << q;
  }
  EXPECT_EQ(names("&parentId=" + std::to_string(top)), std::vector<std::string>{"Child"});
  EXPECT_EQ(names(""), (std::vector<std::string>{"Child", "Other", "Top"}));
  // A negative parentId is refused in the query, although in a request body it means no parent.
  for (const char* q : {"/banks?parentId=abc", "/banks?parentId=-3"}) {
    EXPECT_EQ(statusAndMessage(send("GET", q)), "400 invalidParent") << q;
  }
  Reply r = send("GET", "/banks?search=oth&sortBy=PARENT&sortDir=desc");
  EXPECT_EQ(r.json()["totalCount"], 1);
  EXPECT_EQ(r.json()["sortBy"], "parent");
  EXPECT_EQ(r.json()["search"], "oth");
  EXPECT_EQ(r.json()["all"], false);
}

TEST_F(BankingRoutes, ParentWalkGoesBeyondSixtyFourBanks) {
  int64_t parent = 0;
  std::vector<int64_t> chain;
  // Each bank hangs under the one made before it. The first has parent 0, which counts as none, so
  // parentId is left out of its body.
  for (int i = 0; i < 70; ++i) {
    json body{{"txt", "Bank " + std::to_string(i)}};
    if (parent) body["parentId"] = parent;
    parent = created("/banks", body);
    chain.push_back(parent);
  }
  // chain.back() is 69 steps below chain.front(), so making it the parent of the first bank closes
  // a loop that only a walk of all 69 steps can see. One that stopped at 64 would let it through.
  EXPECT_EQ(statusAndMessage(send("PUT", "/banks/" + std::to_string(chain.front()),
                                  {{"txt", "Bank 0"}, {"parentId", chain.back()}})),
            "400 invalidParent");
  // A loop written outside the routes ends the walk.
  mainDb->exec(ctx, "UPDATE \"bank\" SET \"bankParentId\" = " + std::to_string(chain[1]) +
                        " WHERE \"bankId\" = " + std::to_string(chain[0]));
  // Other is not part of the loop. The walk from chain[5] goes up to chain[0], on to chain[1] and
  // back to chain[0], and must stop by itself; otherwise this save would never be answered.
  const int64_t other = created("/banks", {{"txt", "Other"}});
  EXPECT_EQ(send("PUT", "/banks/" + std::to_string(other), {{"txt", "Other"}, {"parentId", chain[5]}}).status, 200);
}

// ---- cheque designs -----------------------------------------------------

TEST_F(BankingRoutes, ChequeDesignMeasures) {
  Reply r = send("POST", "/bank-cheque-designs", {{"txt", "Plain"}});
  ASSERT_EQ(r.status, 201);
  // A measure left out is stored as 0. Id 1 relies on an empty table, as do the fixed paths below.
  const json zeros{{"id", 1},         {"txt", "Plain"},  {"paperWidth", 0},   {"paperHeight", 0},
                   {"dateX", 0},      {"dateY", 0},      {"beneficiaryX", 0}, {"beneficiaryY", 0},
                   {"amountNumX", 0}, {"amountNumY", 0}, {"amountTxtX", 0},   {"amountTxtY", 0}};
  EXPECT_EQ(r.json()["item"], zeros);
  // Negative and fractional measures are kept. Both numbers have exact binary forms, so they can
  // be compared without a tolerance.
  r = send("PUT", "/bank-cheque-designs/1", {{"txt", "Plain"}, {"dateX", -12.5}, {"paperWidth", 180.25}});
  EXPECT_EQ(r.json()["item"]["dateX"], -12.5);
  EXPECT_EQ(r.json()["item"]["paperWidth"], 180.25);
  // A PUT writes every measure: one left out is 0 again.
  r = send("PUT", "/bank-cheque-designs/1", {{"txt", "Plain"}, {"dateY", 3}});
  EXPECT_EQ(r.json()["item"]["dateX"], 0);
  EXPECT_EQ(r.json()["item"]["dateY"], 3);
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-cheque-designs", {{"txt", "X"}, {"dateX", "1"}})),
            "400 invalid request body");
}

TEST_F(BankingRoutes, ChequeDesignNamesAndDeletes) {
  // These two get ids 1 and 2, which the paths below use directly.
  created("/bank-cheque-designs", {{"txt", "A"}});
  created("/bank-cheque-designs", {{"txt", "B"}});
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-cheque-designs", {{"txt", " a "}})), "409 nameExists");
  EXPECT_EQ(statusAndMessage(send("PUT", "/bank-cheque-designs/1", {{"txt", "b"}})), "409 nameExists");
  // The name is checked before the id: 77 does not exist, yet the taken name B answers 409, and
  // only the free name C gets to the 404.
  EXPECT_EQ(statusAndMessage(send("PUT", "/bank-cheque-designs/77", {{"txt", "B"}})), "409 nameExists");
  EXPECT_EQ(statusAndMessage(send("PUT", "/bank-cheque-designs/77", {{"txt", "C"}})), "404 notFound");
  EXPECT_EQ(send("PUT", "/bank-cheque-designs/1", {{"txt", "A"}}).status, 200);
  EXPECT_EQ(send("DELETE", "/bank-cheque-designs/2").status, 200);
  EXPECT_EQ(statusAndMessage(send("DELETE", "/bank-cheque-designs/2")), "404 notFound");
  EXPECT_EQ(statusAndMessage(send("DELETE", "/bank-cheque-designs/x")), "400 invalid id");
  EXPECT_EQ(send("POST", "/bank-cheque-designs", {{"txt", "B"}}).status, 201);
}

TEST_F(BankingRoutes, ChequeDesignListSortAndAll) {
  Reply r = send("GET", "/bank-cheque-designs?all=1");
  EXPECT_EQ(r.json(), (json{{"status", "ok"},
                            {"items", json::array()},
                            {"page", 1},
                            {"pageSize", 1},
                            {"totalCount", 0},
                            {"search", ""},
                            {"sortBy", "id"},
                            {"sortDir", "asc"},
                            {"all", true}}));
  created("/bank-cheque-designs", {{"txt", "Zeta"}});
  created("/bank-cheque-designs", {{"txt", "Alpha"}});
  // TXT matches txt ignoring case. name is not a sort key here and an empty value is none, so both
  // fall back to id, where Zeta comes first because it was created first.
  struct Case {
    std::string sortBy, echo, first;
  } cases[] = {{"TXT", "txt", "Alpha"}, {"name", "id", "Zeta"}, {"", "id", "Zeta"}};
  for (const auto& c : cases) {
    r = send("GET", "/bank-cheque-designs?sortBy=" + c.sortBy);
    EXPECT_EQ(r.json()["sortBy"], c.echo) << c.sortBy;
    EXPECT_EQ(r.json()["items"][0]["txt"], c.first) << c.sortBy;
  }
  // q searches as well, and ignores case: alp finds Alpha alone.
  EXPECT_EQ(send("GET", "/bank-cheque-designs?q=alp").json()["totalCount"], 1);
}

}  // namespace

// The warehouse rows through the real router: the write rules, the tree,
// the list filters and the code suggestion.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "stock/routes/stock_routes_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Sends warehouse requests through the router and checks the replies, the list pages and the rows
// left in the table. The helpers build on each other: id takes its number from create, and create
// and names both go through ok, which expects a 200. Refused requests go through refusalOf
// instead, which gives status and message as one string. Where a test needs a state it does not
// get from a request, it plants it by SQL first. The order of requests matters inside a test,
// since later expectations count on the rows and ids made earlier.
class WarehousesHttp : public stock::testing::StockRoutes {
 protected:
  // ok only records a failure and returns the reply, so a refused create does not stop here.
  // "item" is then null, and turning its id into a number throws, which ends the test.
  json create(const json& body) { return ok("POST", "/api/v1/warehouses", body)["item"]; }
  int64_t id(const json& body) { return create(body)["id"]; }
  static std::string path(int64_t id) { return "/api/v1/warehouses/" + std::to_string(id); }
  // The query is sent as written, with its leading "?", so a space in a value has to come as %20.
  // The names keep the server's order, so comparing the result checks the sorting as well as the
  // filtering.
  std::vector<std::string> names(const std::string& query) {
    std::vector<std::string> out;
    const json page = ok("GET", "/api/v1/warehouses" + query);
    for (const auto& it : page["items"]) out.push_back(it["txt"]);
    return out;
  }
};

TEST_F(WarehousesHttp, FreshDatabaseSuggestsTheFirstCode) {
  // Asking for a code reserves nothing. The suggestion moves on to WH-002 only because a row has
  // taken WH-001 in between.
  EXPECT_EQ(ok("GET", "/api/v1/warehouses/suggest-code")["code"], "WH-001");
  id({{"txt", "A"}, {"code", "WH-001"}});
  EXPECT_EQ(ok("GET", "/api/v1/warehouses/suggest-code")["code"], "WH-002");
}

TEST_F(WarehousesHttp, NamesAndCodesAreUniqueAmongLiveRows) {
  // Name and code are stored trimmed, and the uniqueness checks ignore case: "Main Store" and
  // "wh-7" below collide with this row.
  const int64_t main = id({{"txt", " main store "}, {"code", " WH-7 "}});
  const int64_t gone = id({{"txt", "Old shed"}});
  ok("DELETE", path(gone));
  id({{"txt", "Old shed"}});  // a deleted row's name is free again
  id({{"txt", "No code 1"}});
  // A code of blanks trims to empty, so this row has no code, just like the one before it, and the
  // two do not collide.
  id({{"txt", "No code 2"}, {"code", "  "}});  // empty codes are unlimited
  // Each body breaks one rule, so the message shows which check refused it. A value of the wrong
  // JSON type gets the general body message, not the message of a field.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"txt", "Main Store"}}, "409 nameExists"},
      {{{"txt", "Other"}, {"code", "wh-7"}}, "409 codeExists"},
      {{{"txt", "  "}}, "400 nameRequired"},
      {{{"txt", "X"}, {"date", "01/05/2024"}}, "400 invalidDate"},
      {{{"txt", "X"}, {"countryId", 77}}, "400 invalidCountry"},
      {{{"txt", "X"}, {"accountInventoryId", 77}}, "400 invalidAccountCard"},
      {{{"txt", "X"}, {"differenceId", 77}}, "400 invalidAccountCard"},
      {{{"txt", "X"}, {"costCenterId", 77}}, "400 invalidCostCenter"},
      {{{"txt", "X"}, {"keeperAccountId", 77}}, "400 invalidKeeper"},
      {{{"txt", 5}}, "400 invalid request body"},
      {{{"txt", "X"}, {"isActive", "yes"}}, "400 invalid request body"},
  };
  for (const auto& [body, want] : refused)
    EXPECT_EQ(refusalOf("POST", "/api/v1/warehouses", body), want) << body.dump();
  // Its own name and code in another case pass on update.
  const json same = ok("PUT", path(main), {{"txt", "MAIN STORE"}, {"code", "wh-7"}})["item"];
  // The reply carries the new spelling. The name check has to leave out the row being updated, or
  // a change of case alone would end in nameExists.
  EXPECT_EQ(same["txt"], "MAIN STORE");
  // A readable id without a row is 404, while an id that is no number is refused with 400 before
  // any row matters.
  EXPECT_EQ(refusalOf("PUT", path(999), {{"txt", "Nobody"}}), "404 notFound");
  EXPECT_EQ(refusalOf("PUT", "/api/v1/warehouses/x", {{"txt", "Nobody"}}), "400 invalid id");
}

TEST_F(WarehousesHttp, AWriteStoresTheWholeRecord) {
  // The create sends few keys, to show what the others become: an empty code, both flags true and
  // no parent. An imageId of 0 means no image and comes back as null.
  const json w = create({{"txt", " Depot "}, {"txt2", "مستودع"}, {"date", "2024-05-01"}, {"imageId", 0}});
  EXPECT_EQ(w["txt"], "Depot");
  EXPECT_EQ(w["txt2"], "مستودع");
  EXPECT_EQ(w["code"], "");
  EXPECT_EQ(w["isActive"], true);
  EXPECT_EQ(w["isActiveReorderPoint"], true);
  EXPECT_EQ(w["date"], "2024-05-01");
  EXPECT_TRUE(w["imageId"].is_null());
  EXPECT_TRUE(w["parentId"].is_null());
  EXPECT_EQ(w["hasChildren"], false);
  const int64_t wid = w["id"];
  // All columns are checked in one condition, so a single wrong value makes the count 0. The notes
  // must be an empty string: a NULL would not equal '' and the row would be missed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseId\" = ? AND \"warehouseIsActive\" "
                  "AND \"warehouseisActiveReorderPoint\" AND \"warehouseIsDeleted\" = FALSE "
                  "AND \"warehouseUserId\" = 7 AND \"warehouseNotes\" = ''",
                  {wid}),
            1);
  // The keys of a reply row, in their order.
  const std::vector<std::string> want = {"id",
                                         "code",
                                         "txt",
                                         "txt2",
                                         "isActive",
                                         "imageId",
                                         "type",
                                         "parentId",
                                         "parentTxt",
                                         "phone1",
                                         "phone2",
                                         "countryId",
                                         "countryTxt",
                                         "countryValue",
                                         "address",
                                         "latitude",
                                         "longitude",
                                         "notes",
                                         "date",
                                         "accountInventoryId",
                                         "accountInventoryTxt",
                                         "soldId",
                                         "soldTxt",
                                         "differenceId",
                                         "differenceTxt",
                                         "costCenterId",
                                         "costCenterTxt",
                                         "keeperAccountId",
                                         "keeperAccountTxt",
                                         "branchId",
                                         "branchTxt",
                                         "isActiveReorderPoint",
                                         "hasChildren"};
  // The raw body is parsed as ordered_json because plain json sorts its keys by name, which would
  // hide the order the server wrote them in.
  const auto item =
      nlohmann::ordered_json::parse(req("POST", "/api/v1/warehouses", json{{"txt", "Keys"}}).res.body)["item"];
  std::vector<std::string> ordered;
  for (auto it = item.begin(); it != item.end(); ++it) ordered.push_back(it.key());
  EXPECT_EQ(ordered, want);

  // Update replaces the record: keys left out clear their columns.
  const json u = ok("PUT", path(wid),
                    {{"txt", "Depot"}, {"isActive", false}, {"isActiveReorderPoint", false}, {"notes", " n "}})["item"];
  // Both flags default to true on a create, so a false that is sent must not be mistaken for a key
  // left out.
  EXPECT_EQ(u["isActive"], false);
  EXPECT_EQ(u["isActiveReorderPoint"], false);
  // The create had set txt2 and the date. This update sent neither, so both read back empty.
  EXPECT_EQ(u["txt2"], "");
  EXPECT_EQ(u["date"], "");
  EXPECT_EQ(u["notes"], "n");
}

TEST_F(WarehousesHttp, TheParentMustBeALiveRowOutsideTheSubtree) {
  // Builds the chain Top, Mid, Low, so that the check has to look further than direct children.
  const int64_t top = id({{"txt", "Top"}});
  const int64_t mid = id({{"txt", "Mid"}, {"parentId", top}});
  const int64_t low = id({{"txt", "Low"}, {"parentId", mid}});
  const int64_t gone = id({{"txt", "Gone"}});
  ok("DELETE", path(gone));
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {top, "itself"}, {mid, "a child"}, {low, "a grandchild"}, {gone, "a deleted row"}, {999, "a missing row"}};
  // Accepting Low as the parent of Top would close a loop: Top under Low, Low under Mid, Mid under
  // Top.
  for (const auto& [parent, what] : cases) {
    EXPECT_EQ(refusalOf("PUT", path(top), {{"txt", "Top"}, {"parentId", parent}}), "400 invalidParent") << what;
  }
  EXPECT_EQ(refusalOf("POST", "/api/v1/warehouses", {{"txt", "New"}, {"parentId", gone}}), "400 invalidParent");
  // Moving a leaf under another branch of the tree is fine; 0 is no parent.
  const int64_t side = id({{"txt", "Side"}, {"parentId", 0}});
  const json moved = ok("PUT", path(low), {{"txt", "Low"}, {"parentId", side}})["item"];
  EXPECT_EQ(moved["parentId"], side);
  EXPECT_EQ(moved["parentTxt"], "Side");
  // Low is not on this page, as neither the root filter nor the search lets it through. The flag
  // must therefore come from the table and not from the rows listed.
  EXPECT_EQ(ok("GET", "/api/v1/warehouses?parentId=0&search=Side")["items"][0]["hasChildren"], true);
}

TEST_F(WarehousesHttp, DeleteKeepsParentsWithLiveChildren) {
  const int64_t top = id({{"txt", "Top"}});
  const int64_t child = id({{"txt", "Child"}, {"parentId", top}});
  // A parent can go only after its live children. Once Child is deleted, the same request for Top
  // passes.
  EXPECT_EQ(refusalOf("DELETE", path(top)), "409 hasChildren");
  ok("DELETE", path(child));
  ok("DELETE", path(top));
  // A deleted row counts as missing for a second delete, while an id of 0 is refused as no id at
  // all.
  EXPECT_EQ(refusalOf("DELETE", path(top)), "404 notFound");
  EXPECT_EQ(refusalOf("DELETE", "/api/v1/warehouses/0"), "400 invalid id");
  // Both rows are still in the table, marked deleted and carrying the user's id. The refused
  // deletes added nothing to the count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseIsDeleted\" AND \"warehouseUserId\" = 7"), 2);
}

TEST_F(WarehousesHttp, ListFiltersByParentBranchAndSearch) {
  // The rows are made in the order Alpha, Beta, Gamma, Delta, which is also their order by id, the
  // default sort of the list.
  const int64_t a = id({{"txt", "Alpha"}, {"code", "C-2"}});
  id({{"txt", "Beta"}, {"code", "C-1"}, {"parentId", a}});
  const int64_t other = id({{"txt", "Gamma"}, {"txt2", "far"}, {"code", "A-0"}});
  const int64_t own = id({{"txt", "Delta"}});
  const int64_t b = ok("POST", "/api/v1/branches", {{"txt", "North"}})["item"]["id"];
  // No write sets a warehouse's branch: as the installation would have them.
  exec("UPDATE \"warehouse\" SET \"warehouseBranchId\" = ? WHERE \"warehouseId\" IN (?, ?)", {b + 1, a, other});
  // From here Alpha and Gamma carry b + 1, Delta carries b and Beta has no branch. The branch
  // cases below rest on this split.
  exec("UPDATE \"warehouse\" SET \"warehouseBranchId\" = ? WHERE \"warehouseId\" = ?", {b, own});
  const std::string mine = "?branchId=" + std::to_string(b);
  // ROOT, an empty value and 0 all ask for the top level. By code the order is Delta (empty),
  // Gamma (A-0), Beta (C-1), Alpha (C-2). The search ignores case and also looks at txt2, where
  // "far" finds Gamma, and at the code. Page 2 of size 2 holds the third and fourth row by id.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"Alpha", "Beta", "Gamma", "Delta"}},
      {"?parentId=ROOT", {"Alpha", "Gamma", "Delta"}},
      {"?parentId=", {"Alpha", "Gamma", "Delta"}},
      {"?parentId=0", {"Alpha", "Gamma", "Delta"}},
      {"?parentId=" + std::to_string(a), {"Beta"}},
      {"?sortBy=TXT&sortDir=desc", {"Gamma", "Delta", "Beta", "Alpha"}},
      {"?sortBy=code", {"Delta", "Gamma", "Beta", "Alpha"}},
      {"?search=FAR", {"Gamma"}},
      {"?search=c-1", {"Beta"}},
      // The branch's own, the branchless one (Beta) and nothing of another branch...
      {mine, {"Beta", "Delta"}},
      {"?pageSize=2&page=2", {"Gamma", "Delta"}},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(names(query), want) << query;
  // Only the first name is checked, because the three rows without a parent tie and their order
  // among themselves is not part of the rule.
  EXPECT_EQ(names("?sortBy=Parent&sortDir=desc").front(), "Beta");  // the only one with a parent

  // ... but its default warehouse, wherever that belongs.
  ok("PUT", "/api/v1/branches/" + std::to_string(b), {{"txt", "North"}, {"defaultWarehouseId", other}});
  // The blanks around the id are trimmed before it is read. Gamma still carries b + 1 and is
  // listed only as the default warehouse of b, and Alpha on the same b + 1 stays out.
  EXPECT_EQ(names("?branchId=%20" + std::to_string(b) + "%20"), (std::vector<std::string>{"Beta", "Gamma", "Delta"}));

  // An unknown sort column falls back to id ascending instead of being refused. With all=1 the
  // page size in the reply is the number of rows, here 4.
  const json page = ok("GET", "/api/v1/warehouses?sortBy=nothing&all=1");
  EXPECT_EQ(page["sortBy"], "id");
  EXPECT_EQ(page["sortDir"], "asc");
  EXPECT_EQ(page["totalCount"], 4);
  EXPECT_EQ(page["pageSize"], 4);
  EXPECT_FALSE(page.contains("search"));
  EXPECT_FALSE(page.contains("all"));
  // Unlike the sort column, a filter that cannot be read is refused, so a bad branch never widens
  // the list.
  EXPECT_EQ(refusalOf("GET", "/api/v1/warehouses?parentId=x"), "400 invalidParent");
  EXPECT_EQ(refusalOf("GET", "/api/v1/warehouses?branchId=abc"), "400 invalidBranch");
  EXPECT_EQ(refusalOf("GET", "/api/v1/warehouses?branchId=-3"), "400 invalidBranch");
}

TEST_F(WarehousesHttp, TheBranchIsWrittenAndReadByTheRoute) {
  const int64_t north = ok("POST", "/api/v1/branches", {{"txt", "North"}})["item"]["id"];
  const int64_t south = ok("POST", "/api/v1/branches", {{"txt", "South"}})["item"]["id"];
  const json made = create({{"txt", "Parts"}, {"branchId", north}});
  EXPECT_EQ(made["branchId"], north);
  EXPECT_EQ(made["branchTxt"], "North");
  const int64_t w = made["id"];
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseId\" = ? AND \"warehouseBranchId\" = ?",
                  {w, north}),
            1);
  // The branch's list shows it; another branch's does not.
  EXPECT_EQ(names("?branchId=" + std::to_string(north)), (std::vector<std::string>{"Parts"}));
  // Parts belongs to North, so South's list is empty. A warehouse without a branch would have been
  // shown in both.
  EXPECT_TRUE(names("?branchId=" + std::to_string(south)).empty());
  struct Case {
    const char* name;
    json body;
    json branch;
    const char* txt;
  };
  // Each update in turn, read back by id.
  const std::vector<Case> cases = {
      {"an update without the key keeps it", {{"txt", "Parts"}, {"notes", "n"}}, north, "North"},
      {"another branch", {{"txt", "Parts"}, {"branchId", south}}, south, "South"},
      {"0 clears it", {{"txt", "Parts"}, {"branchId", 0}}, nullptr, ""},
      {"null leaves none", {{"txt", "Parts"}, {"branchId", nullptr}}, nullptr, ""},
  };
  // The cases build on one another and must keep their order. The first counts on North from the
  // create, and clearing with 0 means something only because South was set just before.
  for (const auto& c : cases) {
    ok("PUT", path(w), c.body);
    // The first item is the row under test, because this test makes a single warehouse.
    const json got = ok("GET", "/api/v1/warehouses?all=1")["items"][0];
    EXPECT_EQ(got["branchId"], c.branch) << c.name;
    EXPECT_EQ(got["branchTxt"], c.txt) << c.name;
  }
  ok("DELETE", "/api/v1/branches/" + std::to_string(north));
  // The deleted branch, an unknown id and a string may differ in message, so only the status is
  // compared: rfind from position 0 finds "400 " at the very start or not at all.
  for (const json& bad : {json(north), json(99999), json("x")})
    EXPECT_NE(refusalOf("PUT", path(w), {{"txt", "Parts"}, {"branchId", bad}}).rfind("400 ", 0), std::string::npos)
        << bad.dump();
  EXPECT_EQ(refusalOf("POST", "/api/v1/warehouses", {{"txt", "Y"}, {"branchId", 99999}}), "400 invalidBranch");
  // The refused updates left the branch as the last accepted one did, with none.
  EXPECT_TRUE(ok("GET", "/api/v1/warehouses?all=1")["items"][0]["branchId"].is_null());
}

TEST_F(WarehousesHttp, ANewWarehouseTakesTheChartsCardsUnlessOneIsChosen) {
  const json plain = create({{"txt", "Shop"}});
  // count returns the single number a query yields, so it can fetch an id too. MIN keeps that to
  // one value if a code is there twice.
  const auto card = [&](const char* code) {
    return count("SELECT MIN(\"accountCardId\") FROM \"accountCard\" WHERE \"accountCardCode\" = ?",
                 {std::string(code)});
  };
  // Cost of sales on "51", not the stock differences of "52".
  EXPECT_EQ(plain["accountInventoryId"], card("114"));
  EXPECT_EQ(plain["soldId"], card("41"));
  EXPECT_EQ(plain["differenceId"], card("51"));
  EXPECT_EQ(plain["differenceTxt"], "تكلفة البضاعة المباعة");

  // Defaults are filled in card by card: choosing the difference card leaves the sold card on its
  // default.
  const json chosen = create({{"txt", "Depot"}, {"differenceId", card("52")}});
  EXPECT_EQ(chosen["differenceId"], card("52"));
  EXPECT_EQ(chosen["soldId"], card("41"));
  // An edit keeps what it is sent, defaults included.
  const json edited = ok("PUT", path(plain["id"]), {{"txt", "Shop"}, {"differenceId", card("52")}})["item"];
  EXPECT_EQ(edited["differenceId"], card("52"));
  // soldId was left out of the update, so it is cleared. The chart's cards are filled in on a
  // create, not again on an edit.
  EXPECT_TRUE(edited["soldId"].is_null());
}

TEST_F(WarehousesHttp, ADatabaseFailureWhileCheckingIsTheWritesRefusal) {
  // An older table without the code column: the code check fails at the
  // database (400), the insert of a write without a code too (500).
  exec(
      "CREATE TABLE \"warehouse\" (\"warehouseId\" INTEGER GENERATED BY DEFAULT AS IDENTITY, "
      "\"warehouseTxt\" VARCHAR(222), \"warehouseParentId\" INTEGER, \"warehouseIsDeleted\" BOOLEAN)");
  // Both writes meet the same table. Whether a code is sent decides how far each one gets before
  // the missing column stops it.
  EXPECT_EQ(req("POST", "/api/v1/warehouses", json{{"txt", "A"}, {"code", "X"}}).status, 400);
  EXPECT_EQ(req("POST", "/api/v1/warehouses", json{{"txt", "A"}}).status, 500);
  // Neither failure leaves a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"warehouse\""), 0);
}

}  // namespace

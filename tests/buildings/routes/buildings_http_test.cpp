// The building register through the real router: the tree list with its
// filters, sorting and paging, and the write rules of the register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buildings_fixture.hpp"
#include "db/schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Exercises the building register through its routes: the tree list by parent, sorting, the
// unpaged list, the write rules, codes, cycles, deletes and the code suggestion. Buildings are
// created by request and their ids used in later paths and parent fields, while some deletions are
// made directly in the table to get states such as a live child under a deleted parent. The
// helpers read the list back by name or by id. Each test counts on its own rows alone, so totals
// and positions are exact.
class Buildings : public testsupport::BuildingRoutes {
 protected:
  // Names come back in the order of the reply, so a comparison also checks the sorting.
  std::vector<std::string> names(const std::string& query) {
    auto r = api("GET", "/buildings" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<std::string> out;
    const json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it.value("txt", ""));
    return out;
  }
  // Looks a building up in the unpaged list; null means that it is not listed, as for a deleted
  // one.
  json listed(int64_t id) {
    // The reply is held in a variable because the loop walks a reference into it; a temporary
    // could be gone before the first step.
    const json j = api("GET", "/buildings?all=1").json();
    for (const auto& it : j["items"])
      if (it["id"] == id) return it;
    return nullptr;
  }
  json item(const Reply& r) { return r.json()["item"]; }
};

TEST_F(Buildings, TheTreeListFiltersByParent) {
  const int64_t a = building("A");
  building("B", a);
  const int64_t c = building("C");
  const int64_t d = building("D");
  const int64_t e = building("E", d);
  // Deleted by SQL, not by the route, which refuses a building with children; E is left below a
  // deleted parent.
  deleteRow("building", d);
  // A child deleted later leaves its parent without children.
  deleteRow("building", building("F", c));

  // ROOT, 0 and an empty value all ask for the top level, while leaving the parameter out lists
  // every live building. E appears only in the latter: its parent is deleted, but it does not
  // become a root.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"?parentId=ROOT", {"A", "C"}},
      {"?parentId=0", {"A", "C"}},
      {"?parentId=", {"A", "C"}},
      {"", {"A", "B", "C", "E"}},
      {"?parentId=" + std::to_string(a), {"B"}},
  };
  for (const auto& k : cases) EXPECT_EQ(names(k.query), k.want) << k.query;
  for (const char* bad : {"?parentId=ab", "?parentId=-1"})
    EXPECT_EQ(said(api("GET", std::string("/buildings") + bad)), "400 invalidParent") << bad;

  EXPECT_EQ(listed(a)["hasChildren"], true);
  EXPECT_EQ(listed(c)["hasChildren"], false);
  // The parent's name is blank because it is deleted, yet the id is still reported.
  EXPECT_EQ(listed(e)["parentTxt"], "");
  EXPECT_EQ(listed(e)["parentId"], d);
}

TEST_F(Buildings, SortingAndTheWholeList) {
  {
    auto none = api("GET", "/buildings?all=yes");
    ASSERT_EQ(none.status, 200) << none.res.body;
    // The unpaged list uses its row count as page size, but not less than 1, so an empty register
    // gives 1 and not 0.
    EXPECT_EQ(none.json()["pageSize"], 1);
    EXPECT_EQ(none.json()["items"], json::array());
  }
  const int64_t x = building("X");
  const int64_t y = building("Y");
  building("Under Y", y);
  building("Under X", x);
  // Parents are compared in descending order, so the child of Y comes before the child of X and
  // the two roots follow. Key and direction are accepted in any of these cases and echoed in lower
  // case.
  auto r = api("GET", "/buildings?sortBy=Parent&sortDir=DESC");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["sortBy"], "parent");
  EXPECT_EQ(j["sortDir"], "desc");
  ASSERT_EQ(j["items"].size(), 4u);
  EXPECT_EQ(j["items"][0]["txt"], "Under Y");
  EXPECT_EQ(j["items"][1]["txt"], "Under X");
  EXPECT_FALSE(j.contains("search"));
  EXPECT_FALSE(j.contains("all"));
  // A key that the list does not sort by falls back to id and is not refused.
  EXPECT_EQ(api("GET", "/buildings?sortBy=txt2").json()["sortBy"], "id");

  // Four buildings less this one leave 3. Its child is still counted, and the requested page size
  // of 2 gives way to the whole count.
  deleteRow("building", x);
  auto all = api("GET", "/buildings?all=yes&pageSize=2");
  EXPECT_EQ(all.json()["page"], 1);
  EXPECT_EQ(all.json()["pageSize"], 3);
  EXPECT_EQ(all.json()["totalCount"], 3);
}

TEST_F(Buildings, WriteRules) {
  // Sent with blanks around it; the name is stored trimmed, so tower in lower case clashes with it
  // further down.
  const int64_t tower = building(" Tower ");
  const int64_t employee = party("Hana", 0);
  const int64_t customer = party("Omar", 2);
  const int64_t typed = master("building-categories", "Typed", 1);
  const std::string p = "/buildings/" + std::to_string(tower);
  struct Case {
    const char* name;
    std::string method, path;
    json body;
    std::string want;  // a refusal, or "" for success
    std::string key;   // the item key to compare on success
    json value;
  } cases[] = {
      {"trimmed name", "PUT", p, {{"txt", " Tower "}}, "", "txt", "Tower"},
      {"same name in other case", "POST", "/buildings", {{"txt", "tower"}}, "409 nameExists", "", nullptr},
      {"blank name", "POST", "/buildings", {{"txt", "  "}}, "400 nameRequired", "", nullptr},
      {"customer administrator",
       "POST",
       "/buildings",
       {{"txt", "B1"}, {"adminAccountId", customer}},
       "400 invalidAdmin",
       "",
       nullptr},
      {"employee administrator", "PUT", p, {{"txt", "Tower"}, {"adminAccountId", employee}}, "", "adminAccountTxt", "Hana"},
      {"category of type 1",
       "POST",
       "/buildings",
       {{"txt", "B2"}, {"categoryId", typed}},
       "400 invalidCategory",
       "",
       nullptr},
      {"plain date", "PUT", p, {{"txt", "Tower"}, {"dateStart", "2024-03-01"}}, "", "dateStart", "2024-03-01"},
      {"timed date",
       "PUT",
       p,
       {{"txt", "Tower"}, {"dateStart", "2024-03-01T10:30:00+02:00"}},
       "",
       "dateStart",
       "2024-03-01T08:30:00Z"},
      {"slashed date", "PUT", p, {{"txt", "Tower"}, {"dateStart", "01/03/2024"}}, "400 invalidDate", "", nullptr},
      {"empty date", "PUT", p, {{"txt", "Tower"}, {"dateStart", ""}}, "", "dateStart", ""},
      {"no floors", "PUT", p, {{"txt", "Tower"}, {"floorsNumber", 0}}, "", "floorsNumber", nullptr},
      {"negative image", "PUT", p, {{"txt", "Tower"}, {"imageId", -1}}, "", "imageId", nullptr},
      {"negative days", "PUT", p, {{"txt", "Tower"}, {"executeDays", -2}}, "", "executeDays", -2},
      {"text for a flag", "PUT", p, {{"txt", "Tower"}, {"isActive", "yes"}}, "400 invalid request body", "", nullptr},
      // Only trimmed: the column refuses a longer name, as bad input.
      {"name too long", "POST", "/buildings", {{"txt", std::string(223, 'n')}}, "400 dataError", "", nullptr},
  };
  // The cases run in order on the same building, and each accepted put replaces what the one
  // before it set.
  for (const auto& c : cases) {
    auto r = api(c.method, c.path, c.body);
    if (!c.want.empty()) {
      EXPECT_EQ(said(r), c.want) << c.name << ": " << r.res.body;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.res.body;
    EXPECT_EQ(item(r)[c.key], c.value) << c.name;
  }
  // Nothing a refused write sent was stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"building\""), 1);
  // The empty date cleared the start, and the later puts that were accepted do not send one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"building\" WHERE \"buildingDateStart\" IS NULL"), 1);
}

TEST_F(Buildings, APutRewritesEveryColumn) {
  // Each field gets a value that differs from its default, so the put below has something to
  // reset.
  const int64_t id = buildingOf(
      {{"txt", "Mall"}, {"floorsNumber", 4}, {"isActive", false}, {"expectedCost", 1250.5}, {"isBlockSale", true}});
  EXPECT_EQ(listed(id)["expectedCost"], 1250.5);
  // Only the name is sent; every field left out goes back to its default: active, no floors, a
  // cost of 0 and no block sale.
  auto r = api("PUT", "/buildings/" + std::to_string(id), {{"txt", "Mall"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json it = item(r);
  EXPECT_EQ(it["isActive"], true);
  EXPECT_EQ(it["floorsNumber"], nullptr);
  EXPECT_EQ(it["expectedCost"], 0);
  EXPECT_EQ(it["isBlockSale"], false);
  EXPECT_EQ(it["id"], id);
}

TEST_F(Buildings, CodesAreUniqueWhenGiven) {
  // Two buildings without a code do not clash, so the rule applies only to codes that are given.
  buildingOf({{"txt", "One"}});
  buildingOf({{"txt", "Two"}});
  const int64_t seven = buildingOf({{"txt", "Seven"}, {"code", "BLD-7"}});
  // The code is trimmed and compared without regard to case, so this one equals BLD-7.
  EXPECT_EQ(said(api("POST", "/buildings", {{"txt", "Eight"}, {"code", " bld-7 "}})), "409 codeExists");
  // A building may keep its own code, so the check must leave out the row being updated.
  EXPECT_EQ(api("PUT", "/buildings/" + std::to_string(seven), {{"txt", "Seven"}, {"code", "BLD-7"}}).status, 200);
}

TEST_F(Buildings, TheTreeRefusesCycles) {
  const int64_t five = building("Five");
  const int64_t child = building("Child", five);
  const int64_t grandchild = building("Grandchild", child);
  const int64_t gone = building("Gone");
  deleteRow("building", gone);
  const std::string p = "/buildings/" + std::to_string(five);
  // A building can't be its own parent, nor go under a descendant: Five below Grandchild would
  // close the loop Five, Child, Grandchild. A deleted parent gets the same refusal.
  for (int64_t parent : {five, grandchild, gone})
    EXPECT_EQ(said(api("PUT", p, {{"txt", "Five"}, {"parentId", parent}})), "400 invalidParent") << parent;
  EXPECT_EQ(said(api("POST", "/buildings", {{"txt", "New"}, {"parentId", gone}})), "400 invalidParent");
}

TEST_F(Buildings, Deletes) {
  const int64_t root = building("Root");
  const int64_t child = building("Child", root);
  // The child has to go first; only then can the root be deleted.
  EXPECT_EQ(said(api("DELETE", "/buildings/" + std::to_string(root))), "409 hasChildren");
  ASSERT_EQ(api("DELETE", "/buildings/" + std::to_string(child)).status, 200);
  // Its employees do not hold a building back.
  const int64_t hana = party("Hana", 0);
  ASSERT_EQ(api("POST", under(root, "employees"), {{"accountId", hana}}).status, 201);
  ASSERT_EQ(api("DELETE", "/buildings/" + std::to_string(root)).status, 200);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"DELETE", "/buildings/" + std::to_string(root)},
           {"PUT", "/buildings/" + std::to_string(root)},
           {"PUT", "/buildings/99999999999"},
       }) {
    // The put carries a valid name, so the refusal comes from the missing row and not from the
    // body.
    EXPECT_EQ(said(api(method, path, method == "PUT" ? json{{"txt", "Back"}} : json(nullptr))), "404 notFound")
        << method << " " << path;
  }
  // Zero is refused as a malformed id, whereas the large number above is well formed and just not
  // found.
  EXPECT_EQ(said(api("DELETE", "/buildings/0")), "400 invalid id");
}

TEST_F(Buildings, TheCodeSuggestionAndASteadyListRunNoSchemaWork) {
  auto r = api("GET", "/buildings/suggest-code");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // With no buildings yet the suggestion starts at 1, padded to three digits.
  EXPECT_EQ(r.json()["code"], "BLD-001");
  // The first list may still have tables to prepare, so the counter is read after it and only the
  // second must send no DDL.
  ASSERT_EQ(api("GET", "/buildings").status, 200);
  const uint64_t before = db::schemaDDLCount();
  ASSERT_EQ(api("GET", "/buildings").status, 200);
  EXPECT_EQ(db::schemaDDLCount(), before);
}

}  // namespace

/*
 * Drives the floor routes as the waiters of two branches and checks unique names and codes,
 * refusals, list order and the table count that guards a delete. Floors are normally created
 * through the route; rows it is not used for here, such as a floor without a branch or one already
 * deleted, are written straight to the database. Tests then read back through the list or the row
 * itself, so a refusal is checked by its effect as well as its message.
 */
#include <gtest/gtest.h>

#include "dining_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class DiningFloorsHttp : public testsupport::DiningHttp {
 public:
  int64_t floor(const json& body, const std::string& tok = "") {
    auto r = post("/dining-floors", body, tok);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  static std::string path(int64_t id) { return "/dining-floors/" + std::to_string(id); }
};

// Names and codes are compared across branches, ignoring case and outer blanks. A floor does not
// clash with itself when saved again, and deleting it frees its name.
TEST_F(DiningFloorsHttp, TwoBranchesCannotShareALiveName) {
  const int64_t hall = floor({{"txt", "Hall"}, {"code", "F1"}});
  EXPECT_EQ(refusal(post("/dining-floors", {{"txt", "HALL "}}, north)), "409 nameExists");
  EXPECT_EQ(refusal(post("/dining-floors", {{"txt", "Yard"}, {"code", "f1"}}, north)), "409 codeExists");
  EXPECT_EQ(as(waiter, "PUT", path(hall), {{"txt", "Hall"}, {"code", "F1"}}).status, 200);
  ASSERT_EQ(as(waiter, "DELETE", path(hall)).status, 200);
  EXPECT_EQ(post("/dining-floors", {{"txt", "HALL "}}, north).status, 201);
}

TEST_F(DiningFloorsHttp, RefusalsOfTheFloorRoutes) {
  const int64_t theirs = floor({{"txt", "Theirs"}}, north);
  const int64_t gone = floorRow("Gone", branch, 0, true);
  // Bodies are raw text so that malformed ones can be sent, and targets carry the /api/v1 prefix
  // because these requests go straight to the router.
  const std::vector<testsupport::RequestCase> cases = {
      {"broken body", "POST", "/api/v1/dining-floors", "[1]", "400 invalidBody"},
      {"text for a number", "POST", "/api/v1/dining-floors", R"({"txt":"A","sortOrder":"x"})", "400 invalidBody"},
      {"blank name", "POST", "/api/v1/dining-floors", R"({"txt":" "})", "400 nameRequired"},
      {"bad path id", "PUT", "/api/v1/dining-floors/x", R"({"txt":"A"})", "400 invalidId"},
      {"another branch's floor", "PUT", "/api/v1" + path(theirs), R"({"txt":"Mine now"})", "404 notFound"},
      {"a deleted floor", "PUT", "/api/v1" + path(gone), R"({"txt":"Back"})", "404 notFound"},
      {"delete another branch's", "DELETE", "/api/v1" + path(theirs), "", "404 notFound"},
      {"delete bad id", "DELETE", "/api/v1/dining-floors/0", "", "400 invalidId"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(testsupport::serve(*router, c.method, c.target, waiter, c.body)), c.want) << c.name;
  }
  // The refused update and delete must not have touched the other branch's row.
  EXPECT_EQ(text("SELECT \"diningFloorTxt\" FROM \"diningFloor\" WHERE \"diningFloorId\" = ?", {theirs}), "Theirs");
}

TEST_F(DiningFloorsHttp, ABranchListsItsFloorsAndThoseWithoutBranchInSortOrder) {
  const int64_t shared = floorRow("Shared", std::nullopt, 1);
  floor({{"txt", "First"}, {"sortOrder", 0}});
  floor({{"txt", "Second"}, {"sortOrder", 1}});
  floor({{"txt", "Elsewhere"}}, north);
  // Shared and Second both have sort order 1, and Shared comes first because its row, and so its
  // id, is older.
  EXPECT_EQ(names("/dining-floors"), (std::vector<std::string>{"First", "Shared", "Second"}));
  // Descending reverses the ids within one sort order only.
  EXPECT_EQ(names("/dining-floors?sortDir=desc"), (std::vector<std::string>{"First", "Second", "Shared"}));
  auto r = as(waiter, "GET", "/dining-floors?sortBy=TXT");
  EXPECT_EQ(r.json()["sortBy"], "txt");
  EXPECT_EQ(as(waiter, "GET", "/dining-floors").json()["sortBy"], "sortOrder");

  // A floor without branch updated from a branch becomes that branch's.
  auto put = as(waiter, "PUT", path(shared), {{"txt", "Shared"}});
  ASSERT_EQ(put.status, 200) << put.res.body;
  EXPECT_EQ(put.json()["item"]["branchId"], branch);
  // The update left out sortOrder, and the stored 1 became 0: a PUT replaces the field with its
  // default instead of keeping it.
  EXPECT_EQ(put.json()["item"]["sortOrder"], 0);
  EXPECT_EQ(names("/dining-floors", north), (std::vector<std::string>{"Elsewhere"}));
}

TEST_F(DiningFloorsHttp, TablesCountOnlyLiveLinkedTablesAndOnlyThoseBlockTheDelete) {
  const int64_t f = floor({{"txt", "Deck"}});
  const int64_t old = table({{"txt", "Old"}, {"floorId", f}});
  // This table names a floor by text without a floorId, so it is linked to no floor row.
  table({{"txt", "By text"}, {"floor", "Elsewhere"}});
  ASSERT_EQ(as(waiter, "DELETE", "/dining-tables/" + std::to_string(old)).status, 200);
  auto listed = as(waiter, "GET", "/dining-floors");
  EXPECT_EQ(listed.json()["items"][0]["tables"], 0);
  ASSERT_EQ(as(waiter, "DELETE", path(f)).status, 200);

  const int64_t g = floor({{"txt", "Garden"}});
  table({{"txt", "Live"}, {"floorId", g}});
  // Deck is deleted by now, which makes Garden the first item.
  EXPECT_EQ(as(waiter, "GET", "/dining-floors").json()["items"][0]["tables"], 1);
  EXPECT_EQ(refusal(as(waiter, "DELETE", path(g))), "409 floorHasTables");
}

}  // namespace

// Stock documents by id keep to the branch of their warehouses: a user
// bound to branch 1 neither reads, edits, posts nor deletes a document of
// branch 2's warehouse, nor its attachments, and meets its own branch's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stock/routes/stock_routes_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

class StockDocsBranch : public stock::testing::StockRoutes {
 protected:
  void SetUp() override {
    StockRoutes::SetUp();
    // Full access bound to no branch: it meets every branch's documents.
    admin = signInAt(std::nullopt, {"*"});
    own = warehouse("Own store", 1);
    other = warehouse("North store", 2);
    shared = warehouse("Shared store", std::nullopt);
    spare = warehouse("Spare store", std::nullopt);
    item = created("/api/v1/items", {{"txt", "Sugar"}, {"unitUnitName", "Bag"}, {"isActive", true}});
  }
  int64_t warehouse(const std::string& txt, std::optional<int64_t> branch) {
    const int64_t id = created("/api/v1/warehouses", {{"txt", txt}});
    if (branch) exec("UPDATE \"warehouse\" SET \"warehouseBranchId\" = ? WHERE \"warehouseId\" = ?", {*branch, id});
    return id;
  }
  int64_t created(const std::string& path, const json& body) {
    auto r = call("POST", path, admin, body.dump());
    EXPECT_TRUE(r.status == 200 || r.status == 201) << path << " " << r.res.body;
    const json j = r.json();
    return j.contains("item") ? j["item"].value("id", int64_t{0}) : j.value("id", int64_t{0});
  }
  std::string asClerk(const std::string& method, const std::string& target, const json& body = json::object()) {
    auto r = call(method, target, token, body.dump());
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }

  std::string admin;
  int64_t own = 0, other = 0, shared = 0, spare = 0, item = 0;
};

TEST_F(StockDocsBranch, DocumentsOfAnotherBranchsWarehouseAre403) {
  struct Kind {
    const char* path;
    std::function<json(int64_t)> body;
  };
  const std::vector<Kind> kinds = {
      {"stock-adjustments",
       [](int64_t w) {
         return json{{"warehouseId", w}, {"lines", json::array()}};
       }},
      {"stock-issue-receipts",
       [this](int64_t w) {
         return json{{"kind", "Receipt"}, {"warehouseId", w}, {"lines", json::array({{{"itemId", item}, {"qty", 1}}})}};
       }},
      {"stock-takes",
       [this](int64_t w) {
         return json{{"warehouseId", w},
                     {"lines", json::array({{{"itemId", item}, {"systemQty", 0}, {"countedQty", 1}}})}};
       }},
      // A transfer to a warehouse bound to no branch.
      {"stock-transfers",
       [this](int64_t w) {
         return json{{"fromWarehouseId", w}, {"toWarehouseId", w == shared ? spare : shared}, {"lines", json::array()}};
       }},
  };
  for (const auto& k : kinds) {
    const std::string base = std::string("/api/v1/") + k.path;
    const std::string theirs = base + "/" + std::to_string(created(base, k.body(other)));
    const std::string mine = base + "/" + std::to_string(created(base, k.body(own)));
    const std::string unbound = base + "/" + std::to_string(created(base, k.body(shared)));
    const struct {
      const char* method;
      std::string target;
    } refused[] = {
        {"GET", theirs},
        {"PUT", theirs},
        {"POST", theirs + "/post"},
        {"DELETE", theirs},
        {"GET", theirs + "/documents"},
    };
    for (const auto& r : refused) {
      EXPECT_EQ(asClerk(r.method, r.target, k.body(other)), "403 branchScopeMismatch") << r.method << " " << r.target;
    }
    // Nothing was deleted or posted: the unbound full-access user still reads it as it was.
    auto still = call("GET", theirs, admin);
    ASSERT_EQ(still.status, 200) << still.res.body;
    EXPECT_NE(still.json().dump().find("Draft"), std::string::npos) << still.res.body;
    EXPECT_EQ(call("GET", mine, token).status, 200) << mine;
    // A warehouse bound to no branch keeps its documents open to every branch.
    EXPECT_EQ(call("GET", unbound, token).status, 200) << unbound;
  }
}

TEST_F(StockDocsBranch, ATransferBelongsToBothEndsBranches) {
  const std::string base = "/api/v1/stock-transfers";
  const int64_t out = created(base, {{"fromWarehouseId", own}, {"toWarehouseId", other}, {"lines", json::array()}});
  const int64_t in = created(base, {{"fromWarehouseId", other}, {"toWarehouseId", own}, {"lines", json::array()}});
  EXPECT_EQ(call("GET", base + "/" + std::to_string(out), token).status, 200);
  EXPECT_EQ(call("GET", base + "/" + std::to_string(in), token).status, 200);
  // A user of a third branch meets neither.
  session::UserInfo u;
  u.ID = 9;
  u.Username = "south";
  u.BranchID = 3;
  u.RoleID = 1;
  auto s = app.sessions.Create(u, std::chrono::nanoseconds(0), dsnOf(mainDb), dsnOf(filesDb), "embedded", "web", "",
                               auth::permissionepoch::Current());
  tokens.push_back(s->Token);
  EXPECT_EQ(call("GET", base + "/" + std::to_string(out), s->Token).status, 403);
}

}  // namespace

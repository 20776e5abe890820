#pragma once
// The dining routes of two branches: a waiter of each, direct rows for
// floors, zones and visits the routes do not write, and reads of what the
// routes stored.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "pos/server/pos_fixture.hpp"
#include "restaurant/dining_tables.hpp"

namespace qorvan::testsupport {

class DiningHttp : public PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    // The dining screens belong to the restaurant activity.
    auto r = as(owner, "PUT", "/install/system-activity", {{"systemActivity", "restaurant"}});
    ASSERT_EQ(r.status, 200) << r.res.body;
    // The floor screens' capability: a waiter of each branch.
    waiter = user("waiter", branch, {"restaurant.floor"});
    north = user("north-waiter", otherBranch, {"restaurant.floor"});
    restaurant::ensureDiningMasterSchema(inst.ctx(), inst.db());
  }

  Reply post(const std::string& path, const nlohmann::json& body, const std::string& tok = "") {
    return as(tok.empty() ? waiter : tok, "POST", path, body);
  }
  // Creates a table as the waiter (branch `branch`); its id.
  int64_t table(nlohmann::json body, const std::string& tok = "") {
    auto r = post("/dining-tables", body, tok);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  int64_t floorRow(const std::string& name, std::optional<int64_t> branchID, int64_t sortOrder = 0,
                   bool deleted = false) {
    return id(
        "INSERT INTO \"diningFloor\" (\"diningFloorTxt\", \"diningFloorBranchId\", \"diningFloorSortOrder\", "
        "\"diningFloorIsDeleted\") VALUES (?, ?, ?, ?) RETURNING \"diningFloorId\"",
        {name, branchID, sortOrder, deleted});
  }
  int64_t visitRow(int64_t tableID, std::optional<std::string> status) {
    return id(
        "INSERT INTO \"diningTableVisit\" (\"diningTableVisitDiningTableId\", \"diningTableVisitBranchId\", "
        "\"diningTableVisitStatus\") VALUES (?, ?, ?) RETURNING \"diningTableVisitId\"",
        {tableID, branch, status});
  }
  // The item of a table read back through the list.
  nlohmann::json listed(int64_t tableID, const std::string& tok = "") {
    auto r = as(tok.empty() ? waiter : tok, "GET", "/dining-tables?all=1");
    const nlohmann::json j = r.json();
    for (const auto& it : j["items"]) {
      if (it["id"] == tableID) return it;
    }
    return nullptr;
  }
  std::vector<std::string> names(const std::string& target, const std::string& tok = "") {
    auto r = as(tok.empty() ? waiter : tok, "GET", target);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<std::string> out;
    const nlohmann::json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it.value("txt", ""));
    return out;
  }

  std::string waiter, north;
};

}  // namespace qorvan::testsupport

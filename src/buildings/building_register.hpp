#pragma once
// The building register: a tree of buildings, properties and projects with
// their address, administrator, accounting links, nine classifications,
// project dates and money figures. Texts are only trimmed, so a text longer
// than its column fails at the database.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::handler {
struct PrefixedCodeSpec;
struct LiveUnique;
}  // namespace qorvan::handler

namespace qorvan::buildings {

const handler::PrefixedCodeSpec& buildingCodeSpec();
// Building names and codes live once.
const handler::LiveUnique& buildingNameRule();
const handler::LiveUnique& buildingCodeRule();

// The body of create and update as sent, one value per field of the
// register in column order; absent or null keys stay empty.
struct BuildingFieldValue {
  std::string text;
  std::optional<int64_t> integer;
  std::optional<core::Decimal> money;
  std::optional<bool> flag;
};
struct BuildingWriteRequest {
  std::vector<BuildingFieldValue> fields;
  static std::optional<BuildingWriteRequest> fromJSON(const nlohmann::json& body);
};

// The 54 writable columns' values in table order.
struct BuildingWrite {
  std::vector<db::Value> values;
  std::string txt, code;
  bool isActive = true;
};

// The checks of a write in order (name, name unique, code unique, parent,
// department, administrator, country, branch, card, cost centre, warehouse,
// the nine masters, the dates); the first failure is thrown. ownID 0 on
// create. The caller has ensured every table the checks read.
BuildingWrite normalizeBuildingWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                     const BuildingWriteRequest& req);
// The parent to store: none for no id or one not above 0; "invalidParent"
// for the building itself, a building that is not live, or (on update) one
// of its descendants within 64 steps up.
std::optional<int64_t> normalizeBuildingParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                               int64_t ownID);
// An employee party ("invalidAdmin" otherwise).
std::optional<int64_t> validateBuildingAdmin(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateBuildingBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// One building with every reply key, deleted or not; nothing when no row
// has the id.
std::optional<nlohmann::ordered_json> loadBuildingRow(const core::Context& ctx, db::Tx& tx, int64_t id);

struct BuildingListPage {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  int64_t totalCount = 0;
  http::ListQuery query;
};
BuildingListPage listBuildings(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                               const std::optional<std::string>& parentFilter);

int64_t insertBuilding(const core::Context& ctx, db::Tx& tx, const BuildingWrite& w, int64_t userID);
// "notFound" when no live building has the id.
void updateBuilding(const core::Context& ctx, db::Tx& tx, int64_t id, const BuildingWrite& w, int64_t userID);
// "hasChildren" while a live building has it as parent, "notFound" when it
// is not live.
void deleteBuilding(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

void ListBuildings(http::Ctx& c);
void CreateBuilding(http::Ctx& c);
void UpdateBuilding(http::Ctx& c);
void DeleteBuilding(http::Ctx& c);

}  // namespace qorvan::buildings

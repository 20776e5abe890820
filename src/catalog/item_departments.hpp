#pragma once
// Item departments ("iDepartment"): named groups of items with a display
// colour (0xRRGGBB) and, for restaurants, the production centre that
// prepares their items. Names are unique among live departments, letter case
// ignored; the centre is a plain number nothing checks.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::catalog {

// Creates the table when it is missing and adds the six columns an older
// one may lack (production centre, deleted flag, user, time, type, colour).
void ensureIDepartmentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

handler::LiveUnique iDepartmentNameRule();
bool iDepartmentNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);

// A colour or centre that is not a JSON integer makes the body unusable.
struct IDepartmentWriteRequest {
  std::string Txt;
  std::optional<int64_t> Value;
  std::optional<int64_t> ProductionCenterID;
  static std::optional<IDepartmentWriteRequest> fromJSON(const nlohmann::json& body);
};

struct IDepartmentRow {
  int64_t ID = 0;
  std::string Txt;
  int64_t Value = 0;
  std::optional<int64_t> ProductionCenterID;  // null for none, 0 or below
};
void to_json(nlohmann::json& j, const IDepartmentRow& r);

struct IDepartmentListPage {
  std::vector<IDepartmentRow> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;  // as applied: sortBy "txt", "value" or "id"
};
IDepartmentListPage listIDepartments(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query);

// A write replaces all three fields: no colour stores 0, no centre (or one
// not above 0) stores none. name is the trimmed, non-empty name.
IDepartmentRow createIDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, std::string_view name,
                                 const IDepartmentWriteRequest& req);
IDepartmentRow updateIDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                 std::string_view name, const IDepartmentWriteRequest& req);
void deleteIDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::catalog

#pragma once
// The material request as the API reads and writes it: the row and line
// replies, the create and update bodies, a line's insert.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "http/request.hpp"

namespace qorvan::workshop {

struct MaintenanceMaterialRequestLineWrite {
  int64_t itemID = 0, unitID = 0;
  core::Decimal qty;
  static std::optional<MaintenanceMaterialRequestLineWrite> fromJSON(const nlohmann::json& j);
};
// The create body; the update reads the same keys (its request and ticket
// ignored).
struct MaintenanceMaterialRequestWrite {
  int64_t requestID = 0, ticketID = 0, warehouseID = 0, supplyWarehouseID = 0;
  std::string notes;
  std::vector<MaintenanceMaterialRequestLineWrite> lines;
  static std::optional<MaintenanceMaterialRequestWrite> fromJSON(const nlohmann::json& j);
};
// 400 "dataError" for a body of the wrong shape.
MaintenanceMaterialRequestWrite parseMaintenanceMaterialRequestWrite(const http::Ctx& c);

// The technician's label over `tech` and `empTech`, the user name last.
extern const std::string_view kMaintenanceMaterialTechnicianLabelSQL;
// The row's columns, and its tables with the live repair request (the list)
// or any (the detail); the row's branch is its last column.
extern const std::string_view kMaintenanceMaterialRequestSelectSQL;
extern const std::string_view kMaintenanceMaterialRequestFromSQL;
extern const std::string_view kMaintenanceMaterialRequestAnyFromSQL;
nlohmann::ordered_json maintenanceMaterialRequestRowJSON(const db::Rows& rs);
int64_t maintenanceMaterialRequestRowBranch(const db::Rows& rs);

// The live lines, in line order, with item and unit texts.
nlohmann::ordered_json loadMaintenanceMaterialRequestLinesJSON(const core::Context& ctx, db::Tx& tx,
                                                               int64_t materialRequestID);
nlohmann::ordered_json loadMaintenanceMaterialRequestLinesJSON(const core::Context& ctx,
                                                               const std::shared_ptr<db::Database>& db,
                                                               int64_t materialRequestID);

void insertMaintenanceMaterialRequestLineTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                            int64_t itemID, int64_t itemUnitID, core::Decimal qty, int64_t userID);

}  // namespace qorvan::workshop

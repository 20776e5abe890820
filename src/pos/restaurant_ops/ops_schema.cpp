#include "pos/restaurant_ops/ops_schema.hpp"

#include <array>
#include <string>
#include <string_view>

#include "auth/permission_catalog.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "sales/till/active_orders.hpp"
#include "pos/restaurant_ops/dining_schema.hpp"
#include "pos/restaurant_ops/production_schema.hpp"

namespace qorvan::restaurant {
namespace {

// Columns the restaurant adds to tables of others, each where its table is.
constexpr std::array<AddedColumn, 5> kLinkColumns = {{
    {"diningTable", "diningTableFloorRefId", "INTEGER"},
    {"posActiveOrder", "posActiveOrderVisitId", "INTEGER"},
    {"posActiveOrder", "posActiveOrderCheckNo", "INTEGER"},
    {"posActiveOrder", "posActiveOrderFulfillment", "VARCHAR(222)"},
    {"salesInvoice", "salesInvoiceFulfillmentMode", "VARCHAR(222)"},
}};

}  // namespace

void addRestaurantOpsExtraStep(handler::App& app, RestaurantOpsStep step) {
  app.hooks.update<RestaurantOpsExtraSteps>([&](RestaurantOpsExtraSteps& s) { s.steps.push_back(std::move(step)); });
}

void ensureRestaurantOpsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The start-up warm-up runs outside any application, without the steps
  // modules plugged: what it completes does not stand for a run with them.
  std::shared_ptr<const RestaurantOpsExtraSteps> extra;
  if (const handler::App* app = handler::appOf(ctx)) extra = app->hooks.get<RestaurantOpsExtraSteps>();
  QORVAN_ENSURE_ONCE_FOR(ctx, db, std::to_string(extra ? extra->steps.size() : 0));
  ensureDiningTableSchema(ctx, db);
  ensureProductionOpsSchema(ctx, db);
  pos::ensurePosPickupSchema(ctx, db);
  ensureDiningVisitTables(ctx, db);
  for (const auto& c : kLinkColumns) {
    if (db::tableExists(ctx, db, c.table)) db::ensureColumn(ctx, db, c.table, c.column, c.type);
  }
  linkDiningTablesToFloors(ctx, db);
  repairSeededTableShapes(ctx, db);
  auth::ensureOpsPermissionCatalog(ctx, db);
  if (extra) {
    for (const auto& step : extra->steps) step(ctx, db);
  }
}

}  // namespace qorvan::restaurant

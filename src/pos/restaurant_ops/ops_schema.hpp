#pragma once
// Everything the restaurant and counter handlers touch, made once per
// database: the dining tables, the kitchen tables, the pickup columns, the
// floors, visits and reservations, the order table's check columns, the
// operations permission catalog, and last the steps higher modules add.
#include <functional>
#include <memory>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::restaurant {

using RestaurantOpsStep = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)>;

// Steps of modules above this library (the delivery queue of the till)
// that belong to the restaurant schema; run in order after its own.
struct RestaurantOpsExtraSteps {
  std::vector<RestaurantOpsStep> steps;
};

// Appends a step to the application's extra steps (a module's plug).
void addRestaurantOpsExtraStep(handler::App& app, RestaurantOpsStep step);

// Runs once per database in this process after a success; a failure is
// thrown and not remembered. The extra steps are those of the application
// the context's work runs for; a run without them (the start-up warm-up)
// leaves them to the first run with them.
void ensureRestaurantOpsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::restaurant

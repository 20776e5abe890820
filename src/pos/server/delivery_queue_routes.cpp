#include "handler/core_module.hpp"
#include "pos/server/delivery_migration.hpp"
#include "pos/server/delivery_queue.hpp"
#include "pos/server/module.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"

namespace qorvan::pos {

void addDeliveryQueueRoutes(handler::Module& m) {
  using handler::Layer;
  auto guarded = [](const char* token) {
    return std::vector<handler::Guard>{handler::RequireSessionBranch(), handler::RequirePermission(token)};
  };
  const std::vector<handler::Route> rows = {
      {Layer::Protected, "GET", "/pos/delivery-queue", ListPosDeliveryQueue, guarded("delivery.view")},
      {Layer::Protected, "POST", "/pos/delivery-queue", UpsertPosDeliveryQueue, guarded("delivery.assign")},
      {Layer::Protected, "POST", "/pos/delivery-queue/:id/status", UpdatePosDeliveryQueueStatus,
       guarded("delivery.transition")},
  };
  m.routes.insert(m.routes.end(), rows.begin(), rows.end());
  // The delivery board works the queue; the till sends its delivery sales.
  m.rights.push_back({"/pos/delivery-queue", handler::Menus({"delivery-board", "sales-pos"})});
  // The old queue moves over at start-up, once the sales tables stand.
  m.warmup.push_back({handler::kSalesInvoiceSchemaPlace, "ensurePosDeliveryQueueSchema", ensurePosDeliveryQueueSchema});
  // The queue is also the restaurant schema's last step, so a restaurant
  // request on an old database migrates it too.
  m.plug = [earlier = std::move(m.plug)](handler::App& app) {
    if (earlier) earlier(app);
    restaurant::addRestaurantOpsExtraStep(app, ensurePosDeliveryQueueSchema);
  };
}

}  // namespace qorvan::pos

/*
 * Registers the pharmacy counter with the point-of-sale module by extending three tables of the
 * module it is handed: routes, rights and warm-up steps. The queue, assist and modifier rows go in
 * at a position found by searching the paths already present, and the catalogue reads go to the
 * end, so the result depends on what was added before the call. Handlers and schema steps are
 * stored as function pointers here, not called.
 */
#include "pos/server/pharmacy_routes.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "handler/core_module.hpp"
#include "pos/server/module.hpp"

namespace qorvan::pos {

void addPharmacyRoutes(handler::Module& m) {
  using handler::Layer;
  // The four queue rows share this pair, so each needs both a session branch and the dispensing
  // right.
  const std::vector<handler::Guard> dispense = {handler::RequireSessionBranch(),
                                                handler::RequirePermission("pharmacy.dispense")};
  const std::vector<handler::Route> counter = {
      {Layer::Protected, "GET", "/pos/pharm-queue", ListPosPharmQueue, dispense},
      // A queue entry names what it dispenses; entries of one name stand side by side.
      handler::namesMayRepeat({Layer::Protected, "POST", "/pos/pharm-queue", CreatePosPharmQueue, dispense}),
      {Layer::Protected, "POST", "/pos/pharm-queue/:id/status", UpdatePosPharmQueueStatus, dispense},
      {Layer::Protected, "DELETE", "/pos/pharm-queue/:id", SoftDeletePosPharmQueue, dispense},
      {Layer::Protected, "GET", "/pos/pharm-assist", GetPosPharmAssist},
      {Layer::Protected, "PUT", "/pos/pharm-assist", UpsertPosPharmAssist},
      {Layer::Protected, "GET", "/pos/modifiers", ListPosModifiers},
  };
  // The counter's own rows stand after the delivery board, ahead of the
  // promotion and wallet rows; the catalogue reads close the till's table.
  auto later = std::find_if(m.routes.begin(), m.routes.end(), [](const handler::Route& r) {
    // The first row with one of these prefixes marks the spot. When no such row exists yet, the
    // search gives end() and the counter's rows are simply appended.
    for (const char* p : {"/pos/coupons/", "/pos/campaigns", "/pos/pricing/", "/pos/gift-cards/"}) {
      if (r.path.starts_with(p)) return true;
    }
    return false;
  });
  // Inserting may move the whole table and leaves the iterator invalid, so it is not used again
  // below.
  m.routes.insert(later, counter.begin(), counter.end());
  m.routes.push_back({Layer::Protected, "GET", "/pos/item-alternatives", ListPosItemAlternatives});
  m.routes.push_back({Layer::Protected, "POST", "/pos/drug-interactions/check", CheckPosDrugInteractions});
  // The till's screen carries the pharmacy pane.
  for (const char* path : {"/pos/pharm-queue", "/pos/pharm-assist", "/pos/modifiers", "/pos/item-alternatives",
                           "/pos/drug-interactions"}) {
    m.rights.push_back({path, handler::Menus({"sales-pos"})});
  }
  for (auto [name, fn] : {std::pair{"ensurePosPharmAssistSchema", &ensurePosPharmAssistSchema},
                          std::pair{"ensurePosModifierSchema", &ensurePosModifierSchema},
                          std::pair{"ensurePosPharmQueueSchema", &ensurePosPharmQueueSchema},
                          std::pair{"ensureItemAlternativeSchema", &ensureItemAlternativeSchema},
                          std::pair{"ensureDrugInteractionSchema", &ensureDrugInteractionSchema}}) {
    // The steps share one place value and are pushed in the order listed above.
    m.warmup.push_back({handler::kSalesInvoiceSchemaPlace, name, fn});
  }
}

}  // namespace qorvan::pos

/*
 * Puts together what the application needs to run the till: routes with their guards, access
 * rights, and the schema steps for start-up and installation. module() first assigns its own
 * routes, rights and warm-up steps, then passes the same object through the add functions, which
 * extend it. That order matters, because assigning a list after those calls would throw away what
 * they had added. The clock helper stands apart and reads its hook from the running application on
 * each call.
 */
#include "pos/server/module.hpp"

#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "pos/server/campaigns.hpp"
#include "pos/server/delivery_migration.hpp"
#include "pos/server/pharmacy_routes.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/cash_sessions.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"

namespace qorvan::pos {

// A plugged clock is used only when both the hook and the clock in it are set; otherwise the
// system clock answers. Code that takes the time from here follows a replaced clock without
// further changes.
std::chrono::system_clock::time_point posCashNow(const http::Ctx& c) {
  auto plugged = handler::app(c).hooks.get<PosCashClock>();
  return (plugged && plugged->clock ? *plugged->clock : core::systemClock()).wallNow();
}

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "pos", .subsystem = 14};
  // These guards serve the branch settings: reading needs a session branch, writing also the
  // ops.settings permission. The cash session routes list no guards of their own and are covered
  // by the rights entries below.
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  const std::vector<handler::Guard> settingsWrite = {handler::RequireSessionBranch(),
                                                     handler::RequirePermission("ops.settings")};
  m.routes = {
      {Layer::Protected, "GET", "/pos/cash-sessions/open", GetOpenPosCashSession},
      {Layer::Protected, "POST", "/pos/cash-sessions/open", OpenPosCashSession},
      {Layer::Protected, "GET", "/pos/cash-sessions/:id", GetPosCashSession},
      {Layer::Protected, "POST", "/pos/cash-sessions/:id/enter", EnterPosCashSession},
      {Layer::Protected, "POST", "/pos/cash-sessions/:id/release-lock", ReleasePosCashSessionLock},
      {Layer::Protected, "POST", "/pos/cash-sessions/:id/movement", PostPosCashMovement},
      {Layer::Protected, "POST", "/pos/cash-sessions/:id/close", ClosePosCashSession},
      {Layer::Protected, "GET", "/pos/branch-settings", GetPosBranchSettings, branch},
      {Layer::Protected, "PUT", "/pos/branch-settings", PutPosBranchSettings, settingsWrite},
  };
  // Every screen reads the settings map; the register screen works the
  // cash sessions.
  m.rights = {
      {"/pos/branch-settings", handler::Tokens({"ops.settings"}), handler::OpenToSignedIn()},
      // An open names no other branch; a session opened without one keeps none.
      {"POST /pos/cash-sessions/open", handler::InBranch(handler::Menus({"sales-pos"}))},
      {"/pos/cash-sessions", handler::InBranch(handler::Menus({"sales-pos"}), "posCashSession")},
  };
  // All three are tied to the sales invoice schema's place in the start-up. The delivery queue's
  // step joins the same place later, through addDeliveryQueueRoutes.
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensurePosBranchSettingSchema", ensurePosBranchSettingSchema},
              {handler::kSalesInvoiceSchemaPlace, "ensurePosCashSessionSchema", ensurePosCashSessionSchema},
              {handler::kSalesInvoiceSchemaPlace, "ensurePosCashModuleSchema", ensurePosCashModuleSchema}};
  addActiveOrderRoutes(m);
  addTableCheckRoutes(m);
  addPromotionRoutes(m);
  // This call also wraps whatever m.plug holds at that moment and runs it first, so a plug set
  // before it is kept. One assigned plainly after it would drop the restaurant schema step.
  addDeliveryQueueRoutes(m);
  addWalletRoutes(m);
  addPharmacyRoutes(m);
  addPickupRoutes(m);
  // This assignment replaces the whole list, so a step added to installSteps by a function called
  // above would be lost; new steps belong in this list. The last two are the same functions the
  // pharmacy handlers ensure on request, and they create their tables only if missing.
  m.installSteps = {
      handler::installStep("ensurePosActiveOrderSchema", ensurePosActiveOrderSchema),
      handler::installStep("ensurePosCampaignSchema", ensurePosCampaignSchema),
      handler::installStep("ensurePosCashModuleSchema", ensurePosCashModuleSchema),
      handler::installStep("ensurePosCashSessionSchema", ensurePosCashSessionSchema),
      handler::installStep("ensurePosCouponSchema", ensurePosCouponSchema),
      handler::installStep("ensurePosDeliveryQueueSchema", ensurePosDeliveryQueueSchema),
      handler::installStep("ensurePosGiftCardSchema", ensurePosGiftCardSchema),
      handler::installStep("ensurePosLoyaltySchema", ensurePosLoyaltySchema),
      handler::installStep("ensurePosModifierSchema", ensurePosModifierSchema),
      handler::installStep("ensurePosPharmAssistSchema", ensurePosPharmAssistSchema),
      handler::installStep("ensurePosPharmQueueSchema", ensurePosPharmQueueSchema),
      handler::installStep("ensurePosPickupSchema", ensurePosPickupSchema),
      handler::installStep("ensurePosStoreCreditSchema", ensurePosStoreCreditSchema),
      handler::installStep("ensureItemAlternativeSchema", ensureItemAlternativeSchema),
      handler::installStep("ensureDrugInteractionSchema", ensureDrugInteractionSchema),
  };
  return m;
}

}  // namespace qorvan::pos

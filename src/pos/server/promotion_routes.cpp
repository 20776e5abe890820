/*
 * Adds the till's coupon, campaign and pricing preview endpoints to a module. The route table is
 * built first and appended as a block; access rights by path and the campaign schema step are then
 * pushed onto the same module, so one call wires up everything these endpoints need.
 */
#include "handler/core_module.hpp"
#include "pos/server/campaigns.hpp"
#include "pos/server/coupon_routes.hpp"
#include "pos/server/module.hpp"
#include "pos/server/pricing_preview.hpp"
#include "sales/till/coupons.hpp"

namespace qorvan::pos {

void addPromotionRoutes(handler::Module& m) {
  using handler::Layer;
  // Guards only the three campaign writes. Listing campaigns, the coupon calls and the preview
  // carry no such guard, as the till uses them without the settings permission.
  const std::vector<handler::Guard> settingsWrite = {handler::RequirePermission("ops.settings")};
  const std::vector<handler::Route> rows = {
      {Layer::Protected, "POST", "/pos/coupons/validate", ValidatePosCoupon},
      {Layer::Protected, "POST", "/pos/coupons/redeem", RedeemPosCoupon},
      {Layer::Protected, "GET", "/pos/campaigns", ListPosCampaigns},
      handler::withUnique({Layer::Protected, "POST", "/pos/campaigns", CreatePosCampaign, settingsWrite},
                          {posCampaignCodeRule()}),
      {Layer::Protected, "PUT", "/pos/campaigns/:id", UpdatePosCampaign, settingsWrite},
      {Layer::Protected, "DELETE", "/pos/campaigns/:id", SoftDeletePosCampaign, settingsWrite},
      {Layer::Protected, "POST", "/pos/pricing/preview", PreviewPosPricing},
  };
  m.routes.insert(m.routes.end(), rows.begin(), rows.end());
  // The till prices its cart and takes coupons; managers keep the campaigns,
  // which the till's screen also reads.
  m.rights.push_back({"/pos/coupons", handler::Menus({"sales-pos"})});
  m.rights.push_back({"/pos/pricing/preview", handler::Menus({"sales-pos"})});
  // The second, wider menu set lets the till's screen in as well; the first names the managers'
  // menu alone.
  m.rights.push_back(
      {"/pos/campaigns", handler::Menus({"pos-campaigns"}), handler::Menus({"pos-campaigns", "sales-pos"})});
  m.warmup.push_back({handler::kSalesInvoiceSchemaPlace, "ensurePosCampaignSchema", ensurePosCampaignSchema});
  m.codeEnsures.push_back({"posCampaign", ensurePosCampaignSchema});
}

}  // namespace qorvan::pos

/*
 * Prices a cart without storing a sale: it works out what campaigns, a coupon, the cashier's line
 * discounts and loyalty take off each line. The handler parses the cart, loads the active
 * campaigns and the coupon, and passes them to a calculation that does no database work. That
 * calculation cuts the lines into units, lowers the unit prices step by step, and finally adds the
 * units up again per line. Each step starts from the price the one before left, so the order of
 * steps is part of the result. Units refer to their line by index, so the line list must stay
 * unchanged throughout.
 */
#include "pos/server/pricing_preview.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "pos/server/coupon_routes.hpp"
#include "pos/server/module.hpp"
#include "sales/till/coupons.hpp"
#include "handler/codes.hpp"
#include "pos/server/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::pos {
namespace {

using core::Decimal;
using nlohmann::json;
using nlohmann::ordered_json;

const Decimal kZero{};
const Decimal kOne = Decimal::from_int(1);
const Decimal kHundred = Decimal::from_int(100);

// A line cut into units: whole quantities up to this many are pieces.
constexpr int64_t kMaxDiscreteUnits = 500;

// Both prices are kept because the line's discount is found at the end as the difference between
// them. lineIdx leads back to the request line.
struct PricingUnit {
  size_t lineIdx = 0;
  int64_t itemID = 0;
  Decimal catalog;  // the line's unit price, never changed
  Decimal price;    // lowered by each promotion
  Decimal qty;      // 1 for a piece, else the line's whole quantity
  bool discrete = false;
};
using Units = std::vector<PricingUnit>;

// The percent is held between 0 and 100 first, so the price can neither rise nor turn negative. 80
// at 25 percent gives 80 * 75 / 100 = 60.
Decimal applyPercentOffPrice(Decimal price, Decimal percent) {
  percent = clampPosPercent(percent);
  if (percent <= kZero) return price;
  return roundPosMoney(price, kHundred - percent, kHundred);
}

Units expandPricingUnits(const std::vector<PreviewLineRequest>& lines) {
  Units units;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    // Such a line yields no unit and takes no part in a promotion, yet keeps its index, so the
    // result still has a row for it.
    if (l.qty <= kZero || l.unitPrice < kZero) continue;
    PricingUnit u{.lineIdx = i, .itemID = l.itemId, .catalog = l.unitPrice, .price = l.unitPrice};
    const int64_t micros = l.qty.micros();
    // A quantity of 3 becomes three pieces of 1. A quantity of 2.5 or 501 stays one undivided
    // unit, which the set promotions pass over. The limit also bounds how many units a single line
    // can create.
    if (micros % Decimal::kScale == 0 && micros / Decimal::kScale <= kMaxDiscreteUnits) {
      u.qty = kOne;
      u.discrete = true;
      units.insert(units.end(), static_cast<size_t>(micros / Decimal::kScale), u);
    } else {
      u.qty = l.qty;
      units.push_back(u);
    }
  }
  return units;
}

void applyFlatPercentToAllUnits(Units& units, Decimal percent) {
  if (clampPosPercent(percent) <= kZero) return;
  for (auto& u : units) u.price = applyPercentOffPrice(u.price, percent);
}

// Spreads an amount over the units in proportion to their value. Taking 10 off units worth 30, 20
// and 50 gives shares of 3, 2 and 5.
void applyFlatAmountToUnits(Units& units, Decimal amount) {
  if (amount <= kZero || units.empty()) return;
  Decimal sum;
  for (const auto& u : units) sum += u.qty * u.price;
  if (sum <= kZero) return;
  // An amount above the cart's value is cut down to it, so the prices reach zero at most.
  amount = std::min(amount, sum);
  Decimal remaining = amount;
  for (size_t i = 0; i < units.size(); ++i) {
    auto& u = units[i];
    const Decimal value = u.qty * u.price;
    if (value <= kZero) continue;
    // The final unit takes what is left instead of a computed share, which absorbs the rounding of
    // the earlier ones.
    const Decimal share = i + 1 == units.size() ? remaining : roundPosMoney(value, amount, sum);
    const Decimal discount = std::min(value, share);
    remaining -= discount;
    // The discount belongs to the whole unit while the price is per single quantity, hence the
    // division. The lower bound catches a quotient rounded slightly too high.
    if (u.qty > kZero) u.price = std::max(kZero, u.price - discount / u.qty);
  }
}

// The pieces among the units, cheapest first (equal prices by line, then
// in unit order).
std::vector<size_t> sortedPieces(const Units& units, const std::vector<size_t>& of) {
  std::vector<size_t> out = of;
  // Indexes are sorted rather than units, so the units keep their order and the indexes held by
  // callers stay valid.
  std::stable_sort(out.begin(), out.end(), [&](size_t a, size_t b) {
    if (units[a].price != units[b].price) return units[a].price < units[b].price;
    return units[a].lineIdx < units[b].lineIdx;
  });
  return out;
}

// Pieces of different items count together, and only full sets are discounted. With a set size of
// 2 and five pieces, the four cheapest are lowered and the dearest keeps its price. A size below 1
// is read as 2.
bool applyMixMatchToUnits(Units& units, int64_t buyQty, Decimal percent) {
  if (clampPosPercent(percent) <= kZero) return false;
  const size_t size = static_cast<size_t>(buyQty < 1 ? 2 : buyQty);
  std::vector<size_t> pieces;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].discrete) pieces.push_back(i);
  }
  if (pieces.size() < size) return false;
  pieces = sortedPieces(units, pieces);
  // Integer division drops the incomplete set: 5 / 2 * 2 = 4.
  const size_t discounted = pieces.size() / size * size;
  for (size_t k = 0; k < discounted; ++k)
    units[pieces[k]].price = applyPercentOffPrice(units[pieces[k]].price, percent);
  return true;
}

// Sets are built within one item, unlike mix and match. Buy 2 get 1 makes a set of 3, so seven
// pieces hold two sets and one piece is left over.
bool applyBXGYToUnits(Units& units, int64_t buyQty, int64_t getQty, Decimal percent) {
  if (clampPosPercent(percent) <= kZero) return false;
  const size_t buy = static_cast<size_t>(buyQty < 1 ? 1 : buyQty);
  const size_t get = static_cast<size_t>(getQty < 1 ? 1 : getQty);
  const size_t set = buy + get;
  std::map<int64_t, std::vector<size_t>> byItem;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].discrete) byItem[units[i].itemID].push_back(i);
  }
  bool applied = false;
  for (auto& [item, group] : byItem) {
    if (group.size() < set) continue;
    const std::vector<size_t> sorted = sortedPieces(units, group);
    for (size_t k = 0; k < sorted.size() / set; ++k) {
      // Each run of one set in the sorted list gives its first pieces the discount. For seven
      // pieces in sets of 3 with one discounted, those are positions 0 and 3.
      for (size_t j = 0; j < get; ++j) {
        auto& u = units[sorted[k * set + j]];
        u.price = applyPercentOffPrice(u.price, percent);
        applied = true;
      }
    }
  }
  return applied;
}

// The first unit of the lowest current price.
size_t cheapestUnit(const Units& units) {
  // Needs at least one unit, which both callers check. The comparison is by unit price, so an
  // undivided line competes with its price per unit and not its total.
  size_t best = 0;
  for (size_t i = 1; i < units.size(); ++i) {
    if (units[i].price < units[best].price) best = i;
  }
  return best;
}

// On an undivided unit the lowered price holds for the whole quantity of the line.
bool applyLoyaltyToCheapestUnit(Units& units, Decimal percent) {
  if (clampPosPercent(percent) <= kZero || units.empty()) return false;
  auto& u = units[cheapestUnit(units)];
  u.price = applyPercentOffPrice(u.price, percent);
  return true;
}

bool applyLoyaltyAmountToCheapestUnit(Units& units, Decimal amount) {
  if (units.empty()) return false;
  auto& u = units[cheapestUnit(units)];
  // The amount is capped at the unit's full value. Taking 5 off an undivided 2.5 at a price of 4
  // lowers a value of 10 to 5, so the price becomes 4 - 5 / 2.5 = 2.
  const Decimal discount = std::min(amount, u.price * u.qty);
  if (u.qty <= kZero || discount <= kZero) return false;
  u.price = std::max(kZero, u.price - discount / u.qty);
  return true;
}

// The lines must be the same list the units were cut from, as lineIdx is used unchecked.
void applyManualLineDiscountToUnits(Units& units, const std::vector<PreviewLineRequest>& lines) {
  for (auto& u : units) u.price = applyPercentOffPrice(u.price, lines[u.lineIdx].discountPercent);
}

// Percent off every unit, else the amount spread over them; whether either
// ran.
bool applyCampaignDiscountToUnits(Units& units, const PosCampaignRow& c) {
  // The percent wins when a campaign has both. The result says that the campaign had a value to
  // apply, even if the cart holds no units.
  if (c.percent > kZero) {
    applyFlatPercentToAllUnits(units, c.percent);
    return true;
  }
  if (c.amount > kZero) {
    applyFlatAmountToUnits(units, c.amount);
    return true;
  }
  return false;
}

// Three pieces at 10 with one of them free give a catalogue total of 30 and a final total of 20,
// so the line shows an amount of 10 and about 33.33 percent.
std::vector<PreviewLine> collapseUnitsToLineDiscounts(const std::vector<PreviewLineRequest>& lines, const Units& units) {
  std::vector<Decimal> catalogTotal(lines.size()), finalTotal(lines.size());
  for (const auto& u : units) {
    catalogTotal[u.lineIdx] += u.qty * u.catalog;
    finalTotal[u.lineIdx] += u.qty * u.price;
  }
  std::vector<PreviewLine> out(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // A skipped line keeps its default row, so results match the request by index. The check also
    // keeps a zero total out of the division below.
    if (lines[i].qty <= kZero || catalogTotal[i] <= kZero) continue;
    out[i].discountAmount = std::max(kZero, catalogTotal[i] - finalTotal[i]);
    out[i].discountPercent = clampPosPercent(roundPosMoney(out[i].discountAmount, kHundred, catalogTotal[i]));
  }
  return out;
}

// Percent is compared before amount, so 5 percent beats an amount of 50 without a percent. A full
// tie keeps the campaign already chosen.
bool campaignDiscountBetter(const PosCampaignRow& candidate, const PosCampaignRow* chosen) {
  if (!chosen) return true;
  if (candidate.percent != chosen->percent) return candidate.percent > chosen->percent;
  return candidate.amount > chosen->amount;
}

// The start hour counts and the end hour does not. A window from 22 to 2 runs over midnight and
// covers 22, 23, 0 and 1; equal hours mean the whole day.
bool posHourInWindow(int64_t start, int64_t end, int hour) {
  if (start == end) return true;
  if (start < end) return start <= hour && hour < end;
  return hour >= start || hour < end;
}

// The pointers lead into the campaign list passed to chooseCampaigns, which must outlive them.
// Null means that nothing of the kind was chosen.
struct ChosenCampaigns {
  const PosCampaignRow *happy = nullptr, *mixMatch = nullptr, *bxgy = nullptr, *loyalty = nullptr;
};

// At most one campaign per slot is kept, and one whose switch is off is passed over. The strict
// comparisons let the earlier campaign win a tie, so the order of the list matters.
ChosenCampaigns chooseCampaigns(const std::vector<PosCampaignRow>& campaigns, const PreviewSwitches& s, int hour) {
  ChosenCampaigns c;
  for (const auto& k : campaigns) {
    if (k.kind == "BXGY" && s.applyBxgy) {
      if (!c.bxgy || k.percent > c.bxgy->percent) c.bxgy = &k;
    } else if (k.kind == "MixMatch" && s.applyMixMatch) {
      if (!c.mixMatch || k.percent > c.mixMatch->percent) c.mixMatch = &k;
    } else if (k.kind == "Loyalty" && s.applyLoyalty) {
      if (campaignDiscountBetter(k, c.loyalty)) c.loyalty = &k;
    } else if ((k.kind == "HappyHour" || k.kind == "Promo") && s.applyHappy) {
      const bool hoursValid = k.startHour >= 0 && k.startHour <= 23 && k.endHour >= 0 && k.endHour <= 23;
      if (hoursValid && posHourInWindow(k.startHour, k.endHour, hour) && campaignDiscountBetter(k, c.happy)) {
        c.happy = &k;
      }
    }
  }
  return c;
}

// The cart of the body: "linesRequired" without lines, "invalidLineAmount"
// for a negative quantity or price, "invalidBody" for a key of a wrong type.
struct PreviewRequest {
  std::vector<PreviewLineRequest> lines;
  std::string couponCode;
  int64_t branchId = 0;
  PreviewSwitches switches;
};

[[noreturn]] void invalidBody() { throw core::Error::refusal(codes::kInvalidBody); }

// Written as a negated comparison so that NaN ends up as zero along with missing and negative
// values.
Decimal heldPercent(const std::optional<double>& v) {
  // The percent is held between 0 and 100 anyway; a huge one is 100.
  if (!v || !(*v > 0)) return kZero;
  return Decimal::from_double(std::min(*v, 100.0));
}

PreviewRequest previewBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) invalidBody();
  PreviewRequest r;
  std::optional<int64_t> branch;
  std::optional<bool> happy, mix, bxgy, loyalty;
  if (!handler::readText(*j, "couponCode", r.couponCode) || !handler::readInteger(*j, "branchId", branch) ||
      !handler::readBool(*j, "applyHappy", happy) || !handler::readBool(*j, "applyMixMatch", mix) ||
      !handler::readBool(*j, "applyBxgy", bxgy) || !handler::readBool(*j, "applyLoyalty", loyalty)) {
    invalidBody();
  }
  r.branchId = branch.value_or(0);
  // A switch left out is off. couponExclusive is not taken from the body; the handler sets it from
  // the stored coupon.
  r.switches = {.applyHappy = happy.value_or(false),
                .applyMixMatch = mix.value_or(false),
                .applyBxgy = bxgy.value_or(false),
                .applyLoyalty = loyalty.value_or(false)};
  auto lines = j->find("lines");
  // Missing or null lines are refused, but an empty array passes and gives an empty result.
  if (lines == j->end() || lines->is_null()) throw core::Error::refusal(codes::kLinesRequired);
  if (!lines->is_array()) invalidBody();
  for (const auto& l : *lines) {
    if (!l.is_object()) invalidBody();
    std::optional<int64_t> item;
    std::optional<Decimal> qty, price;
    // The percent is held to 100 below, where a double is exact to 6 places.
    std::optional<double> discount;
    if (!handler::readInteger(l, "itemId", item) || !handler::readDecimal(l, "qty", qty) ||
        !handler::readDecimal(l, "unitPrice", price) || !handler::readNumber(l, "discountPercent", discount)) {
      invalidBody();
    }
    if (qty.value_or(kZero) < kZero || price.value_or(kZero) < kZero)
      throw core::Error::refusal(codes::kInvalidLineAmount);
    r.lines.push_back({.itemId = item.value_or(0),
                       .qty = qty.value_or(kZero),
                       .unitPrice = price.value_or(kZero),
                       .discountPercent = heldPercent(discount)});
  }
  return r;
}

// The hour is that of the process's time zone, and campaign windows are compared with it.
int localHour(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_hour;
}

double num(Decimal d) { return d.to_double(); }

}  // namespace

// Computes a * b / over in one call, with the second product zeroed out, so the product is not
// rounded separately. The divisor must not be zero; callers pass 100 or a total already checked to
// be positive.
Decimal roundPosMoney(Decimal a, Decimal b, Decimal over) {
  return Decimal::sum_of_products_over(a, b, kZero, kZero, over);
}

Decimal clampPosPercent(Decimal percent) { return std::clamp(percent, kZero, kHundred); }

std::vector<PosCampaignRow> filterCampaignsForPreview(const std::vector<PosCampaignRow>& active, int64_t branchID,
                                                      const std::vector<PreviewLineRequest>& lines) {
  std::set<int64_t> cartItems;
  for (const auto& l : lines) {
    if (l.itemId > 0) cartItems.insert(l.itemId);
  }
  std::vector<PosCampaignRow> out;
  for (const auto& c : active) {
    if (!campaignHasExplicitScope(c)) continue;
    // The branch rules a campaign out only when both sides name one. A campaign without a branch,
    // or a cart without one, passes.
    if (c.branchId && *c.branchId >= 1 && branchID >= 1 && *c.branchId != branchID) continue;
    bool covers = c.appliesToAllCatalog;
    if (!covers) {
      const std::set<int64_t> items = parseIDCSV(c.itemIds);
      if (!items.empty()) {
        // One shared item is enough. Once a campaign lists items its groups are not looked at, so
        // a cart with none of those items is not covered.
        covers = std::any_of(items.begin(), items.end(), [&](int64_t id) { return cartItems.count(id) > 0; });
      } else {
        // Groups are not matched against anything: they cover every cart.
        covers = !core::text::trim_space(c.groupIds).empty();
      }
    }
    if (covers) out.push_back(c);
  }
  return out;
}

// The steps compound. A piece at 100 with 10 percent each from happy hour, the cashier and the
// coupon goes to 90, 81 and then 72.9.
PreviewResult computePosI8Preview(const std::vector<PreviewLineRequest>& lines,
                                  const std::vector<PosCampaignRow>& campaigns, Decimal couponPercent,
                                  Decimal couponAmount, const PreviewSwitches& switches, int hour) {
  const ChosenCampaigns chosen = chooseCampaigns(campaigns, switches, hour);
  const bool couponCounts = couponPercent > kZero || couponAmount > kZero;
  // The refusal depends on a set promotion being chosen, even if the cart has too few pieces for
  // it. A chosen happy hour is no conflict and is dropped further down.
  if (couponCounts && switches.couponExclusive && (chosen.mixMatch || chosen.bxgy)) {
    throw core::Error::refusal(codes::kCouponExclusiveConflict);
  }
  PreviewResult r;
  Units units = expandPricingUnits(lines);
  if (chosen.happy) r.applied.happy = applyCampaignDiscountToUnits(units, *chosen.happy);
  if (chosen.mixMatch)
    r.applied.mixMatch = applyMixMatchToUnits(units, chosen.mixMatch->buyQty, chosen.mixMatch->percent);
  if (chosen.bxgy) {
    r.applied.bxgy = applyBXGYToUnits(units, chosen.bxgy->buyQty, chosen.bxgy->getQty, chosen.bxgy->percent);
  }
  applyManualLineDiscountToUnits(units, lines);
  auto applyCoupon = [&] {
    // A coupon with both a percent and an amount uses the percent alone.
    if (couponPercent > kZero) {
      applyFlatPercentToAllUnits(units, couponPercent);
    } else {
      applyFlatAmountToUnits(units, couponAmount);
    }
  };
  if (couponCounts && switches.couponExclusive) {
    // The coupon takes over: only the cashier's line discounts stay.
    units = expandPricingUnits(lines);
    applyManualLineDiscountToUnits(units, lines);
    applyCoupon();
    r.applied = {.coupon = true, .exclusive = true};
  } else {
    if (couponCounts) {
      applyCoupon();
      r.applied.coupon = true;
    }
    // Loyalty comes last because its cheapest unit is judged by the prices left after all other
    // reductions.
    if (chosen.loyalty) {
      if (chosen.loyalty->percent > kZero) {
        r.applied.loyalty = applyLoyaltyToCheapestUnit(units, chosen.loyalty->percent);
      } else if (chosen.loyalty->amount > kZero) {
        r.applied.loyalty = applyLoyaltyAmountToCheapestUnit(units, chosen.loyalty->amount);
      }
    }
  }
  r.lines = collapseUnitsToLineDiscounts(lines, units);
  return r;
}

void PreviewPosPricing(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCampaignSchema);
  w.ensure(ensurePosCouponSchema);
  PreviewRequest req = previewBody(c);
  const std::vector<PosCampaignRow> active = queryActivePosCampaigns(w.ctx(), w.db(), "");
  // Without a branch of its own the cart prices for the cashier's.
  const int64_t branchID = req.branchId > 0 ? req.branchId : w.branch();
  const std::vector<PosCampaignRow> campaigns = filterCampaignsForPreview(active, branchID, req.lines);
  Decimal couponPercent, couponAmount;
  if (!core::text::trim_space(req.couponCode).empty()) {
    auto coupon = loadPosCoupon(w.ctx(), w.db(), req.couponCode);
    if (!coupon) handler::fail("couponNotFound");
    if (!coupon->isActive) handler::fail("couponInactive");
    // A coupon of another kind is accepted without an error but leaves both values at zero, so it
    // changes no price and is reported as not applied.
    if (normalizePosCouponKind(coupon->kind) == "Discount") {
      couponPercent = clampPosPercent(coupon->percent);
      couponAmount = coupon->amount;
      req.switches.couponExclusive = coupon->exclusive;
    }
  }
  // The hour comes from the same clock as the cash routes, so a plugged clock also decides which
  // hourly campaigns count.
  const PreviewResult r =
      computePosI8Preview(req.lines, campaigns, couponPercent, couponAmount, req.switches, localHour(posCashNow(c)));
  // One row per request line in the same order, which is how the caller matches them, as the rows
  // carry no item id.
  ordered_json lines = ordered_json::array();
  for (const auto& l : r.lines) {
    lines.push_back({{"discountPercent", num(l.discountPercent)}, {"discountAmount", num(l.discountAmount)}});
  }
  const auto& a = r.applied;
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"lines", std::move(lines)},
                                {"couponPercent", num(couponPercent)},
                                {"couponAmount", num(couponAmount)},
                                {"exclusive", a.exclusive},
                                {"applied",
                                 {{"happy", a.happy},
                                  {"mixMatch", a.mixMatch},
                                  {"bxgy", a.bxgy},
                                  {"coupon", a.coupon},
                                  {"loyalty", a.loyalty},
                                  {"exclusive", a.exclusive}}}}
                       .dump());
}

}  // namespace qorvan::pos

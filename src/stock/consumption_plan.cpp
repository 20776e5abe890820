/*
 * Turns one sold or consumed line into the stock quantities it moves. BuildConsumptionPlan checks
 * the input, then walks the bill of materials depth first, adding quantities into a map keyed by
 * item and warehouse, and copies that map out as the plan. The policy of each item met decides
 * whether it is counted, expanded or both. The whole plan uses the one warehouse of the input.
 */
#include "stock/consumption_plan.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"

namespace qorvan::stock {
namespace {

using PlanKey = std::pair<int64_t, int64_t>;  // item, warehouse; the map keeps them in plan order
using Accumulator = std::map<PlanKey, core::Decimal>;

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Sums by key, so an item reached through two parents, with 4 and 6 units, ends as one line of 10.
void addPlanQty(Accumulator& acc, int64_t itemID, int64_t warehouseID, core::Decimal qty) {
  if (qty <= core::Decimal()) return;
  acc[{itemID, warehouseID}] += qty;
}

void expandComponents(const core::Context& ctx, ItemDataSource& src, int64_t parentItemID, core::Decimal parentQty,
                      int64_t warehouseID, const std::set<int64_t>& removed, Accumulator& acc,
                      const std::vector<int64_t>& stack) {
  // The stack holds the ancestors of this item: with A made of B and B made of A, the second visit
  // to A finds it there. Without this check the recursion would not end.
  if (std::find(stack.begin(), stack.end(), parentItemID) != stack.end()) fail(kBomCycleDetected);
  // Each branch its own path: an item under two parents is no cycle.
  std::vector<int64_t> path = stack;
  path.push_back(parentItemID);
  for (const BOMComponent& c : src.LoadBOM(ctx, parentItemID)) {
    // Skipping here drops the component's whole subtree as well, and its item is not loaded.
    if (c.SubItemID <= 0 || removed.count(c.SubItemID)) continue;
    // Quantities multiply down the levels: 5 sold with 2 per parent need 10, and 3 of a part in
    // each of those need 30.
    const core::Decimal qty = c.QtyBasePerParent * parentQty;
    if (qty <= core::Decimal()) continue;
    const std::string_view policy = ResolvePolicy(src.LoadItem(ctx, c.SubItemID));
    if (policy != kPolicyComponentsOnly) addPlanQty(acc, c.SubItemID, warehouseID, qty);
    // The component's own policy decides whether to go deeper, not that of the item sold.
    if (policy != kPolicyParentOnly) expandComponents(ctx, src, c.SubItemID, qty, warehouseID, removed, acc, path);
  }
}

}  // namespace

std::string_view ResolvePolicy(const ItemSnapshot& snap) {
  if (auto p = ParsePolicy(snap.Policy)) return *p;
  fail(kInvalidInventoryConsumptionPolicy);
}

std::set<int64_t> ParseRemovedSubIDs(std::string_view posMetaJSON) {
  std::set<int64_t> ids;
  const std::string_view text = core::text::trim_space(posMetaJSON);
  if (text.empty()) return ids;
  auto doc = core::parseJsonBody(text);
  if (!doc || doc->is_null()) return ids;
  if (!doc->is_object()) return {};
  auto list = doc->find("removedComponents");
  if (list == doc->end() || list->is_null()) return ids;
  if (!list->is_array()) return {};
  // A null entry or a missing id is passed over, but a malformed one discards the ids already
  // read: 7 then null gives {7}, while 7 then "8" as a string gives an empty set.
  for (const auto& entry : *list) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return {};
    auto id = entry.find("id");
    if (id == entry.end() || id->is_null()) continue;
    // Only whole numbers read as an id; anything else spoils the meta.
    if (!id->is_number_integer()) return {};
    // Converted to a signed number, such a value would turn negative and be dropped quietly by the
    // test below; here it empties the result like other malformed ids.
    if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return {};
    if (const int64_t v = id->get<int64_t>(); v > 0) ids.insert(v);
  }
  return ids;
}

ConsumptionPlan BuildConsumptionPlan(const core::Context& ctx, const BuildInput& in) {
  // The order of these checks decides which code is reported when several inputs are wrong.
  if (in.SoldItem.ItemID <= 0) fail(kItemRequired);
  if (in.Warehouse.WarehouseID <= 0) fail(kWarehouseRequired);
  const core::Decimal qty = in.QtyBase;
  if (qty <= core::Decimal()) fail(kInvalidQty);
  if (!in.Source) fail(kConsumptionSourceRequired);
  const std::string_view policy = ResolvePolicy(in.SoldItem);
  Accumulator acc;
  const int64_t warehouse = in.Warehouse.WarehouseID;
  if (policy != kPolicyComponentsOnly) addPlanQty(acc, in.SoldItem.ItemID, warehouse, qty);
  // A policy that is neither of the two named ones passes both tests, so the item and its
  // components move. A components-only item with an empty bill gives a plan without lines.
  if (policy != kPolicyParentOnly) {
    expandComponents(ctx, *in.Source, in.SoldItem.ItemID, qty, warehouse, in.RemovedSubIDs, acc, {});
  }
  ConsumptionPlan plan;
  plan.Lines.reserve(acc.size());
  for (const auto& [key, q] : acc) plan.Lines.push_back({key.first, key.second, q});
  return plan;
}

}  // namespace qorvan::stock

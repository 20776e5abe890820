#pragma once
// The consumption planner: which items leave or enter which warehouse, and
// in what base quantities, when one line of a sold or consumed item posts.
// The item's consumption policy decides whether the item itself moves, the
// components of its bill of materials (recursively), or both; the posting
// (line_consumption.hpp) then moves the plan's stock.
//
// No SQL here: items and bills come through ItemDataSource
// (line_consumption.hpp reads them in the posting transaction).
// Quantities are fixed point of six places; errors are thrown as coded
// errors named below.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "catalog/warehouses/consumption_policy.hpp"

namespace qorvan::stock {

// The planner's error codes.
inline constexpr std::string_view kInvalidInventoryConsumptionPolicy = "invalidInventoryConsumptionPolicy";
inline constexpr std::string_view kInvalidQty = "invalidQty";
inline constexpr std::string_view kWarehouseRequired = "warehouseRequired";
inline constexpr std::string_view kItemRequired = "itemRequired";
inline constexpr std::string_view kBomCycleDetected = "bomCycleDetected";
inline constexpr std::string_view kInsufficientStock = "insufficientStock";
inline constexpr std::string_view kInvalidItem = "invalidItem";
inline constexpr std::string_view kConsumptionSourceRequired = "consumptionSourceRequired";

struct ItemSnapshot {
  int64_t ItemID = 0;
  std::string Policy;
};

struct BOMComponent {
  int64_t SubItemID = 0;
  core::Decimal QtyBasePerParent;  // component base quantity per parent base unit
};

class ItemDataSource {
 public:
  virtual ~ItemDataSource() = default;
  virtual std::vector<BOMComponent> LoadBOM(const core::Context& ctx, int64_t itemID) = 0;
  // The item with its effective policy.
  virtual ItemSnapshot LoadItem(const core::Context& ctx, int64_t itemID) = 0;
};

// "In" or "Out" (kMovementIn, kMovementOut of inventory_movement.hpp).
using MovementDirection = std::string_view;

struct MovementMeta {
  std::string SourceType;
  int64_t SourceID = 0;
  std::string Notes;
  int64_t UserID = 0;
};

struct WarehouseDecision {
  int64_t WarehouseID = 0;
};

struct BuildInput {
  ItemSnapshot SoldItem;
  core::Decimal QtyBase;
  WarehouseDecision Warehouse;
  std::set<int64_t> RemovedSubIDs;  // component items taken out of this line, at every depth
  ItemDataSource* Source = nullptr;
};

struct PlanLine {
  int64_t ItemID = 0;
  int64_t WarehouseID = 0;
  core::Decimal QtyBase;
};

// One line per (item, warehouse), in item id then warehouse id order.
struct ConsumptionPlan {
  std::vector<PlanLine> Lines;
};

ConsumptionPlan BuildConsumptionPlan(const core::Context& ctx, const BuildInput& in);

// The snapshot's policy when it names one, else
// "invalidInventoryConsumptionPolicy".
std::string_view ResolvePolicy(const ItemSnapshot& snap);

// The ids above 0 of {"removedComponents":[{"id":n},...]}; empty for a text
// that is not such JSON.
std::set<int64_t> ParseRemovedSubIDs(std::string_view posMetaJSON);

// A quantity as typed: the double's shortest decimal form, rounded to six
// places half away from zero.
inline core::Decimal QtyFromFloat(double v) { return core::Decimal::from_double(v); }
inline double QtyToFloat(core::Decimal v) { return v.to_double(); }

}  // namespace qorvan::stock

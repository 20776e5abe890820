#pragma once
// What the ticket workbench and the material requests share about an item:
// its sale side in one of its units, and the base quantity of a line.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/querier.hpp"

namespace qorvan::workshop {

struct MaintenanceItemSaleSnapshot {
  int64_t itemID = 0;
  std::string code, txt;
  int64_t taxID = 0;
  double taxPercent = 0;
  int64_t unitID = 0;  // the resolved item unit, above 0
  std::string unitTxt;
  core::Decimal conversionRate = core::Decimal::from_int(1);  // at least a millionth; 1 for 0 or less
  core::Decimal salePrice;                                    // sale price 1 of one of the unit
  bool blockSale = false, acceptSale = true;
};

// The live item in the given item unit (below 1: its default sale unit).
// Throws the coded "invalidItem" for a missing item, a unit of another item
// or an item without units.
MaintenanceItemSaleSnapshot loadMaintenanceItemSaleSnapshot(const core::Context& ctx, const db::Querier& q,
                                                            int64_t itemID, int64_t itemUnitID);

// qty × the unit's rate, 6 places; 0 without reading for an item below 1 or
// a quantity not above 1e-9.
core::Decimal maintenanceMaterialRequestLineQtyBase(const core::Context& ctx, const db::Querier& q, int64_t itemID,
                                                    int64_t itemUnitID, core::Decimal qty);

}  // namespace qorvan::workshop

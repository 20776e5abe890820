#pragma once
// The sales catalogue: sellable items with their sale unit, nine price
// levels, tax and stock, and the one entry a scanned barcode names.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/context.hpp"
#include "core/decimal.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

// Position 0 is always 0; 1 to 9 are the price levels.
using SalePriceLevels = std::array<core::Decimal, 10>;

// An empty level 1 (0 or less) takes the positive default price.
void applyDefaultSalePrice(SalePriceLevels& levels, core::Decimal defaultPrice);

struct CatalogSalePrices {
  SalePriceLevels levels{};
  bool isOnOffer = false;
  core::Decimal level1;
};
// The live item's levels, or those of its unit row when one of the item is
// named (an empty level 1 of the unit takes the item's level 1). A missing
// item is the database layer's no-row failure.
CatalogSalePrices loadCatalogSalePricesForItem(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                               std::optional<int64_t> itemUnitID);

}  // namespace qorvan::sales

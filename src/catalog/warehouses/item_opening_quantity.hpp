#pragma once
// An item's opening quantity follows its stock in its default warehouse:
// the item write and every posting refresh it on their own transaction.
#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

// When the warehouse is the live item's default, its opening quantity
// becomes the sum of its rows there (fixed point), rounded to a whole
// number, halves away from zero. Nothing otherwise. The item row is read
// WITH LOCK before it changes, so that postings of the item queue in
// transactions with a lock time-out ("recordLocked" when not had in time).
void syncItemOpeningQuantityIfDefaultWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                               int64_t warehouseID);

}  // namespace qorvan::stock

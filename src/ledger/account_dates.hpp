#pragma once
// The date rules of masters and attachments (party dates, bank accounts,
// branches, buildings, rooms, warehouses, stays, documents). They live in
// core so that masters below the ledger read and show dates the same way.
#include "core/dbtime.hpp"

namespace qorvan::ledger {

using core::formatAccountDate;
using core::parseAccountDate;

}  // namespace qorvan::ledger

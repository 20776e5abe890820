#pragma once
// The reports module (subsystem 21): trade, stock, money and ledger
// reports and the item movement ledger, read-only over the tables of the
// subsystems below.
#include "handler/module.hpp"

namespace qorvan::reports {

handler::Module module();

}  // namespace qorvan::reports

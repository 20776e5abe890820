#pragma once
// Subsystem 11: receipt and payment vouchers.
#include "handler/module.hpp"

namespace qorvan::vouchers {

handler::Module module();

}  // namespace qorvan::vouchers

#pragma once
// The purchasing module (subsystem 8): purchase orders and the entry of
// purchase invoices, with the purchase schema as a warm-up step.
#include "handler/module.hpp"

namespace qorvan::purchases {

handler::Module module();

}  // namespace qorvan::purchases

#pragma once
// The sales module: the rows of sales invoicing and of orders, deliveries,
// returns and installments, and the invoice schema's warm-up step.
#include "handler/module.hpp"

namespace qorvan::sales {

handler::Module module();

}  // namespace qorvan::sales

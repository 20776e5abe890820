#pragma once
// The warehouses and stock module (subsystem 7): the warehouse rows and the
// reorder alerts; the warehouse table's ensure, lent to the warehouse code
// suggestion and to the shared reference checks.
#include "handler/module.hpp"

namespace qorvan::stock {

handler::Module module();

}  // namespace qorvan::stock

#pragma once
// The hospital module: the notification outbox and its gateway setting, the
// reminder route and the night accrual routes.
#include "handler/module.hpp"

namespace qorvan::hospital {

handler::Module module();

}  // namespace qorvan::hospital

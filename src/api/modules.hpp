#pragma once
// The server's modules, in subsystem order: the one list that puts the
// subsystems together.
#include "api/routes.hpp"

namespace qorvan::api {

Modules serverModules();

}  // namespace qorvan::api

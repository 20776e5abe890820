#pragma once
// The module of subsystem 2: sign-in, the session, user administration.
#include "handler/module.hpp"

namespace qorvan::auth {

handler::Module module();

}  // namespace qorvan::auth

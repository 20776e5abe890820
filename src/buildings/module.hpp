#pragma once
// The buildings module: the building register and its employees, documents
// and investors.
#include "handler/module.hpp"

namespace qorvan::buildings {

handler::Module module();

}  // namespace qorvan::buildings

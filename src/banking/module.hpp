#pragma once
// Subsystem 5, banks and payment methods: its route rows and the ensure of
// the bank code suggestion.
#include "handler/module.hpp"

namespace qorvan::banking {

handler::Module module();

}  // namespace qorvan::banking

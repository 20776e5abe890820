#pragma once
// The hospital module: the inpatient operations the clinic reaches through
// its hooks (the patient cash refund); its own rows come later.
#include "handler/module.hpp"

namespace qorvan::hospital {

handler::Module module();

}  // namespace qorvan::hospital

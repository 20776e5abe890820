#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAllTooLarge, "allTooLarge", 400);

}  // namespace qorvan::codes

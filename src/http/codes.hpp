#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kTooManyRequestsText, "too many requests", 429);

}  // namespace qorvan::codes

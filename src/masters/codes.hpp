#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kHasChildren, "hasChildren", 409);
QORVAN_CODE(kInvalidParent, "invalidParent", 400);
QORVAN_CODE(kNameTooLong, "nameTooLong", 400);
QORVAN_CODE(kNotFoundText, "not found", 404);
QORVAN_CODE(kNotFound, "notFound", 404);

}  // namespace qorvan::codes

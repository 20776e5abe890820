#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kFieldSecretInvalid, "fieldSecretInvalid", 500);
QORVAN_CODE(kFieldSecretKeyRequired, "fieldSecretKeyRequired", 500);
QORVAN_CODE(kFieldSecretTooLong, "fieldSecretTooLong", 400);

}  // namespace qorvan::codes

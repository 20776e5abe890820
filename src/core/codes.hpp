#pragma once
// The refusals of the mechanisms below every subsystem, and codes whose
// throwers have no common library above this one.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE_AT(kDataError, "dataError", 400);
QORVAN_CODE(kDataErrorAt500, "dataError", 500);
QORVAN_CODE(kInvalidSessionText, "invalid session", 401);
QORVAN_CODE(kInvalidDate, "invalidDate", 400);
QORVAN_CODE_AT(kInvalidDateAt500, "invalidDate", 500);
QORVAN_CODE(kRecordLocked, "recordLocked", 409);
QORVAN_CODE(kRequestTimeout, "requestTimeout", 500);
QORVAN_CODE(kSessionExpiredText, "session expired", 500);

}  // namespace qorvan::codes

#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE_AT(kFilesDatabaseUnavailable, "filesDatabaseUnavailable", 503);
QORVAN_CODE(kPoolIdleExceedsOpen, "poolIdleExceedsOpen", 400);
QORVAN_CODE(kPoolOutOfRange, "poolOutOfRange", 400);
QORVAN_CODE(kSessionDatabaseUnavailableSignInAgainText, "session database unavailable — sign in again", 401);
QORVAN_CODE(kSessionNotFoundText, "session not found", 500);

}  // namespace qorvan::codes

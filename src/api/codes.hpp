#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kMissingAuthorizationTokenText, "missing authorization token", 401);
QORVAN_CODE(kSessionExpiredDueToInactivityText, "session expired due to inactivity", 401);

}  // namespace qorvan::codes

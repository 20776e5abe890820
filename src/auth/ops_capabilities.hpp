#pragma once
// What operational features the signed-in user may use: named capability
// flags, the session's branch, the catalog tokens held and the state of
// token matching, all from the session's profile. GET /ops/capabilities
// also runs the light catalog upkeep on the session's database, so the
// catalog profiles exist before the client uses them.
#include <nlohmann/json.hpp>

#include "http/request.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

// The reply body ({"status":"ok", "branchId", "capabilities", "tokens",
// "permissionEnforcement"}); every check goes through Has, so aliases and the
// matching switches apply.
nlohmann::ordered_json opsCapabilitiesReply(const session::UserInfo& user);

void GetOpsCapabilities(http::Ctx& c);

}  // namespace qorvan::auth

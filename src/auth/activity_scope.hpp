#pragma once
// Which permission profiles make sense for one business activity, so that a
// profile list can be narrowed to them: full-access profiles, the activity's
// kit profiles (by template code or display name), and profiles whose every
// token the activity allows.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auth/effective_permissions.hpp"
#include "http/request.hpp"

namespace qorvan::auth {

// Allowed for every activity.
const std::vector<std::string>& baseActivityTokens();
// Trimmed, lower-cased tokens the activity allows; empty for an unknown name.
std::set<std::string> allowedTokensSetForActivity(std::string_view activity);

// The query value `filter.activity` in its canonical form, or "" when it is
// blank or no known activity.
std::string parseUserPermissionListActivityFilter(const http::Ctx& c);

// Ascending ids of the live profiles visible for the activity; none for a
// blank or unknown activity.
std::vector<int64_t> visibleUserPermissionIDsForActivity(const PermissionProfileMaps& maps, std::string_view activity);
bool userPermissionVisibleForActivity(const PermissionProfileMaps& maps, int64_t permissionID,
                                      std::string_view activity);
bool permissionRowFullAccessForScope(const PermissionProfileMaps& maps, int64_t permissionID);
// Trimmed, lower-cased, empty ones left out.
std::vector<std::string> effectiveTokensForPermissionProfile(const PermissionProfileMaps& maps, int64_t permissionID);

}  // namespace qorvan::auth

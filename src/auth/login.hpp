#pragma once
// The rules of sign-in: the credential check, the sign-in profile of a user
// and its reload for a live session, and the installation gate.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "session/user_info.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::auth {

struct PermissionProfileMaps;
class UserIdentity;
struct UserRow;

using DbPtr = std::shared_ptr<db::Database>;

// Errors of authenticateUser (core::Error texts).
inline constexpr std::string_view ErrInvalidCredentials = "invalid credentials";
inline constexpr std::string_view ErrUserInactive = "userInactive";
// reloadAuthUserProfile of an empty address or a user id below 1.
inline constexpr std::string_view ErrInvalidSessionProfile = "invalid session profile";

// The sign-in profile: the fields of the session's UserInfo plus the active
// flag.
struct AuthUserProfile : session::UserInfo {
  bool Active = true;
};

session::UserInfo toSessionUser(const AuthUserProfile& p);
// The `user` object of the sign-in and "me" replies (keys in their order;
// Tokens become permissionTokens, left out when empty).
nlohmann::ordered_json toPayload(const AuthUserProfile& p);
// The same built from a session's stored user, without permissionTokens.
nlohmann::ordered_json payloadFromSessionUser(const session::UserInfo& u);

// Checks the user name and password against the user table of the database
// at dsn (its shared pool in the application's pools) and builds the profile. Throws ErrInvalidCredentials (unknown or
// malformed name, wrong or missing password), ErrUserInactive (right
// password), or the identity, database or schema error as it came.
AuthUserProfile authenticateUser(handler::App& app, const core::Context& ctx, std::string_view dsn,
                                 std::string_view username, std::string_view password);
// The current profile of a signed-in user, with the stored active flag.
// Throws ErrInvalidSessionProfile, or the error of the identity, database,
// schema or (when the row cannot be read at all) the user read.
AuthUserProfile reloadAuthUserProfile(handler::App& app, const core::Context& ctx, std::string_view dsn, int64_t userID,
                                      std::string_view username);

// The profile read column by column, each join on its own; throws when the
// user row itself cannot be read (the no-rows error included).
AuthUserProfile loadAuthUserProfileMinimal(const core::Context& ctx, const DbPtr& db, const UserIdentity& identity,
                                           int64_t userID, std::string_view username);
AuthUserProfile authUserProfileFromRow(std::string_view fallbackName, bool active, const UserRow& row);
// These complete a profile in place and never fail.
// maps: the permission-profile maps already read for this request, or null.
void enrichAuthUserProfileRolePermissionLink(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p,
                                             const PermissionProfileMaps* maps = nullptr);
void enrichAuthUserProfileSoleBranch(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p);
// ownPermission: the live user row's own profile id as just read, or null.
void finalizeAuthUserProfile(const core::Context& ctx, const DbPtr& db, AuthUserProfile& p,
                             const PermissionProfileMaps* maps = nullptr,
                             const std::optional<int64_t>* ownPermission = nullptr);

// Whether the installation's set-up keeps users out: {true, message code}.
struct InstallGate {
  bool blocked = false;
  std::string message;
};
InstallGate loginBlockedByInstallSetup(const core::Context& ctx, const DbPtr& db);

// idleMinutes x 60 when idleMinutes is 1 or more, else 0.
int64_t sessionExpiresInSeconds(int64_t idleMinutes);

}  // namespace qorvan::auth

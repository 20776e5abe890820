#pragma once
// Effective permissions of a user: the user's own profile when one is
// assigned; else the role's own token rows, else the tokens of the role's
// linked profile. Reads only. Database errors are thrown, except where an
// operation says it answers an empty list instead.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::session {
struct UserInfo;
}

namespace qorvan::auth {

using DbPtr = std::shared_ptr<db::Database>;

// All live profiles of one database, read in two queries; built per call
// chain, never cached.
struct PermissionProfileMaps {
  // Stored text as stored (empty while the legacy text bridge is off); one
  // entry per live profile.
  std::map<int64_t, std::string> TxtByID;
  // Trimmed code; one entry per live profile.
  std::map<int64_t, std::string> CodeByID;
  // Live token rows in row order, for every profile id that has one (ids of
  // deleted or unknown profiles included).
  std::map<int64_t, std::vector<std::string>> TokensByPerm;
  // Per live profile: its rows joined with ","; without rows and with the
  // bridge on, its trimmed stored text; else no entry.
  std::map<int64_t, std::string> EffectiveCSV;
  // Read with the maps for one user (loadPermissionProfileMapsForUser): the
  // role of the user's row then and that role's live token rows in row
  // order; RoleTokensOf is empty for maps read without a user.
  std::optional<int64_t> RoleTokensOf;
  std::vector<std::string> RoleTokens;
};

// What these rules read of a signed-in user's profile.
struct PermissionSubject {
  int64_t UserID = 0;
  std::optional<int64_t> RoleID;
  std::optional<int64_t> PermissionID;
  std::string Permission;  // the profile's permission text
  // The user row's own profile id as the caller has just read it from the
  // live row; without it the row is read again.
  bool OwnPermissionRead = false;
  std::optional<int64_t> OwnPermissionID;
};
PermissionSubject permissionSubjectOf(const session::UserInfo& user);

struct EffectivePermission {
  std::string Txt;
  std::vector<std::string> Tokens;
};

// The token table must exist (callers ensure it); the code column is
// ensured here.
PermissionProfileMaps loadPermissionProfileMaps(const core::Context& ctx, const DbPtr& db);
// The maps of what one user's profile reads, in one statement: the profiles
// of the user's live row and of its role's first live link, and the role
// tokens of that row; other profiles are not in them.
PermissionProfileMaps loadPermissionProfileMapsForUser(const core::Context& ctx, const DbPtr& db, int64_t userID);

// Token text of a profile; maps may be null (read from the database).
std::string permissionCSVForIDWithMaps(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                       const PermissionProfileMaps* maps);
std::string permissionCSVForID(const core::Context& ctx, const DbPtr& db, int64_t permissionID);
// Tokens of a profile; never throws (a failed read gives an empty list).
std::vector<std::string> tokensForPermissionIDWithMaps(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                                       const PermissionProfileMaps* maps);

// The user's own profile id when positive, else the role's linked profile,
// else 0.
int64_t resolveEffectivePermissionID(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> userPermissionID,
                                     std::optional<int64_t> roleID, const PermissionProfileMaps* maps);
EffectivePermission resolveEffectiveUserPermission(const core::Context& ctx, const DbPtr& db,
                                                   std::optional<int64_t> userPermissionID,
                                                   std::optional<int64_t> roleID);
EffectivePermission resolveEffectiveUserPermissionMaps(const core::Context& ctx, const DbPtr& db,
                                                       std::optional<int64_t> userPermissionID,
                                                       std::optional<int64_t> roleID, const PermissionProfileMaps* maps);

// Tokens a role linked to the profile receives.
std::vector<std::string> linkTokensForPermissionProfile(const PermissionProfileMaps& maps, int64_t permID,
                                                        std::string_view tokenTxt);

struct RoleLinkTokens {
  std::vector<std::string> Tokens;
  bool Found = false;
};
// permMaps may be null (loaded here).
RoleLinkTokens roleTokensFromPermissionLinkWithMaps(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                                    const PermissionProfileMaps* permMaps);

// Canonical token text to seed a profile's rows from, or "".
std::string permissionProfileBackfillSource(const PermissionProfileMaps& maps, int64_t permID);

// Row tokens trimmed, with "*" written as "legacy.star" when the text lists
// "*" among other tokens.
std::vector<std::string> normalizeRowTokensForTxtParity(std::string_view txt, const std::vector<std::string>& rowTokens);

// Tokens a session receives at sign-in; never throws (failures give none).
std::vector<std::string> resolveEffectiveSessionTokens(const core::Context& ctx, const DbPtr& db,
                                                       const PermissionSubject& profile);
// With the profile maps the caller has just read for the same request (null:
// read here), so one request does not read them twice.
std::vector<std::string> resolveEffectiveSessionTokens(const core::Context& ctx, const DbPtr& db,
                                                       const PermissionSubject& profile,
                                                       const PermissionProfileMaps* maps);
std::vector<std::string> resolveEffectiveSessionTokens(const core::Context& ctx, const DbPtr& db,
                                                       const session::UserInfo& profile);

// Whether a stored text is a legacy token list rather than a label.
bool permissionTxtLooksLikeStoredTokenCsv(std::string_view txt, const std::vector<std::string>& rowTokens = {});

// How a profile is shown: its stored text unless that is only a token list,
// else the kit display name of its code, else its token text; "" without a
// snapshot or for an id below 1.
std::string permissionDisplayTxtForProfile(const PermissionProfileMaps* maps, int64_t permID);

}  // namespace qorvan::auth

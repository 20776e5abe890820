#pragma once
// Repairs of the permission token storage, and the full reconcile that runs
// them with the backfills in a fixed order. Each repair reads one snapshot
// of the profiles and writes what it finds to do in one transaction of its
// own, so a failure leaves the rows as they were before that repair; a
// second run on an unchanged database writes nothing. Database errors are
// thrown.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auth/effective_permissions.hpp"
#include "auth/permission_store.hpp"

namespace qorvan::auth {

// Whether a profile's stored text and its token rows describe the same set:
// a full-access label against the single row "*"; a display name against
// any row; a token list against its own tokens.
bool permissionTxtRowTokenSetsMatch(std::string_view txt, const std::vector<std::string>& rowTokens);
// Profiles with token rows whose stored text disagrees with them; 0 while
// text dual read is off.
int64_t countPermissionDualReadMismatches(const PermissionProfileMaps& maps);
// The ids countPermissionDualReadMismatches counts, by id.
std::vector<int64_t> permissionDualReadMismatchIDs(const PermissionProfileMaps& maps);

// A role is in step with its link when every token of the link's set is in
// the role's set (both as canonicalTokenSetForDriftCompare); extra role
// tokens are allowed, and an empty link set is always covered.
bool roleTokenSetCoversLink(const std::set<std::string>& roleSet, const std::set<std::string>& linkSet);

// With text dual read on: rows of token-list profiles (full-access labels
// left alone) that disagree with the stored text are replaced by the
// text's tokens.
void repairPermissionTokenDualReadFromTxt(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> actorUserID);
// Roles with token rows and a linked profile that lack tokens of the link
// get them added; returns how many roles.
int64_t repairRoleTokenDriftFromLinkedPermission(const core::Context& ctx, const DbPtr& db,
                                                 std::optional<int64_t> actorUserID);
// A template code for every profile without one, inferred from its text or
// rows; a profile that gained a code meanwhile keeps it.
void backfillAllPermissionCodes(const core::Context& ctx, const DbPtr& db);
// Token-list texts of profiles whose code names a kit profile become that
// kit's display name; the rows stay.
void repairPermissionDisplayTxtFromKitTemplateCodes(const core::Context& ctx, const DbPtr& db);

// The full reconcile, in the caller's database: forgets the backfill marks,
// reruns both backfills, the dual-read repair (legacy text bridge on), the
// role tokens of the menus, the codes, the kit display names, the
// full-access rows and the drift repair, then marks both backfills ready.
// Returns the number of roles that gained tokens from their menus. The first
// error ends it and is thrown; the marks then stay unset.
int64_t ReconcilePermissionTokens(const core::Context& ctx, const DbPtr& db);

}  // namespace qorvan::auth

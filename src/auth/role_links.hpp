#pragma once
// Role-to-profile links (`rolePermissionLink`): a role takes the tokens of
// its linked profile. A role can hold more than one live link (writers that
// add a link do not retire the others); every reader takes the live link of
// lowest id.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/effective_permissions.hpp"
#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::auth {

struct RolePermissionLinkRow {
  int64_t RoleID = 0;
  int64_t PermissionID = 0;      // 0 without a link
  std::string RoleTxt;           // empty when the role is not live
  std::string PermissionTxt;     // how the profile is shown
  std::string PermissionCode;    // trimmed
  std::vector<std::string> PermissionTokens;
  bool FullAccess = false;
};

// Creates the table when it is missing.
void ensureRolePermissionLinkSchema(const core::Context& ctx, const DbPtr& db);

// The role's live link of lowest id, or nothing. maps may be null; with maps the
// row is also shaped by hydrateRolePermissionLinkRow.
std::optional<RolePermissionLinkRow> loadRolePermissionLinkWithMaps(const core::Context& ctx, const DbPtr& db,
                                                                    int64_t roleID, const PermissionProfileMaps* maps);

// Code, token rows, shown text and full-access bit from the snapshot; does
// nothing for a profile id below 1.
void hydrateRolePermissionLinkRow(RolePermissionLinkRow& row, const PermissionProfileMaps& maps);

}  // namespace qorvan::auth

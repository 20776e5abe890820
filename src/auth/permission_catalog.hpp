#pragma once
// The catalog of permission profiles every database carries: one profile
// per operational token and one per permission template, the upgrades of
// profiles that still hold older template token lists, the call-centre
// labels, the stored texts in their canonical token form, and the links of
// roles whose names say what they are.
//
// It runs in two halves, each until it succeeds once per database identity
// in this process (a database without an identity runs them on every
// call). No transaction spans a half: a failure leaves the finished steps
// done and the half unmarked. Database errors are thrown.
#include <string_view>
#include <vector>

#include "auth/permission_store.hpp"

namespace qorvan::auth {

// The 51 operational tokens, in their fixed order.
const std::vector<std::string_view>& opsPermissionCatalogTokens();

// The light half, then the heavy half.
void ensureOpsPermissionCatalog(const core::Context& ctx, const DbPtr& db);
// Seeds, the cashier upgrade, the workshop upgrades, role links from names.
void ensureOpsPermissionCatalogLight(const core::Context& ctx, const DbPtr& db);
// Every stored text expanded for dual write, then stripped of the older
// restaurant names.
void ensureOpsPermissionCatalogHeavy(const core::Context& ctx, const DbPtr& db);

// A profile for each token (type 0) and each template (type 1) that no
// profile has yet, found by template code or catalog text.
void ensureOpsPermissionCatalogSeeds(const core::Context& ctx, const DbPtr& db);
void upgradeLegacyCashierTemplate(const core::Context& ctx, const DbPtr& db);
void normalizeExpandedCashierTemplateRows(const core::Context& ctx, const DbPtr& db, std::string_view canonical);
// Reception, coordinator, then the call-centre labels.
void upgradeMaintenanceWorkshopRoleTemplates(const core::Context& ctx, const DbPtr& db);
void upgradeMaintenanceReceptionPermissionTokens(const core::Context& ctx, const DbPtr& db);
// The coordinator template's profile and every profile holding its eight
// tokens get the twelve coordinator rows; a token-list text among them
// becomes the template's code and kit name, so text and rows agree.
void upgradeMaintenanceCoordinatorPermissionTokens(const core::Context& ctx, const DbPtr& db);
// Rewrites the profile found for legacyTxt, and every profile whose token
// text is legacyTxt in any order and case, to the catalog text of currentCSV.
void upgradePermissionCatalogByTemplateTxt(const core::Context& ctx, const DbPtr& db, std::string_view legacyTxt,
                                           std::string_view currentCSV);
void upgradeMaintenanceCallCenterKitLabels(const core::Context& ctx, const DbPtr& db);

// Links every live role without a live link to the profile of the template
// its name infers, when one is found.
void ensureRolePermissionLinksFromRoleNames(const core::Context& ctx, const DbPtr& db);

namespace testing {
// Forgets which databases ran the halves, as a restart does.
void resetOpsPermissionCatalogMarks();
}  // namespace testing

}  // namespace qorvan::auth

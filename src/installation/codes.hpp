/*
 * Names each refusal as a constant, so that throwing code passes a symbol to core::Error::coded or
 * core::Error::refusal and does not spell out the text and status itself.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBootstrapUserMissing, "bootstrapUserMissing", 500);
QORVAN_CODE(kBranchCountryMissing, "branchCountryMissing", 500);
QORVAN_CODE(kBranchSeedMissing, "branchSeedMissing", 500);
// Answered by openInstallDB when the connection cannot be made, whatever the underlying cause was.
QORVAN_CODE(kConnectionMainDatabaseFailed, "connection.mainDatabaseFailed", 503);
QORVAN_CODE(kCurrencySeedMissing, "currencySeedMissing", 500);
QORVAN_CODE(kDatabasePathRequired, "databasePathRequired", 500);
QORVAN_CODE(kDepartmentMainMissing, "departmentMainMissing", 500);
QORVAN_CODE(kInstallManifestNotFound, "installManifestNotFound", 400);
QORVAN_CODE(kInvalidCertificatePath, "invalidCertificatePath", 400);
QORVAN_CODE(kInvalidSystemActivity, "invalidSystemActivity", 400);
QORVAN_CODE(kLocalClientOnly, "localClientOnly", 403);
QORVAN_CODE(kNameRequired, "nameRequired", 400);
// Thrown by validateFirstRunBootstrapConn before it looks at any seeded row.
QORVAN_CODE(kOnboardingIncomplete, "onboardingIncomplete", 500);
QORVAN_CODE(kSetupDeploymentRoleInvalid, "setup.deploymentRoleInvalid", 500);
QORVAN_CODE(kSetupFirstRunAlreadyComplete, "setup.firstRunAlreadyComplete", 409);
QORVAN_CODE(kSetupOnboardingAlreadyComplete, "setup.onboardingAlreadyComplete", 409);
QORVAN_CODE(kSetupOnboardingTokenInvalid, "setup.onboardingTokenInvalid", 403);
// Same wire name as the constant above but with status 500 instead of 403, so clients that compare
// only the name see no difference.
QORVAN_CODE_AT(kSetupOnboardingTokenInvalidAt500, "setup.onboardingTokenInvalid", 500);
QORVAN_CODE(kWarehouseMainMissing, "warehouseMainMissing", 500);

}  // namespace qorvan::codes

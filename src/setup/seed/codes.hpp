#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kFilesDatabaseUnavailableAt500, "filesDatabaseUnavailable", 500);
QORVAN_CODE(kIdentityKeyRequired, "identityKeyRequired", 500);
QORVAN_CODE(kSetupFirstRunNotComplete, "setup.firstRunNotComplete", 409);
QORVAN_CODE(kSetupSeedPrerequisiteMissing, "setup.seedPrerequisiteMissing", 409);
QORVAN_CODE(kSetupSeedRecordExists, "setup.seedRecordExists", 409);

}  // namespace qorvan::codes

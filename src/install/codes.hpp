#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kDefaultAdminRequired, "defaultAdminRequired", 500);
QORVAN_CODE(kDevDatabaseMissing, "devDatabaseMissing", 500);
QORVAN_CODE(kEgyptCountrySeedMissing, "egyptCountrySeedMissing", 500);
QORVAN_CODE(kFolderAndFromRequired, "folderAndFromRequired", 500);
QORVAN_CODE(kGbakNotFound, "gbakNotFound", 500);
QORVAN_CODE(kPrereqsFailed, "prereqsFailed", 500);
QORVAN_CODE(kTemplatePairMissing, "templatePairMissing", 500);

}  // namespace qorvan::codes

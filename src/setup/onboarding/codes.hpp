#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kSetupActivityRequired, "setup.activityRequired", 400);
QORVAN_CODE(kSetupCompanyRequired, "setup.companyRequired", 400);
QORVAN_CODE(kSetupCurrencyRequired, "setup.currencyRequired", 400);
QORVAN_CODE(kSetupOnboardingNotComplete, "setup.onboardingNotComplete", 409);

}  // namespace qorvan::codes

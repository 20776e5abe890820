#pragma once
// Tables of subsystems not built yet, declared once here until their owners
// exist: allowed texts, the sample-item code prefixes and the compiled text
// patterns. Read without a lock.
#include <re2/re2.h>

#include <map>
#include <string>
#include <string_view>

#include "handler/module.hpp"

namespace qorvan::handler {

extern const TextSet allowedDiningTableShapes;
extern const std::map<std::string, bool, std::less<>> validDoctorReportKinds;
extern const TextSet allowedPrinterConnectionTypes;
extern const TextSet allowedServiceRoles;
extern const TextSet allowedRoomStatuses;
extern const TextSet allowedRoomPriorities;
extern const TextSet allowedServiceResultTypes;
extern const TextSet allowedServiceAgeUnits;
extern const std::map<std::string, std::string, std::less<>> activitySampleItemCodePrefixes;

// Membership after trimming, letter case included.
bool isAllowedText(const TextSet& set, std::string_view value);

// The compiled patterns (RE2 understands the inline "(?i)").
const RE2& reGiftCardIssue();
const RE2& reSiPayWalletTag();
const RE2& reWalletGiftCard();
const RE2& reWalletVoucher();
const RE2& reWalletStoreCredit();
const RE2& reWalletLoyalty();
const RE2& reHeaderCouponTag();
const RE2& createIndexNameRe();
const RE2& serviceColorRe();
const RE2& shiftTimeRegex();

// Compiles every pattern; a pattern that does not compile ends the process
// with its error before any request is served.
void initPackageTables();

}  // namespace qorvan::handler

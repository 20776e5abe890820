/*
 * Holds fixed lookup tables and the regular expressions behind accessor functions. Each accessor
 * compiles its pattern on its first call and returns the same object afterwards; initPackageTables
 * makes those first calls together, so later callers only read.
 */
#include "handler/package_tables.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace qorvan::handler {

const TextSet allowedDiningTableShapes{"", "مربع", "مستطيل", "دائري", "بيضاوي", "بار"};
const std::map<std::string, bool, std::less<>> validDoctorReportKinds{{"basics", true}, {"lab", true},
                                                                      {"drugs", true},  {"report", true},
                                                                      {"growth", true}, {"ophthalmology", true}};
const TextSet allowedPrinterConnectionTypes{"شبكة (Network)", "Windows", "USB", "ملف (File)"};
const TextSet allowedServiceRoles{"Waiter", "Captain", "Runner", "Cashier", "Supervisor"};
const TextSet allowedRoomStatuses{"", "فارغة", "مشغولة", "صيانة"};
const TextSet allowedRoomPriorities{"", "عاجل", "هام", "عادي"};
const TextSet allowedServiceResultTypes{"Value", "Choice", "ValueAndChoice"};
const TextSet allowedServiceAgeUnits{"Day", "Month", "Year"};
const std::map<std::string, std::string, std::less<>> activitySampleItemCodePrefixes{{"retail", "ITEM-SM-"},
                                                                                     {"restaurant", "ITEM-RST-"},
                                                                                     {"pharmacy", "ITEM-PH-"},
                                                                                     {"clinical", "ITEM-CL-"}};

// The set's transparent std::less<> lets find take the trimmed view without building a string: "
// USB " is found among the printer connection types, "usb" is not.
bool isAllowedText(const TextSet& set, std::string_view value) {
  return set.find(core::text::trim_space(value)) != set.end();
}

namespace {

// Every call compiles and allocates anew, so callers keep the result in a function-local static.
// Quiet stops RE2 logging the error itself; fatalf reports it.
const RE2& compiled(const char* pattern) {
  // Leaked on purpose: patterns live for the process and are read by every
  // request thread, also during exit.
  auto* re = new RE2(pattern, RE2::Quiet);
  if (!re->ok()) core::fatalf("{}: {}", pattern, re->error());
  return *re;
}

}  // namespace

const RE2& reGiftCardIssue() {
  // The code is optional: "[giftCardIssue:AB12]" captures AB12, while "[giftCardIssue]" matches
  // with nothing captured.
  static const RE2& re = compiled(R"((?i)\[giftCardIssue(?::([^:\]]+))?\])");
  return re;
}
const RE2& reSiPayWalletTag() {
  static const RE2& re = compiled(R"((?i)\[wallet:([^\]]+)\])");
  return re;
}
const RE2& reWalletGiftCard() {
  // Group 1 can't contain a colon, so "[giftCard:AB12:12.50]" splits into AB12 and 12.50.
  static const RE2& re = compiled(R"((?i)\[giftCard:([^:\]]+):([0-9.]+)\])");
  return re;
}
const RE2& reWalletVoucher() {
  static const RE2& re = compiled(R"((?i)\[voucher:([^:\]]+):([0-9.]+)\])");
  return re;
}
const RE2& reWalletStoreCredit() {
  static const RE2& re = compiled(R"((?i)\[storeCredit:(\d+):([0-9.]+)\])");
  return re;
}
const RE2& reWalletLoyalty() {
  static const RE2& re = compiled(R"((?i)\[loyalty:(\d+):([0-9.]+)\])");
  return re;
}
const RE2& reHeaderCouponTag() {
  static const RE2& re = compiled(R"((?i)\[coupon:([^\]]+)\])");
  return re;
}
const RE2& createIndexNameRe() {
  // The raw string needs its "re" delimiter because the pattern itself contains )" and would end
  // early.
  static const RE2& re = compiled(R"re((?i)CREATE\s+(?:UNIQUE\s+)?INDEX\s+"([^"]+)")re");
  return re;
}
const RE2& serviceColorRe() {
  static const RE2& re = compiled(R"(^#[0-9A-Fa-f]{6}$)");
  return re;
}
const RE2& shiftTimeRegex() {
  // Hours may have one digit, minutes need two: 9:05 and 23:59 match, 24:00 and 9:5 don't.
  static const RE2& re = compiled(R"(^([01]?[0-9]|2[0-3]):[0-5][0-9]$)");
  return re;
}

// A new accessor must be called here too, or its pattern is first compiled, and can first fail,
// when something uses it.
void initPackageTables() {
  reGiftCardIssue();
  reSiPayWalletTag();
  reWalletGiftCard();
  reWalletVoucher();
  reWalletStoreCredit();
  reWalletLoyalty();
  reHeaderCouponTag();
  createIndexNameRe();
  serviceColorRe();
  shiftTimeRegex();
}

}  // namespace qorvan::handler

/*
 * Pins the fixed sets of allowed texts and the regular expressions of the handler package by
 * running small case tables against them. The texts go through isAllowedText; the patterns go
 * through RE2, as a whole-text match or as a search, as each case says. The pattern test calls
 * initPackageTables before it uses any pattern accessor, while the sets are read without that
 * call.
 */
#include "handler/package_tables.hpp"

#include <gtest/gtest.h>

using namespace qorvan::handler;

TEST(PackageTables, AllowedTextsAreExactAfterTrimming) {
  struct Case {
    const TextSet* set;
    std::string value;
    bool ok;
  } cases[] = {
      {&allowedDiningTableShapes, "", true},
      {&allowedDiningTableShapes, "  دائري ", true},
      {&allowedRoomStatuses, " ", true},
      {&allowedRoomPriorities, "", true},
      {&allowedPrinterConnectionTypes, "USB", true},
      {&allowedPrinterConnectionTypes, "usb", false},
      {&allowedServiceRoles, "Waiter", true},
      {&allowedServiceRoles, "waiter", false},
      {&allowedServiceResultTypes, "ValueAndChoice", true},
      {&allowedServiceAgeUnits, "days", false},
  };
  // Trimming turns " " into the empty text, which the sets tried with it accept. Letter case still
  // counts: "USB" passes and "usb" does not.
  for (const auto& c : cases) EXPECT_EQ(isAllowedText(*c.set, c.value), c.ok) << c.value;
  EXPECT_EQ(activitySampleItemCodePrefixes.at("pharmacy"), "ITEM-PH-");
}

TEST(PackageTables, Patterns) {
  initPackageTables();
  struct Case {
    const RE2* re;
    std::string text;
    bool full;  // whole-text match instead of a search
    bool match;
  } cases[] = {
      {&shiftTimeRegex(), "7:05", true, true},
      {&shiftTimeRegex(), "07:05", true, true},
      {&shiftTimeRegex(), "23:59", true, true},
      {&shiftTimeRegex(), "24:00", true, false},
      {&shiftTimeRegex(), "7:5", true, false},
      {&shiftTimeRegex(), "07:60", true, false},
      {&serviceColorRe(), "#1a2B3c", true, true},
      {&serviceColorRe(), "#12345", true, false},
      {&serviceColorRe(), "123456", true, false},
      {&serviceColorRe(), "#1234567", true, false},
      {&reWalletStoreCredit(), "pay [storeCredit:42:15.5]", false, true},
      {&reWalletStoreCredit(), "[storeCredit:abc:15.5]", false, false},
  };
  for (const auto& c : cases) {
    bool got = c.full ? RE2::FullMatch(c.text, *c.re) : RE2::PartialMatch(c.text, *c.re);
    EXPECT_EQ(got, c.match) << c.text;
  }
  std::string acct, amount;
  ASSERT_TRUE(RE2::PartialMatch("[storeCredit:42:15.5]", reWalletStoreCredit(), &acct, &amount));
  EXPECT_EQ(acct, "42");
  EXPECT_EQ(amount, "15.5");

  // Starts as "x" so that the empty result proves a write: RE2 stores an empty string for a group
  // that took no part in the match.
  std::string code = "x";
  EXPECT_TRUE(RE2::PartialMatch("[giftCardIssue]", reGiftCardIssue(), &code));
  EXPECT_EQ(code, "");
  EXPECT_TRUE(RE2::PartialMatch("[GIFTCARDISSUE:GC-1]", reGiftCardIssue(), &code));
  EXPECT_EQ(code, "GC-1");

  std::string name;
  EXPECT_TRUE(RE2::PartialMatch(R"(create unique index "IX_A" ON "t" ("a"))", createIndexNameRe(), &name));
  EXPECT_EQ(name, "IX_A");
  // The keywords match in either case, but the index name must stand in double quotes.
  EXPECT_FALSE(RE2::PartialMatch(R"(CREATE INDEX IX_A ON "t" ("a"))", createIndexNameRe(), &name));
}

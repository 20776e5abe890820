// A branch's till settings: the defaults, the stored rows over them and the
// delivery aliases kept equal.
#include "sales/till/branch_settings.hpp"

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Settings are built in layers: the defaults first, then the branch's stored rows over them, then
// the paired delivery keys brought to one value. The tests follow that path, from a call for
// branch 0 that yields the defaults alone, through rows in a temporary database, to the alias step
// run by itself on a bare map.
TEST(PosBranchSettings, DefaultsAloneWithoutABranch) {
  const auto& d = pos::posBranchSettingDefaults();
  EXPECT_EQ(d.size(), 52u);
  EXPECT_EQ(d.at("pos.discount.cashierMaxPercent"), "10");
  EXPECT_EQ(d.at("pos.discount.cashierMaxAmount"), "100");
  EXPECT_EQ(d.at("pos.delivery.feeAccountCardId"), "");
  EXPECT_EQ(d.at("restaurant.reservation.remindMinutes"), "30");
  // No statement runs: an empty querier would fail one.
  const auto m = pos::loadPosBranchSettingsMap(core::Context::background(), db::Querier{}, 0);
  EXPECT_EQ(m, d);
}

TEST(PosBranchSettings, StoredRowsOverTheDefaults) {
  testsupport::TempDb t("settings.fdb");
  const auto ctx = core::Context::background();
  // Without the table the read fails, as every caller is told.
  EXPECT_ANY_THROW(pos::loadPosBranchSettingsMap(ctx, t.db(), 3));
  pos::ensurePosBranchSettingSchema(ctx, t.db());
  // A second call on a finished schema must pass without error.
  pos::ensurePosBranchSettingSchema(ctx, t.db());
  auto put = [&](int64_t branch, const char* key, const char* value, bool deleted = false) {
    t->exec(ctx,
            "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
            "\"posBranchSettingValue\", \"posBranchSettingIsDeleted\") VALUES (?, ?, ?, ?)",
            {branch, key, value ? db::Value(std::string(value)) : db::Value(), deleted});
  };
  // Key and value are both trimmed; an untrimmed key would be kept as a new entry and leave the
  // default of 10 in force.
  put(3, " pos.discount.cashierMaxPercent ", " 15 ");
  put(3, "pos.discount.cashierMaxAmount", nullptr);  // NULL reads as empty
  // A key that is blank after trimming adds no entry.
  put(3, "   ", "dropped");
  put(3, "pos.kitchen.copies", "2");  // a key outside the defaults
  // A deleted row does not override, so the default "auto" stays.
  put(3, "pos.receipt.afterPost", "silent", true);
  // An empty value gives way to its partner: the row below supplies "onDelivery" for both keys.
  put(3, "delivery.payWhen", "");
  put(3, "restaurant.delivery.payWhen", "onDelivery");
  // Stored under one key only and in capitals, it comes back as "atPost" under both.
  put(3, "delivery.queueAt", "ATPOST");
  put(4, "pos.discount.cashierMaxPercent", "50");

  const auto m = pos::loadPosBranchSettingsMap(ctx, t.db(), 3);
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"pos.discount.cashierMaxPercent", "15"},
      {"pos.discount.cashierMaxAmount", ""},
      {"pos.kitchen.copies", "2"},
      {"pos.receipt.afterPost", "auto"},
      {"delivery.payWhen", "onDelivery"},
      {"restaurant.delivery.payWhen", "onDelivery"},
      {"delivery.queueAt", "atPost"},
      {"restaurant.delivery.queueAt", "atPost"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.at(c.key), c.want) << c.key;
  // The 52 defaults and pos.kitchen.copies, the one stored key outside them.
  EXPECT_EQ(m.size(), 53u);
  EXPECT_EQ(pos::loadPosBranchSettingsMap(ctx, t.db(), 4).at("pos.discount.cashierMaxPercent"), "50");
}

// The key without the "restaurant." prefix wins whenever it has a value, even an unknown one:
// "later" turns both into the default "atFire" although the partner holds a valid "atPost". Case
// is ignored for queueAt but not for payWhen.
TEST(PosBranchSettings, AliasPairsGetOneValue) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    const char* queueAt;
    const char* payWhen;
  } cases[] = {
      {{}, "atFire", "beforeDispatch"},
      {{{"delivery.queueAt", " atpost "}, {"delivery.payWhen", "atPostOnly"}}, "atPost", "atPostOnly"},
      {{{"delivery.payWhen", "ONDELIVERY"}}, "atFire", "beforeDispatch"},  // case counts here
      {{{"restaurant.delivery.queueAt", "atPost"}}, "atPost", "beforeDispatch"},
      {{{"delivery.queueAt", "later"}, {"restaurant.delivery.queueAt", "atPost"}}, "atFire", "beforeDispatch"},
  };
  for (const auto& c : cases) {
    // The map starts without the defaults, so the values expected for an empty set come from the
    // alias step itself.
    ledger::BranchSettings s;
    for (const auto& [k, v] : c.set) s[k] = v;
    pos::normalizeDeliverySettingsAliases(s);
    EXPECT_EQ(s["delivery.queueAt"], c.queueAt);
    EXPECT_EQ(s["restaurant.delivery.queueAt"], c.queueAt);
    EXPECT_EQ(s["delivery.payWhen"], c.payWhen);
    EXPECT_EQ(s["restaurant.delivery.payWhen"], c.payWhen);
  }
}

}  // namespace

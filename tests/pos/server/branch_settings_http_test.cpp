/*
 * Drives GET and PUT on /pos/branch-settings and compares the replies with the rows of
 * posBranchSetting. The put helper sends a settings object and stored reads one row straight from
 * the table, which tells a value that was written from one the reply only fills in from the
 * defaults. Refused requests are followed by a count of the rows. The cases of a test share one
 * database, so rows written by an earlier case are still there for a later one.
 */
#include <gtest/gtest.h>

#include "sales/till/branch_settings.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class PosBranchSettingsHttp : public testsupport::PosHttp {
 public:
  std::string stored(const std::string& key) {
    return text(
        "SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\" WHERE \"posBranchSettingBranchId\" = ? "
        "AND \"posBranchSettingKey\" = ?",
        {branch, key});
  }
  // An empty tok means the supervisor, so tests of the values need not name a session. The
  // settings are wrapped here; a test that needs another body shape calls as directly.
  testsupport::Reply put(const json& settings, const std::string& tok = "") {
    return as(tok.empty() ? supervisor : tok, "PUT", "/pos/branch-settings", json{{"settings", settings}});
  }
};

TEST_F(PosBranchSettingsHttp, ABranchWithoutRowsReadsTheDefaults) {
  auto r = as(cashier, "GET", "/pos/branch-settings");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["branchId"], branch);
  // The loop below looks up the known defaults only, so an extra key in the reply shows up just in
  // this size. A new default key means a new number here.
  ASSERT_EQ(j["settings"].size(), 52u);
  for (const auto& [k, v] : pos::posBranchSettingDefaults()) EXPECT_EQ(j["settings"][k], v) << k;
  // Branch 0 reads no row at all.
  EXPECT_EQ(pos::loadPosBranchSettingsMap(inst.ctx(), inst.db(), 0), pos::posBranchSettingDefaults());
}

TEST_F(PosBranchSettingsHttp, WritesStoreWhitelistedKeysWithTheAliasPairsUnified) {
  // The letter takes two bytes in UTF-8, so this is 1 + 150 * 2 = 301 bytes. The single "a" in
  // front puts the 222 byte limit in the middle of a letter.
  const std::string arabic300 = [] {
    std::string s = "a";
    for (int i = 0; i < 150; ++i) s += "ع";
    return s;
  }();
  // 1 + 110 * 2 = 221 bytes: one more letter would make 223, so the cut ends a byte below the
  // limit instead of splitting a letter.
  std::string cut = "a";
  for (int i = 0; i < 110; ++i) cut += "ع";
  struct Case {
    const char* name;
    json settings;
    std::vector<std::pair<std::string, std::string>> want;  // stored value, "<none>": no row
  } cases[] = {
      {"pay alias, exact word",
       {{"restaurant.delivery.payWhen", "onDelivery"}},
       {{"delivery.payWhen", "onDelivery"}, {"restaurant.delivery.payWhen", "onDelivery"}}},
      {"pay alias, other case",
       {{"restaurant.delivery.payWhen", "OnDelivery"}},
       {{"delivery.payWhen", "beforeDispatch"}, {"restaurant.delivery.payWhen", "beforeDispatch"}}},
      {"queue alias, any case",
       {{"delivery.queueAt", "ATPOST"}},
       {{"delivery.queueAt", "atPost"}, {"restaurant.delivery.queueAt", "atPost"}}},
      {"key and value trimmed", {{" feat.split ", "  false "}}, {{"feat.split", "false"}}},
      {"value cut at 222 bytes on a character", {{"pos.receipt.afterPost", arabic300}}, {{"pos.receipt.afterPost", cut}}},
      {"a workshop key", {{"maintenance.repair.laborTaxId", "4"}}, {{"maintenance.repair.laborTaxId", "4"}}},
      {"the repair guarantee's days",
       {{"maintenance.repair.guaranteeDays", "30"}},
       {{"maintenance.repair.guaranteeDays", "30"}}},
      {"unknown key alone", {{"no.such.key", "x"}}, {{"no.such.key", "<none>"}}},
      {"a key outside the defaults", {{"pos.cashierPrinterId", "9"}}, {{"pos.cashierPrinterId", "<none>"}}},
  };
  // A PUT whose keys are all dropped still answers 200, so only the table shows that nothing was
  // kept. The two pay cases write the same pair of keys in turn, which the row count after the
  // loop relies on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = put(c.settings);
    ASSERT_EQ(r.status, 200) << r.res.body;
    for (const auto& [key, value] : c.want) {
      EXPECT_EQ(stored(key), value) << key;
      if (value != "<none>") {
        EXPECT_EQ(r.json()["settings"][key], value) << key;
      }
    }
  }
  // One row per key however often it is written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posBranchSetting\" WHERE \"posBranchSettingKey\" = 'delivery.payWhen'"), 1);
}

TEST_F(PosBranchSettingsHttp, StoredKeysOutsideTheDefaultsShowButAreNotWritten) {
  // The PUT does not store this key, so the row is put in place by the fixture.
  setting(branch, "pos.cashierPrinterId", "3");
  auto r = put({{"pos.cashierPrinterId", "7"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["settings"]["pos.cashierPrinterId"], "3");
  EXPECT_EQ(as(cashier, "GET", "/pos/branch-settings").json()["settings"]["pos.cashierPrinterId"], "3");
}

TEST_F(PosBranchSettingsHttp, TheRestaurantPayKeyDecidesOnlyBesideAnEmptyDeliveryKey) {
  setting(branch, "restaurant.delivery.payWhen", "onDelivery");
  auto j = as(cashier, "GET", "/pos/branch-settings").json()["settings"];
  EXPECT_EQ(j["delivery.payWhen"], "beforeDispatch");
  EXPECT_EQ(j["restaurant.delivery.payWhen"], "beforeDispatch");
  // An empty row is not the same as no row: without one the delivery key read beforeDispatch and
  // overruled the restaurant key, with an empty one the restaurant key's value goes to both.
  setting(branch, "delivery.payWhen", "");
  j = as(cashier, "GET", "/pos/branch-settings").json()["settings"];
  EXPECT_EQ(j["delivery.payWhen"], "onDelivery");
  EXPECT_EQ(j["restaurant.delivery.payWhen"], "onDelivery");
}

TEST_F(PosBranchSettingsHttp, RefusedWritesStoreNothing) {
  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;
  } cases[] = {
      {"a number value", supervisor, {{"settings", {{"feat.split", 1}}}}, "400 invalidBody"},
      {"settings not an object", supervisor, {{"settings", "feat.split"}}, "400 invalidBody"},
      {"empty settings", supervisor, {{"settings", json::object()}}, "400 settingsRequired"},
      {"no settings", supervisor, json::object(), "400 settingsRequired"},
      {"without ops.settings", cashier, {{"settings", {{"feat.split", "false"}}}}, "403 forbiddenOperation"},
      {"a session without a branch", token, {{"settings", {{"feat.split", "false"}}}}, "403 sessionBranchRequired"},
      {"another branch",
       supervisor,
       {{"branchId", otherBranch}, {"settings", {{"feat.split", "false"}}}},
       "403 branchScopeMismatch"},
  };
  for (const auto& c : cases) {
    auto r = as(c.tok, "PUT", "/pos/branch-settings", c.body);
    EXPECT_EQ(refusal(r), c.want) << c.name << ": " << r.res.body;
  }
  // One count covers all the refusals above, since nothing in this test writes a setting.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posBranchSetting\""), 0);
  EXPECT_EQ(refusal(as(supervisor, "GET", "/pos/branch-settings?branchId=" + std::to_string(otherBranch))),
            "403 branchScopeMismatch");
}

}  // namespace

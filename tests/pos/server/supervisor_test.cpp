/*
 * Checks who counts as a supervisor and when a cash withdrawal needs one. The first two tests call
 * the rule functions directly with hand-built users and settings, without an installation. The
 * HTTP tests then open a cash session and withdraw from it, once varying the credentials sent
 * along and once varying the branch's stored flag.
 */
#include <gtest/gtest.h>

#include "core/env.hpp"
#include "sales/till/supervisor.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Builds a user in memory only. The default token is not a supervisor's, so a case that passes
// none depends on its names or on full access.
session::UserInfo userOf(std::string name, std::string role, std::string profile, bool full = false,
                         std::vector<std::string> tokens = {"sales.view"}) {
  session::UserInfo u;
  u.ID = 5;
  u.Username = std::move(name);
  u.Role = std::move(role);
  u.Permission = std::move(profile);
  u.FullAccess = full;
  u.Tokens = std::move(tokens);
  return u;
}

// Names match without regard to case or outer blanks, and "admin" may stand inside a longer word,
// as in " Store Administrator " or "Admins". "Manager" does not count even with the bypass on.
TEST(PosSupervisorUser, TokensAlwaysCountNamesOnlyWhileTheBypassIsOn) {
  struct Case {
    const char* name;
    session::UserInfo user;
    bool withBypass, withoutBypass;
  } cases[] = {
      {"full access", userOf("sara", "Cashiers", "Till", true), true, true},
      {"ops.settings", userOf("sara", "Cashiers", "Till", false, {"ops.settings"}), true, true},
      {"role holding admin", userOf("sara", " Store Administrator ", "Till"), true, false},
      {"profile holding admin", userOf("sara", "Cashiers", "Admins"), true, false},
      {"role Supervisor", userOf("sara", "Supervisor", "Till"), true, false},
      {"user name ADMIN", userOf(" ADMIN ", "Cashiers", "Till"), true, false},
      {"role Manager", userOf("sara", "Manager", "Till"), false, false},
      {"nothing", userOf("sara", "Cashiers", "Till", false, {"sales.view"}), false, false},
  };
  // Sessions carry their resolved tokens; none of these is "ops.settings".
  for (const auto& [value, field] : {std::pair{"1", &Case::withBypass}, std::pair{"0", &Case::withoutBypass}}) {
    // Lives for one pass of the outer loop, so the whole table runs under a single value of the
    // variable. The paired member pointer picks the matching column of expected results.
    core::env::ScopedSet bypass("QORVAN_ALLOW_ROLE_NAME_BYPASS", std::string(value));
    for (const auto& c : cases) EXPECT_EQ(pos::isPosSupervisorUser(c.user), c.*field) << c.name << " bypass " << value;
  }
}

// Blank counts as not set: the two cash keys then read true, while the display key and an unknown
// key read false. Any other text is an answer, so "on" reads false and does not fall back to the
// default of true.
TEST(PosSupervisorUser, FlagsReadTrueOneOrYesAndBlankFallsBackToTheDefault) {
  struct Case {
    const char* stored;
    const char* key;
    bool want;
  } cases[] = {
      {"no", "cash.withdraw.needsSupervisor", false}, {" Yes ", "cash.withdraw.needsSupervisor", true},
      {"1", "cash.withdraw.needsSupervisor", true},   {"TRUE", "cash.withdraw.needsSupervisor", true},
      {"", "cash.withdraw.needsSupervisor", true},    {"  ", "cash.transfer.needsSupervisor", true},
      {"", "pos.taxInclusiveDisplay", false},         {"", "no.default.key", false},
      {"on", "cash.withdraw.needsSupervisor", false},
  };
  for (const auto& c : cases) {
    ledger::BranchSettings s{{c.key, c.stored}};
    EXPECT_EQ(pos::branchSettingFlagTrue(s, c.key), c.want) << c.key << "=" << c.stored;
  }
  // A key that is missing altogether takes the same default as a blank one.
  EXPECT_TRUE(pos::branchSettingFlagTrue({}, "cash.transfer.needsSupervisor"));
}

// A withdrawal asks for a supervisor as the branch's flag says.
class PosCashSupervisorHttp : public testsupport::PosHttp {
 public:
  // The session has to be open before a test runs, because withdraw() builds its target from
  // sessionID. "gone" holds the owner's role but is inactive, so a refusal cannot be put down to
  // missing rights.
  void SetUp() override {
    PosHttp::SetUp();
    setting(branch, "pos.cash.withdrawalDestinationAccountCardId", "901");
    sessionID = open(bankAccount("Till A", 100), cashier);
    inst.addUser(
        {.username = "gone", .password = "gone-pw-1", .active = false, .roleID = testsupport::prepareOwnersRole(inst)});
  }
  // Without credentials the two supervisor fields are still sent, as empty strings.
  testsupport::Reply withdraw(const std::string& tok, const std::string& name = "", const std::string& pw = "") {
    return as(tok, "POST", session(sessionID, "movement"),
              {{"type", "Withdraw"},
               {"amount", 5},
               {"note", "bank run"},
               {"supervisorUsername", name},
               {"supervisorPassword", pw}});
  }
  int64_t sessionID = 0;
};

// All attempts use one session opened with 100, and three of them succeed at 5 each, so the
// balance covers them. " chief " shows that blanks around the name are dropped.
TEST_F(PosCashSupervisorHttp, CredentialsOfASupervisorOrNone) {
  struct Case {
    const char* name;
    std::string user, password;
    int want;
  } cases[] = {
      {"none", "", "", 403},
      {"wrong password", "chief", "nope", 403},
      {"unknown user", "nobody", "chief-pw-1", 403},
      {"inactive full-access user", "gone", "gone-pw-1", 403},
      {"a cashier's own", "cashier", "cashier-pw-1", 403},
      {"blank password", "chief", "", 403},
      {"a supervisor's", " chief ", "chief-pw-1", 201},
      {"full access", "owner", "owner-pw-1", 201},
  };
  for (const auto& c : cases) {
    auto r = withdraw(cashier, c.user, c.password);
    EXPECT_EQ(r.status, c.want) << c.name << ": " << r.res.body;
    // The message is the same whichever part of the pair was wrong.
    if (c.want == 403) {
      EXPECT_EQ(r.json()["message"], "supervisorRequired") << c.name;
    }
  }
  // A signed-in supervisor sends none.
  EXPECT_EQ(withdraw(supervisor).status, 201);
  // The three are those approved by chief and owner and the supervisor's own; refused attempts
  // leave no row, and neither does opening the session.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashMovement\""), 3);
}

TEST_F(PosCashSupervisorHttp, TheBranchFlagDecidesWhetherToAsk) {
  struct Case {
    const char* stored;
    int want;
  } cases[] = {{"no", 201}, {"Yes", 403}, {"1", 403}, {"", 403}, {"false", 201}};
  for (const auto& c : cases) {
    // setting() only inserts, so the row of the case before has to go first. The filter on the key
    // spares the destination account that SetUp stored.
    exec("DELETE FROM \"posBranchSetting\" WHERE \"posBranchSettingKey\" = 'cash.withdraw.needsSupervisor'");
    setting(branch, "cash.withdraw.needsSupervisor", c.stored);
    // The cashier sends no credentials, so 201 means the flag did not ask. The blank value gives
    // 403 because it falls back to the default of true.
    EXPECT_EQ(withdraw(cashier).status, c.want) << "stored " << c.stored;
  }
}

}  // namespace

// The till's supervisor prompt: a name and password confirmed, never stored.
#include <gtest/gtest.h>

#include "core/env.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Adds one inactive user with the owner's role to the usual installation, so that only the
// inactive state can explain its refusal.
class PosSupervisorVerifyHttp : public testsupport::PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    inst.addUser(
        {.username = "gone", .password = "gone-pw-1", .active = false, .roleID = testsupport::prepareOwnersRole(inst)});
  }
  // The request runs in the cashier's session, while the body carries the pair to be confirmed.
  testsupport::Reply verify(const json& body) { return as(cashier, "POST", "/pos/supervisor/verify", body); }
};

// The status tells how far a pair got: 400 for a malformed one, 401 when the sign-in fails, 403
// when it is valid but not a supervisor's. The name is trimmed, the password is not. Success reads
// "200 " because refusal() puts a blank between the status and a message that is empty here.
TEST_F(PosSupervisorVerifyHttp, PairsOfSupervisorsAndOthers) {
  struct Case {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"blank name", {{"username", "  "}, {"password", "x"}}, "400 username and password are required"},
      {"empty password", {{"username", "chief"}, {"password", ""}}, "400 username and password are required"},
      {"name as a number", {{"username", 5}, {"password", "x"}}, "400 invalidRequest"},
      {"wrong password", {{"username", "chief"}, {"password", "nope"}}, "401 invalid username or password"},
      {"password with spaces around it",
       {{"username", "chief"}, {"password", " chief-pw-1 "}},
       "401 invalid username or password"},
      {"inactive user", {{"username", "gone"}, {"password", "gone-pw-1"}}, "401 invalid username or password"},
      {"a cashier", {{"username", "cashier"}, {"password", "cashier-pw-1"}}, "403 supervisorRequired"},
      {"ops.settings", {{"username", " chief "}, {"password", "chief-pw-1"}}, "200 "},
      {"full access", {{"username", "owner"}, {"password", "owner-pw-1"}}, "200 "},
  };
  // Two of these cases are wrong passwords for "chief". Five in a row rest a name, as the last
  // test shows, so adding more could turn the later successes into 401.
  for (const auto& c : cases) EXPECT_EQ(refusal(verify(c.body)), c.want) << c.name;

  auto r = verify({{"username", "chief"}, {"password", "chief-pw-1"}, {"reason", "  void line 3 "}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json grant = r.json()["grant"];
  // The grant names the supervisor whose pair was sent, not the cashier who is signed in.
  EXPECT_EQ(grant["userId"], supervisorID);
  EXPECT_EQ(grant["username"], "chief");
  EXPECT_EQ(grant["role"], "chief role");
  EXPECT_EQ(grant["reason"], "void line 3");
  EXPECT_TRUE(grant.contains("fullName"));
  // Searches the raw body, so the password may not come back under any key.
  EXPECT_EQ(r.res.body.find("chief-pw-1"), std::string::npos);
  // A reason that was not sent comes back as an empty string, not as null.
  EXPECT_EQ(verify({{"username", "owner"}, {"password", "owner-pw-1"}}).json()["grant"]["reason"], "");
}

// The user holds only "sales.view", so the role name alone decides the outcome.
TEST_F(PosSupervisorVerifyHttp, RoleNamesCountOnlyWhileTheBypassIsOn) {
  user("storeadmin", branch, {"sales.view"}, nullptr, " Store Administrator ");
  const json pair = {{"username", "storeadmin"}, {"password", "storeadmin-pw-1"}};
  {
    // The inner block ends this setting before the next one begins, so the two never overlap.
    core::env::ScopedSet on("QORVAN_ALLOW_ROLE_NAME_BYPASS", std::string("1"));
    EXPECT_EQ(refusal(verify(pair)), "200 ");
  }
  core::env::ScopedSet off("QORVAN_ALLOW_ROLE_NAME_BYPASS", std::string("0"));
  EXPECT_EQ(refusal(verify(pair)), "403 supervisorRequired");
}

TEST_F(PosSupervisorVerifyHttp, FiveWrongPasswordsRestTheName) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refusal(verify({{"username", "chief"}, {"password", "guess-" + std::to_string(i)}})),
              "401 invalid username or password");
  }
  // The password is right this time, yet the answer is that of a wrong one. The upper-case name
  // shows that the count ignores case.
  EXPECT_EQ(refusal(verify({{"username", "CHIEF"}, {"password", "chief-pw-1"}})), "401 invalid username or password");
  // Another name is not held back by them.
  EXPECT_EQ(refusal(verify({{"username", "owner"}, {"password", "owner-pw-1"}})), "200 ");
}

}  // namespace

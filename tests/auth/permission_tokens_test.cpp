/*
 * Pins down how a user's role name, permission text, full-access flag and resolved tokens decide
 * whether an operation is granted, under strict and legacy matching. The table cases build a user,
 * apply settings through PolicyEnv and ask Has; later tests call the matchers, the splitter, the
 * label and word checks and the switches directly. Settings come from the environment, so a
 * PolicyEnv must be alive before a call that depends on them. The grant counters are compared as a
 * rise from a value read beforehand, not as absolute numbers.
 */
#include "auth/permission_tokens.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/policy_env.hpp"

namespace qorvan::auth {
namespace {

using testing::EnvValues;
using testing::PolicyEnv;

// Sets only the tokens, so the token list alone is under test. AuthUser is filled by position
// (role, permission text, flag, tokens), and swapping the two leading strings would still compile.
AuthUser tokensUser(std::vector<std::string> tokens) { return AuthUser{"", "", false, std::move(tokens)}; }
// Leaves the token list empty, which makes Has turn to the permission text and, when the switch
// allows it, to words in the role name.
AuthUser textUser(std::string role, std::string permission) {
  return AuthUser{std::move(role), std::move(permission), false, {}};
}
AuthUser fullAccessUser() { return AuthUser{"", "", true, {}}; }

struct HasCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  AuthUser user;
  const char* operation;
  // Applied on top of cleared settings, so an empty list runs the case on the defaults.
  EnvValues env;
  bool granted;
  int overreach = -1;  // expected rise of WildcardOverreach; -1 leaves it unchecked
};

class HasTable : public ::testing::TestWithParam<HasCase> {};

TEST_P(HasTable, Decides) {
  const HasCase& c = GetParam();
  // Must be built before Has runs and live until the end of the body, as its destructor puts the
  // old settings back.
  PolicyEnv env(c.env);
  // Earlier cases may have raised this counter, so only the difference is checked.
  uint64_t before = WildcardOverreach();
  EXPECT_EQ(c.user.Has(c.operation), c.granted) << c.operation;
  // The guard keeps the -1 marker away from the unsigned cast below, where it would turn into a
  // huge expected rise.
  if (c.overreach >= 0) {
    EXPECT_EQ(WildcardOverreach() - before, static_cast<uint64_t>(c.overreach));
  }
}

// Turns strict matching off. The overreach counter rises in both modes: "ops.*" asked for
// "users.manage" counts 1 whether it is refused (strict) or granted (legacy), while "ops.*" asked
// for "ops.fire" counts 0.
const EnvValues kLegacy = {{"QORVAN_STRICT_TOKEN_MATCH", "off"}};

// Rows with no settings run with strict matching on, role-name bypass off and dual read on.
// Aliases work in one direction: "delivery.assign" grants "delivery.view", but "delivery.view"
// does not grant "delivery.transition". A star inside a text list, as in "ops.fire,*", grants
// "hospital.admit" yet not "database.backup". Structural mode switches dual read off even when
// dual read is set to "1", and with dual read off the text is ignored while the role-name bypass
// still works.
INSTANTIATE_TEST_SUITE_P(
    Matching, HasTable,
    ::testing::Values(
        HasCase{"FullAccessFlagWithNothingElse", fullAccessUser(), "users.manage", {}, true},
        HasCase{"OpsWildcardStrictRefusesUsersManage", tokensUser({"ops.*"}), "users.manage", {}, false, 1},
        HasCase{"OpsWildcardLegacyGrantsUsersManage", tokensUser({"ops.*"}), "users.manage", kLegacy, true, 1},
        HasCase{"OpsWildcardCoversItsOwnArea", tokensUser({"ops.*"}), "ops.fire", {}, true, 0},
        HasCase{"StrictValueOutsideTheWordsKeepsDefault",
                tokensUser({"ops.*"}),
                "users.manage",
                {{"QORVAN_STRICT_TOKEN_MATCH", "maybe"}},
                false},
        HasCase{"AssignGrantsViewByAlias", tokensUser({"delivery.assign"}), "delivery.view", {}, true},
        HasCase{"ViewDoesNotGrantTransition", tokensUser({"delivery.view"}), "delivery.transition", {}, false},
        HasCase{"ApproveAnyGrantsApprove",
                tokensUser({"maintenance.materialRequest.approveAny"}),
                "maintenance.materialRequest.approve",
                {},
                true},
        HasCase{"ApproveDoesNotGrantApproveAny",
                tokensUser({"maintenance.materialRequest.approve"}),
                "maintenance.materialRequest.approveAny",
                {},
                false},
        // Alias lookups take the operation exactly as asked.
        HasCase{"AliasLookupIsCaseSensitive", tokensUser({"delivery.assign"}), "Delivery.View", {}, false},
        HasCase{"AliasLookupIsCaseSensitiveMixedCaseName",
                tokensUser({"maintenance.materialRequest.approveAny"}),
                "maintenance.materialrequest.approve",
                {},
                false},
        HasCase{"TokenCaseDoesNotMatter", tokensUser({"Hospital.Admit"}), "hospital.admit", {}, true},
        HasCase{"HospitalWildcard", tokensUser({"hospital.*"}), "hospital.lab.approve", {}, true},
        HasCase{"WildcardDoesNotReachAnotherArea", tokensUser({"hospital.*"}), "clinic.doctor", {}, false},
        HasCase{"MaintenanceAll", tokensUser({"maintenance.all"}), "maintenance.ticket.work", {}, true},
        HasCase{"PharmacyWildcardNotDispense", tokensUser({"pharmacy.*"}), "pharmacy.dispense", {}, false, 1},
        HasCase{"LegacyDispenseCoversPharmacy", textUser("", "pharmacy.dispense"), "pharmacy.clinical", kLegacy, true, 1},
        HasCase{
            "StrictDispenseDoesNotCoverPharmacy", textUser("", "pharmacy.dispense"), "pharmacy.clinical", {}, false, 1},
        HasCase{"PermissionTextList", textUser("", "ops.fire; hospital.admit"), "hospital.admit", {}, true},
        HasCase{"PermissionTextAlias", textUser("", "delivery.transition"), "delivery.view", {}, true},
        HasCase{"StarInTextListSkipsNameOnly", textUser("", "ops.fire,*"), "database.backup", {}, false},
        HasCase{"StarInTextListGrantsOthers", textUser("", "ops.fire,*"), "hospital.admit", {}, true},
        HasCase{"EmptyEverything", textUser("", ""), "ops.fire", {}, false},
        // Resolved tokens decide alone: an administrator role name adds nothing.
        HasCase{"TokensIgnoreRoleNameBypass",
                AuthUser{"admin", "", false, {"ops.fire"}},
                "hospital.admit",
                {{"QORVAN_ALLOW_ROLE_NAME_BYPASS", "yes"}},
                false},
        HasCase{"ManagerWordRoleDefaultSwitches", textUser("مدير عام", "ops.fire"), "hospital.admit", {}, false},
        HasCase{"ManagerWordRoleWithBypass",
                textUser("مدير عام", "ops.fire"),
                "hospital.admit",
                {{"QORVAN_ALLOW_ROLE_NAME_BYPASS", "yes"}},
                true},
        HasCase{"BypassNeedsAWholeWord",
                textUser("administrators", ""),
                "hospital.admit",
                {{"QORVAN_ALLOW_ROLE_NAME_BYPASS", "yes"}},
                false},
        HasCase{"DualReadOffIgnoresText",
                textUser("", "*"),
                "hospital.admit",
                {{"QORVAN_PERMISSION_TXT_DUAL_READ", "off"}},
                false},
        HasCase{"StructuralModeTurnsDualReadOff",
                textUser("", "*"),
                "hospital.admit",
                {{"QORVAN_PERMISSION_M8_STRUCTURAL", "yes"}, {"QORVAN_PERMISSION_TXT_DUAL_READ", "1"}},
                false},
        HasCase{"DualReadOffStillHonoursBypass",
                textUser("Shift_Supervisor", "*"),
                "hospital.admit",
                {{"QORVAN_PERMISSION_TXT_DUAL_READ", "off"}, {"QORVAN_ALLOW_ROLE_NAME_BYPASS", "on"}},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// Under strict matching the four name-only operations are granted by their
// exact name or by full access, and by no wildcard.
TEST(NameOnlyOperations, ExactNameOrFullAccessOnly) {
  // With no values given, strict matching is at its default, on.
  PolicyEnv env;
  for (const char* op : {"pharmacy.dispense", "database.restore", "database.backup", "users.manage"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(isExplicitOnlyOperation(op));
    EXPECT_TRUE(tokensUser({op}).Has(op));
    // Blanks around a stored token must not stop the exact match.
    EXPECT_TRUE(tokensUser({std::string(" ") + op + " "}).Has(op));
    EXPECT_TRUE(textUser("", op).Has(op));
    EXPECT_TRUE(tokensUser({"*"}).Has(op));
    // One full-access label anywhere in the token list is enough, whatever stands beside it.
    EXPECT_TRUE(tokensUser({"ops.fire", "legacy.star"}).Has(op));
    EXPECT_TRUE(tokensUser({"Full Access"}).Has(op));
    EXPECT_TRUE(textUser("", " كامل الصلاحيات ").Has(op));
    EXPECT_TRUE(fullAccessUser().Has(op));
    // Includes the wildcard of each operation's own area: "pharmacy.*" must not yield
    // "pharmacy.dispense", either as a token or as text.
    for (const char* wildcard : {"pharmacy.*", "database.*", "users.*", "ops.*", "maintenance.all"}) {
      EXPECT_FALSE(tokensUser({wildcard}).Has(op)) << wildcard;
      EXPECT_FALSE(textUser("", wildcard).Has(op)) << wildcard;
    }
  }
  // The check is on the whole name: this one begins with "database.backup" and is still an
  // ordinary operation.
  EXPECT_FALSE(isExplicitOnlyOperation("database.backups.read"));
}

TEST(StrictMatch, StarTextIsNotFullAccessForNameOnly) {
  PolicyEnv env;
  // The matcher sees only the text, so the full-access handling that lets a "*" token through Has
  // plays no part here.
  EXPECT_TRUE(StrictPermissionMatch("*", "hospital.admit"));
  EXPECT_FALSE(StrictPermissionMatch("*", "database.backup"));
  // In legacy matching a star inside a list does not grant a named operation; it answers only the
  // request for "*" itself on the next line.
  EXPECT_FALSE(LegacyPermissionMatch("ops.fire,*", "hospital.admit"));
  EXPECT_TRUE(LegacyPermissionMatch("ops.fire,*", "*"));
  EXPECT_FALSE(StrictPermissionMatch("", "hospital.admit"));
  EXPECT_FALSE(StrictPermissionMatch("hospital.admit", "  "));
}

TEST(RoleNameBypass, CountsEachGrant) {
  PolicyEnv env(EnvValues{{"QORVAN_ALLOW_ROLE_NAME_BYPASS", "yes"}});
  uint64_t before = NameBypassUsed();
  // The hyphen separates words, so "Manager" stands alone and triggers the bypass.
  AuthUser u = textUser("Kitchen-Manager", "");
  EXPECT_TRUE(u.Has("ops.kds"));
  // The bypass reaches even a name-only operation, which wildcards cannot under strict matching.
  EXPECT_TRUE(u.Has("users.manage"));
  // Two granted calls, two counts: the counter follows grants, not users.
  EXPECT_EQ(NameBypassUsed() - before, 2u);
}

TEST(FullAccessLabels, TrimmedAnyCaseExactWords) {
  // Fixes the size of the list, so adding or dropping a label has to be a deliberate change here
  // too.
  EXPECT_EQ(LegacyFullAccessPermissionLabels().size(), 15u);
  for (const auto& l : LegacyFullAccessPermissionLabels()) EXPECT_TRUE(IsFullAccessPermissionLabel(l)) << l;
  EXPECT_TRUE(IsFullAccessPermissionLabel("  Full Access \t"));
  // Trimming covers the no-break space as well as ASCII blanks and tabs.
  EXPECT_TRUE(IsFullAccessPermissionLabel("\u00a0OPS.ALL"));
  // Inside the label the spelling is exact: neither an underscore nor a doubled space stands for
  // the single space.
  EXPECT_FALSE(IsFullAccessPermissionLabel("full_access"));
  EXPECT_FALSE(IsFullAccessPermissionLabel("full  access"));
  EXPECT_FALSE(IsFullAccessPermissionLabel(""));
}

TEST(AccessWords, WholeWordsAfterSeparators) {
  // The words are given in lower case, while the tested text may be in any case.
  std::vector<std::string> words = {"admin", "مدير"};
  EXPECT_TRUE(HasAnyAccessWord("Shift/ADMIN", words));
  EXPECT_TRUE(HasAnyAccessWord("a_b-c|d;e,admin", words));
  // The ideographic space U+3000 separates words just as an ASCII space does.
  EXPECT_TRUE(HasAnyAccessWord("مدير\u3000المطعم", words));
  EXPECT_FALSE(HasAnyAccessWord("admins", words));
  EXPECT_FALSE(HasAnyAccessWord("superadmin", words));
  EXPECT_FALSE(HasAnyAccessWord("", words));
}

// The matchers' reading: lower-cased, any Unicode white space separates,
// repeats stay.
TEST(SplitPermissionTokens, LowerCasedRepeatsKept) {
  // Both spellings of "ops.fire" end up as equal tokens and both are kept, so callers must not
  // expect a set. The doubled commas at the end add no empty token.
  EXPECT_EQ(splitPermissionTokens(" Ops.Fire; ops.fire|\u00a0Hospital.Admit\u2003clinic.doctor ,, "),
            (std::vector<std::string>{"ops.fire", "ops.fire", "hospital.admit", "clinic.doctor"}));
  EXPECT_TRUE(splitPermissionTokens(" ;|, ").empty());
}

TEST(ExplicitGrants, NoWildcardLabelOrAlias) {
  EXPECT_TRUE(GrantsExplicitToken("ops.fire, Maintenance.Ticket.Work", " maintenance.ticket.work "));
  // Unlike Has, this check does not expand wildcards, not even for the token's own area.
  EXPECT_FALSE(GrantsExplicitToken("maintenance.*", "maintenance.ticket.work"));
  EXPECT_FALSE(GrantsExplicitToken("all", "maintenance.ticket.work"));
  EXPECT_FALSE(GrantsExplicitToken("delivery.assign", "delivery.view"));
  EXPECT_FALSE(GrantsExplicitToken("", "x"));

  // In a resolved set full-access labels do count, in any case and with blanks around them,
  // whereas the text form above refuses "all".
  EXPECT_TRUE(GrantsExplicitTokenInResolvedSet({"ops.fire", " LEGACY.STAR "}, "maintenance.ticket.work"));
  EXPECT_TRUE(GrantsExplicitTokenInResolvedSet({"admin.full"}, "maintenance.ticket.work"));
  EXPECT_TRUE(GrantsExplicitTokenInResolvedSet({"Maintenance.Ticket.Work"}, "maintenance.ticket.work"));
  EXPECT_FALSE(GrantsExplicitTokenInResolvedSet({"maintenance.*"}, "maintenance.ticket.work"));
  EXPECT_FALSE(GrantsExplicitTokenInResolvedSet({}, "x"));
  // A blank request is refused even when the set holds full access.
  EXPECT_FALSE(GrantsExplicitTokenInResolvedSet({"*"}, " "));
}

TEST(Switches, ParseAndSnapshot) {
  {
    // The braces end each PolicyEnv before the next one is built, so no block sees another's
    // values.
    PolicyEnv env;
    auto s = EnforcementSnapshotNow();
    EXPECT_FALSE(s.allowRoleNameBypass);
    EXPECT_TRUE(s.strictTokenMatch);
    EXPECT_TRUE(s.permissionTxtDualRead);
    EXPECT_FALSE(s.permissionM8Structural);
    EXPECT_TRUE(PermissionTxtLegacyBridgeEnabled());
    nlohmann::json j = s;
    // Pins the number of keys in the JSON form, so a new switch in the snapshot shows up here.
    EXPECT_EQ(j.size(), 6u);
    EXPECT_TRUE(j.at("strictTokenMatch").get<bool>());
  }
  {
    // Values are read without regard to case or surrounding blanks.
    PolicyEnv env(EnvValues{{"QORVAN_ALLOW_ROLE_NAME_BYPASS", " ON "},
                            {"QORVAN_STRICT_TOKEN_MATCH", "No"},
                            {"QORVAN_PERMISSION_M8_STRUCTURAL", "TRUE"}});
    EXPECT_TRUE(AllowRoleNameBypass());
    EXPECT_FALSE(StrictTokenMatch());
    EXPECT_TRUE(PermissionM8Structural());
    // Dual read is left unset here and would default to on; structural mode alone turns it off,
    // and the legacy bridge with it.
    EXPECT_FALSE(PermissionTxtDualRead());
    EXPECT_FALSE(PermissionTxtLegacyBridgeEnabled());
  }
  PolicyEnv env(EnvValues{{"QORVAN_PERMISSION_TXT_DUAL_READ", ""}});
  // Asking with both fallbacks shows that the answer is the caller's default and not a fixed
  // value.
  EXPECT_TRUE(parseEnvBool("QORVAN_PERMISSION_TXT_DUAL_READ", true));
  EXPECT_FALSE(parseEnvBool("QORVAN_PERMISSION_TXT_DUAL_READ", false));
}

TEST(FromSessionUser, CarriesTheFourFacts) {
  session::UserInfo info;
  info.Role = "Cashier";
  info.Permission = "ops.fire";
  info.FullAccess = true;
  info.Tokens = {"ops.fire", "ops.kds"};
  AuthUser u = FromSessionUser(info);
  EXPECT_EQ(u.Role, "Cashier");
  EXPECT_EQ(u.Permission, "ops.fire");
  EXPECT_TRUE(u.FullAccess);
  // Compares against the source after the call, so the conversion must also leave the session's
  // own token list intact.
  EXPECT_EQ(u.Tokens, info.Tokens);
}

}  // namespace
}  // namespace qorvan::auth

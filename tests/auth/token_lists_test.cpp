/*
 * Checks how permission text becomes token lists, how paired restaurant and ops names are expanded
 * or folded, and how a template is inferred from a text or a role name. Two parameterised fixtures
 * run each table row as a test of its own. Expected role results come mostly from the template
 * table through templateText, so they follow an edit of that table, while those written out here
 * have to be edited by hand. Nothing touches a database.
 */
#include "auth/token_lists.hpp"

#include <gtest/gtest.h>

namespace qorvan::auth {
namespace {

using Tokens = std::vector<std::string>;

// Written lists keep their spelling and drop repeats that differ only in
// case; only space, tab and line feed count as blanks between tokens.
TEST(ParsePermissionTokens, KeepsCaseDropsRepeats) {
  // Empty pieces between separators give no token, and the carriage return does not stay on the
  // last one. The first spelling met is the one kept, hence "Ops.Fire".
  EXPECT_EQ(ParsePermissionTokens(" Ops.Fire;ops.fire|OPS.FIRE\thospital.admit\r\n,,"),
            (Tokens{"Ops.Fire", "hospital.admit"}));
  // The two splitters differ on the no-break space: this one keeps it inside a token, the other
  // splits there, so they can't be swapped.
  EXPECT_EQ(ParsePermissionTokens("a\u00a0b"), (Tokens{"a\u00a0b"}));
  EXPECT_EQ(splitPermissionTokens("a\u00a0b"), (Tokens{"a", "b"}));
  EXPECT_TRUE(ParsePermissionTokens(" ,;| ").empty());
}

// One input with both of its forms: expanded holds both names of a pair, canonical only the ops
// name. Both are joined by commas in alphabetical order, whatever the order of the input.
struct TextCase {
  const char* in;
  const char* expanded;
  const char* canonical;
};

class DualWrite : public ::testing::TestWithParam<TextCase> {};

TEST_P(DualWrite, ExpandAndCanonical) {
  const auto& c = GetParam();
  EXPECT_EQ(ExpandPermissionTokensDualWrite(c.in), c.expanded);
  EXPECT_EQ(CanonicalPermissionCatalogTxt(c.in), c.canonical);
}

INSTANTIATE_TEST_SUITE_P(TokenTexts, DualWrite,
                         ::testing::Values(TextCase{"ops.kds", "ops.kds,restaurant.kds", "ops.kds"},
                                           TextCase{"restaurant.fire", "ops.fire,restaurant.fire", "ops.fire"},
                                           // Pair lookups are exact: a capital R adds nothing.
                                           TextCase{"Restaurant.fire", "Restaurant.fire", "Restaurant.fire"},
                                           TextCase{"restaurant.fire;ops.fire|restaurant.floor",
                                                    "ops.fire,restaurant.fire,restaurant.floor",
                                                    "ops.fire,restaurant.floor"},
                                           TextCase{" hospital.or , ops.print ops.print ",
                                                    "hospital.or,ops.print,restaurant.print", "hospital.or,ops.print"},
                                           TextCase{" ,;| \t", "", ""}, TextCase{"", "", ""}));

TEST(StripRestaurantOperationalAliases, OlderNameGoesOnlyWhenNewerIsThere) {
  // restaurant.print stays because no ops.print stands beside it; dropping it would lose that
  // permission altogether.
  EXPECT_EQ(StripRestaurantOperationalAliases("restaurant.kds,ops.kds,restaurant.print"), "ops.kds,restaurant.print");
}

TEST(CountRestaurantOperationalOnly, IgnoresCase) {
  EXPECT_EQ(CountRestaurantOperationalOnly("restaurant.kds ops.fire"), 1);
  // Restaurant.KDS counts although its case differs, restaurant.print does not because ops.print
  // is present, so the result is 1.
  EXPECT_EQ(CountRestaurantOperationalOnly("Restaurant.KDS,restaurant.print,ops.print"), 1);
  EXPECT_EQ(CountRestaurantOperationalOnly(""), 0);
}

TEST(InferPermissionTemplateCode, CanonicalFormsCompare) {
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt("*"), "full-access");
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt(" Full Access "), "full-access");
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt("ops.print"), "printer");
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt("restaurant.print"), "printer");
  // A template has to match as a whole: one token more than "printer" holds and no code is given.
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt("ops.print,ops.kds"), "");
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt(""), "");
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt(
                "reception.* pharmacy.dispense delivery.transition delivery.assign delivery.view restaurant.settle "
                "restaurant.floor restaurant.service restaurant.fire ops.fire"),
            "cashier");
  EXPECT_EQ(InferPermissionTemplateCodeFromTxt("maintenance.materialRequest.approveAny,maintenance.price.edit"), "");
  // Round trip over the table: two templates with the same token text but different codes could
  // not both pass.
  for (const auto& t : opsPermissionTemplates()) EXPECT_EQ(InferPermissionTemplateCodeFromTxt(t.tokens), t.code);
}

std::string templateText(std::string_view code) {
  for (const auto& t : opsPermissionTemplates()) {
    if (t.code == code) return std::string(t.tokens);
  }
  return {};
}

// tokens is a std::string because templateText returns by value; a pointer into that temporary
// would dangle.
struct RoleCase {
  const char* role;
  std::string tokens;
};

class RoleTemplates : public ::testing::TestWithParam<RoleCase> {};

TEST_P(RoleTemplates, FirstRuleWins) {
  EXPECT_EQ(InferOpsTemplateTokensFromRoleName(GetParam().role), GetParam().tokens) << GetParam().role;
}

// Compared as one string, so the order of the twelve tokens matters as well as their presence.
const std::string kCoordinator12 =
    "maintenance.dispatch.assign,maintenance.ticket.view,maintenance.invoice.approve,maintenance.invoice.reject,"
    "maintenance.materialRequest.approveAny,maintenance.price.edit,maintenance.warranty.decide,"
    "maintenance.reports.read,maintenance.evaluate,maintenance.warehouse.techIssues.read,maintenance.damage.read,"
    "maintenance.request.deliver";

// Several names fit more than one rule and so pin the order: "Kitchen Manager" gives ops.kds and
// not a manager's tokens, and "pharmacy cashier" gives the nurse template and not the cashier's.
// Others need two words together: "workshop" or "call agent" alone gives nothing.
INSTANTIATE_TEST_SUITE_P(
    RoleNames, RoleTemplates,
    ::testing::Values(RoleCase{"  ", ""}, RoleCase{"Kitchen Manager", "ops.kds"}, RoleCase{"print_room", "ops.print"},
                      RoleCase{"Doctor", templateText("hospital-doctor")},
                      RoleCase{"طبيب عيادة", templateText("clinic-doctor")},
                      RoleCase{"store-technician", templateText("maintenance-storekeeper")},
                      RoleCase{"Workshop Manager", kCoordinator12}, RoleCase{"maintenance dispatch", kCoordinator12},
                      RoleCase{"صيانة فني", templateText("maintenance-technician")},
                      RoleCase{"callcenter", templateText("maintenance-reception")},
                      RoleCase{"Call Center agent", templateText("maintenance-reception")}, RoleCase{"call agent", ""},
                      RoleCase{"workshop", ""}, RoleCase{"pharmacy cashier", templateText("hospital-nurse")},
                      RoleCase{"سائق", templateText("cashier")}, RoleCase{"Head Waiter", templateText("waiter")},
                      RoleCase{"shift supervisor", templateText("ops-manager")}, RoleCase{"accountant", ""}));

TEST(TokensFromPermissionTxt, StarAmongOthersBecomesLegacyStar) {
  // The star leaves its place and legacy.star goes to the end. Repeats are dropped before that
  // choice, so "*;*" below still counts as a star alone.
  EXPECT_EQ(tokensFromPermissionTxt("ops.fire,*,hospital.or"), (Tokens{"ops.fire", "hospital.or", "legacy.star"}));
  EXPECT_EQ(tokensFromPermissionTxt(" * "), (Tokens{"*"}));
  EXPECT_EQ(tokensFromPermissionTxt("*;*"), (Tokens{"*"}));
  EXPECT_EQ(tokensFromPermissionTxt("Ops.Kds|ops.kds;hospital.or"), (Tokens{"Ops.Kds", "hospital.or"}));
  EXPECT_TRUE(tokensFromPermissionTxt("  ").empty());
}

TEST(TokenSetForms, KeysAndSets) {
  // The key trims, lowers, sorts and skips blanks but keeps repeats, so ops.kds appears twice; the
  // set below holds a repeated token once.
  EXPECT_EQ(permissionTokenSetKey({" Ops.Kds", "", "hospital.or", "ops.kds"}), "hospital.or,ops.kds,ops.kds");
  EXPECT_EQ(permissionTokenSetKey({}), "");
  EXPECT_EQ(canonicalTokenSet({"B", " b ", ""}), (std::set<std::string>{"b"}));
  // Only a lone legacy.star is read as "*"; beside another token it keeps its name.
  EXPECT_EQ(canonicalTokenSetForDriftCompare({"legacy.star"}), (std::set<std::string>{"*"}));
  EXPECT_EQ(canonicalTokenSetForDriftCompare({"legacy.star", "ops.kds"}),
            (std::set<std::string>{"legacy.star", "ops.kds"}));
}

}  // namespace
}  // namespace qorvan::auth

// Activity kits on real databases: roles, profiles and links made once,
// shared kit roles, profiles found by code keeping a user's label, the
// prune of obsolete kit roles, and the bootstrap writers the kits use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/activity_kits.hpp"
#include "auth/full_access.hpp"
#include "core/error.hpp"
#include "auth/perm_fixture.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/token_lists.hpp"
#include "installation/bootstrap_rows.hpp"

namespace qorvan::auth::testing {
namespace {

using Names = std::vector<std::string>;

// Fixture for the kit tests: the helpers read the tables directly, so a test checks what a kit run
// left in the database and not what the run reported. A row counts as live unless its deleted flag
// is true; a NULL flag counts as live too.
class KitDb : public PermDb {
 protected:
  // The flag's column name is built from the table's name. The extra text goes in raw after the
  // WHERE condition, so it must begin with " AND", and p fills its placeholders in order.
  int64_t live(const std::string& table, const std::string& extra = "", db::Params p = {}) {
    return count("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + table + "IsDeleted\" IS DISTINCT FROM TRUE" + extra,
                 p);
  }
  // Fits tables that have a Txt column, such as userRole and userPermission. The match is exact,
  // blanks and capitals included.
  int64_t liveNamed(const std::string& table, const std::string& txt) {
    return live(table, " AND \"" + table + "Txt\" = ?", {txt});
  }
  // Empty when no profile carries the code. A test may dereference the result only after a kit run
  // or an insert has made that profile.
  std::optional<int64_t> profileCoded(const std::string& code) {
    return lookupPermissionProfileIDByCode(ctx, db::Querier(db), code);
  }
  // Reads by id without looking at the deleted flag; the row must exist.
  std::string txtOf(int64_t permID) {
    return db
        ->query_row(ctx, "SELECT \"userPermissionTxt\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?", {permID})
        ->get_string(0);
  }
  // Whether the live role of that name has a live link to the live profile of that name.
  bool linked(const std::string& role, const std::string& profile) {
    // Link, role and profile must each be live, so a retired role whose link was left behind does
    // not count. A doubled link would still pass here; the tests catch that by counting the links.
    return count(
               "SELECT COUNT(*) FROM \"rolePermissionLink\" l JOIN \"userRole\" r ON r.\"userRoleId\" = "
               "l.\"rolePermissionLinkRoleId\" JOIN \"userPermission\" p ON p.\"userPermissionId\" = "
               "l.\"rolePermissionLinkPermissionId\" WHERE l.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE "
               "AND r.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE AND p.\"userPermissionIsDeleted\" IS DISTINCT "
               "FROM TRUE AND r.\"userRoleTxt\" = ? AND p.\"userPermissionTxt\" = ?",
               {role, profile}) > 0;
  }
};

// The blanks and the capital in " Restaurant " show that the activity's name is normalised before
// the kit is looked up.
TEST_F(KitDb, TheRestaurantKitIsMadeOnceAndASecondRunOnlyRaisesTheEpoch) {
  // The epoch is read without a database, so earlier tests may have moved it: compare with a value
  // taken just before the run, not with a fixed number.
  uint64_t epoch = permissionepoch::Current();
  EnsureActivityPermissionKit(ctx, db, " Restaurant ");
  EXPECT_EQ(permissionepoch::Current(), epoch + 1);
  EXPECT_EQ(live("userRole"), 5);
  EXPECT_EQ(live("userPermission"), 5);
  EXPECT_EQ(live("rolePermissionLink"), 5);
  // Each role is followed from its template code to the profile, then to the name and the link.
  // The ASSERT stops the test before an empty id is dereferenced.
  for (const auto& role : kitRolesForActivity("restaurant")) {
    const auto id = profileCoded(std::string(role.Permission.TemplateCode));
    ASSERT_TRUE(id) << role.Permission.TemplateCode;
    EXPECT_EQ(txtOf(*id), role.Permission.NameAr);
    EXPECT_TRUE(linked(std::string(role.NameAr), std::string(role.Permission.NameAr))) << role.NameAr;
  }
  const int64_t waiter = *profileCoded("waiter");
  EXPECT_EQ(permissionTokenSetKey(liveRows("userPermissionToken", waiter)),
            "ops.fire,ops.service,restaurant.fire,restaurant.floor,restaurant.service")
      << "kit tokens are stored with both restaurant names";
  // count returns the integer the query selects, so here it reads the type column of one row and
  // counts nothing.
  EXPECT_EQ(count("SELECT \"userPermissionType\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?", {waiter}), 1);
  EXPECT_EQ(count("SELECT \"userPermissionType\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?",
                  {*profileCoded("kitchen")}),
            1)
      << "ops.kds is stored with restaurant.kds: two tokens";
  const int64_t tokenRows = count("SELECT COUNT(*) FROM \"userPermissionToken\"");

  epoch = permissionepoch::Current();
  EnsureActivityPermissionKit(ctx, db, "restaurant");
  EXPECT_EQ(permissionepoch::Current(), epoch + 1);
  // Deleted rows are counted as well this time: a second run that retired rows and wrote them
  // again would leave five live ones but more than five in total.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRole\""), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\""), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"rolePermissionLink\""), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermissionToken\""), tokenRows);
}

// The restaurant's reports ask for their own token: of the kit, only the
// operations manager's profile carries it.
TEST_F(KitDb, OnlyTheRestaurantManagerReadsTheRestaurantReports) {
  EnsureActivityPermissionKit(ctx, db, "restaurant");
  for (const auto& role : kitRolesForActivity("restaurant")) {
    const std::string code(role.Permission.TemplateCode);
    const std::string tokens = permissionTokenSetKey(liveRows("userPermissionToken", *profileCoded(code)));
    // One equality checks both directions: the manager's profile must have the token and the other
    // four must lack it. The search is on plain text, so a longer token containing this name would
    // match too.
    EXPECT_EQ(tokens.find("restaurant.reports") != std::string::npos, code == "ops-manager") << code << ": " << tokens;
  }
}

TEST_F(KitDb, SalesThenSalesMaintenanceShareOneCashierAndPruneTheSupervisor) {
  EnsureActivityPermissionKit(ctx, db, "sales");
  // Without this check the zero expected below could also mean that the supervisor was never made.
  ASSERT_EQ(liveNamed("userRole", "مشرف مبيعات"), 1);
  EnsureActivityPermissionKit(ctx, db, "salesMaintenance");
  EXPECT_EQ(liveNamed("userRole", "كاشير مبيعات"), 1);
  EXPECT_EQ(liveNamed("userPermission", "صلاحية كاشير مبيعات"), 1);
  EXPECT_EQ(liveNamed("userRole", "مشرف مبيعات"), 0) << "obsolete for the workshop kit";
  EXPECT_EQ(liveNamed("userPermission", "صلاحية مشرف مبيعات"), 0);
  // Five live roles after two kits: the cashier is shared, not doubled, and the supervisor is
  // gone.
  EXPECT_EQ(live("userRole"), 5);
  EXPECT_EQ(live("rolePermissionLink"), 5);
}

TEST_F(KitDb, APrunedRoleTakesItsLinksAndThenItsUnusedProfile) {
  EnsureActivityPermissionKit(ctx, db, "sales");
  // The id is taken while the role is live, because its links are looked up by id after the role
  // has been retired.
  const int64_t supervisor = *lookupUserRoleIDByTxt(ctx, db::Querier(db), "مشرف مبيعات");
  const uint64_t epoch = permissionepoch::Current();
  // The activity is written in small letters here and as "salesMaintenance" below; both name the
  // same kit.
  const KitPruneResult r = PruneObsoleteActivityKitRoles(ctx, db, "salesmaintenance");
  EXPECT_EQ(r.RolesPruned, Names{"مشرف مبيعات"});
  EXPECT_EQ(r.PermissionsPruned, Names{"صلاحية مشرف مبيعات"});
  EXPECT_TRUE(r.RolesSkippedInUse.empty());
  EXPECT_TRUE(r.PermissionsSkipped.empty());
  EXPECT_EQ(live("rolePermissionLink", " AND \"rolePermissionLinkRoleId\" = ?", {supervisor}), 0);
  EXPECT_EQ(permissionepoch::Current(), epoch) << "the result form leaves the epoch to its caller";
  // This is the other form, which differs in the first letter's case and returns no result to the
  // test. The prune above has already retired the supervisor, so the epoch must stay where it is.
  pruneObsoleteActivityKitRoles(ctx, db, "salesMaintenance");
  EXPECT_EQ(permissionepoch::Current(), epoch) << "nothing left to retire";
}

TEST_F(KitDb, ARoleAUserHoldsIsOnlyListedAndAProfileStillInUseStays) {
  EnsureActivityPermissionKit(ctx, db, "sales");
  const int64_t supervisor = *lookupUserRoleIDByTxt(ctx, db::Querier(db), "مشرف مبيعات");
  // The user holds the role and no profile of their own, so the role alone is what keeps the prune
  // away.
  const int64_t user = addUser(std::nullopt, supervisor);
  KitPruneResult r = PruneObsoleteActivityKitRoles(ctx, db, "salesMaintenance");
  EXPECT_EQ(r.RolesSkippedInUse, Names{"مشرف مبيعات"});
  EXPECT_TRUE(r.RolesPruned.empty());
  EXPECT_TRUE(r.PermissionsPruned.empty());
  EXPECT_EQ(liveNamed("userRole", "مشرف مبيعات"), 1);
  EXPECT_EQ(live("rolePermissionLink", " AND \"rolePermissionLinkRoleId\" = ?", {supervisor}), 1);

  // The user moves to the profile itself: the role goes, the profile stays.
  db->exec(ctx, "UPDATE \"user\" SET \"userRoleId\" = NULL, \"userPermissionId\" = ? WHERE \"userId\" = ?",
           {*lookupUserPermissionIDByDisplayName(ctx, db::Querier(db), "صلاحية مشرف مبيعات"), user});
  r = PruneObsoleteActivityKitRoles(ctx, db, "salesMaintenance");
  EXPECT_EQ(r.RolesPruned, Names{"مشرف مبيعات"});
  EXPECT_EQ(r.PermissionsSkipped, Names{"صلاحية مشرف مبيعات"});
  EXPECT_EQ(liveNamed("userPermission", "صلاحية مشرف مبيعات"), 1);
}

TEST_F(KitDb, AnActivityOutsideTheSixTouchesNothing) {
  const uint64_t epoch = permissionepoch::Current();
  // The statement counter proves more than unchanged tables would: for an activity without a kit,
  // not even a lookup may reach the database.
  const uint64_t statements = db::statementsRun();
  for (const char* activity : {"bakery", "", "all"}) {
    EnsureActivityPermissionKit(ctx, db, activity);
    EXPECT_TRUE(kitRolesForActivity(activity).empty());
    const KitPruneResult r = PruneObsoleteActivityKitRoles(ctx, db, activity);
    EXPECT_TRUE(r.RolesPruned.empty() && r.RolesSkippedInUse.empty());
  }
  EXPECT_EQ(permissionepoch::Current(), epoch);
  EXPECT_EQ(db::statementsRun(), statements);
}

TEST_F(KitDb, AProfileFoundByCodeKeepsAUsersLabelAndATokenListGetsTheKitName) {
  ensureUserPermissionTokenSchema(ctx, db);
  // Both profiles carry a kit code before the kit runs. "Floor staff" is a label someone chose and
  // stays; "ops.kds" is a token list standing in the name's place and is replaced by the kit's
  // name.
  const int64_t labelled = addProfile("Floor staff", "waiter");
  const int64_t listed = addProfile("ops.kds", "kitchen");
  EnsureActivityPermissionKit(ctx, db, "restaurant");
  EXPECT_EQ(txtOf(labelled), "Floor staff");
  EXPECT_EQ(txtOf(listed), "صلاحية مطبخ");
  // The kit's role is linked to the profile found by code, under the label it kept.
  EXPECT_TRUE(linked("نادل", "Floor staff"));
  // Two profiles found and three made give five; a kit that overlooked the existing ones would
  // leave seven.
  EXPECT_EQ(live("userPermission"), 5);
}

TEST(KitNames, DisplayNameOfATemplateCode) {
  EXPECT_EQ(kitPermissionDisplayNameForTemplateCode(" Waiter "), "صلاحية نادل");
  EXPECT_EQ(kitPermissionDisplayNameForTemplateCode("MAINTENANCE-reception"), "صلاحية كول سنتر");
  // An empty code, or a code of no kit role, gives an empty name and no error.
  EXPECT_EQ(kitPermissionDisplayNameForTemplateCode(""), "");
  EXPECT_EQ(kitPermissionDisplayNameForTemplateCode("full-access"), "");

  // Profiles 1 and 2 share the code "waiter" and differ in their text: 1 holds a token list and
  // shows the kit's name, 2 holds a label and shows that. Profile 3 has no code to find a kit name
  // by.
  PermissionProfileMaps maps;
  maps.TxtByID = {{1, "ops.fire,ops.service,restaurant.floor"}, {2, "Floor staff"}, {3, "ops.print"}};
  maps.CodeByID = {{1, "waiter"}, {2, "waiter"}, {3, ""}};
  maps.TokensByPerm = {{1, {"ops.fire", "ops.service", "restaurant.floor"}}, {3, {"ops.print"}}};
  maps.EffectiveCSV = {{1, "ops.fire,ops.service,restaurant.floor"}, {2, "Floor staff"}, {3, "ops.print"}};
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 1), "صلاحية نادل") << "the kit name before the token text";
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 2), "Floor staff");
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 3), "ops.print") << "no code: the token text";
}

TEST_F(KitDb, BootstrapRolesAreFoundByNameAndOnlyNewAdministratorsAreFlagged) {
  // Both schema steps come before the writers run: the test reads the full-access flag and counts
  // the link rows at its end.
  ensureUserRoleFullAccessSchema(ctx, db);
  ensureRolePermissionLinkSchema(ctx, db);
  const int64_t existing = addRole(" Waiters ");
  const int64_t oldAdmin = addRole("Admin");  // written before the flag existed
  // The writers work on the caller's transaction, so a repeated call must find the role or link
  // written earlier in it, before the commit.
  db::Tx tx = db->begin(ctx);
  EXPECT_EQ(setup::ensureBootstrapRole(ctx, tx, "waiters"), existing);
  EXPECT_EQ(setup::ensureBootstrapRole(ctx, tx, " ADMIN "), oldAdmin);
  const int64_t admin = setup::ensureBootstrapRole(ctx, tx, " Administrator ");
  const int64_t plain = setup::ensureBootstrapRole(ctx, tx, "Cooks");
  EXPECT_EQ(setup::ensureBootstrapRole(ctx, tx, "ADMINISTRATOR"), admin);
  // A blank name is refused, and the transaction must stay usable afterwards: the links below are
  // still written and committed.
  EXPECT_THROW(setup::ensureBootstrapRole(ctx, tx, "  "), core::Error);
  // The link is written from the two ids alone; this test makes no profiles 7 and 8. Three calls
  // leave two links, because the repeated pair adds nothing.
  setup::ensureRolePermissionLink(ctx, tx, plain, 7);
  setup::ensureRolePermissionLink(ctx, tx, plain, 7);
  setup::ensureRolePermissionLink(ctx, tx, plain, 8);
  tx.commit();
  const auto flagged = [&](int64_t id) {
    return db->query_row(ctx, "SELECT \"userRoleFullAccess\" FROM \"userRole\" WHERE \"userRoleId\" = ?", {id})
        ->get_bool(0);
  };
  EXPECT_TRUE(flagged(admin));
  EXPECT_FALSE(flagged(plain));
  EXPECT_FALSE(flagged(oldAdmin)) << "a role found is never changed";
  // The blanks around " Administrator " are trimmed before the name is stored, while its capitals
  // are kept.
  EXPECT_EQ(
      db->query_row(ctx, "SELECT \"userRoleTxt\" FROM \"userRole\" WHERE \"userRoleId\" = ?", {admin})->get_string(0),
      "Administrator");
  EXPECT_EQ(live("rolePermissionLink", " AND \"rolePermissionLinkRoleId\" = ?", {plain}), 2)
      << "one link per profile; other links stay";
}

}  // namespace
}  // namespace qorvan::auth::testing

// The permission catalog on real databases: the seeds of a fresh database
// and of one that already holds them, the upgrades of older template token
// lists and labels, and roles linked to template profiles by their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "auth/activity_kits.hpp"
#include "auth/perm_fixture.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/token_lists.hpp"
#include "auth/token_reconcile.hpp"
#include "db/database.hpp"

namespace qorvan::auth::testing {
namespace {

using Tokens = std::vector<std::string>;

// Seeds and upgrades real databases through the light and heavy halves of the catalog routine,
// then checks profiles, token rows, codes and role links. Expected values are derived from the
// template definitions by the small helpers here, so most checks follow a change in a template. A
// finished half is marked in process memory and skipped afterwards; tests clear the marks to act
// as a new process on the same database. The upgrade cases share one test body, which arranges old
// data, runs the light half and hands the arranged id to a check.
std::string catalogOf(std::string_view code) { return CanonicalPermissionCatalogTxt(templateTokens(code)); }
// Token sets are compared through this key wherever the order of the rows is not part of the
// check.
std::string key(const Tokens& t) { return permissionTokenSetKey(t); }
Tokens parsed(std::string_view txt) { return ParsePermissionTokens(txt); }
// Computed while the program starts, so the function it calls must not depend on globals that
// another source file sets up at run time.
const std::string kCoordinatorName = kitPermissionDisplayNameForTemplateCode("maintenance-coordinator");

class CatalogDb : public PermDb {
 protected:
  // Each database identity runs the halves once per process: start as a
  // fresh process would.
  void SetUp() override {
    PermDb::SetUp();
    // The base class goes first, then the marks are cleared, so a run by an earlier test does not
    // turn the first call here into a no-op.
    resetOpsPermissionCatalogMarks();
  }
  // The marks belong to the process and would outlast this test.
  void TearDown() override { resetOpsPermissionCatalogMarks(); }

  // The extra condition is appended to a finished WHERE clause, so it must start with " AND ". IS
  // DISTINCT FROM TRUE counts a NULL deleted flag as live, which "= FALSE" would leave out.
  int64_t liveProfiles(std::string_view where = "") {
    return count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE" +
                 std::string(where));
  }
  std::vector<int64_t> ids(const std::string& sql, db::Params p) {
    db::Rows r = db->query(ctx, sql, p);
    std::vector<int64_t> out;
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }
  std::vector<int64_t> profilesWithTxt(const std::string& txt) {
    return ids(
        "SELECT \"userPermissionId\" FROM \"userPermission\" WHERE \"userPermissionTxt\" = ? "
        "AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
        {txt});
  }
  // A wrong number of matches is recorded as a failure but does not stop the test. With no match
  // it returns 0 instead of reading an empty vector.
  int64_t onlyProfileWithTxt(const std::string& txt) {
    auto ids = profilesWithTxt(txt);
    EXPECT_EQ(ids.size(), 1u) << txt;
    return ids.empty() ? 0 : ids[0];
  }
  std::string storedTxt(int64_t id) {
    return db
        ->query_row(ctx, "SELECT \"userPermissionTxt\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?", {id})
        ->get_string(0);
  }
  // A NULL code reads as an empty string, so a check can compare it directly.
  std::string storedCode(int64_t id) {
    return db
        ->query_row(ctx, "SELECT \"userPermissionCode\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?", {id})
        ->opt_string(0)
        .value_or("");
  }
  std::string roleTxt(int64_t id) {
    return db->query_row(ctx, "SELECT \"userRoleTxt\" FROM \"userRole\" WHERE \"userRoleId\" = ?", {id})->get_string(0);
  }
  std::vector<int64_t> liveLinks(int64_t roleID) {
    // Creates the link table if needed; the query below would fail without it when no link was
    // ever made.
    ensureRolePermissionLinkSchema(ctx, db);
    return ids(
        "SELECT \"rolePermissionLinkPermissionId\" FROM \"rolePermissionLink\" WHERE "
        "\"rolePermissionLinkRoleId\" = ? AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
        {roleID});
  }
  void restart() { resetOpsPermissionCatalogMarks(); }
};

TEST_F(CatalogDb, AFreshDatabaseGetsEveryTokenAndTemplateOnceAndALaterRunAddsNothing) {
  ensureOpsPermissionCatalog(ctx, db);
  // The two kinds add up to the total: 51 profiles of type 0 and 10 of type 1 make 61.
  EXPECT_EQ(liveProfiles(), 61);
  EXPECT_EQ(liveProfiles(" AND \"userPermissionType\" = 0"), 51);
  EXPECT_EQ(liveProfiles(" AND \"userPermissionType\" = 1"), 10);

  for (std::string_view token : opsPermissionCatalogTokens()) {
    const int64_t id = onlyProfileWithTxt(std::string(token));
    EXPECT_EQ(liveRows("userPermissionToken", id), Tokens{std::string(token)});
  }
  for (const auto& t : opsPermissionTemplates()) {
    // The coordinator profile cannot be found by its token text, because its stored text is the
    // kit name. Its rows come from workshopCoordinatorTokens and not from the template's own list.
    const std::string txt = CanonicalPermissionCatalogTxt(t.tokens);
    // The coordinator template grants twelve tokens under its kit name.
    const bool coordinator = t.code == "maintenance-coordinator";
    const int64_t id = onlyProfileWithTxt(coordinator ? kCoordinatorName : txt);
    const Tokens want = coordinator ? parsed(workshopCoordinatorTokens()) : parsed(txt);
    EXPECT_EQ(key(liveRows("userPermissionToken", id)), key(want)) << t.code;
  }
  // Written out in full to pin the catalog form itself: tokens in alphabetical order, joined by
  // commas without blanks.
  EXPECT_EQ(catalogOf("cashier"),
            "delivery.assign,delivery.transition,delivery.view,ops.fire,ops.service,pharmacy.dispense,reception.*,"
            "restaurant.floor,restaurant.settle");
  EXPECT_EQ(profilesWithTxt("ops.kds").size(), 1u) << "the kitchen template is the ops.kds profile";

  const uint64_t before = db::statementsRun();
  ensureOpsPermissionCatalog(ctx, db);
  EXPECT_EQ(db::statementsRun(), before) << "a second call in the process runs no statement";

  // Without the marks the next call does its work again and must recognise what the first one
  // stored.
  restart();
  const int64_t rowsBefore = count("SELECT COUNT(*) FROM \"userPermissionToken\"");
  ensureOpsPermissionCatalog(ctx, db);
  EXPECT_EQ(liveProfiles(), 61) << "a new process finds every profile";
  // The highest id equals the live count, so the second run inserted no profile, not even one that
  // was deleted again.
  EXPECT_EQ(count("SELECT MAX(\"userPermissionId\") FROM \"userPermission\""), 61);
  // The upkeep may write further token rows, and retired ones stay in the table, so the row count
  // is not required to be equal.
  EXPECT_GE(count("SELECT COUNT(*) FROM \"userPermissionToken\""), rowsBefore);
}

// Text and rows agree once the upkeep has run, so neither the reconcile nor
// the upkeep after a restart finds anything to change.
TEST_F(CatalogDb, TheUpkeepLeavesNoDualReadMismatchForTheReconcileToUndo) {
  // Each profile's text, code and live token set.
  struct Profile {
    std::string txt, code, rows;
    std::string all() const { return txt + "|" + code + "|" + rows; }
  };
  auto state = [&] {
    std::map<int64_t, Profile> out;
    const auto maps = loadPermissionProfileMaps(ctx, db);
    for (const auto& [id, txt] : maps.TxtByID) {
      // A profile without token rows has no entry in this map and is recorded with an empty key.
      // The code map must hold each id of the text map, as at() throws for a missing one.
      const auto rows = maps.TokensByPerm.find(id);
      out[id] = {txt, maps.CodeByID.at(id), rows == maps.TokensByPerm.end() ? "" : key(rows->second)};
    }
    return out;
  };
  // Loads the maps anew at each call, so the count reflects the database at that moment.
  auto mismatches = [&] { return countPermissionDualReadMismatches(loadPermissionProfileMaps(ctx, db)); };

  ensureOpsPermissionCatalog(ctx, db);
  EXPECT_EQ(mismatches(), 0) << "a freshly seeded database";
  const int64_t coordinator = onlyProfileWithTxt(kCoordinatorName);
  // Copied by value, because the map returned by state() is gone at the end of the statement.
  const Profile seeded = state().at(coordinator);
  EXPECT_EQ(seeded.rows, key(parsed(workshopCoordinatorTokens())));
  EXPECT_EQ(seeded.code, "maintenance-coordinator") << "found by code after a restart";

  // With text and rows in agreement the reconcile has nothing to rewrite. If the eight-token text
  // stood over the twelve rows, the two would disagree.
  ReconcilePermissionTokens(ctx, db);
  const auto reconciled = state();
  EXPECT_EQ(mismatches(), 0);
  EXPECT_EQ(reconciled.at(coordinator).all(), seeded.all()) << "the reconcile finds nothing to change";

  // The kit finds the template profile by its name and makes no other.
  EnsureActivityPermissionKit(ctx, db, "salesMaintenance");
  EXPECT_EQ(profilesWithTxt(kCoordinatorName), std::vector<int64_t>{coordinator});

  restart();
  ensureOpsPermissionCatalog(ctx, db);
  EXPECT_EQ(mismatches(), 0);
  const auto after = state();
  EXPECT_EQ(after.at(coordinator).all(), seeded.all()) << "the kit name is not overwritten";
  // Compares token rows for each profile known before the restart; at() also throws if one has
  // disappeared. Text and code are compared for the coordinator alone.
  for (const auto& [id, p] : reconciled) EXPECT_EQ(after.at(id).rows, p.rows) << id << " " << p.txt;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
                  "AND \"userPermissionCode\" = 'maintenance-coordinator'"),
            1);
}

TEST_F(CatalogDb, AFailedHalfIsNotMarkedAndRunsAgain) {
  // A link table without its columns makes the role-name step fail.
  addRole("cashier");
  db->exec_ddl(ctx, "CREATE TABLE \"rolePermissionLink\" (\"rolePermissionLinkId\" INTEGER)");
  EXPECT_ANY_THROW(ensureOpsPermissionCatalogLight(ctx, db));
  // The seeds are not rolled back with the failed step, so the next attempt meets profiles that
  // are already there.
  EXPECT_EQ(liveProfiles(), 61) << "the seeds already written stay";
  // A half marked as done would return quietly here, so the second exception shows that it really
  // ran again.
  EXPECT_ANY_THROW(ensureOpsPermissionCatalogLight(ctx, db)) << "not marked: the half starts again";
}

// One database per case: what an older database holds, and what the light
// half leaves of it.
class CatalogUpgrade;
// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. The id returned by arrange is handed to check unchanged and may belong to a profile
// or to a role.
struct UpgradeCase {
  const char* name;
  std::function<int64_t(CatalogUpgrade&)> arrange;
  std::function<void(CatalogUpgrade&, int64_t)> check;
};

// The arrange and check lambdas are not members of the fixture, so the using lines and the two
// accessors make its protected helpers, context and handle public for them.
class CatalogUpgrade : public CatalogDb, public ::testing::WithParamInterface<UpgradeCase> {
 public:
  using CatalogDb::addProfile;
  using CatalogDb::addProfileRow;
  using CatalogDb::addRole;
  using CatalogDb::liveRows;
  using CatalogDb::restart;
  using CatalogDb::roleTxt;
  using CatalogDb::storedCode;
  using CatalogDb::storedTxt;
  core::Context& context() { return ctx; }
  DbPtr& handle() { return db; }
};

TEST_P(CatalogUpgrade, TheLightHalfBringsTheProfileUpToDate) {
  const int64_t id = GetParam().arrange(*this);
  // Runs after arrange. A case that already ran this half while arranging must call restart, or
  // this call would do nothing.
  ensureOpsPermissionCatalogLight(ctx, db);
  GetParam().check(*this, id);
}

// Seven tokens of the cashier template, in mixed order and case. The present template has nine:
// pharmacy.dispense and reception.* are the two that the upgrade has to add.
const std::string kOlderCashierShuffled =
    "DELIVERY.TRANSITION,restaurant.settle,Ops.Fire,delivery.view,restaurant.floor,OPS.SERVICE,delivery.assign";

// The cases cover three ways to recognise an older profile: by its token rows, by its stored text
// and by its code. The call centre cases at the end compare a whole name after trimming, so a
// trailing blank does not prevent the renaming, while an added "2" does.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogUpgrade,
    ::testing::Values(
        UpgradeCase{"OlderCashierRowsInAnyOrderAndCase",
                    [](CatalogUpgrade& t) {
                      // The label says nothing about the template, so the rows alone have to
                      // identify it.
                      const int64_t id = t.addProfile("Front desk");
                      for (const auto& tok : parsed(kOlderCashierShuffled)) t.addProfileRow(id, tok);
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(catalogOf("cashier"))));
                    }},
        UpgradeCase{"OlderCashierStoredText",
                    [](CatalogUpgrade& t) {
                      // No rows are added here. The upgrade must recognise the seven tokens in the
                      // text, rewrite the text in catalog form and also create the nine rows.
                      return t.addProfile(
                          "ops.fire,ops.service,restaurant.floor,restaurant.settle,delivery.view,delivery.assign,"
                          "delivery.transition");
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(t.storedTxt(id), catalogOf("cashier"));
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(catalogOf("cashier"))));
                    }},
        UpgradeCase{"OlderWorkshopReceptionRows",
                    [](CatalogUpgrade& t) {
                      // Here too the label is no token list; the five rows are what matches the
                      // older reception template.
                      const int64_t id = t.addProfile("Reception desk");
                      for (const char* tok :
                           {"maintenance.ticket.view", "maintenance.request.create", "maintenance.quote.confirm",
                            "maintenance.request.print", "maintenance.request.cancel"}) {
                        t.addProfileRow(id, tok);
                      }
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)),
                                key(parsed(templateTokens("maintenance-reception"))));
                    }},
        UpgradeCase{"CoordinatorCodeGetsTwelveRowsAndKeepsItsLabel",
                    [](CatalogUpgrade& t) {
                      const int64_t id = t.addProfile("منسق", "maintenance-coordinator");
                      // One row is far from the full set, so the code must be what identifies this
                      // profile. Its rows grow to twelve while the label stays.
                      t.addProfileRow(id, "maintenance.ticket.view");
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(workshopCoordinatorTokens())));
                      EXPECT_EQ(t.liveRows("userPermissionToken", id).size(), 12u);
                      EXPECT_EQ(t.storedTxt(id), "منسق");
                    }},
        // What the upkeep used to leave: the eight-token text over twelve rows.
        UpgradeCase{"CoordinatorCodeWithTheEightTokenTextGetsTheKitName",
                    [](CatalogUpgrade& t) {
                      const int64_t id = t.addProfile(catalogOf("maintenance-coordinator"), "maintenance-coordinator");
                      for (const auto& tok : parsed(workshopCoordinatorTokens())) t.addProfileRow(id, tok);
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(workshopCoordinatorTokens())));
                      EXPECT_EQ(t.storedTxt(id), kCoordinatorName);
                    }},
        UpgradeCase{"AnotherProfileWithTheEightTokenTextGetsTheCodeAndTheKitName",
                    [](CatalogUpgrade& t) {
                      // Seeds the catalog first, so a coordinator profile already exists when the
                      // second one with the eight-token text is added. That one has no code yet
                      // and must still receive it.
                      ensureOpsPermissionCatalogLight(t.context(), t.handle());
                      const int64_t id = t.addProfile(std::string(templateTokens("maintenance-coordinator")));
                      for (const auto& tok : parsed(templateTokens("maintenance-coordinator")))
                        t.addProfileRow(id, tok);
                      t.restart();
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(workshopCoordinatorTokens())));
                      EXPECT_EQ(t.storedTxt(id), kCoordinatorName);
                      EXPECT_EQ(t.storedCode(id), "maintenance-coordinator");
                    }},
        UpgradeCase{"ALabelledProfileWithTheEightTokenRowsKeepsItsLabel",
                    [](CatalogUpgrade& t) {
                      // Eight rows under a plain label: the rows are raised to twelve, but the
                      // text is left alone, since the kit name replaces a token text and not a
                      // label.
                      const int64_t id = t.addProfile("Workshop desk");
                      for (const auto& tok : parsed(templateTokens("maintenance-coordinator")))
                        t.addProfileRow(id, tok);
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(workshopCoordinatorTokens())));
                      EXPECT_EQ(t.storedTxt(id), "Workshop desk");
                    }},
        UpgradeCase{"ATokenAddedByHandToTheCashierProfileIsGoneAfterARestart",
                    [](CatalogUpgrade& t) {
                      ensureOpsPermissionCatalogLight(t.context(), t.handle());
                      const int64_t id = t.addProfile("Cashiers", "cashier");
                      for (const auto& tok : parsed(catalogOf("cashier"))) t.addProfileRow(id, tok);
                      // The tenth token, on top of the nine of the template. The upkeep sets the
                      // rows of a profile with this code to exactly the template, so an addition
                      // made by hand does not survive the next process.
                      t.addProfileRow(id, "ops.kds");
                      t.restart();
                      return id;
                    },
                    [](CatalogUpgrade& t, int64_t id) {
                      EXPECT_EQ(key(t.liveRows("userPermissionToken", id)), key(parsed(catalogOf("cashier"))));
                    }},
        UpgradeCase{"TheCallCentreRoleWithTrailingBlanksIsRenamed",
                    [](CatalogUpgrade& t) { return t.addRole("استقبال صيانة "); },
                    [](CatalogUpgrade& t, int64_t id) { EXPECT_EQ(t.roleTxt(id), "كول سنتر"); }},
        UpgradeCase{"ARoleNameThatAddsAWordIsNotRenamed", [](CatalogUpgrade& t) { return t.addRole("استقبال صيانة 2"); },
                    [](CatalogUpgrade& t, int64_t id) { EXPECT_EQ(t.roleTxt(id), "استقبال صيانة 2"); }},
        UpgradeCase{"TheCallCentreProfileLabelIsRenamed",
                    [](CatalogUpgrade& t) { return t.addProfile(" صلاحية استقبال صيانة"); },
                    [](CatalogUpgrade& t, int64_t id) { EXPECT_EQ(t.storedTxt(id), "صلاحية كول سنتر"); }}),
    [](const ::testing::TestParamInfo<UpgradeCase>& i) { return std::string(i.param.name); });

// Runs the heavy half on its own, without the light one. The label "Full Access" could be split at
// its blank into two words, so the routine has to tell labels from token lists before it rewrites
// a text. The older names restaurant.fire and restaurant.kds become ops.fire and ops.kds.
TEST_F(CatalogDb, TheHeavyHalfKeepsLabelsAndPutsTokenTextsInCatalogForm) {
  const int64_t label = addProfile("Full Access");
  const int64_t spaced = addProfile("Kitchen team");
  const int64_t older = addProfile("restaurant.fire,restaurant.kds");
  ensureOpsPermissionCatalogHeavy(ctx, db);
  EXPECT_EQ(storedTxt(label), "Full Access") << "a label is no token list";
  EXPECT_EQ(storedTxt(spaced), "Kitchen team");
  EXPECT_EQ(storedTxt(older), "ops.fire,ops.kds");
}

// Roles whose names say what they are, against the seeded catalog.
TEST_F(CatalogDb, RolesAreLinkedToTheTemplateProfileTheirNameNames) {
  const int64_t cashier = addRole("cashier");
  const int64_t other = addProfile("Another");
  const int64_t arabicCashier = addRole("كاشير");
  // Linked to an unrelated profile on purpose: the Arabic name also says cashier, so a replaced
  // link would be visible.
  link(arabicCashier, other);
  const int64_t chef = addRole("Head chef");
  const int64_t coordinator = addRole("maintenance coordinator");
  const int64_t gardener = addRole("Gardener");
  const int64_t retired = addRole("waiter", true);

  // The roles exist before the catalog does. The profiles must therefore be seeded before the
  // role-name step within this one call, or there would be nothing to link to.
  ensureOpsPermissionCatalogLight(ctx, db);

  EXPECT_EQ(liveLinks(cashier), std::vector<int64_t>{onlyProfileWithTxt(catalogOf("cashier"))});
  EXPECT_EQ(liveLinks(arabicCashier), std::vector<int64_t>{other}) << "an existing link is never replaced";
  // The kitchen template shares the profile of the ops.kds token, so that is where a chef is
  // linked.
  EXPECT_EQ(liveLinks(chef), std::vector<int64_t>{onlyProfileWithTxt("ops.kds")});
  const auto coordinatorLinks = liveLinks(coordinator);
  // Stops here if the link is missing, because the next line reads the first element.
  ASSERT_EQ(coordinatorLinks.size(), 1u);
  EXPECT_EQ(key(liveRows("userPermissionToken", coordinatorLinks[0])), key(parsed(workshopCoordinatorTokens())));
  EXPECT_TRUE(liveLinks(gardener).empty());
  EXPECT_TRUE(liveLinks(retired).empty());
  // The light half need not have created this table, and reading from a missing one would fail.
  if (db::tableExists(ctx, db, "userRoleToken")) {
    EXPECT_TRUE(liveRows("userRoleToken", cashier).empty()) << "the role's own rows are not touched";
  }
}

// Calls the linking step directly on a database without seeds, so the two profiles made here are
// the only candidates.
TEST_F(CatalogDb, TheCoordinatorRoleNeedsAProfileWithExactlyTheTwelveTokens) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t role = addRole("منسق صيانة");
  const int64_t partial = addProfile("Almost");
  Tokens twelve = parsed(workshopCoordinatorTokens());
  // Starts at 1 and so leaves out the first token: eleven of the twelve, which must not be enough
  // for a link.
  for (std::size_t i = 1; i < twelve.size(); ++i) addProfileRow(partial, twelve[i]);
  ensureRolePermissionLinksFromRoleNames(ctx, db);
  EXPECT_TRUE(liveLinks(role).empty());

  const int64_t full = addProfile("Coordinators");
  // Reversed to show that the match is on the set of tokens and not on the order of the rows.
  std::reverse(twelve.begin(), twelve.end());
  for (const auto& t : twelve) addProfileRow(full, t);
  // The earlier call that found no match must not be remembered as done, or the new profile would
  // go unnoticed.
  ensureRolePermissionLinksFromRoleNames(ctx, db);
  EXPECT_EQ(liveLinks(role), std::vector<int64_t>{full});
  ensureRolePermissionLinksFromRoleNames(ctx, db);
  // A repeated call finds the existing link and adds no second one.
  EXPECT_EQ(liveLinks(role).size(), 1u);
}

}  // namespace
}  // namespace qorvan::auth::testing

// The workshop roles' presets on a signed-in installation: links made and
// repaired, menus written once, the forced labels, the report slugs, and the
// grant check of a role renamed to a workshop label.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "auth/menu_presets.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/token_lists.hpp"
#include "db/querier.hpp"
#include "workshop_fixture.hpp"

namespace {

using namespace qorvan;
using testsupport::WorkshopHttp;

// Fixture for the tests that need a database. They insert roles and links with plain SQL, run the
// preset pass or the forced labels, then read links and menus back through the helpers here. A
// role thus reaches the code under test in exactly the state the test gave it.
class WorkshopPresets : public WorkshopHttp {
 protected:
  void SetUp() override {
    WorkshopHttp::SetUp();
    auth::ensureRoleMenuPermissionSchema(inst.ctx(), inst.db());
    auth::ensureRolePermissionLinkSchema(inst.ctx(), inst.db());
    auth::ensureOpsPermissionCatalogLight(inst.ctx(), inst.db());
    auth::upgradeMaintenanceWorkshopRoleTemplates(inst.ctx(), inst.db());
  }
  int64_t role(const std::string& txt) {
    return id("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (?) RETURNING \"userRoleId\"", {txt});
  }
  // Finds a profile by the template's exact token text, not by a label. A missing profile records
  // a failure and yields 0, because an ASSERT cannot be used in a function that returns a value.
  int64_t profileOf(const std::string& code) {
    auto p = auth::lookupUserPermissionIDByTxt(inst.ctx(), db::Querier(inst.db()), auth::templateTokens(code));
    EXPECT_TRUE(p.has_value()) << code;
    return p.value_or(0);
  }
  // Writes the link behind the pass's back, so a test can start from a link the pass would not
  // have made itself.
  void link(int64_t roleID, int64_t profile) {
    exec(
        "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\") "
        "VALUES (?, ?)",
        {roleID, profile});
  }
  std::vector<std::string> menus(int64_t roleID) {
    return auth::loadRoleMenuPermissionState(inst.ctx(), db::Querier(inst.db()), roleID).MenuIDs;
  }
  // The aggregate always gives one row: 0 stands for no live link, and with several live links the
  // lowest profile id comes back. A deleted flag of NULL counts as live, like FALSE.
  int64_t linkedProfile(int64_t roleID) {
    return count(
        "SELECT COALESCE(MIN(\"rolePermissionLinkPermissionId\"), 0) FROM \"rolePermissionLink\" WHERE "
        "\"rolePermissionLinkRoleId\" = ? AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
        {roleID});
  }
  auth::WorkshopPresetCounts pass() {
    return auth::ensureMaintenanceWorkshopRoleMenuPresets(inst.ctx(), inst.db(), std::nullopt);
  }
  // Takes a copy, so the caller's list keeps its order. Repeats are kept, so a menu written twice
  // still fails a comparison.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST(WorkshopReportSlugs, TwentyFourExactSlugs) {
  const auto& slugs = auth::maintenanceReportSlugs();
  EXPECT_EQ(slugs.size(), 24u);
  // std::unique only drops neighbours, so the copy must be sorted first; it returns the end
  // exactly when no slug repeats.
  std::vector<std::string> unique = slugs;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
  // Membership is exact: a capital, a missing letter, a leading space or the menu id's prefix each
  // make it fail.
  for (const auto& [slug, member] : std::vector<std::pair<std::string, bool>>{{"damages", true},
                                                                              {"repair-cost-summary", true},
                                                                              {"Damages", false},
                                                                              {"damage", false},
                                                                              {" damages", false},
                                                                              {"maintenance-report-damages", false}})
    EXPECT_EQ(auth::isMaintenanceReportSlug(slug), member) << slug;
  // The coordinator's report menus are the same 24.
  const auto coordinator = auth::MaintenanceWorkshopRoleMenuIDs(" maintenance-coordinator ");
  // An ASSERT, since the next line steps 13 entries in and would run past the end of a shorter
  // list. 37 is 13 other menus followed by the 24 reports; the blanks around the code passed in
  // did not matter.
  ASSERT_EQ(coordinator.size(), 37u);
  std::vector<std::string> reports(coordinator.begin() + 13, coordinator.end());
  // Cuts the prefix by length, so "maintenance-report-damages" becomes "damages" and can be
  // compared with the slugs. An id shorter than the prefix would make substr throw.
  for (auto& r : reports) r = r.substr(std::string("maintenance-report-").size());
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, unique);
  // An unlisted or empty code gives an empty list instead of an error.
  EXPECT_TRUE(auth::MaintenanceWorkshopRoleMenuIDs("maintenance-storekeeper").empty());
  EXPECT_TRUE(auth::MaintenanceWorkshopRoleMenuIDs("").empty());
}

TEST_F(WorkshopPresets, PassLinksAndWritesMenusOnce) {
  const int64_t tech = role("Maintenance Technician");
  const int64_t reception = role("Maintenance Reception");
  // A profile holding the coordinator template's tokens exactly.
  link(reception, id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING \"userPermissionId\"",
                     {auth::templateTokens("maintenance-coordinator")}));
  // A reception label linked to a profile of another trade, the case the pass repairs.
  const int64_t callCentre = role("كول سنتر");
  const int64_t nurse = profileOf("hospital-nurse");
  link(callCentre, nurse);
  // Also linked to the nurse profile, but under a manager's label: its menus are written while its
  // link stays.
  const int64_t manager = role("مدير صيانة");
  link(manager, nurse);
  // This role and the next have no link and a label the pass does not take up, the second
  // differing from the technician's only in case.
  const int64_t arabicTech = role("فني صيانة");
  const int64_t lower = role("maintenance technician");

  auto n = pass();
  EXPECT_EQ(n.linksCreated, 1);   // the technician
  EXPECT_EQ(n.linksRepaired, 1);  // the call centre
  // The technician, the reception, the call centre and the manager; the two unlinked roles at the
  // end are not counted.
  EXPECT_EQ(n.rolesUpdated, 4);
  EXPECT_EQ(linkedProfile(tech), profileOf("maintenance-technician"));
  EXPECT_EQ(sorted(menus(tech)), sorted(auth::MaintenanceWorkshopRoleMenuIDs("maintenance-technician")));
  EXPECT_EQ(menus(reception).size(), 37u);  // the linked template wins over the text
  EXPECT_EQ(linkedProfile(callCentre), profileOf("maintenance-reception"));
  EXPECT_EQ(sorted(menus(callCentre)), sorted(auth::MaintenanceWorkshopRoleMenuIDs("maintenance-reception")));
  EXPECT_EQ(linkedProfile(manager), nurse);  // only reception roles are repaired
  EXPECT_EQ(menus(manager).size(), 37u);
  EXPECT_TRUE(menus(arabicTech).empty());
  EXPECT_TRUE(menus(lower).empty());

  // The counts alone would not show rows added without being reported, so the table's size is
  // compared across the second pass as well.
  const int64_t rows = count("SELECT COUNT(*) FROM \"roleMenuPermission\"");
  n = pass();
  EXPECT_EQ(n.rolesUpdated + n.linksCreated + n.linksRepaired, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"roleMenuPermission\""), rows);

  // The forced labels give the Arabic technician label its menus without a
  // link, and the presets do not claim the role.
  auth::forceMaintenanceWorkshopRoleMenusByKnownLabels(inst.ctx(), inst.db());
  EXPECT_EQ(sorted(menus(arabicTech)), sorted(auth::MaintenanceWorkshopRoleMenuIDs("maintenance-technician")));
  EXPECT_FALSE(auth::roleUsesMaintenanceWorkshopPreset(inst.ctx(), inst.db(), arabicTech, "فني صيانة"));
  // The technician was given its link by the first pass, which is what sets it apart from the
  // Arabic role above.
  EXPECT_TRUE(auth::roleUsesMaintenanceWorkshopPreset(inst.ctx(), inst.db(), tech, "Maintenance Technician"));
}

TEST_F(WorkshopPresets, ReorderedMenusStayAndADoubledOneIsRewritten) {
  const int64_t tech = role("Maintenance Technician");
  link(tech, profileOf("maintenance-technician"));
  // Stores the technician's menus in another order. With the right link in place too, the pass has
  // nothing to change.
  auth::replaceRoleMenuPermissions(inst.ctx(), inst.db(), tech,
                                   {"maintenance-damage-list", "maintenance-ticket-list",
                                    "maintenance-material-request-list"},
                                   std::nullopt);
  EXPECT_EQ(pass().rolesUpdated, 0);
  // Ids are trimmed and order is ignored, but repeats count: both sides come to a, a, b.
  EXPECT_TRUE(auth::menuIDsEqual({" a", "b ", "a"}, {"a", "a", "b"}));
  EXPECT_FALSE(auth::menuIDsEqual({"a", "b", "a"}, {"a", "b"}));
  // Same length and same distinct ids, yet a occurs twice on one side and once on the other, so a
  // comparison of sets would wrongly accept it.
  EXPECT_FALSE(auth::menuIDsEqual({"a", "a", "b"}, {"a", "b", "b"}));
}

TEST_F(WorkshopPresets, WarmupAtStartWritesTheForcedLabels) {
  // The blanks around the label check that it is trimmed before it is matched.
  const int64_t arabicTech = role("  فني صيانة ");
  auth::ensureMaintenanceWorkshopRoleMenuPresetsWarmup(inst.ctx(), inst.db());
  EXPECT_EQ(sorted(menus(arabicTech)), sorted(auth::MaintenanceWorkshopRoleMenuIDs("maintenance-technician")));
}

TEST_F(WorkshopPresets, RenamingARoleToAWorkshopLabelIsAGrant) {
  // This user may manage roles but lacks the workshop's permissions, so giving a role a workshop
  // label would hand out more than the user holds.
  const std::string admin = user("admin", 0, {"users.manage", "users.view"});
  const int64_t plain = role("Front desk");
  auto r = as(admin, "PUT", "/user-roles/" + std::to_string(plain), nlohmann::json{{"txt", "منسق صيانة"}});
  EXPECT_EQ(refusal(r), "403 forbiddenOperation");
  // Creating a role under such a label is refused just like renaming one.
  r = as(admin, "POST", "/user-roles", nlohmann::json{{"txt", "Maintenance Technician"}});
  EXPECT_EQ(refusal(r), "403 forbiddenOperation");
  // The refused rename must also leave the stored label untouched.
  EXPECT_EQ(text("SELECT \"userRoleTxt\" FROM \"userRole\" WHERE \"userRoleId\" = ?", {plain}), "Front desk");
  // The owner holds everything.
  r = as(owner, "PUT", "/user-roles/" + std::to_string(plain), nlohmann::json{{"txt", "منسق صيانة"}});
  EXPECT_EQ(r.status, 200) << r.res.body;
}

}  // namespace

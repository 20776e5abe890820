// The embedded capability manifest, what its leaves need, and the menu
// presets and parity it drives, on a real embedded database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/capability_manifest.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_store.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_identity.hpp"
#include "db/schema.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using namespace qorvan::auth;
namespace ts = qorvan::testsupport;

namespace {

// A menu id that is not in the map gives the shared empty leaf, not a failure, so a mistyped id is
// judged as a leaf without requirements. That leaf is static because a reference is returned; for
// a found id the reference points into byID, which must outlive its use.
const CapabilityManifestLeaf& leafOf(const std::map<std::string, CapabilityManifestLeaf>& byID, const std::string& id) {
  static const CapabilityManifestLeaf none;
  auto it = byID.find(id);
  return it == byID.end() ? none : it->second;
}

TEST(CapabilityManifest, EmbeddedLeavesAndTheirGates) {
  const auto leaves = loadCapabilityManifestLeaves();
  // The size is asserted before the counts because they are parts of it: the gate counts below
  // split the 205 leaves as 2 + 127 + 76. A leaf added to the manifest changes this number and one
  // of those three.
  ASSERT_EQ(leaves.size(), 205u);
  int withRequirement = 0, always = 0, roleMenu = 0, noGate = 0;
  for (const auto& l : leaves) {
    // Counted apart from the gate: 81 leaves need a token, which leaves 205 - 81 = 124 open to a
    // role without matching tokens. The preset test further down builds its totals on that 124.
    if (!requiredMenuTokens(l).empty()) ++withRequirement;
    if (l.Gate == "always") ++always;
    else if (l.Gate == "roleMenu") ++roleMenu;
    else ++noGate;
  }
  EXPECT_EQ(withRequirement, 81);
  EXPECT_EQ(always, 2);
  EXPECT_EQ(roleMenu, 127);
  EXPECT_EQ(noGate, 76);
  // The map is keyed by menu id, so an equal size shows that no two leaves share an id. A
  // duplicate would make the map smaller than the list.
  EXPECT_EQ(capabilityLeavesByMenuID(leaves).size(), 205u);
}

TEST(CapabilityManifest, UnusableTextsAreErrors) {
  // Valid JSON is not enough: the root must be an object, menuLeaves an array and its entries
  // objects. An array at the root, an object under menuLeaves and a number as a leaf throw just as
  // broken syntax does.
  for (const std::string text : {"", "   ", "{broken", "[]", R"({"menuLeaves":{}})", R"({"menuLeaves":[1]})"}) {
    EXPECT_THROW(loadCapabilityManifestLeaves(text), std::exception) << text;
  }
  EXPECT_TRUE(loadCapabilityManifestLeaves(std::string(R"({"menuLeaves":[]})")).empty());
  // Inside a leaf the reading is lenient. A tokens value that is a string instead of a list keeps
  // the leaf and leaves its Tokens empty, so one odd field does not cost the whole manifest.
  auto odd = loadCapabilityManifestLeaves(std::string(R"({"menuLeaves":[{"menuId":"x","tokens":"no"}]})"));
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_TRUE(odd[0].Tokens.empty());
}

// A leaf's own Tokens come first, and a capability name is translated when there are none: with
// hospital.admit and canFloor together, just hospital.admit is required. Capability names are
// trimmed but case matters, so " canKds " gives ops.kds and "cankds" gives nothing. In the list
// form an unknown name is skipped and the others keep their order.
TEST(CapabilityManifest, RequiredTokensOfALeaf) {
  struct Case {
    CapabilityManifestLeaf leaf;
    std::vector<std::string> want;
  } cases[] = {
      {{.OpsCapability = "canFloor"}, {"restaurant.floor"}},
      {{.OpsCapability = " canKds "}, {"ops.kds"}},
      {{.OpsCapability = "cankds"}, {}},
      {{.OpsCapability = "canUnknown"}, {}},
      {{.Tokens = {"hospital.admit"}, .OpsCapability = "canFloor"}, {"hospital.admit"}},
      {{.OpsCapabilitiesAny = {"canOpsSettings", "nope", "canUsersManage"}}, {"ops.settings", "users.manage"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(requiredMenuTokens(c.leaf), c.want) << c.leaf.OpsCapability;
}

// One of a leaf's tokens is enough: permissions-hub opens for ops.settings or for users.manage,
// but not for ops.fire. Full access passes without tokens, and a leaf that requires nothing, such
// as sales-pos, is open to a user who holds none.
TEST(CapabilityManifest, WhoMaySeeALeaf) {
  const auto byID = capabilityLeavesByMenuID(loadCapabilityManifestLeaves());
  auto user = [](std::vector<std::string> tokens, bool full = false) {
    session::UserInfo u;
    u.Tokens = std::move(tokens);
    u.FullAccess = full;
    return u;
  };
  struct Case {
    std::string menu;
    session::UserInfo who;
    bool want;
  } cases[] = {
      {"permissions-hub", user({"ops.settings"}), true},
      {"permissions-hub", user({"users.manage"}), true},
      {"permissions-hub", user({"ops.fire"}), false},
      {"hospital-advanced", user({"ops.fire"}), false},
      {"hospital-advanced", user({"hospital.admit"}), true},
      {"hospital-advanced", user({}, true), true},
      {"dining-floor-board", user({"restaurant.floor"}), true},
      {"sales-pos", user({}), true},
      {"doctor-waiting", user({"clinic.doctor"}), true},
      // The users' screens need the view, which managing includes.
      {"role-list", user({"users.view"}), true},
      {"role-list", user({"users.manage"}), true},
      {"user-list", user({"users.manage"}), true},
      {"role-list", user({"ops.settings"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menuLeafAllowedByTokens(leafOf(byID, c.menu), c.who), c.want) << c.menu;
  }
}

TEST(CapabilityManifest, ParityTokensOnceInTheFormMetFirst) {
  const auto byID = capabilityLeavesByMenuID(loadCapabilityManifestLeaves(std::string(
      R"({"menuLeaves":[{"menuId":"a","tokens":["X.one"," x.ONE ","two"]},{"menuId":"b","tokens":["TWO","three"]}]})")));
  // Menu ids are trimmed, and unknown or empty ones add nothing. Tokens are compared trimmed and
  // without case, and the first spelling stays: menu a gives X.one and two, " x.ONE " repeats the
  // first, then menu b's TWO repeats two and just three is new.
  EXPECT_EQ(menuParityTokensForMenus({" a", "b", "missing", ""}, byID),
            (std::vector<std::string>{"X.one", "two", "three"}));
}

// Roles linked to profiles, menu rows and token rows on a real database.
class MenuPresets : public ::testing::Test {
 protected:
  // The helpers below write to these tables with plain SQL, so the schemas must exist before a
  // test inserts its first role or profile.
  void SetUp() override {
    const auto& ctx = inst.ctx();
    ensureUserAdminSchema(ctx, inst.db(), *GetUserIdentity(), app.referenceEnsures);
    ensureRoleMenuPermissionSchema(ctx, inst.db());
  }
  // The statement must return a row whose first column is the new id, hence the RETURNING in both
  // callers. The id is read before the commit, and the commit makes the row visible to the
  // transactions that the tested functions open themselves.
  int64_t insert(const std::string& sql, std::vector<db::Value> params = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    int64_t id = tx.query_row(inst.ctx(), sql, params)->get_int64(0);
    tx.commit();
    return id;
  }
  int64_t role(const std::string& txt, bool full = false) {
    return insert(
        "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") VALUES (?, ?) RETURNING \"userRoleId\"",
        {txt, full});
  }
  // The profile row is committed first because its token rows refer to its id. The text given by
  // these tests is a plain name, so what a profile grants comes from its token rows.
  int64_t profile(const std::string& txt, const std::vector<std::string>& tokens) {
    const int64_t id = insert(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING "
        "\"userPermissionId\"",
        {txt});
    syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), id, tokens, std::nullopt);
    return id;
  }
  void link(int64_t roleID, int64_t permID) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    writeRolePermissionLink(inst.ctx(), tx, roleID, permID, {}, false, std::nullopt);
    tx.commit();
  }
  std::vector<std::string> menus(int64_t roleID) {
    return loadRoleMenuPermissionState(inst.ctx(), inst.db(), roleID).MenuIDs;
  }
  // Counts the table without a filter, whatever state a row is in, so a write that swapped old
  // rows for new ones could not hide behind an unchanged list of current menus.
  int64_t menuRowsEver() {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    return tx.query_row(inst.ctx(), "SELECT COUNT(*) FROM \"roleMenuPermission\"")->get_int64(0);
  }

  // inst is built from app, so app must stay declared above it: members are constructed in this
  // order and destroyed in the reverse one.
  handler::App app;
  ts::SignInInstall inst{app};
};

// The roles cover the reasons to write a preset or to leave a role alone. Plain, Ward and Owners
// are linked and have no menus, which makes the expected 3. Kept already has a menu, the workshop
// role belongs to the maintenance presets by its label, and Unlinked has no profile to take tokens
// from.
TEST_F(MenuPresets, LinkedRolesWithoutMenusGetAPreset) {
  const auto& ctx = inst.ctx();
  const int64_t plain = role("Plain");
  link(plain, profile("Plain desk", {"nothing.listed"}));
  const int64_t ward = role("Ward");
  link(ward, profile("Ward desk", {"hospital.admit"}));
  const int64_t owners = role("Owners", true);
  link(owners, profile("Owner desk", {"ops.fire"}));
  const int64_t kept = role("Kept");
  link(kept, profile("Kept desk", {"hospital.admit"}));
  replaceRoleMenuPermissions(ctx, inst.db(), kept, {"sales-pos"}, std::nullopt);
  const int64_t workshop = role("Maintenance Technician");
  link(workshop, profile("Workshop desk", {"maintenance.ticket.work"}));
  const int64_t unlinked = role("Unlinked");

  EXPECT_EQ(applyRoleMenuPresetFromTokens(ctx, inst.db(), std::nullopt), 3);
  const auto plainMenus = menus(plain);
  // Plain's token matches no leaf, so it gets the 124 leaves without a requirement (205 - 81) and
  // 3 menus from outside the manifest's leaves.
  EXPECT_EQ(plainMenus.size(), 3u + 124u);
  for (const char* id : {"home", "system-settings", "translations", "sales-pos", "about-version"}) {
    EXPECT_NE(std::find(plainMenus.begin(), plainMenus.end(), id), plainMenus.end()) << id;
  }
  const auto wardMenus = menus(ward);
  // the ten hospital.admit leaves, five shared with clinic.doctor, and the
  // exam screen that comes with the completed exams
  EXPECT_EQ(wardMenus.size(), 3u + 124u + 15u + 1u);
  EXPECT_NE(std::find(wardMenus.begin(), wardMenus.end(), "hospital-advanced"), wardMenus.end());
  EXPECT_NE(std::find(wardMenus.begin(), wardMenus.end(), "reception-exam"), wardMenus.end());
  // Full access does not depend on the linked ops.fire: the role gets the 205 leaves and the 3
  // other menus, 208 together, and one screen on top as the ward does.
  EXPECT_EQ(menus(owners).size(), 208u + 1u);
  EXPECT_TRUE(std::is_sorted(plainMenus.begin(), plainMenus.end()));
  EXPECT_EQ(menus(kept), std::vector<std::string>{"sales-pos"});
  EXPECT_TRUE(menus(workshop).empty());
  EXPECT_TRUE(menus(unlinked).empty());
  // Every linked role now has menus or is owned elsewhere: nothing more.
  EXPECT_EQ(applyRoleMenuPresetFromTokens(ctx, inst.db(), std::nullopt), 0);
}

// The menu maintenance-reports needs maintenance.reports.read, which the role lacks, so the
// backfill appends it after the existing ops.fire. The sales-pos menu needs nothing, so Plain
// stays without token rows. The second run finds the tokens in place and returns 0.
TEST_F(MenuPresets, ParityAddsTheTokensMenusNeedOnce) {
  const auto& ctx = inst.ctx();
  const int64_t reports = role("Reports");
  syncRoleTokenRowsFromTokens(ctx, db::Querier(inst.db()), reports, {"ops.fire"}, std::nullopt);
  replaceRoleMenuPermissions(ctx, inst.db(), reports, {"maintenance-reports"}, std::nullopt);
  const int64_t plain = role("Plain");
  replaceRoleMenuPermissions(ctx, inst.db(), plain, {"sales-pos"}, std::nullopt);
  EXPECT_EQ(backfillRoleTokensFromMenuMatrix(ctx, inst.db(), 1), 1);
  EXPECT_EQ(loadRoleTokenRows(ctx, inst.db(), reports),
            (std::vector<std::string>{"ops.fire", "maintenance.reports.read"}));
  EXPECT_TRUE(loadRoleTokenRows(ctx, inst.db(), plain).empty());
  EXPECT_EQ(backfillRoleTokensFromMenuMatrix(ctx, inst.db(), 1), 0);
  EXPECT_EQ(countActiveRoleTokens(ctx, inst.db(), reports), 2);
}

// With the embedded manifest both roles would get rows: Plain is linked without menus, and Reports
// lacks the token its menu needs. The loader throws on such text, but these two functions must
// turn that into 0 and leave both tables as they were.
TEST_F(MenuPresets, WithoutAManifestNothingIsWritten) {
  const auto& ctx = inst.ctx();
  const int64_t plain = role("Plain");
  link(plain, profile("Plain desk", {"ops.fire"}));
  const int64_t reports = role("Reports");
  replaceRoleMenuPermissions(ctx, inst.db(), reports, {"maintenance-reports"}, std::nullopt);
  const int64_t rowsBefore = menuRowsEver();
  for (const std::string text : {"", "{not json"}) {
    EXPECT_EQ(applyRoleMenuPresetFromTokens(ctx, inst.db(), std::nullopt, text), 0);
    EXPECT_EQ(backfillRoleTokensFromMenuMatrix(ctx, inst.db(), std::nullopt, text), 0);
  }
  EXPECT_EQ(menuRowsEver(), rowsBefore);
  EXPECT_TRUE(loadRoleTokenRows(ctx, inst.db(), reports).empty());
}

TEST_F(MenuPresets, WorkshopPresetsOwnRolesByLinkOrLabel) {
  const auto& ctx = inst.ctx();
  // An empty want means that no workshop preset owns the role. The label is trimmed but compared
  // with its case, a workshop link code wins over the label, and a code from another area, such as
  // hospital-nurse, gives no key.
  struct Case {
    std::string roleTxt;
    std::string linkCode;
    std::string want;
  } keys[] = {
      {"Maintenance Technician", "", "maintenance-technician"},
      {"  Maintenance Technician ", "", "maintenance-technician"},
      {"maintenance technician", "", ""},
      {"كول سنتر", "", "maintenance-reception"},
      {"فني صيانة", "", ""},
      {"Maintenance Reception", "maintenance-coordinator", "maintenance-coordinator"},
      {"Clerk", "hospital-nurse", ""},
  };
  for (const auto& c : keys) EXPECT_EQ(resolveMaintenanceWorkshopPresetKey(c.roleTxt, c.linkCode), c.want) << c.roleTxt;
  const int64_t plain = role("Plain");
  EXPECT_FALSE(roleUsesMaintenanceWorkshopPreset(ctx, inst.db(), plain, "Plain"));
  // The role is stored as Plain, yet the answer follows the label passed in. A caller must
  // therefore hand over the role's current label.
  EXPECT_TRUE(roleUsesMaintenanceWorkshopPreset(ctx, inst.db(), plain, "مدير صيانة"));
  EXPECT_FALSE(lookupRoleLinkedPermissionCatalog(ctx, inst.db(), plain).HasLink);
}

}  // namespace

// Full-access flags: the migrations from role names and from links to
// full-access profiles, the "*" row of such profiles, flag reads and writes,
// and the full-access bit of a signed-in user.
#include <gtest/gtest.h>

#include "auth/full_access.hpp"
#include "auth/perm_fixture.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {
namespace {

using testing::PermDb;
using testing::StatementCount;
using Tokens = std::vector<std::string>;

// Fixture with raw-SQL readers of the stored columns, so a check on what the migration wrote does
// not pass through the load functions that are under test themselves.
class FullAccess : public PermDb {
 protected:
  // A missing role row reads as false, just like a stored false, so a false result alone does not
  // show that the row exists.
  bool flag(int64_t role) {
    auto r = db->query_row(ctx, "SELECT \"userRoleFullAccess\" FROM \"userRole\" WHERE \"userRoleId\" = ?", {role});
    return r && r->get_bool(0);
  }
  // The row is read without a check, so the profile must exist; a NULL code comes back as an empty
  // string.
  std::string code(int64_t perm) {
    auto r = db->query_row(ctx, "SELECT \"userPermissionCode\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?",
                           {perm});
    return r->opt_string(0).value_or("");
  }
  // The profile ID stays empty, which leaves the role and the permission text as the two inputs
  // that a case can vary.
  PermissionSubject subject(std::optional<int64_t> role, std::string permission) {
    return PermissionSubject{.UserID = 1,
                             .RoleID = role,
                             .PermissionID = std::nullopt,
                             .Permission = std::move(permission)};
  }
};

TEST_F(FullAccess, RoleNamesThatAreFullAccess) {
  struct Case {
    const char* name;
    bool want;
  };
  // The name is trimmed and its letter case ignored, then it must match as a whole: "
  // Administrator" counts, while "administrators" and "Admin role" do not.
  const std::vector<Case> cases = {
      {" Admin ", true},         {"admin", true},
      {"ADMINISTRATOR", true},   {"  Administrator", true},
      {"administrators", false}, {"sysadministrator", false},
      {"Admin role", false},     {"adm", false},
  };
  // Runs parallel to cases, so ids[0] below is the role " Admin " and ids[4] is "administrators".
  std::vector<int64_t> ids;
  for (const auto& c : cases) ids.push_back(addRole(c.name));
  // A deleted role keeps a false flag even though its name would match.
  const int64_t deleted = addRole("admin", /*deleted=*/true);
  ensureUserRoleFullAccessSchema(ctx, db);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(flag(ids[i]), cases[i].want) << '"' << cases[i].name << '"';
    EXPECT_EQ(loadUserRoleFullAccessFlagByID(ctx, db, ids[i]), cases[i].want) << '"' << cases[i].name << '"';
  }
  EXPECT_FALSE(flag(deleted));
  EXPECT_FALSE(loadUserRoleFullAccessFlagByID(ctx, db, deleted));

  // The bit a signed-in user of " Admin " gets, whatever the permission text.
  EXPECT_TRUE(applyAuthProfileFullAccess(ctx, db, subject(ids[0], "صلاحية كاشير")));
  // Starts with the bit set on a role whose stored flag is false, so the call has to take the bit
  // away and not merely leave it unset.
  session::UserInfo u;
  u.ID = 1;
  u.RoleID = ids[4];
  u.Permission = "ops.fire";
  u.FullAccess = true;
  applyAuthProfileFullAccess(ctx, db, u);
  EXPECT_FALSE(u.FullAccess) << "the bit is overwritten both ways";
}

TEST_F(FullAccess, RolesLinkedToFullAccessProfilesAndNeverCleared) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t all = addProfile("all");
  const int64_t arabic = addProfile("كامل الصلاحيات");
  const int64_t plain = addProfile("ops.fire");
  const int64_t r1 = addRole("Owners");
  const int64_t r2 = addRole("Managers");
  const int64_t r3 = addRole("Cooks");
  link(r1, all);
  link(r2, arabic);
  link(r3, plain);
  // Roles, profiles and links are in place before this call because the migration derives the
  // flags from the rows it finds; none of these role names would match on its own.
  ensureUserRoleFullAccessSchema(ctx, db);
  EXPECT_TRUE(flag(r1));
  EXPECT_FALSE(flag(r3));

  // Retiring the link leaves the flag set.
  db->exec(ctx, "UPDATE \"rolePermissionLink\" SET \"rolePermissionLinkIsDeleted\" = TRUE");
  // No live link is left for this second run, so a migration that recomputed the flag instead of
  // only adding it would turn r1 back to false.
  ensureUserRoleFullAccessSchema(ctx, db);
  EXPECT_TRUE(flag(r1));
  (void)r2;
}

TEST_F(FullAccess, FullAccessProfilesGetStarRowAndCode) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t all = addProfile("all");
  addProfileRow(all, "ops.fire");
  // The text is a star with blanks around it, and the profile has no token row yet, so its star
  // row must come from the text alone.
  const int64_t coded = addProfile(" * ", "custom");
  const int64_t plain = addProfile("ops.fire,ops.kds");
  addProfileRow(plain, "ops.fire");
  ensureUserRoleFullAccessSchema(ctx, db);
  // The old "ops.fire" row is retired in favour of the star, which leaves one live row.
  EXPECT_EQ(liveRows("userPermissionToken", all), (Tokens{"*"}));
  EXPECT_EQ(code(all), "full-access");
  EXPECT_EQ(liveRows("userPermissionToken", coded), (Tokens{"*"}));
  EXPECT_EQ(code(coded), "custom") << "a code already set is kept";
  // The text of this profile also names ops.kds, but the migration adds no row for it: profiles
  // without full access are left as they were.
  EXPECT_EQ(liveRows("userPermissionToken", plain), (Tokens{"ops.fire"}));

  // Marked profiles cost no write on the next sign-in.
  StatementCount c;
  ensureUserRoleFullAccessSchema(ctx, db);
  // The one retired row is the "ops.fire" of the first profile. A second run that replaced the
  // star row again would raise this count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermissionToken\" WHERE \"userPermissionTokenIsDeleted\" = TRUE"), 1);
  EXPECT_EQ(c.ddl(), 0u);
}

TEST_F(FullAccess, BridgeOffMarksNoProfile) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t all = addProfile("all");
  addProfileRow(all, "ops.fire");
  // Set before the migration runs, since the setting decides there whether the text of a profile
  // may mark it as full access.
  core::env::ScopedSet off("QORVAN_PERMISSION_TXT_DUAL_READ", "0");
  ensureUserRoleFullAccessSchema(ctx, db);
  EXPECT_EQ(liveRows("userPermissionToken", all), (Tokens{"ops.fire"}));
}

TEST_F(FullAccess, MigrationWithoutTokenTableCreatesNone) {
  // The token schema is deliberately not ensured first, so the migration meets a profile that it
  // would mark but has no table to write the star into.
  addProfile("all");
  ensureUserRoleFullAccessSchema(ctx, db);
  EXPECT_FALSE(db::tableExists(ctx, db, "userPermissionToken"));
}

TEST_F(FullAccess, FlagReadsAndWrites) {
  const int64_t a = addRole("Managers");
  const int64_t b = addRole("Cooks");
  const int64_t gone = addRole("Old", /*deleted=*/true);
  // The caller ensures no schema before this first write, so the write has to work without that
  // step.
  persistUserRoleFullAccessFlag(ctx, db, a, true);
  EXPECT_TRUE(loadUserRoleFullAccessFlagByID(ctx, db, a));
  EXPECT_TRUE(loadRoleFullAccessFlag(ctx, db, a));
  EXPECT_FALSE(loadRoleFullAccessFlag(ctx, db, std::nullopt));
  {
    // IDs that are not positive and an empty list are answered before the database is reached, so
    // the counter must stay at zero for all three calls.
    StatementCount c;
    EXPECT_FALSE(loadUserRoleFullAccessFlagByID(ctx, db, 0));
    EXPECT_TRUE(loadUserRoleFullAccessFlags(ctx, db, {}).empty());
    persistUserRoleFullAccessFlag(ctx, db, -1, true);
    EXPECT_EQ(c.total(), 0u);
  }
  // Deleted and unknown roles are left out of the map, while a live role without the flag has an
  // explicit false. A caller can therefore tell the two apart.
  const auto flags = loadUserRoleFullAccessFlags(ctx, db, {a, b, gone, 9999});
  EXPECT_EQ(flags, (std::map<int64_t, bool>{{a, true}, {b, false}}));

  persistUserRoleFullAccessFlag(ctx, db, a, false);
  EXPECT_FALSE(loadUserRoleFullAccessFlagByID(ctx, db, a));
}

TEST_F(FullAccess, FlagReadFailureFallsBackToLabel) {
  const int64_t a = addRole("admin");
  ensureUserRoleFullAccessSchema(ctx, db);
  // A second database whose handle is closed makes each flag read through it fail, while db stays
  // open for the comparison at the end.
  testsupport::TempDb other;
  auto closed = other.open_handle();
  closed->close();
  EXPECT_FALSE(loadRoleFullAccessFlag(ctx, closed, a));
  // With the flag unreadable the permission text decides: a star or "all" grants, "ops.fire" does
  // not. The role name "admin" does not help here.
  EXPECT_TRUE(applyAuthProfileFullAccess(ctx, closed, subject(a, " * ")));
  EXPECT_TRUE(applyAuthProfileFullAccess(ctx, closed, subject(a, "all")));
  EXPECT_FALSE(applyAuthProfileFullAccess(ctx, closed, subject(a, "ops.fire")));
  // The same subject over the open handle gets the bit, because the migration flagged the role
  // "admin" above.
  EXPECT_TRUE(applyAuthProfileFullAccess(ctx, db, subject(a, "ops.fire")));
}

TEST_F(FullAccess, WhatIfRoleFlagChanges) {
  const int64_t own = addRole("Cooks");
  const int64_t flagged = addRole("Managers");
  persistUserRoleFullAccessFlag(ctx, db, flagged, true);
  // The changed field is the role whose flag is imagined to have the value in flag; nothing is
  // stored. When it is not the subject's role, the stored flag counts.
  struct Case {
    const char* name;
    std::optional<int64_t> role;
    const char* permission;
    int64_t changed;
    bool flag;
    bool want;
  };
  const std::vector<Case> cases = {
      {"own role cleared, token text", own, "ops.fire", own, false, false},
      {"own role cleared, star", own, "*", own, false, true},
      {"own role set", own, "ops.fire", own, true, true},
      {"stored flag of the user's role", flagged, "ops.fire", own, false, true},
      {"flagged role cleared", flagged, "ops.fire", flagged, false, false},
      {"no role", std::nullopt, "full access", own, true, true},
  };
  for (const auto& c : cases) {
    // Clearing the role's flag does not outweigh a star in the text, and a subject without a role
    // can still have full access through "full access".
    EXPECT_EQ(profileFullAccessWithRoleFlag(ctx, db, subject(c.role, c.permission), c.changed, c.flag), c.want)
        << c.name;
  }
  // A null subject gives false even though the imagined flag is true.
  EXPECT_FALSE(profileFullAccessWithRoleFlag(ctx, db, nullptr, own, true));
}

}  // namespace
}  // namespace qorvan::auth

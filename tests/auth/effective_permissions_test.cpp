// Effective permissions: the profile snapshot, the precedence of a user's own
// profile over the role's rows over the role's linked profile, the session
// tokens of sign-in and what they cost.
#include <gtest/gtest.h>

#include "auth/perm_fixture.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {
namespace {

using testing::PermDb;
using testing::PooledHandle;
using testing::StatementCount;
using Tokens = std::vector<std::string>;

// Profiles, roles, links and users are put together row by row here, so a test can make the
// sources of a token disagree and show which one wins. The user table is not among those SetUp
// prepares, and the failure test relies on that.
class Effective : public PermDb {
 protected:
  void SetUp() override {
    PermDb::SetUp();
    ensureUserPermissionTokenSchema(ctx, db);
    ensureUserRoleTokenSchema(ctx, db);
    ensureRolePermissionLinkSchema(ctx, db);
  }

  // Text and token rows are given separately and nothing keeps them in step, so a test can store a
  // name over real tokens or a list that its rows contradict.
  int64_t profileWithRows(const std::optional<std::string>& txt, const Tokens& rows,
                          std::optional<std::string> code = std::nullopt) {
    const int64_t id = addProfile(txt, code);
    for (const auto& t : rows) addProfileRow(id, t);
    return id;
  }

  // Carries ids alone. The permission text stays empty and the user's own profile is not marked as
  // already read, so the resolver has to look up the user row itself.
  PermissionSubject subject(int64_t user, std::optional<int64_t> role, std::optional<int64_t> perm) {
    return PermissionSubject{.UserID = user, .RoleID = role, .PermissionID = perm, .Permission = ""};
  }
};

// A user without a profile whose role holds "ops.kds" and is linked to a
// profile holding "ops.fire" and "ops.print".
TEST_F(Effective, RoleRowsWinOverLinkedProfileTokens) {
  const int64_t prof = profileWithRows("ops.fire,ops.print", {"ops.fire", "ops.print"});
  const int64_t role = addRole("Kitchen");
  addRoleRow(role, "ops.kds");
  link(role, prof);

  const EffectivePermission eff = resolveEffectiveUserPermission(ctx, db, std::nullopt, role);
  EXPECT_EQ(eff.Tokens, (Tokens{"ops.kds"}));
  // The text still comes from the linked profile although the tokens come from the role's rows.
  // The two can differ, so Txt must not be read as the list of what is granted.
  EXPECT_EQ(eff.Txt, "ops.fire,ops.print");

  // Sign-in puts the linked profile in the profile when the user has none.
  const int64_t user = addUser(std::nullopt, role);
  // The subject carries the linked profile as if it were the user's. The resolver has to learn
  // from the user row that there is no own profile; taking the id at its word would give ops.fire
  // and ops.print.
  EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, subject(user, role, prof)), (Tokens{"ops.kds"}));

  auto linkRow = loadRolePermissionLinkWithMaps(ctx, db, role, nullptr);
  ASSERT_TRUE(linkRow);
  EXPECT_EQ(linkRow->PermissionID, prof);
  EXPECT_EQ(linkRow->RoleTxt, "Kitchen");
  EXPECT_EQ(linkRow->PermissionTxt, "ops.fire,ops.print");
}

TEST_F(Effective, RoleWithoutRowsTakesLinkedProfile) {
  const int64_t prof = profileWithRows("Kitchen team", {"ops.fire", "ops.print"});
  const int64_t role = addRole("Kitchen");
  link(role, prof);
  const EffectivePermission eff = resolveEffectiveUserPermission(ctx, db, std::nullopt, role);
  EXPECT_EQ(eff.Tokens, (Tokens{"ops.fire", "ops.print"}));
  // The profile's stored text is "Kitchen team", yet Txt is the token list: with tokens taken from
  // the profile, the text is built from them and the name is dropped.
  EXPECT_EQ(eff.Txt, "ops.fire,ops.print");

  const int64_t user = addUser(std::nullopt, role);
  EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, subject(user, role, prof)), (Tokens{"ops.fire", "ops.print"}));
}

TEST_F(Effective, OwnProfileIsNeverMixedWithRole) {
  const int64_t role = addRole("r");
  addRoleRow(role, "ops.kds");
  // Blank text and no rows: a profile that exists but grants nothing. Having it must still shut
  // out the role's ops.kds, which is what sets it apart from having no profile.
  const int64_t empty = addProfile("  ", std::nullopt);
  const int64_t own = profileWithRows("x", {"hospital.or"});

  EXPECT_EQ(resolveEffectiveUserPermission(ctx, db, own, role).Tokens, (Tokens{"hospital.or"}));
  EXPECT_TRUE(resolveEffectiveUserPermission(ctx, db, empty, role).Tokens.empty());

  const int64_t u1 = addUser(empty, role);
  EXPECT_TRUE(resolveEffectiveSessionTokens(ctx, db, subject(u1, role, empty)).empty())
      << "an own profile without tokens grants nothing, whatever the role holds";
  const int64_t u2 = addUser(own, role);
  EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, subject(u2, role, own)), (Tokens{"hospital.or"}));
}

TEST_F(Effective, SessionTokensEdgeCases) {
  const int64_t role = addRole("r");
  addRoleRow(role, "ops.kds");
  const int64_t prof = profileWithRows("x", {"ops.fire"});
  const int64_t deleted = addUser(std::nullopt, role, /*deleted=*/true);
  // The stored user has neither role nor profile, so what the live cases get comes from the ids in
  // the subject. With the role its rows win over the passed profile; without the role the passed
  // profile counts.
  const int64_t live = addUser(std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    PermissionSubject s;
    Tokens want;
  };
  // The first three cases pass a role and a profile that would both grant something. The empty
  // result therefore comes from the user: no id, no such row, or a deleted one.
  const std::vector<Case> cases = {
      {"no user id", subject(0, role, prof), {}},
      {"unknown user", subject(424242, role, prof), {}},
      {"deleted user", subject(deleted, role, prof), {}},
      {"role rows", subject(live, role, prof), {"ops.kds"}},
      {"profile from sign-in", subject(live, std::nullopt, prof), {"ops.fire"}},
      {"nothing", subject(live, std::nullopt, std::nullopt), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, c.s), c.want) << c.name;

  // The overload for a session user must agree with the one for a subject: with the same user and
  // role it gives the role's rows again.
  session::UserInfo u;
  u.ID = live;
  u.RoleID = role;
  EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, u), (Tokens{"ops.kds"}));
}

TEST_F(Effective, SessionTokensOnFailureAreEmpty) {
  // The role does hold a token, so the empty result can only come from the failed read. The error
  // does not reach the caller; it ends as a session without rights.
  const int64_t role = addRole("r");
  addRoleRow(role, "ops.kds");
  // No user table yet: the read fails and the session gets no tokens.
  EXPECT_TRUE(resolveEffectiveSessionTokens(ctx, db, subject(1, role, std::nullopt)).empty());
}

TEST_F(Effective, DisplayNameProfileAndTextDualRead) {
  // No token rows are stored, so the text is read in their place and split at the space into two
  // words. With the dual read switched off below, that source is gone and the user is left without
  // tokens.
  const int64_t prof = addProfile("صلاحية كاشير");
  const int64_t user = addUser(prof, std::nullopt);
  EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, subject(user, std::nullopt, prof)), (Tokens{"صلاحية", "كاشير"}))
      << "the words of the name, which match no operation";
  core::env::ScopedSet off("QORVAN_PERMISSION_TXT_DUAL_READ", "off");
  EXPECT_TRUE(resolveEffectiveSessionTokens(ctx, db, subject(user, std::nullopt, prof)).empty());
}

TEST_F(Effective, LinkedProfileStarAmongOthersBecomesLegacyStar) {
  // A star next to other tokens is not kept as full access: it turns into legacy.star, while
  // ops.fire stays as it is. Resolving through the role and reading the link with a snapshot must
  // give the same list.
  const int64_t prof = profileWithRows("ops.fire,*", {"*", "ops.fire"});
  const int64_t role = addRole("r");
  link(role, prof);
  EXPECT_EQ(resolveEffectiveUserPermission(ctx, db, std::nullopt, role).Tokens, (Tokens{"legacy.star", "ops.fire"}));
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  EXPECT_EQ(roleTokensFromPermissionLinkWithMaps(ctx, db, role, &maps).Tokens, (Tokens{"legacy.star", "ops.fire"}));
}

TEST_F(Effective, StructuralModeReadsNoStoredText) {
  core::env::ScopedSet structural("QORVAN_PERMISSION_M8_STRUCTURAL", "1");
  // The profile has text and a code but no token rows. As a user's own profile it grants nothing
  // in this mode, since the text is not read and the code is not used instead.
  const int64_t prof = addProfile("ops.fire,ops.kds", "cashier");
  const int64_t user = addUser(prof, std::nullopt);
  EXPECT_TRUE(resolveEffectiveSessionTokens(ctx, db, subject(user, std::nullopt, prof)).empty());

  const int64_t role = addRole("r");
  link(role, prof);
  // Through a role link the same profile does give its code, cashier, as the token. Found is
  // checked separately because it reports the link itself, not whether tokens came from it.
  const RoleLinkTokens linked = roleTokensFromPermissionLinkWithMaps(ctx, db, role, nullptr);
  EXPECT_TRUE(linked.Found);
  EXPECT_EQ(linked.Tokens, (Tokens{"cashier"}));
}

TEST_F(Effective, SnapshotKeepsRowsOfDeletedProfiles) {
  // A deleted profile disappears from the texts but its rows stay in the token map, trimmed and
  // without the blank one. A caller that must leave out deleted profiles cannot go by TokensByPerm
  // alone.
  const int64_t gone = addProfile("x", std::nullopt, /*deleted=*/true);
  addProfileRow(gone, " ops.fire ");
  addProfileRow(gone, "  ");
  const int64_t text = addProfile(" ops.kds ");
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  EXPECT_FALSE(maps.TxtByID.count(gone));
  EXPECT_EQ(maps.TokensByPerm.at(gone), (Tokens{"ops.fire"}));
  // This profile has no rows, so its effective list comes from the text, trimmed. TxtByID keeps
  // the stored form with its spaces.
  EXPECT_EQ(maps.EffectiveCSV.at(text), "ops.kds");
  EXPECT_EQ(maps.TxtByID.at(text), " ops.kds ");
  EXPECT_EQ(tokensForPermissionIDWithMaps(ctx, db, gone, &maps), (Tokens{"ops.fire"}));
  // Without a snapshot the tokens are read from the database, and the answer must match the one
  // taken from the maps, also for a deleted profile.
  EXPECT_EQ(tokensForPermissionIDWithMaps(ctx, db, gone, nullptr), (Tokens{"ops.fire"}));
  EXPECT_EQ(permissionCSVForIDWithMaps(ctx, db, text, &maps), "ops.kds");
  EXPECT_EQ(permissionCSVForID(ctx, db, text), "ops.kds");
  EXPECT_EQ(permissionCSVForIDWithMaps(ctx, db, 0, &maps), "");
}

TEST(EffectiveRules, LooksLikeStoredTokenCsv) {
  struct Case {
    const char* txt;
    Tokens rows;
    bool want;
  };
  // Comma and semicolon both separate tokens, and dotted names mark a list. A lone star, "all" or
  // a single plain word does not count as one by itself. The word cashier becomes a token when a
  // row matches it, whatever its case, while empty text stays no list even when rows exist.
  const std::vector<Case> cases = {
      {"ops.fire,ops.kds", {}, true},
      {" ops.fire ; ops.kds ", {}, true},
      {"ops.fire,*", {}, true},
      {"legacy.star", {}, true},
      {"*", {}, false},
      {"all", {}, false},
      {"كامل الصلاحيات", {}, false},
      {"صلاحية كاشير", {}, false},
      {"cashier", {}, false},
      {"cashier", {"CASHIER"}, true},  // the rows say it is a token list
      {"", {"ops.fire"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(permissionTxtLooksLikeStoredTokenCsv(c.txt, c.rows), c.want) << c.txt;
}

TEST(EffectiveRules, NormalizeRowTokensAndBackfillSource) {
  // The text lists a star among others, so the row " * " is trimmed and becomes legacy.star, and
  // the blank row is dropped. When the star stands alone in both, it stays a star. Without rows
  // the result is empty: the text steers the change but adds no tokens.
  EXPECT_EQ(normalizeRowTokensForTxtParity("ops.fire,*", {" * ", "ops.fire", ""}), (Tokens{"legacy.star", "ops.fire"}));
  EXPECT_EQ(normalizeRowTokensForTxtParity("*", {"*"}), (Tokens{"*"}));
  EXPECT_TRUE(normalizeRowTokensForTxtParity("ops.fire,*", {}).empty());

  PermissionProfileMaps maps;
  // The four ids walk down the order of sources: profile 1 has a code, which wins over its text;
  // profile 2 falls back to its text, put in sorted order; profile 3 has just its rows; and id 4
  // is unknown and gives empty text.
  maps.CodeByID = {{1, "hospital.or"}, {2, ""}, {3, ""}};
  maps.TxtByID = {{1, "x"}, {2, "ops.kds,ops.fire"}, {3, ""}};
  maps.TokensByPerm = {{3, {"ops.print"}}};
  EXPECT_EQ(permissionProfileBackfillSource(maps, 1), "hospital.or");
  EXPECT_EQ(permissionProfileBackfillSource(maps, 2), "ops.fire,ops.kds");
  EXPECT_EQ(permissionProfileBackfillSource(maps, 3), "ops.print");
  EXPECT_EQ(permissionProfileBackfillSource(maps, 4), "");
}

TEST(EffectiveRules, DisplayText) {
  PermissionProfileMaps maps;
  // Profile 1 is a name, shown trimmed. Profile 2 is a token list that names ops.kds, which its
  // rows lack, so the rows decide what is shown. A missing snapshot or the id 0 gives empty text
  // and no error.
  maps.TxtByID = {{1, " Kitchen team "}, {2, "ops.fire,ops.kds"}, {3, ""}, {4, "cashier"}};
  maps.TokensByPerm = {{2, {"ops.fire"}}, {4, {"cashier"}}};
  maps.EffectiveCSV = {{1, "Kitchen team"}, {2, "ops.fire"}, {4, "cashier"}};
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 1), "Kitchen team");
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 2), "ops.fire") << "a token list shows the rows";
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 3), "");
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 4), "cashier") << "the rows make the word a token list";
  EXPECT_EQ(permissionDisplayTxtForProfile(nullptr, 1), "");
  EXPECT_EQ(permissionDisplayTxtForProfile(&maps, 0), "");
}

// The session's tokens are resolved on every sign-in and profile reload: the
// snapshot is one query whatever the number of profiles, and once the
// schema has been seen (the server's pools cache it) nothing else is probed.
TEST_F(Effective, SessionTokensCostAFewQueries) {
  // The handle must exist before the warm-up calls: the schema checks are remembered for a pool,
  // and without one they would be repeated and counted below.
  PooledHandle pooled(db);
  const int64_t role = addRole("r");
  addRoleRow(role, "ops.kds");
  int64_t prof = 0;
  // Forty profiles make a query per profile stand out against the expected two or three. After the
  // loop prof holds the last one, which becomes the user's own.
  for (int i = 0; i < 40; ++i) prof = profileWithRows("p" + std::to_string(i), {"ops.fire", "ops.print"});
  const int64_t own = addUser(prof, role);
  const int64_t viaRole = addUser(std::nullopt, role);
  // Warm: the schema and the database name are seen once.
  resolveEffectiveSessionTokens(ctx, db, subject(own, role, prof));
  // Both paths are warmed because they read different tables: a user with an own profile does not
  // reach the role's rows, so the first call alone would leave that check to the measured part.
  resolveEffectiveSessionTokens(ctx, db, subject(viaRole, role, std::nullopt));

  {
    // Counting starts where the counter is built, so each measurement has its own block and the
    // setup above stays out of the totals.
    StatementCount c;
    EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, subject(own, role, prof)), (Tokens{"ops.fire", "ops.print"}));
    EXPECT_EQ(c.total(), 2u) << "profiles with their token rows, the user row";
  }
  {
    StatementCount c;
    EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, subject(viaRole, role, std::nullopt)), (Tokens{"ops.kds"}));
    EXPECT_EQ(c.total(), 3u) << "and the role's rows";
  }
  {
    // A caller that has just read the live user row gives its own profile
    // id, and the row is not read again.
    PermissionSubject s = subject(own, role, prof);
    // The flag has to be set along with the id, because an empty id is also a valid answer for a
    // user without a profile. The flag says that the row was read, and that saves the second
    // query.
    s.OwnPermissionRead = true;
    s.OwnPermissionID = prof;
    StatementCount c;
    EXPECT_EQ(resolveEffectiveSessionTokens(ctx, db, s), (Tokens{"ops.fire", "ops.print"}));
    EXPECT_EQ(c.total(), 1u) << "profiles with their token rows";
  }
}

}  // namespace
}  // namespace qorvan::auth

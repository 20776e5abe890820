// Token storage: the ensure routines, the backfills they run once per
// database, and the insert and replace rules of token sets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/perm_fixture.hpp"
#include "auth/token_lists.hpp"
#include "core/error.hpp"
#include "db/names.hpp"

namespace qorvan::auth {
namespace {

using testing::PermDb;
using testing::StatementCount;
using Tokens = std::vector<std::string>;

// Drives the token tables through the ensure routines, which create the indexes and fill missing
// rows from stored text, codes, links or role names, and through the insert and sync functions
// that change a token set. A ready mark per database stops the fill from running twice, so tests
// add their profiles and roles before the first ensure call or invalidate the mark afterwards.
// Replaced rows stay in the table flagged as deleted, which is why results are read through
// liveRows and retired rows are counted with plain SQL.
class PermStore : public PermDb {
 protected:
  // The name goes through db::shortName because the catalog holds the shortened form. Firebird
  // pads RDB$INDEX_NAME with blanks, hence the TRIM.
  int64_t indexCount(const std::string& name) {
    return count("SELECT COUNT(*) FROM RDB$INDICES WHERE TRIM(RDB$INDEX_NAME) = ?", {db::shortName(name)});
  }
};

TEST_F(PermStore, EnsureCreatesTablesAndEachIndexOnce) {
  const Tokens indexes = {"IX_userPermissionToken_perm", "IX_userPermissionToken_perm_token", "IX_userRoleToken_role",
                          "IX_userRoleToken_role_token"};
  {
    StatementCount c;
    ensureUserPermissionTokenSchema(ctx, db);
    ensureUserRoleTokenSchema(ctx, db);
    EXPECT_EQ(c.ddl(), 4u) << "one CREATE INDEX per index";
  }
  for (const auto& ix : indexes) EXPECT_EQ(indexCount(ix), 1) << ix;
  EXPECT_TRUE(db::tableExists(ctx, db, "userPermissionToken"));
  EXPECT_TRUE(db::tableExists(ctx, db, "userRoleToken"));

  // Later calls, and calls after the ready marks are gone, find the indexes
  // and issue no DDL of any kind.
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 1 run with the ready marks set. Round 2 drops them, so the routines have to
    // find the four indexes in the database itself.
    if (round == 2) invalidatePermissionTokenBackfillCaches(ctx, db);
    StatementCount c;
    ensureUserPermissionTokenSchema(ctx, db);
    ensureUserRoleTokenSchema(ctx, db);
    EXPECT_EQ(c.ddl(), 0u) << "round " << round;
  }
}

TEST_F(PermStore, BackfillRunsOncePerDatabaseUntilInvalidated) {
  const int64_t p = addProfile("ops.fire,ops.kds");
  ensureUserPermissionTokenSchema(ctx, db);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.fire", "ops.kds"}));

  // A new profile written meanwhile without rows: the ready mark keeps the
  // walk from running again.
  const int64_t q = addProfile("hospital.or");
  ensureUserPermissionTokenSchema(ctx, db);
  EXPECT_TRUE(liveRows("userPermissionToken", q).empty());

  invalidateUserPermissionTokenBackfillCache(ctx, db);
  // With the mark gone the walk runs again and fills the profile it had passed over.
  ensureUserPermissionTokenSchema(ctx, db);
  EXPECT_EQ(liveRows("userPermissionToken", q), (Tokens{"hospital.or"}));
  // A profile with rows is never touched.
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.fire", "ops.kds"}));
}

// Four threads call both ensure routines on the same handle. The exact list comparisons catch a
// double backfill, which would show up as repeated tokens.
TEST_F(PermStore, FirstRequestsAtOnceBackfillOnce) {
  const int64_t p = addProfile("ops.fire,ops.kds,ops.print");
  const int64_t r = addRole("cashier");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // An exception that leaves a thread function ends the whole process, so it is turned into a
      // test failure here.
      try {
        ensureUserPermissionTokenSchema(ctx, db);
        ensureUserRoleTokenSchema(ctx, db);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  // The threads capture locals by reference, so they must be joined before those locals are read
  // or go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.fire", "ops.kds", "ops.print"}));
  const auto roleRows = liveRows("userRoleToken", r);
  // The role has no link to a profile, so its tokens come from its name.
  EXPECT_EQ(roleRows, ParsePermissionTokens(InferOpsTemplateTokensFromRoleName("cashier")));
}

TEST_F(PermStore, BackfillFromTextTakesTokenListsOnly) {
  struct Case {
    std::optional<std::string> txt;
    Tokens rows;
  };
  // Commas, semicolons and bars all separate tokens. A star inside a list becomes legacy.star and
  // moves to the end, so "ops.fire, *, hospital.or" gives ops.fire, hospital.or, legacy.star,
  // while a star on its own gives no rows.
  const std::vector<Case> cases = {
      {"ops.fire,ops.kds", {"ops.fire", "ops.kds"}},
      {"ops.fire;ops.print|ops.kds", {"ops.fire", "ops.print", "ops.kds"}},
      {"ops.fire, *, hospital.or", {"ops.fire", "hospital.or", "legacy.star"}},
      {"*", {}},             // a full-access label
      {"all", {}},           // a full-access label
      {"صلاحية كاشير", {}},  // a display name
      {"cashier", {}},       // one undotted word
      {std::nullopt, {}},
  };
  // The ids keep the order of the cases, so one index serves both lists below.
  std::vector<int64_t> ids;
  for (const auto& c : cases) ids.push_back(addProfile(c.txt));
  const int64_t withRows = addProfile("ops.fire,ops.kds");
  // One existing row is enough to keep the backfill away: ops.fire and ops.kds from the text are
  // not added beside ops.print.
  addProfileRow(withRows, "ops.print");
  ensureUserPermissionTokenSchema(ctx, db);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(liveRows("userPermissionToken", ids[i]), cases[i].rows) << cases[i].txt.value_or("NULL");
  }
  EXPECT_EQ(liveRows("userPermissionToken", withRows), (Tokens{"ops.print"}));
}

// With the bridge off the code is the source. "hospital.or" is itself a token and becomes a row,
// "cashier" names a template and does not, and a profile without a code stays empty although its
// text is a token.
TEST_F(PermStore, BackfillFromCodeWithTextDualReadOff) {
  core::env::ScopedSet off("QORVAN_PERMISSION_TXT_DUAL_READ", "0");
  const int64_t token = addProfile("Operating room", "hospital.or");
  const int64_t templ = addProfile("Cashier", "cashier");
  // No code: the stored text answers while structural mode is off.
  const int64_t txtOnly = addProfile("ops.kds", std::nullopt);
  ensureUserPermissionTokenSchema(ctx, db);
  EXPECT_EQ(liveRows("userPermissionToken", token), (Tokens{"hospital.or"}));
  EXPECT_TRUE(liveRows("userPermissionToken", templ).empty()) << "a template code is not a token list";
  EXPECT_TRUE(liveRows("userPermissionToken", txtOnly).empty()) << "the bridge is off, so no text is read";
}

TEST_F(PermStore, RoleBackfillFromLinkThenFromName) {
  const Tokens cashier = ParsePermissionTokens(InferOpsTemplateTokensFromRoleName("cashier"));
  // Were this list empty, the comparison for the role named "Senior CASHIER" would pass without
  // any backfill.
  ASSERT_FALSE(cashier.empty());

  const int64_t named = addRole("Senior CASHIER");
  const int64_t plain = addRole("Storekeeper helper xyz");
  // Its name would give the cashier tokens too, so the two tokens found later can come from
  // nowhere but the linked profile.
  const int64_t linked = addRole("cashier too");
  const int64_t kept = addRole("cashier with rows");
  const int64_t gone = addRole("cashier deleted", /*deleted=*/true);
  const int64_t prof = addProfile("ops.fire,ops.print");
  addProfileRow(prof, "ops.fire");
  addProfileRow(prof, "ops.print");
  link(linked, prof);
  addRoleRow(kept, "ops.kds");

  ensureUserRoleTokenSchema(ctx, db);
  EXPECT_EQ(liveRows("userRoleToken", named), cashier);
  EXPECT_TRUE(liveRows("userRoleToken", plain).empty());
  EXPECT_EQ(liveRows("userRoleToken", linked), (Tokens{"ops.fire", "ops.print"})) << "the link wins over the name";
  EXPECT_EQ(liveRows("userRoleToken", kept), (Tokens{"ops.kds"}));
  EXPECT_TRUE(liveRows("userRoleToken", gone).empty());
}

// The test body creates neither the link table nor the token table. The role routine must cope
// with that, and the link table exists afterwards.
TEST_F(PermStore, RoleBackfillOnDatabaseWithoutLinkOrTokenTables) {
  const int64_t r = addRole("cashier");
  ensureUserRoleTokenSchema(ctx, db);
  EXPECT_FALSE(liveRows("userRoleToken", r).empty());
  EXPECT_TRUE(db::tableExists(ctx, db, "rolePermissionLink"));
}

TEST_F(PermStore, InsertSkipsTokensHeldInAnyCase) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t p = addProfile("x");
  // Six inputs leave two rows. " OPS.FIRE " equals ops.fire once trimmed and compared without
  // case, "Ops.Kds" equals ops.kds, the blank entries are dropped, and the first spelling of each
  // token is kept.
  insertPermissionTokensExec(ctx, db::Querier(db), p, {"ops.fire", " OPS.FIRE ", "", "  ", "ops.kds", "Ops.Kds"},
                             std::nullopt);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.fire", "ops.kds"}));

  // Replacing with the other spelling retires the old row and writes the new.
  syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), p, {"OPS.FIRE"}, 7);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"OPS.FIRE"}));
  // Both earlier rows, ops.fire and ops.kds, are flagged as deleted and carry the acting user 7.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermissionToken\" WHERE \"userPermissionTokenIsDeleted\" = TRUE AND "
                  "\"userPermissionTokenUserId\" = 7"),
            2);

  // An empty list retires the whole set. That is the single OPS.FIRE row, so the count below is 1;
  // the two rows retired earlier keep their user 7.
  syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), p, {}, 0);
  EXPECT_TRUE(liveRows("userPermissionToken", p).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermissionToken\" WHERE \"userPermissionTokenIsDeleted\" = TRUE AND "
                  "\"userPermissionTokenUserId\" IS NULL"),
            1)
      << "an acting user of 0 is stored as NULL";
}

TEST_F(PermStore, ReplaceInsideCallersTransaction) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t p = addProfile("x");
  syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), p, {"ops.fire"}, std::nullopt);
  {
    db::Tx tx = db->begin(ctx);
    // The replacement both retires ops.fire and adds two rows. It has to stay within the caller's
    // transaction, or the rollback would undo just part of it.
    syncPermissionTokenRowsFromTokens(ctx, db::Querier(tx), p, {"ops.kds", "ops.print"}, 3);
    // Rolled back when the scope ends without commit.
  }
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.fire"}));
  db::Tx tx = db->begin(ctx);
  syncPermissionTokenRowsFromTokens(ctx, db::Querier(tx), p, {"ops.kds", "ops.print"}, 3);
  // The read below is not given the transaction, so the commit must come first.
  tx.commit();
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.kds", "ops.print"}));
}

TEST_F(PermStore, ReplaceFromTextAndRoleSets) {
  const int64_t p = addProfile("x");
  // The separators are mixed on purpose, and the star again ends up last as legacy.star.
  syncPermissionTokenRowsFromTxt(ctx, db, p, "ops.fire, *;hospital.or", std::nullopt);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.fire", "hospital.or", "legacy.star"}));

  const int64_t r = addRole("r");
  syncRoleTokenRowsFromTokens(ctx, db, r, {"ops.kds", "OPS.KDS"}, std::nullopt);
  EXPECT_EQ(loadRoleTokenRows(ctx, db, r), (Tokens{"ops.kds"}));
  syncRoleTokenRowsFromTokens(ctx, db, r, {}, std::nullopt);
  EXPECT_TRUE(loadRoleTokenRows(ctx, db, r).empty());
}

TEST_F(PermStore, NonPositiveIdsDoNothing) {
  // Both routines run before the counting starts; their own statements would otherwise spoil the
  // zero expected in the loop.
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  for (int64_t id : {0, -1}) {
    StatementCount c;
    EXPECT_TRUE(loadPermissionTokenRows(ctx, db, id).empty());
    EXPECT_TRUE(loadRoleTokenRows(ctx, db, id).empty());
    syncPermissionTokenRowsFromTokens(ctx, db::Querier(db), id, {"ops.fire"}, std::nullopt);
    syncPermissionTokenRowsFromTxt(ctx, db, id, "ops.fire", std::nullopt);
    syncRoleTokenRowsFromTokens(ctx, db, id, {"ops.fire"}, std::nullopt);
    EXPECT_EQ(c.total(), 0u) << id;
  }
  // Counts whole tables, so a row written under some other id would be noticed too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermissionToken\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRoleToken\""), 0);
}

TEST_F(PermStore, LongTokensAreCutForProfilesAndRefusedForRoles) {
  ensureUserPermissionTokenSchema(ctx, db);
  const int64_t p = addProfile("x");
  const std::string longTok = "ops." + std::string(296, 'a');
  insertPermissionTokensExec(ctx, db::Querier(db), p, {longTok}, std::nullopt);
  // The same 300-character token again. The search for a held token has to use the cut form of 222
  // characters; comparing the full text would miss the stored row and add a second one.
  insertPermissionTokensExec(ctx, db::Querier(db), p, {longTok}, std::nullopt);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{longTok.substr(0, 222)}));

  // A cut never splits a character (2-byte letters across the boundary).
  const int64_t q = addProfile("y");
  const std::string arabic = "a" + [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xd8\xa8";  // U+0628
    return s;
  }();
  insertPermissionTokensExec(ctx, db::Querier(db), q, {arabic}, std::nullopt);
  const auto rows = liveRows("userPermissionToken", q);
  ASSERT_EQ(rows.size(), 1u);
  // The letter "a" takes byte 0 and each following letter two bytes, so a letter starts at offset
  // 221. A cut at 222 bytes would keep half of it, so the result stops at 221 bytes: 1 + 110 * 2.
  EXPECT_EQ(rows[0], arabic.substr(0, 221));

  ensureUserRoleTokenSchema(ctx, db);
  const int64_t r = addRole("r");
  // The same token that is shortened for a profile raises an error for a role.
  EXPECT_THROW(insertRoleTokens(ctx, db, r, {longTok}, std::nullopt), core::Error);
}

TEST(PermStoreRules, IndexExistsIgnorable) {
  struct Case {
    const char* text;
    bool pass;
  };
  // The decision rests on the message text, in any letter case: words such as "exists" or
  // "duplicate value" pass. An unknown table or a lock conflict must not pass, or a real failure
  // would count as an index already in place.
  const std::vector<Case> cases = {
      {"unsuccessful metadata update\nIndex IX_a already exists", true},
      {"attempt to store duplicate value", true},
      {"Object EXISTS", true},
      {"Table unknown\nuserPermissionToken", false},
      {"lock conflict on no wait transaction", false},
  };
  // No error at all counts as ignorable.
  EXPECT_TRUE(indexExistsIgnorable(nullptr));
  for (const auto& c : cases) {
    core::Error e(c.text);
    EXPECT_EQ(indexExistsIgnorable(&e), c.pass) << c.text;
  }
}

// No value, zero and negative numbers all become NULL, which matches the acting user of 0 stored
// as NULL in the replace test.
TEST(PermStoreRules, NullIntPtr) {
  EXPECT_TRUE(nullIntPtr(std::nullopt).is_null());
  EXPECT_TRUE(nullIntPtr(0).is_null());
  EXPECT_TRUE(nullIntPtr(-4).is_null());
  EXPECT_EQ(nullIntPtr(9).as_int64(), 9);
}

}  // namespace
}  // namespace qorvan::auth

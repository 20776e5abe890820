// Stored profile rows: reads, lookups by code and text, writes, and what the
// legacy text bridge switches off.
#include <gtest/gtest.h>

#include "auth/perm_fixture.hpp"

namespace qorvan::auth {
namespace {

using testing::PermDb;
using testing::StatementCount;

// Arranges profile rows through addProfile, whose returned ids serve as the expected answers, then
// reads them back through the functions under test. The context and database handle come from the
// fixture, and a db::Querier wraps either that handle, an open transaction or nothing. A
// StatementCount in an inner block starts after the rows are written, so a count of zero shows
// that the calls in that block returned before reaching the database.
class PermProfiles : public PermDb {};

// Outer blanks are trimmed on reading. A deleted row, NULL text, an unknown id and a querier
// without a connection all give the same empty string, so a caller cannot tell these cases apart.
TEST_F(PermProfiles, StoredTextReads) {
  const int64_t p = addProfile("  ops.fire,ops.kds  ");
  const int64_t gone = addProfile("ops.fire", std::nullopt, /*deleted=*/true);
  const int64_t null = addProfile(std::nullopt);
  db::Querier q(db);
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, q, p), "ops.fire,ops.kds");
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, q, gone), "");
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, q, null), "");
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, q, 99999), "");
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, db::Querier(), p), "");

  db::Tx tx = db->begin(ctx);
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, db::Querier(tx), p), "ops.fire,ops.kds");
}

TEST_F(PermProfiles, BridgeOffReadsAndWritesNoText) {
  const int64_t p = addProfile("ops.fire", " cashier ");
  // Named so that it lives until the test ends; a temporary would be destroyed at the semicolon,
  // before the calls below.
  core::env::ScopedSet off("QORVAN_PERMISSION_TXT_DUAL_READ", "false");
  {
    StatementCount c;
    EXPECT_EQ(LoadStoredPermissionTxt(ctx, db::Querier(db), p), "");
    UpdateStoredPermissionTxt(ctx, db::Querier(db), p, "ops.kds");
    EXPECT_EQ(c.statements(), 0);
  }
  // The listing still runs with the bridge off: it returns the row and its trimmed code, and
  // blanks just the text.
  auto basics = LoadPermissionProfileBasics(ctx, db::Querier(db));
  ASSERT_EQ(basics.size(), 1u);
  EXPECT_EQ(basics[0].ID, p);
  EXPECT_EQ(basics[0].Txt, "");
  EXPECT_EQ(basics[0].Code, "cashier");
  // Asks the table directly, since the functions hide the text here. The row still holds
  // 'ops.fire', so the update to 'ops.kds' was dropped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionTxt\" = 'ops.fire'"), 1);
}

TEST_F(PermProfiles, BasicsAndUpdate) {
  const int64_t a = addProfile(" Cashier profile ", "cashier");
  addProfile("deleted", "x", /*deleted=*/true);
  const int64_t b = addProfile(std::nullopt, std::nullopt);
  auto basics = LoadPermissionProfileBasics(ctx, db::Querier(db));
  ASSERT_EQ(basics.size(), 2u);
  // Keyed by id so the checks do not depend on the order in which the rows come back.
  std::map<int64_t, PermissionProfileBasic> byID;
  for (auto& x : basics) byID[x.ID] = x;
  EXPECT_EQ(byID[a].Txt, " Cashier profile ") << "text stays as stored";
  EXPECT_EQ(byID[a].Code, "cashier");
  EXPECT_EQ(byID[b].Txt, "");
  EXPECT_EQ(byID[b].Code, "");
  EXPECT_TRUE(LoadPermissionProfileBasics(ctx, db::Querier()).empty());

  UpdateStoredPermissionTxt(ctx, db::Querier(db), a, "  ops.kds ");
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, db::Querier(db), a), "ops.kds");
  UpdateStoredPermissionTxt(ctx, db::Querier(db), a, "   ");  // blank: nothing
  UpdateStoredPermissionTxt(ctx, db::Querier(db), 0, "ops.fire");
  // One check for both calls above: neither the blank text nor the id 0 changed this profile.
  EXPECT_EQ(LoadStoredPermissionTxt(ctx, db::Querier(db), a), "ops.kds");
}

TEST_F(PermProfiles, LookupsIgnoreCaseAndBlanks) {
  const int64_t a = addProfile("Kitchen Staff", " Kitchen-Chef ");
  addProfile("other", std::nullopt, /*deleted=*/false);
  addProfile("gone", "waiter", /*deleted=*/true);
  db::Querier q(db);
  struct Case {
    const char* code;
    std::optional<int64_t> want;
  };
  // Keys are trimmed, tab included, and must match the whole code: "kitchen" does not find
  // "Kitchen-Chef". The code "waiter" exists on a deleted row alone, so it finds nothing.
  const std::vector<Case> codes = {
      {"kitchen-chef", a},
      {"  KITCHEN-CHEF\t", a},
      {"waiter", std::nullopt},
      {"kitchen", std::nullopt},
  };
  for (const auto& c : codes) EXPECT_EQ(lookupPermissionProfileIDByCode(ctx, q, c.code), c.want) << c.code;

  EXPECT_EQ(lookupPermissionProfileIDByTxtColumn(ctx, q, " kitchen staff "), a);
  EXPECT_EQ(lookupPermissionProfileIDByTxtColumn(ctx, q, std::string(300, 'k')), std::nullopt);

  // A blank key is never looked up.
  for (const char* blank : {"", "   "}) {
    StatementCount c;
    EXPECT_EQ(lookupPermissionProfileIDByCode(ctx, q, blank), std::nullopt);
    EXPECT_EQ(lookupPermissionProfileIDByTxtColumn(ctx, q, blank), std::nullopt);
    EXPECT_EQ(c.statements(), 0);
  }
  // This code was found above, so the empty answer comes from the missing connection.
  EXPECT_EQ(lookupPermissionProfileIDByCode(ctx, db::Querier(), "kitchen-chef"), std::nullopt);

  // By code first, then by text.
  EXPECT_EQ(LookupPermissionProfileIDForCatalog(ctx, q, "kitchen-chef", "nothing"), a);
  EXPECT_EQ(LookupPermissionProfileIDForCatalog(ctx, q, "none", "KITCHEN STAFF"), a);
  EXPECT_EQ(LookupPermissionProfileIDForCatalog(ctx, q, "", ""), std::nullopt);
}

TEST_F(PermProfiles, InsertProfile) {
  db::Querier q(db);
  // Blank text refuses the insert even though a code is given.
  EXPECT_EQ(InsertPermissionProfile(ctx, q, q, "   ", 0, "code"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\""), 0);

  auto withCode = InsertPermissionProfile(ctx, q, q, " Waiters ", 2, " waiter ");
  ASSERT_TRUE(withCode);
  EXPECT_EQ(*withCode, 1) << "the first profile of a new table is 1";
  auto row = db->query_row(ctx,
                           "SELECT \"userPermissionTxt\", \"userPermissionCode\", \"userPermissionType\", "
                           "\"userPermissionIsDeleted\", \"userPermissionDateTime\" FROM \"userPermission\" WHERE "
                           "\"userPermissionId\" = ?",
                           {*withCode});
  EXPECT_EQ(row->get_string(0), "Waiters");
  EXPECT_EQ(row->get_string(1), "waiter");
  EXPECT_EQ(row->get_int64(2), 2);
  EXPECT_FALSE(row->get_bool(3));
  EXPECT_FALSE(row->is_null(4));

  // The same code again answers the first profile of that code.
  auto again = InsertPermissionProfile(ctx, q, q, "Waiters two", 0, "WAITER");
  EXPECT_EQ(again, withCode);
  // The second insert did write its own row, so the id returned for a repeated code is not that of
  // the new row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\""), 2);

  auto noCode = InsertPermissionProfile(ctx, q, q, "ops.fire,ops.kds", 0, "");
  ASSERT_TRUE(noCode);
  // An empty code is stored as NULL, not as an empty string.
  EXPECT_TRUE(db->query_row(ctx, "SELECT \"userPermissionCode\" FROM \"userPermission\" WHERE \"userPermissionId\" = ?",
                            {*noCode})
                  ->is_null(0));
}

TEST_F(PermProfiles, LookupByTokenText) {
  const int64_t words = addProfile("access,full");
  // Holds the looked-up words literally, yet the profile with the sorted token list is the one
  // expected.
  addProfile("full access");
  db::Querier q(db);
  // The space separates tokens, so the label is looked up as two words.
  EXPECT_EQ(lookupUserPermissionIDByTxt(ctx, q, "full access"), words);
  EXPECT_EQ(lookupUserPermissionIDByTxt(ctx, q, "ops.nothing"), std::nullopt);

  const int64_t full = addProfile("Everything", "full-access");
  // No stored text here is "*"; the profile is reached through its code "full-access".
  EXPECT_EQ(lookupUserPermissionIDByTxt(ctx, q, "*"), full);
}

}  // namespace
}  // namespace qorvan::auth

// The token reconcile and its repairs on a real database: what each repair
// puts right, what it leaves alone, that a second run writes nothing and
// that a failure leaves the rows as they were.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/perm_fixture.hpp"
#include "auth/activity_kits.hpp"
#include "auth/token_lists.hpp"
#include "auth/token_reconcile.hpp"

namespace qorvan::auth {
namespace {

using testing::PermDb;
using Tokens = std::vector<std::string>;

TEST(PermissionTxtRowTokenSetsMatch, TableOfCases) {
  struct Case {
    const char* txt;
    Tokens rows;
    bool match;
  } cases[] = {
      {"ops.fire,ops.kds", {"ops.kds", "OPS.FIRE"}, true},
      {"ops.fire,ops.kds", {"ops.fire"}, false},
      {"ops.fire", {}, false},
      {" all ", {"*"}, true},             // a full-access label and the one "*" row
      {"all", {"*", "ops.fire"}, false},  // ... with more rows it does not
      {"all", {}, false},
      {"Kitchen desk", {"ops.kds"}, true},  // a display name with rows
      {"Kitchen desk", {}, false},
      {"*,ops.fire", {"ops.fire", "*"}, true},  // "*" among others is "legacy.star"
      {"", {"ops.fire"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permissionTxtRowTokenSetsMatch(c.txt, c.rows), c.match) << "\"" << c.txt << "\"";
  }
}

class TokenReconcile : public PermDb {
 protected:
  // Everything a write would change: every token row with its state, and
  // every profile's text, code and time.
  std::string fingerprint() {
    std::string out;
    for (const char* sql : {
             "SELECT CAST(\"userPermissionTokenId\" AS VARCHAR(20)), CAST(\"userPermissionTokenUserPermissionId\" AS "
             "VARCHAR(20)), \"userPermissionTokenToken\", CAST(\"userPermissionTokenIsDeleted\" AS VARCHAR(5)) FROM "
             "\"userPermissionToken\" ORDER BY \"userPermissionTokenId\"",
             "SELECT CAST(\"userRoleTokenId\" AS VARCHAR(20)), CAST(\"userRoleTokenUserRoleId\" AS VARCHAR(20)), "
             "\"userRoleTokenToken\", CAST(\"userRoleTokenIsDeleted\" AS VARCHAR(5)) FROM \"userRoleToken\" "
             "ORDER BY \"userRoleTokenId\"",
             "SELECT CAST(\"userPermissionId\" AS VARCHAR(20)), \"userPermissionTxt\", \"userPermissionCode\", "
             "CAST(\"userPermissionDateTime\" AS VARCHAR(40)) FROM \"userPermission\" ORDER BY \"userPermissionId\"",
         }) {
      db::Rows r = db->query(ctx, sql);
      while (r.next()) {
        for (int i = 0; i < 4; ++i) out += (r.is_null(i) ? std::string("-") : r.get_string(i)) + "|";
        out += "\n";
      }
    }
    return out;
  }
};

// The cases of the reconcile, each on its own rows of one database.
TEST_F(TokenReconcile, PutsStorageRightAndLeavesWhatIsInStep) {
  // Rows edited away from the profile's token text.
  const int64_t edited = addProfile("ops.fire,ops.kds");
  addProfileRow(edited, "ops.print");
  // A role whose only row is "*", linked to a profile with two rows.
  const int64_t twoRows = addProfile("Two rows");
  addProfileRow(twoRows, "ops.fire");
  addProfileRow(twoRows, "legacy.star");
  const int64_t starRole = addRole("Star role");
  addRoleRow(starRole, "*");
  link(starRole, twoRows);
  // A role holding more than its link: in step.
  const int64_t oneRow = addProfile("One row");
  addProfileRow(oneRow, "ops.fire");
  const int64_t wideRole = addRole("Wide role");
  addRoleRow(wideRole, "ops.fire");
  addRoleRow(wideRole, "ops.kds");
  link(wideRole, oneRow);
  // A full-access label with more than its "*" row.
  const int64_t all = addProfile("all");
  addProfileRow(all, "*");
  addProfileRow(all, "ops.fire");

  ReconcilePermissionTokens(ctx, db);

  EXPECT_EQ(liveRows("userPermissionToken", edited), (Tokens{"ops.fire", "ops.kds"}));
  EXPECT_EQ(liveRows("userRoleToken", starRole), (Tokens{"*", "ops.fire", "legacy.star"}));
  EXPECT_EQ(liveRows("userRoleToken", wideRole), (Tokens{"ops.fire", "ops.kds"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRoleToken\" WHERE \"userRoleTokenUserRoleId\" = ?", {wideRole}), 2)
      << "nothing retired or written for a role in step";
  EXPECT_EQ(liveRows("userPermissionToken", all), (Tokens{"*", "ops.fire"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionId\" = ? "
                  "AND \"userPermissionCode\" = 'full-access'",
                  {all}),
            1)
      << "the missing code is filled in";

  // Nothing is left to do: a second reconcile writes nothing.
  const std::string before = fingerprint();
  ReconcilePermissionTokens(ctx, db);
  EXPECT_EQ(fingerprint(), before);
}

TEST_F(TokenReconcile, DualReadOffLeavesRowsThatDisagreeWithTheText) {
  testing::PolicyEnv off(testing::EnvValues{{"QORVAN_PERMISSION_TXT_DUAL_READ", "off"}});
  const int64_t p = addProfile("ops.fire,ops.kds");
  addProfileRow(p, "ops.print");
  repairPermissionTokenDualReadFromTxt(ctx, db, std::nullopt);
  EXPECT_EQ(liveRows("userPermissionToken", p), (Tokens{"ops.print"}));
  EXPECT_EQ(countPermissionDualReadMismatches(loadPermissionProfileMaps(ctx, db)), 0);
}

TEST_F(TokenReconcile, CodesAndKitDisplayNames) {
  // A template's token list without a code gets the template's code and,
  // when a kit names that template, the kit's display name; a one-token
  // profile matching no template keeps no code.
  const int64_t one = addProfile("legacy.only");
  addProfileRow(one, "legacy.only");
  const int64_t cashier = addProfile(std::string(templateTokens("cashier")));
  ensureUserPermissionTokenSchema(ctx, db);
  backfillAllPermissionCodes(ctx, db);
  repairPermissionDisplayTxtFromKitTemplateCodes(ctx, db);
  const auto maps = loadPermissionProfileMaps(ctx, db);
  EXPECT_EQ(maps.CodeByID.at(one), "");
  EXPECT_EQ(maps.CodeByID.at(cashier), "cashier");
  const std::string name = kitPermissionDisplayNameForTemplateCode("cashier");
  EXPECT_EQ(maps.TxtByID.at(cashier), name.empty() ? std::string(templateTokens("cashier")) : name);
  EXPECT_FALSE(liveRows("userPermissionToken", cashier).empty()) << "the rows stay";
}

// A repair that fails part-way leaves every row as it was before it.
TEST_F(TokenReconcile, FailedRepairLeavesTheFormerState) {
  const int64_t linked = addProfile("Linked");
  addProfileRow(linked, "ops.fire");
  const int64_t r1 = addRole("First");
  const int64_t r2 = addRole("Second");
  for (int64_t r : {r1, r2}) {
    addRoleRow(r, "ops.kds");
    link(r, linked);
  }
  const int64_t p1 = addProfile("ops.fire");
  addProfileRow(p1, "ops.kds");
  const int64_t p2 = addProfile("ops.print");
  addProfileRow(p2, "ops.kds");
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
  const std::string before = fingerprint();

  struct Case {
    const char* name;
    const char* failOn;  // the second statement beginning so fails
    std::function<void()> repair;
  } cases[] = {
      {"drift", "INSERT INTO \"userRoleToken\"",
       [&] { repairRoleTokenDriftFromLinkedPermission(ctx, db, std::nullopt); }},
      {"dual read", "INSERT INTO \"userPermissionToken\"",
       [&] { repairPermissionTokenDualReadFromTxt(ctx, db, std::nullopt); }},
  };
  for (const auto& c : cases) {
    int seen = 0;
    db::testing::setStatementHook([&](std::string_view sql) {
      if (sql.rfind(c.failOn, 0) == 0 && ++seen == 2) throw std::runtime_error("disk full");
    });
    EXPECT_THROW(c.repair(), std::runtime_error) << c.name;
    db::testing::setStatementHook(nullptr);
    EXPECT_EQ(seen, 2) << c.name;
    EXPECT_EQ(fingerprint(), before) << c.name;
  }
  // Without the failure both repairs go through.
  EXPECT_EQ(repairRoleTokenDriftFromLinkedPermission(ctx, db, 7), 2);
  repairPermissionTokenDualReadFromTxt(ctx, db, 7);
  EXPECT_EQ(liveRows("userRoleToken", r2), (Tokens{"ops.kds", "ops.fire"}));
  EXPECT_EQ(liveRows("userPermissionToken", p2), (Tokens{"ops.print"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRoleToken\" WHERE \"userRoleTokenUserId\" = 7"), 2)
      << "the acting user is stamped";
}

}  // namespace
}  // namespace qorvan::auth

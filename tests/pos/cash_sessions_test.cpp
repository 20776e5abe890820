// The register session as other subsystems read it.
#include "sales/till/cash_sessions.hpp"

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Loads a register session by id, joining in the branch's name, and yields nothing for a missing
// table, a missing row or a deleted one. The database is new, so the two inserted sessions get ids
// 1 and 2 in that order, and the look-ups rely on it.
TEST(PosCashSessions, LoadByID) {
  testsupport::TempDb t("sessions.fdb");
  const auto ctx = core::Context::background();
  // No table yet: no session, and nothing is created.
  EXPECT_FALSE(pos::loadPosCashSessionByID(ctx, t.db(), 1));
  pos::ensurePosCashSessionSchema(ctx, t.db());
  t->exec(ctx,
          "CREATE TABLE \"branch\" (\"branchId\" INTEGER PRIMARY KEY, \"branchTxt\" VARCHAR(222), "
          "\"branchIsDeleted\" BOOLEAN)");
  t->exec(ctx, "INSERT INTO \"branch\" VALUES (2, 'North', FALSE)");
  t->exec(ctx,
          "INSERT INTO \"posCashSession\" (\"posCashSessionBankAccountId\", \"posCashSessionBranchId\", "
          "\"posCashSessionWorkShiftId\", \"posCashSessionWarehouseId\", \"posCashSessionProfile\", "
          "\"posCashSessionOpeningBalance\", \"posCashSessionStatus\", \"posCashSessionUserId\", "
          "\"posCashSessionLockDeviceKey\") VALUES (5, 2, 1, 9, 'Supermarket', 150.5, 'Open', 7, 'till-1')");
  // Open but deleted: the flag alone must hide it from the look-up of id 2.
  t->exec(ctx,
          "INSERT INTO \"posCashSession\" (\"posCashSessionStatus\", \"posCashSessionIsDeleted\") "
          "VALUES ('Open', TRUE)");

  const auto s = pos::loadPosCashSessionByID(ctx, t.db(), 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, "Open");
  EXPECT_EQ(s->branchId, 2);
  EXPECT_EQ(s->branchTxt, "North");
  EXPECT_EQ(s->bankAccountTxt, "");  // no register table in this database
  EXPECT_EQ(s->warehouseId, 9);
  EXPECT_EQ(s->profile, "Supermarket");
  // Compared as text, so the decimal must come back exactly, without padding zeros.
  EXPECT_EQ(s->openingBalance.to_string(), "150.5");
  EXPECT_EQ(s->openedByUserId, 7);
  // The insert names no locking user, so this stays empty even though a device key is set.
  EXPECT_FALSE(s->lockUserId);
  EXPECT_EQ(s->lockDeviceKey, "till-1");
  EXPECT_FALSE(pos::loadPosCashSessionByID(ctx, t.db(), 2)) << "deleted";
  EXPECT_FALSE(pos::loadPosCashSessionByID(ctx, t.db(), 3)) << "missing";
}

}  // namespace

// The warehouse table's ensure and the reference validators other writers
// share, on real databases.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;
using Check = std::function<std::optional<int64_t>(const core::Context&, db::Tx&, std::optional<int64_t>)>;

class Warehouses : public ::testing::Test {
 protected:
  template <typename F>
  auto inTx(const testsupport::TempDb& d, F&& fn) {
    db::Tx tx = d->begin(ctx, db::TxOptions::read_only());
    auto out = fn(tx);
    tx.commit();
    return out;
  }
  // The check's answer: the id, "null", or the error's text.
  std::string answer(const testsupport::TempDb& d, const Check& check, std::optional<int64_t> id) {
    try {
      auto v = inTx(d, [&](db::Tx& tx) { return check(ctx, tx, id); });
      return v ? std::to_string(*v) : "null";
    } catch (const core::Error& e) {
      return e.text();
    }
  }

  core::Context ctx = core::Context::background();
};

TEST_F(Warehouses, EnsureCreatesTheTableAndCompletesAnOlderOne) {
  testsupport::TempDb fresh("fresh.fdb");
  stock::ensureWarehouseSchema(ctx, fresh.db());
  stock::ensureWarehouseSchema(ctx, fresh.db());
  EXPECT_TRUE(db::columnExists(ctx, fresh.db(), "warehouse", "warehouseKeeperAccountID"));
  EXPECT_TRUE(db::indexExists(ctx, fresh.db(), "IX_warehouse_warehouseParentId"));
  fresh->exec(ctx, "INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Main')");
  EXPECT_EQ(fresh->query_row(ctx, "SELECT MIN(\"warehouseId\") FROM \"warehouse\"")->get_int64(0), 1);

  testsupport::TempDb older("older.fdb");
  older->exec_ddl(ctx, "CREATE TABLE \"warehouse\" (\"warehouseId\" INTEGER, \"warehouseTxt\" VARCHAR(222))");
  stock::ensureWarehouseSchema(ctx, older.db());
  EXPECT_TRUE(db::columnExists(ctx, older.db(), "warehouse", "warehouseBranchId"));
}

TEST_F(Warehouses, ReferenceValidators) {
  testsupport::TempDb bare("bare.fdb");
  testsupport::TempDb full("full.fdb");
  struct Case {
    std::string table, code;
    Check check;
  } cases[] = {
      {"account", "invalidKeeper", stock::validateWarehouseKeeper},
      {"accountCard", "invalidAccountCard", stock::validateWarehouseAccountCard},
      {"costCenter", "invalidCostCenter", stock::validateWarehouseCostCenter},
  };
  for (const auto& c : cases) {
    full->exec_ddl(ctx, "CREATE TABLE \"" + c.table + "\" (\"" + c.table + "Id\" INTEGER, \"" + c.table +
                            "IsDeleted\" BOOLEAN)");
    full->exec(ctx, "INSERT INTO \"" + c.table + "\" VALUES (1, NULL)");
    full->exec(ctx, "INSERT INTO \"" + c.table + "\" VALUES (2, TRUE)");
    EXPECT_EQ(answer(full, c.check, 1), "1") << c.table;
    EXPECT_EQ(answer(full, c.check, 2), c.code) << c.table;  // deleted
    EXPECT_EQ(answer(full, c.check, 3), c.code) << c.table;
    EXPECT_EQ(answer(full, c.check, 0), "null") << c.table;
    EXPECT_EQ(answer(full, c.check, -1), "null") << c.table;
    EXPECT_EQ(answer(full, c.check, std::nullopt), "null") << c.table;
    // No table: the code, and nothing is created.
    EXPECT_EQ(answer(bare, c.check, 1), c.code) << c.table;
    EXPECT_FALSE(db::tableExists(ctx, bare.db(), c.table)) << c.table;
  }
}

}  // namespace

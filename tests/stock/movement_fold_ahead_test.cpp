// The movement ledger's kept totals after a server's start on movements
// written while no server ran: its read-ahead queues the fold where the
// tail is longer than a read adds, so the first report reads the kept
// sums, not every movement.
#include <gtest/gtest.h>

#include <string>

#include "db/ensure_once.hpp"
#include "handler/app.hpp"
#include "stock/module.hpp"
#include "stock/movement_tallies.hpp"
#include "stock/stock_docs_fixture.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

class MovementFoldAhead : public testsupport::StockDocs {
 protected:
  // n movements by SQL, a minute apart through 2025, two in three "In".
  void writeMovements(int64_t item, int64_t warehouse, int n) {
    db()->exec(ctx(),
               "EXECUTE BLOCK (item INTEGER = ?, w INTEGER = ?, n INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN "
               "WHILE (i < n) DO BEGIN INSERT INTO \"inventoryMovement\" (\"inventoryMovementItemId\", "
               "\"inventoryMovementWarehouseId\", \"inventoryMovementQtyBase\", \"inventoryMovementDirection\", "
               "\"inventoryMovementSourceType\", \"inventoryMovementSourceId\", \"inventoryMovementIsDeleted\", "
               "\"inventoryMovementDateTime\") VALUES (:item, :w, MOD(:i, 5) + 1, IIF(MOD(:i, 3) = 0, 'Out', 'In'), "
               "'stockAdjustment', :i + 1, FALSE, DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00')); "
               "i = i + 1; END END",
               {item, warehouse, n});
  }
  int64_t foldedUpTo() {
    auto r = db()->query_row(ctx(),
                             "SELECT \"inventoryMovementTallyFoldMoveId\" FROM \"inventoryMovementTallyFold\" WHERE "
                             "\"inventoryMovementTallyFoldId\" = 1");
    return r ? r->get_int64(0) : -1;
  }
  int64_t lastMovement() {
    return db()
        ->query_row(ctx(), "SELECT COALESCE(MAX(\"inventoryMovementId\"), 0) FROM \"inventoryMovement\"")
        ->get_int64(0);
  }
};

// Movements by SQL before a start, past what a read adds and within it: the
// start folds the first and leaves the second to the reads; either way the
// first report's totals are those of the movements, and after a start that
// folded it reads no more movements than its page.
TEST_F(MovementFoldAhead, AServersStartFoldsTheMovementsWrittenWhileItWasStopped) {
  const int64_t tea = addItem("Tea"), wh = addWarehouse("North");
  stock::ensureInventoryMovementTallySchema(ctx(), db());
  writeMovements(tea, wh, 10);
  ASSERT_EQ(get("/api/v1/reports/item-movement").status, 200);
  app.background.drain();
  ASSERT_EQ(foldedUpTo(), lastMovement());  // the first fold, from the request

  const struct {
    const char* what;
    int written;
    bool folds;
  } cases[] = {
      {"a tail past what a read adds", static_cast<int>(stock::kMovementTailLimit) + 500, true},
      {"a short tail", 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t before = foldedUpTo();
    writeMovements(tea, wh, c.written);
    // A start: the read-ahead with the application, before any request.
    db::forgetEnsures();
    const core::Context started = handler::withApp(ctx(), app);
    for (const auto& step : stock::module().readAhead) step.run(started, db());
    app.background.drain();
    EXPECT_EQ(foldedUpTo(), c.folds ? lastMovement() : before);

    const auto hand = db()->query_row(ctx(),
                                      "SELECT COUNT(*), SUM(IIF(\"inventoryMovementDirection\" = 'In', "
                                      "\"inventoryMovementQtyBase\", 0)), SUM(IIF(\"inventoryMovementDirection\" = "
                                      "'In', 0, \"inventoryMovementQtyBase\")) FROM \"inventoryMovement\"");
    const auto [r, read] = getReading("/api/v1/reports/item-movement?pageSize=20", "inventoryMovement");
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json s = r.json()["summary"];
    EXPECT_EQ(r.json()["totalCount"], hand->get_int64(0));
    EXPECT_EQ(s["rowCount"], hand->get_int64(0));
    EXPECT_DOUBLE_EQ(s["qtyIn"].get<double>(), hand->opt_decimal(1)->to_double());
    EXPECT_DOUBLE_EQ(s["qtyOut"].get<double>(), hand->opt_decimal(2)->to_double());
    EXPECT_LT(read, c.folds ? 100 : c.written + 100) << "inventoryMovement records read";
    app.background.drain();
  }
}

}  // namespace

// The plain stock posting (applyStockQtyDeltaTx) on a fresh embedded
// database with the item tables, in one process: statements per posting and milliseconds per
// posting, commits included, for
//   - a pair that has its row, one committed transaction per posting;
//   - documents of 20 lines over 20 pairs, one transaction per document;
//   - first postings of new pairs (the insert path), one transaction each;
//   - 8 threads posting to one pair, one transaction per posting (queued on
//     the pair's locked row).
//
//   stock_ledger [N]   (postings per case, default 5000)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_ledger.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context ctx = core::Context::background();

void post(db::Tx& tx, int64_t item, int64_t warehouse, core::Decimal delta) {
  stock::applyStockQtyDeltaTx(ctx, tx, item, warehouse, delta, "stockAdjustment", 1, 1, "bench");
}

void report(const char* name, int postings, const std::function<void()>& work) {
  const uint64_t s0 = db::statementsRun();
  const auto t0 = std::chrono::steady_clock::now();
  work();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double statements = static_cast<double>(db::statementsRun() - s0) / postings;
  std::printf("%-44s %6d postings  %5.2f statements/posting  %7.3f ms/posting\n", name, postings, statements,
              ms / postings);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  testsupport::TempDb t("stock_ledger.fdb");
  const auto& db = t.db();
  db->set_max_open_conns(16);
  db->set_max_idle_conns(16);
  // The item tables as the server has them, with the pair's index.
  catalog::ensureItemSchema(ctx, db);
  stock::ensureItemWarehouseQuantityDecimal(ctx, db);
  stock::ensureInventoryMovementSchema(ctx, db);
  const auto opts = db::TxOptions::with_lock_timeout(10);
  {
    db::Tx tx = db->begin(ctx, opts);
    post(tx, 1, 1, core::Decimal::from_int(1));
    tx.commit();
  }

  report("existing pair, one transaction each", n, [&] {
    for (int i = 0; i < n; ++i) {
      db::Tx tx = db->begin(ctx, opts);
      post(tx, 1, 1, core::Decimal::from_int(i % 2 ? 1 : -1));
      tx.commit();
    }
  });
  report("documents of 20 lines, one transaction each", n, [&] {
    for (int i = 0; i < n; i += 20) {
      db::Tx tx = db->begin(ctx, opts);
      for (int line = 0; line < 20 && i + line < n; ++line) post(tx, 100 + line, 1, core::Decimal::parse("2.5"));
      tx.commit();
    }
  });
  report("first postings of new pairs, one each", n, [&] {
    for (int i = 0; i < n; ++i) {
      db::Tx tx = db->begin(ctx, opts);
      post(tx, 1000 + i, 2, core::Decimal::from_int(3));
      tx.commit();
    }
  });
  report("8 threads on one pair, one transaction each", n, [&] {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
      threads.emplace_back([&] {
        while (next.fetch_add(1) < n) {
          db::Tx tx = db->begin(ctx, opts);
          post(tx, 1, 1, core::Decimal::from_int(-1));
          tx.commit();
        }
      });
    }
    for (auto& th : threads) th.join();
  });

  const auto row = db->query_row(ctx, "SELECT COUNT(*) FROM \"inventoryMovement\"");
  std::printf("movements written: %lld\n", static_cast<long long>(row->get_int64(0)));
  return 0;
}

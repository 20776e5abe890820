#pragma once
// The demo stock documents of a new database: one posted receipt, issue,
// transfer, adjustment and stock take, recognised by the marker at the start
// of their notes, with the minimal warehouses, items, department and unit
// they need. They run as the last step of the stock document ensure, which
// runs once at a time per database.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/module.hpp"

namespace qorvan::stock {

inline constexpr std::string_view kStockDemoMarker = "QORVAN_STOCK_DOC_SEED_V1";

// The item, item unit and unit tables belong to the catalogue above stock;
// its routine is plugged in here (the server's module list does). Without
// one, a database without those tables gets no demo documents.
handler::EnsureFn replaceStockDemoItemTablesEnsure(handler::EnsureFn ensure);

void ensureStockIssueReceiptDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureStockTransferDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureStockAdjustmentDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureStockTakeDemoSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::stock

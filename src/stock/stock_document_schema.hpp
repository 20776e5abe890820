#pragma once
// The tables of the four stock documents (adjustment, issue or receipt,
// stock take, transfer): each a header and a line table, made and completed
// on first use. The shared part (movement ledger, adjustments, transfers,
// unit and freight columns, the demo documents) runs once per database and
// process; the issue and stock take tables are checked on every call.
//
// All of it is DDL on the handle, before any business transaction. Failures
// are thrown; nothing is remembered for a database whose run failed.
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/module.hpp"

namespace qorvan::stock {

// Once per database identity (runs of one database are serialised): the
// sequence below, remembered on success.
void ensureStockDocumentSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The sequence itself: the movement ledger, the adjustment tables and their
// later columns, the transfer tables, the unit columns of every line table,
// the freight columns, then the demo documents.
void ensureStockDocumentSchemasOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// ensureStockDocumentSchemas, then the issue and receipt tables.
void ensureStockIssueReceiptSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// ensureStockDocumentSchemas, then the stock take tables.
void ensureStockTakeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The issue and receipt tables and the unit columns of their lines.
void ensureStockIssueReceiptTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The stock take tables and the unit columns of their lines.
void ensureStockTakeTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Each completes an existing table and skips a missing one.
void ensureStockAdjustmentHeaderColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureStockAdjustmentLineBaseColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureStockTransferFreightColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The three workshop link columns of the transfer header, which the
// workshop's schema step owns; the transfer routes read them.
void ensureStockTransferLinkColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureAllStockLineUnitColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureStockLineUnitColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                std::string_view lineTable);

// The demo stock documents of a new database, the last step of the shared
// sequence.
void ensureStockWarehouseDocDemoSeeds(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The routine the sequence runs as its last step (ensureStockWarehouseDocDemoSeeds
// unless replaced); returns the one it replaces. For tests of a failing step.
handler::EnsureFn replaceStockDemoSeedStep(handler::EnsureFn step);

}  // namespace qorvan::stock

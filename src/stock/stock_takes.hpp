#pragma once
// Stock takes: a count of one warehouse; each line keeps the system
// quantity fixed at save, the counted quantity and their base difference,
// which the post applies (source type "stockTake"). The stocktaking report
// lists what posted takes found.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

// The on-hand quantity of the pair (first row, NULL as 0), rounded; 0 when
// there is no row. Reads committed quantities on the handle.
core::Decimal warehouseItemQty(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t itemID,
                               int64_t warehouseID);

// The live stock take as the routes answer it (stockTakeDetail); throws the
// no-rows error when there is none.
nlohmann::ordered_json loadStockTake(const core::Context& ctx, db::Tx& tx, int64_t id);

void ListStockTakes(http::Ctx& c);
void SuggestStockTakeCode(http::Ctx& c);
void PreviewStockTakeWarehouseLines(http::Ctx& c);
void GetStockTake(http::Ctx& c);
void CreateStockTake(http::Ctx& c);
void UpdateStockTake(http::Ctx& c);
void PostStockTake(http::Ctx& c);
void DeleteStockTake(http::Ctx& c);

// GET /reports/stocktaking.
void ListStocktakeReport(http::Ctx& c);
// The report's indexes and the counts of changes its kept totals stand on.
// DDL, once per database; the stock take tables must exist.
void ensureStocktakeReportIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// At a server's start (a read-ahead step): the totals' changes written while
// no server ran (a bulk load, an import) are folded then, not first when the
// report is asked for.
void foldStocktakeTotalsAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::stock

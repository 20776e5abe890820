#pragma once
// Stock adjustments: signed corrections of one warehouse's quantities,
// written as drafts and posted once (source type "stockAdjustment").
#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

// The live adjustment as the routes answer it (stockAdjDetail); throws the
// no-rows error when there is none.
nlohmann::ordered_json loadStockAdjustment(const core::Context& ctx, db::Tx& tx, int64_t id);

void SuggestStockAdjustmentCode(http::Ctx& c);
void ListStockAdjustments(http::Ctx& c);
void GetStockAdjustment(http::Ctx& c);
void CreateStockAdjustment(http::Ctx& c);
void UpdateStockAdjustment(http::Ctx& c);
void PostStockAdjustment(http::Ctx& c);
void DeleteStockAdjustment(http::Ctx& c);

}  // namespace qorvan::stock

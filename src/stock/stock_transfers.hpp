#pragma once
// Stock transfers: goods from a source warehouse to a destination, written
// as drafts and posted once (source type "stockTransfer"), with an optional
// freight journal entry and the workshop's material-request link.
#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrWarehousesMustDiffer = "warehousesMustDiffer";
inline constexpr std::string_view ErrInvalidAmount = "invalidAmount";

// The live transfer as the routes answer it (stockTransferDetail); throws the
// no-rows error when there is none. Needs ensureStockTransferLinkColumns.
nlohmann::ordered_json loadStockTransfer(const core::Context& ctx, db::Tx& tx, int64_t id);

void ListStockTransfers(http::Ctx& c);
void SuggestStockTransferCode(http::Ctx& c);
void GetStockTransfer(http::Ctx& c);
void CreateStockTransfer(http::Ctx& c);
void UpdateStockTransfer(http::Ctx& c);
void PostStockTransfer(http::Ctx& c);
void DeleteStockTransfer(http::Ctx& c);

}  // namespace qorvan::stock

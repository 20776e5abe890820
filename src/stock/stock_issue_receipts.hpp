#pragma once
// Stock issues and receipts: one document type told apart by its kind; an
// issue moves its lines out of one warehouse, a receipt into it (source type
// "stockIssueReceipt").
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::stock {

// "Issue" for issue, out, صرف; "Receipt" for receipt, in, توريد (trimmed,
// letter case aside); nothing for anything else.
std::optional<std::string> normalizeStockIRKind(std::string_view text);

// The live document as the routes answer it (stockIRDetail); throws the
// no-rows error when there is none.
nlohmann::ordered_json loadStockIssueReceipt(const core::Context& ctx, db::Tx& tx, int64_t id);

void ListStockIssueReceipts(http::Ctx& c);
void SuggestStockIssueReceiptCode(http::Ctx& c);
void GetStockIssueReceipt(http::Ctx& c);
void CreateStockIssueReceipt(http::Ctx& c);
void UpdateStockIssueReceipt(http::Ctx& c);
void PostStockIssueReceipt(http::Ctx& c);
void DeleteStockIssueReceipt(http::Ctx& c);

}  // namespace qorvan::stock

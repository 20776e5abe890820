#pragma once
// Stock and money: on-hand quantities per item and warehouse, what each
// payment method took on posted sales invoices, and the journal lines that
// moved the company's bank accounts or cash boxes.
#include <string>

#include "reports/report_query.hpp"
#include "reports/trade_reports.hpp"

namespace qorvan::reports {

// Non-zero quantities of live items in live warehouses, by item name,
// warehouse name and item id. A database without the table has no rows.
PagedReport listWarehouseBalances(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q);
nlohmann::json emptyWarehouseBalancesSummary();

// Pay lines of posted invoices grouped by trimmed, lower-cased name and type
// and the id; largest amount first. A database without the pay lines has
// none.
GroupedReport listPaymentMethodsUsage(const core::Context& ctx, db::Tx& tx, const DateRange& range,
                                      const std::string& search);

enum class TreasuryKind { Bank, Cash };
// "cash" (trimmed, any case) is the cash view, anything else the bank view.
TreasuryKind treasuryKindOf(std::string_view text);
PagedReport listTreasuryMovement(const core::Context& ctx, db::Tx& tx, TreasuryKind kind, const DateRange& range,
                                 const http::ListQuery& q);

}  // namespace qorvan::reports

#pragma once
// The one journal entry of a posted sales invoice: tenders and receivable on
// the debit side, revenue and tax on the credit side, and cost of goods sold
// against inventory, in base currency. Runs in the posting transaction while
// the invoice's row lock is held; the caller commits or rolls back.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

inline constexpr std::string_view kSalesInvoiceSourceType = "salesInvoice";

struct SalesWarehouseAccounts {
  int64_t revenue = 0;
  int64_t cogs = 0;
  int64_t inventory = 0;
};

// The warehouse's revenue, cost-of-sales and inventory cards, with the
// chart's fallbacks ("41"/"411", "51"/"511"/"52" then revenue, "114");
// revenue and inventory found by fallback are written into the warehouse
// where still empty. "revenueAccountRequired", "inventoryAccountRequired".
SalesWarehouseAccounts resolveSalesWarehouseAccounts(const core::Context& ctx, db::Tx& tx, int64_t warehouseID,
                                                     int64_t userID);

// (credit, debit) of a summed revenue: a negative sum is a debit.
std::pair<core::Decimal, core::Decimal> salesInvoiceRevenueAmounts(core::Decimal amount);

// Writes "JE-SI-<id>" once; an invoice with a live entry gets nothing. A
// rounding residue up to 0.01 lands on the first line, a larger one is
// "journalUnbalanced".
void applySalesInvoiceAccounting(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID);

}  // namespace qorvan::sales

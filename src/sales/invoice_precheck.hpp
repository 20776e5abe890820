#pragma once
// The read-only checks before a sales invoice is posted: header references,
// the open cash session, tenders against the net total, the customer's
// credit limit, line kinds, warehouses of the invoice's branch, the
// cashier's discount caps and, on the post route, the kitchen-fire rule.
// They read through the querier (committed data on the handle, or the
// caller's transaction) and write nothing; the posting transaction enforces
// again what it depends on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::sales {

using Pool = std::shared_ptr<db::Database>;

// Every check in order; the first failure is thrown as its code. The
// customer's card is added to balancesDue when its balance snapshot wants
// a refresh.
void validateSalesInvoiceForPost(const core::Context& ctx, const db::Querier& db, bool supervisorOverride,
                                 const SalesInvoiceRow& inv, std::vector<int64_t>* balancesDue = nullptr);
// "discountExceedsCashierMax" for a till invoice past the branch's caps,
// unless a supervisor approved it.
void enforcePosDiscountCaps(const core::Context& ctx, const db::Querier& db, bool supervisorOverride,
                            const SalesInvoiceRow& inv);
// The party's accountCreditLimit; 0 when missing or unreadable.
core::Decimal loadAccountCardCreditLimit(const core::Context& ctx, const db::Querier& db, int64_t customerID);
// Credit minus debit of the card's live journal lines; 0 when unreadable.
core::Decimal loadAccountCardCreditBalance(const core::Context& ctx, const db::Querier& db, int64_t accountCardID,
                                           std::vector<int64_t>* balancesDue = nullptr);
// "invalidWarehouse", "warehouseBranchMismatch".
void checkWarehouseBranchMatch(const core::Context& ctx, const db::Querier& db, int64_t warehouseID,
                               std::optional<int64_t> branchID);
// "kitchenFireRequired" for a restaurant till invoice whose lines were not
// all sent to the kitchen.
void validateKitchenFireBeforePost(const core::Context& ctx, const db::Querier& db, const SalesInvoiceRow& inv);
bool requiresKitchenFireBeforePost(std::string_view profile, const SalesInvoiceRow& inv);
bool lineKitchenSentMeta(std::string_view posMeta, std::string_view notes);
// The session's trimmed profile; "" without one.
std::string loadPosCashSessionProfile(const core::Context& ctx, const db::Querier& db, std::optional<int64_t> sessionID);

}  // namespace qorvan::sales

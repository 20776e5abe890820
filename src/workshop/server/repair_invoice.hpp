#pragma once
// The repair invoice: lump-sum or itemized on the ticket's lines, written
// and posted inside the caller's transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "banking/pay_collect.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::workshop {

using DbPtr = std::shared_ptr<db::Database>;

// One repair line of the approved amount (and the deposit credit); throws
// the workshop's codes.
int64_t createPostedMaintenanceRepairSalesInvoiceTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                    int64_t branchID, int64_t customerID, int64_t paymentMethodID,
                                                    const std::string& receiptNo, core::Decimal repairAmount,
                                                    core::Decimal appliedDeposit,
                                                    const banking::operationalPayCollectDetails& collect,
                                                    int64_t userID);

struct ItemizedRepairInvoice {
  int64_t invoiceID = 0;
  core::Decimal repairAmount, warrantyCost;
};
ItemizedRepairInvoice createPostedMaintenanceRepairSalesInvoiceItemizedTx(
    const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t ticketID, int64_t branchID, int64_t customerID,
    const std::string& receiptNo, core::Decimal appliedDeposit, int64_t paymentMethodID,
    const banking::operationalPayCollectDetails& collect, int64_t userID);

}  // namespace qorvan::workshop

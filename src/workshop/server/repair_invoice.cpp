/*
 * Turns a finished repair into a posted sales invoice, inside the caller's transaction. One entry
 * point bills a single agreed amount, the other bills lines built from the ticket; both share the
 * header, the payment line and the payment method check. A request is assembled, normalised to get
 * its totals, checked and then posted, and a refusal throws a coded error before the post. The
 * caller owns the commit, so an error has to roll back whatever else it did in the transaction.
 */
#include "workshop/server/repair_invoice.hpp"

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_precheck.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_store.hpp"
#include "workshop/server/guarantee.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/tickets.hpp"
#include "handler/codes.hpp"
#include "stock/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

const core::Decimal kOne = core::Decimal::from_int(1);

// Fills everything but the lines and payments, which the callers add. The currency is looked up
// for the branch, and the rate is fixed at 1.
sales::SalesInvoiceWriteRequest header(const core::Context& ctx, db::Tx& tx, int64_t branchID, int64_t customerID,
                                       const std::string& notes) {
  sales::SalesInvoiceWriteRequest req;
  req.docDate = core::formatDBTimeRFC3339(handler::wallNowTime());
  req.salesChannel = "MaintenanceRepair";
  req.fulfillmentMode = "Immediate";
  req.customerId = customerID;
  req.branchId = branchID;
  req.currencyId = maintenanceInvoiceCurrencyTx(ctx, tx, {.branchID = branchID});
  req.exchangeRate = kOne;
  req.notes = notes;
  return req;
}

sales::SalesInvoiceLineWrite depositCredit(const std::string& receiptNo, core::Decimal deposit) {
  sales::SalesInvoiceLineWrite d;
  d.lineKind = "ManualCharge";
  d.txt = core::text::trimToVarchar222("Deposit applied " + core::text::trimmed(receiptNo));
  d.qty = kOne;
  // The credit is a negative price on a quantity of 1: a deposit of 50 becomes a line of -50,
  // which lowers the invoice total without counting as a payment now.
  d.unitPrice = -deposit;
  d.notes = "Maintenance deposit credit";
  return d;
}

// The collection rule, then no credit method when money is due.
void checkMethod(const core::Context& ctx, db::Tx& tx, int64_t methodID,
                 const banking::operationalPayCollectDetails& collect) {
  banking::enforceOperationalPayCollect(ctx, tx, methodID, &collect);
  // The type is compared as text after trimming, so this literal must match the stored spelling
  // exactly, Arabic part included.
  if (core::text::trimmed(loadPaymentMethodType(ctx, tx, methodID)) == "آجل (Credit)")
    failCode(codes::kDepositRequiresPaidMethod);
}

// Bank account and card type are set only when their ids are above zero. The wallet code serves as
// the reference only when the instrument reference is blank.
sales::SalesInvoicePayLineWrite payLine(int64_t methodID, core::Decimal amount,
                                        const banking::operationalPayCollectDetails& collect) {
  sales::SalesInvoicePayLineWrite p;
  p.paymentMethodId = methodID;
  p.amount = amount;
  if (collect.sourceBankAccountId.value_or(0) > 0) p.bankAccountId = *collect.sourceBankAccountId;
  if (collect.bankCardTypeId.value_or(0) > 0) p.cardTypeId = *collect.bankCardTypeId;
  std::string ref = core::text::trimmed(collect.instrumentRef);
  p.instrumentRef = ref.empty() ? core::text::trimmed(collect.walletCode) : ref;
  return p;
}

}  // namespace

// A repair of 200 with a deposit of 50 gives lines of 200 and -50 and one payment of 150. With a
// deposit of 200 nothing is due, so no method is needed and no payment line is added; a deposit of
// 250 is refused as an invalid amount.
int64_t createPostedMaintenanceRepairSalesInvoiceTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                    int64_t branchID, int64_t customerID, int64_t paymentMethodID,
                                                    const std::string& receiptNo, core::Decimal repairAmount,
                                                    core::Decimal appliedDeposit,
                                                    const banking::operationalPayCollectDetails& collect,
                                                    int64_t userID) {
  if (branchID < 1 || customerID < 1 || repairAmount.micros() < 0) failCode(codes::kInvalidAmount);
  const core::Decimal due = repairAmount - appliedDeposit;
  if (due.micros() < 0) failCode(codes::kInvalidAmount);
  if (due.micros() > 0) {
    if (paymentMethodID < 1) failCode(codes::kPaymentMethodRequired);
    checkMethod(ctx, tx, paymentMethodID, collect);
  }
  const std::string notes = core::text::trimToVarchar222("Maintenance repair " + core::text::trimmed(receiptNo));
  sales::SalesInvoiceWriteRequest req = header(ctx, tx, branchID, customerID, notes);
  sales::SalesInvoiceLineWrite repair;
  repair.lineKind = "ManualCharge";
  repair.txt = notes;
  repair.qty = kOne;
  repair.unitPrice = repairAmount;
  repair.notes = notes;
  req.lines.push_back(repair);
  if (appliedDeposit.micros() > 0) req.lines.push_back(depositCredit(receiptNo, appliedDeposit));
  if (due.micros() > 0) req.payLines.push_back(payLine(paymentMethodID, due, collect));
  const sales::SalesInvoiceNorm n = sales::normalizeSalesInvoiceWrite(ctx, tx, req, 0, true);
  // Checks the normalised totals as well as the method's type: once money is collected, no part of
  // the invoice may remain on credit.
  if (!req.payLines.empty() && n.creditTotal.micros() > 0) failCode(codes::kDepositRequiresPaidMethod);
  return postMaintenanceSalesInvoiceTx(ctx, db, tx, n, userID);
}

ItemizedRepairInvoice createPostedMaintenanceRepairSalesInvoiceItemizedTx(
    const core::Context& ctx, const DbPtr& db, db::Tx& tx, int64_t ticketID, int64_t branchID, int64_t customerID,
    const std::string& receiptNo, core::Decimal appliedDeposit, int64_t paymentMethodID,
    const banking::operationalPayCollectDetails& collect, int64_t userID) {
  const MaintenanceTicketWarrantyFields wf = loadMaintenanceTicketWarrantyTx(ctx, tx, ticketID);
  const MaintenanceRepairInvoiceLines built =
      buildMaintenanceRepairInvoiceLinesTx(ctx, tx, ticketID, receiptNo, appliedDeposit, wf);
  const std::string notes = core::text::trimToVarchar222("Maintenance repair " + core::text::trimmed(receiptNo));
  sales::SalesInvoiceWriteRequest req = header(ctx, tx, branchID, customerID, notes);
  req.lines = built.lines;
  // The first pass has no payment line and serves to find the net total, which depends on the
  // ticket's lines and is not known beforehand.
  sales::SalesInvoiceNorm n = sales::normalizeSalesInvoiceWrite(ctx, tx, req, 0, true);
  const core::Decimal net = n.netTotal;
  // Comes before the plain negative test so that a deposit leaving nothing to pay gets its own
  // code. Unlike the single-amount path, a net of exactly zero with a deposit is refused here.
  if (net.micros() <= 0 && appliedDeposit.micros() > 0) failCode(codes::kDepositRefundRequiredAt500);
  if (net.micros() < 0) failCode(codes::kInvalidAmount);
  if (net.micros() > 0 && paymentMethodID < 1) failCode(codes::kPaymentMethodRequired);
  if (net.micros() > 0) {
    checkMethod(ctx, tx, paymentMethodID, collect);
    req.payLines.push_back(payLine(paymentMethodID, net, collect));
    // The totals must be worked out again, because the first result knows nothing of the payment
    // just added and would be posted without it.
    n = sales::normalizeSalesInvoiceWrite(ctx, tx, req, 0, true);
    if (n.creditTotal.micros() > 0) failCode(codes::kDepositRequiresPaidMethod);
  }
  return {postMaintenanceSalesInvoiceTx(ctx, db, tx, n, userID), built.repairAmount, built.warrantyCost};
}

}  // namespace qorvan::workshop

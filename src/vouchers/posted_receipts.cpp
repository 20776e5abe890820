/*
 * Turns money collected from a customer into a receipt voucher: the request is checked and
 * normalized, tied to an invoice, stored with its lines and then posted. Both creating functions
 * share allocatedReceiptTx and saveReceiptTx. createPostedReceipt reads, stores and posts in
 * separate transactions of its own, while createPostedReceiptTx takes a receipt from
 * prepareReceipt and does the rest in the caller's transaction. On either path the turn of the
 * numbering comes before the storing transaction begins.
 */
#include "vouchers/posted_receipts.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"

namespace qorvan::vouchers {

using core::Decimal;
using handler::fail;

void postReceiptVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  // A post that held the row and committed leaves this one nothing to
  // write: the status is read again under the lock.
  const std::string status = handler::lockDocumentStatusTx(ctx, tx, kReceiptVoucher.table, id);
  if (core::text::equal_fold(status, "Posted")) return;
  postVoucherTx(ctx, tx, kReceiptVoucher, userID, id, false);
}

void postReceiptVoucherByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                            int64_t id) {
  // The lambda may run more than once, so it carries nothing over between runs: each one locks the
  // row and reads the status afresh.
  handler::writeRerunOnConflict(
      ctx, db, [&](db::Tx& tx) { postReceiptVoucherTx(ctx, tx, userID, id); }, kVoucherPostLockWaitSeconds);
}

std::string mergeCashTenderedInstrumentRef(std::string_view ref, Decimal tendered, Decimal amount) {
  // Exact or short cash returns the reference untouched, not even trimmed. With 50 tendered for
  // 42.50, "A1" becomes "A1 cashTendered:50.00" and a blank reference becomes the mark alone.
  if (tendered <= amount) return std::string(ref);
  const std::string mark = fmt::format("cashTendered:{:.2f}", reception::roundCents(tendered).to_double());
  std::string r = core::text::trimToVarchar222(ref);
  if (r.empty()) return mark;
  // A mark already there, in any letter case, stays with its old figure, so merging twice adds
  // nothing.
  if (core::text::ascii_lower(r).find("cashtendered:") != std::string::npos) return r;
  return core::text::trimToVarchar222(r + " " + mark);
}

PreparedReceipt prepareReceipt(const core::Context& ctx, db::Tx& tx, const PostedReceipt& p) {
  const int64_t branchID = p.branchID, customerID = p.customerID, invoiceID = p.invoiceID,
                paymentMethodID = p.paymentMethodID;
  const banking::operationalPayCollectDetails& details = p.details;
  const Decimal amount = p.amount;
  const ReceiptCurrency currency = p.currency;
  if (paymentMethodID <= 0) fail("paymentMethodRequired");
  if (customerID <= 0) fail("customerRequired");
  if (branchID <= 0) fail("branchRequired");

  int64_t currencyID = currency.id, methodID = 0;
  const Decimal rate = currencyID > 0 ? currency.rate : Decimal::from_int(1);
  try {
    if (currencyID <= 0)
      currencyID = handler::pickDocumentCurrencyID(ctx, tx,
                                                   {.branchID = branchID,
                                                    .paymentMethodID = paymentMethodID,
                                                    .bankAccountID = details.sourceBankAccountId.value_or(0)});
  } catch (const std::exception&) {
    // A failed lookup leaves currencyID at 0 and ends as "currencyRequired" below. An error of the
    // context itself is thrown on, so that a cancelled request is not reported as a missing
    // currency. The method lookup does the same.
    if (!ctx.err().empty()) throw;
  }
  if (currencyID <= 0) fail("currencyRequired");
  try {
    methodID = handler::pickPreferredPaymentMethodID(ctx, tx, paymentMethodID);
  } catch (const std::exception&) {
    if (!ctx.err().empty()) throw;
  }
  if (methodID < 1) fail("paymentMethodRequired");
  banking::enforceOperationalPayCollect(ctx, tx, methodID, &details);

  VoucherPayLineWrite line;
  line.paymentMethodId = methodID;
  line.amount = amount;
  line.currencyId = currencyID;
  line.exchangeRate = rate;
  // The caller's bank account wins over the method's own; if neither gives one, the field stays
  // unset. The card type follows the same rule, but the beneficiary has no fallback.
  const int64_t source = details.sourceBankAccountId.value_or(0) > 0
                             ? *details.sourceBankAccountId
                             : banking::resolvePayMethodBankAccount(ctx, tx, methodID);
  if (source > 0) line.sourceBankAccountId = source;
  const int64_t cardType = details.bankCardTypeId.value_or(0) >= 1
                               ? *details.bankCardTypeId
                               : banking::resolvePayMethodCardType(ctx, tx, methodID);
  if (cardType >= 1) line.bankCardTypeId = cardType;
  if (details.beneficiaryBankDetailsId.value_or(0) >= 1)
    line.beneficiaryBankDetailsId = details.beneficiaryBankDetailsId;
  line.instrumentRef = core::text::trimToVarchar222(details.instrumentRef);
  line.chequeNo = core::text::trimToVarchar222(details.chequeNo);
  line.chequeDate = std::string(core::text::trim_space(details.chequeDate));
  const std::string wallet = core::text::trimToVarchar222(details.walletCode);
  // Must come before the cash mark is merged, which would fill a blank reference and keep the
  // wallet code out. Wallet "W7" with 50 tendered for 42.50 gives "W7 cashTendered:50.00".
  if (!wallet.empty() && line.instrumentRef.empty()) line.instrumentRef = wallet;
  line.instrumentRef = mergeCashTenderedInstrumentRef(line.instrumentRef, details.cashTendered, amount);

  std::string notes = core::text::trimToVarchar222(p.notes);
  if (!wallet.empty()) notes = core::text::trimToVarchar222(notes + " wallet:" + wallet);

  VoucherWriteRequest req;
  req.docDate = core::formatLocalRFC3339(core::systemClock().wallNow());
  req.payeeId = customerID;
  req.branchId = branchID;
  req.currencyId = currencyID;
  req.exchangeRate = rate;
  req.notes = notes;
  req.payLines = {line};
  VoucherAllocLineWrite alloc;
  alloc.invoiceId = invoiceID;
  alloc.amount = amount;
  req.allocationLines = {alloc};

  PreparedReceipt r{p.userID, req, {}};
  // Only the head is normalized here. The allocation waits for allocatedReceiptTx, since the
  // invoice may not exist until the caller's transaction creates it.
  r.head = normalizeVoucherHeadWrite(ctx, tx, kReceiptVoucher, r.request);
  return r;
}

namespace {

// The prepared receipt allocated to the invoice and checked whole.
VoucherNorm allocatedReceiptTx(const core::Context& ctx, db::Tx& tx, PreparedReceipt r, int64_t invoiceID) {
  if (invoiceID <= 0) fail("invalidSalesInvoice");
  // Replaces the invoice id set at preparation, so a receipt prepared with 0 there works too. r is
  // a copy: createPostedReceiptTx leaves its caller's receipt unchanged.
  for (auto& a : r.request.allocationLines) a.invoiceId = invoiceID;
  normalizeVoucherAllocWrite(ctx, tx, kReceiptVoucher, 0, r.request, r.head);
  return std::move(r.head);
}

std::pair<int64_t, std::string> saveReceiptTx(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                              const VoucherNorm& n) {
  const std::pair<int64_t, std::string> made = insertReceiptVoucher(ctx, tx, userID, n);
  saveReceiptVoucherPayLines(ctx, tx, made.first, n.payLines, userID, true);
  saveReceiptVoucherAllocLines(ctx, tx, made.first, n.allocLines, userID, true);
  return made;
}

}  // namespace

db::Numbering postedReceiptNumbering() { return {kReceiptVoucher.table, 0, true}; }

std::pair<int64_t, std::string> createPostedReceiptTx(const core::Context& ctx, db::Tx& tx,
                                                      const PreparedReceipt& receipt, int64_t invoiceID) {
  const std::pair<int64_t, std::string> made =
      saveReceiptTx(ctx, tx, receipt.userID, allocatedReceiptTx(ctx, tx, receipt, invoiceID));
  // Its own draft of this transaction: no one else can have posted it.
  postVoucherTx(ctx, tx, kReceiptVoucher, receipt.userID, made.first, false);
  return made;
}

std::pair<int64_t, std::string> createPostedReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                    const PostedReceipt& p) {
  ensureReceiptVoucherSchema(ctx, db);
  VoucherNorm n;
  {
    // Ends with the block, before the number turn is taken, so these reads and checks do not
    // lengthen the turn.
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    n = allocatedReceiptTx(ctx, tx, prepareReceipt(ctx, tx, p), p.invoiceID);
  }
  std::pair<int64_t, std::string> made;
  {
    // Declared before tx and therefore destroyed after it: the turn is still held while the draft
    // commits, or while a failed save unwinds.
    const db::NumberTurn turn(ctx, db, {kReceiptVoucher.table, 0, n.documentNo.empty()});
    db::Tx tx = db->begin(ctx);
    made = saveReceiptTx(ctx, tx, p.userID, n);
    tx.commit();
  }
  // Needs the commit above, because the post locks the stored row by its id in another
  // transaction.
  postReceiptVoucherByID(ctx, db, p.userID, made.first);
  return made;
}

}  // namespace qorvan::vouchers

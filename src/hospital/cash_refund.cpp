/*
 * Builds a payment voucher that pays a patient back, saves it as a document and then posts it.
 * Checks and lookups run first in a read-only transaction, the voucher and its lines are written
 * in a second, and the post runs in a third through postPatientCashRefundPaymentVoucherByID.
 * Failures come back as a code in the result, except that an exception is rethrown when the
 * context itself has an error. A mutex guards the one piece of shared state, the hook that tests
 * use to make the post fail.
 */
#include "hospital/cash_refund.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>

#include "banking/pay_collect.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "vouchers/hospital_tables/refund_markers.hpp"
#include "sales/invoice_normalize.hpp"
#include "vouchers/voucher_kind.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::hospital {
namespace {

// The failure's message code; a failure without one answers "dataError".
std::string codeOf(const std::exception& e) {
  // An Error with an empty code is treated like a foreign exception, so the result's error text is
  // not blank after a failure.
  if (const auto* c = dynamic_cast<const core::Error*>(&e); c && !c->code().empty()) return c->code();
  return "dataError";
}

// A failed pick becomes 0, which the caller answers with kCurrencyRequired in place of the pick's
// own error.
int64_t currencyOf(const core::Context& ctx, db::Tx& tx, const handler::DocumentPayer& by) {
  try {
    return handler::pickDocumentCurrencyID(ctx, tx, by);
  } catch (const std::exception&) {
    if (!ctx.err().empty()) throw;
    return 0;
  }
}

// The caller's notes with the wallet marked after them; "Patient cash
// refund" when that leaves nothing.
std::string refundText(const clinic::PatientCashRefund& r) {
  std::string text = core::text::trimmed(r.notes);
  const std::string wallet = core::text::trimToVarchar222(r.details.walletCode);
  // Notes "Overpaid" with wallet "W1" give "Overpaid wallet:W1". The joined text is trimmed again,
  // since the two parts together can outgrow the column.
  if (!wallet.empty()) text += " wallet:" + wallet;
  text = core::text::trimToVarchar222(text);
  return text.empty() ? "Patient cash refund" : text;
}

// Puts the refund in the JSON form that VoucherWriteRequest reads. Optional keys are written only
// when they hold a value, so an absent detail stays absent and does not arrive as 0 or an empty
// string.
nlohmann::json voucherBody(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const clinic::PatientCashRefund& r, int64_t method, int64_t currency) {
  const std::string notes = refundText(r);
  nlohmann::json pay = {{"paymentMethodId", method},
                        {"amount", r.amount.to_double()},
                        {"currencyId", currency},
                        {"exchangeRate", 1},
                        {"notes", notes}};
  const auto& d = r.details;
  // The account named in the refund wins; otherwise the one resolved for the payment method is
  // used. The card type below follows the same order.
  int64_t source = d.sourceBankAccountId.value_or(0);
  if (source <= 0) source = banking::resolvePayMethodBankAccount(ctx, db, method);
  if (source > 0) pay["sourceBankAccountId"] = source;
  int64_t card = d.bankCardTypeId.value_or(0);
  if (card <= 0) card = banking::resolvePayMethodCardType(ctx, db, method);
  if (card > 0) pay["bankCardTypeId"] = card;
  if (d.beneficiaryBankDetailsId.value_or(0) > 0) pay["beneficiaryBankDetailsId"] = *d.beneficiaryBankDetailsId;
  // A wallet payment without a reference of its own uses the wallet code as its reference.
  std::string ref = core::text::trimToVarchar222(d.instrumentRef);
  if (ref.empty()) ref = core::text::trimToVarchar222(d.walletCode);
  if (!ref.empty()) pay["instrumentRef"] = ref;
  const std::string cheque = core::text::trimToVarchar222(d.chequeNo);
  if (!cheque.empty()) pay["chequeNo"] = cheque;
  const std::string chequeDate = core::text::trimmed(d.chequeDate);
  if (!chequeDate.empty()) pay["chequeDate"] = chequeDate;
  // The patient stands in the voucher's vendor field. The marker opens the allocation's notes, so
  // cutting a long text at its end leaves the marker whole.
  return {
      {"docDate", core::formatDBTimeRFC3339(handler::wallNowTime())},
      {"vendorId", r.patientID},
      {"branchId", r.branchID},
      {"currencyId", currency},
      {"exchangeRate", 1},
      {"notes", notes},
      {"payLines", {pay}},
      {"allocationLines",
       {{{"amount", r.amount.to_double()},
         {"notes", core::text::trimToVarchar222(std::string(kPatientCashRefundMarker) + " " + notes)}}}},
  };
}

// Guards the hook held by postFault; both the setter and the refund code take it before they touch
// the hook.
std::mutex faultMu;
std::function<void(int64_t)>& postFault() {
  static std::function<void(int64_t)> f;
  return f;
}

}  // namespace

// A result with an error but no voucher id means nothing was saved. One with both means the
// voucher was committed and its post failed, so the id can be handed to
// postPatientCashRefundPaymentVoucherByID again.
clinic::CashRefundResult createPostedPatientCashRefundPV(const core::Context& ctx,
                                                         const std::shared_ptr<db::Database>& db,
                                                         const clinic::PatientCashRefund& r) {
  clinic::CashRefundResult out;
  try {
    if (r.patientID < 1 || r.amount.micros() <= 0) throw core::Error::coded(codes::kInvalidAmount);
    vouchers::ensurePaymentVoucherSchema(ctx, db);
    int64_t currency = 0, method = 0;
    {
      // Patient, branch, currency and payment method are settled here, before a document number is
      // taken or a row written.
      db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
      sales::validateSalesCustomer(ctx, tx, r.patientID);
      if (r.branchID < 1) throw core::Error::coded(codes::kBranchRequired);
      currency = currencyOf(ctx, tx,
                            {.branchID = r.branchID,
                             .paymentMethodID = r.paymentMethodID,
                             .bankAccountID = r.details.sourceBankAccountId.value_or(0)});
      if (currency < 1) throw core::Error::coded(codes::kCurrencyRequired);
      if (r.paymentMethodID < 1) throw core::Error::coded(codes::kPaymentMethodRequired);
      // A failed pick leaves the method at 0, so it is refused below as a missing payment method.
      try {
        method = handler::pickPreferredPaymentMethodID(ctx, tx, r.paymentMethodID);
      } catch (const std::exception&) {
        if (!ctx.err().empty()) throw;
      }
      if (method < 1) throw core::Error::coded(codes::kPaymentMethodRequired);
      tx.commit();
    }
    // Runs after the read transaction has ended because it works on the database handle, and needs
    // the method picked there.
    banking::enforceOperationalPayCollect(ctx, db, method, &r.details);
    auto req =
        vouchers::VoucherWriteRequest::fromJSON(vouchers::kPaymentVoucher, voucherBody(ctx, db, r, method, currency));
    if (!req) throw core::Error::coded(codes::kInvalidAmount);
    // A JSON number keeps about 15 digits of the 18 the amount has.
    req->payLines.at(0).amount = r.amount;
    req->allocationLines.at(0).amount = r.amount;
    // Declared ahead of the write transaction, so it is destroyed after it: the turn for the
    // voucher table is held until the commit or rollback is done.
    const db::NumberTurn turn(ctx, db, {vouchers::kPaymentVoucher.table});
    db::Tx tx = db->begin(ctx);
    const vouchers::VoucherNorm n = vouchers::normalizePaymentVoucherWrite(ctx, tx, 0, *req);
    const auto [id, number] = vouchers::insertPaymentVoucher(ctx, tx, r.userID, n);
    vouchers::savePaymentVoucherPayLines(ctx, tx, id, n.payLines, r.userID, true);
    vouchers::savePaymentVoucherAllocLines(ctx, tx, id, n.allocLines, r.userID, true);
    tx.commit();
    // Set only after the commit, so an id in the result belongs to a saved voucher.
    out.paymentVoucherID = id;
    out.documentNo = number;
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    out.error = codeOf(e);
    return out;
  }
  try {
    std::function<void(int64_t)> fault;
    {
      std::lock_guard<std::mutex> g(faultMu);
      // Copied under the lock and called after its release, so a hook that runs long or sets a new
      // hook does not block on this mutex.
      fault = postFault();
    }
    if (fault) fault(out.paymentVoucherID);
    postPatientCashRefundPaymentVoucherByID(ctx, db, r.userID, out.paymentVoucherID);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    out.error = codeOf(e);
  }
  return out;
}

void postPatientCashRefundPaymentVoucherByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t userID, int64_t id) {
  // The body may run more than once, so the status is read inside it and nothing is carried over
  // from an earlier run.
  handler::writeRerunOnConflict(
      ctx, db,
      [&](db::Tx& tx) {
        // Read again under the row lock: a post that committed first leaves
        // this one nothing to write.
        const std::string status = handler::lockDocumentStatusTx(ctx, tx, vouchers::kPaymentVoucher.table, id);
        if (core::text::equal_fold(status, "Posted")) return;
        if (status != states::document::kDraft) throw core::Error::coded(codes::kInvalidStatus);
        // Runs in the transaction that holds the row lock, so the status just checked cannot
        // change before the entry is written.
        vouchers::postVoucherTx(ctx, tx, vouchers::kPaymentVoucher, userID, id, false);
      },
      vouchers::kVoucherPostLockWaitSeconds);
}

namespace testing {
void setRefundPostFault(std::function<void(int64_t voucherID)> fn) {
  // A refund that has already copied the old hook still runs it; the new one counts from the next
  // copy.
  std::lock_guard<std::mutex> g(faultMu);
  postFault() = std::move(fn);
}
}  // namespace testing

}  // namespace qorvan::hospital

#include "hospital/cash_refund.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "banking/pay_collect.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "hospital/shared/refund_markers.hpp"
#include "sales/invoice_normalize.hpp"
#include "vouchers/voucher_kind.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_store.hpp"

namespace qorvan::hospital {
namespace {

// The failure's message code; a failure without one answers "dataError".
std::string codeOf(const std::exception& e) {
  if (const auto* c = dynamic_cast<const core::Error*>(&e); c && !c->code().empty()) return c->code();
  return "dataError";
}

int64_t currencyOf(const core::Context& ctx, db::Tx& tx) {
  try {
    return handler::pickDefaultCurrencyID(ctx, tx);
  } catch (const std::exception&) {
    if (!ctx.err().empty()) throw;
    return 0;
  }
}

nlohmann::json voucherBody(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const clinic::PatientCashRefund& r, int64_t currency) {
  const std::string notes = core::trim222(handler::trimmed(r.notes).empty() ? "Patient cash refund" : r.notes);
  nlohmann::json pay = {{"paymentMethodId", r.paymentMethodID}, {"amount", r.amount.to_double()},
                        {"currencyId", currency},               {"exchangeRate", 1},
                        {"notes", notes}};
  const auto& d = r.details;
  int64_t source = d.sourceBankAccountId.value_or(0);
  if (source <= 0) source = banking::resolvePayMethodBankAccount(ctx, db, r.paymentMethodID);
  if (source > 0) pay["sourceBankAccountId"] = source;
  int64_t card = d.bankCardTypeId.value_or(0);
  if (card <= 0) card = banking::resolvePayMethodCardType(ctx, db, r.paymentMethodID);
  if (card > 0) pay["bankCardTypeId"] = card;
  if (d.beneficiaryBankDetailsId.value_or(0) > 0) pay["beneficiaryBankDetailsId"] = *d.beneficiaryBankDetailsId;
  std::string ref = handler::trimmed(d.instrumentRef);
  if (ref.empty()) ref = handler::trimmed(d.walletCode);
  if (!ref.empty()) pay["instrumentRef"] = ref;
  return {
      {"docDate", core::formatDBTimeRFC3339(handler::wallNowTime())},
      {"vendorId", r.patientID},
      {"branchId", r.branchID},
      {"currencyId", currency},
      {"exchangeRate", 1},
      {"notes", notes},
      {"payLines", {pay}},
      {"allocationLines",
       {{{"amount", r.amount.to_double()}, {"notes", core::trim222(std::string(kPatientCashRefundMarker) + " " + notes)}}}},
  };
}

}  // namespace

clinic::CashRefundResult createPostedPatientCashRefundPV(const core::Context& ctx,
                                                         const std::shared_ptr<db::Database>& db,
                                                         const clinic::PatientCashRefund& r) {
  clinic::CashRefundResult out;
  try {
    if (r.patientID < 1 || r.amount.micros() <= 0) throw core::Error::coded("invalidAmount");
    if (r.branchID < 1) throw core::Error::coded("branchRequired");
    if (r.paymentMethodID < 1) throw core::Error::coded("paymentMethodRequired");
    banking::enforceOperationalPayCollect(ctx, db, r.paymentMethodID, &r.details);
    db::Tx tx = db->begin(ctx);
    sales::validateSalesCustomer(ctx, tx, r.patientID);
    const int64_t currency = currencyOf(ctx, tx);
    if (currency < 1) throw core::Error::coded("currencyRequired");
    const auto req = vouchers::VoucherWriteRequest::fromJSON(vouchers::kPaymentVoucher, voucherBody(ctx, db, r, currency));
    if (!req) throw core::Error::coded("invalidAmount");
    const vouchers::VoucherNorm n = vouchers::normalizePaymentVoucherWrite(ctx, tx, 0, *req);
    const auto [id, number] = vouchers::insertPaymentVoucher(ctx, tx, r.userID, n);
    vouchers::savePaymentVoucherPayLines(ctx, tx, id, n.payLines, r.userID, true);
    vouchers::savePaymentVoucherAllocLines(ctx, tx, id, n.allocLines, r.userID, true);
    tx.commit();
    out.paymentVoucherID = id;
    out.documentNo = number;
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    out.error = codeOf(e);
    return out;
  }
  try {
    db::Tx tx = db->begin(ctx);
    vouchers::postVoucherTx(ctx, tx, vouchers::kPaymentVoucher, r.userID, out.paymentVoucherID, false);
    tx.commit();
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    out.error = codeOf(e);
  }
  return out;
}

}  // namespace qorvan::hospital

#pragma once
// A voucher write as received and as normalised: the header, its pay lines
// (how the money moved) and its allocations (which invoices it settles),
// checked and computed without writing. The store (voucher_store.hpp) keeps
// the normalised record as it is.
//
// Every check reads in the caller's transaction and writes nothing; the
// caller has run the kind's schema ensure (ensureVoucherSchema), which makes
// every master table these checks read, before that transaction.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "vouchers/voucher_kind.hpp"

namespace qorvan::vouchers {

struct VoucherPayLineWrite {
  std::optional<int64_t> id;
  int64_t paymentMethodId = 0;
  core::Decimal amount;
  std::optional<int64_t> currencyId, sourceBankAccountId, beneficiaryBankDetailsId, bankCardTypeId, costCenterId;
  std::optional<core::Decimal> exchangeRate;  // not used: the voucher's rate applies
  std::string instrumentRef, chequeNo, chequeDate, notes;
  std::optional<int64_t> sortOrder;  // as sent, 0 and below included
};

struct VoucherAllocLineWrite {
  std::optional<int64_t> id;
  int64_t invoiceId = 0;  // salesInvoiceId or purchaseInvoiceId, as sent
  core::Decimal amount;
  std::string notes;
  std::optional<int64_t> sortOrder;
};

// The body of a create or update; the payee key and the allocation's
// invoice key are the kind's (customerId / vendorId, salesInvoiceId /
// purchaseInvoiceId).
struct VoucherWriteRequest {
  std::string documentNo, externalRef, docDate, notes, status;
  std::optional<int64_t> payeeId, branchId, currencyId, costCenterId, buildingId, departmentId;
  std::optional<core::Decimal> exchangeRate;
  std::vector<VoucherPayLineWrite> payLines;
  std::vector<VoucherAllocLineWrite> allocationLines;
  // Nothing for a body of the wrong shape. Amounts are taken at 6 places.
  static std::optional<VoucherWriteRequest> fromJSON(const VoucherKind& k, const nlohmann::json& j);
};
struct receiptVoucherWriteRequest : VoucherWriteRequest {
  static std::optional<receiptVoucherWriteRequest> fromJSON(const nlohmann::json& j);
};
struct paymentVoucherWriteRequest : VoucherWriteRequest {
  static std::optional<paymentVoucherWriteRequest> fromJSON(const nlohmann::json& j);
};

struct VoucherPayLineComputed {
  VoucherPayLineWrite write;
  std::string paymentMethodTxt, paymentMethodType;  // the type as stored
  std::optional<int64_t> currencyID;
  core::Decimal exchangeRate = core::Decimal::from_int(1), baseAmount;
  std::optional<int64_t> sourceBankAccountID;
  std::string sourceBankAccountName, sourceBankAccountNumber, sourceBankAccountIban, sourceBankAccountFormType;
  std::optional<int64_t> bankID;
  std::string bankTxt, bankSwift, bankRouting;
  std::optional<int64_t> beneficiaryBankDetailsID;
  std::string beneficiaryAccountName, beneficiaryAccountNumber, beneficiaryIban, beneficiarySwift, beneficiaryRouting;
  std::optional<int64_t> bankCardTypeID;
  std::string bankCardTypeTxt;
  core::Decimal commPercent, fixedFee, taxPercent, commissionAmount, commissionTaxAmount;
  std::optional<int64_t> sourceGlAccountCardID, commissionGlAccountCardID, commissionTaxGlAccountCardID, costCenterID;
  std::optional<core::CivilTime> chequeDate;
  int64_t sortOrder = 0;
};

struct VoucherAllocLineComputed {
  VoucherAllocLineWrite write;
  std::string invoiceDocumentNo;
  std::optional<core::CivilTime> invoiceDate;
  core::Decimal invoiceTotal, returnedTotal, alreadyPaid, openBalance;
  int64_t sortOrder = 0;
};

// receiptVoucherNorm / paymentVoucherNorm: payee is the customer of a
// receipt and the vendor of a payment; bankTotal is the receipt's
// bankInTotal (amounts less commissions) or the payment's bankOutTotal
// (amounts plus commissions).
struct VoucherNorm {
  std::string documentNo, externalRef;
  core::CivilTime docDate;
  int64_t payeeID = 0;
  std::string payeeTxt, payeeAddress;
  std::optional<int64_t> payeeAccountCardID;
  int64_t branchID = 0, currencyID = 0;
  core::Decimal exchangeRate = core::Decimal::from_int(1);
  std::optional<int64_t> costCenterID, buildingID, departmentID;
  std::string status = "Draft", notes;
  core::Decimal paymentTotal, allocationTotal, commissionTotal, commissionTaxTotal, bankTotal, basePaymentTotal;
  std::vector<VoucherPayLineComputed> payLines;
  std::vector<VoucherAllocLineComputed> allocLines;
};
using receiptVoucherNorm = VoucherNorm;
using paymentVoucherNorm = VoucherNorm;

// One pay line (index from 0) against the voucher's branch, currency, cost
// centre and rate; the first failing rule is thrown as its code.
VoucherPayLineComputed normalizeVoucherPayLine(const core::Context& ctx, db::Tx& tx, size_t index, int64_t branchID,
                                               int64_t currencyID, std::optional<int64_t> costCenterID,
                                               core::Decimal exchangeRate, const VoucherPayLineWrite& line);
inline VoucherPayLineComputed normalizeReceiptVoucherPayLine(const core::Context& ctx, db::Tx& tx, size_t index,
                                                             int64_t branchID, int64_t currencyID,
                                                             std::optional<int64_t> costCenterID,
                                                             core::Decimal exchangeRate,
                                                             const VoucherPayLineWrite& line) {
  return normalizeVoucherPayLine(ctx, tx, index, branchID, currencyID, costCenterID, exchangeRate, line);
}
inline VoucherPayLineComputed normalizePaymentVoucherPayLine(const core::Context& ctx, db::Tx& tx, size_t index,
                                                             int64_t branchID, int64_t currencyID,
                                                             std::optional<int64_t> costCenterID,
                                                             core::Decimal exchangeRate,
                                                             const VoucherPayLineWrite& line) {
  return normalizeVoucherPayLine(ctx, tx, index, branchID, currencyID, costCenterID, exchangeRate, line);
}

// One allocation (position from 0) against the payee's posted invoices,
// the voucher being updated (0 on create) left out of the paid sums; a
// currency of 0 tests none.
VoucherAllocLineComputed normalizeVoucherAllocLine(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                                   const VoucherAllocLineWrite& line, size_t position, int64_t payeeID,
                                                   int64_t excludeVoucherID, int64_t currencyID);
VoucherAllocLineComputed normalizeReceiptVoucherAllocLine(const core::Context& ctx, db::Tx& tx,
                                                          const VoucherAllocLineWrite& line, size_t position,
                                                          int64_t customerID, int64_t excludeVoucherID,
                                                          int64_t currencyID);
VoucherAllocLineComputed normalizePaymentVoucherAllocLine(const core::Context& ctx, db::Tx& tx,
                                                          const VoucherAllocLineWrite& line, size_t position,
                                                          int64_t vendorID, int64_t excludeVoucherID,
                                                          int64_t currencyID);

// The whole write: header, pay lines, allocations, the totals, paid against
// allocated and the beneficiaries' party. excludeVoucherID is the voucher's
// own id on update, 0 on create.
VoucherNorm normalizeVoucherWrite(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t excludeVoucherID,
                                  const VoucherWriteRequest& req);
// Its two halves: the header and pay lines (the masters they name), then
// the allocations against the invoices, the totals compared and the
// beneficiaries, so that a write may check the first before the invoices
// it allocates to exist.
VoucherNorm normalizeVoucherHeadWrite(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                      const VoucherWriteRequest& req);
void normalizeVoucherAllocWrite(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t excludeVoucherID,
                                const VoucherWriteRequest& req, VoucherNorm& n);
VoucherNorm normalizeReceiptVoucherWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeVoucherID,
                                         const VoucherWriteRequest& req);
VoucherNorm normalizePaymentVoucherWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeVoucherID,
                                         const VoucherWriteRequest& req);

// The payee of a payment voucher: types 1, 2, 3, 5, 6 ("vendorRequired",
// "invalidVendor").
int64_t validatePaymentVoucherPayee(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// The receipt's twin of the department check (one rule).
std::optional<int64_t> validateReceiptVoucherDepartment(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// Each line's beneficiary bank detail must belong to the payee:
// "invalidBeneficiary", else the kind's mismatch code.
void assertBeneficiariesBelongToPayee(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t payeeID,
                                      const std::vector<VoucherPayLineComputed>& lines);

}  // namespace qorvan::vouchers

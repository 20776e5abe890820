/*
 * Turns a JSON body into a voucher write request, then checks that request against the database
 * and fills a VoucherNorm with ids, payee details and totals. Parsing reports a malformed body as
 * an empty optional, while a broken business rule leaves through fail with its own code. The
 * header and pay lines are normalised before the allocations, because the allocation step needs
 * the payee, currency and payment total they produce. Receipts and payments share this path, and
 * VoucherKind supplies the keys, codes and signs that differ.
 */
#include <fmt/format.h>

#include <set>
#include <string>

#include "handler/reference_checks.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "org/branches.hpp"
#include "masters/records.hpp"
#include "purchases/documents.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/invoice_normalize.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "banking/tender/bank_masters.hpp"
#include "vouchers/voucher_norm.hpp"
#include "handler/states.hpp"

namespace qorvan::vouchers {
namespace {

using core::Decimal;
using handler::fail;
using handler::readInt;
using handler::readText;

// Catches the core::Error of handler::readDecimal, so a number out of range refuses the body in
// the same way as a field of the wrong type. Exceptions of other types still pass through.
bool readDecimal(const nlohmann::json& j, const char* key, std::optional<Decimal>& out) {
  try {
    return handler::readDecimal(j, key, out);
  } catch (const core::Error&) {
    return false;  // beyond what DECIMAL(18,6) holds
  }
}

// When the read succeeds without a value, out keeps what it held before, so a line without an
// amount keeps its initial one.
bool readAmount(const nlohmann::json& j, const char* key, Decimal& out) {
  std::optional<Decimal> v;
  if (!readDecimal(j, key, v)) return false;
  if (v) out = *v;
  return true;
}

// The chain stops at the first field that cannot be read, leaving the later ones unset; the line
// is usable only when this returns true.
bool readPayLine(const nlohmann::json& j, VoucherPayLineWrite& l) {
  if (!j.is_object()) return false;
  std::optional<int64_t> method;
  const bool ok =
      readInt(j, "id", l.id) && readInt(j, "paymentMethodId", method) && readAmount(j, "amount", l.amount) &&
      readInt(j, "currencyId", l.currencyId) && readDecimal(j, "exchangeRate", l.exchangeRate) &&
      readInt(j, "sourceBankAccountId", l.sourceBankAccountId) &&
      readInt(j, "beneficiaryBankDetailsId", l.beneficiaryBankDetailsId) &&
      readInt(j, "bankCardTypeId", l.bankCardTypeId) && readInt(j, "costCenterId", l.costCenterId) &&
      readText(j, "instrumentRef", l.instrumentRef) && readText(j, "chequeNo", l.chequeNo) &&
      readText(j, "chequeDate", l.chequeDate) && readText(j, "notes", l.notes) && readInt(j, "sortOrder", l.sortOrder);
  // The line holds a plain id, so a method that was not given becomes 0 here and does not fail the
  // parse.
  l.paymentMethodId = method.value_or(0);
  return ok;
}

// The invoice field has a different JSON key for each kind, so the key is taken from k; an invoice
// that was not given becomes 0.
bool readAllocLine(const VoucherKind& k, const nlohmann::json& j, VoucherAllocLineWrite& l) {
  if (!j.is_object()) return false;
  std::optional<int64_t> invoice;
  const std::string key(k.invoiceKey);
  const bool ok = readInt(j, "id", l.id) && readInt(j, key.c_str(), invoice) && readAmount(j, "amount", l.amount) &&
                  readText(j, "notes", l.notes) && readInt(j, "sortOrder", l.sortOrder);
  l.invoiceId = invoice.value_or(0);
  return ok;
}

// A missing key or a JSON null counts as an empty list and succeeds; whether an empty list is
// allowed is decided later, in the header normalisation. Anything else that is not an array fails,
// and so does the whole list at its first bad element. In that case out still holds the elements
// before it, so the caller has to discard it.
template <typename T, typename F>
bool readList(const nlohmann::json& j, const char* key, std::vector<T>& out, F&& one) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& e : *it) {
    T line;
    if (!one(e, line)) return false;
    out.push_back(std::move(line));
  }
  return true;
}

// Treats zero and negative ids as not given: 0 and -3 become nullopt, 7 stays 7.
std::optional<int64_t> given(const std::optional<int64_t>& v) { return v && *v > 0 ? v : std::nullopt; }

}  // namespace

std::optional<VoucherWriteRequest> VoucherWriteRequest::fromJSON(const VoucherKind& k, const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  VoucherWriteRequest r;
  const std::string payee = k.partyJSON("Id");
  const bool ok = readText(j, "documentNo", r.documentNo) && readText(j, "externalRef", r.externalRef) &&
                  readText(j, "docDate", r.docDate) && readText(j, "notes", r.notes) &&
                  readText(j, "status", r.status) && readInt(j, payee.c_str(), r.payeeId) &&
                  readInt(j, "branchId", r.branchId) && readInt(j, "currencyId", r.currencyId) &&
                  readInt(j, "costCenterId", r.costCenterId) && readInt(j, "buildingId", r.buildingId) &&
                  readInt(j, "departmentId", r.departmentId) && readDecimal(j, "exchangeRate", r.exchangeRate) &&
                  readList(j, "payLines", r.payLines, readPayLine) &&
                  readList(j, "allocationLines", r.allocationLines,
                           [&](const nlohmann::json& e, VoucherAllocLineWrite& l) { return readAllocLine(k, e, l); });
  // One unreadable field drops the whole request, including the lists filled so far, so a partly
  // read body never reaches normalisation.
  if (!ok) return std::nullopt;
  return r;
}

std::optional<receiptVoucherWriteRequest> receiptVoucherWriteRequest::fromJSON(const nlohmann::json& j) {
  auto r = VoucherWriteRequest::fromJSON(kReceiptVoucher, j);
  if (!r) return std::nullopt;
  return receiptVoucherWriteRequest{std::move(*r)};
}

std::optional<paymentVoucherWriteRequest> paymentVoucherWriteRequest::fromJSON(const nlohmann::json& j) {
  auto r = VoucherWriteRequest::fromJSON(kPaymentVoucher, j);
  if (!r) return std::nullopt;
  return paymentVoucherWriteRequest{std::move(*r)};
}

// Returns the id of a live account that may be paid. An absent or non-positive id gives
// "vendorRequired"; one that is too large, unknown, deleted or of another account type gives
// "invalidVendor".
int64_t validatePaymentVoucherPayee(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!given(id)) fail("vendorRequired");
  if (*id > INT32_MAX) fail("invalidVendor");
  // An aggregate without GROUP BY returns a row even when nothing matches, so an unknown id shows
  // as count 0 and type -1. A live account whose type is null also yields -1 and is refused below.
  // IS DISTINCT FROM TRUE keeps rows whose deleted flag is null.
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*), COALESCE(MAX(\"accountType\"), -1) FROM \"account\" "
                        "WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                        {*id});
  const int64_t n = r ? r->get_int64(0) : 0;
  const int64_t t = r ? r->get_int64(1) : -1;
  if (n == 0 || !(t == 1 || t == 2 || t == 3 || t == 5 || t == 6)) fail("invalidVendor");
  return *id;
}

std::optional<int64_t> validateReceiptVoucherDepartment(const core::Context& ctx, db::Tx& tx,
                                                        std::optional<int64_t> id) {
  return org::validateDepartmentReference(ctx, tx, id);
}

// Lines that name no beneficiary are passed over. For the others, the bank details must be live
// and belong to the voucher's payee; otherwise the first offending line ends the check.
void assertBeneficiariesBelongToPayee(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t payeeID,
                                      const std::vector<VoucherPayLineComputed>& lines) {
  for (const auto& l : lines) {
    const auto id = given(l.beneficiaryBankDetailsID);
    if (!id) continue;
    std::optional<int64_t> party;
    try {
      auto r =
          tx.query_row(ctx,
                       "SELECT \"accountBankDetailsAccountId\" FROM \"accountBankDetails\" "
                       "WHERE \"accountBankDetailsId\" = ? AND \"accountBankDetailsIsDeleted\" IS DISTINCT FROM TRUE",
                       {*id});
      if (r) party = r->opt_int64(0);
    } catch (const std::exception&) {
      // Only a cancelled or expired context passes the failure up. With any other failure party
      // stays empty, and the line is refused as "invalidBeneficiary" below.
      if (!ctx.err().empty()) throw;
    }
    if (!party) fail("invalidBeneficiary");
    if (*party != payeeID) fail(k.beneficiaryMismatch);
  }
}

// Fills everything in the VoucherNorm except the allocations, their total and the status. The
// checks run in a fixed order and the first failure ends the call, so moving one changes which
// code a request with several mistakes receives.
VoucherNorm normalizeVoucherHeadWrite(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                      const VoucherWriteRequest& req) {
  VoucherNorm n;
  n.documentNo = core::text::trimmed(req.documentNo);
  n.externalRef = core::text::trimmed(req.externalRef);
  n.notes = core::text::trimmed(req.notes);
  std::string status = core::text::trimmed(req.status);
  if (status.empty()) status = states::document::kDraft;
  // Posting and cancelling have endpoints of their own, so asking for either status here gets a
  // code that says so; a blank status counts as a draft, and any other text is invalid.
  if (status == states::document::kPosted || status == "Cancelled") fail("usePostOrCancelEndpoint");
  if (status != states::document::kDraft) fail("invalidStatus");
  n.docDate = purchases::readDate(core::text::trimmed(req.docDate), "invalidDate").value_or(purchases::nowCivil());

  if (!given(req.payeeId)) fail(k.partyRequired);
  n.payeeID = k.paysOut ? validatePaymentVoucherPayee(ctx, tx, req.payeeId)
                        : sales::validateSalesCustomer(ctx, tx, req.payeeId);
  // The payee's name and address are copied into the norm as they stand now. This query looks for
  // a live row again, so a payee that has none is refused here as well.
  auto payee = tx.query_row(ctx,
                            "SELECT COALESCE(\"accountTxt\", ''), COALESCE(\"accountAddress\", ''), "
                            "\"accountAccountCardId\" FROM \"account\" WHERE \"accountId\" = ? "
                            "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                            {n.payeeID});
  if (!payee) fail(k.invalidParty);
  n.payeeTxt = payee->get_string(0);
  n.payeeAddress = payee->get_string(1);
  n.payeeAccountCardID = given(payee->opt_int64(2));

  if (!given(req.branchId)) fail("branchRequired");
  // The dereference relies on the check above: the id passed in is present and positive.
  n.branchID = *handler::validateBranchRef(ctx, tx, req.branchId);
  if (!given(req.currencyId)) fail("currencyRequired");
  n.currencyID = *org::validateBranchCurrency(ctx, tx, req.currencyId);
  if (req.exchangeRate) n.exchangeRate = *req.exchangeRate;
  // Covers both a typed rate and the one VoucherNorm starts with when the request has none; zero
  // and negative rates are refused.
  if (!(n.exchangeRate > Decimal())) fail("invalidExchangeRate");
  n.costCenterID = stock::validateWarehouseCostCenter(ctx, tx, req.costCenterId);
  n.buildingID = org::validateBuildingReference(ctx, tx, req.buildingId);
  n.departmentID = org::validateDepartmentReference(ctx, tx, req.departmentId);

  if (req.payLines.empty()) fail("payLinesRequired");
  // The allocations are normalised later, but an empty list is refused here, before any pay line
  // is worked through.
  if (req.allocationLines.empty()) fail("allocLinesRequired");
  // Pay lines receive the header's branch, currency, cost centre and rate, so those must be
  // settled before this loop.
  for (size_t i = 0; i < req.payLines.size(); ++i) {
    VoucherPayLineComputed p =
        normalizeVoucherPayLine(ctx, tx, i, n.branchID, n.currencyID, n.costCenterID, n.exchangeRate, req.payLines[i]);
    n.paymentTotal += p.write.amount;
    n.commissionTotal += p.commissionAmount;
    n.commissionTaxTotal += p.commissionTaxAmount;
    const Decimal fees = p.commissionAmount + p.commissionTaxAmount;
    // Fees add to what leaves the bank on a payment and reduce what reaches it on a receipt. With
    // an amount of 100, commission 2 and tax 0.30, a payment counts 102.30 and a receipt 97.70.
    n.bankTotal += k.paysOut ? p.write.amount + fees : p.write.amount - fees;
    n.basePaymentTotal += p.baseAmount;
    n.payLines.push_back(std::move(p));
  }
  return n;
}

// Expects n as normalizeVoucherHeadWrite left it. excludeVoucherID is the voucher being edited, or
// 0 when a new one is created.
void normalizeVoucherAllocWrite(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t excludeVoucherID,
                                const VoucherWriteRequest& req, VoucherNorm& n) {
  std::set<int64_t> seen;
  for (size_t i = 0; i < req.allocationLines.size(); ++i) {
    VoucherAllocLineComputed a =
        normalizeVoucherAllocLine(ctx, tx, k, req.allocationLines[i], i, n.payeeID, excludeVoucherID, n.currencyID);
    // An invoice may appear once per voucher: a second line for invoice 7 is refused, not merged
    // with the first.
    if (!seen.insert(a.write.invoiceId).second) fail("duplicateInvoiceAllocation");
    n.allocationTotal += a.write.amount;
    n.allocLines.push_back(std::move(a));
  }
  // Both totals are complete only at this point. Pay lines of 60 and 40 match allocations
  // totalling 100, while allocations totalling 90 are refused.
  if (!moneyEqual6(n.paymentTotal, n.allocationTotal)) fail("paymentAllocationMismatch");
  assertBeneficiariesBelongToPayee(ctx, tx, k, n.payeeID, n.payLines);
  n.status = states::document::kDraft;
}

VoucherNorm normalizeVoucherWrite(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t excludeVoucherID,
                                  const VoucherWriteRequest& req) {
  VoucherNorm n = normalizeVoucherHeadWrite(ctx, tx, k, req);
  normalizeVoucherAllocWrite(ctx, tx, k, excludeVoucherID, req, n);
  return n;
}

VoucherNorm normalizeReceiptVoucherWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeVoucherID,
                                         const VoucherWriteRequest& req) {
  return normalizeVoucherWrite(ctx, tx, kReceiptVoucher, excludeVoucherID, req);
}

VoucherNorm normalizePaymentVoucherWrite(const core::Context& ctx, db::Tx& tx, int64_t excludeVoucherID,
                                         const VoucherWriteRequest& req) {
  return normalizeVoucherWrite(ctx, tx, kPaymentVoucher, excludeVoucherID, req);
}

}  // namespace qorvan::vouchers

/*
 * Takes a payment on one sales installment and answers with the receipt it produced. The body is
 * parsed and checked before any database work; then, under a lock on the installment, the row is
 * read, the payment is tested against it, a receipt is posted and the row's paid amount and status
 * are written. Receipt and row update are separate steps, not one transaction, so their order
 * matters: the row must not show money for which no receipt exists.
 */
#include "vouchers/installment_pay.hpp"
#include "vouchers/posted_receipts.hpp"

#include <fmt/format.h>

#include <optional>

#include "banking/payment_method_schema.hpp"
#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/apierr.hpp"
#include "core/error.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "core/json_body.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "handler/request_input.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/delivery_records.hpp"
#include "sales/installments.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"
#include "masters/codes.hpp"
#include "vouchers/codes.hpp"

namespace qorvan::vouchers {
namespace {

using core::Decimal;
using handler::fail;

struct PayRequest {
  std::optional<Decimal> paidAmount;
  std::string payNote;
  std::optional<int64_t> paymentMethodId;
  banking::operationalPayCollectDetails details;

  // Gives nothing for a body that is not an object, for an unreadable amount and for any field
  // whose reading throws; the handler answers all of these as invalidBody.
  static std::optional<PayRequest> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
      PayRequest r;
      // An amount left unset is not refused here. It counts as zero in the handler and is answered
      // as invalidAmount.
      if (!handler::readDecimal(j, "paidAmount", r.paidAmount)) return std::nullopt;
      r.payNote = handler::bodyText(j, "payNote");
      r.paymentMethodId = handler::bodyIntCut(j, "paymentMethodId");
      r.details.sourceBankAccountId = handler::bodyIntCut(j, "sourceBankAccountId");
      r.details.bankCardTypeId = handler::bodyIntCut(j, "bankCardTypeId");
      r.details.beneficiaryBankDetailsId = handler::bodyIntCut(j, "beneficiaryBankDetailsId");
      r.details.instrumentRef = handler::bodyText(j, "instrumentRef");
      r.details.chequeNo = handler::bodyText(j, "chequeNo");
      r.details.chequeDate = handler::bodyText(j, "chequeDate");
      r.details.walletCode = handler::bodyText(j, "walletCode");
      return r;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

struct PartRead {
  int64_t invoiceID = 0, customerID = 0, currencyID = 0;
  Decimal amount, paid, exchangeRate;
  std::string status, invoiceStatus;
};

// Finds nothing when the installment or its invoice is missing or deleted, so the caller cannot
// tell these cases apart.
std::optional<PartRead> readPart(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  auto row = db->query_row(
      ctx,
      "SELECT i.\"salesInstallmentSalesInvoiceId\", COALESCE(s.\"salesInvoiceCustomerId\", 0), "
      "COALESCE(i.\"salesInstallmentAmount\", 0), COALESCE(i.\"salesInstallmentPaidAmount\", 0), "
      "COALESCE(i.\"salesInstallmentStatus\", 'Open'), COALESCE(s.\"salesInvoiceStatus\", ''), "
      "COALESCE(s.\"salesInvoiceCurrencyId\", 0), COALESCE(s.\"salesInvoiceExchangeRate\", 1) "
      "FROM \"salesInstallment\" i JOIN \"salesInvoice\" s ON s.\"salesInvoiceId\" = "
      "i.\"salesInstallmentSalesInvoiceId\" WHERE i.\"salesInstallmentId\" = ? AND i.\"salesInstallmentIsDeleted\" "
      "IS DISTINCT FROM TRUE AND s.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
      {id});
  if (!row) return std::nullopt;
  // The values follow the order of the members, not of the SELECT: the currency, column 6, stands
  // third, and the rate, column 7, comes after the paid amount. A new column or member must be
  // fitted into both orders.
  PartRead p{row->get_int64(0),   row->get_int64(1),   row->get_int64(6),  row->get_decimal(2),
             row->get_decimal(3), row->get_decimal(7), row->get_string(4), row->get_string(5)};
  // A missing rate is already 1 from the query; a stored zero or negative one is treated the same,
  // so the receipt gets a positive rate.
  if (p.exchangeRate <= Decimal()) p.exchangeRate = Decimal::from_int(1);
  return p;
}

// Compares byte by byte, which is enough for the English status words it is used on.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

void PaySalesInstallment(http::Ctx& c) {
  const auto parsed = core::text::parse_int64(c.param("id"));
  if (!parsed || *parsed < 1) fail("invalidId");
  const int64_t id = *parsed;
  std::optional<PayRequest> req;
  if (auto j = core::parseJsonBody(c.req().body)) req = PayRequest::fromJSON(*j);
  if (!req) fail("invalidBody");
  // Rounded before the test, so an amount that rounds to zero is refused, and the same rounded
  // value is used for the receipt, the new total and the answer.
  const Decimal d = reception::roundCents(req->paidAmount.value_or(Decimal()));
  if (d <= Decimal()) fail("invalidAmount");

  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(sales::ensureSalesInstallmentSchema);
  // A failure to prepare the payment method tables does not stop the payment; only an ended
  // context does.
  try {
    w.ensure(banking::ensurePaymentMethodSchema);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
  }

  // From reading the part to its update, so two payments of one part queue
  // and the second sees the first's paid amount.
  const db::DatabaseLock held(w.ctx(), w.db(), "salesInstallment", id);
  const std::optional<PartRead> part = readPart(w.ctx(), w.db(), id);
  if (!part) throw core::Error::refusal(codes::kNotFound);
  if (!equalsNoCase(part->invoiceStatus, "Posted")) fail("invalidSalesInvoice");
  if (part->customerID <= 0) fail("customerRequired");
  // Either sign is enough: the status word, or a paid amount that already covers the installment
  // although the status still says Open.
  if (equalsNoCase(part->status, "Paid") || part->amount <= part->paid) fail("alreadyPaid");
  // Part payments are accepted, overpayments are not. With an amount of 100 and 60 paid, 40 passes
  // and 40.01 is refused.
  if (d > reception::roundCents(part->amount - part->paid)) fail("invalidPartialAmount");
  // Tested after the installment's state, so a settled one answers alreadyPaid even when no method
  // was sent.
  if (req->paymentMethodId.value_or(0) <= 0) fail("paymentMethodRequired");

  const int64_t user = w.user().ID;
  std::pair<int64_t, std::string> receipt;
  try {
    std::string note = core::text::trimToVarchar222(req->payNote);
    // A blank note is replaced by one that carries the invoice's id, not the installment's.
    if (note.empty()) note = fmt::format("Sales installment SI#{}", part->invoiceID);
    receipt = createPostedReceipt(w.ctx(), w.db(),
                                  {.branchID = w.branch(),
                                   .userID = user,
                                   .customerID = part->customerID,
                                   .invoiceID = part->invoiceID,
                                   .paymentMethodID = *req->paymentMethodId,
                                   .details = req->details,
                                   .amount = d,
                                   .notes = note,
                                   .currency = {part->currencyID, part->exchangeRate}});
  } catch (const std::exception& e) {
    // A timeout or cancellation is not the client's mistake, so it leaves unchanged instead of
    // becoming a 400.
    if (!w.ctx().err().empty()) throw;
    // Every failure of the receipt is the client's 400, in its client code.
    throw core::Error::refusal(400, core::apierr::ClientMessage(&e));
  }

  // With an amount of 100 and 60 paid, a payment of 25 gives 85 and stays Open; 40 gives 100 and
  // becomes Paid.
  const Decimal p = reception::roundCents(part->paid + d);
  const bool open = part->amount > p;
  // Capped at the installment's amount, because the rounded total can come out slightly above an
  // amount with finer decimals.
  const Decimal paid = open ? p : part->amount;
  const char* status = open ? "Open" : "Paid";
  try {
    // Writes the new total itself, not an increase. That is right only because the lock has been
    // held since the row was read.
    w.db()->exec(w.ctx(),
                 "UPDATE \"salesInstallment\" SET \"salesInstallmentPaidAmount\" = ?, \"salesInstallmentStatus\" = ?, "
                 "\"salesInstallmentUserId\" = ?, \"salesInstallmentDateTime\" = CURRENT_TIMESTAMP "
                 "WHERE \"salesInstallmentId\" = ?",
                 {paid, status, user, id});
  } catch (const std::exception& e) {
    // The receipt stays posted; the part is left as it was.
    core::log_error("salesInstallment {}: receipt {} posted, part not updated: {}", id, receipt.second, e.what());
    throw core::Error::coded(codes::kCollectSyncFailed);
  }
  // Amounts become doubles only here, for the JSON; all arithmetic and the stored value stay
  // decimal.
  nlohmann::ordered_json out = {{"status", "ok"},
                                {"receiptVoucherId", receipt.first},
                                {"receiptDocumentNo", receipt.second},
                                {"paidAmount", d.to_double()},
                                {"installmentStatus", status},
                                {"installmentPaid", paid.to_double()}};
  c.json_text(200, out.dump());
}

}  // namespace qorvan::vouchers

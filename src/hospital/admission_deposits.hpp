#pragma once
// Admission deposits: money a patient pays ahead, kept as a "Held" row of
// the admission's episode. Collecting it posts a deposit invoice on credit
// and a receipt that pays it; when the collection fails, the documents
// already written and the deposit are withdrawn in one transaction.
// Applying a deposit writes its negative charge line into the episode once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "banking/pay_collect.hpp"
#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

struct DepositCollection {
  int64_t patientID = 0, paymentMethodID = 0, depositID = 0, userID = 0, branchID = 0;
  std::string notes;  // the request's notes, raw
  banking::operationalPayCollectDetails details;
  core::Decimal amount;
  core::CivilTime recordedAt;  // written on the deposit with its documents' ids
};
struct CollectedDeposit {
  int64_t salesInvoiceID = 0, receiptVoucherID = 0;
  std::string receiptDocumentNo;
};

// Posts the deposit invoice and then its receipt, which records both on the
// deposit in its own transaction. A failure is thrown; the ids of what was
// already written come back in written, for the undo.
CollectedDeposit createPostedAdmissionDepositReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     const DepositCollection& d, CollectedDeposit& written);

// In one transaction: the invoice and the receipts allocated to it (and the
// receipt named) "Cancelled" and deleted with their journal entries, and the
// deposit with its charge lines withdrawn. Its own failure is logged with
// the documents' ids.
void compensateAbandonedDepositReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                                       int64_t depositID, int64_t salesInvoiceID, int64_t receiptVoucherID);

// GET /admission-deposits
void ListAdmissionDeposits(http::Ctx& c);
// POST /admission-deposits
void CreateAdmissionDeposit(http::Ctx& c);
// POST /admission-deposits/:id/apply
void ApplyAdmissionDeposit(http::Ctx& c);

namespace testing {
// Called with the posted deposit invoice's id before the receipt is made; a
// throw fails the collection there. Unset by nullptr.
void setDepositReceiptFault(std::function<void(int64_t salesInvoiceID)> fn);
}  // namespace testing

}  // namespace qorvan::hospital

#pragma once
// A booking's money documents: its posted credit invoice (and the delta
// invoice of an extension), the posted receipts against them, the open
// balance receipts may still take, the move of a booking to another invoice
// and the retried transaction of the booking's own fields. Each document is
// saved and posted in a transaction of its own, or (the ...Tx forms) in the
// caller's.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "banking/pay_collect.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "http/request.hpp"
#include "reception/server/booking_row.hpp"
#include "sales/invoice_records.hpp"
#include "sales/invoice_request.hpp"
#include "vouchers/posted_receipts.hpp"

namespace qorvan::handler {
class Work;
}

namespace qorvan::reception {

// What a money write reads and writes besides the booking tables: payment
// methods (their failure passed over), invoices with their posting, receipts.
void ensureMoneyWrites(const handler::Work& w);

// Who bills: the session's branch and user, and the method and cash box the
// money is taken through, when any (they steer the documents' currency).
struct BillingActor {
  int64_t branchID = 0, userID = 0;
  int64_t paymentMethodID = 0, bankAccountID = 0;
};

// The invoice lines of a booking billed at total with discount: its service
// lines with their shares of the discount (or the header's service alone),
// then the stay's room charge; before tax they come to a sum to 2 places,
// as the booking's total shown. Pure.
std::vector<sales::SalesInvoiceLineWrite> receptionInvoiceLines(const ReceptionBookingRow& b, core::Decimal total,
                                                                core::Decimal discount);

// The booking's invoice ("Reception", "Immediate") checked and computed,
// nothing written: its currency is the document currency of the branch and
// what pays it, and its one credit pay line carries what its lines come to,
// tax included, which is the invoice's total.
sales::SalesInvoiceNorm prepareReceptionSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     const BillingActor& by, core::Decimal total,
                                                     core::Decimal discount, const ReceptionBookingRow& booking);
// "currencyMismatch" when the method or cash box the money is taken through
// keeps another currency than the booking's documents take: asked before
// the first document of a collection that takes money is written.
// currency is the booking's document currency when already picked (0: it
// is picked here).
void requireReceptionPayCurrency(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const BillingActor& by, int64_t currency = 0);
// Saves the prepared invoice and posts it; its id. A failed post is thrown
// and leaves the invoice a Draft. The caller has ensured the invoice and
// post schemas.
int64_t writePostedReceptionSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                         const BillingActor& by, const sales::SalesInvoiceNorm& n);
// The same in the caller's lock time-out transaction, under the turn of
// sales::salesInvoiceNumbering(n.documentNo) taken before it began; a
// failed post is thrown and the caller's rollback leaves no draft.
int64_t writePostedReceptionSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, const BillingActor& by,
                                           const sales::SalesInvoiceNorm& n);
// An invoice of amount for the booking's last service alone: prepared, and
// saved and posted.
sales::SalesInvoiceNorm prepareReceptionDeltaSalesInvoice(const core::Context& ctx,
                                                          const std::shared_ptr<db::Database>& db,
                                                          const BillingActor& by, core::Decimal amount,
                                                          const ReceptionBookingRow& booking);
int64_t createPostedReceptionDeltaSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                               const BillingActor& by, core::Decimal amount,
                                               const ReceptionBookingRow& booking);

// What receipts may still take on a posted invoice: credit total less posted
// returns and receipts, never below 0; 0 for an id at or below 0.
core::Decimal salesInvoiceReceiptOpenBalance(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t invoiceID);
// The live booking billed from now on by the invoice, in tx.
void retargetReceptionBookingSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t invoiceID,
                                            int64_t userID);

struct ReceptionReceipt {
  int64_t id = 0;
  std::string documentNo;
};
// A posted receipt of amount against the invoice, in the invoice's currency
// at its rate; none for an amount at or below 1e-9.
ReceptionReceipt createPostedReceptionReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              const BillingActor& by, int64_t invoiceID, int64_t paymentMethodID,
                                              const banking::operationalPayCollectDetails& details, core::Decimal amount,
                                              core::Decimal cashTendered, const ReceptionBookingRow& booking);
// The currency a receipt against the invoice takes: the invoice's at its
// rate, read in q or from the prepared invoice (none for no id).
vouchers::ReceiptCurrency salesInvoiceReceiptCurrency(const core::Context& ctx, const db::Querier& q, int64_t invoiceID);
vouchers::ReceiptCurrency salesInvoiceReceiptCurrency(const sales::SalesInvoiceNorm& n);
// The same receipt in two steps, for a collection's one transaction: read
// and checked before the turns (nothing for an amount at or below 1e-9),
// then allocated to the invoice (which may be the transaction's own),
// saved and posted in the caller's lock time-out transaction, under the
// turn of vouchers::postedReceiptNumbering. A failed post is thrown and
// the caller's rollback leaves no draft.
std::optional<vouchers::PreparedReceipt> prepareReceptionReceipt(
    const core::Context& ctx, const std::shared_ptr<db::Database>& db, const BillingActor& by, int64_t paymentMethodID,
    const banking::operationalPayCollectDetails& details, core::Decimal amount, core::Decimal cashTendered,
    const ReceptionBookingRow& booking, const vouchers::ReceiptCurrency& currency);
ReceptionReceipt createPostedReceptionReceiptTx(const core::Context& ctx, db::Tx& tx,
                                                const std::optional<vouchers::PreparedReceipt>& receipt,
                                                int64_t invoiceID);

// The answer when a receipt stands but the booking's amounts could not be
// written: 500 "collectSyncFailed" naming the receipt.
void replyCollectSyncFailed(http::Ctx& c, const ReceptionReceipt& receipt);

// Up to attempts transactions (at least one), back to back, until fn and
// the commit succeed; the last failure is thrown.
void retryReceptionTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int attempts,
                      const std::function<void(db::Tx&)>& fn);

}  // namespace qorvan::reception

namespace qorvan::reception {

// The channel fields of a pay body (the receipt's pay line); a member of
// the wrong type throws.
banking::operationalPayCollectDetails readPayChannel(const nlohmann::json& body);

}  // namespace qorvan::reception

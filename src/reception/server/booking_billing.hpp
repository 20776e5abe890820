#pragma once
// A booking's money documents: its posted credit invoice (and the delta
// invoice of an extension), the posted receipts against them, the open
// balance receipts may still take, the move of a booking to another invoice
// and the retried transaction of the booking's own fields. Each document is
// committed and posted in a transaction of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "banking/pay_collect.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "reception/server/booking_row.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::handler {
class Work;
}

namespace qorvan::reception {

// What a money write reads and writes besides the booking tables: payment
// methods (their failure passed over), invoices with their posting, receipts.
void ensureMoneyWrites(const handler::Work& w);

// Who bills: the session's branch and user.
struct BillingActor {
  int64_t branchID = 0, userID = 0;
};

// The invoice lines of a booking billed at total with discount: its service
// lines with their shares of the discount (or the header's service alone),
// then the stay's room charge. Pure.
std::vector<sales::SalesInvoiceLineWrite> receptionInvoiceLines(const ReceptionBookingRow& b, core::Decimal total,
                                                               core::Decimal discount);

// Saves the booking's invoice ("Reception", "Immediate", one credit pay line
// of total) and posts it; its id. A failed post is thrown and leaves the
// invoice a Draft. The caller has ensured the invoice and post schemas.
int64_t createPostedReceptionSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          const BillingActor& by, core::Decimal total, core::Decimal discount,
                                          const ReceptionBookingRow& booking);
// An invoice of amount for the booking's last service alone.
int64_t createPostedReceptionDeltaSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                               const BillingActor& by, core::Decimal amount,
                                               const ReceptionBookingRow& booking);

// What receipts may still take on a posted invoice: credit total less posted
// returns and receipts, never below 0; 0 for an id at or below 0.
core::Decimal salesInvoiceReceiptOpenBalance(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t invoiceID);
// Writes the new invoice to the live booking that has none (invoice,
// discount, remaining = total, nothing paid); "bookingAlreadyLinked" when
// it has one.
void linkReceptionBookingSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t bookingID, int64_t invoiceID, int64_t userID, core::Decimal total,
                                      core::Decimal discount);
void retargetReceptionBookingSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          int64_t bookingID, int64_t invoiceID, int64_t userID);

struct ReceptionReceipt {
  int64_t id = 0;
  std::string documentNo;
};
// A posted receipt of amount against the invoice in the default currency;
// none for an amount at or below 1e-9.
ReceptionReceipt createPostedReceptionReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              const BillingActor& by, int64_t invoiceID, int64_t paymentMethodID,
                                              const banking::operationalPayCollectDetails& details,
                                              core::Decimal amount, core::Decimal cashTendered,
                                              const ReceptionBookingRow& booking);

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

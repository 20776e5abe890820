#pragma once
// Posting a sales invoice in one transaction: the row lock, the stock issue,
// the journal, the wallets and coupon it spends, the gift cards it sells,
// the e-invoice stage, the delivery record and last the status.
// Other billing paths post through postSalesInvoiceTx inside their own
// transactions; the route runs the pre-post checks first.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::sales {

inline constexpr std::string_view ErrEInvoiceStageRejected = "einvoiceStageRejected";

// The e-invoice stage inside the posting transaction (it may write the
// invoice's e-invoice columns, or throw "einvoiceStageRejected") and the
// remote submission after the commit. Until electronic invoicing plugs its
// own, neither finds a provider and both do nothing.
using SalesInvoiceEInvoiceStage = std::function<void(const core::Context&, db::Tx&, const SalesInvoiceRow&)>;
using SalesInvoiceEInvoiceSubmit =
    std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, int64_t invoiceID)>;
// Plugged per application (an empty function puts the do-nothing one
// back); the post finds them through its context's application
// (handler::appOf), and work outside one runs none.
void setSalesInvoiceEInvoiceStage(handler::App& app, SalesInvoiceEInvoiceStage stage);
void setSalesInvoiceEInvoiceSubmit(handler::App& app, SalesInvoiceEInvoiceSubmit submit);
void applySalesInvoiceEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv);
void remoteSubmitSalesInvoiceEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t invoiceID);

// Whether the table exists, by the system catalogue, else by reading it; an
// error that says neither is thrown.
bool tableExistsTx(const core::Context& ctx, db::Tx& tx, std::string_view table);
// Whether stock postings write movement rows: the table "inventoryMovement"
// exists; a failed check counts as absent.
bool inventoryMovementTableExistsTx(const core::Context& ctx, db::Tx& tx);

// Issues the stock of the invoice's "Item" lines (custody lines move
// nothing) through the consumption engine, in the caller's transaction.
void applySalesInvoiceInventory(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID);

// The pre-post checks run again on the invoice as the transaction reads it
// under its row lock, when that differs from the copy checked before.
using SalesInvoicePostRecheck = std::function<void(const SalesInvoiceRow&)>;

// Posts a "Draft" or "Held" invoice ("Posted" is a no-op, other statuses
// "invalidStatus"). After the row lock the invoice is read again in tx and
// that copy is posted, so a write committed since the caller's read cannot
// leave stock and entry on old lines. The caller rolls back on any throw.
// With posted, the copy read under the lock is handed back once posted
// (left as it was when given was already "Posted").
void postSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID,
                        const SalesInvoicePostRecheck& recheck = {}, SalesInvoiceRow* posted = nullptr);

// Whether the invoice's e-invoice stage keeps it posted: "Submitted" or
// "Valid", trimmed, in any case. Returns and debit notes follow it too.
bool salesInvoiceEInvoiceBlocksUnpost(std::string_view status);

// What a caller checks again on the invoice as the unposting's row lock
// holds it (header, lines and tenders read in tx); it throws to refuse.
using SalesInvoiceUnpostRecheck = std::function<void(const SalesInvoiceRow&)>;

// Takes a "Posted" invoice back to "Draft" in the caller's transaction,
// which it runs with a lock time-out: the row locked and its status read
// again ("notFound"; "invalidStatus" for any status but "Posted"), the
// recheck, then the blockers ("hasReceiptAllocations", "hasSalesReturns",
// "hasSalesDebitNotes", 400) before any write; the newest delivery unless
// under way ("deliveryInProgress"; its database failures answer 400 with
// their text), the stock movements taken back, the entry and installments
// soft-deleted (no installment table is nothing to undo), approval cleared.
// Neither the e-invoice stage nor the wallets are tested here: callers do
// that first (salesInvoiceEInvoiceBlocksUnpost,
// salesInvoiceHasIrreversibleWallet). Lines, tenders, the e-invoice columns
// and the till link stay. No DDL: the caller has ensured the installment,
// delivery and movement tables. db is the session's handle (unused). The
// caller rolls back on any throw.
void unpostPostedSalesInvoiceTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                int64_t id, int64_t userID, const SalesInvoiceUnpostRecheck& recheck = {});

// Draft or Held to Cancelled where the stored status still allows it; false
// when no row changed.
bool cancelSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID);

}  // namespace qorvan::sales

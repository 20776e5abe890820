#pragma once
// Posting a sales return or a sales debit note in one transaction: the
// return's quantity rule and stock back in, the document's journal entry,
// the status, then the e-invoice stage; after the commit the remote
// submission runs in the background.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "sales/credit_docs.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::sales {

// The e-invoice stage inside the posting transaction (it may write the
// document's e-invoice columns) and the remote submission after the commit.
// Until electronic invoicing plugs its own, neither finds a provider and
// both do nothing; an empty function puts the do-nothing one back.
using SalesReturnEInvoiceStage = std::function<void(const core::Context&, db::Tx&, const SalesReturnRow&)>;
using SalesReturnEInvoiceSubmit =
    std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, int64_t returnID)>;
using SalesDebitNoteEInvoiceStage = std::function<void(const core::Context&, db::Tx&, const SalesDebitNoteRow&)>;
using SalesDebitNoteEInvoiceSubmit =
    std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, int64_t debitNoteID)>;

// Plugged per application; the post finds them through its context's
// application (handler::appOf), and work outside one runs none.
void setSalesReturnEInvoiceStage(handler::App& app, SalesReturnEInvoiceStage stage);
void setSalesReturnEInvoiceSubmit(handler::App& app, SalesReturnEInvoiceSubmit submit);
void setSalesDebitNoteEInvoiceStage(handler::App& app, SalesDebitNoteEInvoiceStage stage);
void setSalesDebitNoteEInvoiceSubmit(handler::App& app, SalesDebitNoteEInvoiceSubmit submit);

void applySalesReturnEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const SalesReturnRow& doc);
void applySalesDebitNoteEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const SalesDebitNoteRow& doc);
void remoteSubmitSalesReturnEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t returnID);
void remoteSubmitSalesDebitNoteEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        int64_t debitNoteID);

// Stock back in for each line naming an item, through the consumption
// engine (direction "In", source "salesReturn", note "SR <number>"):
// "warehouseRequired" without the return's warehouse, "invalidQty" for a
// base quantity not above 0.
void applySalesReturnInventory(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesReturnRow& doc);

// Posts the Draft document in tx, which the caller runs with a lock
// time-out: the original invoice's row and then the document's are locked,
// and the document is read again, so posts of one invoice's returns queue
// and a write committed meanwhile cannot leave stock and entry on old
// lines. "notFound", "invalidStatus", "linesRequired", the steps' codes
// (their database failures as 400 refusals), "concurrentModification".
// Answers the posted document; the caller rolls
// back on any throw.
SalesReturnRow postSalesReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);
SalesDebitNoteRow postSalesDebitNoteTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

// A deposit given back: a return of amount against the posted invoice, one
// line of text without an item, normalised, inserted and posted in tx. The
// return's id.
struct AmountReturn {
  int64_t invoiceID = 0, customerID = 0, branchID = 0, userID = 0;
  std::string text;
  core::Decimal amount;
};
int64_t postAmountReturnTx(const core::Context& ctx, db::Tx& tx, const AmountReturn& r);

// What a caller checks again on the document as the unposting's row lock
// holds it (read in tx); it throws to refuse.
using CreditDocUnpostRecheck = std::function<void(const CreditDocRow&)>;

// Takes a "Posted" return or debit note back to "Draft" in the caller's
// transaction, which it runs with a lock time-out: the row locked and its
// status read again ("notFound"; "invalidStatus" for any status but
// "Posted"), the recheck, then the return's stock movements taken back (a
// warehouse may go below zero; none, or no movement table, moves nothing),
// the entry ("JE-SR-<id>" / "JE-SDN-<id>") soft-deleted and the approval
// cleared. Lines, the invoice link and the e-invoice columns stay. The
// caller tests the e-invoice stage first (salesInvoiceEInvoiceBlocksUnpost)
// and rolls back on any throw.
void unpostPostedSalesReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                               const CreditDocUnpostRecheck& recheck = {});
void unpostPostedSalesDebitNoteTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID,
                                  const CreditDocUnpostRecheck& recheck = {});

}  // namespace qorvan::sales

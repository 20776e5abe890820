/*
 * Handles the end of a repair request over HTTP: billing it, billing it again, taking the bill
 * back, turning it down, scoring it and handing it over. Each handler parses its input, ensures
 * its tables, and checks branch and status before it writes. Approve and adjust share one path:
 * the request is locked, billRepairTx posts the invoice, and the handler stores the result on the
 * request. The other four repeat the status condition in their update and refuse when no row
 * changed, so a request moved meanwhile is not overwritten.
 */
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/dbtime.hpp"
#include "db/database_lock.hpp"
#include "db/handle_identity.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "ledger/branch_settings.hpp"
#include "ledger/journal_schema.hpp"
#include "db/error.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "sales/invoice_wallets.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "workshop/server/repair_invoice.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/rules.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "workshop/server/warranty_journal.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"
#include "sales/workshop_marks/states.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// Marked noreturn, so a caller can read the row right after its null check without another branch.
[[noreturn]] void notFound() { throw core::Error::refusal(codes::kNotFound); }

// The money and closing routes answer a bad path id as "notFound".
int64_t closingPathID(const http::Ctx& c) {
  // Text that does not parse and a number below 1 get the same refusal. The handlers call this
  // first, so a bad id never reaches a table.
  const auto v = core::text::parse_int64(core::text::trimmed(c.param("id")));
  if (!v || *v < 1) throw core::Error::refusal(codes::kNotFoundAt400);
  return *v;
}

nlohmann::json closingBody(const http::Ctx& c) {
  // An empty body counts as {}, so the field checks see each field as absent. An array or a plain
  // value is valid JSON but is refused here, since the readers look fields up by name.
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body.empty() ? std::string("{}") : c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kDataError);
  return std::move(*j);
}

struct StatusAndBranch {
  std::string status;
  int64_t branch = 0;
};

// Reads without a lock and outside the write transaction. The status may change before the caller
// writes, so a caller must repeat the status condition in its update, as evaluate and deliver do.
StatusAndBranch liveRequest(const handler::Work& w, int64_t id) {
  // An id the key column cannot hold names no row, so it is answered as not found before it is
  // bound to the query. In the query, a NULL deleted flag counts as live, because IS DISTINCT FROM
  // TRUE also holds for NULL.
  if (!handler::fitsIntegerColumn(id)) notFound();
  auto r = w.db()->query_row(w.ctx(),
                             "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')), "
                             "COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                             "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                             {id});
  if (!r) notFound();
  return {r->get_string(0), r->get_int64(1)};
}

}  // namespace

// Asks about the same kDeliver move that the update in DeliverMaintenanceRequest takes its status
// guard and target status from.
bool maintenanceRequestStatusAllowsDeliver(std::string_view status) {
  return states::repair_request::mayTake(states::repair_request::kDeliver, status);
}

namespace {

// The ticket's own days when above 0, else the branch's setting of 1 to
// 3650 days; 0 for no guarantee.
int64_t guaranteeDays(const core::Context& ctx, db::Tx& tx, int64_t ticketID, int64_t branchID) {
  // The ticket's value wins and has no upper limit: 5000 days on the ticket is returned as it is,
  // while 5000 in the branch setting is out of range and gives 0.
  if (ticketID > 0) {
    // An exception here falls through to the branch setting, and one there gives 0, so a failed
    // read ends in a shorter or absent guarantee and not in an error from this function.
    try {
      auto r =
          tx.query_row(ctx,
                       "SELECT COALESCE(\"maintenanceTicketRepairGuaranteeDays\", 0) FROM \"maintenanceTicket\" WHERE "
                       "\"maintenanceTicketId\" = ?",
                       {ticketID});
      if (r && r->get_int64(0) > 0) return r->get_int64(0);
    } catch (const std::exception&) {
    }
  }
  try {
    const ledger::BranchSettings s = pos::loadPosBranchSettingsMap(ctx, tx, branchID);
    const int64_t d = ledger::posBranchSettingInt(&s, "maintenance.repair.guaranteeDays");
    return d >= 1 && d <= 3650 ? d : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// What one billing produced, for the handler to store on the request. The warranty cost stays zero
// on the lump-sum path, and applied is the part of the deposit that went into the invoice.
struct Billed {
  int64_t invoice = 0, ticket = 0;
  core::Decimal repair, warranty, applied;
};

// The repair invoice of the request, itemized on the ticket's lines or
// lump-sum for the typed amount, and the agent's recovery when due.
Billed billRepairTx(handler::Work& w, db::Tx& tx, int64_t id, int64_t branch, int64_t customer,
                    const std::string& receipt, core::Decimal deposit, core::Decimal typed, int64_t method,
                    const banking::operationalPayCollectDetails& collect) {
  const int64_t uid = w.user().ID;
  Billed b;
  b.ticket = loadMaintenanceTicketIDForRequestTx(w.ctx(), tx, id);
  bool lines = false;
  try {
    // Without a ticket the line lookup is skipped and the repair is billed lump-sum. A lookup that
    // throws leads to the lump-sum form too.
    lines = b.ticket > 0 && ticketHasWorkbenchLinesTx(w.ctx(), tx, b.ticket);
  } catch (const std::exception&) {
    lines = false;
  }
  // Only a starting value: the itemized branch replaces it with the amount its invoice came to, so
  // the typed amount counts only when the ticket has no lines.
  b.repair = typed;
  // The deposit the customer paid and was not given back pays for the
  // repair. An invoice of nothing cannot post: a deposit that covers the
  // whole repair is refunded in part first, as the itemized form asks.
  b.applied = deposit;
  // At a typed amount of 100, a deposit of 100 is refused and one of 99 passes. The first
  // comparison lets a request without a deposit through even at amount 0. The itemized total is
  // not known yet at this point, so this test is for the lump-sum form.
  if (!lines && b.applied.micros() > 0 && b.applied.micros() >= b.repair.micros())
    throw core::Error::refusal(codes::kDepositRefundRequired);
  if (lines) {
    const ItemizedRepairInvoice made = asRule([&] {
      return createPostedMaintenanceRepairSalesInvoiceItemizedTx(w.ctx(), w.db(), tx, b.ticket, branch, customer,
                                                                 receipt, b.applied, method, collect, uid);
    });
    b.invoice = made.invoiceID;
    b.repair = made.repairAmount;
    b.warranty = made.warrantyCost;
  } else {
    b.invoice = asRule([&] {
      return createPostedMaintenanceRepairSalesInvoiceTx(w.ctx(), w.db(), tx, branch, customer, method, receipt,
                                                         b.repair, b.applied, collect, uid);
    });
  }
  try {
    // Runs for both forms, and after the invoice, because the itemized invoice is what yields the
    // warranty cost; a lump-sum bill passes zero.
    tryPostMaintenanceAgentWarrantyJournalOnRepairApproveTx(w.ctx(), w.db(), tx, id, b.ticket, branch, uid, b.warranty,
                                                            receipt);
  } catch (const core::Error& e) {
    // A conflict has to leave unchanged, because writeRerunOnConflict reruns the transaction on
    // it; turned into a refusal it would end the approval. Of the other errors, only the missing
    // account keeps its own code.
    if (db::is_update_conflict(e)) throw;
    // The recovery's refusal (an agent without a card) fails the approval.
    throw core::Error::refusal(500, e.is("journalAccountRequired") ? "journalAccountRequired" : "dataError");
  }
  return b;
}

// The body of an approval or an adjustment.
struct ApproveBody {
  // Absent and zero are kept apart here, but both billing handlers turn an absent amount or method
  // into 0 before billing.
  std::optional<core::Decimal> amount;
  std::optional<int64_t> method;
  banking::operationalPayCollectDetails collect;
};

ApproveBody approveBody(const http::Ctx& c) {
  const nlohmann::json j = closingBody(c);
  ApproveBody b;
  bool ok = handler::readDecimal(j, "repairAmount", b.amount) && handler::readInteger(j, "paymentMethodId", b.method);
  if (ok) {
    if (auto it = j.find("collect"); it != j.end() && !it->is_null()) {
      // The collect part is wrapped under its own key again so that the parser of a whole request
      // write can read it; the other fields of the parsed result are not used. An absent or null
      // collect leaves the default details.
      const auto parsed = MaintenanceRequestWrite::fromJSON(nlohmann::json{{"collect", *it}});
      ok = parsed.has_value();
      if (parsed) b.collect = parsed->collect;
    }
  }
  if (!ok) throw core::Error::refusal(codes::kDataError);
  return b;
}

// What the unposting of a repair invoice writes, before its transaction.
void ensureUnpostTables(const handler::Work& w) {
  w.ensure(sales::ensureSalesInvoiceDeliveryColumns);
  w.ensure(sales::ensureSalesInstallmentSchema);
  w.ensure(stock::ensureInventoryMovementSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
}

// The posted repair invoice may go back to draft: no e-invoice under way,
// no wallet that cannot be given back.
void checkRepairInvoiceUnpostable(const sales::SalesInvoiceRow& inv) {
  // Also handed to unpostPostedSalesInvoiceTx as a callback, so a handler's early check and the
  // one during the unposting apply the same conditions. An invoice blocked for both reasons is
  // reported with the e-invoice code.
  if (sales::salesInvoiceEInvoiceBlocksUnpost(inv.eInvoiceStatus))
    throw core::Error::refusal(codes::kEInvoiceBlocksUnpost);
  if (sales::salesInvoiceHasIrreversibleWallet(inv)) throw core::Error::refusal(codes::kWalletBlocksUnpost);
}

// The live request an approval or an adjustment bills, locked to the end
// of the transaction. Its deposit is what the posted deposit invoice
// collected less what was refunded: the repair invoice takes all of it
// again, since a reopen or an adjustment gives the applied part back.
struct BillingRequest {
  std::string status, receipt;
  // Each is 0 when its column is NULL. The invoice is the repair invoice, not the one for the
  // deposit.
  int64_t customer = 0, branch = 0, invoice = 0;
  core::Decimal deposit;
};

BillingRequest lockBillingRequestTx(const handler::Work& w, db::Tx& tx, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) notFound();
  // The deposit is worked out in the locked read itself: 100 collected with 30 refunded gives 70.
  // Without a linked deposit invoice it is 0, even if the row holds a deposit amount.
  auto r = tx.query_row(
      w.ctx(),
      "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')), "
      "COALESCE(\"maintenanceRequestReceiptNo\", ''), COALESCE(\"maintenanceRequestCustomerId\", 0), "
      "COALESCE(\"maintenanceRequestBranchId\", 0), IIF(COALESCE(\"maintenanceRequestDepositSalesInvoiceId\", 0) "
      "> 0, COALESCE(\"maintenanceRequestDepositAmount\", 0) - "
      "COALESCE(\"maintenanceRequestDepositRefundedAmount\", 0), 0), COALESCE(\"maintenanceRequestRepairSalesInvoiceId\", 0) FROM \"maintenanceRequest\" WHERE "
      "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
      {id});
  if (!r) notFound();
  core::Decimal deposit = r->get_decimal(4);
  // With 40 collected and 50 refunded the column gives -10. That counts as no deposit, so a
  // negative amount is never applied to an invoice.
  if (deposit.micros() < 0) deposit = core::Decimal();
  // The braces fill the struct in the order its fields are declared, not in column order: column
  // 5, the invoice, comes before the deposit from column 4. The three ids share one type, so
  // reordering them in the struct would still compile and mix them up.
  return {r->get_string(0), r->get_string(1), r->get_int64(2), r->get_int64(3), r->get_int64(5), deposit};
}

// Billing holds its transaction's attachment while the invoice pipeline
// reads masters through the shared handle on a second one: as many billings
// at once as the pool has attachments would each wait for a second one that
// never comes free. Billings of one database take turns.
db::DatabaseLock billingTurn(const handler::Work& w) {
  // The key names neither a request nor a branch, so approvals and adjustments of different
  // requests wait for each other too. The lock is returned by value, and the caller's local keeps
  // the turn until it goes out of scope.
  return db::DatabaseLock(w.ctx(), w.db(), "maintenanceBilling", 0);
}

// What billing a request writes through: the request's, the invoices' and
// the journals' tables.
void ensureBillingSchemas(const handler::Work& w) {
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(ensureMaintenanceDepositInvoiceSchemas);
  w.ensure(ledger::ensureJournalSchema);
}

// bill(tx, request) in one lock time-out transaction, rerun on a hand-over,
// from the request's lock to its update, under the turns of billing and of
// the invoice numbers: a second approval waits and then finds the request
// approved.
template <typename Bill>
void billUnderTurns(handler::Work& w, int64_t id, Bill&& bill) {
  // Both locals outlive the write below, reruns included, and are released in reverse order. Code
  // that needs both turns must take them in this same order, or two holders could each wait for
  // the other.
  const db::DatabaseLock turn = billingTurn(w);
  const db::NumberTurn invoiceNumbers(w.ctx(), w.db(), {"salesInvoice"});
  // A rerun enters the lambda from its start, so the request is locked and read again. For that
  // reason bill must not build on anything an earlier run left in captured variables.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) { bill(tx, lockBillingRequestTx(w, tx, id)); });
}

}  // namespace

// The path id and the body are refused before any table work. Branch, status and amount are
// checked once the row is locked, so the decision is made on the same state that is then billed.
void ApproveMaintenanceInvoice(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  const ApproveBody body = approveBody(c);
  const auto& method = body.method;
  const auto& collect = body.collect;
  const auto& amountIn = body.amount;
  handler::Work w(c, handler::Timeout::Document);
  ensureBillingSchemas(w);
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  // Set again in each run of the transaction, so the reply names the invoice of the last run, the
  // one that was kept.
  int64_t invoice = 0;
  billUnderTurns(w, id, [&](db::Tx& tx, const BillingRequest& q) {
    const int64_t branch = q.branch, customer = q.customer;
    refuseOtherBranchRequest(w.branch(), branch);
    if (!states::repair_request::mayTake(states::repair_request::kApprove, q.status))
      throw core::Error::refusal(codes::kRequestNotApprovable);
    // A missing amount becomes 0 and passes; only a negative one is refused here. The check covers
    // the itemized form as well, although that form does not use the amount.
    const core::Decimal typed = amountIn.value_or(core::Decimal());
    if (typed < core::Decimal()) throw core::Error::refusal(codes::kInvalidAmount);
    const Billed b = billRepairTx(w, tx, id, branch, customer, q.receipt, q.deposit, typed, method.value_or(0), collect);
    invoice = b.invoice;
    const core::Decimal repair = b.repair, warranty = b.warranty;
    const int64_t ticket = b.ticket;
    // Has to follow the billing, since the ticket id is part of its result.
    const int64_t days = guaranteeDays(w.ctx(), tx, ticket, branch);
    // The days are bound twice, once for the test and once for the date: 30 puts the end 720 hours
    // from now, 0 stores NULL. The update needs no status condition, because the row has been
    // locked since the status was read. A reason left by an earlier rejection is cleared.
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
            "\"maintenanceRequestRepairSalesInvoiceId\" = ?, \"maintenanceRequestRepairAmount\" = ?, "
            "\"maintenanceRequestWarrantyCostAmount\" = ?, \"maintenanceRequestRepairGuaranteeEndsAt\" = "
            "IIF(CAST(? AS INTEGER) > 0, DATEADD(CAST(? AS INTEGER) * 24 HOUR TO CURRENT_TIMESTAMP), NULL), \"maintenanceRequestInvoiceApprovedAt\" = "
            "CURRENT_TIMESTAMP, \"maintenanceRequestInvoiceApprovedByUserId\" = ?, \"maintenanceRequestUserId\" = ?, "
            "\"maintenanceRequestInvoiceRejectedReason\" = NULL, \"maintenanceRequestDepositAppliedAmount\" = ? WHERE "
            "\"maintenanceRequestId\" = ?",
            {std::string(states::repair_request::targetOf(states::repair_request::kApprove)), invoice, repair, warranty,
             days, days, user, user, b.applied, id});
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"repairSalesInvoiceId", invoice}}.dump());
}

// Unposts the repair invoice and clears what the approval stored on the request: the invoice link,
// the amounts, the guarantee end and the approval stamp. The checks before the transaction only
// give an early answer; the callback in the unposting and the status condition in the update
// decide.
void ReopenMaintenanceInvoice(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(sales::ensureSalesInvoiceSchema);
  ensureUnpostTables(w);
  if (!handler::fitsIntegerColumn(id)) notFound();
  auto r = w.db()->query_row(w.ctx(),
                             "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')), "
                             "COALESCE(\"maintenanceRequestBranchId\", 0), "
                             "COALESCE(\"maintenanceRequestRepairSalesInvoiceId\", 0) FROM \"maintenanceRequest\" WHERE "
                             "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                             {id});
  if (!r) notFound();
  refuseOtherBranchRequest(w.branch(), r->get_int64(1));
  if (!states::repair_request::mayTake(states::repair_request::kReopen, r->get_string(0)))
    throw core::Error::refusal(codes::kRequestNotReopenable);
  const int64_t invoice = r->get_int64(2);
  // The right status is not enough: without a linked repair invoice there is nothing to unpost.
  if (invoice < 1) throw core::Error::refusal(codes::kRepairInvoiceMissing);
  // Read outside the transaction, so the invoice may still change before it is unposted. This is
  // why the same check goes along as the callback below.
  checkRepairInvoiceUnpostable(sales::loadSalesInvoice(w.ctx(), w.db(), invoice));
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The unposting comes before the status condition is tested, but in the same transaction. The
    // refusal below is thrown from inside it, so a request that moved on does not lose its
    // invoice.
    asRule([&] { sales::unpostPostedSalesInvoiceTx(w.ctx(), w.db(), tx, invoice, uid, checkRepairInvoiceUnpostable); });
    // The status condition keeps a request moved meanwhile as it is.
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
                "\"maintenanceRequestRepairSalesInvoiceId\" = NULL, \"maintenanceRequestRepairAmount\" = 0, "
                "\"maintenanceRequestDepositAppliedAmount\" = 0, \"maintenanceRequestWarrantyCostAmount\" = 0, "
                "\"maintenanceRequestRepairGuaranteeEndsAt\" = NULL, \"maintenanceRequestInvoiceApprovedAt\" = "
                "NULL, \"maintenanceRequestInvoiceApprovedByUserId\" = NULL, \"maintenanceRequestUserId\" = ? "
                "WHERE \"maintenanceRequestId\" = ? AND " +
                    states::repair_request::fromGuardSQL(states::repair_request::kReopen),
                {std::string(states::repair_request::targetOf(states::repair_request::kReopen)), user, id});
    if (n == 0) throw core::Error::refusal(codes::kRequestNotReopenable);
    // A request may have no ticket. One that exists goes back to Submitted in the same
    // transaction, so request and ticket change together.
    if (const int64_t ticket = loadMaintenanceTicketIDForRequestTx(w.ctx(), tx, id); ticket > 0)
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted', \"maintenanceTicketUserId\" = ? "
              "WHERE \"maintenanceTicketId\" = ?",
              {user, ticket});
  });
  c.json(200, {{"status", "ok"}});
}

// Replaces the posted repair invoice with a newly billed one. Unposting and billing share one
// transaction, so when the new bill is refused the old invoice stays posted and the request keeps
// its amounts.
void AdjustMaintenanceInvoice(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  const ApproveBody body = approveBody(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureBillingSchemas(w);
  ensureUnpostTables(w);
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  int64_t invoice = 0;
  billUnderTurns(w, id, [&](db::Tx& tx, const BillingRequest& q) {
    const int64_t branch = q.branch;
    refuseOtherBranchRequest(w.branch(), branch);
    // Compares with the status text itself, ignoring letter case, instead of asking for a
    // permitted move: an adjustment leaves the status as it is, and the update below does not
    // write that column.
    if (!core::text::equal_fold(q.status, "Approved")) throw core::Error::refusal(codes::kRequestNotAdjustable);
    const int64_t old = q.invoice;
    if (old < 1) throw core::Error::refusal(codes::kRepairInvoiceMissing);
    const core::Decimal typed = body.amount.value_or(core::Decimal());
    if (typed < core::Decimal()) throw core::Error::refusal(codes::kInvalidAmount);
    // Reads through the transaction, after the turns were taken and the request locked, so the
    // check does not rest on a copy from before the wait.
    checkRepairInvoiceUnpostable(sales::loadSalesInvoiceFullTx(w.ctx(), tx, old));
    asRule([&] { sales::unpostPostedSalesInvoiceTx(w.ctx(), w.db(), tx, old, uid, checkRepairInvoiceUnpostable); });
    // The old invoice must be unposted by now, since the full deposit is applied again. With a
    // deposit of 70 on an old bill of 100, a new lump sum of 80 takes the 70, while one of 50 is
    // refused and the unposting is undone with it.
    const Billed b =
        billRepairTx(w, tx, id, branch, q.customer, q.receipt, q.deposit, typed, body.method.value_or(0), body.collect);
    invoice = b.invoice;
    // The guarantee starts afresh: 30 days run from the adjustment, not from the first approval.
    // The approval time and user are replaced in the same update.
    const int64_t days = guaranteeDays(w.ctx(), tx, b.ticket, branch);
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestRepairSalesInvoiceId\" = ?, "
            "\"maintenanceRequestRepairAmount\" = ?, \"maintenanceRequestWarrantyCostAmount\" = ?, "
            "\"maintenanceRequestRepairGuaranteeEndsAt\" = IIF(CAST(? AS INTEGER) > 0, DATEADD(CAST(? AS INTEGER) * 24 "
            "HOUR TO CURRENT_TIMESTAMP), NULL), \"maintenanceRequestInvoiceApprovedAt\" = CURRENT_TIMESTAMP, "
            "\"maintenanceRequestInvoiceApprovedByUserId\" = ?, \"maintenanceRequestUserId\" = ?, "
            "\"maintenanceRequestDepositAppliedAmount\" = ? WHERE \"maintenanceRequestId\" = ?",
            {invoice, b.repair, b.warranty, days, days, user, user, b.applied, id});
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"repairSalesInvoiceId", invoice}}.dump());
}

// Turns the bill down with a reason and sends the ticket back to work. Unlike reopen, it reads and
// checks the request inside the write transaction, yet without a lock, so the update still carries
// the status condition.
void RejectMaintenanceInvoice(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  const nlohmann::json j = closingBody(c);
  std::string reason;
  if (!handler::readText(j, "reason", reason)) throw core::Error::refusal(codes::kDataError);
  reason = core::text::trimToVarchar222(reason);
  // Tests the text in the form it will be stored, after trimToVarchar222, so an empty reason
  // cannot reach the column.
  if (reason.empty()) throw core::Error::refusal(codes::kRejectReasonRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave10Schema);
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  w.write([&](db::Tx& tx) {
    if (!handler::fitsIntegerColumn(id)) notFound();
    auto r = tx.query_row(w.ctx(),
                          "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')), "
                          "COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                          "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
    if (!r) notFound();
    refuseOtherBranchRequest(w.branch(), r->get_int64(1));
    if (!states::repair_request::mayTake(states::repair_request::kReject, r->get_string(0)))
      throw core::Error::refusal(codes::kRequestNotApprovable);
    const int64_t ticket = loadMaintenanceTicketIDForRequestTx(w.ctx(), tx, id);
    // The status condition keeps a request approved meanwhile as it is.
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
                "\"maintenanceRequestInvoiceRejectedReason\" = ?, \"maintenanceRequestInvoiceRejectedAt\" = "
                "CURRENT_TIMESTAMP, \"maintenanceRequestInvoiceRejectedByUserId\" = ?, "
                "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND " +
                    states::repair_request::fromGuardSQL(states::repair_request::kReject),
                {std::string(states::repair_request::targetOf(states::repair_request::kReject)), reason, user, user,
                 id});
    // No changed row means the status moved after the read above. The code is the same as for the
    // earlier check, so the client gets one answer for both cases.
    if (n == 0) throw core::Error::refusal(codes::kRequestNotApprovable);
    // Comes after the test of the changed row count, so a rejection that came too late does not
    // move the ticket.
    if (ticket > 0)
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'InWork', \"maintenanceTicketUserId\" = ? "
              "WHERE \"maintenanceTicketId\" = ?",
              {user, ticket});
    touchMaintenanceRequestInRepairAtTx(w.ctx(), tx, id, uid);
  });
  c.json(200, {{"status", "ok"}});
}

void EvaluateMaintenanceRequest(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  const nlohmann::json j = closingBody(c);
  std::optional<int64_t> score;
  std::string notes;
  if (!handler::readInteger(j, "score", score) || !handler::readText(j, "notes", notes))
    throw core::Error::refusal(codes::kDataError);
  // A missing score counts as 0 and is refused by the first test, so the second one dereferences a
  // score that is there. Scores 1 and 5 pass, 0 and 6 do not.
  if (score.value_or(0) < 1 || *score > 5) throw core::Error::refusal(codes::kEvaluationScoreRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave10Schema);
  const StatusAndBranch r = liveRequest(w, id);
  refuseOtherBranchRequest(w.branch(), r.branch);
  if (!states::repair_request::mayTake(states::repair_request::kEvaluate, r.status))
    throw core::Error::refusal(codes::kRequestNotEvaluable);
  const db::Value user = handler::writerID(w.user().ID);
  // Notes that are empty after trimming are stored as NULL and not as an empty text.
  const std::string trimmedNotes = core::text::trimmed(notes);
  const int64_t n = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
                   "\"maintenanceRequestEvaluationScore\" = ?, \"maintenanceRequestEvaluationNotes\" = ?, "
                   "\"maintenanceRequestEvaluatedAt\" = CURRENT_TIMESTAMP, \"maintenanceRequestEvaluatedByUserId\" = ?, "
                   "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND " +
                       states::repair_request::fromGuardSQL(states::repair_request::kEvaluate),
                   {std::string(states::repair_request::targetOf(states::repair_request::kEvaluate)), *score,
                    trimmedNotes.empty() ? db::Value() : db::Value(trimmedNotes), user, user, id});
  });
  // Can be thrown after the write has ended, because zero rows means that nothing was changed and
  // nothing has to be undone.
  if (n == 0) throw core::Error::refusal(codes::kRequestNotEvaluable);
  c.json(200, {{"status", "ok"}});
}

// Takes no body. It records the new status with the time and the user of the handover, and leaves
// the invoice and the ticket alone.
void DeliverMaintenanceRequest(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  const StatusAndBranch r = liveRequest(w, id);
  refuseOtherBranchRequest(w.branch(), r.branch);
  if (!maintenanceRequestStatusAllowsDeliver(r.status)) throw core::Error::refusal(codes::kRequestNotDeliverable);
  const db::Value user = handler::writerID(w.user().ID);
  // The status condition in this update settles a race: of two deliveries that both passed the
  // check above, the later one changes no row if the first has moved the request out of the
  // permitted statuses.
  const int64_t n = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
                   "\"maintenanceRequestDeliveredAt\" = CURRENT_TIMESTAMP, \"maintenanceRequestDeliveredByUserId\" = ?, "
                   "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND " +
                       states::repair_request::fromGuardSQL(states::repair_request::kDeliver),
                   {std::string(states::repair_request::targetOf(states::repair_request::kDeliver)), user, user, id});
  });
  if (n == 0) throw core::Error::refusal(codes::kRequestNotDeliverable);
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::workshop

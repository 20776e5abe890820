/*
 * Takes the workshop demonstration out of a database, marking rows as deleted and undoing posted
 * documents first so that stock and ledger go back. Demo rows are known by fixed receipt numbers,
 * device serials, user names and employee codes. PurgeOperationalSeedDemoData holds the
 * per-database seed turn and runs the document part in one transaction that can be repeated after
 * a lock conflict: invoices and vouchers, then stock transfers, then the requests with what hangs
 * on them. Files lie in another database and follow after it; devices, users and employee parties
 * come last in their own transaction. A refused document does not stop the run but is listed in
 * SkippedGuard.
 */
#include "setup/seed/seed_demo_purge.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "auth/user_identity.hpp"
#include "core/dbtime.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "sales/draft_delete/draft_delete.hpp"
#include "handler/locked_writes.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "org/files_images.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "sales/invoice_wallets.hpp"
#include "installation/manifest.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_transfer_links.hpp"
#include "stock/stock_unposting.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"
#include "vouchers/voucher_unposting.hpp"
#include "workshop/server/damages.hpp"
#include "workshop/server/schema.hpp"
#include "setup/seed/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::setup {
namespace {

using core::text::trim_space;
// The purge signs its changes as user 1. Several statements below carry the 1 in their own text,
// so changing this constant alone does not change the user everywhere.
constexpr int64_t kPurgeUser = 1;
// This suffix frees a number and also shows that it was freed before. With another suffix, numbers
// released by an earlier purge would be taken for fresh ones and extended again.
constexpr const char* kReleaseSuffix = "-SEED-PURGE-";
// A locked header waits this long; a wait that ended in a conflict runs the
// whole document part again.
constexpr int kPurgeLockWaitSeconds = 10;
constexpr int kPurgeAttempts = 4;

// Blank entries are dropped because they would match far too much: every document with notes
// contains an empty text, and a request without a receipt number compares equal to one.
std::vector<std::string> trimmedList(std::initializer_list<const char*> items) {
  std::vector<std::string> out;
  for (const char* s : items) {
    std::string t(trim_space(s));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// A user id of 0 or less is stored as SQL null and not as a number that belongs to no user.
db::Value userOrNull(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }

// The refusing service's code, else its text.
std::string reasonOf(const std::exception& e) {
  // The callers catch std::exception, so the cast finds out whether there is a code. An error of
  // another type, or one with an empty code, gives its message instead.
  if (const auto* ce = dynamic_cast<const core::Error*>(&e); ce && !ce->code().empty()) return ce->code();
  return e.what();
}

// A wait that ended in a conflict is no refusal of the document: the whole
// transaction runs again.
void rethrowConflict(const std::exception& e) {
  // The bare throw passes on the exception being handled with its type intact, so this may be
  // called only inside a catch block; elsewhere it would end the program.
  if (db::is_update_conflict(e)) throw;
}

// Keeps the order in which ids were first seen and drops 0 and below, which the queries use for
// "no link". The linear search suits the short lists of a demonstration.
void addUnique(std::vector<int64_t>& out, int64_t id) {
  if (id > 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
}

std::vector<int64_t> idsOf(db::Rows rows) {
  // A null id is turned into 0, which addUnique then leaves out.
  std::vector<int64_t> out;
  while (rows.next()) addUnique(out, rows.row().is_null(0) ? 0 : rows.row().get_int64(0));
  return out;
}

std::vector<db::Value> textValues(const std::vector<std::string>& items) {
  std::vector<db::Value> p;
  for (const auto& s : items) p.emplace_back(s);
  return p;
}

// With liveOnly false, requests deleted by an earlier purge are found too, so a later run can
// still reach the invoices, vouchers and files that one had to leave.
std::vector<int64_t> demoRequestIDs(const core::Context& ctx, const DB& db, bool liveOnly) {
  const auto receipts = OperationalSeedDemoReceiptNos();
  const std::vector<db::Value> values = textValues(receipts);
  return idsOf(db->query(ctx,
                         "SELECT \"maintenanceRequestId\" FROM \"maintenanceRequest\" WHERE "
                         "TRIM(COALESCE(\"maintenanceRequestReceiptNo\", '')) IN (" +
                             db::placeholders(receipts.size()) + ")" +
                             (liveOnly ? " AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE" : ""),
                         values));
}

// Invoices of the channel, or vouchers, whose notes contain a receipt
// number.
std::vector<int64_t> documentsByNotes(const core::Context& ctx, const DB& db, const std::string& sql) {
  std::vector<int64_t> out;
  // CONTAINING is Firebird's substring test without regard to case, so the receipt number may
  // stand anywhere in the notes. It takes one pattern at a time, hence a query for each number; a
  // document naming two of them still appears once.
  for (const auto& receipt : OperationalSeedDemoReceiptNos()) {
    for (int64_t id : idsOf(db->query(ctx, sql, {receipt}))) addUnique(out, id);
  }
  return out;
}

// The channel becomes part of the SQL text, so it has to be a literal from the code and not
// outside input. Deleted invoices are returned as well, because their numbers may still need
// releasing.
std::vector<int64_t> salesInvoicesOfChannel(const core::Context& ctx, const DB& db, const char* channel) {
  return documentsByNotes(ctx, db,
                          std::string("SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE "
                                      "\"salesInvoiceSalesChannel\" = '") +
                              channel + "' AND \"salesInvoiceNotes\" CONTAINING ? ORDER BY \"salesInvoiceId\"");
}

// Looks at the notes alone, with no test of status or deletion; the purge of each voucher sorts
// that out.
std::vector<int64_t> refundVouchers(const core::Context& ctx, const DB& db) {
  return documentsByNotes(ctx, db,
                          "SELECT \"paymentVoucherId\" FROM \"paymentVoucher\" WHERE \"paymentVoucherNotes\" "
                          "CONTAINING ? ORDER BY \"paymentVoucherId\"");
}

// The number the document had, freed by the suffix and its id, once.
void releaseNumberTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  // Column names are built from the table name, so this fits only tables whose columns are called
  // table plus DocumentNo, Id, UserId and DateTime.
  const std::string t(table);
  auto r = tx.query_row(ctx, "SELECT \"" + t + "DocumentNo\" FROM \"" + t + "\" WHERE \"" + t + "Id\" = ?", {id});
  if (!r || r->is_null(0)) return;
  const std::string number(trim_space(r->get_string(0)));
  // A number that already carries the suffix stays as it is, so repeated purges do not make it
  // longer each time.
  if (number.find(kReleaseSuffix) != std::string::npos) return;
  // Number "SI-7" of the document with id 42 becomes "SI-7-SEED-PURGE-42". The id keeps two
  // released documents apart even if they once had the same number.
  const std::string released = core::text::trimToVarchar222(number + kReleaseSuffix + std::to_string(id));
  tx.exec(ctx,
          "UPDATE \"" + t + "\" SET \"" + t + "DocumentNo\" = ?, \"" + t + "UserId\" = 1, \"" + t +
              "DateTime\" = CURRENT_TIMESTAMP WHERE \"" + t + "Id\" = ?",
          {released, id});
}

// Soft delete of the live rows matching a condition over an id list, the
// table's user and time set; the rows changed.
int64_t softDeleteByIDsTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view column,
                          const std::vector<int64_t>& ids, int64_t userID) {
  // An empty list would give an empty IN clause, which is not valid SQL, so nothing is run and 0
  // rows are reported.
  if (ids.empty()) return 0;
  const std::string t(table);
  // The column may be the table's own id or the id of its parent, which lets one call delete all
  // lines of a list of tickets. Rows already deleted are left out and so keep their earlier user
  // and time, and are not counted twice.
  return db::exec_id_list(tx, ctx,
                          "UPDATE \"" + t + "\" SET \"" + t + "IsDeleted\" = TRUE, \"" + t + "UserId\" = ?, \"" + t +
                              "DateTime\" = CURRENT_TIMESTAMP WHERE \"" + std::string(column) + "\" IN ({ids}) AND \"" +
                              t + "IsDeleted\" IS DISTINCT FROM TRUE",
                          ids, {userOrNull(userID)});
}

// The same, a failure left as it is: the rows stay live.
void softDeleteByIDsQuietTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view column,
                            const std::vector<int64_t>& ids, int64_t userID) {
  try {
    softDeleteByIDsTx(ctx, tx, table, column, ids, userID);
  } catch (const std::exception& e) {
    // A conflict has to leave this function, or the transaction would go on without these rows
    // instead of being run again. Other failures cost only this table's rows and are logged.
    rethrowConflict(e);
    core::log_warn("demo purge: {} rows left live: {}", table, e.what());
  }
}

// A damage entry undone as the workshop reverses one (custody back, its
// journal and itself deleted); one that gave no custody is only deleted.
void reverseDemoDamageTx(const core::Context& ctx, db::Tx& tx, int64_t damageID, int64_t userID) {
  // Three outcomes: a damage that is not found needs nothing more, one that cannot be reversed is
  // simply marked as deleted, and any other refusal goes up to the caller.
  try {
    workshop::reverseMaintenanceDamageTx(ctx, tx, damageID, userID);
  } catch (const core::Error& e) {
    if (e.code() == "maintenanceDamageNotFound") return;
    if (e.code() != "maintenanceDamageNotReversible") throw;
    tx.exec(ctx,
            "UPDATE \"maintenanceDamage\" SET \"maintenanceDamageIsDeleted\" = TRUE, \"maintenanceDamageUserId\" = ?, "
            "\"maintenanceDamageDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceDamageId\" = ?",
            {userOrNull(userID), damageID});
  }
}

// The databases whose seed turn this thread already holds. It is kept per thread so that a purge
// called from within a seed passes straight through instead of waiting for its own lock.
thread_local std::set<std::string> tHeldSeedTurns;

}  // namespace

// These numbers are how the purge tells a demonstration document from a real one: requests must
// match exactly apart from outer spaces, invoices and vouchers must mention one in their notes. A
// demo request under a number not in this list is not found.
std::vector<std::string> OperationalSeedDemoReceiptNos() {
  return trimmedList({"MR-W2-DEMO", "MR-W3-DEMO", "MR-W4-QUOTE", "MR-W4-DEPOSIT", "MR-W5-STOCK", "MR-W10-DEMO",
                      "MR-W11-DELIVER", "MR-WORKSHOP-UAT-REG"});
}
// Serials are compared trimmed but with their case. Apart from the delete, the purge uses them to
// clear the devices' link to a shop warranty invoice.
std::vector<std::string> OperationalSeedDemoDeviceSerials() {
  return trimmedList({"DEV-W2-DEMO", "DEV-WORKSHOP-UAT-REG", "DEV-WARRANTY-SHOP-DEMO"});
}
std::vector<std::string> OperationalSeedDemoUATUserLookups() {
  return trimmedList({"maint-tech-w2", "maint-recv-w2", "maint-coord-w2"});
}
// Compared in lower case with the account code, and only among accounts of type 0.
std::vector<std::string> OperationalSeedDemoUATEmployeeCodes() {
  return trimmedList({"EMP-MAINT-W2", "MAINT-RECV-UAT", "MAINT-COORD-UAT"});
}

// A reader has to expect two special forms: requestIds is null and not an empty list when there
// were none, and skippedGuard is absent when nothing was refused.
void to_json(nlohmann::json& j, const OperationalSeedDemoPurgeReport& r) {
  j = nlohmann::json{{"requestIds", r.RequestIDs.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.RequestIDs)},
                     {"unpostedSalesInvoice", r.UnpostedSalesInvoice},
                     {"unpostedPaymentVoucher", r.UnpostedPaymentVoucher},
                     {"unpostedStockTransfer", r.UnpostedStockTransfer},
                     {"softDeletedRequests", r.SoftDeletedRequests},
                     {"softDeletedTickets", r.SoftDeletedTickets},
                     {"softDeletedDevices", r.SoftDeletedDevices},
                     {"softDeletedUsers", r.SoftDeletedUsers},
                     {"revokedSessions", r.RevokedSessions},
                     {"softDeletedFiles", r.SoftDeletedFiles}};
  if (!r.SkippedGuard.empty()) j["skippedGuard"] = r.SkippedGuard;
}

// Gives out the seed turn of one database as a shared handle; the turn ends when the last copy is
// gone. A null result means that this thread has it already and may go on; a lock that cannot be
// taken is an exception, not a null.
std::shared_ptr<void> takeOperationalSeedTurn(const core::Context& ctx, const DB& db) {
  const std::string key = db::handleIdentity(ctx, db);
  if (tHeldSeedTurns.count(key)) return nullptr;
  auto held = std::make_shared<db::DatabaseLock>(ctx, db, "operationalSeed", 0);
  // Recorded only after the lock has been taken, so a failed wait leaves no entry that would let a
  // later call through without the lock.
  tHeldSeedTurns.insert(key);
  const std::thread::id owner = std::this_thread::get_id();
  // The int carries no meaning; it gives the shared pointer something to own, so that its deleter
  // runs the release exactly once. The deleter captures the lock and keeps it alive until then.
  return std::shared_ptr<void>(new int(0), [held, key, owner](int* p) mutable {
    delete p;
    // Released on the thread that took it, as the handler's work ends.
    if (std::this_thread::get_id() == owner) tHeldSeedTurns.erase(key);
    held.reset();
  });
}

// Runs on the handle, before the purge opens its transaction, and the purge calls it only when
// noDemoDocuments could not rule out demo documents.
void ensureMaintenanceSchemasForPurge(const core::Context& ctx, const DB& db) {
  workshop::ensureMaintenanceWave1Schema(ctx, db);
  workshop::ensureMaintenanceWave2Schema(ctx, db);
  workshop::ensureMaintenanceWave3Schema(ctx, db);
  workshop::ensureMaintenanceWave4Schema(ctx, db);
  workshop::ensureMaintenanceWave5Schema(ctx, db);
  workshop::ensureMaintenanceWave7Schema(ctx, db);
  workshop::ensureMaintenanceWave8SlaSchema(ctx, db);
  workshop::ensureMaintenanceWave10Schema(ctx, db);
  workshop::ensureMaintenanceWave11Schema(ctx, db);
  vouchers::ensurePaymentVoucherSchema(ctx, db);
  sales::ensureSalesInvoiceSchema(ctx, db);
  stock::ensureStockDocumentSchemas(ctx, db);
  ledger::ensureJournalSchema(ctx, db);
  // What the unposting services write, so none of them meets a missing table.
  sales::ensureSalesInvoiceDeliveryColumns(ctx, db);
  sales::ensureSalesInstallmentSchema(ctx, db);
  stock::ensureInventoryMovementSchema(ctx, db);
  stock::ensureItemWarehouseQuantityDecimal(ctx, db);
  stock::ensureStockTransferLinkColumns(ctx, db);
}

void releaseSeedPurgedSalesInvoiceDocumentNoTx(const core::Context& ctx, db::Tx& tx, int64_t siID) {
  releaseNumberTx(ctx, tx, "salesInvoice", siID);
}

void releaseSeedPurgedPaymentVoucherDocumentNoTx(const core::Context& ctx, db::Tx& tx, int64_t pvID) {
  releaseNumberTx(ctx, tx, "paymentVoucher", pvID);
}

// The guards come before any change, so an invoice stopped by one, or by a refused unposting,
// stays as it was, number included. Otherwise the order is unpost, delete as a draft, release the
// number. An id that is not there is passed over.
void purgeSeedLinkedSalesInvoiceTx(const core::Context& ctx, const DB& db, db::Tx& tx, int64_t siID, int64_t userID,
                                   OperationalSeedDemoPurgeReport& report) {
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"salesInvoiceStatus\", ''), COALESCE(\"salesInvoiceEInvoiceStatus\", ''), "
                        "COALESCE(\"salesInvoiceIsDeleted\", FALSE) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                        {siID});
  if (!r) return;
  const std::string id = std::to_string(siID);
  // An invoice deleted earlier skips the guards and the undoing and goes straight to the release
  // of its number.
  if (!r->get_bool(2)) {
    // The electronic invoice state can forbid the unposting; invoice 42 is then reported as
    // "si:42:eInvoice" and keeps its posting.
    if (sales::salesInvoiceEInvoiceBlocksUnpost(r->get_string(1))) {
      report.SkippedGuard.push_back("si:" + id + ":eInvoice");
      return;
    }
    try {
      if (sales::salesInvoiceHasIrreversibleWallet(sales::loadSalesInvoice(ctx, db, siID))) {
        report.SkippedGuard.push_back("si:" + id + ":wallet");
        return;
      }
    } catch (const std::exception& e) {
      core::log_warn("demo purge: invoice {} not loaded, purged without the wallet test: {}", siID, e.what());
    }
    // Only a posted invoice has effects to take back; a draft goes directly to the delete.
    if (r->get_string(0) == states::document::kPosted) {
      try {
        sales::unpostPostedSalesInvoiceTx(ctx, db, tx, siID, userID);
      } catch (const std::exception& e) {
        // A conflict repeats the whole transaction; any other refusal is this invoice's own and
        // ends up in the report, so the remaining documents are still handled.
        rethrowConflict(e);
        report.SkippedGuard.push_back("si:" + id + ":" + reasonOf(e));
        return;
      }
      ++report.UnpostedSalesInvoice;
    }
    // This delete is for drafts, which is why the unposting has to come first. A locked document
    // is listed, and the run goes on to release its number; other errors end the transaction.
    try {
      documents::softDeleteDraftSalesInvoiceTx(ctx, tx, siID, userID);
    } catch (const core::Error& e) {
      if (!e.is("documentLocked")) throw;
      report.SkippedGuard.push_back("si:" + id + ":softDelete");
    }
  }
  releaseSeedPurgedSalesInvoiceDocumentNoTx(ctx, tx, siID);
}

// The same path as for an invoice, without the electronic invoice and wallet guards: unpost if
// posted, delete as a draft, release the number. Entries in the report begin with "pv:".
void purgeSeedLinkedPaymentVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t pvID, int64_t userID,
                                     OperationalSeedDemoPurgeReport& report) {
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"paymentVoucherStatus\", ''), COALESCE(\"paymentVoucherIsDeleted\", FALSE) "
                        "FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ?",
                        {pvID});
  if (!r) return;
  const std::string id = std::to_string(pvID);
  if (!r->get_bool(1)) {
    if (r->get_string(0) == states::document::kPosted) {
      try {
        vouchers::unpostPostedPaymentVoucherTx(ctx, tx, pvID, userID);
      } catch (const std::exception& e) {
        // As with invoices, a refused unposting leaves the voucher untouched and keeps its number.
        rethrowConflict(e);
        report.SkippedGuard.push_back("pv:" + id + ":" + reasonOf(e));
        return;
      }
      ++report.UnpostedPaymentVoucher;
    }
    try {
      vouchers::softDeleteDraftPaymentVoucherTx(ctx, tx, pvID, userID);
    } catch (const core::Error& e) {
      if (!e.is("documentLocked")) throw;
      report.SkippedGuard.push_back("pv:" + id + ":softDelete");
    }
  }
  releaseSeedPurgedPaymentVoucherDocumentNoTx(ctx, tx, pvID);
}

// Only marks the lines and the header as deleted and moves no stock. A posted transfer must be
// unposted first, or its quantities would stay moved with no live document to explain them.
void softDeleteStockTransferRowsTx(const core::Context& ctx, db::Tx& tx, int64_t stID, int64_t userID) {
  tx.exec(ctx,
          "UPDATE \"stockTransferLine\" SET \"stockTransferLineIsDeleted\" = TRUE, \"stockTransferLineUserId\" = ?, "
          "\"stockTransferLineDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ? AND "
          "\"stockTransferLineIsDeleted\" IS DISTINCT FROM TRUE",
          {userOrNull(userID), stID});
  tx.exec(ctx,
          "UPDATE \"stockTransfer\" SET \"stockTransferIsDeleted\" = TRUE, \"stockTransferUserId\" = ?, "
          "\"stockTransferDateTime\" = CURRENT_TIMESTAMP WHERE \"stockTransferId\" = ?",
          {userOrNull(userID), stID});
}

namespace {
// Unposts a posted transfer; false (its guard listed) when refused.
bool unpostDemoTransferTx(const core::Context& ctx, db::Tx& tx, int64_t stID, std::string_view status, int64_t userID,
                          OperationalSeedDemoPurgeReport& report) {
  // A transfer that is not posted has nothing to take back, so the answer is true and the caller
  // may delete it. The status is compared trimmed and without regard to case.
  if (!core::text::equal_fold(trim_space(status), "Posted")) return true;
  try {
    stock::unpostPostedStockTransferTx(ctx, tx, stID, userID);
  } catch (const std::exception& e) {
    rethrowConflict(e);
    // The false answer tells the caller to keep the rows live, because the stock of this transfer
    // is still where the posting put it.
    report.SkippedGuard.push_back("st:" + std::to_string(stID) + ":" + reasonOf(e));
    return false;
  }
  ++report.UnpostedStockTransfer;
  return true;
}
}  // namespace

void purgeSeedStockTransferTx(const core::Context& ctx, db::Tx& tx, int64_t stID, std::string_view stStatus,
                              int64_t userID, OperationalSeedDemoPurgeReport& report) {
  if (!unpostDemoTransferTx(ctx, tx, stID, stStatus, userID, report)) return;
  softDeleteStockTransferRowsTx(ctx, tx, stID, userID);
}

void purgeSeedTicketLinkedStockTransfersTx(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& requestIDs,
                                           int64_t userID, OperationalSeedDemoPurgeReport& report) {
  // The transfers are reached through live tickets, so this has to run before the cascade marks
  // those tickets as deleted; afterwards the join would find nothing.
  if (requestIDs.empty()) return;
  auto rows = db::query_id_list(
      tx, ctx,
      "SELECT DISTINCT s.\"stockTransferId\", COALESCE(s.\"stockTransferStatus\", '') FROM \"stockTransfer\" s JOIN "
      "\"maintenanceTicket\" t ON t.\"maintenanceTicketId\" = s.\"stockTransferMaintenanceTicketId\" WHERE "
      "t.\"maintenanceTicketMaintenanceRequestId\" IN ({ids}) AND t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM "
      "TRUE AND s.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE AND s.\"stockTransferId\" > 0 ORDER BY 1",
      requestIDs);
  // The list is read to its end before anything is changed, since the loop updates the same table
  // the query reads.
  std::vector<std::pair<int64_t, std::string>> found;
  while (rows.next()) found.emplace_back(rows.row().get_int64(0), rows.row().get_string(1));
  for (const auto& [id, status] : found) purgeSeedStockTransferTx(ctx, tx, id, status, userID, report);
}

void purgeSeedMaterialRequestsAndTransfersTx(const core::Context& ctx, db::Tx& tx,
                                             const std::vector<int64_t>& requestIDs, int64_t userID,
                                             OperationalSeedDemoPurgeReport& report) {
  // Transfers of material requests hang on the request and not on a ticket, so they need this
  // second pass.
  if (requestIDs.empty()) return;
  // Rejected first, so their posted transfers may go back.
  db::exec_id_list(tx, ctx,
                   "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = 'Rejected', "
                   "\"maintenanceMaterialRequestRejectReason\" = 'QORVAN_SEED_PURGE', "
                   "\"maintenanceMaterialRequestUserId\" = ? WHERE \"maintenanceMaterialRequestMaintenanceRequestId\" IN "
                   "({ids}) AND \"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
                   "\"maintenanceMaterialRequestStatus\" = 'Approved'",
                   requestIDs, {userOrNull(userID)});
  // The left join keeps requests without a transfer; they come with transfer id 0 and are skipped
  // in the loop. It does not look at the transfer's deleted flag, so one removed in the ticket
  // pass can come up again.
  auto rows = db::query_id_list(
      tx, ctx,
      "SELECT m.\"maintenanceMaterialRequestId\", COALESCE(m.\"maintenanceMaterialRequestStockTransferId\", 0), "
      "COALESCE(s.\"stockTransferStatus\", '') FROM \"maintenanceMaterialRequest\" m LEFT JOIN \"stockTransfer\" s ON "
      "s.\"stockTransferId\" = m.\"maintenanceMaterialRequestStockTransferId\" WHERE "
      "m.\"maintenanceMaterialRequestMaintenanceRequestId\" IN ({ids}) AND m.\"maintenanceMaterialRequestIsDeleted\" IS "
      "DISTINCT FROM TRUE ORDER BY 1",
      requestIDs);
  struct Link {
    int64_t request, transfer;
    std::string status;
  };
  std::vector<Link> links;
  while (rows.next()) links.push_back({rows.row().get_int64(0), rows.row().get_int64(1), rows.row().get_string(2)});
  for (const Link& l : links) {
    if (l.transfer <= 0) continue;
    // If the unposting is refused, the transfer stays live and the request keeps its link to it,
    // so the two still agree.
    if (!unpostDemoTransferTx(ctx, tx, l.transfer, l.status, userID, report)) continue;
    softDeleteStockTransferRowsTx(ctx, tx, l.transfer, userID);
    // The transfer is already deleted by now, so a link that cannot be cleared is logged and does
    // not undo that.
    try {
      stock::clearMRStockTransferLinkTx(ctx, tx, l.request, userID);
    } catch (const std::exception& e) {
      rethrowConflict(e);
      core::log_warn("demo purge: material request {} keeps its transfer link: {}", l.request, e.what());
    }
  }
}

// User names are looked up by a keyed hash, so without the identity key the demo users cannot be
// recognised and the call throws instead of returning an empty list. At most one live user is
// returned for each name, and user 1 is excluded.
std::vector<int64_t> lookupOperationalSeedUATUserIDsTx(const core::Context& ctx, db::Tx& tx) {
  const auto identity = auth::GetUserIdentity();
  if (!identity) throw core::Error::coded(codes::kIdentityKeyRequired);
  std::vector<int64_t> out;
  for (const auto& name : OperationalSeedDemoUATUserLookups()) {
    const std::string normalized = auth::NormalizeUsername(name);
    const std::string hash = identity->LookupHash(normalized);
    // The lookup column may hold the hash or the plain name, so both are tried, the plain one in
    // lower case.
    auto r = tx.query_row(ctx,
                          "SELECT FIRST 1 \"userId\" FROM \"user\" WHERE \"userId\" <> 1 AND \"userIsDeleted\" IS "
                          "DISTINCT FROM TRUE AND (\"userNameLookup\" = ? OR LOWER(TRIM(COALESCE(\"userNameLookup\", "
                          "''))) = ?) ORDER BY \"userId\"",
                          {hash, core::text::to_lower(name)});
    if (r) addUnique(out, r->get_int64(0));
  }
  return out;
}

// Deletes what hangs on the requests before the requests themselves. Side tables are handled
// quietly, one failure costing only their own rows, while an error on the tickets or the requests
// ends the transaction. The transfers must be undone before this.
void purgeSeedMaintenanceCascadeTx(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& requestIDs,
                                   int64_t userID, OperationalSeedDemoPurgeReport& report) {
  if (requestIDs.empty()) return;
  ledger::ensureJournalSchemaTx(ctx, tx);
  // Warranty journals carry the request's id as their source id, so the request ids serve directly
  // as keys.
  for (int64_t id : requestIDs) ledger::softDeleteJournalsBySourceTx(ctx, tx, "maintenanceWarranty", id, userID);

  // Read once while the tickets are still live; the lines, charges and documents are then deleted
  // by these ids, followed by the tickets.
  const std::vector<int64_t> tickets = idsOf(db::query_id_list(
      tx, ctx,
      "SELECT \"maintenanceTicketId\" FROM \"maintenanceTicket\" WHERE \"maintenanceTicketMaintenanceRequestId\" IN "
      "({ids}) AND \"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE ORDER BY 1",
      requestIDs));
  if (!tickets.empty()) {
    softDeleteByIDsQuietTx(ctx, tx, "maintenanceTicketMaterialLine", "maintenanceTicketMaterialLineMaintenanceTicketId",
                           tickets, userID);
    softDeleteByIDsQuietTx(ctx, tx, "maintenanceTicketChargeLine", "maintenanceTicketChargeLineMaintenanceTicketId",
                           tickets, userID);
    softDeleteByIDsQuietTx(ctx, tx, "maintenanceTicketDocument", "maintenanceTicketDocumentMaintenanceTicketId",
                           tickets, userID);
    report.SoftDeletedTickets += softDeleteByIDsTx(ctx, tx, "maintenanceTicket", "maintenanceTicketId", tickets, userID);
  }

  // One try covers all damages: a failure ends the loop, those already reversed stay reversed, and
  // the rest are left live.
  try {
    const std::vector<int64_t> damages = idsOf(db::query_id_list(
        tx, ctx,
        "SELECT \"maintenanceDamageId\" FROM \"maintenanceDamage\" WHERE \"maintenanceDamageMaintenanceRequestId\" IN "
        "({ids}) AND \"maintenanceDamageIsDeleted\" IS DISTINCT FROM TRUE ORDER BY 1",
        requestIDs));
    for (int64_t d : damages) reverseDemoDamageTx(ctx, tx, d, userID);
  } catch (const std::exception& e) {
    rethrowConflict(e);
    core::log_warn("demo purge: damages left as they are: {}", e.what());
  }

  try {
    // Material requests that are already deleted are included here, so that lines still live under
    // them go too.
    const std::vector<int64_t> materialRequests =
        idsOf(db::query_id_list(tx, ctx,
                                "SELECT \"maintenanceMaterialRequestId\" FROM \"maintenanceMaterialRequest\" WHERE "
                                "\"maintenanceMaterialRequestMaintenanceRequestId\" IN ({ids}) ORDER BY 1",
                                requestIDs));
    softDeleteByIDsQuietTx(ctx, tx, "maintenanceMaterialRequestLine",
                           "maintenanceMaterialRequestLineMaintenanceMaterialRequestId", materialRequests, userID);
  } catch (const std::exception& e) {
    rethrowConflict(e);
    core::log_warn("demo purge: material request lines left live: {}", e.what());
  }
  softDeleteByIDsQuietTx(ctx, tx, "maintenanceMaterialRequest", "maintenanceMaterialRequestMaintenanceRequestId",
                         requestIDs, userID);

  // Technician stock belongs to a user and not to a request, so it is found through the demo
  // users. This works because those users are deleted only after the document part.
  const std::vector<int64_t> users = lookupOperationalSeedUATUserIDsTx(ctx, tx);
  softDeleteByIDsQuietTx(ctx, tx, "maintenanceTechnicianStock", "maintenanceTechnicianStockTechnicianUserId", users,
                         userID);
  softDeleteByIDsQuietTx(ctx, tx, "maintenanceRequestAccessory", "maintenanceRequestAccessoryMaintenanceRequestId",
                         requestIDs, userID);
  softDeleteByIDsQuietTx(ctx, tx, "maintenanceRequestDocument", "maintenanceRequestDocumentMaintenanceRequestId",
                         requestIDs, userID);
  // The links to invoices and vouchers are emptied with the delete, so they must have been
  // collected before. A later run finds those documents by their notes alone.
  report.SoftDeletedRequests += db::exec_id_list(
      tx, ctx,
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestIsDeleted\" = TRUE, "
      "\"maintenanceRequestDepositSalesInvoiceId\" = NULL, \"maintenanceRequestRepairSalesInvoiceId\" = NULL, "
      "\"maintenanceRequestLastDepositRefundPaymentVoucherId\" = NULL, \"maintenanceRequestUserId\" = ?, "
      "\"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceRequestId\" IN ({ids}) AND "
      "\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
      requestIDs, {userOrNull(userID)});
}

// Tries three places in order: the environment's files path, the resolved installation, and the
// folder of the main database. The first two are taken without testing whether the file exists; if
// none gives a path, a coded error is thrown.
std::string resolvePurgeFilesDatabaseDSN() {
  namespace fs = std::filesystem;
  if (std::string files = core::env::trimmed("QORVAN_FILES_DATABASE"); !files.empty()) {
    // A relative path is taken from the working directory of the process.
    return core::firebird::DefaultDSN(fs::absolute(files).string());
  }
  try {
    const Resolved r = Resolve();
    if (std::string files(trim_space(r.FilesPath)); !files.empty()) return core::firebird::DefaultDSN(files);
  } catch (const std::exception& e) {
    core::log_warn("demo purge: no installation resolved for the files database: {}", e.what());
  }
  if (std::string main = core::env::trimmed("QORVAN_DATABASE"); !main.empty()) {
    // This path is a guess from the place of the main database, so it counts only if the file is
    // really there.
    const fs::path files = fs::absolute(main).parent_path() / kFilesDBFileName;
    std::error_code ec;
    if (fs::exists(files, ec)) return core::firebird::DefaultDSN(files.string());
  }
  throw core::Error::coded(codes::kFilesDatabaseUnavailableAt500);
}

namespace {

// The gathered files soft-deleted in the files database; an unreachable one
// is listed as a guard.
void purgeOperationalSeedDemoFiles(const core::Context& ctx, const std::vector<int64_t>& fileIDs,
                                   OperationalSeedDemoPurgeReport& report, const DemoPurgeRuntime& runtime) {
  // With no files to delete, the files database is neither resolved nor opened, so its absence
  // does not show up as a guard.
  if (fileIDs.empty()) return;
  std::shared_ptr<db::Database> files;
  try {
    const std::string dsn = resolvePurgeFilesDatabaseDSN();
    if (runtime.connectFiles) {
      files = runtime.connectFiles(ctx, dsn);
    } else {
      files = db::Database::open({.dsn = dsn, .connection_type = "embedded"});
      // A first small read inside the try, so that a database which opens but cannot be read ends
      // as a guard and not as an error further down.
      files->query_row(ctx, "SELECT 1 FROM RDB$DATABASE");
    }
  } catch (const std::exception& e) {
    // The closer below does not exist yet at this point, so a connection that failed the first
    // read is closed by hand.
    if (files) files->close();
    report.SkippedGuard.push_back(std::string("files:") + e.what());
    return;
  }
  // Closes the connection on every way out from here, exceptions included. This also holds for one
  // handed in through connectFiles, so that callback must give a connection nobody else still
  // needs.
  struct Closer {
    std::shared_ptr<db::Database>& f;
    ~Closer() {
      if (f) f->close();
    }
  } closer{files};
  org::ensureFileSchema(ctx, files);
  // Adds the rows really changed: a file deleted by an earlier run counts 0.
  for (int64_t id : fileIDs) {
    report.SoftDeletedFiles += files->exec(ctx,
                                           "UPDATE \"file\" SET \"fileIsDeleted\" = TRUE, \"fileUserId\" = 1, "
                                           "\"fileDateTime\" = CURRENT_TIMESTAMP WHERE \"fileId\" = ? AND "
                                           "\"fileIsDeleted\" IS DISTINCT FROM TRUE",
                                           {id});
  }
}

// Document rows are read whether deleted or not, and the caller passes deleted requests as well.
// Files left over because the files database could not be reached are therefore found again by the
// next purge.
std::vector<int64_t> demoFileIDs(const core::Context& ctx, const DB& db, const std::vector<int64_t>& requests) {
  std::vector<int64_t> out;
  if (requests.empty()) return out;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  for (int64_t id : idsOf(db::query_id_list(tx, ctx,
                                            "SELECT \"maintenanceRequestDocumentFileId\" FROM "
                                            "\"maintenanceRequestDocument\" WHERE "
                                            "\"maintenanceRequestDocumentMaintenanceRequestId\" IN ({ids}) ORDER BY 1",
                                            requests))) {
    addUnique(out, id);
  }
  // Ticket documents know only their ticket, so the request is reached through the join. A file
  // attached to both a request and a ticket is listed once.
  for (int64_t id : idsOf(db::query_id_list(
           tx, ctx,
           "SELECT d.\"maintenanceTicketDocumentFileId\" FROM \"maintenanceTicketDocument\" d JOIN \"maintenanceTicket\" "
           "t ON t.\"maintenanceTicketId\" = d.\"maintenanceTicketDocumentMaintenanceTicketId\" WHERE "
           "t.\"maintenanceTicketMaintenanceRequestId\" IN ({ids}) ORDER BY 1",
           requests))) {
    addUnique(out, id);
  }
  tx.commit();
  return out;
}

}  // namespace

// Removes the demo devices, users and employee parties, which do not depend on any document. It
// also runs alone when there are no demo documents, so it cannot count on the workshop tables
// being there.
void purgeOperationalSeedDemoUATOnly(const core::Context& ctx, const DB& db, OperationalSeedDemoPurgeReport& report,
                                     const DemoPurgeRuntime& runtime) {
  // Tested because the short path makes no schemas first; without the table the device loop below
  // runs over an empty list.
  const bool devices = db::tableExists(ctx, db, "customerDevice");
  db::Tx tx = db->begin(ctx);
  for (const auto& serial : devices ? OperationalSeedDemoDeviceSerials() : std::vector<std::string>{}) {
    report.SoftDeletedDevices += tx.exec(ctx,
                                         "UPDATE \"customerDevice\" SET \"customerDeviceIsDeleted\" = TRUE, "
                                         "\"customerDeviceUserId\" = 1, \"customerDeviceDateTime\" = CURRENT_TIMESTAMP "
                                         "WHERE TRIM(\"customerDeviceSerial\") = ? AND \"customerDeviceIsDeleted\" IS "
                                         "DISTINCT FROM TRUE",
                                         {serial});
  }
  for (int64_t id : lookupOperationalSeedUATUserIDsTx(ctx, tx)) {
    // The lookup already leaves out user 1; this second test keeps the administrator even if that
    // query is changed.
    if (id <= 1) continue;
    // Sessions are ended only if the caller supplied a way to do so; otherwise the users are still
    // deleted and the count stays as it was.
    if (runtime.revokeSessions) report.RevokedSessions += runtime.revokeSessions(id);
    report.SoftDeletedUsers += tx.exec(ctx,
                                       "UPDATE \"user\" SET \"userIsDeleted\" = TRUE, \"userDateTime\" = "
                                       "CURRENT_TIMESTAMP WHERE \"userId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM "
                                       "TRUE",
                                       {id});
  }
  for (const auto& code : OperationalSeedDemoUATEmployeeCodes()) {
    // Each party has its own try, so one that cannot be deleted is logged and the other codes are
    // still handled.
    try {
      tx.exec(ctx,
              "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE, \"accountDateTime\" = CURRENT_TIMESTAMP WHERE "
              "\"accountType\" = 0 AND LOWER(TRIM(COALESCE(\"accountCode\", ''))) = ? AND \"accountIsDeleted\" IS "
              "DISTINCT FROM TRUE",
              {core::text::to_lower(code)});
    } catch (const std::exception& e) {
      core::log_warn("demo purge: employee party {} left live: {}", code, e.what());
    }
  }
  tx.commit();
}

namespace {

// Whether the database certainly holds no demo document: its tables are not
// there, or none of them matches. The schemas of the purge are made only
// where there is something to purge: the workshop's and the stock
// documents' ensures write demonstration documents of their own, which a
// template that never had the workshop must not get. Any doubt (a failed
// read) answers false.
bool noDemoDocuments(const core::Context& ctx, const DB& db) {
  try {
    // The table test stands first in each condition, so a missing table is not read. Deleted
    // requests count as demo documents too, since their invoices or files may still be waiting.
    if (db::tableExists(ctx, db, "maintenanceRequest") && !demoRequestIDs(ctx, db, false).empty()) return false;
    if (db::tableExists(ctx, db, "salesInvoice") && (!salesInvoicesOfChannel(ctx, db, "MaintenanceDeposit").empty() ||
                                                     !salesInvoicesOfChannel(ctx, db, "MaintenanceRepair").empty())) {
      return false;
    }
    if (db::tableExists(ctx, db, "paymentVoucher") && !refundVouchers(ctx, db).empty()) return false;
    return true;
  } catch (const std::exception& e) {
    core::log_warn("demo purge: demo documents not ruled out, purging in full: {}", e.what());
    return false;
  }
}

}  // namespace

// Adds to the caller's report and may be called again: rows already deleted are not counted a
// second time, and documents refused earlier are tried once more.
void PurgeOperationalSeedDemoData(const core::Context& ctx, const DB& db, OperationalSeedDemoPurgeReport& report,
                                  const DemoPurgeRuntime& runtime) {
  // Held to the end of the function, so no seed runs between the parts. It is null when the
  // calling seed already holds the turn on this thread.
  const auto turn = takeOperationalSeedTurn(ctx, db);
  if (noDemoDocuments(ctx, db)) {
    purgeOperationalSeedDemoUATOnly(ctx, db, report, runtime);
    return;
  }
  ensureMaintenanceSchemasForPurge(ctx, db);
  // Read after the schemas are made, since that step may itself write demonstration documents,
  // which earlier lists would miss.
  const std::vector<int64_t> live = demoRequestIDs(ctx, db, true);
  const std::vector<int64_t> all = demoRequestIDs(ctx, db, false);
  const std::vector<int64_t> deposits = salesInvoicesOfChannel(ctx, db, "MaintenanceDeposit");
  const std::vector<int64_t> refunds = refundVouchers(ctx, db);
  report.RequestIDs = live;
  if (!live.empty() || !all.empty() || !deposits.empty() || !refunds.empty()) {
    const std::vector<int64_t> repairs = salesInvoicesOfChannel(ctx, db, "MaintenanceRepair");
    // Collected up front from all requests, as the files themselves are handled only after the
    // document transaction.
    const std::vector<int64_t> fileIDs = demoFileIDs(ctx, db, all);
    // A rerun after a wait that ended in a conflict starts from the counts
    // before the transaction.
    const OperationalSeedDemoPurgeReport before = report;
    // The id lists above are fixed before this and shared by all attempts; what is gathered inside
    // the lambda is built anew each time.
    handler::writeRerunOnConflict(
        ctx, db,
        [&](db::Tx& tx) {
          report = before;
          // The devices let go of their shop warranty invoice before the invoices are undone, so
          // no live demo device still points at one that is about to be deleted.
          for (const auto& serial : OperationalSeedDemoDeviceSerials()) {
            tx.exec(ctx,
                    "UPDATE \"customerDevice\" SET \"customerDeviceShopWarrantySalesInvoiceId\" = NULL, "
                    "\"customerDeviceDateTime\" = CURRENT_TIMESTAMP WHERE TRIM(\"customerDeviceSerial\") = ? AND "
                    "\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
                    {serial});
          }
          // Documents come from two sources, the links on the requests and the receipt numbers in
          // the notes. With links to 12 and 13 and a deposit list of 12 and 20, the invoices are
          // 12, 13 and 20, each purged once.
          std::vector<int64_t> invoices, vouchers;
          if (!all.empty()) {
            auto rows = db::query_id_list(
                tx, ctx,
                "SELECT COALESCE(\"maintenanceRequestDepositSalesInvoiceId\", 0), "
                "COALESCE(\"maintenanceRequestRepairSalesInvoiceId\", 0), "
                "COALESCE(\"maintenanceRequestLastDepositRefundPaymentVoucherId\", 0) FROM \"maintenanceRequest\" WHERE "
                "\"maintenanceRequestId\" IN ({ids}) ORDER BY \"maintenanceRequestId\"",
                all);
            while (rows.next()) {
              addUnique(invoices, rows.row().get_int64(0));
              addUnique(invoices, rows.row().get_int64(1));
              addUnique(vouchers, rows.row().get_int64(2));
            }
          }
          for (int64_t id : deposits) addUnique(invoices, id);
          for (int64_t id : repairs) addUnique(invoices, id);
          for (int64_t id : refunds) addUnique(vouchers, id);

          // Invoices and vouchers are handled even when no request is live any more, which lets a
          // later run finish what was refused before.
          for (int64_t id : invoices) purgeSeedLinkedSalesInvoiceTx(ctx, db, tx, id, kPurgeUser, report);
          for (int64_t id : vouchers) purgeSeedLinkedPaymentVoucherTx(ctx, tx, id, kPurgeUser, report);
          // From here on only live requests matter. The order is fixed: transfers need the live
          // tickets for their join, and the cascade then deletes those tickets.
          if (!live.empty()) {
            purgeSeedTicketLinkedStockTransfersTx(ctx, tx, live, kPurgeUser, report);
            purgeSeedMaterialRequestsAndTransfersTx(ctx, tx, live, kPurgeUser, report);
            purgeSeedMaintenanceCascadeTx(ctx, tx, live, kPurgeUser, report);
          }
        },
        kPurgeLockWaitSeconds, kPurgeAttempts);
    // The files database cannot share the transaction above, so it follows after it: if the
    // document part fails, no file has been touched.
    purgeOperationalSeedDemoFiles(ctx, fileIDs, report, runtime);
  }
  // Last, because the cascade still has to find the live demo users to clear their technician
  // stock.
  purgeOperationalSeedDemoUATOnly(ctx, db, report, runtime);
}

}  // namespace qorvan::setup

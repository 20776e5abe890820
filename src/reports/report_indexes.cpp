/*
 * Makes the indexes that the report statements lean on, each under a fixed name; the journal one
 * is left to the ledger. The report handlers run these before they open the transaction that
 * reads. A name stands both in the argument and in the DDL text, and the two must stay equal.
 */
#include "reports/report_indexes.hpp"

#include <fmt/format.h>

#include <string>

#include "db/schema.hpp"
#include "ledger/journal_schema.hpp"

namespace qorvan::reports {

void ensureInventoryMovementDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_inventoryMovement_dateTime", "inventoryMovement",
                                 "CREATE INDEX \"IX_inventoryMovement_dateTime\" ON \"inventoryMovement\" "
                                 "(\"inventoryMovementDateTime\", \"inventoryMovementId\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_inventoryMovement_item", "inventoryMovement",
                                 "CREATE INDEX \"IX_inventoryMovement_item\" ON \"inventoryMovement\" "
                                 "(\"inventoryMovementItemId\")");
}

void ensureDashboardIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_salesInvoice_status", "salesInvoice",
                                 "CREATE INDEX \"IX_salesInvoice_status\" ON \"salesInvoice\" (\"salesInvoiceStatus\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_salesInvoice_creditTotal", "salesInvoice",
                                 "CREATE INDEX \"IX_salesInvoice_creditTotal\" ON \"salesInvoice\" "
                                 "(\"salesInvoiceCreditTotal\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_purchaseInvoice_status", "purchaseInvoice",
                                 "CREATE INDEX \"IX_purchaseInvoice_status\" ON \"purchaseInvoice\" "
                                 "(\"purchaseInvoiceStatus\")");
}

void ensureJournalDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The ledger:: prefix matters: unqualified, the name would find this very function and recurse
  // without end.
  ledger::ensureJournalDateIndex(ctx, db);
}

void ensureTradePeriodIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The loop variable is a std::string so that "IX_" + kind concatenates. salesInvoice gives
  // IX_salesInvoice_date_id on ("salesInvoiceDate", "salesInvoiceId").
  for (const std::string kind : {"salesInvoice", "purchaseInvoice"}) {
    const std::string name = "IX_" + kind + "_date_id";
    db::ensureIndexOncePerDatabase(ctx, db, name, kind,
                                   fmt::format("CREATE INDEX \"{0}\" ON \"{1}\" (\"{1}Date\", \"{1}Id\")", name, kind));
  }
}

void ensureRecentActivityIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The same five kinds as kKinds in recent_activity.cpp; a kind added there needs its entry here
  // to get an index.
  for (const std::string kind :
       {"salesInvoice", "purchaseInvoice", "journalEntry", "receiptVoucher", "paymentVoucher"}) {
    // Firebird reads an index in one direction only, so a newest-first order needs a DESCENDING
    // one; the word applies to both columns.
    const std::string name = "IX_" + kind + "_recent";
    db::ensureIndexOncePerDatabase(ctx, db, name, kind,
                                   fmt::format("CREATE DESCENDING INDEX \"{0}\" ON \"{1}\" (\"{1}DateTime\", \"{1}Id\")",
                                               name, kind));
  }
}

}  // namespace qorvan::reports

#include "reports/report_indexes.hpp"

#include "db/schema.hpp"

namespace qorvan::reports {

void ensureInventoryMovementDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_inventoryMovement_dateTime", "inventoryMovement",
                                  "CREATE INDEX \"IX_inventoryMovement_dateTime\" ON \"inventoryMovement\" "
                                  "(\"inventoryMovementDateTime\", \"inventoryMovementId\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_inventoryMovement_item", "inventoryMovement",
                                  "CREATE INDEX \"IX_inventoryMovement_item\" ON \"inventoryMovement\" "
                                  "(\"inventoryMovementItemId\")");
}

void ensureJournalDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_journalEntry_date", "journalEntry",
                                  "CREATE INDEX \"IX_journalEntry_date\" ON \"journalEntry\" (\"journalEntryDate\")");
}

}  // namespace qorvan::reports

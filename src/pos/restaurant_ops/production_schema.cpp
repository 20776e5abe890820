/*
 * Creates the kitchen's tables and brings the rows already in them up to the shape the rest of the
 * code reads. ensureProductionOpsSchema drives it in a fixed order: tables owned elsewhere, the
 * kitchen's own tables, the later columns of kAddedColumns, then the repairs of sent times and
 * branches, which need those columns. A failure normally throws and leaves the work to the next
 * call; two steps are only logged, the columns lent to other subsystems' tables and the sent
 * times. The repairs touch rows whose value is still NULL, so running them again changes nothing
 * already filled.
 */
#include "pos/restaurant_ops/production_schema.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/item_departments.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"
#include "sales/till/active_orders.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"

namespace qorvan::restaurant {
namespace {

// Columns older tables lack, in the order they came; the item catalogue's
// last.
constexpr std::array<AddedColumn, 34> kAddedColumns = {{
    {"productionBatch", "productionBatchBranchId", "INTEGER"},
    {"productionBatch", "productionBatchSessionId", "INTEGER"},
    {"productionBatch", "productionBatchVisitId", "INTEGER"},
    {"productionBatch", "productionBatchCommandKey", "VARCHAR(222)"},
    {"productionBatch", "productionBatchFulfillment", "VARCHAR(222)"},
    {"productionBatch", "productionBatchFulfillmentSnap", "VARCHAR(222)"},
    {"productionTicket", "productionTicketBranchId", "INTEGER"},
    {"productionTicket", "productionTicketVisitId", "INTEGER"},
    {"productionTicket", "productionTicketFulfillment", "VARCHAR(222)"},
    {"productionTicket", "productionTicketFulfillmentSnap", "VARCHAR(222)"},
    {"productionTask", "productionTaskBranchId", "INTEGER"},
    {"productionTask", "productionTaskVisitId", "INTEGER"},
    {"productionTask", "productionTaskSalesInvoiceLineId", "INTEGER"},
    {"productionTask", "productionTaskExpectedPrepMinutes", "INTEGER"},
    {"productionTask", "productionTaskMaxPrepMinutes", "INTEGER"},
    {"productionTask", "productionTaskActualPrepMinutes", "INTEGER"},
    {"productionTask", "productionTaskSentAt", "TIMESTAMP"},
    {"productionTask", "productionTaskPreparingAt", "TIMESTAMP"},
    {"productionTask", "productionTaskReadyAt", "TIMESTAMP"},
    {"productionTask", "productionTaskPickedUpAt", "TIMESTAMP"},
    {"productionTask", "productionTaskServedAt", "TIMESTAMP"},
    {"productionTask", "productionTaskRejectedAt", "TIMESTAMP"},
    {"productionTask", "productionTaskIsOverMax", "BOOLEAN DEFAULT FALSE"},
    {"productionTask", "productionTaskOverMaxAt", "TIMESTAMP"},
    {"productionTask", "productionTaskCourseTxt", "VARCHAR(222)"},
    {"productionTask", "productionTaskGuestName", "VARCHAR(222)"},
    {"printQueueJob", "printQueueJobBranchId", "INTEGER"},
    {"printQueueJob", "printQueueJobLeaseOwner", "VARCHAR(222)"},
    {"printQueueJob", "printQueueJobLeasedAt", "TIMESTAMP"},
    {"printQueueJob", "printQueueJobNextAttemptAt", "TIMESTAMP"},
    {"printQueueJob", "printQueueJobPrintedAt", "TIMESTAMP"},
    {"printQueueJob", "printQueueJobKind", "VARCHAR(222)"},
    {"item", "itemExpectedPrepMinutes", "INTEGER"},
    {"item", "itemMaxPrepMinutes", "INTEGER"},
}};

// A NULL deleted flag counts as live, because IS DISTINCT FROM TRUE accepts both FALSE and NULL.
// MIN makes the subquery a single value whatever the table holds, and NULL when no branch is live.
// It says nothing about there being just one, so use it together with kOneLiveBranch.
constexpr const char* kOnlyLiveBranch =
    "(SELECT MIN(b.\"branchId\") FROM \"branch\" b WHERE b.\"branchIsDeleted\" IS DISTINCT FROM TRUE)";
// Guards the fallback against guessing: with live branches 1 and 4 the MIN above would give 1, but
// the count is 2, so the rows stay without a branch. With no live branch the count is 0 and
// nothing is written either.
constexpr const char* kOneLiveBranch =
    "(SELECT COUNT(*) FROM \"branch\" b WHERE b.\"branchIsDeleted\" IS DISTINCT FROM TRUE) = 1";

// "UPDATE <table> x SET <branch> = (<from>) WHERE <branch> IS NULL AND
// (<from>) IS NOT NULL": fills a missing branch from a linked row, leaving
// it NULL where the link is missing or has no branch itself.
std::string fillFromLink(std::string_view table, std::string_view branch, std::string_view from) {
  // Placeholder {2} puts the same subquery in both SET and WHERE, so a row is updated just when
  // the link yields a branch. The subquery must name the outer row as x and return at most one
  // row; the callers below look up by an id column for that. The names and SQL go in as plain
  // text, so pass constants, not input.
  return fmt::format("UPDATE \"{0}\" x SET x.\"{1}\" = ({2}) WHERE x.\"{1}\" IS NULL AND ({2}) IS NOT NULL", table,
                     branch, from);
}

// Kitchen rows of older builds without a branch.
const std::vector<std::string>& branchRepairs() {
  // Built on the first call and shared afterwards; the initialisation of a local static is
  // thread-safe in C++, and the list is const from then on.
  static const std::vector<std::string> repairs = [] {
    // The order matters, because each statement reads what the earlier ones wrote and skips rows
    // already filled. If an order has branch 3, its batch takes 3, then the batch's ticket takes 3
    // from the batch, and the ticket's print job takes 3 from the ticket. The first link that
    // gives a branch wins, so a center's branch counts for a ticket just when its batch had none.
    // Tickets get a second turn after the tasks, since a task may have found a branch through its
    // own order or center.
    std::vector<std::string> r{
        fillFromLink("productionBatch", "productionBatchBranchId",
                     "SELECT o.\"posActiveOrderBranchId\" FROM \"posActiveOrder\" o "
                     "WHERE o.\"posActiveOrderId\" = x.\"productionBatchActiveOrderId\""),
        fillFromLink("productionTicket", "productionTicketBranchId",
                     "SELECT b.\"productionBatchBranchId\" FROM \"productionBatch\" b "
                     "WHERE b.\"productionBatchId\" = x.\"productionTicketBatchId\""),
        fillFromLink("productionTicket", "productionTicketBranchId",
                     "SELECT c.\"productionCenterBranchId\" FROM \"productionCenter\" c "
                     "WHERE c.\"productionCenterId\" = x.\"productionTicketCenterId\""),
        fillFromLink("productionTask", "productionTaskBranchId",
                     "SELECT o.\"posActiveOrderBranchId\" FROM \"posActiveOrder\" o "
                     "WHERE o.\"posActiveOrderId\" = x.\"productionTaskActiveOrderId\""),
        fillFromLink("productionTask", "productionTaskBranchId",
                     "SELECT t.\"productionTicketBranchId\" FROM \"productionTicket\" t "
                     "WHERE t.\"productionTicketId\" = x.\"productionTaskTicketId\""),
        fillFromLink("productionTask", "productionTaskBranchId",
                     "SELECT c.\"productionCenterBranchId\" FROM \"productionCenter\" c "
                     "WHERE c.\"productionCenterId\" = x.\"productionTaskCenterId\""),
        fillFromLink("productionTicket", "productionTicketBranchId",
                     "SELECT k.\"productionTaskBranchId\" FROM \"productionTask\" k "
                     "WHERE k.\"productionTaskId\" = (SELECT MIN(m.\"productionTaskId\") FROM \"productionTask\" m "
                     "WHERE m.\"productionTaskTicketId\" = x.\"productionTicketId\" "
                     "AND m.\"productionTaskBranchId\" IS NOT NULL)"),
        fillFromLink("printQueueJob", "printQueueJobBranchId",
                     "SELECT t.\"productionTicketBranchId\" FROM \"productionTicket\" t "
                     "WHERE t.\"productionTicketId\" = x.\"printQueueJobTicketId\""),
        fillFromLink("printQueueJob", "printQueueJobBranchId",
                     "SELECT c.\"productionCenterBranchId\" FROM \"productionCenter\" c "
                     "WHERE c.\"productionCenterId\" = x.\"printQueueJobCenterId\""),
    };
    // The fallback comes after every link repair, so it reaches just the rows that no link could
    // place. backfillProductionBranchScope cuts these statements off by their number, 4, when
    // there is no branch table: change that number there if a table is added here, and keep them
    // at the end of the list.
    for (const auto& [table, column] : std::array<std::pair<std::string_view, std::string_view>, 4>{{
             {"productionBatch", "productionBatchBranchId"},
             {"productionTicket", "productionTicketBranchId"},
             {"productionTask", "productionTaskBranchId"},
             {"printQueueJob", "printQueueJobBranchId"},
         }}) {
      // The last condition does not depend on the row x: for a given table either every row still
      // without a branch gets the one live branch, or none does.
      r.push_back(fmt::format("UPDATE \"{}\" x SET x.\"{}\" = {} WHERE x.\"{}\" IS NULL AND {}", table, column,
                              kOnlyLiveBranch, column, kOneLiveBranch));
    }
    return r;
  }();
  return repairs;
}

// A column another subsystem's table takes from the kitchen: its failure
// leaves the kitchen tables usable, so it is logged, not thrown.
void optionalColumn(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                    std::string_view column, std::string_view type) {
  // Catches core::Error alone; an exception of another type still reaches the caller and stops the
  // schema run.
  try {
    db::ensureColumn(ctx, db, table, column, type);
  } catch (const core::Error& e) {
    core::log_warn("{}.{} not added, the kitchen goes on without it: {}", table, column, e.text());
  }
}

// Tasks of older builds were sent when they were written.
void fillMissingSentTimes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Losing this update is tolerable because kProductionTaskSelect falls back to
  // productionTaskDateTime itself when it works out the elapsed minutes. The task's sentAt text
  // does stay empty in that case. The transaction is separate from the branch repairs, so a
  // failure here does not undo or block them.
  try {
    db::Tx tx = db->begin(ctx);
    // Takes in deleted tasks too, and any task written without a sent time, whatever its age. A
    // task whose productionTaskDateTime is also NULL keeps its NULL.
    tx.exec(ctx,
            "UPDATE \"productionTask\" SET \"productionTaskSentAt\" = \"productionTaskDateTime\" "
            "WHERE \"productionTaskSentAt\" IS NULL");
    tx.commit();
  } catch (const core::Error& e) {
    core::log_warn("kitchen tasks left without their sent times, the update failed: {}", e.text());
  }
}

}  // namespace

// Has its own memo, so code that needs just the centers can call it without building the whole
// kitchen; ensureProductionOpsSchema calls it as its first step. The unique rules on names and
// codes are not set up here but belong to ensureProductionCenterUniques.
void ensureProductionCenterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The column defaults agree with the member defaults of ProductionCenterRow (kind Kitchen,
  // everything allowed except serving), so change both together. Apart from the id every column
  // may be NULL, which is why the scan has to supply defaults as well.
  org::createTableIfMissing(ctx, db, "productionCenter",
                            "CREATE TABLE \"productionCenter\" ("
                            "\"productionCenterId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"productionCenterCode\" VARCHAR(222), "
                            "\"productionCenterTxt\" VARCHAR(222), "
                            "\"productionCenterTxt2\" VARCHAR(222), "
                            "\"productionCenterBranchId\" INTEGER, "
                            "\"productionCenterType\" VARCHAR(222) DEFAULT 'Kitchen', "
                            "\"productionCenterDefaultPrinterId\" INTEGER, "
                            "\"productionCenterCanPrint\" BOOLEAN DEFAULT TRUE, "
                            "\"productionCenterCanDisplay\" BOOLEAN DEFAULT TRUE, "
                            "\"productionCenterCanReject\" BOOLEAN DEFAULT TRUE, "
                            "\"productionCenterCanPrepare\" BOOLEAN DEFAULT TRUE, "
                            "\"productionCenterCanServe\" BOOLEAN DEFAULT FALSE, "
                            "\"productionCenterIsActive\" BOOLEAN DEFAULT TRUE, "
                            "\"productionCenterNotes\" VARCHAR(222), "
                            "\"productionCenterIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"productionCenterUserId\" INTEGER, "
                            "\"productionCenterDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_productionCenter\" PRIMARY KEY (\"productionCenterId\"))");
}

void ensureProductionOpsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Runs in turn with other first calls on the database (the memo's turn),
  // so two first requests never run one repair UPDATE side by side.
  QORVAN_ENSURE_ONCE(ctx, db);
  // Comes before the other steps because the branch repairs at the end read
  // productionCenterBranchId.
  ensureProductionCenterSchema(ctx, db);
  // The department table has to exist before a column can be added to it. A failure to make the
  // table is thrown, while a failure to add the kitchen's column is just logged.
  catalog::ensureIDepartmentSchema(ctx, db);
  optionalColumn(ctx, db, "iDepartment", "iDepartmentProductionCenterId", "INTEGER");
  // Not optional like the column after it: the repairs of batches and tasks join posActiveOrder
  // for its branch, and the task query reads its table, check and pickup numbers.
  pos::ensurePosActiveOrderSchema(ctx, db);
  optionalColumn(ctx, db, "posActiveOrder", "posActiveOrderCommercialStatus", "VARCHAR(222)");
  // The branch, session, visit and command key are not in this statement; a new table gets them
  // from kAddedColumns further down, just as an existing one does. A column written here alone
  // would not reach a database that already has the table, so add new ones to that list.
  org::createTableIfMissing(ctx, db, "productionBatch",
                            "CREATE TABLE \"productionBatch\" ("
                            "\"productionBatchId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"productionBatchActiveOrderId\" INTEGER, "
                            "\"productionBatchSalesInvoiceId\" INTEGER, "
                            "\"productionBatchDiningTableId\" INTEGER, "
                            "\"productionBatchFulfillment\" VARCHAR(222), "
                            "\"productionBatchFulfillmentSnap\" VARCHAR(222), "
                            "\"productionBatchStatus\" VARCHAR(222) DEFAULT 'Created', "
                            "\"productionBatchFiredAt\" TIMESTAMP, "
                            "\"productionBatchIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"productionBatchUserId\" INTEGER, "
                            "\"productionBatchDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_productionBatch\" PRIMARY KEY (\"productionBatchId\"))");
  // No foreign keys tie a task to its batch, ticket, center or order, so a link can point at
  // nothing and readers have to cope, as the left joins of kProductionTaskSelect do. The status
  // defaults to Sent, but productionTaskSentAt is added later without a default, so an insert that
  // omits it leaves NULL until fillMissingSentTimes runs.
  org::createTableIfMissing(ctx, db, "productionTask",
                            "CREATE TABLE \"productionTask\" ("
                            "\"productionTaskId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"productionTaskBatchId\" INTEGER, "
                            "\"productionTaskActiveOrderId\" INTEGER, "
                            "\"productionTaskSalesInvoiceId\" INTEGER, "
                            "\"productionTaskCenterId\" INTEGER, "
                            "\"productionTaskTicketId\" INTEGER, "
                            "\"productionTaskItemId\" INTEGER, "
                            "\"productionTaskItemTxt\" VARCHAR(222), "
                            "\"productionTaskQty\" DECIMAL(18,6), "
                            "\"productionTaskModifiersTxt\" VARCHAR(222), "
                            "\"productionTaskSeatTxt\" VARCHAR(222), "
                            "\"productionTaskIDepartmentId\" INTEGER, "
                            "\"productionTaskStatus\" VARCHAR(222) DEFAULT 'Sent', "
                            "\"productionTaskRejectReason\" VARCHAR(222), "
                            "\"productionTaskIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"productionTaskUserId\" INTEGER, "
                            "\"productionTaskDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_productionTask\" PRIMARY KEY (\"productionTaskId\"))");
  // A ticket joins one batch to one center and has no status column here; the view sent to clients
  // carries a rollupStatus instead. Its branch column comes from kAddedColumns.
  org::createTableIfMissing(ctx, db, "productionTicket",
                            "CREATE TABLE \"productionTicket\" ("
                            "\"productionTicketId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"productionTicketBatchId\" INTEGER, "
                            "\"productionTicketCenterId\" INTEGER, "
                            "\"productionTicketActiveOrderId\" INTEGER, "
                            "\"productionTicketSalesInvoiceId\" INTEGER, "
                            "\"productionTicketDiningTableId\" INTEGER, "
                            "\"productionTicketFulfillment\" VARCHAR(222), "
                            "\"productionTicketFulfillmentSnap\" VARCHAR(222), "
                            "\"productionTicketIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"productionTicketUserId\" INTEGER, "
                            "\"productionTicketDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_productionTicket\" PRIMARY KEY (\"productionTicketId\"))");
  // A job starts as Queued with one copy and no attempts. The payload is a text blob and so free
  // of the 222-character limit that the error text has. The lease, retry and printed-time columns
  // come from kAddedColumns and start as NULL.
  org::createTableIfMissing(ctx, db, "printQueueJob",
                            "CREATE TABLE \"printQueueJob\" ("
                            "\"printQueueJobId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"printQueueJobTicketId\" INTEGER, "
                            "\"printQueueJobCenterId\" INTEGER, "
                            "\"printQueueJobPrinterId\" INTEGER, "
                            "\"printQueueJobCopies\" INTEGER DEFAULT 1, "
                            "\"printQueueJobStatus\" VARCHAR(222) DEFAULT 'Queued', "
                            "\"printQueueJobPayload\" BLOB SUB_TYPE TEXT, "
                            "\"printQueueJobErrorTxt\" VARCHAR(222), "
                            "\"printQueueJobAttempts\" INTEGER DEFAULT 0, "
                            "\"printQueueJobIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"printQueueJobUserId\" INTEGER, "
                            "\"printQueueJobDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_printQueueJob\" PRIMARY KEY (\"printQueueJobId\"))");
  // Nothing in the table stops the same user from being assigned twice to one order; a rule
  // against that would have to be kept by the code that writes the rows.
  org::createTableIfMissing(ctx, db, "serviceAssignment",
                            "CREATE TABLE \"serviceAssignment\" ("
                            "\"serviceAssignmentId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"serviceAssignmentActiveOrderId\" INTEGER, "
                            "\"serviceAssignmentUserId\" INTEGER, "
                            "\"serviceAssignmentRole\" VARCHAR(222), "
                            "\"serviceAssignmentStatus\" VARCHAR(222) DEFAULT 'Active', "
                            "\"serviceAssignmentAssignedAt\" TIMESTAMP, "
                            "\"serviceAssignmentReleasedAt\" TIMESTAMP, "
                            "\"serviceAssignmentIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"serviceAssignmentCreatedBy\" INTEGER, "
                            "\"serviceAssignmentDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_serviceAssignment\" PRIMARY KEY (\"serviceAssignmentId\"))");
  ensureOpsNotificationSchema(ctx, db);
  // One row ties a command key to the batch and order it belongs to. There is no deleted flag,
  // unlike the tables above, so a key stays taken as long as its row exists.
  org::createTableIfMissing(ctx, db, "productionFireCommand",
                            "CREATE TABLE \"productionFireCommand\" ("
                            "\"productionFireCommandId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"productionFireCommandKey\" VARCHAR(222), "
                            "\"productionFireCommandBatchId\" INTEGER, "
                            "\"productionFireCommandActiveOrderId\" INTEGER, "
                            "\"productionFireCommandUserId\" INTEGER, "
                            "\"productionFireCommandDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_productionFireCommand\" PRIMARY KEY (\"productionFireCommandId\"))");
  // Makes the database itself refuse a second row with the same key, even when two requests insert
  // it at the same moment and neither sees the other's row. Rows with a NULL key do not collide
  // with each other in Firebird, so a command without a key is not covered.
  db::ensureUniqueIndex(ctx, db, "UQ_productionFireCommandKey",
                        "CREATE UNIQUE INDEX \"UQ_productionFireCommandKey\" ON \"productionFireCommand\" "
                        "(\"productionFireCommandKey\")");
  // Asked once before the loop, since the two item columns share the answer.
  const bool items = db::tableExists(ctx, db, "item");
  // Has to follow the CREATE statements, because a column can be added just to a table that
  // exists, and has to precede the repairs, which read and write several of these columns.
  for (const auto& c : kAddedColumns) {
    // The catalogue makes its own table (with these columns); a database
    // without items yet has no item to time.
    if (c.table == "item" && !items) continue;
    // Unlike optionalColumn this lets a failure through, so the run does not count as done and the
    // next call tries again. The type text may carry a default, as with BOOLEAN DEFAULT FALSE for
    // productionTaskIsOverMax; a NULL there is read as false by scanProductionTaskRow.
    db::ensureColumn(ctx, db, c.table, c.column, c.type);
  }
  fillMissingSentTimes(ctx, db);
  // The last step, and one whose failure is thrown: the tables and columns stay, but the memo is
  // not set, so the next call goes through everything again.
  backfillProductionBranchScope(ctx, db);
}

// Expects the kitchen tables with their branch columns, and the active orders and centers, to
// exist already, since it creates nothing. The list holds nine link repairs and four fallbacks:
// all 13 run when the branch table exists, the first 9 when it does not. Leaving the four out is
// necessary, because a statement naming a missing table fails even if it would change no row.
void backfillProductionBranchScope(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  const auto& repairs = branchRepairs();
  // The last four read the branches; without that table there is no live
  // branch to give.
  const std::size_t n = db::tableExists(ctx, db, "branch") ? repairs.size() : repairs.size() - 4;
  // One transaction for the whole list: later repairs see the branches written by earlier ones,
  // and a failure partway leaves no half-finished chain committed.
  db::Tx tx = db->begin(ctx);
  for (std::size_t i = 0; i < n; ++i) tx.exec(ctx, repairs[i]);
  tx.commit();
}

}  // namespace qorvan::restaurant

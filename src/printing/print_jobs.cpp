/*
 * Inserts one row into the print queue within the caller's transaction and returns its id.
 */
#include "printing/print_jobs.hpp"

#include "core/text.hpp"

namespace qorvan::printing {
namespace {}  // namespace

int64_t enqueuePrintJobTx(const core::Context& ctx, db::Tx& tx, const PrintJobInput& job) {
  std::string kind = std::string(core::text::trim_space(job.kind));
  if (kind.empty()) kind = "Kitchen";
  // Status and attempts are fixed in the SQL, so a caller cannot queue a job in another state. The
  // due time comes from the database's clock, not this machine's. For example, copies of 0 and a
  // printerId of 0 are stored as 1 and NULL.
  auto row = tx.query_row(ctx,
                          "INSERT INTO \"printQueueJob\" (\"printQueueJobTicketId\", \"printQueueJobCenterId\", "
                          "\"printQueueJobPrinterId\", \"printQueueJobBranchId\", \"printQueueJobCopies\", "
                          "\"printQueueJobStatus\", \"printQueueJobKind\", \"printQueueJobPayload\", "
                          "\"printQueueJobAttempts\", \"printQueueJobNextAttemptAt\", \"printQueueJobIsDeleted\", "
                          "\"printQueueJobUserId\", \"printQueueJobDateTime\") "
                          "VALUES (?, ?, ?, ?, ?, 'Queued', ?, ?, 0, CURRENT_TIMESTAMP, FALSE, ?, CURRENT_TIMESTAMP) "
                          "RETURNING \"printQueueJobId\"",
                          {db::nullableId(job.ticketId), db::nullableId(job.centerId), db::nullableId(job.printerId),
                           db::nullableId(job.branchId), job.copies > 0 ? job.copies : int64_t{1}, kind, job.payload,
                           db::nullableId(job.userId)});
  // An INSERT with RETURNING that succeeds yields its row, so the result is read without a test.
  return row->get_int64(0);
}

}  // namespace qorvan::printing

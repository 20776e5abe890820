#include "printing/print_jobs.hpp"

#include "core/text.hpp"

namespace qorvan::printing {
namespace {

db::Value idOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

}  // namespace

int64_t enqueuePrintJobTx(const core::Context& ctx, db::Tx& tx, const PrintJobInput& job) {
  std::string kind = std::string(core::text::trim_space(job.kind));
  if (kind.empty()) kind = "Kitchen";
  auto row = tx.query_row(ctx,
                          "INSERT INTO \"printQueueJob\" (\"printQueueJobTicketId\", \"printQueueJobCenterId\", "
                          "\"printQueueJobPrinterId\", \"printQueueJobBranchId\", \"printQueueJobCopies\", "
                          "\"printQueueJobStatus\", \"printQueueJobKind\", \"printQueueJobPayload\", "
                          "\"printQueueJobAttempts\", \"printQueueJobNextAttemptAt\", \"printQueueJobIsDeleted\", "
                          "\"printQueueJobUserId\", \"printQueueJobDateTime\") "
                          "VALUES (?, ?, ?, ?, ?, 'Queued', ?, ?, 0, CURRENT_TIMESTAMP, FALSE, ?, CURRENT_TIMESTAMP) "
                          "RETURNING \"printQueueJobId\"",
                          {idOrNull(job.ticketId), idOrNull(job.centerId), idOrNull(job.printerId),
                           idOrNull(job.branchId), job.copies > 0 ? job.copies : int64_t{1}, kind, job.payload,
                           idOrNull(job.userId)});
  return row->get_int64(0);
}

}  // namespace qorvan::printing

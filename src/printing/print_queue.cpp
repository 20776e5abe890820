/*
 * Takes back a branch's print jobs whose lease has run out while they were printing: those with
 * attempts left are queued again, the others are marked failed.
 */
#include "printing/print_queue.hpp"

#include <fmt/format.h>

#include "db/error.hpp"

namespace qorvan::printing {

void requeueStalePrintJobs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  // The condition ends open, and each statement adds its own comparison with kPrintMaxAttempts. As
  // one uses < and the other >=, a stale job fits exactly one of them; NULL attempts count as 0.
  const std::string stale = fmt::format(
      " WHERE \"printQueueJobBranchId\" = ? AND \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"printQueueJobStatus\" = 'Printing' AND \"printQueueJobLeasedAt\" IS NOT NULL "
      "AND DATEDIFF(MINUTE FROM \"printQueueJobLeasedAt\" TO CURRENT_TIMESTAMP) >= {} "
      "AND COALESCE(\"printQueueJobAttempts\", 0) ",
      kPrintLeaseMinutes);
  const std::string statements[] = {
      "UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = 'Queued', \"printQueueJobLeaseOwner\" = NULL, "
      "\"printQueueJobLeasedAt\" = NULL, \"printQueueJobErrorTxt\" = 'leaseExpired', "
      "\"printQueueJobNextAttemptAt\" = CURRENT_TIMESTAMP, \"printQueueJobDateTime\" = CURRENT_TIMESTAMP" +
          stale + fmt::format("< {}", kPrintMaxAttempts),
      "UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = 'Failed', \"printQueueJobLeaseOwner\" = NULL, "
      "\"printQueueJobLeasedAt\" = NULL, \"printQueueJobErrorTxt\" = 'maxAttempts', "
      "\"printQueueJobDateTime\" = CURRENT_TIMESTAMP" +
          stale + fmt::format(">= {}", kPrintMaxAttempts),
  };
  for (const std::string& sql : statements) {
    // The try is inside the loop, so a lock conflict in the first update does not keep the second
    // from running.
    try {
      db->exec(ctx, sql, {branchID});
    } catch (const std::exception& e) {
      // Another request is returning or changing those jobs.
      if (!db::is_lock_conflict(e)) throw;
    }
  }
}

}  // namespace qorvan::printing

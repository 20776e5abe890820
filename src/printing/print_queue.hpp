#pragma once
// The print agents' side of the queue: leases left 3 minutes or more go
// back to the queue (or end as failed after the fifth attempt).
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::printing {

inline constexpr int kPrintMaxAttempts = 5;
inline constexpr int kPrintLeaseMinutes = 3;

// The branch's stale leases: "Queued" and due now with "leaseExpired" below
// kPrintMaxAttempts attempts, else "Failed" with "maxAttempts". A row another
// request holds is left to it.
void requeueStalePrintJobs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);

}  // namespace qorvan::printing

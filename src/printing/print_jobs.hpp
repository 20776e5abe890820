#pragma once
// The print queue's producers: a job is queued inside the transaction that
// makes what it prints, so the two commit or roll back together.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::printing {

struct PrintJobInput {
  int64_t ticketId = 0, centerId = 0, printerId = 0, branchId = 0;
  int64_t copies = 1;
  std::string kind;  // trimmed; "Kitchen" when blank
  std::string payload;
  int64_t userId = 0;
};

// A "Queued" job due now, with no attempt made; ids not above 0 are stored
// NULL, copies below 1 as 1. The new job's id; the database's failure is
// thrown.
int64_t enqueuePrintJobTx(const core::Context& ctx, db::Tx& tx, const PrintJobInput& job);

}  // namespace qorvan::printing

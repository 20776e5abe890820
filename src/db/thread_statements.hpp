#pragma once
// Statements the calling thread has run (as db::statementsRun counts them for
// the process): a request served on it, without the work other threads of
// the process do meanwhile (tests that count one request's statements).
#include <cstdint>

namespace qorvan::db {

uint64_t statementsRunOnThisThread() noexcept;

}  // namespace qorvan::db

#pragma once
// The writable transactions the calling thread has begun (DDL included),
// beside db::writeTransactionsBegun: what one request in process writes,
// whatever other threads do meanwhile.
#include <cstdint>

namespace qorvan::db {

uint64_t writeTransactionsBegunOnThisThread() noexcept;

}  // namespace qorvan::db

#pragma once
// A branch's ZATCA device chain: the last invoice counter handed out and the
// hash of its last accepted signed invoice, kept in the branch row. Every
// operation runs on the pool, never in a document transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::einvoice {

struct ZatcaChain {
  int64_t counter = 0;
  std::string previousHash;
};

// The next counter and the previous hash, nothing stored. Branch id 0 or
// below, or no handle: 1 and the initial hash. A missing or deleted branch
// throws the no-rows error.
ZatcaChain loadBranchZatcaChain(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);
// Hands out the next counter and commits it at once, under the branch row's
// lock (queued with a lock time-out). Throws as the load does; a failure
// leaves the stored counter as it was.
ZatcaChain reserveBranchZatcaChain(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);
// Stores the trimmed hash as the branch's previous hash; an empty hash, a
// branch id below 1 or no handle store nothing.
void commitBranchZatcaPih(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                          const std::string& hash);
// Whether the coming phase-2 attempt may sign or send, and so reserves.
bool shouldReserveZatcaChain();

}  // namespace qorvan::einvoice

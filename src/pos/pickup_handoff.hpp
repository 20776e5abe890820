#pragma once
// Handing a pickup order over: Pending -> Collected -> Closed, the payment
// policy of the branch and the guarded write of a transition with its
// history row.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "ledger/branch_settings.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::pos {

// "Collected" or "Closed" in any case; anything else throws the coded
// "invalidHandoffTarget".
std::string normalizePickupHandoffTarget(std::string_view raw);

// Both sides normalised: the same status, Pending -> Collected and
// Collected -> Closed; nothing else.
bool canTransitionPickupHandoff(std::string_view from, std::string_view to);

// "atCloseOnly" in any case, else "beforeCollect".
std::string normalizePickupPayWhen(std::string_view raw);
// The branch's "pickup.payWhen"; no map, no key or a blank value is
// "beforeCollect".
std::string resolvePickupPayWhenSetting(const ledger::BranchSettings* settings);

// Whether the move needs a posted sales invoice: closing always, collecting
// under "beforeCollect", staying never.
bool pickupPaymentGateRequiresPosted(std::string_view payWhen, std::string_view from, std::string_view to);

struct PickupHandoffChange {
  int64_t orderID = 0;
  int64_t branchID = 0;
  int64_t pickupNo = 0;
  std::string from, to;
  std::string source, notes;  // stored trimmed and cut to 222 characters
  int64_t userID = 0;         // 0 or less: none
};

// Moves the order of the branch whose stored status still reads `from` to
// `to`, in the caller's transaction: the coded "invalidStatusTransition"
// for a refused move, nothing written for a move to the same status, the
// coded "concurrentModification" when the guarded update did not touch
// exactly one row. Collecting serves the order's ready and picked-up tasks;
// closing completes the order. Writes the history row.
void applyPickupHandoffTx(const core::Context& ctx, db::Tx& tx, const PickupHandoffChange& change);

void insertPickupHandoffHistoryTx(const core::Context& ctx, db::Tx& tx, const PickupHandoffChange& change);

}  // namespace qorvan::pos

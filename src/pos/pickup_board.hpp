#pragma once
// What the pickup counter shows of an order: its kitchen task counts, the
// board status derived from them and the handoff, the payment status of its
// invoice, and the snapshot the pickup routes answer with.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "db/rows.hpp"

namespace qorvan::pos {

// Every counted task adds 1 to total and 1 to exactly one other field.
struct PickupTaskCounts {
  int64_t total = 0, open = 0, ready = 0, pickedUp = 0, served = 0, rejected = 0, cancelled = 0;

  // The status trimmed, compared exactly: "Ready", "PickedUp", "Served",
  // "Rejected" and "Cancelled" have fields of their own; anything else,
  // blank and other letter cases included, is still open.
  PickupTaskCounts add(std::string_view status, int64_t times = 1) const;
  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const PickupTaskCounts&, const PickupTaskCounts&) = default;
};

// The live tasks of the order in the branch. Serves a handle or a
// transaction.
PickupTaskCounts loadPickupTaskCounts(const core::Context& ctx, const db::Querier& q, int64_t orderID, int64_t branchID);

// The same for many orders in one grouped query; orders without tasks have
// no entry. No ids, no query.
std::map<int64_t, PickupTaskCounts> loadPickupTaskCountsBatch(const core::Context& ctx, db::Tx& tx,
                                                              std::span<const int64_t> orderIDs, int64_t branchID);

// "Closed", "Collected", "Cancelled", "Rejected", "Preparing",
// "ReadyForPickup" or "Created": the first rule that holds decides.
std::string derivePickupViewStatus(std::string_view handoffStatus, bool orderCancelled, bool orderFired,
                                   const PickupTaskCounts& counts);

// "None" without an invoice or status, "Posted" in any case, else the
// trimmed status as stored.
std::string normalizePickupPaymentStatus(std::optional<int64_t> invoiceID, std::string_view invoiceStatus);

// One pickup order as the board reads it. Times are the database's own text
// of the timestamps, "" when NULL.
struct PickupOrderCore {
  int64_t id = 0;
  int64_t branchID = 0;
  std::optional<int64_t> salesInvoiceID;  // only above 0
  int64_t pickupNo = 0;
  std::string businessDate;
  std::string customerTxt, invoiceStatus;
  std::optional<int64_t> diningTableID;  // only above 0
  std::string tableLabel;
  int64_t checkNo = 0, sessionID = 0;
  std::string fulfillment;    // read back through coerceStoredFulfillment
  std::string handoffStatus;  // read back through normalizePickupHandoffStatus
  std::string kitchenStatus, commercial;
  std::string createdAt, firedAt, collectedAt, closedAt;
};

bool pickupOrderIsCancelled(const PickupOrderCore& o);
bool pickupOrderWasFired(const PickupOrderCore& o);

// "SELECT <the core's columns> FROM the orders o with their live invoice si
// WHERE o is live and of the branch (the one parameter)"; callers add
// conditions and the order.
std::string pickupOrderCoreQuery();
PickupOrderCore scanPickupOrderCore(const db::Row& r);

// The live order of that id in the branch; none otherwise, also for ids an
// INTEGER cannot hold.
std::optional<PickupOrderCore> loadPickupOrderCoreInBranch(const core::Context& ctx, const db::Querier& q,
                                                           int64_t orderID, int64_t branchID);

struct PickupSnapshot {
  PickupOrderCore core;
  std::string viewStatus, paymentStatus;
  PickupTaskCounts taskCounts;

  // Every key always present; absent ids are null.
  nlohmann::ordered_json toJSON() const;
};

PickupSnapshot buildPickupSnapshot(const PickupOrderCore& core, const PickupTaskCounts& counts);

// The order in the branch with its counts; none when there is no such order.
std::optional<PickupSnapshot> loadPickupSnapshot(const core::Context& ctx, const db::Querier& q, int64_t orderID,
                                                 int64_t branchID);

}  // namespace qorvan::pos

#pragma once
// Active orders: the open cart of a register session, at the counter or at
// a dining table, pointing to the draft sales invoice that bills it. The
// kitchen, restaurant checks and pickups keep their state on the same row.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "db/rows.hpp"

namespace qorvan::pos {

struct PosActiveOrderRow {
  int64_t id = 0;
  std::optional<int64_t> branchId;
  int64_t sessionId = 0;
  std::optional<int64_t> diningTableId;
  std::string tableLabel;
  std::optional<int64_t> salesInvoiceId;
  int64_t guests = 0;
  std::string kitchenStatus;  // as stored
  bool awaitingPay = false;
  std::string firedAt;
  int64_t userId = 0;
  std::string dateTime;
  std::optional<int64_t> visitId;  // only above 0
  int64_t checkNo = 0;
  std::string fulfillment;  // read back through coerceStoredFulfillment
  std::string commercialStatus;
  int64_t pickupNo = 0;
  std::string handoffStatus;  // read back through normalizePickupHandoffStatus
};

nlohmann::ordered_json toJSON(const PosActiveOrderRow &r);

// The table with its first fourteen columns, then the awaiting-pay,
// commercial status and fulfilment columns on older tables. The visit, check
// and pickup columns belong to the restaurant and pickup schema steps.
void ensurePosActiveOrderSchema(const core::Context &ctx, const std::shared_ptr<db::Database> &db);

// The pickup columns of the order table; the pickup counter and handoff
// history tables.
void ensurePosPickupSchema(const core::Context &ctx, const std::shared_ptr<db::Database> &db);

// The eighteen columns of PosActiveOrderRow in order, for a SELECT over the
// order table under the alias given.
std::string posActiveOrderColumns(std::string_view alias = "o");

// Fills the row from the eighteen columns starting at `first`.
PosActiveOrderRow scanPosActiveOrderRow(const db::Row &r, int first = 0);

// The live order of that id; none for a missing or deleted row or an id an
// INTEGER cannot hold. Serves a handle or a transaction; `forUpdate` reads
// WITH LOCK (a transaction only).
std::optional<PosActiveOrderRow> loadPosActiveOrderByID(const core::Context &ctx, const db::Querier &q, int64_t id,
                                                        bool forUpdate = false);

// The newest live open order ("Served" and "Cancelled" are not; a NULL
// kitchen status is not found either) of the session at the table.
std::optional<PosActiveOrderRow> findOpenPosActiveOrderForTable(const core::Context &ctx, const db::Querier &q,
                                                                int64_t branchID, int64_t sessionID,
                                                                int64_t diningTableID);

// "Open", "Sent", "Preparing", "Ready", "Served" or "Cancelled" for the text
// trimmed in any case; throws the coded "invalidStatus" for anything else.
std::string normalizePosActiveOrderStatus(std::string_view raw);

// "Collected" or "Closed" in any case, else "Pending". Never fails.
std::string normalizePickupHandoffStatus(std::string_view raw);

}  // namespace qorvan::pos

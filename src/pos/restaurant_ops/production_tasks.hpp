#pragma once
// Kitchen tasks as every kitchen feed reads them: one fired order line at
// one production center, with what its center allows, its batch's
// fulfilment and its order's table, check and pickup numbers; and the
// tickets that group a center's tasks of one fire.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// The status word, trimmed, when it is one of the eight (letter case
// included); otherwise the coded "invalidStatus".
std::string normalizeProdTaskStatus(std::string_view status);

struct ProductionTaskRow {
  int64_t id = 0;
  int64_t batchId = 0;
  std::optional<int64_t> activeOrderId, salesInvoiceId, salesInvoiceLineId;
  int64_t centerId = 0;
  std::string centerTxt;
  std::optional<int64_t> ticketId, itemId;
  std::string itemTxt;
  core::Decimal qty;
  std::string modifiersTxt, seatTxt, guestName, courseTxt;
  std::optional<int64_t> iDepartmentId;
  std::string status, rejectReason, fulfillment, fulfillmentSnap;
  std::optional<int64_t> diningTableId, visitId, branchId;
  int64_t checkNo = 0, pickupNo = 0;
  std::string tableLabel;
  bool canPrepare = true, canReject = true, canServe = false;
  std::optional<int64_t> expectedPrepMinutes, maxPrepMinutes, actualPrepMinutes;
  int64_t elapsedMinutes = 0;
  bool isOverMax = false;
  std::string sentAt, readyAt, dateTime;

  nlohmann::ordered_json toJSON() const;
};

// The select list and joins of a task row: task t, its center c, batch b
// and active order o, each join optional. Conditions go after it.
extern const char* const kProductionTaskSelect;
// One row of kProductionTaskSelect.
ProductionTaskRow scanProductionTaskRow(const db::Row& r);

struct ProductionTicketView {
  int64_t id = 0, batchId = 0, centerId = 0;
  std::string centerTxt;
  std::optional<int64_t> activeOrderId, salesInvoiceId, diningTableId;
  std::string fulfillment, fulfillmentSnap;
  int64_t pickupNo = 0;
  std::string rollupStatus;
  std::vector<ProductionTaskRow> tasks;
  std::string dateTime;

  nlohmann::ordered_json toJSON() const;
};

// The live tasks of the tickets by ticket id, each ticket's in task id
// order; tickets without tasks are absent. No statement for no ids; no
// branch filter (the caller has scoped the tickets). Throws the database's
// error.
std::map<int64_t, std::vector<ProductionTaskRow>> loadTasksForTickets(const core::Context& ctx, db::Tx& tx,
                                                                      std::span<const int64_t> ticketIDs);

}  // namespace qorvan::restaurant

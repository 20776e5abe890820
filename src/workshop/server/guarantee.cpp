/*
 * Answers three warranty questions about a repair: who pays for a given warranty source, which
 * agent party stands behind the device, and whether an earlier repair still covers it. Each reader
 * returns its empty answer before any query when the id is not positive or does not fit the
 * integer column. The agent lookup turns a failed read into 0, while the other two readers let the
 * exception reach the caller. That 0 is also what the charge decision takes as no agent.
 */
#include "workshop/server/guarantee.hpp"

#include "core/dbtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"

namespace qorvan::workshop {

std::string maintenanceWarrantyChargeTarget(std::string_view warrantySource, int64_t agentPartyID) {
  const std::string s = core::text::trimmed(warrantySource);
  // An agent warranty without an agent party falls to the branch, not to the customer:
  // "agentwarranty" with id 7 gives "agent", with id 0 "branch".
  if (core::text::equal_fold(s, "AgentWarranty")) return agentPartyID > 0 ? "agent" : "branch";
  for (std::string_view w : {"ShopWarranty", "RepairGuarantee", "Goodwill"}) {
    if (core::text::equal_fold(s, w)) return "branch";
  }
  // An empty or unlisted source ends here, so a new source kind charges the customer until it is
  // added above.
  return "customer";
}

int64_t loadCustomerDeviceAgentPartyAccountForRequestTx(const core::Context& ctx, const db::Querier& q,
                                                        int64_t requestID) {
  if (requestID <= 0 || !handler::fitsIntegerColumn(requestID)) return 0;
  try {
    // The LEFT JOIN keeps the request's row when its device is missing or deleted; the column is
    // then null and becomes 0, the same as for no request row.
    auto r = q.query_row(ctx,
                         "SELECT d.\"customerDeviceAgentPartyAccountId\" FROM \"maintenanceRequest\" r LEFT JOIN "
                         "\"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" AND "
                         "d.\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE WHERE r.\"maintenanceRequestId\" = ? AND "
                         "r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                         {requestID});
    return r ? r->opt_int64(0).value_or(0) : 0;
  } catch (const std::exception& e) {
    core::log_warn("workshop: agent party of request {} not read, taken as none: {}", requestID, e.what());
    return 0;
  }
}

MaintenanceTicketWarrantyFields loadMaintenanceTicketWarrantyTx(const core::Context& ctx, const db::Querier& q,
                                                                int64_t ticketID) {
  MaintenanceTicketWarrantyFields out;
  if (ticketID <= 0 || !handler::fitsIntegerColumn(ticketID)) return out;
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"maintenanceTicketWarrantySource\", ''), "
                       "COALESCE(\"maintenanceTicketWarrantyScope\", ''), COALESCE(\"maintenanceTicketWarrantyReason\", "
                       "'') FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ? AND "
                       "\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE",
                       {ticketID});
  // A missing or deleted ticket gives three empty strings, just as a live ticket with null columns
  // does, so the caller cannot tell them apart.
  if (!r) return out;
  out.Source = r->get_string(0);
  out.Scope = r->get_string(1);
  out.Reason = r->get_string(2);
  return out;
}

std::optional<MaintenanceRepairGuaranteeHint> lookupActiveRepairGuaranteeForDevice(const core::Context& ctx,
                                                                                   const db::Querier& q,
                                                                                   int64_t deviceID,
                                                                                   int64_t excludeRequestID) {
  if (deviceID <= 0 || !handler::fitsIntegerColumn(deviceID)) return std::nullopt;
  std::string sql =
      "SELECT FIRST 1 t.\"maintenanceTicketId\", r.\"maintenanceRequestRepairGuaranteeEndsAt\" FROM "
      "\"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
      "t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND r.\"maintenanceRequestCustomerDeviceId\" = ? "
      "AND r.\"maintenanceRequestRepairGuaranteeEndsAt\" > CURRENT_TIMESTAMP";
  std::vector<db::Value> params{deviceID};
  // An exclusion id of 0 or less, or one too large for the column, adds no filter. The parameter
  // is appended together with its placeholder, after the device id, to keep the two in step.
  if (excludeRequestID > 0 && handler::fitsIntegerColumn(excludeRequestID)) {
    sql += " AND r.\"maintenanceRequestId\" <> ?";
    params.emplace_back(excludeRequestID);
  }
  // The device's few tickets sorted: by the bare id the newest-first index
  // of every ticket was walked from the top.
  sql += " ORDER BY t.\"maintenanceTicketId\" + 0 DESC";
  auto r = q.query_row(ctx, sql, params);
  if (!r || r->get_int64(0) <= 0 || r->is_null(1)) return std::nullopt;
  return MaintenanceRepairGuaranteeHint{r->get_int64(0), core::formatDBTimeRFC3339(core::TimeFromLocal(r->get_time(1)))};
}

}  // namespace qorvan::workshop

#pragma once
// Who bears a repair done under warranty, and a device's active repair
// guarantee.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::workshop {

// "agent", "branch" or "customer".
std::string maintenanceWarrantyChargeTarget(std::string_view warrantySource, int64_t agentPartyID);

// The agent party of the request's live device; 0 when there is none or the
// read fails.
int64_t loadCustomerDeviceAgentPartyAccountForRequestTx(const core::Context& ctx, const db::Querier& q,
                                                        int64_t requestID);

struct MaintenanceTicketWarrantyFields {
  std::string Source, Scope, Reason;
};
MaintenanceTicketWarrantyFields loadMaintenanceTicketWarrantyTx(const core::Context& ctx, const db::Querier& q,
                                                                int64_t ticketID);

struct MaintenanceRepairGuaranteeHint {
  int64_t ticketId = 0;
  std::string endsAt;  // RFC 3339 in UTC
};
// The live ticket of the highest id whose live request for the device has a
// guarantee ending after now (leaving the request excludeRequestID out).
std::optional<MaintenanceRepairGuaranteeHint> lookupActiveRepairGuaranteeForDevice(const core::Context& ctx,
                                                                                   const db::Querier& q,
                                                                                   int64_t deviceID,
                                                                                   int64_t excludeRequestID);

}  // namespace qorvan::workshop

#pragma once
// Staff serving an active order (a check) in a role: made and released by
// hand, any number per order, listed per branch through their orders.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

struct ServiceAssignmentRow {
  int64_t id = 0, activeOrderId = 0, userId = 0;
  std::string role, status, assignedAt, releasedAt;
  nlohmann::ordered_json toJSON() const;
};

struct ServiceAssignmentWriteRequest {
  int64_t activeOrderId = 0, userId = 0;
  std::string role;
  // Nothing for a body that is not an object or has a key of the wrong type.
  static std::optional<ServiceAssignmentWriteRequest> fromJSON(const nlohmann::json& body);
};

// The role, trimmed ("Waiter" when blank), one of the five words exactly;
// 400 "invalidAssignment" for an order or user not above 0, then 400
// "invalidRole". Reads nothing.
std::string validateServiceAssignment(const ServiceAssignmentWriteRequest& req);

// 404 "activeOrderNotFound" unless the order is live in the branch, 400
// "invalidAssignmentUser" unless the user is a live, active user of the
// branch; then the row, "Active", assigned now.
ServiceAssignmentRow createServiceAssignment(const core::Context& ctx, db::Tx& tx, int64_t branchID, int64_t actingUser,
                                             const ServiceAssignmentWriteRequest& req, const std::string& role);

struct ServiceAssignmentFilter {
  std::string activeOrderId, userId;  // trimmed texts; not a whole number: no row
  bool activeOnly = false;
};
// At most 200 live assignments of the branch's live orders, newest first.
nlohmann::ordered_json listServiceAssignments(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                              const ServiceAssignmentFilter& filter);

// Releases a running assignment of a live order of the branch, once; 404
// "notFound" otherwise.
void releaseServiceAssignment(const core::Context& ctx, db::Tx& tx, int64_t branchID, int64_t id);

}  // namespace qorvan::restaurant

/*
 * Validates, stores, lists and releases the assignments of users to active orders. A write request
 * goes through fromJSON, then validateServiceAssignment, whose returned role is handed to
 * createServiceAssignment. The functions that touch the database work inside the caller's
 * transaction and take the branch as an argument. An assignment is tied to a branch only through
 * its order, so listing and releasing share one SQL condition that looks the order up.
 */
#include "restaurant/service_assignments.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"

namespace qorvan::restaurant {
namespace {

// Being marked as never returning lets validateServiceAssignment end in a call to it without a
// return statement.
[[noreturn]] void refuse(int status, std::string_view code) { throw core::Error::refusal(status, std::string(code)); }

// An id of a filter: a whole number a column can hold, else nothing.
std::optional<int64_t> filterID(std::string_view text) {
  // Surrounding blanks are dropped, so " 12 " gives 12, while "abc" or a number too large for the
  // key column gives nothing.
  auto v = core::text::parse_int64(core::text::trim_space(text));
  if (!v || !org::fitsIntegerKey(*v)) return std::nullopt;
  return v;
}

// The order's branch decides whose assignment it is.
constexpr const char* kOfBranch =
    "EXISTS (SELECT 1 FROM \"posActiveOrder\" o WHERE o.\"posActiveOrderId\" = a.\"serviceAssignmentActiveOrderId\" "
    "AND o.\"posActiveOrderBranchId\" = ? AND o.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE)";

}  // namespace

// The keys come out in the order they are set here. An empty time is sent as "" and not left out.
nlohmann::ordered_json ServiceAssignmentRow::toJSON() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["activeOrderId"] = activeOrderId;
  j["userId"] = userId;
  j["role"] = role;
  j["status"] = status;
  j["assignedAt"] = assignedAt;
  j["releasedAt"] = releasedAt;
  return j;
}

std::optional<ServiceAssignmentWriteRequest> ServiceAssignmentWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  ServiceAssignmentWriteRequest r;
  std::optional<int64_t> order, user;
  // The readers fail on a wrong type, not on an absent key, which leaves its optional empty.
  if (!handler::readInteger(body, "activeOrderId", order) || !handler::readInteger(body, "userId", user) ||
      !handler::readText(body, "role", r.role)) {
    return std::nullopt;
  }
  // An absent id becomes 0, which validateServiceAssignment then refuses. A missing id is
  // therefore answered as an invalid assignment and not as an invalid body.
  r.activeOrderId = order.value_or(0);
  r.userId = user.value_or(0);
  return r;
}

std::string validateServiceAssignment(const ServiceAssignmentWriteRequest& req) {
  static constexpr std::array<std::string_view, 5> kRoles{"Waiter", "Captain", "Runner", "Cashier", "Supervisor"};
  // The ids are judged before the role: order 0 with role "Chef" gives "invalidAssignment", not
  // "invalidRole".
  if (req.activeOrderId <= 0 || req.userId <= 0) refuse(400, "invalidAssignment");
  std::string role = core::text::trimmed(req.role);
  if (role.empty()) role = "Waiter";
  // The comparison is case-sensitive: " Runner " was trimmed and passes as "Runner", but "runner"
  // is refused.
  for (std::string_view r : kRoles) {
    if (role == r) return role;
  }
  refuse(400, "invalidRole");
}

// The order is checked first, then the user, then the row is inserted, all in the caller's
// transaction. When both are wrong, the caller hears about the order.
ServiceAssignmentRow createServiceAssignment(const core::Context& ctx, db::Tx& tx, int64_t branchID, int64_t actingUser,
                                             const ServiceAssignmentWriteRequest& req, const std::string& role) {
  // A failed check refuses as a missing row does.
  const auto one = [&](const char* sql, int64_t id) {
    // An id the key column cannot hold cannot match a row, so it fails without a query.
    if (!org::fitsIntegerKey(id)) return false;
    try {
      // Both checks bind the id first and the branch second, and both return a single count. A new
      // check passed to this helper has to keep that form.
      auto row = tx.query_row(ctx, sql, {id, branchID});
      return row && row->get_int64(0) == 1;
    } catch (const core::Error& e) {
      core::log_warn("service assignment check failed, refused as not found: {}", e.text());
      return false;
    }
  };
  if (!one("SELECT COUNT(*) FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderBranchId\" = ? "
           "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
           req.activeOrderId)) {
    refuse(404, "activeOrderNotFound");
  }
  // IS DISTINCT FROM treats NULL as an ordinary value, so a user whose active or deleted flag was
  // never set counts as active and not deleted.
  if (!one("SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = ? AND \"userBranchId\" = ? "
           "AND \"userIsDeleted\" IS DISTINCT FROM TRUE AND \"userIsActive\" IS DISTINCT FROM FALSE",
           req.userId)) {
    refuse(400, "invalidAssignmentUser");
  }
  auto row = tx.query_row(ctx,
                          "INSERT INTO \"serviceAssignment\" (\"serviceAssignmentActiveOrderId\", "
                          "\"serviceAssignmentUserId\", \"serviceAssignmentRole\", \"serviceAssignmentStatus\", "
                          "\"serviceAssignmentAssignedAt\", \"serviceAssignmentIsDeleted\", "
                          "\"serviceAssignmentCreatedBy\", \"serviceAssignmentDateTime\") "
                          "VALUES (?, ?, ?, 'Active', CURRENT_TIMESTAMP, FALSE, ?, CURRENT_TIMESTAMP) "
                          "RETURNING \"serviceAssignmentId\"",
                          {req.activeOrderId, req.userId, role, handler::writerID(actingUser)});
  // Built from the input and the new id without reading the row back. The empty assignedAt only
  // means the time was not fetched; the column itself was set by the insert.
  return {.id = row->get_int64(0),
          .activeOrderId = req.activeOrderId,
          .userId = req.userId,
          .role = role,
          .status = "Active",
          .assignedAt = "",
          .releasedAt = ""};
}

nlohmann::ordered_json listServiceAssignments(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                              const ServiceAssignmentFilter& filter) {
  // Created as an array at once, so the early return below and a query without rows both give [].
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::string where = fmt::format(" WHERE a.\"serviceAssignmentIsDeleted\" IS DISTINCT FROM TRUE AND {}", kOfBranch);
  // The branch goes first because the question mark in kOfBranch comes before those of the
  // filters.
  std::vector<db::Value> params{branchID};
  // A filter that is not a whole number a column holds matches no row.
  for (const auto& [text, column] : {std::pair{&filter.activeOrderId, "serviceAssignmentActiveOrderId"},
                                     std::pair{&filter.userId, "serviceAssignmentUserId"}}) {
    // A blank filter is skipped and narrows nothing, while "abc" ends the listing with no items
    // and no query.
    if (core::text::trim_space(*text).empty()) continue;
    const auto id = filterID(*text);
    if (!id) return items;
    where += fmt::format(" AND a.\"{}\" = ?", column);
    // The value is bound, and only the column name from the pairs above is put into the SQL text.
    // For branch 3, order 12 and user 5 the parameters are 3, 12, 5.
    params.emplace_back(*id);
  }
  // Both conditions must hold, so a row with a release time is left out even if its status still
  // reads 'Active'.
  if (filter.activeOnly) {
    where += " AND a.\"serviceAssignmentStatus\" = 'Active' AND a.\"serviceAssignmentReleasedAt\" IS NULL";
  }
  // The filters apply before the limit, so these are the 200 highest ids among the matching rows.
  // The times are cast to text so that they can be read as strings below.
  db::Rows rows = tx.query(ctx,
                           fmt::format("SELECT FIRST 200 a.\"serviceAssignmentId\", "
                                       "a.\"serviceAssignmentActiveOrderId\", a.\"serviceAssignmentUserId\", "
                                       "a.\"serviceAssignmentRole\", a.\"serviceAssignmentStatus\", "
                                       "CAST(a.\"serviceAssignmentAssignedAt\" AS VARCHAR(30)), "
                                       "CAST(a.\"serviceAssignmentReleasedAt\" AS VARCHAR(30)) "
                                       "FROM \"serviceAssignment\" a{} ORDER BY a.\"serviceAssignmentId\" DESC",
                                       where),
                           params);
  while (rows.next()) {
    // Columns are read by position and must follow the SELECT list. NULL becomes 0 or "", so a
    // running assignment shows an empty releasedAt.
    items.push_back(ServiceAssignmentRow{.id = rows.get_int64(0),
                                         .activeOrderId = rows.opt_int64(1).value_or(0),
                                         .userId = rows.opt_int64(2).value_or(0),
                                         .role = rows.opt_string(3).value_or(""),
                                         .status = rows.opt_string(4).value_or(""),
                                         .assignedAt = rows.opt_string(5).value_or(""),
                                         .releasedAt = rows.opt_string(6).value_or("")}
                        .toJSON());
  }
  return items;
}

void releaseServiceAssignment(const core::Context& ctx, db::Tx& tx, int64_t branchID, int64_t id) {
  if (!org::fitsIntegerKey(id)) refuse(404, "notFound");
  // The test and the change are one statement. A second release finds the release time already
  // set, changes no row and ends in the 404 below, leaving the first time as it was. Here the id
  // is bound before the branch, because kOfBranch stands last in the text.
  const int64_t n = tx.exec(ctx,
                            fmt::format("UPDATE \"serviceAssignment\" a SET a.\"serviceAssignmentStatus\" = "
                                        "'Released', a.\"serviceAssignmentReleasedAt\" = CURRENT_TIMESTAMP, "
                                        "a.\"serviceAssignmentDateTime\" = CURRENT_TIMESTAMP "
                                        "WHERE a.\"serviceAssignmentId\" = ? "
                                        "AND a.\"serviceAssignmentIsDeleted\" IS DISTINCT FROM TRUE "
                                        "AND a.\"serviceAssignmentReleasedAt\" IS NULL AND {}",
                                        kOfBranch),
                            {id, branchID});
  // Unknown, deleted and already released assignments, and those whose order is deleted or in
  // another branch, all get this same answer.
  if (n == 0) refuse(404, "notFound");
}

}  // namespace qorvan::restaurant

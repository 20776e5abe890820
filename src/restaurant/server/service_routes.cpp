/*
 * Answers the HTTP requests for service assignments and operations notifications, and registers
 * their routes and menu rights. A handler opens a handler::Work, makes sure the restaurant
 * operations schema exists, and then runs one read or write transaction around the function that
 * does the SQL. The assignment handlers scope that call by the branch from
 * trustedRestaurantBranchID, the notification handlers by the acting user's id. Refusals leave as
 * a thrown core::Error, so the success reply at the end of a handler is reached only when nothing
 * before it threw.
 */
#include "core/json_body.hpp"
#include "handler/work.hpp"
#include "restaurant/server/module.hpp"
#include "restaurant/service_assignments.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "handler/codes.hpp"

namespace qorvan::restaurant {
namespace {

// The match is exact and case-sensitive: "TRUE" or "yes" counts as false, and so does the empty
// text of a missing parameter.
bool isTrue(std::string_view v) { return v == "1" || v == "true"; }

// A missing parameter and an empty one both come back as "", so the callers cannot tell them
// apart.
std::string query(const http::Ctx& c, const char* key) { return c.req().query_param(key).value_or(""); }

// The acting user; notifications are per user, so none is refused.
int64_t actingUser(const handler::Work& w) {
  const int64_t user = w.user().ID;
  if (user <= 0) throw core::Error::refusal(codes::kUnauthorized);
  return user;
}

void replyOK(http::Ctx& c, int status = 200) { c.json(status, {{"status", "ok"}}); }

// The items are taken by value and moved into the reply, so a long list is not copied again. The
// ordered type keeps "status" ahead of "items" in the output.
void replyItems(http::Ctx& c, nlohmann::ordered_json items) {
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

}  // namespace

void ListServiceAssignments(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  const int64_t branch = trustedRestaurantBranchID(c);
  // The two ids stay text here, because listServiceAssignments treats a blank one as no filter but
  // a malformed one as matching nothing.
  const ServiceAssignmentFilter filter{query(c, "activeOrderId"), query(c, "userId"), isTrue(query(c, "activeOnly"))};
  replyItems(c, w.read([&](db::Tx& tx) { return listServiceAssignments(w.ctx(), tx, branch, filter); }));
}

void CreateServiceAssignment(http::Ctx& c) {
  std::optional<ServiceAssignmentWriteRequest> req;
  // A body that does not parse and one that fromJSON turns down both leave req empty, so they
  // share the refusal below.
  if (auto j = core::parseJsonBody(c.req().body)) req = ServiceAssignmentWriteRequest::fromJSON(*j);
  if (!req) throw core::Error::refusal(codes::kInvalidBody);
  // Checked before any database work is opened. The returned role is the trimmed one with the
  // default filled in, so it has to be passed on in place of req->role.
  const std::string role = validateServiceAssignment(*req);
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  const int64_t branch = trustedRestaurantBranchID(c);
  const ServiceAssignmentRow row =
      w.write([&](db::Tx& tx) { return createServiceAssignment(w.ctx(), tx, branch, w.user().ID, *req, role); });
  // The row comes from createServiceAssignment, which leaves assignedAt empty; a client gets the
  // time from the list.
  c.json_text(201, nlohmann::ordered_json{{"status", "ok"}, {"item", row.toJSON()}}.dump());
}

void ReleaseServiceAssignment(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  const int64_t branch = trustedRestaurantBranchID(c);
  w.write([&](db::Tx& tx) { releaseServiceAssignment(w.ctx(), tx, branch, id); });
  replyOK(c);
}

void ListOpsNotifications(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  const int64_t user = actingUser(w);
  const bool unreadOnly = isTrue(query(c, "unreadOnly"));
  replyItems(c, w.read([&](db::Tx& tx) { return listOpsNotifications(w.ctx(), tx, user, unreadOnly); }));
}

void MarkAllOpsNotificationsRead(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) { markAllOpsNotificationsRead(w.ctx(), tx, user); });
  replyOK(c);
}

void MarkOpsNotificationRead(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) { markOpsNotificationRead(w.ctx(), tx, user, id); });
  replyOK(c);
}

void addServiceRoutes(handler::Module& m) {
  using handler::Layer;
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  // Assignments need the service permission on top of a session branch, whereas the notification
  // routes ask for the branch alone.
  const std::vector<handler::Guard> service = {handler::RequireSessionBranch(),
                                               handler::RequireRestaurantPermission("ops.service")};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/pos/service-assignments", ListServiceAssignments, service},
                      {Layer::Protected, "POST", "/pos/service-assignments", CreateServiceAssignment, service},
                      {Layer::Protected, "POST", "/pos/service-assignments/:id/release", ReleaseServiceAssignment,
                       service},
                      {Layer::Protected, "GET", "/pos/ops-notifications", ListOpsNotifications, branch},
                      {Layer::Protected, "POST", "/pos/ops-notifications/read-all", MarkAllOpsNotificationsRead, branch},
                      {Layer::Protected, "POST", "/pos/ops-notifications/:id/read", MarkOpsNotificationRead, branch},
                  });
  // The service board assigns the floor's staff. Every user reads their
  // own notifications; marking them read is for the screens that show them
  // (a write is never open to every session).
  m.rights.push_back({"/pos/service-assignments", handler::Menus({"service-board"})});
  m.rights.push_back(
      {"/pos/ops-notifications",
       handler::Menus({"service-board", "production-kds", "dining-floor-board", "sales-pos", "sales-installments"}),
       handler::OpenToSignedIn()});
}

}  // namespace qorvan::restaurant

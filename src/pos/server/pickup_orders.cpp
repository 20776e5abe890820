/*
 * Serves a branch's pickup board and moves single pickup orders through their handoff. Both
 * handlers take the branch from the request's trusted scope, make sure the schemas exist, then
 * read orders together with their kitchen task counts and turn the two into a snapshot for the
 * answer. The handoff runs its checks in a fixed order, from stale status through repeat,
 * transition and kitchen to payment, and writes in one transaction only when all pass. Conflicts
 * are answered with 409, and those about the order's status also carry its current value.
 */
#include "pos/server/pickup_orders.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "pos/pickup_board.hpp"
#include "pos/pickup_handoff.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/invoice_state.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "sales/invoice_schema.hpp"
#include "handler/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using nlohmann::json;
using nlohmann::ordered_json;

// The board reads at most this many orders, newest first.
constexpr int kBoardLimit = 500;

// The orders, their invoices and the kitchen tasks the board reads.
void openCounter(handler::Work& w) {
  // Runs before the first query of either handler, which read these tables directly.
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  w.ensure(sales::ensureSalesInvoiceSchema);
}

// sessionId and activeOrderId: blank is no filter; anything but an integer
// of at least 1 is refused. An id no INTEGER holds matches no order.
void idFilter(const http::Ctx& c, std::string_view name, std::string_view column, std::string& where,
              std::vector<db::Value>& params) {
  // The SQL text and the bound value grow together, since the placeholders are matched by
  // position. A new filter must add both or neither.
  auto raw = c.req().query_param(name);
  if (!raw) return;
  const std::string_view t = text::trim_space(*raw);
  if (t.empty()) return;
  auto v = text::parse_int64(t);
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidFilter);
  if (!handler::fitsIntegerColumn(*v)) {
    where += " AND 1 = 0";
    // No placeholder was added, so no value is bound either.
    return;
  }
  where += fmt::format(" AND o.{} = ?", column);
  params.emplace_back(*v);
}

// Open orders are the default: a missing or blank value counts as true, as do "1" and "TRUE".
// Other text, such as "0" or "yes", brings the closed orders in as well.
bool openOnly(const http::Ctx& c) {
  auto raw = c.req().query_param("openOnly");
  if (!raw) return true;
  const std::string_view t = text::trim_space(*raw);
  return t.empty() || t == "1" || text::equal_fold(t, "true");
}

[[noreturn]] void refuse(std::string code) { throw core::Error::refusal(409, std::move(code)); }

// A refusal that names the order's status, answered here.
void replyWithStatus(http::Ctx& c, std::string_view code, std::string_view handoffStatus) {
  c.json_text(409, ordered_json{{"status", "error"}, {"message", code}, {"handoffStatus", handoffStatus}}.dump());
}

struct HandoffRequest {
  std::string target, expectedStatus, source, notes;
};

// Fails as a whole when the body is not an object or one of the four texts cannot be read.
HandoffRequest handoffBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  HandoffRequest r;
  if (!j || !j->is_object() || !handler::readText(*j, "target", r.target) ||
      !handler::readText(*j, "expectedStatus", r.expectedStatus) || !handler::readText(*j, "source", r.source) ||
      !handler::readText(*j, "notes", r.notes)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  return r;
}

// The branch's pay-when policy; settings not read leave the default.
std::string payWhen(handler::Work& w, int64_t branchID) {
  try {
    w.ensure(ensurePosBranchSettingSchema);
    const ledger::BranchSettings settings = loadPosBranchSettingsMap(w.ctx(), w.db(), branchID);
    return resolvePickupPayWhenSetting(&settings);
  } catch (const std::exception& e) {
    // A request whose own context has ended must stop here rather than go on under the default
    // policy.
    if (!w.ctx().err().empty()) throw;
    core::log_warn("pickup handoff: settings of branch {} not read, paying before collection holds: {}", branchID,
                   e.what());
    return resolvePickupPayWhenSetting(nullptr);
  }
}

// Collecting needs the kitchen's work done, in this order of refusals.
void requireKitchenDone(const PickupOrderCore& o, const PickupTaskCounts& t) {
  // A cancelled order and cancelled tasks give the same code, but rejected tasks are reported
  // ahead of cancelled ones. With one rejected and two open tasks the answer is
  // "pickupTasksRejected".
  if (pickupOrderIsCancelled(o)) refuse("pickupTasksCancelled");
  if (t.rejected > 0) refuse("pickupTasksRejected");
  if (t.cancelled > 0) refuse("pickupTasksCancelled");
  if (t.open > 0) refuse("pickupTasksNotReady");
}

}  // namespace

void ListPosPickupOrders(http::Ctx& c) {
  const int64_t branchID = restaurant::trustedRestaurantBranchID(c);
  // Legacy "TakeAway" rows are pickup orders too.
  std::string where = " AND o.\"posActiveOrderFulfillment\" IN ('Pickup', 'TakeAway')";
  // The branch is the first bound value, ahead of those the filters append. A branch id too large
  // for the column is replaced by 0 so that binding it cannot overflow.
  std::vector<db::Value> params{handler::fitsIntegerColumn(branchID) ? branchID : int64_t{0}};
  idFilter(c, "sessionId", "\"posActiveOrderSessionId\"", where, params);
  idFilter(c, "activeOrderId", "\"posActiveOrderId\"", where, params);
  if (openOnly(c)) where += " AND UPPER(TRIM(COALESCE(o.\"posActiveOrderHandoffStatus\", ''))) <> 'CLOSED'";
  // The wanted status is not part of the SQL because it is compared with the view status, which
  // exists only once a snapshot is built.
  const std::string wanted(text::trim_space(c.req().query_param("status").value_or("")));

  handler::Work w(c);
  openCounter(w);
  // The newest orders read down this instead of sorting every order.
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    db::ensureIndexOncePerDatabase(ctx, db, "IX_posActiveOrder_idDesc", "posActiveOrder",
                                   "CREATE DESCENDING INDEX \"IX_posActiveOrder_idDesc\" ON \"posActiveOrder\" "
                                   "(\"posActiveOrderId\")");
  });
  std::vector<PickupOrderCore> orders;
  std::map<int64_t, PickupTaskCounts> counts;
  w.read([&](db::Tx& tx) {
    // The shared query begins with "SELECT". Cutting those six characters lets the row limit stand
    // directly after the keyword, and the filters are added at the end, so the shared text must
    // keep that shape.
    const std::string sql = pickupOrderCoreQuery();
    db::Rows rows = tx.query(w.ctx(),
                             "SELECT FIRST " + std::to_string(kBoardLimit) + sql.substr(6) + where +
                                 " ORDER BY o.\"posActiveOrderId\" DESC",
                             params);
    while (rows.next()) orders.push_back(scanPickupOrderCore(rows));
    // The counts of all listed orders are loaded in one batch within the same transaction, instead
    // of one query per order.
    std::vector<int64_t> ids;
    ids.reserve(orders.size());
    for (const auto& o : orders) ids.push_back(o.id);
    counts = loadPickupTaskCountsBatch(w.ctx(), tx, ids, branchID);
  });
  std::string out = R"({"status":"ok","items":[)";
  bool first = true;
  for (const auto& o : orders) {
    auto it = counts.find(o.id);
    const PickupSnapshot s = buildPickupSnapshot(o, it == counts.end() ? PickupTaskCounts{} : it->second);
    // This runs after the row limit, so it picks from the newest 500 orders that passed the SQL
    // filters.
    if (!wanted.empty() && !text::equal_fold(s.viewStatus, wanted)) continue;
    if (!first) out += ',';
    first = false;
    // Bytes that are not valid UTF-8 are replaced; the default error handler would throw and lose
    // the whole board.
    out += s.toJSON().dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += "]}";
  c.json_text(200, std::move(out));
}

void HandoffPosPickupOrder(http::Ctx& c) {
  const int64_t branchID = restaurant::trustedRestaurantBranchID(c);
  auto id = text::parse_int64(text::trim_space(c.param("id")));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  const HandoffRequest req = handoffBody(c);
  std::string target;
  try {
    // A bad target is refused before the schemas are touched, with the normalizer's code kept and
    // the status set to 400.
    target = normalizePickupHandoffTarget(req.target);
  } catch (const core::Error& e) {
    throw core::Error::refusal(400, e.code());
  }

  handler::Work w(c);
  openCounter(w);
  auto order = loadPickupOrderCoreInBranch(w.ctx(), w.db(), *id, branchID);
  if (!order) handler::fail(handler::ErrNotFound);
  if (order->fulfillment != "Pickup") refuse("notPickupOrder");
  const std::string current = order->handoffStatus;
  // The caller may state which status it last saw. This is checked before the repeat case below,
  // so a second "Collected" request that still expects "Pending" gets the stale answer, while one
  // without an expectation gets "reused".
  if (!text::trim_space(req.expectedStatus).empty() && normalizePickupHandoffStatus(req.expectedStatus) != current)
    return replyWithStatus(c, "staleHandoffStatus", current);
  const PickupTaskCounts counts = loadPickupTaskCounts(w.ctx(), w.db(), *id, branchID);
  // Asking for the status the order already has succeeds without a write, so a request can be
  // repeated after a lost reply.
  if (current == target) {
    ordered_json body{{"status", "ok"}, {"item", buildPickupSnapshot(*order, counts).toJSON()}, {"reused", true}};
    return c.json_text(200, body.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  if (!canTransitionPickupHandoff(current, target)) {
    return replyWithStatus(c,
                           current == "Pending" && target == "Closed" ? "pickupNotCollected" : "invalidStatusTransition",
                           current);
  }
  if (target == "Collected") requireKitchenDone(*order, counts);
  // The settings are read on every handoff that gets this far, because the policy is an argument
  // of the gate. An order without an invoice counts as unpaid when the gate asks for a posted one.
  if (pickupPaymentGateRequiresPosted(payWhen(w, branchID), current, target)) {
    if (!order->salesInvoiceID || !salesInvoiceIsPosted(w.ctx(), w.db(), *order->salesInvoiceID))
      refuse("pickupPaymentRequired");
  }

  // The status read above travels along as "from", and the write reports a conflict if the order
  // can no longer make the change.
  const PickupHandoffChange change{.orderID = *id,
                                   .branchID = branchID,
                                   .pickupNo = order->pickupNo,
                                   .from = current,
                                   .to = target,
                                   .source = req.source,
                                   .notes = req.notes,
                                   .userID = w.user().ID};
  try {
    w.write([&](db::Tx& tx) { applyPickupHandoffTx(w.ctx(), tx, change); });
  } catch (const core::Error& e) {
    // Both codes mean the order changed after the checks above, so they go out as 409 whatever
    // status the error carried.
    if (e.code() == "invalidStatusTransition" || e.code() == "concurrentModification") refuse(e.code());
    // Another handoff of the order holding its row is the same race.
    if (db::find_db_error(e) && db::is_lock_conflict(e) && w.ctx().err().empty()) refuse("concurrentModification");
    throw;
  }
  // Read again after the write, so the answer shows what is stored and not what was asked for.
  auto after = loadPickupSnapshot(w.ctx(), w.db(), *id, branchID);
  if (!after) throw core::Error("pickup order " + std::to_string(*id) + " not read back");
  c.json_text(200, ordered_json{{"status", "ok"}, {"item", after->toJSON()}}.dump(-1, ' ', false,
                                                                                  json::error_handler_t::replace));
}

}  // namespace qorvan::pos

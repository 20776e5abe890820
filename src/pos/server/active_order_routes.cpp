#include "pos/server/active_order_routes.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "pos/pickup.hpp"
#include "pos/server/cash_common.hpp"
#include "pos/server/module.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/fulfillment.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "pos/server/codes.hpp"

namespace qorvan::pos {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace text = core::text;

constexpr const char* kLive = " AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE";

// The body of a create or update; "optional" members tell absent or null
// from a given value.
struct UpsertRequest {
  std::optional<int64_t> id, branchId, sessionId, diningTableId, salesInvoiceId, guests;
  std::string tableLabel, kitchenStatus, fulfillment;
  std::optional<bool> awaitingPay;
};

UpsertRequest upsertRequest(const http::Ctx& c) {
  const json body = posCashBody(c);
  UpsertRequest r;
  const bool ok =
      handler::readInteger(body, "id", r.id) && handler::readInteger(body, "branchId", r.branchId) &&
      handler::readInteger(body, "sessionId", r.sessionId) &&
      handler::readInteger(body, "diningTableId", r.diningTableId) &&
      handler::readInteger(body, "salesInvoiceId", r.salesInvoiceId) &&
      handler::readInteger(body, "guests", r.guests) && handler::readText(body, "tableLabel", r.tableLabel) &&
      handler::readText(body, "kitchenStatus", r.kitchenStatus) &&
      handler::readText(body, "fulfillment", r.fulfillment) && handler::readBool(body, "awaitingPay", r.awaitingPay);
  if (!ok) handler::fail("invalidBody");
  return r;
}

void replyItem(http::Ctx& c, int status, const PosActiveOrderRow& o) {
  c.json_text(status, ordered_json{{"status", "ok"}, {"item", toJSON(o)}}.dump());
}

PosActiveOrderRow readBack(const handler::Work& w, int64_t id) {
  auto o = loadPosActiveOrderByID(w.ctx(), w.db(), id);
  if (!o) handler::failNoRows();
  return std::move(*o);
}

// The path's order in the session's branch, else 404 "notFound".
PosActiveOrderRow orderInBranch(const handler::Work& w, int64_t id) {
  auto o = loadPosActiveOrderByID(w.ctx(), w.db(), id);
  const int64_t branch = restaurant::trustedRestaurantBranchID(w.http());
  if (!o || !o->branchId || *o->branchId != branch) handler::fail(handler::ErrNotFound);
  return std::move(*o);
}

int64_t actingUser(const handler::Work& w) { return w.user().ID > 0 ? w.user().ID : 0; }

// What a create or update writes, validated.
struct OrderWrite {
  int64_t branch = 0;
  std::optional<int64_t> table, invoice;
  std::string label, kitchen, fulfillment;
  bool blankKitchen = true;
  int64_t guests = 0;
};

int64_t insertOrder(handler::Work& w, const OrderWrite& o, int64_t sessionID, int64_t user) {
  return w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   std::string("INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
                               "\"posActiveOrderDiningTableId\", \"posActiveOrderTableLabel\", "
                               "\"posActiveOrderSalesInvoiceId\", \"posActiveOrderGuests\", "
                               "\"posActiveOrderKitchenStatus\", \"posActiveOrderFulfillment\", "
                               "\"posActiveOrderFiredAt\", \"posActiveOrderIsDeleted\", \"posActiveOrderUserId\", "
                               "\"posActiveOrderDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ") +
                       (o.kitchen == "Open" ? "NULL" : "CURRENT_TIMESTAMP") +
                       ", FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"posActiveOrderId\"",
                   {o.branch, sessionID, db::nullableId(o.table), o.label, db::nullableId(o.invoice), o.guests,
                    o.kitchen, o.fulfillment, handler::writerID(user)})
        ->get_int64(0);
  });
}

// The rows changed: the payment flag alone, or everything the request
// gives (what it leaves out is cleared), on the live order of the branch.
int64_t updateOrder(const handler::Work& w, const UpsertRequest& r, const OrderWrite& o, int64_t target) {
  const std::string where = std::string(" WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderBranchId\" = ?") + kLive;
  const bool flagOnly =
      r.awaitingPay && o.blankKitchen && !r.diningTableId && !r.salesInvoiceId && o.label.empty() && o.guests == 0;
  if (flagOnly) {
    return w.db()->exec(w.ctx(), "UPDATE \"posActiveOrder\" SET \"posActiveOrderAwaitingPay\" = ?" + where,
                        {*r.awaitingPay, target, o.branch});
  }
  auto stored = loadPosActiveOrderByID(w.ctx(), w.db(), target);
  if (stored && stored->branchId != o.branch) stored.reset();
  // A restaurant check keeps its dine-in mode.
  if (o.fulfillment != "DineIn" && stored && stored->visitId) {
    throw core::Error::refusal(codes::kFulfillmentVisitConflict);
  }
  std::string kitchen = o.kitchen;
  if (o.blankKitchen)
    kitchen = stored && !text::trim_space(stored->kitchenStatus).empty() ? stored->kitchenStatus : "Open";
  std::string sql =
      "UPDATE \"posActiveOrder\" SET \"posActiveOrderBranchId\" = ?, \"posActiveOrderDiningTableId\" = ?, "
      "\"posActiveOrderTableLabel\" = ?, \"posActiveOrderSalesInvoiceId\" = ?, \"posActiveOrderGuests\" = ?, "
      "\"posActiveOrderKitchenStatus\" = ?, \"posActiveOrderFulfillment\" = ?";
  std::vector<db::Value> params{o.branch,     db::nullableId(o.table),
                                o.label,      db::nullableId(o.invoice),
                                o.guests,     kitchen,
                                o.fulfillment};
  if (kitchen != "Open") sql += ", \"posActiveOrderFiredAt\" = COALESCE(\"posActiveOrderFiredAt\", CURRENT_TIMESTAMP)";
  if (r.awaitingPay) {
    sql += ", \"posActiveOrderAwaitingPay\" = ?";
    params.emplace_back(*r.awaitingPay);
  }
  params.emplace_back(target);
  params.emplace_back(o.branch);
  return w.db()->exec(w.ctx(), sql + where, params);
}

}  // namespace

bool closeDrainedVisitTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t userID) {
  restaurant::closeVisitIfDrainedTx(ctx, tx, visitID, userID);
  return restaurant::countOpenChecksTx(ctx, tx, visitID) == 0;
}

void ListPosActiveOrders(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  std::string sql = "SELECT " + posActiveOrderColumns() + " FROM \"posActiveOrder\" o WHERE 1 = 1" + kLive;
  std::vector<db::Value> params;
  bool none = false;
  auto idParam = [&](const char* name) -> std::optional<int64_t> {
    auto raw = c.req().query_param(name);
    auto n = raw ? text::parse_int64(text::trim_space(*raw)) : std::nullopt;
    if (!n || *n <= 0) return std::nullopt;
    if (!org::fitsIntegerKey(*n)) none = true;
    return n;
  };
  if (auto s = idParam("sessionId")) {
    sql += " AND o.\"posActiveOrderSessionId\" = ?";
    params.emplace_back(*s);
  }
  std::optional<int64_t> branch = restaurant::trustedRestaurantBranchIfAny(c);
  if (!branch) branch = idParam("branchId");
  if (branch) {
    sql += " AND o.\"posActiveOrderBranchId\" = ?";
    params.emplace_back(*branch);
  }
  const std::string status(text::trim_space(c.req().query_param("status").value_or("")));
  if (!status.empty()) {
    sql += " AND o.\"posActiveOrderKitchenStatus\" = ?";
    params.emplace_back(normalizePosActiveOrderStatus(status));
  } else {
    sql += " AND o.\"posActiveOrderKitchenStatus\" NOT IN ('Served', 'Cancelled')";
  }
  ordered_json items = ordered_json::array();
  if (!none) {
    w.read([&](db::Tx& tx) {
      auto rows = tx.query(w.ctx(), sql + " ORDER BY o.\"posActiveOrderId\" DESC", params);
      while (rows.next()) items.push_back(toJSON(scanPosActiveOrderRow(rows.row())));
    });
  }
  c.json_text(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

void CreatePosActiveOrder(http::Ctx& c) {
  const UpsertRequest r = upsertRequest(c);
  OrderWrite o;
  o.branch = restaurant::trustedRestaurantBranchPtr(c, r.branchId);
  if (r.sessionId.value_or(0) < 1) throw core::Error::refusal(codes::kSessionIdRequired);
  o.blankKitchen = text::trim_space(r.kitchenStatus).empty();
  o.kitchen = o.blankKitchen ? "Open" : normalizePosActiveOrderStatus(r.kitchenStatus);
  o.guests = std::max<int64_t>(r.guests.value_or(0), 0);
  o.label = text::cut_bytes(text::trim_space(r.tableLabel), handler::kTextColumnChars);
  o.table = handler::positiveID(r.diningTableId);
  o.invoice = handler::positiveID(r.salesInvoiceId);
  o.fulfillment = validateFulfillmentWrite(r.fulfillment, "", o.table, "Immediate");

  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  int64_t target = r.id.value_or(0) >= 1 ? *r.id : 0;
  if (target == 0 && o.table) {
    if (auto open = findOpenPosActiveOrderForTable(w.ctx(), w.db(), o.branch, *r.sessionId, *o.table))
      target = open->id;
  }
  const int64_t user = actingUser(w);
  const bool inserted = target == 0;
  if (inserted) {
    target = insertOrder(w, o, *r.sessionId, user);
  } else if (!org::fitsIntegerKey(target) || updateOrder(w, r, o, target) == 0) {
    handler::fail(handler::ErrNotFound);
  }
  ensurePickupNoForFiredOrder(w.ctx(), w.db(), target, o.branch, user);
  replyItem(c, inserted ? 201 : 200, readBack(w, target));
}

void UpdatePosActiveOrderStatus(http::Ctx& c) {
  const int64_t id = posCashPathID(c);
  const json body = posCashBody(c);
  std::string raw;
  if (!handler::readText(body, "status", raw)) handler::fail("invalidBody");
  const std::string status = normalizePosActiveOrderStatus(raw);
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const PosActiveOrderRow o = orderInBranch(w, id);
  const int64_t user = actingUser(w);
  std::string sql = "UPDATE \"posActiveOrder\" SET \"posActiveOrderKitchenStatus\" = ?";
  if (status != "Open") sql += ", \"posActiveOrderFiredAt\" = COALESCE(\"posActiveOrderFiredAt\", CURRENT_TIMESTAMP)";
  if (status == "Cancelled")
    sql += ", \"posActiveOrderCommercialStatus\" = 'Cancelled', \"posActiveOrderAwaitingPay\" = FALSE";
  sql += std::string(" WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderBranchId\" = ?") + kLive;
  const std::vector<db::Value> params{status, id, *o.branchId};
  if (status == "Served" || status == "Cancelled") {
    // The visit's count of open checks sees this change.
    w.write([&](db::Tx& tx) {
      tx.exec(w.ctx(), sql, params);
      if (o.visitId) {
        restaurant::withRestaurantOpsErrors([&] { restaurant::closeVisitIfDrainedTx(w.ctx(), tx, *o.visitId, user); });
      }
    });
  } else {
    w.db()->exec(w.ctx(), sql, params);
  }
  ensurePickupNoForFiredOrder(w.ctx(), w.db(), id, *o.branchId, user);
  replyItem(c, 200, readBack(w, id));
}

void ResumePosActiveOrder(http::Ctx& c) {
  const int64_t id = posCashPathID(c);
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const PosActiveOrderRow o = orderInBranch(w, id);
  c.json_text(
      200, ordered_json{{"status", "ok"}, {"item", toJSON(o)}, {"salesInvoiceId", o.salesInvoiceId.value_or(0)}}.dump());
}

void addActiveOrderRoutes(handler::Module& m) {
  using handler::Layer;
  const auto guarded = [](const char* token) {
    return std::vector<handler::Guard>{handler::RequireSessionBranch(), handler::RequireRestaurantPermission(token)};
  };
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/pos/active-orders", ListPosActiveOrders, guarded("ops.service")},
                      {Layer::Protected, "POST", "/pos/active-orders", CreatePosActiveOrder, guarded("ops.fire")},
                      {Layer::Protected, "POST", "/pos/active-orders/:id/status", UpdatePosActiveOrderStatus,
                       guarded("ops.service")},
                      {Layer::Protected, "POST", "/pos/discard-sale", DiscardPosSale, branch},
                      {Layer::Protected, "POST", "/pos/active-orders/:id/resume", ResumePosActiveOrder,
                       guarded("ops.service")},
                  });
  // The till parks, resumes and discards its sales; the floor board follows
  // the tables' orders through the kitchen.
  m.rights.push_back({"/pos/active-orders", handler::Menus({"sales-pos", "dining-floor-board"})});
  m.rights.push_back({"/pos/discard-sale", handler::Menus({"sales-pos"})});
  // The restaurant schema these rows ensure is a warm-up step of the tables'
  // area of this module.
}

}  // namespace qorvan::pos

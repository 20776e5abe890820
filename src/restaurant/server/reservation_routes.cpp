/*
 * Keeps the reservation book: it lists, creates, changes, seats, sweeps and deletes reservations.
 * A save and the overlap check that guards it share one transaction, and so do loading a
 * reservation for seating and seating it. After a creation, change or status change the row is
 * read again in a second transaction for the reply, and a failure there is logged without failing
 * the request. Listing is not a pure read, since it first runs the branch's upkeep.
 */
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "handler/core_module.hpp"
#include "handler/request_input.hpp"
#include "restaurant/reservation_sweep.hpp"
#include "restaurant/reservations.hpp"
#include "restaurant/server/floor_routes.hpp"
#include "restaurant/server/floor_work.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "handler/codes.hpp"

namespace qorvan::restaurant {
namespace {

using ordered_json = nlohmann::ordered_json;

// An empty result from fromJSON means the body does not fit and becomes a refusal. The value is
// moved out of the local optional, which would otherwise be copied.
DiningReservationWriteRequest writeBody(const http::Ctx& c) {
  auto r = DiningReservationWriteRequest::fromJSON(floorBody(c));
  if (!r) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*r);
}

// Runs after the write has returned, so the change already stands. Letting a failed read escape
// would show an error for a reservation that exists and invite the client to book it twice; a bare
// row of id and status is sent instead.
ordered_json reservationItem(handler::Work& w, int64_t id, std::string_view status) {
  try {
    return w.read([&](db::Tx& tx) { return loadDiningReservationRow(w.ctx(), tx, id); });
  } catch (const std::exception& e) {
    core::log_warn("reservation {}: written, but not read back: {}", id, e.what());
    return bareReservationRow(id, status);
  }
}

void replyItem(http::Ctx& c, int status, ordered_json item) {
  replyJSON(c, status, ordered_json{{"status", "ok"}, {"item", std::move(item)}});
}

}  // namespace

void ListDiningReservations(http::Ctx& c) {
  handler::Work w(c);
  ensureFloorSchema(w);
  // Must come before the read below, so that the page shows what the upkeep changed. It gets the
  // database and not a transaction, as none is open yet. A session without a branch skips it and
  // still gets its list.
  if (auto branch = trustedRestaurantBranchIfAny(c)) runReservationUpkeep(w.ctx(), w.db(), *branch, w.user().ID);
  const http::ListQuery query = http::parseListQuery(c);
  const auto q = [&](const char* key) { return c.req().query_param(key).value_or(""); };
  const DiningReservationFilter filter{q("branchId"),   q("diningTableId"), q("floorId"), q("status"),
                                       q("activeOnly"), q("fromDate"),      q("toDate")};
  DiningReservationPage page = w.read([&](db::Tx& tx) {
    return withRestaurantOpsErrors([&] { return listDiningReservations(w.ctx(), tx, query, filter); });
  });
  // The paging and sorting values are taken from page.query, the query as the listing hands it
  // back, and not from the one parsed above.
  replyJSON(c, 200,
            ordered_json{{"status", "ok"},
                         {"items", std::move(page.items)},
                         {"totalCount", page.totalCount},
                         {"page", page.query.Page},
                         {"pageSize", page.query.PageSize},
                         {"search", page.query.Search},
                         {"sortBy", page.query.SortBy},
                         {"sortDir", page.query.SortDir},
                         {"all", page.query.All}});
}

void CreateDiningReservation(http::Ctx& c) {
  const DiningReservationWriteRequest req = writeBody(c);
  handler::Work w(c);
  ensureFloorSchema(w);
  // Declared outside the callback because the normalised status is needed after the transaction,
  // for the bare row if the reading back fails.
  std::string status;
  const int64_t id = w.write([&](db::Tx& tx) {
    return withRestaurantOpsErrors([&] {
      const DiningReservationWrite n = normalizeDiningReservationWrite(w.ctx(), tx, req);
      status = n.status;
      // Runs before the insert and in its transaction. The 0 stands where a change passes its own
      // id, as there is no row yet to leave out. Here the check is made whatever the status; a
      // change makes it for blocking statuses.
      assertNoReservationOverlapTx(w.ctx(), tx, n.tableId, n.startAt, n.endAt, 0);
      return createDiningReservation(w.ctx(), tx, w.user().ID, n);
    });
  });
  replyItem(c, 201, reservationItem(w, id, status));
}

// Takes the branch from the session and nothing from the body. The sweep is handed the database
// itself, so no transaction is opened around it here, and its count of updated reservations goes
// into the reply.
void SweepDiningReservationNoShows(http::Ctx& c) {
  handler::Work w(c);
  ensureFloorSchema(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  const int64_t updated = sweepReservationNoShows(w.ctx(), w.db(), branch);
  replyJSON(c, 200, ordered_json{{"status", "ok"}, {"updated", updated}});
}

void UpdateDiningReservation(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  const DiningReservationWriteRequest req = writeBody(c);
  handler::Work w(c);
  ensureFloorSchema(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  w.write([&](db::Tx& tx) {
    withRestaurantOpsErrors([&] {
      const DiningReservationWrite n = normalizeDiningReservationWrite(w.ctx(), tx, req);
      // A reservation whose status does not block holds no table, so its times need no check.
      // Otherwise its own id goes along, or a booking moved by half an hour on the same table
      // would clash with its own old times.
      if (reservationStatusBlocks(n.status)) {
        assertNoReservationOverlapTx(w.ctx(), tx, n.tableId, n.startAt, n.endAt, id);
      }
      updateDiningReservation(w.ctx(), tx, w.user().ID, id, branch, n);
    });
  });
  replyItem(c, 200, reservationItem(w, id, ""));
}

// Changes the status alone, so there is no overlap check. The given word is normalised before Work
// is built, which means an unknown status is refused without schema work, and the normalised form
// is the one stored.
void UpdateDiningReservationStatus(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  const nlohmann::json body = floorBody(c);
  std::string given;
  if (!handler::readText(body, "status", given)) throw core::Error::refusal(codes::kInvalidBody);
  // Outside any transaction, but wrapped like the database calls so that its errors are turned
  // into replies in the same way.
  const std::string status = withRestaurantOpsErrors([&] { return normalizeReservationStatus(given); });
  handler::Work w(c);
  ensureFloorSchema(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  w.write([&](db::Tx& tx) {
    withRestaurantOpsErrors([&] { updateDiningReservationStatus(w.ctx(), tx, w.user().ID, id, branch, status); });
  });
  replyItem(c, 200, reservationItem(w, id, status));
}

// Loads the reservation and seats it in one transaction, so what the load established about it is
// still what the seating works on. The result is the visit's id.
void SeatDiningReservation(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  handler::Work w(c);
  ensureFloorSchema(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  // Comes from the query string, as this request's body is not read.
  const auto session = positiveQueryID(c, "sessionId");
  const int64_t visit = w.write([&](db::Tx& tx) {
    return withRestaurantOpsErrors([&] {
      const SeatableReservation r = loadSeatableReservationTx(w.ctx(), tx, id, branch);
      return seatDiningReservationTx(w.ctx(), tx, r, session, w.user().ID);
    });
  });
  ordered_json out{{"status", "ok"}, {"visitId", visit}};
  // The party is seated by now, so a failed read of the visit is logged and the reply goes out
  // with visitId but without the visit key.
  try {
    out["visit"] = w.read([&](db::Tx& tx) { return loadDiningVisitRow(w.ctx(), tx, visit); }).toJSON();
  } catch (const std::exception& e) {
    core::log_warn("reservation {}: seated into visit {}, the visit not read back: {}", id, visit, e.what());
  }
  replyJSON(c, 200, out);
}

void DeleteDiningReservation(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  handler::Work w(c);
  ensureFloorSchema(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  // Nothing comes back from the deletion, so the reply names no item; a refusal has to arrive as
  // an exception.
  w.write([&](db::Tx& tx) { deleteDiningReservation(w.ctx(), tx, w.user().ID, id, branch); });
  replyJSON(c, 200, ordered_json{{"status", "ok"}});
}

void addReservationRoutes(handler::Module& m) {
  using handler::Layer;
  // Listing needs the floor permission too, since these guards stand on each of the seven rows.
  const std::vector<handler::Guard> floor = {handler::RequireSessionBranch(),
                                             handler::RequireRestaurantPermission("restaurant.floor")};
  const std::vector<handler::Route> rows = {
      {Layer::Protected, "GET", "/dining-reservations", ListDiningReservations, floor},
      {Layer::Protected, "POST", "/dining-reservations", CreateDiningReservation, floor},
      {Layer::Protected, "POST", "/dining-reservations/sweep-noshow", SweepDiningReservationNoShows, floor},
      {Layer::Protected, "PUT", "/dining-reservations/:id", UpdateDiningReservation, floor},
      {Layer::Protected, "POST", "/dining-reservations/:id/status", UpdateDiningReservationStatus, floor},
      {Layer::Protected, "POST", "/dining-reservations/:id/seat", SeatDiningReservation, floor},
      {Layer::Protected, "DELETE", "/dining-reservations/:id", DeleteDiningReservation, floor},
  };
  m.routes.insert(m.routes.end(), rows.begin(), rows.end());
  // The book keeps them; the board shows and seats them.
  m.rights.push_back({"/dining-reservations", handler::Menus({"dining-reservation-list", "dining-floor-board"})});
  // Shares its place with the dining master step module() has already set, and is pushed behind
  // it.
  m.warmup.push_back({handler::kSalesInvoiceSchemaPlace, "ensureOpsNotificationSchema", ensureOpsNotificationSchema});
}

}  // namespace qorvan::restaurant

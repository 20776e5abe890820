/*
 * Answers the dining visit requests: listing, reading, opening, updating, closing, cancelling and
 * moving a visit to another table. The handlers that write read their input first, then open a
 * handler::Work and ensure the floor schema, run one write transaction, and read the visit back
 * through visitItem for the reply. Close and cancel share finishDiningVisit and differ only in the
 * target status. Transfer is the one write that locks a table row, and it can run more than once
 * when it meets a lock conflict.
 */
#include <nlohmann/json.hpp>

#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "restaurant/server/floor_routes.hpp"
#include "restaurant/server/floor_work.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "session/session.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "restaurant/server/codes.hpp"

namespace qorvan::restaurant {
namespace {

using ordered_json = nlohmann::ordered_json;

// A transfer waits this long for the target table's row, and runs again when
// the holder committed a change of it.
constexpr int kTransferLockWaitSeconds = 5;
constexpr int kTransferAttempts = 3;

// GetDiningVisit and finishDiningVisit use this both for a visit that is missing and for one of
// another branch, so the reply does not tell the two apart.
[[noreturn]] void notFound() { throw core::Error::refusal(codes::kNotFound); }

// Takes the result of a chain of field readers joined by &&, so the first field of the wrong type
// ends the chain and refuses the whole body.
void readOrInvalid(bool ok) {
  if (!ok) throw core::Error::refusal(codes::kInvalidBody);
}

// The visit as the reply shows it; a visit written but not read back shows
// its id (and the status it was given).
ordered_json visitItem(handler::Work& w, int64_t id, const char* status = nullptr) {
  // The write is already done when this runs. Letting a failed read escape would report an error
  // for a change that was made, and a client might then send it again.
  try {
    return w.read([&](db::Tx& tx) { return loadDiningVisitRow(w.ctx(), tx, id); }).toJSON();
  } catch (const std::exception& e) {
    core::log_warn("visit {}: written, but not read back: {}", id, e.what());
    // Fields not set here keep the defaults of DiningVisitRow, so this reply is thinner than a
    // normal one.
    DiningVisitRow bare;
    bare.id = id;
    if (status) bare.status = status;
    return bare.toJSON();
  }
}

void replyItem(http::Ctx& c, int status, ordered_json item) {
  replyJSON(c, status, ordered_json{{"status", "ok"}, {"item", std::move(item)}});
}

// A visit without a branch matches no branch at all, rather than every branch.
bool sameBranch(const std::optional<int64_t>& visitBranch, int64_t branch) {
  return visitBranch && *visitBranch == branch;
}

// The body and the force rights are settled before the database work is opened. The visit's branch
// is then checked in the same transaction that closes it.
void finishDiningVisit(http::Ctx& c, const char* target) {
  const int64_t id = floorPathID(c);
  bool force = false;
  std::string reason;
  // The body is optional here: a missing, unparsable or non-object one leaves force off and the
  // reason blank. A field of the wrong type is likewise passed over instead of refused.
  if (auto j = core::parseJsonBody(c.req().body); j && j->is_object()) {
    std::optional<bool> f;
    if (handler::readBool(*j, "force", f) && f) force = *f;
    std::string r;
    if (handler::readText(*j, "reason", r)) reason = core::text::trimmed(r);
  }
  const std::string q = c.req().query_param("force").value_or("");
  // Either source can switch force on and neither can switch it off: a body with force true and a
  // query of force=0 still gives true.
  force = force || q == "1" || q == "true";
  if (force) {
    const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
    // validateForceFinish needs the session's user, so a forced finish without a session is
    // refused before rs->view is touched.
    if (!rs || !rs->session) throw core::Error::refusal(codes::kUnauthorized);
    validateForceFinish(rs->view.User, reason);
  }
  handler::Work w(c);
  ensureFloorSchema(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  w.write([&](db::Tx& tx) {
    VisitCore v;
    try {
      v = loadVisitCoreTx(w.ctx(), tx, id);
    } catch (const std::exception&) {
      notFound();
    }
    if (!sameBranch(v.branchId, branch)) notFound();
    withRestaurantOpsErrors([&] { closeVisitTx(w.ctx(), tx, id, target, force, reason, w.user().ID); });
  });
  // The target goes along as the fallback status, so the reply shows the new state even when the
  // visit cannot be read back.
  replyItem(c, 200, visitItem(w, id, target));
}

}  // namespace

void ListDiningVisits(http::Ctx& c) {
  handler::Work w(c);
  ensureFloorSchema(w);
  // The newest visits read down this instead of sorting every visit.
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    // The index is descending because in this SQL dialect an index is walked in one direction
    // only, and an ascending one on the id would not serve a newest-first order.
    db::ensureIndexOncePerDatabase(ctx, db, "IX_diningTableVisit_idDesc", "diningTableVisit",
                                   "CREATE DESCENDING INDEX \"IX_diningTableVisit_idDesc\" ON \"diningTableVisit\" "
                                   "(\"diningTableVisitId\")");
  });
  const auto q = [&](const char* key) { return c.req().query_param(key).value_or(""); };
  // The values are matched by position, so their order has to follow the fields of
  // DiningVisitFilter.
  const DiningVisitFilter filter{q("branchId"), q("diningTableId"), q("sessionId"), q("status"), q("openOnly")};
  const std::vector<DiningVisitRow> rows = w.read([&](db::Tx& tx) { return listDiningVisitRows(w.ctx(), tx, filter); });
  ordered_json items = ordered_json::array();
  // With no rows the value is still an array, so the reply carries [] and not null.
  for (const DiningVisitRow& r : rows) items.push_back(r.toJSON());
  replyJSON(c, 200, ordered_json{{"status", "ok"}, {"items", std::move(items)}});
}

void GetDiningVisit(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  handler::Work w(c);
  ensureFloorSchema(w);
  DiningVisitRow row;
  try {
    row = w.read([&](db::Tx& tx) { return loadDiningVisitRow(w.ctx(), tx, id); });
  } catch (const core::Error& e) {
    // Only the "no rows" error becomes a not-found reply. Other errors are thrown on, so a
    // database failure is not reported as a missing visit.
    if (e.text() == handler::ErrNoRows) notFound();
    throw;
  }
  if (!sameBranch(row.branchId, trustedRestaurantBranchID(c))) notFound();
  replyItem(c, 200, row.toJSON());
}

void OpenDiningVisit(http::Ctx& c) {
  const nlohmann::json body = floorBody(c);
  OpenVisitInput in;
  std::optional<int64_t> table, session, reservation, guests, ignoredBranch;
  // A branchId in the body is read only to check its type; its value is dropped, and the visit
  // takes the branch from trustedRestaurantBranchID below.
  readOrInvalid(
      handler::readInteger(body, "branchId", ignoredBranch) && handler::readInteger(body, "diningTableId", table) &&
      handler::readInteger(body, "sessionId", session) && handler::readInteger(body, "reservationId", reservation) &&
      handler::readInteger(body, "guests", guests) && handler::readText(body, "tableLabel", in.label) &&
      handler::readText(body, "notes", in.notes));
  // One test covers a missing table, zero and negative numbers, since an absent value counts as 0.
  if (table.value_or(0) < 1) throw core::Error::refusal(codes::kDiningTableRequired);
  in.tableId = *table;
  // Session and reservation stay optional, so absent remains distinct from 0, while an absent
  // guest count becomes 0.
  in.sessionId = session;
  in.reservationId = reservation;
  in.guests = guests.value_or(0);
  handler::Work w(c);
  ensureFloorSchema(w);
  in.branchId = trustedRestaurantBranchID(c);
  in.userId = w.user().ID;
  const int64_t id =
      w.write([&](db::Tx& tx) { return withRestaurantOpsErrors([&] { return ensureOpenVisitTx(w.ctx(), tx, in); }); });
  replyItem(c, 201, visitItem(w, id));
}

void UpdateDiningVisit(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  const nlohmann::json body = floorBody(c);
  std::optional<int64_t> guests;
  std::string notes;
  // The notes are replaced on every update: a body without them leaves this text empty, and the
  // empty text is stored. The guest count is different, as an absent one leaves the column alone.
  readOrInvalid(handler::readInteger(body, "guests", guests) && handler::readText(body, "notes", notes));
  handler::Work w(c);
  ensureFloorSchema(w);
  if (guests) {
    // A negative count is stored as 0, for example -3 becomes 0. This happens before the capacity
    // check, so the check and the update see the same number.
    guests = *guests > 0 ? *guests : 0;
    withRestaurantOpsErrors([&] { assertVisitGuestsWithinCapacity(w.ctx(), w.db(), id, *guests); });
  }
  const int64_t branch = trustedRestaurantBranchID(c);
  const int64_t changed = w.write([&](db::Tx& tx) {
    std::string sql =
        "UPDATE \"diningTableVisit\" SET \"diningTableVisitNotes\" = ?, \"diningTableVisitUserId\" = ?, "
        "\"diningTableVisitDateTime\" = CURRENT_TIMESTAMP";
    // The parameters must be added in the order of the question marks: notes, user, guests if
    // given, visit id, branch. With guests that makes five values, without them four.
    std::vector<db::Value> params{core::text::trimmed(notes), handler::writerID(w.user().ID)};
    if (guests) {
      sql += ", \"diningTableVisitGuests\" = ?";
      params.emplace_back(*guests);
    }
    params.emplace_back(id);
    params.emplace_back(branch);
    return tx.exec(w.ctx(),
                   sql +
                       " WHERE \"diningTableVisitId\" = ? AND \"diningTableVisitBranchId\" = ? "
                       "AND \"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE",
                   params);
  });
  // No row changed means the visit is missing, deleted, without a branch or in another one,
  // because the WHERE clause tests all of this in one statement.
  if (changed == 0) notFound();
  replyItem(c, 200, visitItem(w, id));
}

void CloseDiningVisit(http::Ctx& c) { finishDiningVisit(c, "Closed"); }
void CancelDiningVisit(http::Ctx& c) { finishDiningVisit(c, "Cancelled"); }

void TransferDiningVisit(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  const nlohmann::json body = floorBody(c);
  std::optional<int64_t> to;
  std::string toLabel;
  readOrInvalid(handler::readInteger(body, "toDiningTableId", to) && handler::readText(body, "toLabel", toLabel));
  if (to.value_or(0) < 1) throw core::Error::refusal(codes::kDiningTableRequired);
  handler::Work w(c);
  ensureFloorSchema(w);
  const auto& ctx = w.ctx();
  // This may run several times, so it loads the visit and the table afresh on each run and changes
  // nothing outside the transaction.
  const auto transfer = [&](db::Tx& tx) {
    const VisitCore v = withRestaurantOpsErrors([&] { return loadVisitCoreTx(ctx, tx, id); });
    const int64_t branch = trustedRestaurantBranchID(c);
    if (!sameBranch(v.branchId, branch)) notFound();
    withRestaurantOpsErrors([&] {
      if (v.status != "Open") throw core::Error::coded(codes::kVisitClosed);
      const DiningTableCore target = loadDiningTableCoreTx(ctx, tx, *to);
      if (!target.isActive) throw core::Error::coded(codes::kTableInactive);
      // A table without a branch can be used from any branch, unlike a visit, which sameBranch
      // turns down when it has none.
      if (target.branchId && *target.branchId != branch) throw core::Error::refusal(codes::kTableNotFoundAt404);
      // Waits for the row here; a handover surfaces as the database's
      // conflict, so the whole transfer runs again on what was committed.
      tx.query_row(ctx, "SELECT \"diningTableId\" FROM \"diningTable\" WHERE \"diningTableId\" = ? WITH LOCK",
                   {target.id});
      lockDiningTableRowTx(ctx, tx, target.id);
      // The lookup has to come after the lock. Before it, two transfers to the same table could
      // both find it free and both move in.
      const int64_t open = findOpenVisitForTableTx(ctx, tx, target.id);
      // Finding the visit itself is allowed: when visit 7 moves to the table it already holds,
      // open is 7 and the transfer goes on, while an open visit 9 there stops it.
      if (open > 0 && open != id) throw core::Error::coded(codes::kTableOccupied);
      const std::string label = visitLabel(toLabel, target);
      tx.exec(ctx,
              "UPDATE \"diningTableVisit\" SET \"diningTableVisitDiningTableId\" = ?, "
              "\"diningTableVisitTableLabel\" = ?, \"diningTableVisitUserId\" = ?, "
              "\"diningTableVisitDateTime\" = CURRENT_TIMESTAMP WHERE \"diningTableVisitId\" = ?",
              {target.id, label, handler::writerID(w.user().ID), id});
      // Gets the same table id and label as the update above and runs in the same transaction, so
      // both work from one set of values.
      rebindVisitTableTx(ctx, tx, id, target.id, label, w.user().ID);
    });
  };
  try {
    handler::writeRerunAfterHandover(
        w, kTransferLockWaitSeconds, kTransferAttempts, [](const std::exception& e) { return db::is_lock_conflict(e); },
        transfer);
  } catch (const core::Error& e) {
    // A row still held when the wait ran out: the table is in use.
    if (db::find_db_error(e) && db::is_lock_conflict(e)) throw core::Error::refusal(codes::kTableOccupiedAt409);
    // Refusals raised inside the transfer, such as a closed visit or an inactive table, pass
    // through unchanged.
    throw;
  }
  replyItem(c, 200, visitItem(w, id));
}

void addVisitRoutes(handler::Module& m) {
  using handler::Layer;
  // All seven routes share these guards, so even reading a visit needs the floor permission.
  const std::vector<handler::Guard> floor = {handler::RequireSessionBranch(),
                                             handler::RequireRestaurantPermission("restaurant.floor")};
  const std::vector<handler::Route> rows = {
      {Layer::Protected, "GET", "/dining-visits", ListDiningVisits, floor},
      {Layer::Protected, "POST", "/dining-visits", OpenDiningVisit, floor},
      {Layer::Protected, "GET", "/dining-visits/:id", GetDiningVisit, floor},
      {Layer::Protected, "PUT", "/dining-visits/:id", UpdateDiningVisit, floor},
      {Layer::Protected, "POST", "/dining-visits/:id/close", CloseDiningVisit, floor},
      {Layer::Protected, "POST", "/dining-visits/:id/cancel", CancelDiningVisit, floor},
      {Layer::Protected, "POST", "/dining-visits/:id/transfer", TransferDiningVisit, floor},
  };
  m.routes.insert(m.routes.end(), rows.begin(), rows.end());
  // The board seats, closes and moves parties; the reservation book seats them.
  // Another branch's visit is not found, whatever the request carries.
  m.rights.push_back(
      {"/dining-visits", handler::InBranchAnswering(handler::Menus({"dining-floor-board", "dining-reservation-list"}),
                                                    "diningTableVisit", 404, std::string(handler::ErrNotFound))});
}

}  // namespace qorvan::restaurant

/*
 * Serves the listing and upkeep of dining tables and floors over HTTP. The writing handlers parse
 * the path id and body first, so a malformed request is refused before any Work exists; then they
 * ensure the schema, run one write transaction and reply once it has returned. Updates and deletes
 * also hand the request's trusted branch to the write, while creates pass 0 as the id to the
 * normalizing step.
 */
#include "core/json_body.hpp"
#include "handler/work.hpp"
#include "restaurant/dining_tables.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "handler/codes.hpp"

namespace qorvan::restaurant {
namespace {

nlohmann::json okItem(nlohmann::json item) { return {{"status", "ok"}, {"item", std::move(item)}}; }

// The values go on as raw text, a missing parameter as "". They are matched to DiningListFilter by
// position, so the order here must follow the order of its fields.
DiningListFilter listFilter(const http::Ctx& c) {
  const auto q = [&](const char* key) { return c.req().query_param(key).value_or(""); };
  return {q("branchId"), q("floorId"), q("activeOnly"), q("freeOnly")};
}

// The tables' joins read branch names; the schema comes before any transaction.
void ensureDining(const handler::Work& w) {
  w.ensureReferences({"branch"});
  w.ensure(ensureDiningMasterSchema);
}

// The floor routes answer their own words for a broken body or path id.
DiningFloorWriteRequest floorBody(const http::Ctx& c) {
  // Text that is not JSON and JSON that fromJSON turns down both leave r empty, so the two cases
  // end in the same refusal below.
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<DiningFloorWriteRequest> r;
  if (j) r = DiningFloorWriteRequest::fromJSON(*j);
  if (!r) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*r);
}
int64_t floorPathID(const http::Ctx& c) {
  try {
    // Only core::Error is reworded; any other exception passes through unchanged.
    return handler::pathID(c);
  } catch (const core::Error&) {
    throw core::Error::refusal(codes::kInvalidId);
  }
}

}  // namespace

void ListDiningTables(http::Ctx& c) {
  handler::Work w(c);
  ensureDining(w);
  const http::ListQuery q = http::parseListQuery(c);
  // The filter is built inside the read, but it touches only the request. The reply uses the query
  // held by the page, not the q parsed above.
  DiningListPage page = w.read([&](db::Tx& tx) { return listDiningTables(w.ctx(), tx, q, listFilter(c)); });
  http::listJSON(c, page.items, page.totalCount, page.query);
}

void CreateDiningTable(http::Ctx& c) {
  const auto req = handler::body<DiningTableWriteRequest>(c);
  handler::Work w(c);
  ensureDining(w);
  // Normalizing and inserting share one transaction, so the insert works on the same state the
  // checks read. Splitting them would let another writer in between.
  nlohmann::json item = w.write([&](db::Tx& tx) {
    const DiningTableWrite n =
        withDiningTableWriteErrors([&] { return normalizeDiningTableWrite(w.ctx(), tx, 0, req); });
    // Stands outside withDiningTableWriteErrors: only errors of the normalizing step go through
    // that wrapper, while an error thrown here leaves as it is.
    return createDiningTable(w.ctx(), tx, w.user().ID, n);
  });
  c.json(201, okItem(std::move(item)));
}

void UpdateDiningTable(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<DiningTableWriteRequest>(c);
  handler::Work w(c);
  ensureDining(w);
  // Resolved before the transaction opens, so a failure here costs no write. The branch travels
  // with the id into the update.
  const int64_t branch = trustedRestaurantBranchID(c);
  nlohmann::json item = w.write([&](db::Tx& tx) {
    const DiningTableWrite n =
        withDiningTableWriteErrors([&] { return normalizeDiningTableWrite(w.ctx(), tx, id, req); });
    return updateDiningTable(w.ctx(), tx, w.user().ID, id, branch, n);
  });
  c.json(200, okItem(std::move(item)));
}

void PatchDiningTableLayout(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  // A layout patch has no normalizing step and no error wrapper; the parsed layout goes straight
  // to the write.
  const auto layout = handler::body<DiningTableLayout>(c);
  handler::Work w(c);
  ensureDining(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  nlohmann::json item =
      w.write([&](db::Tx& tx) { return patchDiningTableLayout(w.ctx(), tx, w.user().ID, id, branch, layout); });
  c.json(200, okItem(std::move(item)));
}

void DeleteDiningTable(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureDining(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  w.write([&](db::Tx& tx) { deleteDiningTable(w.ctx(), tx, w.user().ID, id, branch); });
  // There is no item to return after a delete, so the reply carries the status alone.
  c.json(200, {{"status", "ok"}});
}

void ListDiningFloors(http::Ctx& c) {
  handler::Work w(c);
  ensureDining(w);
  const http::ListQuery q = http::parseListQuery(c);
  DiningListPage page = w.read([&](db::Tx& tx) { return listDiningFloors(w.ctx(), tx, q, listFilter(c)); });
  http::listJSON(c, page.items, page.totalCount, page.query);
}

void CreateDiningFloor(http::Ctx& c) {
  // Uses the floor's own body reader, unlike the table routes, which go through handler::body.
  const auto req = floorBody(c);
  handler::Work w(c);
  ensureDining(w);
  nlohmann::json item = w.write([&](db::Tx& tx) {
    const DiningFloorWrite n =
        withDiningTableWriteErrors([&] { return normalizeDiningFloorWrite(w.ctx(), tx, 0, req); });
    return createDiningFloor(w.ctx(), tx, w.user().ID, n);
  });
  c.json(201, okItem(std::move(item)));
}

void UpdateDiningFloor(http::Ctx& c) {
  // The id is read before the body, so when both are broken the client hears about the id.
  const int64_t id = floorPathID(c);
  const auto req = floorBody(c);
  handler::Work w(c);
  ensureDining(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  nlohmann::json item = w.write([&](db::Tx& tx) {
    const DiningFloorWrite n =
        withDiningTableWriteErrors([&] { return normalizeDiningFloorWrite(w.ctx(), tx, id, req); });
    return updateDiningFloor(w.ctx(), tx, w.user().ID, id, branch, n);
  });
  c.json(200, okItem(std::move(item)));
}

void DeleteDiningFloor(http::Ctx& c) {
  const int64_t id = floorPathID(c);
  handler::Work w(c);
  ensureDining(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  w.write([&](db::Tx& tx) { deleteDiningFloor(w.ctx(), tx, w.user().ID, id, branch); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::restaurant

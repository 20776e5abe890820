/*
 * Answers the live floor board and adds its route to the module. The handler ensures the schema,
 * runs reservation upkeep for the branch asked for, then loads the board in one read transaction.
 */
#include <algorithm>

#include "restaurant/floor_board.hpp"
#include "restaurant/reservation_sweep.hpp"
#include "restaurant/server/floor_routes.hpp"
#include "restaurant/server/floor_work.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"

namespace qorvan::restaurant {

void GetDiningFloorBoard(http::Ctx& c) {
  handler::Work w(c);
  ensureFloorSchema(w);
  const auto q = [&](const char* key) { return c.req().query_param(key).value_or(""); };
  const FloorBoardQuery query{q("branchId"), q("floorId"), q("search")};
  // Upkeep comes before the read so that the board shows its outcome. It gets the database rather
  // than a transaction, and is skipped when branchId is missing, zero, negative or not a number.
  if (auto branch = positiveQueryID(c, "branchId")) runReservationUpkeep(w.ctx(), w.db(), *branch, w.user().ID);
  const nlohmann::ordered_json board = w.read([&](db::Tx& tx) { return loadDiningFloorBoard(w.ctx(), tx, query); });
  replyJSON(c, 200, board);
}

void addFloorBoardRoutes(handler::Module& m) {
  using handler::Layer;
  const std::vector<handler::Guard> floor = {handler::RequireSessionBranch(),
                                             handler::RequireRestaurantPermission("restaurant.floor")};
  // The board's row stands before the visits' rows.
  auto visits = std::find_if(m.routes.begin(), m.routes.end(),
                             [](const handler::Route& r) { return r.path == "/dining-visits"; });
  // When no "/dining-visits" route is present, find_if returns end() and the row is appended
  // instead.
  m.routes.insert(visits, {Layer::Protected, "GET", "/dining-floor-board", GetDiningFloorBoard, floor});
  m.rights.push_back({"/dining-floor-board", handler::Menus({"dining-floor-board"})});
}

}  // namespace qorvan::restaurant

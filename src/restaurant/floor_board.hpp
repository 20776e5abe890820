#pragma once
// The live floor board: every table of a branch by floor, with its open
// visit, that visit's checks and kitchen progress, its next reservation and
// one derived state, plus totals. A fixed number of statements whatever the
// number of tables; ages are measured on the database's clock.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

struct BoardKitchen {
  int64_t openTasks = 0, readyTasks = 0, overdueTasks = 0;
  std::string oldestSentAt;
  int64_t oldestMinutes = 0;
};

struct BoardReservation {
  int64_t id = 0;
  std::string startAt, endAt;
  int64_t guests = 0;
  std::string contactName, contactPhone, status;
  int64_t minutesUntil = 0;
  bool isCurrent = false;
};

// Open dine-in kitchen tasks of the visits, by visit; no query for none.
std::map<int64_t, BoardKitchen> loadBoardKitchen(const core::Context& ctx, db::Tx& tx,
                                                 std::span<const int64_t> visitIDs, const core::Time& now);
// The earliest Pending or Confirmed reservation of each table that has not
// ended by now; of the branch when it is above 0.
std::map<int64_t, BoardReservation> loadBoardReservations(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                                          const core::Time& now);

struct FloorBoardQuery {
  std::string branchId, floorId, search;  // as the request gave them
};
// The whole reply ("status" included).
nlohmann::ordered_json loadDiningFloorBoard(const core::Context& ctx, db::Tx& tx, const FloorBoardQuery& query);

}  // namespace qorvan::restaurant

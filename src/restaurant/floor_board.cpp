/*
 * Builds the JSON floor board from a handful of queries and joins their results in memory.
 * loadDiningFloorBoard reads the tables first and gives each a card full of defaults, then
 * attaches the newest open visit to its card. The visit ids gathered there drive the check and
 * kitchen lookups, while reservations are matched by table id. One pass over the cards then fills
 * in these results, derives a state for each table and adds up the summary. Last, the cards are
 * moved into their floors, so anything that reads a card has to run before that step.
 */
#include "restaurant/floor_board.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "pos/restaurant_ops/queries.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;
using ordered_json = nlohmann::ordered_json;

ordered_json intOrNull(const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json numberOrNull(const std::optional<core::Decimal>& v) {
  return v ? ordered_json(v->to_double()) : ordered_json(nullptr);
}

ordered_json kitchenJSON(const BoardKitchen& k) {
  return {{"openTasks", k.openTasks},
          {"readyTasks", k.readyTasks},
          {"overdueTasks", k.overdueTasks},
          {"oldestSentAt", k.oldestSentAt},
          {"oldestMinutes", k.oldestMinutes}};
}

ordered_json reservationJSON(const BoardReservation& r) {
  return {{"id", r.id},         {"startAt", r.startAt},           {"endAt", r.endAt},
          {"guests", r.guests}, {"contactName", r.contactName},   {"contactPhone", r.contactPhone},
          {"status", r.status}, {"minutesUntil", r.minutesUntil}, {"isCurrent", r.isCurrent}};
}

// The deletion tests for zone and floor sit in the ON clauses, so a table whose zone or floor is
// deleted still comes back, with NULL in those columns. Rows are read by position, 0 to 18, so a
// new column belongs at the end. The text stops inside the WHERE clause so that callers can append
// further AND conditions.
constexpr const char* kBoardTables =
    "SELECT t.\"diningTableId\", t.\"diningTableCode\", t.\"diningTableTxt\", t.\"diningTableNumber\", "
    "t.\"diningTableSeats\", t.\"diningTableShape\", z.\"diningTableZoneTxt\", t.\"diningTableFloorRefId\", "
    "f.\"diningFloorTxt\", t.\"diningTableFloor\", t.\"diningTableSortOrder\", t.\"diningTableLayoutX\", "
    "t.\"diningTableLayoutY\", t.\"diningTableMinGuests\", t.\"diningTableMaxGuests\", "
    "t.\"diningTableIsReservable\", t.\"diningTableIsMergeable\", t.\"diningTableIsActive\", "
    "f.\"diningFloorSortOrder\" "
    "FROM \"diningTable\" t "
    "LEFT JOIN \"diningTableZone\" z ON z.\"diningTableZoneId\" = t.\"diningTableZoneId\" "
    "AND z.\"diningTableZoneIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"diningFloor\" f ON f.\"diningFloorId\" = t.\"diningTableFloorRefId\" "
    "AND f.\"diningFloorIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE t.\"diningTableIsDeleted\" IS DISTINCT FROM TRUE";

// The open visits in one pass, the newest of each table first: joined to
// each table row, Firebird 3 would read the visits once per table.
constexpr const char* kOpenVisits =
    "SELECT v.\"diningTableVisitDiningTableId\", v.\"diningTableVisitId\", v.\"diningTableVisitGuests\", "
    "CAST(v.\"diningTableVisitOpenedAt\" AS VARCHAR(30)) FROM \"diningTableVisit\" v "
    "WHERE v.\"diningTableVisitIsDeleted\" IS DISTINCT FROM TRUE "
    "AND COALESCE(v.\"diningTableVisitStatus\", 'Open') = 'Open' AND v.\"diningTableVisitDiningTableId\" > 0";

// A table's reply object plus the values the later passes need without reading them back from the
// JSON. visitId stays empty until an open visit is matched.
struct Card {
  ordered_json json;
  // 0 gathers the tables that have no floor reference above 0.
  int64_t floorKey = 0;
  std::optional<int64_t> visitId;
  bool active = true;
};

}  // namespace

// Yields one grouped row per visit; a visit without matching tasks has no entry in the map, so
// callers must handle a missing key.
std::map<int64_t, BoardKitchen> loadBoardKitchen(const core::Context& ctx, db::Tx& tx,
                                                 std::span<const int64_t> visitIDs, const core::Time& now) {
  std::map<int64_t, BoardKitchen> out;
  if (visitIDs.empty()) return out;
  // openTasks counts just Sent and Preparing, so a Ready task is not part of it, and a task in
  // another unfinished status adds to neither sum. The overdue sum and the oldest sent time cover
  // all rows of the group, Ready ones included. Fulfillment comes from the order, or from the
  // batch when the order's is blank: a blank order with batch "DineIn" becomes "DINEIN" and
  // counts, while an order saying "Takeaway" is left out whatever its batch says.
  db::Rows rows = db::query_id_list(
      tx, ctx,
      "SELECT p.\"productionTaskVisitId\", "
      "SUM(CASE WHEN p.\"productionTaskStatus\" IN ('Sent', 'Preparing') THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN p.\"productionTaskStatus\" = 'Ready' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN p.\"productionTaskIsOverMax\" = TRUE THEN 1 ELSE 0 END), "
      "CAST(MIN(p.\"productionTaskSentAt\") AS VARCHAR(30)) "
      "FROM \"productionTask\" p "
      "LEFT JOIN \"posActiveOrder\" o ON o.\"posActiveOrderId\" = p.\"productionTaskActiveOrderId\" "
      "LEFT JOIN \"productionBatch\" b ON b.\"productionBatchId\" = p.\"productionTaskBatchId\" "
      "WHERE p.\"productionTaskVisitId\" IN ({ids}) AND p.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE "
      "AND COALESCE(p.\"productionTaskStatus\", '') NOT IN ('Served', 'Rejected', 'Cancelled') "
      "AND UPPER(TRIM(COALESCE(NULLIF(TRIM(o.\"posActiveOrderFulfillment\"), ''), b.\"productionBatchFulfillment\", "
      "''))) IN ('', 'DINEIN') "
      "GROUP BY p.\"productionTaskVisitId\"",
      visitIDs);
  while (rows.next()) {
    BoardKitchen k;
    k.openTasks = rows.opt_int64(1).value_or(0);
    k.readyTasks = rows.opt_int64(2).value_or(0);
    k.overdueTasks = rows.opt_int64(3).value_or(0);
    // MIN skips NULL sent times, so the text is empty only when no task of the visit has one.
    k.oldestSentAt = rows.opt_string(4).value_or("");
    k.oldestMinutes = minutesSince(k.oldestSentAt, now);
    out[rows.get_int64(0)] = std::move(k);
  }
  return out;
}

// Reads the reservations sorted by table and start, and keeps the first row of each table, which
// is its earliest.
std::map<int64_t, BoardReservation> loadBoardReservations(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                                          const core::Time& now) {
  std::string sql =
      "SELECT r.\"diningTableReservationDiningTableId\", r.\"diningTableReservationId\", "
      "CAST(r.\"diningTableReservationStartAt\" AS VARCHAR(30)), CAST(r.\"diningTableReservationEndAt\" AS VARCHAR(30)), "
      "r.\"diningTableReservationGuests\", r.\"diningTableReservationContactName\", "
      "r.\"diningTableReservationContactPhone\", COALESCE(r.\"diningTableReservationStatus\", 'Pending') "
      "FROM \"diningTableReservation\" r WHERE r.\"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE "
      "AND COALESCE(r.\"diningTableReservationStatus\", 'Pending') IN ('Pending', 'Confirmed') "
      "AND r.\"diningTableReservationEndAt\" >= CAST(? AS TIMESTAMP)";
  std::vector<db::Value> params{dbSecondsText(now)};
  if (branchID > 0) {
    sql += " AND r.\"diningTableReservationBranchId\" = ?";
    // An id that does not fit the key type is bound as 0, so the filter stays in place instead of
    // being dropped and widening the result.
    params.emplace_back(org::fitsIntegerKey(branchID) ? branchID : 0);
  }
  // The loop below relies on this order: it takes the first row per table and skips the rest.
  sql += " ORDER BY r.\"diningTableReservationDiningTableId\", r.\"diningTableReservationStartAt\"";
  std::map<int64_t, BoardReservation> out;
  db::Rows rows = tx.query(ctx, sql, params);
  const int64_t nowNs = core::dbTimeUnixNano(now);
  while (rows.next()) {
    const int64_t table = rows.opt_int64(0).value_or(0);
    // Rows without a table are dropped here, as the board has no card to show them on.
    if (table <= 0 || out.contains(table)) continue;
    BoardReservation r;
    r.id = rows.get_int64(1);
    r.startAt = rows.opt_string(2).value_or("");
    r.endAt = rows.opt_string(3).value_or("");
    r.guests = rows.opt_int64(4).value_or(0);
    r.contactName = rows.opt_string(5).value_or("");
    r.contactPhone = rows.opt_string(6).value_or("");
    r.status = rows.opt_string(7).value_or("Pending");
    // A start that reads as the zero time leaves minutesUntil at 0 and isCurrent false.
    if (const core::Time start = parseDBTimestamp(r.startAt); !start.is_zero()) {
      const int64_t ahead = core::dbTimeUnixNano(start) - nowNs;
      // Whole minutes, rounded down: 90 seconds ahead gives 1, and 30 seconds ahead gives 0 with
      // isCurrent still false. Once the start is reached, minutesUntil stays 0 and isCurrent turns
      // true.
      r.minutesUntil = ahead > 0 ? ahead / 60'000'000'000LL : 0;
      r.isCurrent = ahead <= 0;
    }
    out.emplace(table, std::move(r));
  }
  return out;
}

// The query text and its parameters grow together, so each added condition must push its values in
// the order of its question marks: branch, floor, then search.
ordered_json loadDiningFloorBoard(const core::Context& ctx, db::Tx& tx, const FloorBoardQuery& query) {
  const auto branch = queryIDFilter(query.branchId);
  const auto floor = queryIDFilter(query.floorId);
  const std::string search(text::trim_space(query.search));
  // Read once and passed on, so occupancy, kitchen age, reservation distance and serverAt all
  // refer to the same instant.
  const core::Time now = databaseNow(ctx, tx);

  std::string sql = kBoardTables;
  std::vector<db::Value> params;
  if (branch) {
    sql += " AND t.\"diningTableBranchId\" = ?";
    params.emplace_back(org::fitsIntegerKey(*branch) ? *branch : 0);
  }
  if (floor) {
    sql += " AND t.\"diningTableFloorRefId\" = ?";
    params.emplace_back(org::fitsIntegerKey(*floor) ? *floor : 0);
  }
  if (!search.empty()) {
    static constexpr std::array<std::string_view, 3> kSearched{"t.\"diningTableTxt\"", "t.\"diningTableNumber\"",
                                                               "t.\"diningTableCode\""};
    // The parentheses keep the search a single condition beside the ANDs already in the text.
    sql += " AND (" + handler::containingSQL(kSearched, search, params) + ")";
  }
  // This order fixes the sequence of tables within a floor, as cards are appended in row order;
  // the floors themselves are sorted again at the end. COALESCE makes a missing sort order count
  // as 0.
  sql +=
      " ORDER BY COALESCE(f.\"diningFloorSortOrder\", 0), COALESCE(f.\"diningFloorTxt\", ''), "
      "COALESCE(t.\"diningTableSortOrder\", 0), t.\"diningTableId\"";

  struct Floor {
    int64_t key = 0, sortOrder = 0;
    std::string txt;
    // Positions in the cards vector rather than pointers, because that vector may reallocate while
    // it grows.
    std::vector<std::size_t> cards;
  };
  std::vector<Card> cards;
  std::vector<Floor> floors;
  std::map<int64_t, std::size_t> floorAt;
  std::map<int64_t, std::size_t> cardAt;
  std::vector<int64_t> visitIDs;
  {
    // The enclosing block ends this result set before the next statement runs on the transaction.
    db::Rows rows = tx.query(ctx, sql, params);
    while (rows.next()) {
      Card card;
      const std::string txt = rows.opt_string(2).value_or("");
      const std::string number = rows.opt_string(3).value_or("");
      const std::string_view name = text::trim_space(txt);
      const auto floorRef = rows.opt_int64(7);
      const auto liveFloor = rows.opt_string(8);
      // Without a live floor name the table's own floor text is used, which also covers a deleted
      // floor.
      const std::string floorTxt = liveFloor ? *liveFloor : rows.opt_string(9).value_or("");
      card.active = rows.opt_bool(17).value_or(true);
      // Used for grouping, while "floorId" in the JSON keeps the stored reference as it is, even 0
      // or below.
      card.floorKey = floorRef && *floorRef > 0 ? *floorRef : 0;
      // Everything from "state" down is a default for a free table; the later passes overwrite
      // what they find. A table without a visit therefore still has the full set of keys, with
      // "checks" as an empty array.
      card.json = {{"id", rows.get_int64(0)},
                   {"code", rows.opt_string(1).value_or("")},
                   {"txt", txt},
                   {"number", number},
                   {"label", !name.empty() ? std::string(name) : std::string(text::trim_space(number))},
                   {"seats", intOrNull(rows.opt_int64(4))},
                   {"shape", rows.opt_string(5).value_or("")},
                   {"zoneTxt", rows.opt_string(6).value_or("")},
                   {"floorId", floorRef ? ordered_json(*floorRef) : ordered_json(nullptr)},
                   {"floorTxt", floorTxt},
                   {"sortOrder", rows.opt_int64(10).value_or(0)},
                   {"layoutX", numberOrNull(rows.opt_decimal(11))},
                   {"layoutY", numberOrNull(rows.opt_decimal(12))},
                   {"minGuests", intOrNull(rows.opt_int64(13))},
                   {"maxGuests", intOrNull(rows.opt_int64(14))},
                   {"isReservable", rows.opt_bool(15).value_or(false)},
                   {"isMergeable", rows.opt_bool(16).value_or(false)},
                   {"isActive", card.active},
                   {"state", "Free"},
                   {"visitId", nullptr},
                   {"guests", 0},
                   {"openedAt", ""},
                   {"occupancyMinutes", 0},
                   {"openChecks", 0},
                   {"totalChecks", 0},
                   {"netTotal", 0.0},
                   {"awaitingPay", false},
                   {"checks", ordered_json::array()},
                   {"kitchen", kitchenJSON({})},
                   {"nextReservation", nullptr}};
      // floors.size() is the position the new floor will take, so it is stored before the push.
      // The first table seen names the group: if two tables without a floor reference carry the
      // texts "Terrace" and "Roof", both land in group 0 under whichever came first.
      auto [it, fresh] = floorAt.try_emplace(card.floorKey, floors.size());
      if (fresh) {
        floors.push_back({.key = card.floorKey, .sortOrder = rows.opt_int64(18).value_or(0), .txt = floorTxt});
      }
      // Both indexes use cards.size() before the push, which is the position this card is about to
      // get. The id must also be read before the card is moved.
      floors[it->second].cards.push_back(cards.size());
      cardAt[card.json["id"].get<int64_t>()] = cards.size();
      cards.push_back(std::move(card));
    }
  }
  if (!cards.empty()) {
    std::string visits = kOpenVisits;
    std::vector<db::Value> visitParams;
    // Visits are narrowed by the branch of their table. Floor and search are not repeated here;
    // visits of tables they excluded find no entry in cardAt and are skipped.
    if (branch) {
      visits +=
          " AND v.\"diningTableVisitDiningTableId\" IN (SELECT \"diningTableId\" FROM \"diningTable\" "
          "WHERE \"diningTableBranchId\" = ?)";
      visitParams.emplace_back(org::fitsIntegerKey(*branch) ? *branch : 0);
    }
    // The descending visit id puts the newest visit of a table first, and the loop ignores the
    // rest. With open visits 31 and 28 on one table, 31 is shown and 28 never reaches visitIDs.
    db::Rows rows = tx.query(ctx, visits + " ORDER BY 1, 2 DESC", visitParams);
    while (rows.next()) {
      auto at = cardAt.find(rows.get_int64(0));
      if (at == cardAt.end() || cards[at->second].visitId) continue;
      Card& card = cards[at->second];
      card.visitId = rows.get_int64(1);
      const std::string openedAt = rows.opt_string(3).value_or("");
      card.json["visitId"] = *card.visitId;
      card.json["guests"] = rows.opt_int64(2).value_or(0);
      card.json["openedAt"] = openedAt;
      card.json["occupancyMinutes"] = minutesSince(openedAt, now);
      visitIDs.push_back(*card.visitId);
    }
  }

  const auto checks = loadBoardChecks(ctx, tx, visitIDs);
  const auto kitchen = loadBoardKitchen(ctx, tx, visitIDs, now);
  // Without a branch filter this passes 0 and loads reservations of every branch; the lookup by
  // table id below picks out the relevant ones.
  const auto reservations = loadBoardReservations(ctx, tx, branch.value_or(0), now);

  struct Totals {
    int64_t tables = 0, free = 0, occupied = 0, reserved = 0, blocked = 0, guests = 0, openChecks = 0, overdue = 0;
    double net = 0;
  } sum;
  // State and totals are worked out together, so the summary always agrees with the states shown
  // on the tables.
  for (Card& card : cards) {
    ordered_json& j = card.json;
    int64_t open = 0, ready = 0;
    bool awaiting = false;
    const BoardReservation* next = nullptr;
    if (auto r = reservations.find(j["id"].get<int64_t>()); r != reservations.end()) {
      next = &r->second;
      j["nextReservation"] = reservationJSON(r->second);
    }
    if (card.visitId) {
      double net = 0;
      int64_t total = 0;
      if (auto c = checks.find(*card.visitId); c != checks.end()) {
        ordered_json list = ordered_json::array();
        for (const VisitCheckRow& check : c->second) {
          list.push_back(check.toJSON());
          ++total;
          // Served and cancelled checks stay in the list and in the total but add nothing to the
          // open figures. With checks of 100 (Served), 40 and 25, the table shows totalChecks 3,
          // openChecks 2 and netTotal 65.
          if (check.kitchenStatus == "Served" || check.kitchenStatus == "Cancelled") continue;
          ++open;
          net += check.netTotal;
          awaiting = awaiting || check.awaitingPay;
        }
        j["checks"] = std::move(list);
      } else {
        // null marks a visit for which no checks were found, as distinct from the empty array of a
        // table without a visit.
        j["checks"] = nullptr;
      }
      j["openChecks"] = open;
      j["totalChecks"] = total;
      j["netTotal"] = net;
      j["awaitingPay"] = awaiting;
      // A visit without an entry keeps the zero kitchen block set when the card was made.
      if (auto k = kitchen.find(*card.visitId); k != kitchen.end()) {
        j["kitchen"] = kitchenJSON(k->second);
        ready = k->second.readyTasks;
        sum.overdue += k->second.overdueTasks;
      }
      sum.net += net;
    }
    std::string state;
    // The order of the tests is the precedence. An inactive table is Blocked even with an open
    // visit, though its guests, checks and net still enter the totals.
    if (!card.active) {
      state = "Blocked";
    } else if (!card.visitId) {
      // isCurrent must be tested first: a running reservation has minutesUntil 0 and would also
      // pass the 60-minute test.
      state = next && next->isCurrent ? "ReservedNow" : next && next->minutesUntil <= 60 ? "ReservedSoon" : "Free";
    } else if (open == 0) {
      state = "Occupied";
    } else if (awaiting) {
      state = "AwaitingPay";
    } else if (ready > 0) {
      state = "KitchenReady";
    } else {
      state = "Occupied";
    }
    j["state"] = state;
    ++sum.tables;
    // Each table falls into exactly one group, so free, blocked, reserved and occupied add up to
    // tables. AwaitingPay and KitchenReady count as occupied.
    if (state == "Free") {
      ++sum.free;
    } else if (state == "Blocked") {
      ++sum.blocked;
    } else if (state == "ReservedNow" || state == "ReservedSoon") {
      ++sum.reserved;
    } else {
      ++sum.occupied;
    }
    sum.guests += j["guests"].get<int64_t>();
    sum.openChecks += open;
  }

  // Ties are settled by floor id rather than by the name the query sorted on. Group 0 therefore
  // comes before other floors with the same sort order.
  std::stable_sort(floors.begin(), floors.end(), [](const Floor& a, const Floor& b) {
    return a.sortOrder != b.sortOrder ? a.sortOrder < b.sortOrder : a.key < b.key;
  });
  ordered_json floorList = ordered_json::array();
  for (Floor& f : floors) {
    ordered_json tables = ordered_json::array();
    // Each index appears in a single floor, so each card is moved from once; its JSON must not be
    // read afterwards.
    for (std::size_t i : f.cards) tables.push_back(std::move(cards[i].json));
    floorList.push_back({{"id", f.key}, {"txt", f.txt}, {"sortOrder", f.sortOrder}, {"tables", std::move(tables)}});
  }
  return {{"status", "ok"},
          {"branchId", branch.value_or(0)},
          {"serverAt", dbSecondsText(now)},
          {"floors", std::move(floorList)},
          {"summary",
           {{"tables", sum.tables},
            {"free", sum.free},
            {"occupied", sum.occupied},
            {"reserved", sum.reserved},
            {"blocked", sum.blocked},
            {"guests", sum.guests},
            {"openChecks", sum.openChecks},
            {"overdueTasks", sum.overdue},
            {"openNetTotal", sum.net}}}};
}

}  // namespace qorvan::restaurant

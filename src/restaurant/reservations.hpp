#pragma once
// The reservation book: one dining table held for a party over a time span,
// never two blocking reservations of a table over the same second, and the
// seating of a reservation into the table's visit. Operations work in the
// caller's transaction and throw coded errors (answered through the
// restaurant's status table) or the database's failure.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::restaurant {

// The status as one of the six, exactly; blank is "Pending", anything else
// "invalidStatus".
std::string normalizeReservationStatus(std::string_view status);
// Pending, Confirmed and Seated hold their table.
bool reservationStatusBlocks(std::string_view status);

struct DiningReservationWriteRequest {
  std::optional<int64_t> branchId, diningTableId, customerId, guests;
  std::string contactName, contactPhone, startAt, endAt, status, notes;
  // Nothing for a body of the wrong shape.
  static std::optional<DiningReservationWriteRequest> fromJSON(const nlohmann::json& j);
};

// A checked write: times as "YYYY-MM-DD HH:MM:SS" of the clock reading given.
struct DiningReservationWrite {
  std::optional<int64_t> branchId;
  int64_t tableId = 0;
  std::optional<int64_t> customerId;
  std::string contactName, contactPhone, notes;
  int64_t guests = 0;
  std::string status;
  std::string startAt, endAt;
};

DiningReservationWrite normalizeDiningReservationWrite(const core::Context& ctx, db::Tx& tx,
                                                       const DiningReservationWriteRequest& req);

// Locks the table row (a held row is "reservationOverlap") and refuses a
// blocking reservation of the table, other than excludeID, that overlaps the
// half-open span.
void assertNoReservationOverlapTx(const core::Context& ctx, db::Tx& tx, int64_t tableID, std::string_view startAt,
                                  std::string_view endAt, int64_t excludeID);

// The live reservation as the book shows it; handler::failNoRows without one.
nlohmann::ordered_json loadDiningReservationRow(const core::Context& ctx, db::Tx& tx, int64_t id);
// The row of a reservation that was written but could not be read back.
nlohmann::ordered_json bareReservationRow(int64_t id, std::string_view status);

// The list's query filters, as the request gave them.
struct DiningReservationFilter {
  std::string branchId, diningTableId, floorId, status, activeOnly, fromDate, toDate;
};
struct DiningReservationPage {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  int64_t totalCount = 0;
  http::ListQuery query;
};
DiningReservationPage listDiningReservations(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                             const DiningReservationFilter& filter);

int64_t createDiningReservation(const core::Context& ctx, db::Tx& tx, int64_t userID, const DiningReservationWrite& w);
// Writes every field of the branch's live reservation; "notFound" without one.
void updateDiningReservation(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                             const DiningReservationWrite& w);
// A blocking status re-checks the stored table and span first.
void updateDiningReservationStatus(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                                   const std::string& status);
void deleteDiningReservation(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID);

// What seating needs of a reservation of the branch ("reservationNotFound"
// for none, "diningTableRequired", "invalidStatus" for a finished one).
struct SeatableReservation {
  int64_t id = 0, branchId = 0, tableId = 0, guests = 0;
  std::string tableTxt, notes;
};
SeatableReservation loadSeatableReservationTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t branchID);
// Opens or joins the table's visit for the reservation and links both; the
// visit's id.
int64_t seatDiningReservationTx(const core::Context& ctx, db::Tx& tx, const SeatableReservation& r,
                                std::optional<int64_t> sessionID, int64_t userID);

}  // namespace qorvan::restaurant

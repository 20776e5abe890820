#pragma once
// A booking's room stay: its fields' rules, its nights or hours and money,
// the room's price and tax, and the room's status following the stays that
// hold it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "reception/server/booking_write.hpp"

namespace qorvan::reception {

struct ReceptionBookingRow;

// The field rules of a stay (pure); the coded stay errors.
void normalizeReceptionStay(BookingWriteRequest& req);
// The occupancy mode's rules, right after normalizeReceptionStay (pure).
void applyStayExtOnNormalize(BookingWriteRequest& req);

// unit price x quantity less the discount (negative as 0), to 2 places, never below 0.
core::Decimal computeStayNetAmount(core::Decimal unitPrice, int64_t quantity, core::Decimal discount);
// Check-in plus the hours (Hourly) or calendar days, at least one.
core::Time computeStayCheckoutDueAt(const core::Time& checkIn, std::string_view billingMode, int64_t nights,
                                    int64_t hours);
struct StayQuantity {
  int64_t nights = 0, hours = 0;
  core::Decimal gross;
};
// Every started hour or day of the span counts; at least one.
StayQuantity computeOpenStayQtyAndAmount(const core::Time& checkIn, const core::Time& checkOut,
                                         std::string_view billingMode, core::Decimal unitPrice);

struct RoomStayPrice {
  int64_t taxID = 0;
  std::string roomNumber;
  core::Decimal unitPrice;
};
// The live room's price of one unit of the mode and its tax, the room
// type's when the room has none; "invalidRoom" for no live room.
RoomStayPrice resolveRoomStayPricingMode(const core::Context& ctx, const db::Querier& q, int64_t roomID,
                                         std::string_view billingMode);
// "roomOccupied" when an active stay of another booking holds the room,
// "invalidRoom" for no live room, "roomUnderMaintenance".
void assertReceptionStayRoomFree(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t skipBookingID);

// The stay step of a create, in the write's transaction: the room's row is
// locked before it is checked, so two stays never take one room.
void enrichReceptionStayRequest(const core::Context& ctx, db::Tx& tx, BookingWriteRequest& req);
// Every stay field of the request as the booking stores it.
void takeStoredStay(BookingWriteRequest& req, const ReceptionBookingRow& stored);
// The stay step of an update (roomOptional false) or a stay patch, given
// the booking as stored before the change.
void enrichReceptionStayRequestForUpdateOpt(const core::Context& ctx, db::Tx& tx, BookingWriteRequest& req,
                                            int64_t bookingID, bool roomOptional, const ReceptionBookingRow& stored);

// The values stored for the check-in and the planned check-out: NULL when
// the stay is off or the text blank.
db::Value stayCheckInSQLValue(const BookingWriteRequest& req);
db::Value stayCheckoutDueSQLValue(const BookingWriteRequest& req);

// The stay columns a booking write stores (never the check-out), their
// placeholders, and the params: head, then the stay's, then tail.
inline constexpr std::string_view kStayColumns =
    "\"receptionBookingStayEnabled\", \"receptionBookingStayRoomId\", \"receptionBookingStayCheckIn\", "
    "\"receptionBookingStayNights\", \"receptionBookingStayHours\", \"receptionBookingStayBillingMode\", "
    "\"receptionBookingStayUnitPrice\", \"receptionBookingStayDiscountAmount\", \"receptionBookingStayAmount\", "
    "\"receptionBookingStayTaxId\", \"receptionBookingStayOccupancyMode\", \"receptionBookingStayCheckoutDueAt\"";
inline constexpr std::string_view kStayValues =
    "?, ?, CAST(CAST(? AS VARCHAR(30)) AS TIMESTAMP), ?, ?, ?, ?, ?, ?, ?, ?, CAST(CAST(? AS VARCHAR(30)) AS TIMESTAMP)";
inline constexpr std::string_view kStayAssignments =
    "\"receptionBookingStayEnabled\" = ?, \"receptionBookingStayRoomId\" = ?, "
    "\"receptionBookingStayCheckIn\" = CAST(CAST(? AS VARCHAR(30)) AS TIMESTAMP), \"receptionBookingStayNights\" = ?, "
    "\"receptionBookingStayHours\" = ?, \"receptionBookingStayBillingMode\" = ?, \"receptionBookingStayUnitPrice\" = ?, "
    "\"receptionBookingStayDiscountAmount\" = ?, \"receptionBookingStayAmount\" = ?, \"receptionBookingStayTaxId\" = ?, "
    "\"receptionBookingStayOccupancyMode\" = ?, "
    "\"receptionBookingStayCheckoutDueAt\" = CAST(CAST(? AS VARCHAR(30)) AS TIMESTAMP)";
std::vector<db::Value> withStayValues(std::vector<db::Value> head, const BookingWriteRequest& req,
                                      std::initializer_list<db::Value> tail);

// "فارغة" when no active stay of another booking holds the room.
void releaseRoomIfNoActiveStay(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t skipBookingID);
// The rooms after a booking write, in a short transaction of its own
// under the booking's row and then the rooms' rows; a failure logs one
// line.
void syncReceptionStayRoomOccupancy(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t previousRoomID, const ReceptionBookingRow& row);

}  // namespace qorvan::reception

#pragma once
// What the booking writes share: the write request with its lines, the
// check of its four references, the replacement of a booking's lines and
// their numbering after the commit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "reception/server/booking_pricing.hpp"

namespace qorvan::handler {
class Work;
}
namespace qorvan::session {
struct UserInfo;
}
namespace qorvan::http {
class Ctx;
}

namespace qorvan::reception {

struct BookingLineWrite {
  int64_t serviceID = 0, departmentID = 0, doctorID = 0;
  LinePricingInput pricing;
  std::string notes, title;
  std::optional<bool> isPrimary;
  int64_t sortOrder = 0;
};

struct BookingWriteRequest {
  int64_t patientID = 0, departmentID = 0, doctorID = 0, serviceID = 0;
  std::string appointmentAt, status, note1, note2;
  // The last-write stamp the client saw (updates).
  std::string expectedDateTime;
  std::optional<core::Decimal> serviceAmount;
  // The stay; a tax or room not above 0 is none.
  bool stayEnabled = false;
  int64_t stayRoomID = 0, stayTaxID = 0, stayNights = 0, stayHours = 0;
  std::string stayCheckIn, stayBillingMode, stayOccupancyMode, stayCheckOut, stayCheckoutDueAt;
  core::Decimal stayUnitPrice, stayDiscountAmount, stayAmount;
  // Absent differs from empty.
  std::optional<std::vector<BookingLineWrite>> lines;
};

// One line of a write body; 400 "invalidBody" when unreadable.
BookingLineWrite readBookingLineWrite(const nlohmann::json& line);
// The booking's last-write stamp renewed to a later second than the stored
// one: stamps compare to the second, and two writes in one second must
// still tell a stale copy from the current one.
inline constexpr std::string_view kRenewBookingStamp =
    "\"receptionBookingDateTime\" = MAXVALUE(CURRENT_TIMESTAMP, COALESCE(DATEADD(SECOND, 1, "
    "CAST(SUBSTRING(CAST(\"receptionBookingDateTime\" AS VARCHAR(30)) FROM 1 FOR 19) AS TIMESTAMP)), CURRENT_TIMESTAMP))";
// The body of a create or update; 400 "invalidBody" when unreadable.
BookingWriteRequest readBookingWriteRequest(const http::Ctx& c);
// "invalidPatient", "invalidDepartment", "invalidDoctor" or
// "invalidService" for the first that is not usable.
void validateReceptionRefs(const core::Context& ctx, db::Tx& tx, int64_t patientID, int64_t departmentID,
                           int64_t doctorID, int64_t serviceID);
// With lines, the header takes the first line's department, doctor,
// service and amount, and the first line is primary unless sent otherwise.
void headerFromFirstLine(BookingWriteRequest& req);
// The clinic doctor lock over the header's and the lines' doctors.
void applyClinicDoctorLockToWrite(const session::UserInfo& user, BookingWriteRequest& req);
// Locks, by ascending id, the departments a numbered write takes numbers
// of, then the doctors whose slots it counts.
void lockBookingDepartmentsAndDoctors(const core::Context& ctx, db::Tx& tx, const BookingWriteRequest& req,
                                      bool numbered);
// The header's references, then each sent line's with its doctor's slot
// (the header alone without lines), skipBookingID left out of the slots.
void checkBookingLinesAndSlots(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                               const BookingWriteRequest& req, const core::Time& appointment, int64_t skipBookingID);
// Soft-deletes the booking's live lines and writes the sent ones (one from
// the header when none), the first flagged one primary.
void replaceReceptionBookingLines(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                  const BookingWriteRequest& req);
// The header's service amount with sent lines: the sum of the amounts the
// replacement stores for them (a line it skips counts nothing); fallback
// when there are none or they come to 0.
core::Decimal receptionHeaderAmountOfLines(const BookingWriteRequest& req, core::Decimal fallback);
// The booking's visit charges after its write's commit; a failure logs one
// line.
void upsertVisitChargesAfterCommit(const handler::Work& w, int64_t bookingID);
// What every booking read joins, before any transaction.
void ensureBookingReads(const handler::Work& w);
void ensureBookingReadsOn(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Those and the item and stock tables a booking's write moves stock through.
void ensureBookingStockWrites(const handler::Work& w);
// Numbers the lines after the booking's commit under its row and the
// lines' departments' rows; a failure logs one line.
void numberBookingLinesAfterCommit(const handler::Work& w, int64_t bookingID, const std::string& appointment);

}  // namespace qorvan::reception

#pragma once
// What the booking writes share: the write request with its lines, the
// check of its four references, the replacement of a booking's lines and
// their numbering after the commit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "reception/server/booking_pricing.hpp"

namespace qorvan::handler {
class Work;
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
  std::optional<core::Decimal> serviceAmount;
  // The stay; a tax or room not above 0 is none.
  bool stayEnabled = false;
  int64_t stayRoomID = 0, stayTaxID = 0, stayNights = 0, stayHours = 0;
  std::string stayCheckIn, stayBillingMode, stayOccupancyMode, stayCheckOut, stayCheckoutDueAt;
  core::Decimal stayUnitPrice, stayDiscountAmount, stayAmount;
  // Absent differs from empty.
  std::optional<std::vector<BookingLineWrite>> lines;
};

// "invalidPatient", "invalidDepartment", "invalidDoctor" or
// "invalidService" for the first that is not usable.
void validateReceptionRefs(const core::Context& ctx, db::Tx& tx, int64_t patientID, int64_t departmentID,
                           int64_t doctorID, int64_t serviceID);
// Soft-deletes the booking's live lines and writes the sent ones (one from
// the header when none), the first flagged one primary.
void replaceReceptionBookingLines(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                  const BookingWriteRequest& req);
// Numbers the lines after the booking's commit under its row and the
// lines' departments' rows; a failure logs one line.
void numberBookingLinesAfterCommit(const handler::Work& w, int64_t bookingID, const std::string& appointment);

}  // namespace qorvan::reception

#pragma once
// The small rules every booking write shares: the status words with their
// synonyms, the appointment text, the past-day test, the Done check of an
// open stay, the doctor's slot and the department's queue number of a day.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/querier.hpp"

namespace qorvan::reception {

// The canonical status of a word or its synonym (trimmed, lower-cased; ""
// is "Booked"); the coded "invalidStatus" otherwise.
std::string normalizeReceptionStatus(std::string_view status);
// Blank, "Outside" or "Booked" in any letter case.
bool receptionStatusIsBookedLike(std::string_view status);
// Trimmed, exactly "InExam" or "ExamPaused".
bool receptionStatusIsInExam(std::string_view status);

// "Done", "Cancelled" or "NoShow" in any letter case.
bool receptionStatusIsTerminal(std::string_view status);

// A booking stamp as 19 characters to the second (the forms of a stored
// timestamp, with or without T, a fraction or a zone); blank stays blank,
// an unreadable text is cut to 19 bytes.
std::string normalizeBookingAuditStamp(std::string_view stamp);
// "bookingConcurrencyConflict" for a blank expected stamp, or one that
// differs to the second from a stored stamp that is not blank.
void assertReceptionBookingConcurrency(std::string_view stored, std::string_view expected);

// The appointment to the minute; its zone is the text's own offset, else
// the server's. "appointmentRequired" for a blank text, "invalidAppointment"
// when no form reads (a date alone is none).
core::Time parseReceptionAppointment(std::string_view text);
// The time's calendar day (in its own zone) is before today (server zone).
bool receptionAppointmentIsPast(const core::Time& t);
// "stayCheckoutRequired" for an enabled Open stay without a check-out.
void assertReceptionDoneStayCheckout(bool stayEnabled, std::string_view occupancyMode, std::string_view checkOut);

// The server's local now, and midnight of a time's day in its own zone.
core::Time receptionNow();
core::Time receptionStartOfDay(const core::Time& t);

// The time as the 19-character local text the database is given.
std::string receptionDBText(const core::Time& t);

// "doctorSlotTaken" when the doctor's header bookings around the
// appointment (Cancelled and NoShow aside, skipID left out) fill the slot;
// 00:00 is a day-only booking and is not checked. The capacity comes from
// the hooks of the context's application.
void assertDoctorSlotFree(const core::Context& ctx, const db::Querier& q, int64_t doctorID,
                          const core::Time& appointment, int64_t skipID);
// One above the highest number a live booking or line of the department
// holds on the appointment's day; 1 for a department of 0 or less.
int64_t nextReceptionQueueNo(const core::Context& ctx, const db::Querier& q, const core::Time& appointment,
                             int64_t departmentID);
// Numbers the booking's live lines that have none, in display order (the
// first line of the header's department takes the header's number).
void assignReceptionLineQueueNos(const core::Context& ctx, const db::Querier& q, int64_t bookingID,
                                 const core::Time& appointment);

}  // namespace qorvan::reception

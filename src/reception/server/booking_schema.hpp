#pragma once
// The booking tables: receptionBooking with its lines, installments and the
// phase progress of booked lines, and the two party columns reception adds.
// Every booking, clinic and hospital feature that touches them ensures them
// first, before its transaction.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::reception {

using DbPtr = std::shared_ptr<db::Database>;

// The tables every booking reads and writes (departments, parties, the
// catalogue, rooms, the notes masters) and the booking tables, once per
// database: a failure is thrown and tried again on the next call.
void ensureReceptionBookingSchema(const core::Context& ctx, const DbPtr& db);
// The same steps without the memory.
void ensureReceptionBookingSchemaInner(const core::Context& ctx, const DbPtr& db);
void ensureReceptionBookingLineSchema(const core::Context& ctx, const DbPtr& db);
void ensureReceptionInstallmentSchema(const core::Context& ctx, const DbPtr& db);
// No memory of its own (the probes' caches answer a steady call).
void ensureBookingServicePhaseProgressSchema(const core::Context& ctx, const DbPtr& db);

// Service amount less the discount (not below 0) plus the stay amount, to 2
// places half away from zero.
core::Decimal receptionBookingGrandTotal(core::Decimal serviceAmount, core::Decimal stayAmount,
                                         core::Decimal discountAmount);
// The department's letter, trimmed and upper-cased; when blank the first
// ASCII letter of its trimmed code, upper-cased; else "".
std::string receptionQueueLetterFromDept(std::string_view queueLetter, std::string_view code);
// "" for a number of 0 or less; else the letter and at least two digits.
std::string receptionQueueDisplay(std::string_view letter, int64_t number);
// The first two words of the trimmed name.
std::string shortPatientDisplayName(std::string_view name);

}  // namespace qorvan::reception

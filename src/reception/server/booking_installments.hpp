#pragma once
// A booking's installment plan: its parts written, a payment spread over
// them in plan order, and the booking's row locked for a money write.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::reception {

// Plans longer than five years of monthly parts, or with parts further
// apart than a year, are refused.
inline constexpr int kMaxInstallmentCount = 60;
inline constexpr int kMaxInstallmentPeriodDays = 365;

// The first due date of a plan: the text as a day at local midnight (or as
// an appointment); "invalidInstallmentDate" when neither reads.
core::Time parseInstallmentFirstDue(std::string_view text);
// "invalidInstallment" for a count or period below 1 or above the bounds,
// or a total whose last part would be 0 or less.
void checkInstallmentPlan(int64_t count, int64_t periodDays, core::Decimal total);
// The time count calendar days later at the same local clock reading.
core::Time addCalendarDays(const core::Time& t, int64_t days);

// The parts of total (buildInstallmentAmounts), due every periodDays from
// firstDue, sort orders 1..count, "Open", on the invoice (NULL at or below 0).
void insertReceptionInstallments(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t invoiceID,
                                 int64_t userID, core::Decimal total, const core::Time& firstDue, int64_t count,
                                 int64_t periodDays);
// amount over the booking's "Open" parts in plan order; what is left after
// the last one is not kept.
void applyReceptionInstallmentPayment(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                      core::Decimal amount);
// The live booking's row locked to the end of tx; false when there is none.
bool lockReceptionBookingRow(const core::Context& ctx, db::Tx& tx, int64_t bookingID);

}  // namespace qorvan::reception

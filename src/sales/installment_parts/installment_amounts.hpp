#pragma once
// The split of an amount into installments and the status a part shows,
// shared by reception bookings and credit sales invoices. Parts are held to
// cents.
#include <string>
#include <string_view>
#include <vector>

#include "core/dbtime.hpp"
#include "core/decimal.hpp"

namespace qorvan::reception {

// Half away from zero to 2 places.
core::Decimal roundCents(core::Decimal v);

// None below a count of 1; otherwise count − 1 parts of total / count and a
// last part that takes the rest (total and every step rounded to cents).
std::vector<core::Decimal> buildInstallmentAmounts(int count, core::Decimal total);

// "Paid" for a stored "Paid" (any case) or an amount at or below paid + 1e-9;
// "Overdue" when the due date's local day begins before today's local
// midnight (today being the local date of now); else "Open".
std::string deriveInstallmentStatus(std::string_view storedStatus, const core::Time& dueDate, core::Decimal amount,
                                    core::Decimal paid, const core::Time& now);

}  // namespace qorvan::reception

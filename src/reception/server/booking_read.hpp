#pragma once
// Reading bookings: one booking whole (also the reload of every booking
// write), its lines, and the counts the reads share.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/context.hpp"
#include "db/querier.hpp"
#include "reception/server/booking_row.hpp"

namespace qorvan::reception {

// The booking with its lines, carry-forward lines and counts, outside any
// transaction; nothing when it is missing or deleted.
std::optional<ReceptionBookingRow> getReceptionBookingByID(const core::Context& ctx, const db::Querier& q, int64_t id);
// The live lines in display order with their phase summaries; the first is
// shown primary when none is stored so.
std::vector<ReceptionBookingLine> listReceptionBookingLines(const core::Context& ctx, const db::Querier& q,
                                                            int64_t bookingID);
int64_t countReceptionBookingLines(const core::Context& ctx, const db::Querier& q, int64_t bookingID);
// Live installments whose status (NULL as "Open") is "Open" or "Overdue".
int64_t countOpenReceptionInstallments(const core::Context& ctx, const db::Querier& q, int64_t bookingID);

}  // namespace qorvan::reception

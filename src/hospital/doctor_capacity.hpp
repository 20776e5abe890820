#pragma once
// Doctors' booking capacity: how many bookings one slot of how many minutes
// holds (1 per 15 minutes without a row), set per doctor, read by the
// reception's slot check, and shown beside the doctor's bookings of a day.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "reception/server/hooks.hpp"

namespace qorvan::hospital {

// The doctor's newest live capacity row, at least 1 booking and 5 minutes
// (below 5: 15); the defaults when there is none or it cannot be read.
// Never throws, never ensures: callers ensure the extension tables.
reception::SlotCapacity doctorSlotCapacity(const core::Context& ctx, const db::Querier& q, int64_t doctorID) noexcept;

// PUT /doctor-schedule-capacity/:doctorId
void UpsertDoctorScheduleCapacity(http::Ctx& c);
// GET /doctor-schedule-capacity/:doctorId
void GetDoctorScheduleCapacity(http::Ctx& c);
// GET /doctor-schedule/:doctorId
void ListDoctorDaySchedule(http::Ctx& c);

}  // namespace qorvan::hospital

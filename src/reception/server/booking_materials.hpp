#pragma once
// The items a booked line's service phase uses up: issued once per (line,
// phase) from the default warehouse of the department of the line's
// doctor, when the phase is ticked or, as a catch-up, when the booking
// becomes Done. Everything runs in the caller's transaction; a failure is
// thrown and the caller rolls back, so no partial issue stays.
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::reception {

struct PhaseProgressState {
  int64_t progressID = 0;
  bool oldCompleted = false, materialsConsumed = false;
};

// The doctor's department's default warehouse; "warehouseRequired" without.
int64_t resolveDoctorDepartmentWarehouse(const core::Context& ctx, db::Tx& tx, int64_t doctorID);
// The live row of (line, phase); id 0 without one.
PhaseProgressState loadPhaseProgressState(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID);
// The live row's id, inserted when missing.
int64_t ensurePhaseProgressRow(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID, int64_t userID);
// Issues a completed phase's materials once and marks its row consumed (a
// phase without materials is marked without stock or warehouse).
void consumePhaseOnCompletion(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID, int64_t doctorID,
                              int64_t userID, int64_t progressID, bool consumed);
// The completed, unconsumed phases of the booking's live lines.
void consumeCompletedUnconsumedPhasesForBooking(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID);
// New status Done over a previous one that is not.
bool shouldTriggerDoneCatchUp(std::string_view previous, std::string_view next);
void maybeConsumeBeforeBookingMarkedDone(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                         std::string_view previous, std::string_view next);

}  // namespace qorvan::reception

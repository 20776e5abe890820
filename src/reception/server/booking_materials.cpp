/*
 * Issues the stock that a completed service phase uses up and marks the phase's progress row so
 * that a later pass skips it. Control enters for one phase, or for a whole booking's leftover
 * phases when its status turns to Done. Both paths go through consumePhaseInto, which finds or
 * makes the progress row, checks its mark, loads the materials and adds them to a LineConsumptions
 * held by the caller. That caller applies the batch last, and only then does stock move. Mark and
 * movement share one transaction, so they stand or fall together.
 */
#include "reception/server/booking_materials.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "db/schema.hpp"
#include "stock/line_consumption.hpp"
#include "handler/codes.hpp"

namespace qorvan::reception {
namespace {

// One material row with its quantity already converted to base units. Rows are not merged, so the
// same item can turn up twice for a phase.
struct PhaseMaterial {
  int64_t itemID = 0;
  core::Decimal qtyBase;
};

// In base units: the quantity times its unit row's rate (none, NULL or 0
// count as 1).
std::vector<PhaseMaterial> loadPhaseMaterialsForConsume(const core::Context& ctx, db::Tx& tx, int64_t phaseID) {
  std::vector<PhaseMaterial> out;
  for (auto r = tx.query(ctx,
                         "SELECT m.\"servicePhaseMaterialItemId\", COALESCE(m.\"servicePhaseMaterialQty\", 0), "
                         "u.\"itemUnitConvertionRate\" FROM \"servicePhaseMaterial\" m "
                         "LEFT JOIN \"itemUnit\" u ON u.\"itemUnitId\" = m.\"servicePhaseMaterialItemUnitId\" "
                         "WHERE m.\"servicePhaseId\" = ? AND m.\"servicePhaseMaterialIsDeleted\" IS DISTINCT FROM TRUE",
                         {phaseID});
       r.next();) {
    const int64_t item = r.opt_int64(0).value_or(0);
    const core::Decimal qty = r.get_decimal(1);
    // The LEFT JOIN gives NULL when the row names no unit or the unit does not exist. A quantity
    // of 2 with rate 12 gives 24 base units; without a unit it stays 2.
    core::Decimal rate = r.opt_decimal(2).value_or(core::Decimal::from_int(1));
    if (rate.micros() == 0) rate = core::Decimal::from_int(1);
    // Rows without an item or with nothing to issue are dropped. A phase with only such rows
    // returns an empty list and is then handled as one without materials.
    if (item <= 0 || qty.micros() <= 0) continue;
    out.push_back({item, qty * rate});
  }
  return out;
}

// Does nothing for an id of 0 or less, and leaves a deleted row as it is.
void markConsumed(const core::Context& ctx, db::Tx& tx, int64_t progressID) {
  if (progressID <= 0) return;
  tx.exec(ctx,
          "UPDATE \"bookingServicePhaseProgress\" SET \"bookingServicePhaseProgressMaterialsConsumed\" = TRUE "
          "WHERE \"bookingServicePhaseProgressId\" = ? AND \"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE",
          {progressID});
}

}  // namespace

// A missing doctor id, no live account and no live department with a warehouse all end in the same
// error. The department's deleted test is in the join, so a deleted department reads as warehouse
// 0.
int64_t resolveDoctorDepartmentWarehouse(const core::Context& ctx, db::Tx& tx, int64_t doctorID) {
  if (doctorID <= 0) throw core::Error::coded(codes::kWarehouseRequired);
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(d.\"departmentDefaultWarehouseId\", 0) FROM \"account\" a "
                        "LEFT JOIN \"department\" d ON d.\"departmentId\" = a.\"accountDepartmentId\" "
                        "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE "
                        "WHERE a.\"accountId\" = ? AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
                        {doctorID});
  if (!r || r->get_int64(0) <= 0) throw core::Error::coded(codes::kWarehouseRequired);
  return r->get_int64(0);
}

// The lowest id wins if several live rows exist for the pair, so repeated calls settle on the same
// row. NULL flags read as false.
PhaseProgressState loadPhaseProgressState(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID) {
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"bookingServicePhaseProgressId\", \"bookingServicePhaseProgressIsCompleted\", "
                        "\"bookingServicePhaseProgressMaterialsConsumed\" FROM \"bookingServicePhaseProgress\" "
                        "WHERE \"bookingServicePhaseProgressBookingLineId\" = ? "
                        "AND \"bookingServicePhaseProgressServicePhaseId\" = ? "
                        "AND \"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE "
                        "ORDER BY \"bookingServicePhaseProgressId\"",
                        {lineID, phaseID});
  if (!r) return {};
  return {r->get_int64(0), r->opt_bool(1).value_or(false), r->opt_bool(2).value_or(false)};
}

// A new row starts with both flags FALSE, so making it neither completes the phase nor issues
// anything.
int64_t ensurePhaseProgressRow(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID, int64_t userID) {
  if (const PhaseProgressState s = loadPhaseProgressState(ctx, tx, lineID, phaseID); s.progressID > 0)
    return s.progressID;
  auto r =
      tx.query_row(ctx,
                   "INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
                   "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\", "
                   "\"bookingServicePhaseProgressMaterialsConsumed\", \"bookingServicePhaseProgressIsDeleted\", "
                   "\"bookingServicePhaseProgressUserId\", \"bookingServicePhaseProgressDateTime\") "
                   "VALUES (?, ?, FALSE, FALSE, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"bookingServicePhaseProgressId\"",
                   {lineID, phaseID, userID});
  return r ? r->get_int64(0) : 0;
}

namespace {

// The phase's materials added to lines (made at the first phase that has
// some), and the phase marked consumed; the stock moves when lines apply.
void consumePhaseInto(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID, int64_t doctorID,
                      int64_t userID, int64_t progressID, std::optional<stock::LineConsumptions>& lines) {
  // The id is needed below as the movements' source and for the mark, so a caller without one gets
  // a row here.
  if (progressID <= 0) progressID = ensurePhaseProgressRow(ctx, tx, lineID, phaseID, userID);
  // The mark is read afresh because the caller's knowledge may be older, such as a list loaded
  // before the loop began.
  if (loadPhaseProgressState(ctx, tx, lineID, phaseID).materialsConsumed) return;
  const std::vector<PhaseMaterial> materials = loadPhaseMaterialsForConsume(ctx, tx, phaseID);
  if (!materials.empty()) {
    // Throws before any of this phase's materials are added to the batch.
    const int64_t warehouse = resolveDoctorDepartmentWarehouse(ctx, tx, doctorID);
    stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
    // The first phase with materials creates the batch and later ones reuse it, so the table check
    // runs once per batch.
    if (!lines) lines.emplace(tx, db::tableExistsQuick(ctx, tx, "inventoryMovement"));
    const stock::MovementMeta meta{.SourceType = "BookingServicePhase",
                                   .SourceID = progressID,
                                   .Notes = fmt::format("line={} phase={}", lineID, phaseID),
                                   .UserID = userID};
    for (const PhaseMaterial& m : materials) lines->add(ctx, m.itemID, warehouse, m.qtyBase, "", "Out", meta);
  }
  // Phases without materials are marked too, or every catch-up would pick them up again. The mark
  // is written before the stock moves, so a caller that catches an error from apply must still
  // roll back.
  markConsumed(ctx, tx, progressID);
}

}  // namespace

void consumePhaseOnCompletion(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t phaseID, int64_t doctorID,
                              int64_t userID, int64_t progressID, bool consumed) {
  // The caller's flag only saves queries when true; false is still checked against the row.
  if (consumed) return;
  std::optional<stock::LineConsumptions> lines;
  consumePhaseInto(ctx, tx, lineID, phaseID, doctorID, userID, progressID, lines);
  // No batch means that the phase had no materials or was already consumed.
  if (lines) lines->apply(ctx);
}

void consumeCompletedUnconsumedPhasesForBooking(const core::Context& ctx, db::Tx& tx, int64_t bookingID,
                                                int64_t userID) {
  struct Due {
    int64_t line, phase, doctor, row;
  };
  std::vector<Due> due;
  // The list is read to its end before any phase is handled, since the loop below updates the
  // table this query reads. A NULL doctor becomes 0, which raises the warehouse error if that
  // phase has materials.
  for (auto r = tx.query(ctx,
                         "SELECT l.\"receptionBookingLineId\", g.\"bookingServicePhaseProgressServicePhaseId\", "
                         "l.\"receptionBookingLineDoctorAccountId\", g.\"bookingServicePhaseProgressId\" "
                         "FROM \"bookingServicePhaseProgress\" g JOIN \"receptionBookingLine\" l "
                         "ON l.\"receptionBookingLineId\" = g.\"bookingServicePhaseProgressBookingLineId\" "
                         "WHERE l.\"receptionBookingLineBookingId\" = ? "
                         "AND l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
                         "AND g.\"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE "
                         "AND g.\"bookingServicePhaseProgressIsCompleted\" IS TRUE "
                         "AND g.\"bookingServicePhaseProgressMaterialsConsumed\" IS DISTINCT FROM TRUE "
                         "ORDER BY l.\"receptionBookingLineId\", g.\"bookingServicePhaseProgressId\"",
                         {bookingID});
       r.next();)
    due.push_back({r.get_int64(0), r.opt_int64(1).value_or(0), r.opt_int64(2).value_or(0), r.get_int64(3)});
  // Every due phase's materials move together, so the on-hand rows are taken
  // in the writer's one order across phases too.
  std::optional<stock::LineConsumptions> lines;
  // An error in one phase leaves the loop before apply, so no phase of the booking is issued.
  for (const Due& d : due) consumePhaseInto(ctx, tx, d.line, d.phase, d.doctor, userID, d.row, lines);
  if (lines) lines->apply(ctx);
}

// Case and outer spaces are ignored: "Open" to " done " triggers, while "Done" to "DONE" does not,
// so saving a Done booking again starts no second catch-up.
bool shouldTriggerDoneCatchUp(std::string_view previous, std::string_view next) {
  return core::text::equal_fold(core::text::trim_space(next), "Done") &&
         !core::text::equal_fold(core::text::trim_space(previous), "Done");
}

// The previous status must be the one held before the change; passing the new status for both
// would never trigger.
void maybeConsumeBeforeBookingMarkedDone(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t userID,
                                         std::string_view previous, std::string_view next) {
  if (shouldTriggerDoneCatchUp(previous, next)) consumeCompletedUnconsumedPhasesForBooking(ctx, tx, bookingID, userID);
}

}  // namespace qorvan::reception

/*
 * Writes and reads visit episodes and their charge lines through the transaction or querier the
 * caller passes, and commits nothing itself. A booking's episode is settled under a lock on the
 * booking's row: an existing link is returned, otherwise an episode is inserted and its id written
 * back to the booking. Charge lines refer to the episode by id, and the approved sum finds them by
 * it. Times come in as arguments, so one requestTime reading can stamp every row of a request.
 */
#include "clinic/visit_episodes.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "sales/installment_parts/installment_amounts.hpp"

namespace qorvan::clinic {

core::CivilTime requestTime() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count();
  core::CivilTime c = core::LocalCivil(core::Time::from_unix_nano(ns));
  // Whole seconds only: a reading of 10:15:30.75 is kept as 10:15:30.
  c.nanos = 0;
  return c;
}

int64_t insertVisitEpisode(const core::Context& ctx, db::Tx& tx, int64_t patientID, int64_t branchID,
                           std::string_view origin, int64_t bookingID, int64_t userID, const core::CivilTime& at) {
  // The one reading fills both the opening time and the row's own time; RETURNING gives the new id
  // without a second query.
  auto r = tx.query_row(ctx,
                        "INSERT INTO \"visitEpisode\" (\"visitEpisodePatientAccountId\", \"visitEpisodeBranchId\", "
                        "\"visitEpisodeOpenedAt\", \"visitEpisodeStatus\", \"visitEpisodeOrigin\", "
                        "\"visitEpisodeReceptionBookingId\", \"visitEpisodeIsDeleted\", \"visitEpisodeUserId\", "
                        "\"visitEpisodeDateTime\") VALUES (?, ?, ?, 'Open', ?, ?, FALSE, ?, ?) "
                        "RETURNING \"visitEpisodeId\"",
                        {patientID, positiveOrNull(branchID), at, std::string(origin), positiveOrNull(bookingID),
                         userID, at});
  return r->get_int64(0);
}

int64_t ensureOrCreateVisitEpisodeForBooking(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t patientID,
                                             int64_t branchID, int64_t userID, const core::CivilTime& at) {
  // 0 means no episode: the id is below 1, does not fit the column, or matches no booking.
  if (bookingID < 1 || !handler::fitsIntegerColumn(bookingID)) return 0;
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"receptionBookingVisitEpisodeId\", 0) FROM \"receptionBooking\" "
                        "WHERE \"receptionBookingId\" = ? WITH LOCK",
                        {bookingID});
  if (!r) return 0;
  // A NULL link was read as 0 and goes on to the insert; a link of 12 returns 12 and writes
  // nothing.
  if (const int64_t linked = r->get_int64(0); linked > 0) return linked;
  const int64_t id = insertVisitEpisode(ctx, tx, patientID, branchID, "Reception", bookingID, userID, at);
  // The insert stored the booking's id on the episode; this stores the reverse link. Both belong
  // to one transaction: without this half the next call would read 0 again and open a second
  // episode.
  tx.exec(ctx, "UPDATE \"receptionBooking\" SET \"receptionBookingVisitEpisodeId\" = ? WHERE \"receptionBookingId\" = ?",
          {id, bookingID});
  return id;
}

void insertVisitChargeLine(const core::Context& ctx, db::Tx& tx, const ChargeLine& l) {
  // The amount is stored as given, not worked out from quantity and price.
  tx.exec(ctx,
          "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
          "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", \"visitChargeLineQty\", "
          "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", \"visitChargeLineNotes\", "
          "\"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", \"visitChargeLineDateTime\") "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, ?)",
          {l.episodeID, l.sourceKind, positiveOrNull(l.sourceID), l.lineKind, l.refID, l.qty, l.unitPrice, l.amount,
           l.status, core::text::trimToVarchar222(l.notes), l.userID, l.at});
}

core::Decimal sumApprovedUninvoicedVisitCharges(const core::Context& ctx, const db::Querier& q, int64_t episodeID) {
  if (episodeID < 1 || !handler::fitsIntegerColumn(episodeID)) return core::Decimal();
  // IS DISTINCT FROM TRUE also keeps lines whose deletion mark is NULL, which "= FALSE" would
  // drop. COALESCE turns the NULL sum of no lines into 0.
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(SUM(\"visitChargeLineAmount\"), 0) FROM \"visitChargeLine\" "
                       "WHERE \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE "
                       "AND UPPER(TRIM(COALESCE(\"visitChargeLineStatus\", ''))) = 'APPROVED'",
                       {episodeID});
  return reception::roundCents(r ? r->get_decimal(0) : core::Decimal());
}

bool visitEpisodeExists(const core::Context& ctx, const db::Querier& q, int64_t episodeID) {
  if (episodeID < 1 || !handler::fitsIntegerColumn(episodeID)) return false;
  return q
      .query_row(ctx,
                 "SELECT 1 FROM \"visitEpisode\" WHERE \"visitEpisodeId\" = ? "
                 "AND \"visitEpisodeIsDeleted\" IS DISTINCT FROM TRUE",
                 {episodeID})
      .has_value();
}

}  // namespace qorvan::clinic

/*
 * Reads one booking as a whole, and its lines and counts by themselves, leaving out deleted rows.
 * The booking's row is read first and decides whether there is a result; its lines,
 * carried-forward lines, installment count and visit charges are then filled in one after another.
 * A failure in one of these parts is logged and leaves that part without its data, unless the
 * context has ended, in which case the error is passed on.
 */
#include "reception/server/booking_read.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/hooks.hpp"

namespace qorvan::reception {

std::vector<ReceptionBookingLine> listReceptionBookingLines(const core::Context& ctx, const db::Querier& q,
                                                            int64_t bookingID) {
  std::vector<ReceptionBookingLine> lines;
  for (auto r = q.query(ctx,
                        std::string(kReceptionBookingLineSelect) +
                            "WHERE l.\"receptionBookingLineBookingId\" = ? "
                            "AND l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
                            "ORDER BY COALESCE(l.\"receptionBookingLineSortOrder\", 0), l.\"receptionBookingLineId\"",
                        {bookingID});
       r.next();) {
    ReceptionBookingLine l = scanReceptionBookingLine(r);
    // A line stored without a base is shown with one worked out from its parts, 80 and 20 making
    // 100. The stored row is left as it is.
    if (l.baseAmount <= core::Decimal() && l.amount > core::Decimal()) l.baseAmount = l.amount + l.discountAmount;
    lines.push_back(std::move(l));
  }
  bool anyPrimary = false;
  for (const auto& l : lines) anyPrimary = anyPrimary || l.isPrimary;
  // The mark is set on the returned copy alone; nothing is written.
  if (!anyPrimary && !lines.empty()) lines.front().isPrimary = true;
  enrichReceptionBookingLinesPhaseSummary(ctx, q, lines);
  return lines;
}

int64_t countReceptionBookingLines(const core::Context& ctx, const db::Querier& q, int64_t bookingID) {
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"receptionBookingLine\" WHERE \"receptionBookingLineBookingId\" = ? "
                       "AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
                       {bookingID});
  return r ? r->get_int64(0) : 0;
}

int64_t countOpenReceptionInstallments(const core::Context& ctx, const db::Querier& q, int64_t bookingID) {
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"receptionInstallment\" WHERE \"receptionInstallmentBookingId\" = ? "
                       "AND \"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE "
                       "AND COALESCE(\"receptionInstallmentStatus\", 'Open') IN ('Open', 'Overdue')",
                       {bookingID});
  return r ? r->get_int64(0) : 0;
}

std::optional<ReceptionBookingRow> getReceptionBookingByID(const core::Context& ctx, const db::Querier& q, int64_t id) {
  auto r =
      q.query_row(ctx,
                  std::string(kReceptionBookingRowSelect) + kReceptionBookingRowFrom +
                      "WHERE b.\"receptionBookingId\" = ? AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
                  {id});
  if (!r) return std::nullopt;
  ReceptionBookingRow row;
  scanReceptionBookingRow(*r, row);
  // The parts below are shown empty rather than failing the read.
  try {
    row.lines = listReceptionBookingLines(ctx, q, id);
    row.serviceLineCount = static_cast<int64_t>(row.lines.size());
  } catch (const core::Error& e) {
    // An ended context is no fault of this part, so the error goes up instead of being shown as an
    // empty list.
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: lines unreadable, shown without: {}", id, e.what());
    row.lines.clear();
  }
  try {
    row.carryForwardLines = listCarryForwardBookingLines(ctx, q, row.patientID, id, row.doctorID, row.departmentID);
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: carry-forward lines unreadable, shown without: {}", id, e.what());
    // emplace() leaves an empty list in place, as opposed to no value.
    row.carryForwardLines.emplace();
  }
  // A booking with no lines but a service on its header counts as one line. This runs after the
  // line read, which would otherwise set the count back to 0.
  if (row.serviceLineCount < 1 && row.serviceID > 0) row.serviceLineCount = 1;
  try {
    row.openInstallmentCount = countOpenReceptionInstallments(ctx, q, id);
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("booking {}: open installments uncounted: {}", id, e.what());
  }
  if (row.visitEpisodeID > 0) {
    try {
      row.visitUninvoicedTotal = receptionHooksOf(ctx).visitCharges(ctx, q, row.visitEpisodeID);
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("booking {}: visit charges unreadable, shown as 0: {}", id, e.what());
    }
  }
  return row;
}

}  // namespace qorvan::reception

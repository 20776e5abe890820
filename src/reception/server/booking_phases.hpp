#pragma once
// The progress rows of a booked line's service phases: made once per line,
// counted, summarised on the line, and the unfinished phased lines of the
// patient's earlier bookings carried onto a new one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/querier.hpp"
#include "reception/server/booking_row.hpp"

namespace qorvan::reception {

// Live phases of the service; 0 without a query for an id of 0 or less.
int64_t countServicePhases(const core::Context& ctx, const db::Querier& q, int64_t serviceID);
void fillLinePhaseSummary(const core::Context& ctx, const db::Querier& q, ReceptionBookingLine& line);
// Ensures the progress table first (on the handle, outside any transaction).
void enrichReceptionBookingLinesPhaseSummary(const core::Context& ctx, const db::Querier& q,
                                             std::vector<ReceptionBookingLine>& lines);
std::vector<ReceptionBookingLine> listCarryForwardBookingLines(const core::Context& ctx, const db::Querier& q,
                                                               int64_t patientID, int64_t bookingID, int64_t doctorID,
                                                               int64_t departmentID);
// The line's rows, once: under the line's row lock, so two first listings
// make them once.
void seedBookingLinePhaseProgress(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t serviceID,
                                  int64_t userID);

struct PhaseProgress {
  int64_t servicePhaseID = 0, phaseNumber = 0, executionOrder = 0;
  std::string txt, txt2;
  double phasePrice = 0;
  bool isCompleted = false, materialsConsumed = false;
  std::string completedAt;
  int64_t completedBookingID = 0;
  nlohmann::ordered_json toJSON() const;
};
// Ensures, seeds (its own locked transaction) and lists the line's phases.
std::vector<PhaseProgress> loadBookingLinePhaseProgress(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db, int64_t lineID,
                                                        int64_t serviceID, int64_t userID);

struct PhasesComplete {
  bool complete = false;
  int64_t completed = 0, total = 0;
};
PhasesComplete recomputeLinePhasesComplete(const core::Context& ctx, const db::Querier& q, int64_t lineID,
                                           int64_t userID);
// A new line's flag: TRUE exactly when its service has no live phase.
void setNewLinePhasesCompleteFlag(const core::Context& ctx, const db::Querier& q, int64_t lineID, int64_t serviceID,
                                  int64_t userID);

// Runs fn(tx) in a lock time-out transaction, again when a row lock it
// waited for was handed over by a holder that committed.
void runLockedRerun(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                    const std::function<void(db::Tx&)>& fn);

}  // namespace qorvan::reception

#pragma once
// What a booking reaches of the clinic and the hospital, which sit above
// reception: the doctor's slot capacity, the approved, uninvoiced charges
// of a visit episode, the exam following a status, and the booking's visit
// episode and its charges. Those modules plug their own when they are built;
// until then the built-in answers hold (1 booking per 15 minutes, no
// charges, no episode).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::handler {
class App;
}

namespace qorvan::reception {

struct SlotCapacity {
  int maxPerSlot = 1;
  int slotMinutes = 15;
};

// An episode invoice's outcome: the invoice id (0 for none) and the plain
// refusal or failure code (empty on success). A failed post returns the
// unposted invoice's id with the post's code.
struct VisitInvoice {
  int64_t salesInvoiceID = 0;
  std::string error;
};

// An episode invoice checked and computed before a collection's transaction:
// the invoice, the charges it takes, and the refusal code instead (empty on
// success; "noApprovedCharges" when there is nothing to invoice).
struct PreparedVisitInvoice {
  int64_t episodeID = 0;
  std::optional<sales::SalesInvoiceNorm> invoice;
  std::vector<int64_t> chargeIDs;
  std::string error;
};

struct ReceptionHooks {
  // The doctor party's bookings per slot and slot length, read through the
  // caller's transaction (a second connection while it holds one can starve
  // the pool when many bookings are made at once).
  std::function<SlotCapacity(const core::Context&, const db::Querier&, int64_t doctorID)> slotCapacity;
  // The episode's approved charges not yet invoiced, to 2 places.
  std::function<core::Decimal(const core::Context&, const db::Querier&, int64_t episodeID)> visitCharges;
  // The booking's clinical exam following a status change, in the caller's
  // transaction (resumed, paused or completed); its failure is ignored.
  std::function<void(const core::Context&, db::Tx&, int64_t bookingID, std::string_view storedStatus,
                     std::string_view newStatus)>
      examFollowsStatus;
  // The booking's visit episode, made when missing; 0 for none.
  std::function<int64_t(const core::Context&, const std::shared_ptr<db::Database>&, int64_t bookingID, int64_t userID)>
      ensureVisitEpisode;
  // The booking's charges on its visit episode after a write, by the user
  // in the branch (0 for none).
  std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, int64_t bookingID, int64_t userID,
                     int64_t branchID)>
      upsertVisitCharges;
  // The episode's approved, uninvoiced charges (of one source kind; empty
  // for all) as one posted sales invoice by the user in the branch;
  // "noApprovedCharges" when there is nothing to invoice.
  std::function<VisitInvoice(const core::Context&, const std::shared_ptr<db::Database>&, int64_t episodeID,
                             std::string_view sourceKind, int64_t userID, int64_t branchID)>
      issueVisitInvoice;
  // The same invoice in two steps, for a collection that takes its money in
  // one transaction: checked and computed before it (nothing written), then
  // saved with its charges marked and posted in the caller's lock time-out
  // transaction, under the turn of the invoice's numbering and the
  // episode's lock taken before it began. A refusal of the second step is
  // thrown, and the caller's rollback leaves nothing.
  std::function<PreparedVisitInvoice(const core::Context&, const std::shared_ptr<db::Database>&, int64_t episodeID,
                                     std::string_view sourceKind, int64_t userID, int64_t branchID)>
      prepareVisitInvoice;
  std::function<int64_t(const core::Context&, db::Tx&, const PreparedVisitInvoice&, int64_t userID)> writeVisitInvoiceTx;
};

// The application's hooks (the built-in ones until plugged); replace
// returns the ones it replaces. Unset members keep the built-in answer.
ReceptionHooks receptionHooks(const handler::App& app);
ReceptionHooks replaceReceptionHooks(handler::App& app, ReceptionHooks h);
// Those of the application the context's work runs for; the built-in ones
// outside any.
ReceptionHooks receptionHooksOf(const core::Context& ctx);

}  // namespace qorvan::reception

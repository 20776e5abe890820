#pragma once
// What a booking reaches of the clinic and the hospital, which sit above
// reception: the doctor's slot capacity and the approved, uninvoiced charges
// of a visit episode. Those modules plug their own when they are built;
// until then the built-in answers hold (1 booking per 15 minutes, no
// charges).
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"

namespace qorvan::db {
class Database;
class Tx;
}
namespace qorvan::handler {
class App;
}

namespace qorvan::reception {

struct SlotCapacity {
  int maxPerSlot = 1;
  int slotMinutes = 15;
};

struct ReceptionHooks {
  // The doctor party's bookings per slot and slot length.
  std::function<SlotCapacity(const core::Context&, const std::shared_ptr<db::Database>&, int64_t doctorID)>
      slotCapacity;
  // The episode's approved charges not yet invoiced, to 2 places.
  std::function<core::Decimal(const core::Context&, const std::shared_ptr<db::Database>&, int64_t episodeID)>
      visitCharges;
  // The booking's clinical exam following a status change, in the caller's
  // transaction (resumed, paused or completed); its failure is ignored.
  std::function<void(const core::Context&, db::Tx&, int64_t bookingID, std::string_view storedStatus,
                     std::string_view newStatus)>
      examFollowsStatus;
};

// The application's hooks (the built-in ones until plugged); replace
// returns the ones it replaces. Unset members keep the built-in answer.
ReceptionHooks receptionHooks(const handler::App& app);
ReceptionHooks replaceReceptionHooks(handler::App& app, ReceptionHooks h);
// Those of the application the context's work runs for; the built-in ones
// outside any.
ReceptionHooks receptionHooksOf(const core::Context& ctx);

}  // namespace qorvan::reception

/*
 * Holds the table of operation refusal codes with their statuses and applies it to an error
 * already being handled. The rethrow looks the error's text up in the table and either throws a
 * new refusal with the table's status or passes the original on.
 */
#include "pos/restaurant_ops/ops_error.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace qorvan::restaurant {
namespace {

// The size must equal the number of entries: one too large would leave an empty code with status 0
// that an empty text matches.
constexpr std::array<std::pair<std::string_view, int>, 34> kCodes = {{
    {"invalidId", 400},           {"invalidRange", 400},
    {"invalidSplit", 400},        {"invalidTable", 400},
    {"unassignedQty", 400},       {"tableInactive", 400},
    {"invalidGuests", 400},       {"invalidStatus", 400},
    {"invalidBranch", 400},       {"invalidFilter", 400},
    {"branchMismatch", 400},      {"invalidCustomer", 400},
    {"invalidSplitLine", 400},    {"splitQtyExceeded", 400},
    {"guestsBelowMinimum", 400},  {"diningTableRequired", 400},
    {"guestsAboveCapacity", 400}, {"visitNotFound", 404},
    {"tableNotFound", 404},       {"checkNotFound", 404},
    {"reservationNotFound", 404}, {"checkClosed", 409},
    {"visitClosed", 409},         {"tableOccupied", 409},
    {"documentLocked", 409},      {"floorHasTables", 409},
    {"tableHasOpenCheck", 409},   {"tableHasOpenVisit", 409},
    {"tableNotMergeable", 409},   {"oneInvoicePerTable", 409},
    {"reservationOverlap", 409},  {"tableNotReservable", 409},
    {"visitHasOpenChecks", 409},  {"splitNeedsEmptyTable", 409},
}};

}  // namespace

std::optional<int> restaurantOpsStatus(std::string_view code) {
  for (const auto& [c, status] : kCodes) {
    if (c == code) return status;
  }
  return std::nullopt;
}

void rethrowRestaurantOpsError() {
  try {
    // Needs an exception in flight; without one, a bare throw ends the program. Errors other than
    // core::Error pass this catch untouched.
    throw;
  } catch (const core::Error& e) {
    // The whole text must be the code: a wrapped or prefixed error is not.
    if (auto status = restaurantOpsStatus(e.text()); status && e.code() == e.text()) {
      throw core::Error::refusal(*status, e.text());
    }
    throw;
  }
}

}  // namespace qorvan::restaurant

#pragma once
// The pickup counter of a branch: its board of pickup orders and the
// handoff that marks one Collected or Closed.
#include "http/request.hpp"

namespace qorvan::pos {

void ListPosPickupOrders(http::Ctx& c);
void HandoffPosPickupOrder(http::Ctx& c);

}  // namespace qorvan::pos

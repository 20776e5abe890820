#pragma once
// The open orders of the tills and tables, and discarding an unposted sale.
#include <cstdint>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "http/request.hpp"

namespace qorvan::pos {

void ListPosActiveOrders(http::Ctx& c);
void CreatePosActiveOrder(http::Ctx& c);
void UpdatePosActiveOrderStatus(http::Ctx& c);
void ResumePosActiveOrder(http::Ctx& c);
void DiscardPosSale(http::Ctx& c);

// Closes the visit when no open check is left on it, in the caller's
// transaction; true when none is left.
bool closeDrainedVisitTx(const core::Context& ctx, db::Tx& tx, int64_t visitID, int64_t userID);

}  // namespace qorvan::pos

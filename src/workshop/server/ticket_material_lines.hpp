#pragma once
// Ticket material lines: parts fitted on a ticket, each taking its base
// quantity out of the technician's custody and giving it back when removed.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::workshop {

// The request's lines onto a ticket in work, out of the custody its post
// just filled: one line per item and request ("MR#<id>"), never twice.
void syncMaintenanceTicketMaterialLinesFromMaterialRequestTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID,
                                                             int64_t materialRequestID, int64_t transferID,
                                                             int64_t userID);

}  // namespace qorvan::workshop

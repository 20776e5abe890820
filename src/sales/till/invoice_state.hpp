#pragma once
// What the point of sale and the delivery steps ask of a sales invoice.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::pos {

// True when the live invoice's status, trimmed, is "Posted" in any case; a
// missing or deleted invoice is not posted. Database failures are thrown.
bool salesInvoiceIsPosted(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t invoiceID);

}  // namespace qorvan::pos

#pragma once
// The attachment tables of purchase invoices and purchase returns (the
// documents module serves their rows); made by the routes that use them and
// by the schema warm-up.
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::purchases {

void ensurePurchaseInvoiceDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensurePurchaseReturnDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::purchases

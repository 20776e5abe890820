#pragma once
// The attachment table of sales invoices (the documents module serves its
// rows); made by the routes that use it and by the schema warm-up.
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::sales {

void ensureSalesInvoiceDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::sales

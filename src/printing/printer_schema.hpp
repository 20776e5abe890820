#pragma once
// The printers print agents print on, and the print types each serves. The
// printer routes come later; production centers name their default printer
// here, so the tables are made on demand by whoever reads them first.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::printing {

// `printer` and `printerPrintType` when missing, then every printer column
// an older table lacks. Once per database; failures are thrown.
void ensurePrinterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::printing

#pragma once
// The kitchen's tables: production centers, the batches, tickets and tasks
// of a fired order, and the print jobs the agents fetch.
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::restaurant {

// A column the restaurant adds to a table when it is missing.
struct AddedColumn {
  std::string_view table, column, type;
};

void ensureProductionCenterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The centers, the active-order table with its commercial status, the four
// kitchen tables with their later columns, and the print jobs' branch.
void ensureProductionOpsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::restaurant

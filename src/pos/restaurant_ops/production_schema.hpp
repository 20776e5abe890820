#pragma once
// The kitchen's tables: production centers, the batches, tickets and tasks
// of a fired order, the print jobs the agents fetch, the staff serving an
// order, the operations notifications and the fire commands' keys.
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

// The centers, the item departments' and active orders' kitchen columns,
// the seven kitchen tables with the fire commands' unique key, their later
// columns and the items' preparation times, then the repairs of older rows
// (sent times, branches). Once per database after a success; a failure is
// thrown and the next call runs it all again.
void ensureProductionOpsSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Kitchen rows without a branch take one through their links (order,
// batch, center, lowest-id task, ticket), else the only live branch's.
void backfillProductionBranchScope(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::restaurant

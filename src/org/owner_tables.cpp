/*
 * Lets a read go on without another subsystem's names: a core::Error from the check is logged and
 * answered with false, while other exceptions pass through.
 */
#include "org/owner_tables.hpp"

#include "core/error.hpp"
#include "core/log.hpp"

namespace qorvan::org {

bool ownerTableReadable(const core::Context& ctx, const DbPtr& db, const OwnerTableReady& tableReady,
                        std::string_view table) {
  try {
    return tableReady(ctx, db, table);
  } catch (const core::Error& e) {
    core::logf("names from table {} left empty, its ensure failed: {}", table, e.text());
    return false;
  }
}

}  // namespace qorvan::org

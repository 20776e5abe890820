#pragma once
// The workshop's two service levels: a received or dispatched request must
// be dispatched within the branch's dispatch target, one in repair repaired
// within its repair target, both counted in the database's hours from the
// level's anchor. Only reads.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"
#include "ledger/branch_settings.hpp"

namespace qorvan::workshop {

struct SlaTargets {
  int64_t dispatchHours = 24;
  int64_t repairHours = 72;
};
// A missing, unusable or non-positive setting falls back to 24 and 72.
SlaTargets maintenanceSlaTargetHours(const ledger::BranchSettings& settings);

struct SlaOverdueCounts {
  int64_t dispatch = 0;
  int64_t repair = 0;
};
// The kept tallies and each level's index of its anchors, once per database.
void ensureMaintenanceSlaIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A branch above 0 limits both counts to it. Throws the first failure.
SlaOverdueCounts countMaintenanceSlaOverdue(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                            const SlaTargets& targets);

// The overdue list's column for a sort text; hours overdue for anything else.
std::string maintenanceSlaOverdueSortColumn(std::string_view sortBy);

struct SlaOverduePage {
  std::vector<nlohmann::ordered_json> Rows;
  int64_t TotalCount = 0;
};
// kind: "", "dispatch" or "repair" (anything else: no rows). q is made the
// page used (with All, page 1 of the whole count).
SlaOverduePage queryMaintenanceSlaOverdueRows(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                              const SlaTargets& targets, std::string_view kind, http::ListQuery& q);

void ListMaintenanceSlaOverdue(http::Ctx& c);

}  // namespace qorvan::workshop

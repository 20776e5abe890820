#include "pos/seed_branch_setting.hpp"

#include "core/text.hpp"
#include "db/database.hpp"

namespace qorvan::pos {

void upsertSeedPosBranchSetting(const core::Context& ctx, const db::Querier& e, int64_t branchID,
                                std::string_view key, std::string_view value) {
  if (branchID <= 0 || core::text::trim_space(key).empty()) return;
  auto found = e.query_row(ctx,
                           "SELECT FIRST 1 \"posBranchSettingId\" FROM \"posBranchSetting\" "
                           "WHERE \"posBranchSettingBranchId\" = ? AND \"posBranchSettingKey\" = ? "
                           "AND \"posBranchSettingIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"posBranchSettingId\"",
                           {branchID, key});
  if (!found) {
    e.exec(ctx,
           "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
           "\"posBranchSettingValue\", \"posBranchSettingIsDeleted\", \"posBranchSettingUserId\", "
           "\"posBranchSettingDateTime\") VALUES (?, ?, ?, FALSE, 1, CURRENT_TIMESTAMP)",
           {branchID, key, value});
    return;
  }
  e.exec(ctx,
         "UPDATE \"posBranchSetting\" SET \"posBranchSettingValue\" = ?, \"posBranchSettingUserId\" = 1, "
         "\"posBranchSettingDateTime\" = CURRENT_TIMESTAMP WHERE \"posBranchSettingId\" = ?",
         {value, found->get_int64(0)});
}

}  // namespace qorvan::pos

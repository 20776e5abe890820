#pragma once
// The point-of-sale settings of a branch: text values under dotted keys, a
// built-in default for 52 of them, and the branch's stored rows over those.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "ledger/branch_settings.hpp"

namespace qorvan::pos {

// The defaults, filled once; every loaded map starts from them.
const ledger::BranchSettings& posBranchSettingDefaults();

void ensurePosBranchSettingSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Gives each delivery alias pair (delivery.queueAt and
// restaurant.delivery.queueAt, delivery.payWhen and
// restaurant.delivery.payWhen) one normalised value, in place.
ledger::BranchSettings& normalizeDeliverySettingsAliases(ledger::BranchSettings& settings);

// The defaults overlaid with the branch's live stored rows (key and value
// trimmed, blank keys skipped), aliases unified. A branch at or below 0
// reads no row; a failed read, a missing table included, is thrown.
ledger::BranchSettings loadPosBranchSettingsMap(const core::Context& ctx, const db::Querier& q, int64_t branchID);

// The live row of (branch, key), the key matched exactly, takes the value,
// stamped user 1 and now, or a new live row is written; a branch at or
// below 0 or a blank key does nothing. Runs on the executor given (a handle
// or an open transaction).
void upsertSeedPosBranchSetting(const core::Context& ctx, const db::Querier& q, int64_t branchID, std::string_view key,
                                std::string_view value);

}  // namespace qorvan::pos

#pragma once
// Pages of the users in id order read from their place: the live users are
// kept counted per block of ids (all of them, and per branch, role and
// department), so a page far down sums the blocks before it and walks from
// its block's first id, instead of walking every user before the page.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_counts.hpp"

namespace qorvan::auth {

// The ids a block spans: a page nearer the start than this walks from it.
inline constexpr int64_t kUserIdBlockIds = 1024;

// Users per block, and per block of each of these columns' rows.
const handler::KeptCount& userIdBlockCount();
const handler::KeptCount* userIdBlockCountOf(const std::string& userColumn);

// The counts' triggers and bases. DDL, once per database.
void ensureUserIdBlocks(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void settleUserIdBlocksLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                             const std::shared_ptr<db::Database>& db);

// The ids at positions skip.. skip+take of the live users in id order (desc:
// from the greatest), as the transaction sees them; nullopt before the
// counts have their base (due is then set).
std::optional<std::vector<int64_t>> userIdsAtTx(const core::Context& ctx, db::Tx& tx, int64_t skip, int64_t take,
                                                bool desc, bool* due);

// The same among the live users whose column names one of ids (few) and
// others (ascending, live users naming none of them); nullopt also for a
// column whose blocks are not kept, or ids too many.
std::optional<std::vector<int64_t>> userIdsAtAmongTx(const core::Context& ctx, db::Tx& tx,
                                                     const std::string& userColumn, const std::vector<int64_t>& ids,
                                                     const std::vector<int64_t>& others, int64_t skip, int64_t take,
                                                     bool desc, bool* due);

}  // namespace qorvan::auth

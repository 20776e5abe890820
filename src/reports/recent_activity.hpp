#pragma once
// The feed of the latest written documents of five kinds (sales and
// purchase invoices, journal entries, receipt and payment vouchers), newest
// first, each with its last writer. At most twelve of each kind are read.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"

namespace qorvan::reports {

struct ActivityCandidate {
  core::Time at;
  int64_t id = 0;
  nlohmann::ordered_json row;
};

struct RecentActivity {
  std::vector<nlohmann::ordered_json> Rows;
  std::string GeneratedAt;
};

// The wanted length as the query gives it: blank or not a whole number is
// 20; the bounds are the build's.
int64_t recentActivityLimit(std::string_view text);

// Throws the first failure of a kind; no partial feed.
RecentActivity buildRecentUserActivity(const core::Context& ctx, db::Tx& tx, int64_t limit);
// The latest count rows of one kind's table, not soft-deleted.
std::vector<ActivityCandidate> loadRecentActivityBatch(const core::Context& ctx, db::Tx& tx, std::string_view kind,
                                                       int64_t count);

// The readable name of a writer: a sealed name opened, else as stored; a
// blank one the id in decimal (none for id 0).
std::string recentActivityUserName(std::string_view joined, int64_t userID);

}  // namespace qorvan::reports

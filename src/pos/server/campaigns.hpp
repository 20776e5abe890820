#pragma once
// Promotion campaigns of the till: standing discount rules that managers
// keep and that only the pricing preview gives an effect.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/fwd.hpp"
#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "http/request.hpp"

namespace qorvan::pos {

// The table with its later columns; the backfills run with the table, so a
// legacy row without any scope reads as covering the whole catalogue.
void ensurePosCampaignSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct PosCampaignRow {
  int64_t id = 0;
  std::string code, kind;
  core::Decimal percent, amount;
  bool exclusive = false;
  int64_t startHour = 0, endHour = 0;
  std::string startDate, endDate;  // RFC 3339 in UTC, "" for none
  int64_t buyQty = 0, getQty = 0;
  bool isActive = true;
  bool appliesToAllCatalog = false;
  std::string itemIds, groupIds;
  std::optional<int64_t> branchId;

  nlohmann::ordered_json toJSON() const;
};

// "HappyHour", "MixMatch", "BXGY", "Promo", "Loyalty" in any case, trimmed;
// else "invalidCampaignKind".
std::string normalizePosCampaignKind(std::string_view raw);

// The campaigns active today by the database's date (of one kind when kind
// is not empty), by id.
std::vector<PosCampaignRow> queryActivePosCampaigns(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                    std::string_view kind);

// The ids above 0 of a comma-separated text: "5, x, 7, -1, 5" gives {5, 7}.
std::set<int64_t> parseIDCSV(std::string_view text);
// The campaign names what it covers: the catalogue, items, groups or a branch.
bool campaignHasExplicitScope(const PosCampaignRow& c);

void ListPosCampaigns(http::Ctx& c);
const handler::LiveUnique& posCampaignCodeRule();
void CreatePosCampaign(http::Ctx& c);
void UpdatePosCampaign(http::Ctx& c);
void SoftDeletePosCampaign(http::Ctx& c);

}  // namespace qorvan::pos

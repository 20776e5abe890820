/*
 * Works out preparation minutes by layering an item's own values over branch settings. Settings
 * text is parsed leniently into numbers where 0 means none, and the resolver turns "none from
 * either source" into an empty optional.
 */
#include "restaurant/prep_sla.hpp"

#include <string>

#include "core/text.hpp"
#include "masters/records.hpp"

namespace qorvan::restaurant {

int64_t leadingSettingInt(std::string_view value) {
  const std::string_view v = core::text::trim_space(value);
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  int64_t n = 0;
  bool any = false;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    any = true;
    // Further digits are consumed but ignored once the value reaches 2^40, which keeps it far from
    // overflow: twenty nines end as thirteen.
    if (n < int64_t{1} << 40) n = n * 10 + (v[i] - '0');
  }
  if (!any) return 0;
  return negative ? -n : n;
}

SlaDefaults loadSlaDefaults(const ledger::BranchSettings& settings) {
  const auto read = [&](const char* key) {
    auto it = settings.find(key);
    const int64_t n = it == settings.end() ? 0 : leadingSettingInt(it->second);
    // Negative settings count as none, which keeps the defaults at 0 or above.
    return n < 0 ? int64_t{0} : n;
  };
  return {read("restaurant.sla.expectedMinutes"), read("restaurant.sla.maxMinutes")};
}

PrepSla resolveItemPrepSla(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> itemID,
                           const SlaDefaults& defaults) {
  std::optional<int64_t> ownExpected, ownMax;
  if (itemID && *itemID > 0 && org::fitsIntegerKey(*itemID)) {
    auto r = tx.query_row(ctx,
                          "SELECT \"itemExpectedPrepMinutes\", \"itemMaxPrepMinutes\" FROM \"item\" "
                          "WHERE \"itemId\" = ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                          {*itemID});
    if (r) {
      ownExpected = r->opt_int64(0);
      ownMax = r->opt_int64(1);
    }
  }
  const auto pick = [](std::optional<int64_t> own, int64_t fallback) -> std::optional<int64_t> {
    if (own && *own > 0) return own;
    if (fallback > 0) return fallback;
    return std::nullopt;
  };
  PrepSla sla{pick(ownExpected, defaults.expected), pick(ownMax, defaults.max)};
  // The two values can come from different sources: an item's 25 expected minutes against a branch
  // maximum of 20 would be contradictory, so the maximum becomes 25.
  if (sla.expected && sla.max && *sla.max < *sla.expected) sla.max = sla.expected;
  return sla;
}

}  // namespace qorvan::restaurant

/*
 * Turns stored text and a database row into plain numbers, so that callers need no error handling.
 * The two setting readers share one lookup that trims the text, then parse it strictly; the card
 * reader runs one query and keeps no state.
 */
#include "ledger/branch_settings.hpp"

#include <charconv>
#include <cmath>

#include "core/log.hpp"
#include "core/text.hpp"
#include "masters/records.hpp"

namespace qorvan::ledger {
namespace {

// A missing key and a blank value both come back empty, so callers treat them alike. The view
// points into the map's own text and must not outlive it.
std::string_view settingText(const BranchSettings& settings, std::string_view key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string_view{} : core::trim_space(it->second);
}

}  // namespace

int64_t posBranchSettingInt(const BranchSettings* settings, std::string_view key) {
  if (!settings) return 0;
  const std::string_view v = settingText(*settings, key);
  if (v.empty()) return 0;
  const auto n = core::text::parse_int64(v);
  return n && *n > 0 ? *n : 0;
}

double posBranchSettingFloat(const BranchSettings* settings, std::string_view key, double fallback) {
  if (!settings) return fallback;
  const std::string_view v = settingText(*settings, key);
  if (v.empty()) return fallback;
  double out = 0;
  // from_chars ignores the locale and stops at the first character it can't use: "12.5" gives
  // 12.5, while "12,5" stops at the comma and falls to the default.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Infinity and NaN parse too: they are no limit anybody set.
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out) || out < 0) return fallback;
  return out;
}

int64_t loadBankAccountGLAccountCardID(const core::Context& ctx, const db::Querier& q, int64_t bankAccountID) {
  if (bankAccountID <= 0 || !org::fitsIntegerKey(bankAccountID)) return 0;
  try {
    auto row = q.query_row(ctx,
                           "SELECT \"bankAccountAccountCardGLId\" FROM \"bankAccount\" WHERE \"bankAccountId\" = ? "
                           "AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE",
                           {bankAccountID});
    if (!row) return 0;
    // A NULL card column counts as 0, like a missing row.
    const int64_t card = row->opt_int64(0).value_or(0);
    return card > 0 ? card : 0;
  } catch (const std::exception& e) {
    core::log_warn("bank account {}: ledger card unreadable, none taken: {}", bankAccountID, e.what());
    return 0;
  }
}

}  // namespace qorvan::ledger

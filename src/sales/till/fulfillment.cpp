/*
 * Turns fulfilment text into one of four canonical words and decides whether a write may use it.
 * validateFulfillmentWrite is the full path: it chooses the text or a default, normalises it under
 * the process's validation mode, then applies the profile and table rules, which need the
 * canonical spelling. Stored values take the separate, non-throwing path of
 * coerceStoredFulfillment. The state kept between calls is the cached validation mode and the set
 * of legacy values already logged.
 */
#include "sales/till/fulfillment.hpp"

#include <array>
#include <mutex>
#include <set>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;

// Results are copied from this list, and the later case-sensitive comparisons of a mode depend on
// these exact spellings.
constexpr std::array<std::string_view, 4> kModes = {"Immediate", "Pickup", "Delivery", "DineIn"};
constexpr std::string_view kLegacyTakeAway = "TakeAway";

std::optional<std::string> canonical(std::string_view t) {
  for (auto m : kModes) {
    if (text::equal_fold(t, m)) return std::string(m);
  }
  return std::nullopt;
}

}  // namespace

std::string normalizeFulfillmentInput(std::string_view raw) {
  if (auto m = canonical(text::trim_space(raw))) return *m;
  throw core::Error::coded(codes::kInvalidFulfillment);
}

std::string normalizeFulfillmentValidationMode(std::string_view raw) {
  return text::equal_fold(text::trim_space(raw), "warn") ? "warn" : "reject";
}

const std::string& fulfillmentValidationMode() {
  // A local static is initialised once, even under concurrent first calls, so a later change of
  // the environment variable has no effect in a running process.
  static const std::string mode = normalizeFulfillmentValidationMode(core::env::get(kFulfillmentValidationModeEnv));
  return mode;
}

std::string normalizeFulfillmentInputMode(std::string_view raw, std::string_view validationMode) {
  const std::string_view t = text::trim_space(raw);
  if (auto m = canonical(t)) return *m;
  if (normalizeFulfillmentValidationMode(validationMode) == "warn" && text::equal_fold(t, kLegacyTakeAway)) {
    logFulfillmentLegacyWrite(raw, "Pickup");
    return "Pickup";
  }
  throw core::Error::coded(codes::kInvalidFulfillment);
}

// The legacy word is accepted here whatever the validation mode, so old rows stay readable: "
// takeaway " gives "Pickup", while an unknown word comes back trimmed but otherwise unchanged.
std::string coerceStoredFulfillment(std::string_view stored) {
  const std::string_view t = text::trim_space(stored);
  if (t.empty()) return {};
  if (auto m = canonical(t)) return *m;
  if (text::equal_fold(t, kLegacyTakeAway)) return "Pickup";
  return std::string(t);
}

// The profile matches in any case but the mode must already be canonical. A blank on either side
// means there is no rule to apply.
void fulfillmentAllowedForProfile(std::string_view profileCode, std::string_view mode) {
  const std::string_view p = text::trim_space(profileCode);
  const std::string_view m = text::trim_space(mode);
  if (p.empty() || m.empty()) return;
  const bool refused = (text::equal_fold(p, "RestaurantCafe") && m == "Immediate") ||
                       ((text::equal_fold(p, "Supermarket") || text::equal_fold(p, "Pharmacy")) && m == "DineIn");
  if (refused) throw core::Error::coded(codes::kFulfillmentProfileMismatch);
}

std::string validateFulfillmentWrite(std::string_view raw, std::string_view profileCode,
                                     std::optional<int64_t> diningTableID, std::string_view defaultMode) {
  const bool table = diningTableID && *diningTableID > 0;
  std::string_view choice = text::trim_space(raw);
  // Blank text with table 5 becomes "DineIn"; without a table the default is used and must pass
  // the same checks as typed input.
  if (choice.empty()) choice = table ? std::string_view("DineIn") : text::trim_space(defaultMode);
  if (choice.empty()) throw core::Error::coded(codes::kInvalidFulfillment);
  std::string mode = normalizeFulfillmentInputMode(choice, fulfillmentValidationMode());
  fulfillmentAllowedForProfile(profileCode, mode);
  // Checked after the profile, so a supermarket write with a table and blank text fails as a
  // profile mismatch, not a table conflict. "DineIn" without a table is accepted.
  if (table && mode != "DineIn") throw core::Error::coded(codes::kFulfillmentTableConflict);
  return mode;
}

void logFulfillmentLegacyWrite(std::string_view raw, std::string_view accepted) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> logged;
  {
    // The lock covers just the shared set; the log call runs after it is released.
    std::lock_guard lock(mu);
    if (!logged.insert(text::to_lower(text::trim_space(raw))).second) return;
  }
  core::log_warn("fulfillment: validationMode=warn accepted legacy value {} as {}", text::quote(text::trim_space(raw)),
                 text::quote(accepted));
}

}  // namespace qorvan::pos

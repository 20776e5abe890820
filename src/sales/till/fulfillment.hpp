#pragma once
// Fulfilment modes: the one place that knows the mode words. Client input
// becomes a canonical mode, the profile and dining-table rules apply to a
// write, and stored values read back; the process keeps one choice between
// refusing and tolerating the legacy word "TakeAway".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorvan::pos {

inline constexpr std::string_view ErrInvalidFulfillment = "invalidFulfillment";
inline constexpr std::string_view ErrFulfillmentProfileMismatch = "fulfillmentProfileMismatch";
inline constexpr std::string_view ErrFulfillmentTableConflict = "fulfillmentTableConflict";

inline constexpr std::string_view kFulfillmentValidationModeEnv = "QORVAN_FULFILLMENT_VALIDATION_MODE";

// The canonical mode ("Immediate", "Pickup", "Delivery", "DineIn"), any case,
// trimmed; otherwise throws the coded "invalidFulfillment".
std::string normalizeFulfillmentInput(std::string_view raw);
// "warn" for a trimmed "warn" in any case, else "reject".
std::string normalizeFulfillmentValidationMode(std::string_view raw);
// The process's mode, read from the environment once, at the first call.
const std::string& fulfillmentValidationMode();
// Canonical input, and under "warn" the legacy word as "Pickup" (logged once).
std::string normalizeFulfillmentInputMode(std::string_view raw, std::string_view validationMode);
// A stored value read back; never fails.
std::string coerceStoredFulfillment(std::string_view stored);
// Throws "fulfillmentProfileMismatch" when the profile refuses the mode.
void fulfillmentAllowedForProfile(std::string_view profileCode, std::string_view mode);
// The mode of a write: the text, else "DineIn" with a table, else the default.
std::string validateFulfillmentWrite(std::string_view raw, std::string_view profileCode,
                                     std::optional<int64_t> diningTableID, std::string_view defaultMode);
// One log line per lower-cased legacy value and process.
void logFulfillmentLegacyWrite(std::string_view raw, std::string_view accepted);

}  // namespace qorvan::pos

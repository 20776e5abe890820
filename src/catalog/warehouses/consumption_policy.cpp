/*
 * Turns the free text stored with an item into one of three policy constants: an exact name wins,
 * and anything else, empty text included, falls back to the item type.
 */
#include "catalog/warehouses/consumption_policy.hpp"

#include "core/text.hpp"

namespace qorvan::stock {

std::optional<std::string_view> ParsePolicy(std::string_view raw) {
  const std::string_view t = core::text::trim_space(raw);
  for (std::string_view p : {kPolicyParentOnly, kPolicyComponentsOnly, kPolicyParentAndComponents}) {
    // Returns the constant and not the trimmed input, so the view stays valid after raw's buffer
    // is gone.
    if (t == p) return p;
  }
  return std::nullopt;
}

std::string_view LegacyDefaultPolicy(std::string_view itemType) {
  return core::text::trim_space(itemType) == kAssembledItemType ? kPolicyComponentsOnly : kPolicyParentOnly;
}

std::string_view EffectivePolicy(std::string_view storedPolicy, std::string_view itemType) {
  if (auto p = ParsePolicy(storedPolicy)) return *p;
  return LegacyDefaultPolicy(itemType);
}

}  // namespace qorvan::stock

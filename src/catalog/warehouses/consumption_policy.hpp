#pragma once
// What a sale of an item takes out of stock: the item itself, the lines of
// its bill of materials, or both. Items saved without a policy name get the
// one their item type implies.
#include <optional>
#include <string_view>

namespace qorvan::stock {

inline constexpr std::string_view kPolicyParentOnly = "ParentOnly";
inline constexpr std::string_view kPolicyComponentsOnly = "ComponentsOnly";
inline constexpr std::string_view kPolicyParentAndComponents = "ParentAndComponents";
// The item type of an assembled item.
inline constexpr std::string_view kAssembledItemType = "مادة تجميعية";

// The policy named by the trimmed text, when it names one exactly.
std::optional<std::string_view> ParsePolicy(std::string_view raw);
// The policy of an item without a stored one: "ComponentsOnly" for an
// assembled item (type trimmed), else "ParentOnly".
std::string_view LegacyDefaultPolicy(std::string_view itemType);
// The stored policy when it names one, else the type's.
std::string_view EffectivePolicy(std::string_view storedPolicy, std::string_view itemType);

}  // namespace qorvan::stock

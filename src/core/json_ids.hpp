#pragma once
// Ids in JSON replies: a column or field that may hold no id answers null.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace qorvan::core {

// The id as a number when above 0, else null (0 and below stand for none).
inline nlohmann::json idOrNull(const std::optional<int64_t>& id) {
  return id && *id > 0 ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

// The number as it is, null when there is none.
inline nlohmann::json int64OrNull(const std::optional<int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace qorvan::core

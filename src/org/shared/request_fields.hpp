#pragma once
// Reading the optional keys of a decoded write body as a typed value: an
// absent key or a JSON null leaves the default, a value of the wrong type
// makes the whole body unusable (the reader answers false).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"

namespace qorvan::org {

bool readTextField(const nlohmann::json& obj, std::string_view key, std::string& out);
// Whole numbers only; a fraction or a value beyond 64 bits is refused.
bool readIntField(const nlohmann::json& obj, std::string_view key, std::optional<int64_t>& out);
bool readBoolField(const nlohmann::json& obj, std::string_view key, std::optional<bool>& out);
bool readNumberField(const nlohmann::json& obj, std::string_view key, std::optional<double>& out);
// Money and quantities, exact to 6 places (handler::decimalValue).
bool readDecimalField(const nlohmann::json& obj, std::string_view key, std::optional<core::Decimal>& out);

}  // namespace qorvan::org

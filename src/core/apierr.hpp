#pragma once
// The error reply: turns raw error texts into client message codes.
#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <string>
#include <string_view>

namespace qorvan::core::apierr {

std::string Sanitize(std::string_view msg);
// err == nullptr means "no error".
std::string ClientMessage(const std::exception* err);
std::string TechnicalDetail(const std::exception* err);
nlohmann::json ErrorJSON(const std::exception* err);
// extra: a JSON object of extra keys, or nullptr.
nlohmann::json ErrorJSONExtra(const std::exception* err, const nlohmann::json* extra);

}  // namespace qorvan::core::apierr

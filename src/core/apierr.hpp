#pragma once
// The error reply: turns raw error texts into client message codes, and the
// one table that gives a message code its HTTP status.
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

// The status of an error reply: the error's own status (first along its
// chain), else the table's for its code, else 500. A plain error has no code.
int StatusOf(const std::exception& err);
// The status the table gives a message code; 500 for a code it does not name.
int StatusOfCode(std::string_view code);
// The reply body: a brief error (a refusal, or one wrapped by Error::brief)
// is {"status":"error","message":m} with m its code or else its client
// message; every other error is ErrorJSON.
nlohmann::json ReplyOf(const std::exception& err);

}  // namespace qorvan::core::apierr

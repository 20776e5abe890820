#pragma once
// Bodies of the set-up routes: JSON objects decoded by a record's fromJSON,
// refused as a whole with 400 "invalidBody".
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "handler/request_input.hpp"
#include "http/request.hpp"
#include "handler/codes.hpp"

namespace qorvan::setup {

// A text member: absent or null is "", anything but a string (or a longer
// one, or one holding a NUL, which would cut a path short where the system
// reads it) does not decode.
inline bool textMember(const nlohmann::json& j, const char* key, size_t max, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return out.size() <= max && out.find('\0') == std::string::npos;
}

// A boolean member: absent or null is false.
inline bool boolMember(const nlohmann::json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// An id member: absent or null is 0; an integer beyond int64 reads as the
// largest (no row has it); anything else does not decode.
inline bool idMember(const nlohmann::json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    out = v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

// A number member for a DECIMAL(18,6) column, exact to 6 places: absent or
// null is 0; a value that is not finite or not below max in magnitude does
// not decode.
inline bool decimalMember(const nlohmann::json& j, const char* key, double max, core::Decimal& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  const double sent = it->get<double>();
  if (!std::isfinite(sent) || !(std::fabs(sent) < max)) return false;
  out = handler::decimalValue(*it);
  return true;
}

template <typename T>
T decodeBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<T> v;
  if (j && j->is_object()) v = T::fromJSON(*j);
  if (!v) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*v);
}

}  // namespace qorvan::setup

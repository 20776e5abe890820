/*
 * Each reader fetches its key through field(), where a null pointer means nothing was sent and
 * ends in true with out untouched. Otherwise the JSON type is checked before conversion, so text
 * such as "5" is not taken for a number.
 */
#include "org/shared/request_fields.hpp"

#include <cmath>
#include <cstdint>

#include "handler/request_input.hpp"

namespace qorvan::org {
namespace {

// The pointer refers into obj and lives no longer than it. On a value that is not an object, find
// gives end(), so every key reads as absent.
const nlohmann::json* field(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

bool readTextField(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = field(obj, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

bool readIntField(const nlohmann::json& obj, std::string_view key, std::optional<int64_t>& out) {
  const nlohmann::json* v = field(obj, key);
  if (!v) return true;
  // Tested first because is_number_integer is also true for unsigned values: 9223372036854775808
  // would otherwise turn negative instead of being refused.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!v->is_number_integer()) return false;
  out = v->get<int64_t>();
  return true;
}

bool readBoolField(const nlohmann::json& obj, std::string_view key, std::optional<bool>& out) {
  const nlohmann::json* v = field(obj, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool readNumberField(const nlohmann::json& obj, std::string_view key, std::optional<double>& out) {
  const nlohmann::json* v = field(obj, key);
  if (!v) return true;
  if (!v->is_number()) return false;
  out = v->get<double>();
  // On false, out has already been written, so the caller must drop it.
  return std::isfinite(*out);
}

bool readDecimalField(const nlohmann::json& obj, std::string_view key, std::optional<core::Decimal>& out) {
  const nlohmann::json* v = field(obj, key);
  if (!v) return true;
  if (!v->is_number() || !std::isfinite(v->get<double>())) return false;
  out = handler::decimalValue(*v);
  return true;
}

}  // namespace qorvan::org

/*
 * Turns loosely typed request input into checked values and builds the text filter of list
 * queries. The body readers take the pointer bodyField returns and treat an absent key and a JSON
 * null alike, as no value, while a value of the wrong type ends the request through fail. Ids pass
 * through range checks before they reach a 32-bit column.
 */
#include "ledger/input.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "ledger/errors.hpp"

namespace qorvan::ledger {
namespace {
// Must equal the VARCHAR width written out in containingSQL.
constexpr std::size_t kTextColumnChars = 222;
}

void fail(std::string_view code) { throw core::Error(std::string(code)); }

bool fitsIntegerColumn(int64_t id) { return id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max(); }

std::optional<int64_t> positiveID(std::optional<int64_t> id) {
  if (id && *id > 0) return id;
  return std::nullopt;
}

// The pointer refers into body and is valid while body lives unchanged; a body that is not an
// object has no fields and gives nullptr.
const nlohmann::json* bodyField(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// A number written with a fraction or exponent, such as 5.0, is refused, since the parser stores
// it as floating point.
std::optional<int64_t> bodyInt(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    // Without this check a value above the signed maximum would turn negative in the cast:
    // 9223372036854775808 would become the lowest int64_t.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(ErrInvalidRequestBody);
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  fail(ErrInvalidRequestBody);
}

std::optional<bool> bodyBool(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail(ErrInvalidRequestBody);
  return v->get<bool>();
}

std::optional<double> bodyNumber(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) fail(ErrInvalidRequestBody);
  return v->get<double>();
}

std::string bodyText(const nlohmann::json* v) {
  if (!v || v->is_null()) return {};
  if (!v->is_string()) fail(ErrInvalidRequestBody);
  return v->get<std::string>();
}

std::string trimmed(std::string_view s) { return std::string(core::text::trim_space(s)); }

// The whole text must be the number: "12" gives 12, while "12a", " 12" and an overflowing number
// give nothing. from_chars takes no plus sign, so one is removed first.
std::optional<int64_t> parseInteger(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

db::Value writerID(int64_t userID) {
  if (userID > 0 && fitsIntegerColumn(userID)) return db::Value(userID);
  return db::Value();
}

// Appends one parameter per expression, in order, so the caller must place the text where those
// parameters fall. Two expressions give two conditions joined by OR and push the search twice;
// exprs must not be empty.
std::string containingSQL(std::span<const std::string_view> exprs, const std::string& search,
                          std::vector<db::Value>& params) {
  // A search longer than the cast would make the statement fail; it is answered with a false
  // condition and no parameters instead.
  if (core::text::rune_count(search) > kTextColumnChars) return "1 = 0";
  std::string sql = "(";
  bool first = true;
  for (std::string_view e : exprs) {
    if (!first) sql += " OR ";
    first = false;
    sql += std::string(e) + " CONTAINING CAST(? AS VARCHAR(222))";
    params.emplace_back(search);
  }
  return sql + ")";
}

}  // namespace qorvan::ledger

/*
 * Reads typed values out of JSON request bodies and prepares a few values and conditions for the
 * database. The read functions look a key up through field and return false for a value of the
 * wrong kind, leaving the output as it was. An absent key and a null are treated alike and count
 * as success. bodyInteger and bodyText build on them and throw a refusal in place of returning
 * false.
 */
#include "handler/request_input.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/reference_checks.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {
namespace {

// The pointer refers into body and is valid only as long as body is unchanged. A body that is not
// an object finds no key, so its fields read as absent.
const nlohmann::json* field(const nlohmann::json& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

void failNoRows() { throw core::Error(std::string(ErrNoRows)); }

void failInvalidID() { throw core::Error::refusal(codes::kInvalidIdText); }

void failCodeExists() { throw core::Error::refusal(codes::kCodeExistsAt409); }

bool fitsIntegerColumn(int64_t id) {
  return id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max();
}

// Folds 0 and negative ids into no id.
std::optional<int64_t> positiveID(std::optional<int64_t> id) {
  if (id && *id > 0) return id;
  return std::nullopt;
}

bool readInt(const nlohmann::json& body, std::string_view key, std::optional<int64_t>& out) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  // The unsigned test comes first because is_number_integer is also true for unsigned values.
  // Without the bound, 9223372036854775808 would turn negative in the conversion.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!v->is_number_integer()) return false;
  out = v->get<int64_t>();
  return true;
}

// Takes whole numbers that fit 32 bits: 2147483647 passes, 2147483648 does not, and neither does
// 5.0, which JSON holds as a float.
std::optional<int64_t> integerValue(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (!v.is_number_integer()) return std::nullopt;
  const auto n = v.get<int64_t>();
  if (!fitsIntegerColumn(n)) return std::nullopt;
  return n;
}

bool readInteger(const nlohmann::json& body, std::string_view key, std::optional<int64_t>& out) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  const auto n = integerValue(*v);
  if (!n) return false;
  out = n;
  return true;
}

// Unlike the optional overload, an absent key overwrites out, with 0.
bool readInteger(const nlohmann::json& body, std::string_view key, int64_t& out) {
  std::optional<int64_t> v;
  if (!readInteger(body, key, v)) return false;
  out = v.value_or(0);
  return true;
}

bool readIntegers(const nlohmann::json& body, std::string_view key, std::vector<int64_t>& out) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  if (!v->is_array()) return false;
  // Collected aside, so one bad element leaves out unchanged. A null element counts as bad, while
  // an empty array succeeds and empties out.
  std::vector<int64_t> read;
  read.reserve(v->size());
  for (const auto& e : *v) {
    const auto n = integerValue(e);
    if (!n) return false;
    read.push_back(*n);
  }
  out = std::move(read);
  return true;
}

std::optional<int64_t> bodyInteger(const nlohmann::json& body, std::string_view key) {
  std::optional<int64_t> v;
  if (!readInteger(body, key, v)) throw core::Error::refusal(codes::kInvalidBody);
  return v;
}

// An absent key and an empty string both come back as empty text.
std::string bodyText(const nlohmann::json& body, std::string_view key) {
  std::string v;
  if (!readText(body, key, v)) throw core::Error::refusal(codes::kInvalidBody);
  return v;
}

// Only true and false are taken; 0, 1 and quoted words are refused.
bool readBool(const nlohmann::json& body, std::string_view key, std::optional<bool>& out) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool readNumber(const nlohmann::json& body, std::string_view key, std::optional<double>& out) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  if (!v->is_number() || !std::isfinite(v->get<double>())) return false;
  out = v->get<double>();
  return true;
}

// Prefers the number's exact text, so a decimal fraction need not pass through binary floating
// point. The value must be a number; callers test that first.
core::Decimal decimalValue(const nlohmann::json& v) {
  if (auto text = core::exactNumberText(v)) return core::Decimal::parse(*text);
  return core::Decimal::from_double(v.get<double>());
}

namespace {

// A finite number by value; absent leaves out alone.
template <typename T>
bool readExact(const nlohmann::json& body, std::string_view key, std::optional<T>& out,
               T (*value)(const nlohmann::json&)) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  // This test also guards the value function, which relies on being given a number.
  if (!v->is_number() || !std::isfinite(v->get<double>())) return false;
  out = value(*v);
  return true;
}

}  // namespace

bool readDecimal(const nlohmann::json& body, std::string_view key, std::optional<core::Decimal>& out) {
  return readExact(body, key, out, decimalValue);
}

core::WideDecimal wideDecimalValue(const nlohmann::json& v) {
  if (auto text = core::exactNumberText(v)) return core::WideDecimal::parse(*text);
  return core::WideDecimal::from_double(v.get<double>());
}

bool readWideDecimal(const nlohmann::json& body, std::string_view key, std::optional<core::WideDecimal>& out) {
  return readExact(body, key, out, wideDecimalValue);
}

// An absent key sets out to a default Decimal, where the optional overload leaves it alone.
bool readDecimal(const nlohmann::json& body, std::string_view key, core::Decimal& out) {
  std::optional<core::Decimal> v;
  if (!readDecimal(body, key, v)) return false;
  out = v.value_or(core::Decimal());
  return true;
}

// Never reports a bad value: an absent key, a null or a quoted number all give the fallback.
core::Decimal decimalOr(const nlohmann::json& j, std::string_view key, core::Decimal otherwise) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? decimalValue(*it) : otherwise;
}

// Fractions are cut toward zero, so 2.7 gives 2 and -2.7 gives -2. Other kinds throw
// std::invalid_argument, not core::Error, so a caller must handle that type as well.
std::optional<int64_t> bodyIntCut(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) return static_cast<int64_t>(std::trunc(it->get<double>()));
  throw std::invalid_argument("not a number");
}

bool readText(const nlohmann::json& body, std::string_view key, std::string& out) {
  const nlohmann::json* v = field(body, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// An id that is not positive or does not fit 32 bits is stored as a null.
db::Value writerID(int64_t userID) {
  if (userID > 0 && fitsIntegerColumn(userID)) return db::Value(userID);
  return db::Value();
}

std::string containingSQL(std::span<const std::string_view> exprs, const std::string& search,
                          std::vector<db::Value>& params) {
  // Length is counted in characters, not bytes. This returns before params is touched, so
  // placeholders and parameters stay in step.
  if (core::text::rune_count(search) > kTextColumnChars) return "1 = 0";
  std::string sql = "(";
  bool first = true;
  for (std::string_view e : exprs) {
    if (!first) sql += " OR ";
    first = false;
    // The expressions are pasted in as SQL and must come from code, never from a request; only the
    // search is bound, once per expression. Two expressions append two copies to params.
    sql += std::string(e) + " CONTAINING CAST(? AS VARCHAR(222))";
    params.emplace_back(search);
  }
  return sql + ")";
}

}  // namespace qorvan::handler

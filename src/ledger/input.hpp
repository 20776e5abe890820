#pragma once
// Request input of the ledger writes and lists: typed fields of a decoded
// JSON body, integer query values, and the bounds every id and search text
// is held to before it reaches a statement.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.hpp"

namespace qorvan::ledger {

// Throws core::Error(code).
[[noreturn]] void fail(std::string_view code);

// Ids live in INTEGER columns: a larger id matches no row.
bool fitsIntegerColumn(int64_t id);
// The id when it is above 0, else nothing.
std::optional<int64_t> positiveID(std::optional<int64_t> id);

// The key's value, or nullptr when the object lacks it.
const nlohmann::json* bodyField(const nlohmann::json& body, const char* key);
// Each: absent or null gives nothing (texts: ""); a value of another JSON
// type throws "invalid request body". Integers must be whole JSON numbers in
// the 64-bit range.
std::optional<int64_t> bodyInt(const nlohmann::json* v);
std::optional<bool> bodyBool(const nlohmann::json* v);
std::optional<double> bodyNumber(const nlohmann::json* v);
std::string bodyText(const nlohmann::json* v);

// Trimmed of Unicode white space.
std::string trimmed(std::string_view s);

// A decimal integer with an optional sign, nothing else; nothing when the
// text is not one or leaves the 64-bit range.
std::optional<int64_t> parseInteger(std::string_view s);

// The user id a write stores: NULL unless above 0.
db::Value writerID(int64_t userID);

// A search condition: "<expr> CONTAINING CAST(? AS VARCHAR(222))" for each
// expression, joined by OR, with the text bound once per expression. A text
// longer than any column of 222 characters can hold matches nothing.
std::string containingSQL(std::span<const std::string_view> exprs, const std::string& search,
                          std::vector<db::Value>& params);

}  // namespace qorvan::ledger

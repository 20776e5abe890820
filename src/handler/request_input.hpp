#pragma once
// The request reader every subsystem's writes and lists share: typed fields
// of a decoded JSON body, the bounds ids and search texts are held to before
// they reach a statement, and the coded failures of a write. The columns
// bound the rest where the values are bound: a value a column cannot hold
// (longer text, a number beyond DECIMAL(18,6), INTEGER or SMALLINT) is the
// 400 "dataError" and the write stores nothing.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/fault.hpp"
#include "db/value.hpp"

namespace qorvan::handler {

inline constexpr std::string_view ErrNotFound = "notFound";

// The size of the text columns most masters and documents declare
// (VARCHAR(222)): names, notes, numbers and references.
inline constexpr std::size_t kTextColumnChars = 222;

// Throws the coded error (its status comes from the one table).
[[noreturn]] void fail(std::string_view code);
// Throws the plain error a read of one row that finds none reports.
[[noreturn]] void failNoRows();
// The refusals of a path id below 1 (400 "invalid id") and of a code another
// live row holds (409 "codeExists").
[[noreturn]] void failInvalidID();
[[noreturn]] void failCodeExists();

// Runs fn; a failure that carries no code or status of its own (a database
// failure) is answered with status instead of 500, its reply unchanged.
// Coded failures keep the status of their code, and a value the store cannot
// hold or a locked row keep theirs.
template <typename F>
decltype(auto) answeringFailuresWith(int status, F&& fn);

// Ids live in INTEGER columns: a larger id matches no row.
bool fitsIntegerColumn(int64_t id);
// The id when it is above 0, else nothing.
std::optional<int64_t> positiveID(std::optional<int64_t> id);

// Each reads one key of a JSON object: absent or null leaves nothing (texts:
// ""); a value of another JSON type answers false, as does a number too
// large to be finite. Integers must be whole JSON numbers in the 64-bit
// range.
bool readInt(const nlohmann::json& body, std::string_view key, std::optional<int64_t>& out);
bool readBool(const nlohmann::json& body, std::string_view key, std::optional<bool>& out);
bool readNumber(const nlohmann::json& body, std::string_view key, std::optional<double>& out);
bool readText(const nlohmann::json& body, std::string_view key, std::string& out);

// Ids, counts and whole quantities: like readInt, but a value an INTEGER
// column cannot hold answers false too, so it is refused rather than
// clamped, zeroed or taken for no row.
bool readInteger(const nlohmann::json& body, std::string_view key, std::optional<int64_t>& out);
// The same into a plain value: absent or null reads 0.
bool readInteger(const nlohmann::json& body, std::string_view key, int64_t& out);
// A list of them: absent or null leaves out empty; anything but an array of
// such integers answers false.
bool readIntegers(const nlohmann::json& body, std::string_view key, std::vector<int64_t>& out);
// One such integer on its own (an element of a list), else nothing.
std::optional<int64_t> integerValue(const nlohmann::json& v);
// readInteger that answers a value it cannot read with 400 "invalidBody".
std::optional<int64_t> bodyInteger(const nlohmann::json& body, std::string_view key);
// readText that answers a value it cannot read with 400 "invalidBody".
std::string bodyText(const nlohmann::json& body, std::string_view key);

// Money and quantities: a JSON number as a decimal of 6 places, taken from
// the number's own text where its double would lose digits, so every value
// a DECIMAL(18,6) column holds arrives exactly; digits beyond the sixth
// place round half away from zero. A value that is no number throws as
// get<double> does; one out of range is the store's data fault.
core::Decimal decimalValue(const nlohmann::json& v);
// Like readNumber, for money and quantities (decimalValue).
bool readDecimal(const nlohmann::json& body, std::string_view key, std::optional<core::Decimal>& out);
// The same into a plain value: absent or null reads 0.
bool readDecimal(const nlohmann::json& body, std::string_view key, core::Decimal& out);
// Like decimalValue, to the 12 places of a value as typed, for the rules
// that round a product of typed values once (core::WideDecimal).
core::WideDecimal wideDecimalValue(const nlohmann::json& v);
bool readWideDecimal(const nlohmann::json& body, std::string_view key, std::optional<core::WideDecimal>& out);
// The member by decimalValue when it is a number, else otherwise.
core::Decimal decimalOr(const nlohmann::json& j, std::string_view key, core::Decimal otherwise = {});

// A loose id of a body: an integer (a float is cut); null and absent read
// nothing. Another type throws.
std::optional<int64_t> bodyIntCut(const nlohmann::json& j, std::string_view key);

// The user id a write stores: NULL unless above 0.
db::Value writerID(int64_t userID);

// A search condition: "<expr> CONTAINING CAST(? AS VARCHAR(222))" for each
// expression, joined by OR, with the text bound once per expression. A text
// longer than any column of 222 characters can hold matches nothing.
std::string containingSQL(std::span<const std::string_view> exprs, const std::string& search,
                          std::vector<db::Value>& params);

namespace detail {
// A failure answered with the status of the step that met it.
class StepFailure : public core::Error {
 public:
  StepFailure(int status, const core::Error& cause) : core::Error("", cause) { status_ = status; }
  QORVAN_ERROR_CLONE(StepFailure)
};
}  // namespace detail

template <typename F>
decltype(auto) answeringFailuresWith(int status, F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    if (!e.code().empty() || e.status()) throw;
    if (const core::StoreFault* f = core::find_store_fault(e); f && f->fault_kind() != core::StoreFault::Kind::Failure)
      throw;
    throw detail::StepFailure(status, e);
  }
}

}  // namespace qorvan::handler

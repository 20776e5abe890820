#pragma once
// The request pieces the clinic's handlers share: the path id, the JSON
// object body and its typed keys, answered with the clinic's codes.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "core/log.hpp"
#include "db/value.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::clinic {

[[noreturn]] void badBody();
// ":id" as an integer of at least 1, else 400 "invalidId".
int64_t pathIDOf(const http::Ctx& c);
// A JSON object, else 400 "invalidBody".
nlohmann::json objectBody(const http::Ctx& c);
// One key read as the type it must have (absent or null gives the zero
// value); another JSON type answers 400 "invalidBody".
int64_t intKey(const nlohmann::json& b, const char* key);
bool boolKey(const nlohmann::json& b, const char* key);
std::string textKey(const nlohmann::json& b, const char* key);
// A number key as money (6 places); a value no DECIMAL(18,6) holds is
// 400 "invalidBody".
core::Decimal moneyKey(const nlohmann::json& b, const char* key);

// With all asked over the list maximum: the "allTooLarge" reply written,
// true.
bool repliedAllTooLarge(http::Ctx& c, const http::ListQuery& q, int64_t total);

// The id as a statement value: NULL unless above 0.
db::Value positiveOrNull(int64_t id);

// Work after a commit whose failure is logged and not reported.
// A page's statement parameters: the count's, then the page's skip and
// size.
std::vector<db::Value> pageParams(const http::ListQuery& q, const std::vector<db::Value>& params);

template <typename F>
void bestEffort(const core::Context& ctx, std::string_view what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) return;
    core::log_warn("clinic: {} failed: {}", what, e.what());
  }
}

}  // namespace qorvan::clinic

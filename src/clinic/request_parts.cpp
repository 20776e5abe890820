/*
 * Turns the raw parts of a request into typed values for the clinic's handlers. The readers either
 * return a usable value or throw through badBody or a refusal of their own, so callers need no
 * error branch. Absent keys come back as zero values, which means a caller cannot tell a missing
 * number from 0. The list helpers at the end handle an oversized "all" request and the parameters
 * of one page.
 */
#include "clinic/request_parts.hpp"

#include <optional>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "http/lists/list_skip.hpp"
#include "handler/codes.hpp"

namespace qorvan::clinic {

void badBody() { throw core::Error::refusal(codes::kInvalidBody); }

int64_t pathIDOf(const http::Ctx& c) {
  const auto v = core::text::parse_int64(c.param("id"));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

nlohmann::json objectBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) badBody();
  return std::move(*j);
}

int64_t intKey(const nlohmann::json& b, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(b, key, v)) badBody();
  return v.value_or(0);
}

bool boolKey(const nlohmann::json& b, const char* key) {
  std::optional<bool> v;
  if (!handler::readBool(b, key, v)) badBody();
  return v.value_or(false);
}

std::string textKey(const nlohmann::json& b, const char* key) {
  std::string v;
  if (!handler::readText(b, key, v)) badBody();
  return v;
}

core::Decimal moneyKey(const nlohmann::json& b, const char* key) {
  std::optional<core::Decimal> v;
  bool ok = false;
  // An exception from the reader leaves ok false, so it ends in the same refusal as a plain
  // failure.
  try {
    ok = handler::readDecimal(b, key, v);
  } catch (const std::exception&) {
  }
  if (!ok) badBody();
  return v.value_or(core::Decimal());
}

bool repliedAllTooLarge(http::Ctx& c, const http::ListQuery& q, int64_t total) {
  // Without "all" the total does not matter, since the page size already limits the rows.
  if (!q.All || total <= http::kListMaxRows) return false;
  const http::ListReply r = http::allTooLargeReply();
  c.json_text(r.status, r.body);
  return true;
}

db::Value positiveOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

std::vector<db::Value> pageParams(const http::ListQuery& q, const std::vector<db::Value>& params) {
  // The skip goes before the size, matching a statement that ends in OFFSET ? ROWS FETCH NEXT ?
  // ROWS ONLY.
  std::vector<db::Value> page = params;
  page.emplace_back(http::listSkip(q));
  page.emplace_back(q.PageSize);
  return page;
}

}  // namespace qorvan::clinic

/*
 * Holds the steps the floor handlers share: preparing the schema, reading ids and bodies with the
 * floor's own refusals, and writing ordered JSON.
 */
#include "restaurant/server/floor_work.hpp"

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "sales/till/branch_settings.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "handler/codes.hpp"

namespace qorvan::restaurant {

void ensureFloorSchema(const handler::Work& w) {
  w.ensureReferences({"branch", "account", "salesInvoice"});
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureOpsNotificationSchema);
  w.ensure(pos::ensurePosBranchSettingSchema);
}

int64_t floorPathID(const http::Ctx& c) {
  try {
    return handler::pathID(c);
  } catch (const core::Error&) {
    throw core::Error::refusal(codes::kInvalidId);
  }
}

nlohmann::json floorBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  // An array or a bare value such as 5 parses as JSON but is refused too, so callers may look up
  // keys at once.
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*j);
}

std::optional<int64_t> positiveQueryID(const http::Ctx& c, const char* key) {
  // Surrounding blanks are dropped: " 12 " gives 12, while "", "0" and "-3" give nothing.
  auto v = core::text::parse_int64(core::text::trim_space(c.req().query_param(key).value_or("")));
  return v && *v > 0 ? v : std::nullopt;
}

void replyJSON(http::Ctx& c, int status, const nlohmann::ordered_json& body) {
  // With the replace handler, invalid UTF-8 in stored text becomes a replacement character; the
  // default handler would throw.
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qorvan::restaurant

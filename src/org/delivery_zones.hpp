#pragma once
// Delivery zones: a tree of areas with a code, a fee and a minimum fee, kept
// in table "deliveryZone" and soft-deleted. A write goes:
// DeliveryZoneWriteRequest::fromJSON, then, after ensureDeliveryZoneSchema,
// normalizeDeliveryZoneWrite and the write in one transaction. Every failure
// of a write answers 400 (a zone with children too), a missing zone 404.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "http/lists/list_query.hpp"
#include "masters/records.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrTxtRequired = "txtRequired";
inline constexpr std::string_view ErrNegativeNotAllowed = "negativeNotAllowed";
inline constexpr std::string_view ErrInvalidParentID = "invalidParentId";

// The body of create and update as sent.
struct DeliveryZoneWriteRequest {
  std::string Code;
  std::string Txt;
  std::optional<int64_t> ParentID;
  std::optional<core::Decimal> Fee;
  std::optional<core::Decimal> DefaultFee;  // only when fee is absent
  std::optional<core::Decimal> MinFee;
  std::optional<bool> IsActive;
  std::string Notes;

  static std::optional<DeliveryZoneWriteRequest> fromJSON(const nlohmann::json& body);
};

// What create and update store: every column, so an update is a full
// replacement.
struct DeliveryZoneWrite {
  std::string Code;
  std::string Txt;
  std::optional<int64_t> ParentID;
  core::Decimal Fee;
  core::Decimal MinFee;
  bool IsActive = true;
  std::string Notes;
};

const handler::PrefixedCodeSpec& deliveryZoneCodeSpec();

// Creates table "deliveryZone" when it is missing.
void ensureDeliveryZoneSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Trims the texts; "txtRequired", "codeExists" (400), "negativeNotAllowed"
// or "invalidParent" (missing, deleted, the zone itself or a descendant).
// ownID 0 on create.
DeliveryZoneWrite normalizeDeliveryZoneWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                             const DeliveryZoneWriteRequest& req);

// The live zone; nothing when there is none.
std::optional<nlohmann::json> loadDeliveryZone(const core::Context& ctx, db::Tx& tx, int64_t id);

struct DeliveryZoneListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
};
// parentFilter: empty lists every level, "root" the top level, an id of at
// least 1 its children (both in one page); anything else "invalidParentId".
DeliveryZoneListPage listDeliveryZones(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                       std::string_view parentFilter);

// Throws "notFound" for no live zone.
nlohmann::json getDeliveryZone(const core::Context& ctx, db::Tx& tx, int64_t id);
nlohmann::json createDeliveryZone(const core::Context& ctx, db::Tx& tx, int64_t userID, const DeliveryZoneWrite& w);
// The write of a zone known to be live (see deliveryZoneExists).
nlohmann::json updateDeliveryZone(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                  const DeliveryZoneWrite& w);
bool deliveryZoneExists(const core::Context& ctx, db::Tx& tx, int64_t id);
// A zone with live children is refused 400 "hasChildren".
void deleteDeliveryZone(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& deliveryZoneCodeRule();

}  // namespace qorvan::org

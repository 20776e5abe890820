#pragma once
// Room types: the master rooms point to, with a daily cost, a capacity, an
// optional tax and the medical-isolation flag, and its five routes.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::buildings {

// roomType, created when missing, else its late columns added in table
// order; the first failure other than a column already there stops the walk.
void ensureRoomTypeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct RoomTypeWriteRequest {
  std::string txt, txt2, description, notes;
  std::optional<core::Decimal> dailyCost;
  std::optional<int64_t> capacityNumber, taxId;
  std::optional<bool> isIncludeMedicalIsolation;
  static std::optional<RoomTypeWriteRequest> fromJSON(const nlohmann::json& body);
};

// One reply row of the row query.
nlohmann::ordered_json scanRoomTypeRow(const db::Row& r);
// The live row of that id (1 or more), else the newest live row of exactly
// that trimmed name; nothing when none matches.
std::optional<nlohmann::ordered_json> loadRoomTypeRow(const core::Context& ctx, db::Tx& tx, int64_t id,
                                                      const std::string& name);
// Another live type (not excludeID; 0 excludes none) of that name, compared
// trimmed and without regard to case.
// Room type names live once.
const handler::LiveUnique& roomTypeNameRule();
bool roomTypeNameExists(const core::Context& ctx, db::Tx& tx, const std::string& name, int64_t excludeID);
// No tax for none or an id not above 0; a live tax's id; else "invalidTax".
std::optional<int64_t> normalizeRoomTypeTaxID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> taxID);

void ListRoomTypes(http::Ctx& c);
void GetRoomType(http::Ctx& c);
void CreateRoomType(http::Ctx& c);
void UpdateRoomType(http::Ctx& c);
void DeleteRoomType(http::Ctx& c);

}  // namespace qorvan::buildings

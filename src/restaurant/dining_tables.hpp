#pragma once
// The dining tables of a branch and the floors that group them: master rows,
// soft-deleted, whose names are unique among the live rows of every branch
// and whose codes among live rows when not blank. A table names its floor by
// reference, or as free text when no floor row matches.
//
// Handlers ensure the schema first (ensureDiningMasterSchema), then run the
// write's normalize and its statement in one write transaction; failures
// are thrown as coded core::Error, refusals, or the database's error, and a
// write's validation failures pass through diningTableWriteError.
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
#include "restaurant/codes.hpp"

namespace qorvan::restaurant {

inline constexpr std::string_view ErrInvalidZone = "invalidZone";
inline constexpr std::string_view ErrInvalidFloor = "invalidFloor";
inline constexpr std::string_view ErrInvalidShape = "invalidShape";
inline constexpr std::string_view ErrLayoutOutOfRange = "layoutOutOfRange";
inline constexpr std::string_view ErrBranchMismatch = "branchMismatch";
inline constexpr std::string_view ErrTableHasOpenVisit = "tableHasOpenVisit";
inline constexpr std::string_view ErrFloorHasTables = "floorHasTables";

// The coded tables ("DT-001", "DF-001"), as the suggestion rows have them.
const handler::PrefixedCodeSpec& diningTableCodeSpec();
const handler::PrefixedCodeSpec& diningFloorCodeSpec();

// The restaurant schema, then the unique indexes over the live names and
// codes of tables and floors (made once per database).
void ensureDiningMasterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct DiningTableWriteRequest {
  std::string code, txt, txt2, number, shape, floor, notes;
  std::optional<int64_t> branchId, zoneId, seats, sortOrder, floorId, minGuests, maxGuests;
  std::optional<bool> isReservable, isMergeable, isActive;
  std::optional<core::Decimal> layoutX, layoutY;

  // Nothing for a body that is not an object or has a key of the wrong type.
  static std::optional<DiningTableWriteRequest> fromJSON(const nlohmann::json& body);
};

struct DiningTableLayout {
  std::optional<core::Decimal> layoutX, layoutY;
  static std::optional<DiningTableLayout> fromJSON(const nlohmann::json& body);
};

// Every column a table write stores.
struct DiningTableWrite {
  std::string code, txt, txt2, number, shape, floorTxt, notes;
  int64_t branchId = 0;
  std::optional<int64_t> zoneId, seats, floorRefId, minGuests, maxGuests;
  int64_t sortOrder = 0;
  bool isReservable = false, isMergeable = false, isActive = true;
  std::optional<core::Decimal> layoutX, layoutY;  // absent: none given
};

// A branch that may be absent: nothing for no id or one not above 0, else a
// live branch ("invalidBranch"), as handler::validateRequiredBranch tests.
std::optional<int64_t> validateOptionalBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// A table's floor: the live floor of floorId ("invalidFloor"; another
// branch's is "branchMismatch") with its trimmed name, else the first live
// floor (lowest id, any branch) whose trimmed name is the trimmed text in
// any letter case, else no floor and the trimmed text.
struct DiningFloorLink {
  std::optional<int64_t> floorId;
  std::string floorTxt;
};
DiningFloorLink resolveDiningTableFloor(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> floorId,
                                        std::string_view floor, int64_t branchID);

// The write checks in order: "nameRequired", "nameExists", "codeExists",
// "invalidBranch", "invalidZone", the floor, "invalidShape",
// "layoutOutOfRange". ownID is the table written, 0 on create.
DiningTableWrite normalizeDiningTableWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                           const DiningTableWriteRequest& req);

// The live table of the id when it is above 0, else the newest live table
// whose name is exactly the trimmed name ("notFound" for a blank name);
// none found: the database's no-row error.
nlohmann::json loadDiningTableRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name);

// Rethrows the failure of a table or floor write in flight: "nameExists" and
// "codeExists" as 409 refusals, any other as 400 (its message kept).
[[noreturn]] void diningTableWriteError();
template <typename F>
decltype(auto) withDiningTableWriteErrors(F&& fn) {
  try {
    return fn();
  } catch (...) {
    diningTableWriteError();
  }
}

struct DiningListFilter {
  std::string branchId, floorId, activeOnly, freeOnly;  // query texts as sent
};
struct DiningListPage {
  nlohmann::json items = nlohmann::json::array();
  int64_t totalCount = 0;
  http::ListQuery query;  // sortBy as used, paging as applied
};

// Live tables; sortBy "txt", "code", "zone", "floor" (floor order, then the
// floor's name), "seats", "shape", "branch", "sortOrder", else "id". Throws
// "allTooLarge" for `all` over 10000 rows.
DiningListPage listDiningTables(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                const DiningListFilter& filter);
// The row inserted; when it cannot be read back, a row with its name and
// code only.
nlohmann::json createDiningTable(const core::Context& ctx, db::Tx& tx, int64_t userID, const DiningTableWrite& w);
// Changes only a live table of the branch ("notFound" otherwise); a
// coordinate the write lacks keeps its stored value.
nlohmann::json updateDiningTable(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                                 const DiningTableWrite& w);
// Writes both coordinates (an absent one as none): "layoutOutOfRange",
// "notFound" as above.
nlohmann::json patchDiningTableLayout(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                      int64_t branchID, const DiningTableLayout& layout);
// "notFound" as above, "tableHasOpenVisit" while a live visit of the table
// is Open (a visit without status counts as Open).
void deleteDiningTable(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID);

// ---- floors ----

struct DiningFloorWriteRequest {
  std::string code, txt, txt2, notes;
  std::optional<int64_t> branchId, sortOrder;
  std::optional<bool> isActive;
  static std::optional<DiningFloorWriteRequest> fromJSON(const nlohmann::json& body);
};
struct DiningFloorWrite {
  std::string code, txt, txt2, notes;
  int64_t branchId = 0;
  int64_t sortOrder = 0;
  bool isActive = true;
};

// "nameRequired", "nameExists", "codeExists", "invalidBranch".
DiningFloorWrite normalizeDiningFloorWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                           const DiningFloorWriteRequest& req);
// Live floors with their count of live tables; a branchId filter keeps that
// branch's floors and those without branch. sortBy "id", "txt", "code",
// "branch", else "sortOrder" (sort order ascending, then id in the
// direction asked).
DiningListPage listDiningFloors(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                const DiningListFilter& filter);
nlohmann::json createDiningFloor(const core::Context& ctx, db::Tx& tx, int64_t userID, const DiningFloorWrite& w);
// Only a live floor of the branch or without branch; "notFound" otherwise.
nlohmann::json updateDiningFloor(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID,
                                 const DiningFloorWrite& w);
// "notFound" as above; "floorHasTables" while a live table links it.
void deleteDiningFloor(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, int64_t branchID);

const handler::LiveUnique& diningTableNameRule();

const handler::LiveUnique& diningTableCodeRule();

const handler::LiveUnique& diningFloorNameRule();

const handler::LiveUnique& diningFloorCodeRule();

}  // namespace qorvan::restaurant

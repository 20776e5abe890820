#pragma once
// Item create and update: the body read as sent, one normalising step that
// checks every reference and fills the defaults, the item row, and the three
// child rows that carry the item's copies (primary unit row, primary barcode
// row, default warehouse row). A write runs in the caller's one transaction,
// after ensureItemSchema on the handle: it checks, writes and syncs together
// or not at all. Failures are thrown as coded core::Error (or refusals with
// their exact reply), or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"

namespace qorvan::catalog {

inline constexpr std::string_view ErrInvalidGroup = "invalidGroup";
inline constexpr std::string_view ErrInvalidCompany = "invalidCompany";
inline constexpr std::string_view ErrInvalidItemDepartment = "invalidDepartment";

// The body of POST /items and PUT /items/:id: every key optional, null as
// absent; a key of the wrong type makes the body unreadable.
struct ItemWriteRequest {
  std::map<std::string, std::string, std::less<>> Texts;
  std::map<std::string, bool, std::less<>> Flags;
  std::map<std::string, int64_t, std::less<>> Ints;
  std::map<std::string, core::Decimal, std::less<>> Numbers;

  static std::optional<ItemWriteRequest> fromJSON(const nlohmann::json& body);
};

// What the write stores: the item columns in insert order with their values,
// and the pieces the syncs read.
struct ItemWrite {
  std::vector<std::pair<std::string, db::Value>> Columns;
  std::string Code, Txt;
  std::optional<int64_t> UnitID;
  core::Decimal BuyPrice;
  core::Decimal SalePrices[9];
  std::string BarcodeTxt, BarcodeD1, BarcodeD2, BarcodeD3;
  std::optional<int64_t> DefaultWarehouseID;
  std::optional<int64_t> OpeningQuantity;
  std::string Place;
};

// Whether a live image has the id (the files database is the caller's).
using ImageCheck = std::function<bool(int64_t imageID)>;

// The checks in their order, the first failure thrown: "nameRequired",
// "nameExists" (409), "codeExists" (409), "barcodeExists" (409),
// "invalidDepartment", "invalidGroup", "invalidCompany", "invalidCostCenter",
// "invalidParent", the unit (found or created), "invalidTax",
// "invalidWarehouse", "invalidImage", "invalidDrugLookup". itemID 0 on
// create.
ItemWrite normalizeItemWrite(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWriteRequest& req,
                             const ImageCheck& imageExists);

bool itemNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
bool itemCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t excludeID);

// The parent to store: nothing for none or one not above 0; "invalidParent"
// for one that is not a live item, is the item or lies below it (the walk
// goes to the root and stops at an id met twice). ownID 0 on create.
std::optional<int64_t> normalizeItemParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                           int64_t ownID);
// A live group (none for no id or one not above 0), else "invalidGroup".
std::optional<int64_t> validateItemGroup(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// A unit of measure by id, else by name (trimmed, letter case ignored, the
// lowest live id), created when missing. An id that names no live unit and
// no name takes the name "وحدة-<id>", and every unit row and live item on
// that id is repointed to the unit found. The name is the request's.
struct UnitRef {
  std::optional<int64_t> ID;
  std::string Name;
};
UnitRef resolveItemUnitRefNamed(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> unitID,
                                std::string_view unitName);

// One live item of a name and of a code, as the write's checks compare;
// ensureItemSchema makes their indexes.
const handler::LiveUnique& itemNameRule();
const handler::LiveUnique& itemCodeRule();

// The new item's id.
int64_t insertItem(const core::Context& ctx, db::Tx& tx, int64_t userID, const ItemWrite& w);
// The live item's previous default warehouse; "notFound" when no live item
// has the id.
std::optional<int64_t> updateItem(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t itemID,
                                  const ItemWrite& w);

void syncItemDefaultUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWrite& w);
void upsertItemBarcodeOnSave(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWrite& w);
void upsertItemWarehouseOnSave(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                               std::optional<int64_t> previousWarehouseID, const ItemWrite& w);
// The three syncs in their order.
void syncItemChildren(const core::Context& ctx, db::Tx& tx, int64_t itemID, std::optional<int64_t> previousWarehouseID,
                      const ItemWrite& w);

// The item's unit copy from one of its unit rows; "sql: no rows in result
// set" when the row is not the item's.
void refreshItemDenormFromUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t itemUnitID);

}  // namespace qorvan::catalog

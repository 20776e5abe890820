#pragma once
// The five child resources of an item: unit rows, barcode rows, warehouse
// rows, bill-of-materials lines and drug ingredient lines. Each write runs
// in the caller's one transaction (after ensureItemSchema on the handle), so
// the row and every step that follows it commit together or not at all.
// Failures are thrown as coded core::Error, or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::catalog {

inline constexpr std::string_view ErrItemNotFound = "itemNotFound";
inline constexpr std::string_view ErrUnitRequired = "unitRequired";
inline constexpr std::string_view ErrInvalidConversionRate = "invalidConversionRate";
inline constexpr std::string_view ErrPrimaryUnitDeleteBlocked = "primaryUnitDeleteBlocked";
inline constexpr std::string_view ErrInvalidUnit = "invalidUnit";
inline constexpr std::string_view ErrPrimaryBarcodeDeleteBlocked = "primaryBarcodeDeleteBlocked";
inline constexpr std::string_view ErrWarehouseRequired = "warehouseRequired";
inline constexpr std::string_view ErrNegativeNotAllowed = "negativeNotAllowed";
inline constexpr std::string_view ErrPrimaryWarehouseDeleteBlocked = "primaryWarehouseDeleteBlocked";
inline constexpr std::string_view ErrMaterialItemRequired = "materialItemRequired";
inline constexpr std::string_view ErrMaterialSelfNotAllowed = "materialSelfNotAllowed";
inline constexpr std::string_view ErrInvalidMaterialItem = "invalidMaterialItem";
inline constexpr std::string_view ErrMaterialUnitRequired = "materialUnitRequired";
inline constexpr std::string_view ErrInvalidMaterialUnit = "invalidMaterialUnit";
inline constexpr std::string_view ErrInvalidMaterialQuantity = "invalidMaterialQuantity";
inline constexpr std::string_view ErrDrugIngredientRequired = "drugIngredientRequired";

// The reply records keep their key order.
using ChildRow = nlohmann::ordered_json;

// Which child resource; its table, key and item column follow from it.
enum class ItemChild { Unit, Barcode, Warehouse, Material, DrugIngredient };

// Every row of the item in ascending id, as reply records.
nlohmann::ordered_json listItemChildRows(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID);
// One row of the item; nothing when the item has no row with that id.
std::optional<ChildRow> loadItemChildRow(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID,
                                         int64_t rowID);
// Whether a row with that id belongs to the item (the item live or not).
bool itemChildBelongsToItem(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID, int64_t rowID);
// Removes the item's row; "notFound" when there was none.
void deleteItemChildRow(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID, int64_t rowID);

// ---- unit rows ----------------------------------------------------------

// Every member optional; null counts as absent.
struct ItemUnitWriteRequest {
  std::optional<int64_t> UnitID;
  std::string UnitName;
  std::optional<core::Decimal> ConversionRate;
  bool IsDefaultBuy = false, IsDefaultSale = false, RequiresScale = false;
  core::Decimal BuyPrice;
  core::Decimal SalePrices[9];

  static std::optional<ItemUnitWriteRequest> fromJSON(const nlohmann::json& body);
};

struct ItemUnitWrite {
  int64_t UnitID = 0;
  core::Decimal Rate;
  bool IsDefaultBuy = false, IsDefaultSale = false, RequiresScale = false;
  core::Decimal BuyPrice;
  core::Decimal SalePrices[9];
};

// The unit of measure (found or created by resolveItemUnitRefNamed), else
// "unitRequired"; a rate of 1 when none is sent, "invalidConversionRate" at
// or below 0.
ItemUnitWrite normalizeItemUnitWrite(const core::Context& ctx, db::Tx& tx, const ItemUnitWriteRequest& req);
int64_t createItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemUnitWriteRequest& req);
// "notFound" for a row of another item. The item's unit copy follows the
// row when it was the primary one before the write.
void updateItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                    const ItemUnitWriteRequest& req);
// "primaryUnitDeleteBlocked" for the primary row; the row's barcode rows go
// with it.
void deleteItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID);

// ---- barcode rows -------------------------------------------------------

struct ItemBarcodeWriteRequest {
  std::optional<int64_t> UnitID;
  std::string Txt, D1, D2, D3;

  static std::optional<ItemBarcodeWriteRequest> fromJSON(const nlohmann::json& body);
};

struct ItemBarcodeWrite {
  int64_t UnitID = 0;
  std::string Txt, D1, D2, D3;
};

// The unit row to store: the given one when it is the item's, else
// "invalidUnit"; without one the primary unit row, "invalidUnit" when the
// item has none.
int64_t resolveItemBarcodeUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, std::optional<int64_t> unitID);
// "barcodeRequired", "barcodeExists" (a new row, rowID 0, against every
// barcode; an existing one without the item's main barcode and itself), then
// the unit row.
ItemBarcodeWrite normalizeItemBarcodeWrite(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                                           const ItemBarcodeWriteRequest& req);
// The lowest barcode row on the primary unit row; nothing without one.
std::optional<int64_t> primaryItemBarcodeID(const core::Context& ctx, db::Tx& tx, int64_t itemID);
bool isPrimaryItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID);
int64_t createItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemBarcodeWriteRequest& req);
void updateItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                       const ItemBarcodeWriteRequest& req);
void deleteItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID);

// ---- warehouse rows -----------------------------------------------------

struct ItemWarehouseWriteRequest {
  std::optional<int64_t> WarehouseID;
  std::optional<core::Decimal> Quantity;
  std::string Place;

  static std::optional<ItemWarehouseWriteRequest> fromJSON(const nlohmann::json& body);
};

struct ItemWarehouseWrite {
  int64_t WarehouseID = 0;
  std::optional<core::Decimal> Quantity;
  std::string Place;
};

// "invalidWarehouse", "warehouseRequired", "negativeNotAllowed" in that
// order; the place trimmed.
ItemWarehouseWrite normalizeItemWarehouseWrite(const core::Context& ctx, db::Tx& tx,
                                               const ItemWarehouseWriteRequest& req);
// Whether the row lies in the live item's default warehouse.
// One row per item and warehouse through these writes: the stock reads take
// an item's row of a warehouse as its quantity there. A second one is refused
// with 409 "duplicateWarehouse".
inline constexpr std::string_view ErrDuplicateWarehouse = "duplicateWarehouse";
bool isPrimaryItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID);
// The quantity is stored as sent; the opening quantity follows the rows of
// the default warehouse.
int64_t createItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWarehouseWriteRequest& req);
void updateItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                         const ItemWarehouseWriteRequest& req);
void deleteItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID);

// ---- bill of materials --------------------------------------------------

struct ItemMaterialWriteRequest {
  std::optional<int64_t> SubItemID, SubItemUnitID;
  std::optional<core::Decimal> SubItemConversionRate, Quantity, QuantityConversionRate, Price, Total;
  std::optional<bool> CanRemoveInPOS;

  static std::optional<ItemMaterialWriteRequest> fromJSON(const nlohmann::json& body);
};

struct ItemMaterialWrite {
  int64_t SubItemID = 0, SubItemUnitID = 0;
  core::Decimal SubItemConversionRate, Quantity, QuantityConversionRate, Price, Total;
  bool CanRemoveInPOS = true;
};

// The sub item (required, not the item, live), its unit of measure (one the
// sub item carries, else a live one), the rate (sent above 0, else the sub
// item's unit row's, else 1), the quantity (not below 0) and the products
// that default from it.
ItemMaterialWrite normalizeItemMaterialWrite(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                             const ItemMaterialWriteRequest& req);
int64_t createItemMaterial(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemMaterialWriteRequest& req);
void updateItemMaterial(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                        const ItemMaterialWriteRequest& req);

// ---- drug ingredients ---------------------------------------------------

struct ItemDrugIngredientWriteRequest {
  std::optional<int64_t> IngredientID;
  std::string Concentration;

  static std::optional<ItemDrugIngredientWriteRequest> fromJSON(const nlohmann::json& body);
};

// A live ingredient of the "drug-ingredients" text master, else
// "drugIngredientRequired"; the concentration trimmed.
std::pair<int64_t, std::string> normalizeItemDrugIngredientWrite(const core::Context& ctx, db::Tx& tx,
                                                                 const ItemDrugIngredientWriteRequest& req);
int64_t createItemDrugIngredient(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                 const ItemDrugIngredientWriteRequest& req);
void updateItemDrugIngredient(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                              const ItemDrugIngredientWriteRequest& req);

}  // namespace qorvan::catalog

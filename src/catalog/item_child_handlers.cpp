// The HTTP glue of an item's child resources: read the path and body,
// ensure the item schema, one transaction for the write and everything it
// sets off, then the row read back.
#include <nlohmann/json.hpp>

#include "catalog/item_child_rows.hpp"
#include "catalog/item_children.hpp"
#include "catalog/item_record.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/module.hpp"
#include "core/log.hpp"
#include "handler/work.hpp"
#include "catalog/codes.hpp"

namespace qorvan::catalog {
namespace {

using handler::Work;

// Dumps the ordered object itself, so the keys reach the client in the order in which they were
// inserted.
void okOrdered(http::Ctx& c, int status, const nlohmann::ordered_json& body) { c.json_text(status, body.dump()); }

// The item test and the row query share one read, so an unknown item answers itemNotFound rather
// than an empty list.
void list(http::Ctx& c, ItemChild kind) {
  const int64_t itemID = parseItemChildItemID(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  auto items = w.read([&](db::Tx& tx) {
    if (!itemRowExists(w.ctx(), tx, itemID)) throw core::Error::coded(codes::kItemNotFound);
    return listItemChildRows(w.ctx(), tx, kind, itemID);
  });
  okOrdered(c, 200, nlohmann::ordered_json{{"status", "ok"}, {"items", std::move(items)}});
}

// The written row as it now reads; a failed read-back still answers the
// write's success, with the ids alone.
void replyRow(http::Ctx& c, Work& w, int status, ItemChild kind, int64_t itemID, int64_t rowID) {
  // Stays empty both when the read throws and when the row is no longer found; either way the
  // write has already succeeded, so an error here would invite the client to repeat it.
  std::optional<ChildRow> row;
  try {
    row = w.read([&](db::Tx& tx) { return loadItemChildRow(w.ctx(), tx, kind, itemID, rowID); });
  } catch (const std::exception& e) {
    core::log_warn("item child read-back of row {} failed, answering the write: {}", rowID, e.what());
  }
  if (!row) row = ChildRow{{"id", rowID}, {"itemId", itemID}};
  okOrdered(c, status, nlohmann::ordered_json{{"status", "ok"}, {"item", std::move(*row)}});
}

// createRow is called with the context, transaction, item id and request, and must return the new
// row's id. It is deduced from a function name, so the functions passed in must not be overloaded.
// Path and body are read before any database work starts.
template <typename Req, typename Create>
void create(http::Ctx& c, ItemChild kind, int status, Create createRow) {
  const int64_t itemID = parseItemChildItemID(c);
  const auto req = handler::body<Req>(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  const int64_t id = w.write([&](db::Tx& tx) { return createRow(w.ctx(), tx, itemID, req); });
  // Only unit rows call for this. It comes after the write has returned, so a write that throws
  // never reaches it, and before the reply is built.
  if (kind == ItemChild::Unit) markItemRepairsDue(w.ctx(), w.db());
  replyRow(c, w, status, kind, itemID, id);
}

// Works like create, but the row id comes from the path and updateRow returns nothing; a row that
// is not the item's own is refused inside updateRow.
template <typename Req, typename Update>
void update(http::Ctx& c, ItemChild kind, Update updateRow) {
  const int64_t itemID = parseItemChildItemID(c);
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<Req>(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  w.write([&](db::Tx& tx) { updateRow(w.ctx(), tx, itemID, id, req); });
  if (kind == ItemChild::Unit) markItemRepairsDue(w.ctx(), w.db());
  replyRow(c, w, 200, kind, itemID, id);
}

// There is no row left to read back, so the reply is the bare status. deleteRow throws when the
// row may not go or is not found, which skips the mark and the reply.
template <typename Delete>
void remove(http::Ctx& c, ItemChild kind, Delete deleteRow) {
  const int64_t itemID = parseItemChildItemID(c);
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  w.write([&](db::Tx& tx) { deleteRow(w.ctx(), tx, itemID, id); });
  if (kind == ItemChild::Unit) markItemRepairsDue(w.ctx(), w.db());
  c.json(200, {{"status", "ok"}});
}

// For kinds without a primary row to protect or follow-up work: the delete goes straight to the
// shared row statement.
void deletePlain(ItemChild kind, const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t id) {
  deleteItemChildRow(ctx, tx, kind, itemID, id);
}

}  // namespace

void ListItemUnits(http::Ctx& c) { list(c, ItemChild::Unit); }
// Units, barcodes and warehouses answer a create with 200, materials and drug ingredients with
// 201; clients may depend on the difference.
void CreateItemUnit(http::Ctx& c) { create<ItemUnitWriteRequest>(c, ItemChild::Unit, 200, createItemUnit); }
void UpdateItemUnit(http::Ctx& c) { update<ItemUnitWriteRequest>(c, ItemChild::Unit, updateItemUnit); }
void DeleteItemUnit(http::Ctx& c) { remove(c, ItemChild::Unit, deleteItemUnit); }

void ListItemBarcodes(http::Ctx& c) { list(c, ItemChild::Barcode); }
void CreateItemBarcode(http::Ctx& c) { create<ItemBarcodeWriteRequest>(c, ItemChild::Barcode, 200, createItemBarcode); }
void UpdateItemBarcode(http::Ctx& c) { update<ItemBarcodeWriteRequest>(c, ItemChild::Barcode, updateItemBarcode); }
void DeleteItemBarcode(http::Ctx& c) { remove(c, ItemChild::Barcode, deleteItemBarcode); }

void ListItemWarehouses(http::Ctx& c) { list(c, ItemChild::Warehouse); }
void CreateItemWarehouse(http::Ctx& c) {
  create<ItemWarehouseWriteRequest>(c, ItemChild::Warehouse, 200, createItemWarehouse);
}
void UpdateItemWarehouse(http::Ctx& c) {
  update<ItemWarehouseWriteRequest>(c, ItemChild::Warehouse, updateItemWarehouse);
}
void DeleteItemWarehouse(http::Ctx& c) { remove(c, ItemChild::Warehouse, deleteItemWarehouse); }

void ListItemMaterials(http::Ctx& c) { list(c, ItemChild::Material); }
void CreateItemMaterial(http::Ctx& c) {
  create<ItemMaterialWriteRequest>(c, ItemChild::Material, 201, createItemMaterial);
}
void UpdateItemMaterial(http::Ctx& c) { update<ItemMaterialWriteRequest>(c, ItemChild::Material, updateItemMaterial); }
void DeleteItemMaterial(http::Ctx& c) {
  // The lambda fixes the kind, because remove hands its callable only the context, transaction and
  // two ids.
  remove(c, ItemChild::Material, [](const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t id) {
    deletePlain(ItemChild::Material, ctx, tx, itemID, id);
  });
}

void ListItemDrugIngredients(http::Ctx& c) { list(c, ItemChild::DrugIngredient); }
void CreateItemDrugIngredient(http::Ctx& c) {
  create<ItemDrugIngredientWriteRequest>(c, ItemChild::DrugIngredient, 201, createItemDrugIngredient);
}
void UpdateItemDrugIngredient(http::Ctx& c) {
  update<ItemDrugIngredientWriteRequest>(c, ItemChild::DrugIngredient, updateItemDrugIngredient);
}
void DeleteItemDrugIngredient(http::Ctx& c) {
  remove(c, ItemChild::DrugIngredient, [](const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t id) {
    deletePlain(ItemChild::DrugIngredient, ctx, tx, itemID, id);
  });
}

}  // namespace qorvan::catalog

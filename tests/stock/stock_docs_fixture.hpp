#pragma once
// A signed-in router on a fresh installation with items and warehouses, for
// the stock document routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include "catalog/item_schema.hpp"
#include "db/database.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/journal_schema.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "stock/stock_document_schema.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class StockDocs : public SignedInHttp {
 protected:
  // The demo documents stay off: these tests count from the first numbers.
  StockDocs() : demoStep_(stock::replaceStockDemoSeedStep({})) {}
  ~StockDocs() override { stock::replaceStockDemoSeedStep(demoStep_); }
  const core::Context& ctx() const { return inst.ctx(); }
  const std::shared_ptr<db::Database>& db() const { return inst.db(); }

  void prepareMasters() {
    catalog::ensureItemSchema(ctx(), db());
    stock::ensureWarehouseSchema(ctx(), db());
    stock::ensureItemWarehouseQuantityDecimal(ctx(), db());
  }
  // An item that accepts negative stock unless told otherwise, so that a
  // post needs no stock on hand first.
  int64_t addItem(const std::string& name, bool acceptNegative = true) {
    if (!mastersReady_) {
      prepareMasters();
      mastersReady_ = true;
    }
    return inst.insertID(
        "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsAcceptNegativeSelling\") "
        "VALUES (?, ?, ?) RETURNING \"itemId\"",
        {"C-" + name, name, acceptNegative});
  }
  // Account cards by id (detail unless told), for the freight entry; the
  // installation's own "52" cards leave the way.
  void cards(std::initializer_list<std::pair<int64_t, std::string>> list, const std::string& type = "detail") {
    ledger::ensureAccountCardSchema(ctx(), db());
    ledger::ensureJournalSchema(ctx(), db());
    db()->exec(ctx(),
               "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE TRIM(\"accountCardCode\") = '52'");
    for (const auto& [id, code] : list) {
      db()->exec(ctx(),
                 "INSERT INTO \"accountCard\" (\"accountCardId\", \"accountCardCode\", \"accountCardTxt\", "
                 "\"accountCardType\", \"accountCardIsActive\", \"accountCardIsDeleted\") VALUES (?, ?, ?, ?, "
                 "TRUE, FALSE)",
                 {id, code, "card " + std::to_string(id), type});
    }
  }
  int64_t addWarehouse(const std::string& name) {
    if (!mastersReady_) {
      prepareMasters();
      mastersReady_ = true;
    }
    return inst.insertID("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES (?) RETURNING \"warehouseId\"", {name});
  }
  void setOnHand(int64_t item, int64_t warehouse, double qty) {
    db()->exec(ctx(),
               "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
               "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, '')",
               {item, warehouse, qty});
  }
  double onHand(int64_t item, int64_t warehouse) {
    auto r = db()->query_row(ctx(),
                             "SELECT SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" WHERE "
                             "\"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                             {item, warehouse});
    return r && !r->is_null(0) ? r->get_double(0) : 0;
  }
  // Signed sum of the live movements of an item in a warehouse.
  double movedSum(int64_t item, int64_t warehouse) {
    auto r = db()->query_row(ctx(),
                             "SELECT SUM(CASE WHEN \"inventoryMovementDirection\" = 'Out' THEN -1 ELSE 1 END * "
                             "\"inventoryMovementQtyBase\") FROM \"inventoryMovement\" WHERE "
                             "\"inventoryMovementItemId\" = ? AND \"inventoryMovementWarehouseId\" = ? AND "
                             "\"inventoryMovementIsDeleted\" IS DISTINCT FROM TRUE",
                             {item, warehouse});
    return r && !r->is_null(0) ? r->get_double(0) : 0;
  }
  int64_t movements(const std::string& sourceType, int64_t id) {
    return db()
        ->query_row(ctx(),
                    "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = ? AND "
                    "\"inventoryMovementSourceId\" = ?",
                    {sourceType, id})
        ->get_int64(0);
  }
  // Creates through the route; the reply's item.
  nlohmann::json create(const std::string& path, const nlohmann::json& body) {
    auto r = send("POST", "/api/v1/" + path, body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  // Runs both at once; their replies.
  std::pair<Reply, Reply> together(const std::function<Reply()>& x, const std::function<Reply()>& y) {
    Reply rx, ry;
    std::thread t([&] { rx = x(); });
    ry = y();
    t.join();
    return {rx, ry};
  }
  Reply post(const std::string& path, int64_t id) {
    return call("POST", "/api/v1/" + path + "/" + std::to_string(id) + "/post");
  }
  // GET target and the records of table it read, after the background's
  // tasks and with them held meanwhile: a fold would read beside it. The
  // connections' reads only: the engine's own garbage collector reads the
  // old versions an earlier write left when it will.
  std::pair<Reply, int64_t> getReading(const std::string& target, const std::string& table) {
    const HeldBackground held(app.background);
    const int64_t before = recordReads(db(), table, true);
    Reply r = get(target);
    return {std::move(r), recordReads(db(), table, true) - before};
  }

 private:
  handler::EnsureFn demoStep_;
  bool mastersReady_ = false;
};

}  // namespace qorvan::testsupport

#pragma once
// The clinic's signed-in hospital installation with the hospital's clock
// plugged in (set by the test), and the stock a surgical case's materials
// leave: a branch whose default warehouse holds items with sale prices.
#include <gtest/gtest.h>

#include <string>

#include "catalog/item_schema.hpp"
#include "clinic/clinic_fixture.hpp"
#include "hospital/hospital_clock.hpp"
#include "hospital_fixture.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"

namespace qorvan::hospital::testing {

class WardHttp : public testsupport::ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    app.hooks.update<HospitalClock>([this](HospitalClock& c) { c.clock = &clock; });
  }

  // "<status> <message>" of a refusal, "200" of a success.
  static std::string outcome(const testsupport::Reply& r) { return r.status == 200 ? "200" : refusal(r); }
  testsupport::Reply put(const std::string& target, const nlohmann::json& body) {
    return send("PUT", "/api/v1" + target, body);
  }
  testsupport::Reply post(const std::string& target, const nlohmann::json& body) {
    return send("POST", "/api/v1" + target, body);
  }
  testsupport::Reply read(const std::string& target) { return get("/api/v1" + target); }

  // Stock tables, a warehouse and the session branch's default warehouse
  // (none when withWarehouse is false); the session is the branch's ward
  // user.
  void stockroom(bool withWarehouse = true) {
    const auto& c = inst.ctx();
    ASSERT_EQ(get("/api/v1/warehouses").status, 200);
    catalog::ensureItemSchema(c, inst.db());
    stock::ensureItemWarehouseQuantityDecimal(c, inst.db());
    stock::ensureInventoryMovementSchema(c, inst.db());
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('OR store') RETURNING \"warehouseId\"");
    branch =
        id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultWarehouseId\") VALUES ('Theatre', ?) "
           "RETURNING \"branchId\"",
           {withWarehouse ? db::Value(warehouse) : db::Value()});
    token = user("theatre", {"hospital.admit", "hospital.discharge", "hospital.or"}, branch);
  }
  int64_t item(double onHand, double price) {
    const int64_t i =
        id("INSERT INTO \"item\" (\"itemTxt\", \"itemIsAcceptNegativeSelling\", \"itemOpeningQuantity\", "
           "\"itemUnitSalePrice1\") VALUES (?, FALSE, 0, ?) RETURNING \"itemId\"",
           {"item " + std::to_string(++items), price});
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {i, warehouse, onHand});
    return i;
  }
  double onHand(int64_t itemID) {
    return money(
        "SELECT SUM(\"itemWarehouseQuantity\") FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
        "AND \"itemWarehouseWarehouseId\" = ?",
        {itemID, warehouse});
  }
  int64_t operation(const std::string& name = "Appendectomy") {
    return id("INSERT INTO \"medicalOperation\" (\"medicalOperationTxt\") VALUES (?) RETURNING \"medicalOperationId\"",
              {name});
  }
  // A service of the operation (quantity times) with one phase of that
  // employee cost; the phase's id.
  int64_t phase(int64_t operationID, double employeeCost, int quantity = 1) {
    const int64_t service = id("INSERT INTO \"service\" (\"serviceTxt\") VALUES ('OR service') RETURNING \"serviceId\"");
    exec(
        "INSERT INTO \"medicalOperationService\" (\"medicalOperationId\", \"medicalOperationServiceServiceId\", "
        "\"medicalOperationServiceQuantity\") VALUES (?, ?, ?)",
        {operationID, service, quantity});
    return id(
        "INSERT INTO \"servicePhase\" (\"serviceId\", \"servicePhaseEmployeeCost\") VALUES (?, ?) "
        "RETURNING \"servicePhaseId\"",
        {service, employeeCost});
  }
  void material(int64_t phaseID, int64_t itemID, double qty) {
    exec(
        "INSERT INTO \"servicePhaseMaterial\" (\"servicePhaseId\", \"servicePhaseMaterialItemId\", "
        "\"servicePhaseMaterialQty\") VALUES (?, ?, ?)",
        {phaseID, itemID, qty});
  }
  // A scheduled case of the episode through the route; its id.
  int64_t surgicalCase(int64_t episodeID, int64_t operationID, nlohmann::json more = nlohmann::json::object()) {
    more["episodeId"] = episodeID;
    more["medicalOperationId"] = operationID;
    auto r = post("/surgical-cases", more);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  int64_t movements(int64_t caseID) {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = 'SurgicalCase' "
        "AND \"inventoryMovementSourceId\" = ?",
        {caseID});
  }

  TestClock clock{{2024, 5, 1, 9, 0, 0}};
  int64_t warehouse = 0, items = 0;
};

}  // namespace qorvan::hospital::testing

/*
 * Builds on the signed-in hospital installation the stock, users and episode that pharmacy and lab
 * orders need. A warehouse is made the default of a branch, and both users belong to that branch,
 * which links a request's session to the stock written by item(). Tests write orders straight to
 * the tables, send requests such as dispense(), then compare order and line states, stock on hand
 * and row counts. Requests run as whoever token names, at first the pharmacist.
 */
#pragma once
// Pharmacy and lab orders on a signed-in hospital installation: a branch
// whose default warehouse holds the drugs, a pharmacist and a lab user of
// that branch, items with prices, services with result components, and
// orders of a visit episode written by SQL.
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "clinic_fixture.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "org/branches.hpp"
#include "reception/server/service_schema.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"

namespace qorvan::testsupport {

class ClinicalOrdersHttp : public ClinicHttp {
 protected:
  void SetUp() override {
    // The base comes first: it gives the owner's session used for the warehouse request, and the
    // patient that openEpisode() needs.
    ClinicHttp::SetUp();
    const auto& c = inst.ctx();
    ASSERT_EQ(get("/api/v1/warehouses").status, 200);
    // The functions share one signature, without which the type of this braced list could not be
    // deduced. They run before the inserts below.
    for (auto fn :
         {clinic::ensurePharmacyLabOrderSchema, catalog::ensureItemSchema, org::ensureBranchSchema,
          stock::ensureInventoryMovementSchema, stock::ensureItemWarehouseQuantityDecimal,
          reception::ensureServiceSchema, hospital::ensureHospitalExtSchema, hospital::ensureMARMedicationPlanSchema})
      fn(c, inst.db());
    // The order follows the references: the branch names the warehouse as its default, and the
    // users name the branch.
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Pharmacy') RETURNING \"warehouseId\"");
    branch =
        id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultWarehouseId\") VALUES ('Main', ?) "
           "RETURNING \"branchId\"",
           {warehouse});
    pharmacist = user("pharm", {"pharmacy.clinical"}, branch);
    labDesk = user("lab", {"hospital.lab.approve"}, branch);
    // The lab user's session is kept in labDesk; a test of lab requests assigns it to token
    // itself.
    token = pharmacist;
    episode = openEpisode();
  }

  int64_t item(const std::string& name, db::Value price = 10.0, double onHand = 100) {
    const int64_t i = id("INSERT INTO \"item\" (\"itemTxt\", \"itemUnitSalePrice1\") VALUES (?, ?) RETURNING \"itemId\"",
                         {name, price});
    // With onHand 0 the item gets no warehouse row at all, which differs from a row holding 0.
    if (onHand > 0) stock(i, onHand);
    return i;
  }
  void stock(int64_t itemID, double qty) {
    // Inserts a row and doesn't update an existing one.
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {itemID, warehouse, qty});
  }
  double onHand(int64_t itemID) {
    // Sums over the rows of this warehouse. An item without a row there reads as 0 through the
    // COALESCE.
    return money(
        "SELECT COALESCE(SUM(\"itemWarehouseQuantity\"), 0) FROM \"itemWarehouse\" WHERE "
        "\"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
        {itemID, warehouse});
  }

  // Describes one order line. An item of 0 means a line with a text but no item, and price is the
  // line's own unit price, independent of the price given to item().
  struct Drug {
    int64_t item = 0;
    double qty = 1, dispensed = 0, price = 0;
    std::string txt = "Drug";
    db::Value freqHours{};
  };
  // A "Submitted" order of the episode (0 for a hand order) with its lines.
  int64_t order(const std::vector<Drug>& drugs, int64_t episodeID = -1) {
    // Three cases for the episode: -1, the default, takes the fixture's episode; 0 stores an empty
    // value; 12 stores 12. The patient is the first one in all three, even if episode 12 belongs
    // to another.
    const int64_t o =
        id("INSERT INTO \"pharmacyOrder\" (\"pharmacyOrderEpisodeId\", \"pharmacyOrderPatientAccountId\", "
           "\"pharmacyOrderStatus\", \"pharmacyOrderIsDeleted\") VALUES (?, ?, 'Submitted', FALSE) "
           "RETURNING \"pharmacyOrderId\"",
           {episodeID < 0    ? db::Value(episode)
            : episodeID == 0 ? db::Value()
                             : db::Value(episodeID),
            patient});
    // Ids are appended and never cleared here: after an order of three lines, the lines of a
    // second order start at lineIDs[3].
    for (const Drug& d : drugs) lineIDs.push_back(drugLine(o, d));
    return o;
  }
  int64_t drugLine(int64_t orderID, const Drug& d) {
    // The line is "Submitted" whatever the dispensed quantity, so {.qty = 5, .dispensed = 2} gives
    // a partly dispensed line that still has that status.
    return id(
        "INSERT INTO \"pharmacyOrderLine\" (\"pharmacyOrderLineOrderId\", \"pharmacyOrderLineItemId\", "
        "\"pharmacyOrderLineItemTxt\", \"pharmacyOrderLineQty\", \"pharmacyOrderLineDispensedQty\", "
        "\"pharmacyOrderLineUnitPrice\", \"pharmacyOrderLineStatus\", \"pharmacyOrderLineFreqHours\", "
        "\"pharmacyOrderLineIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, 'Submitted', ?, FALSE) "
        "RETURNING \"pharmacyOrderLineId\"",
        {orderID, d.item > 0 ? db::Value(d.item) : db::Value(), d.txt, d.qty, d.dispensed, d.price, d.freqHours});
  }
  // The default body is an empty JSON object, not an empty string.
  Reply post(const std::string& target, const nlohmann::json& body = nlohmann::json::object()) {
    return send("POST", target, body);
  }
  Reply dispense(int64_t orderID, const nlohmann::json& body = nlohmann::json::object()) {
    return post(path("pharmacy-orders", orderID, "/dispense"), body);
  }
  std::string orderStatus(int64_t orderID) {
    return text("SELECT \"pharmacyOrderStatus\" FROM \"pharmacyOrder\" WHERE \"pharmacyOrderId\" = ?", {orderID});
  }
  // "dispensed status" of a line.
  std::string lineState(int64_t lineID) {
    // A dispensed quantity that was never set reads as zero and a missing status as "<null>". The
    // line itself must exist, since the row is read without a check.
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT COALESCE(\"pharmacyOrderLineDispensedQty\", 0), \"pharmacyOrderLineStatus\" "
                                  "FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineId\" = ?",
                                  {lineID});
    return r->get_decimal(0).to_string() + " " + r->opt_string(1).value_or("<null>");
  }
  // Counts the whole table, as charges() does, and not one order; with several orders in a test,
  // compare before and after.
  int64_t movements() { return count("SELECT COUNT(*) FROM \"inventoryMovement\""); }
  int64_t charges() {
    return count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE");
  }

  // Two requests at once; their "<status> <message>" replies, sorted.
  std::multiset<std::string> race(const std::string& a, const std::string& b, const std::string& body = "{}") {
    // Both requests carry the same body and run under the current token, so token must not change
    // until the joins are done. Each thread fills its own reply.
    Reply ra, rb;
    std::thread t1([&] { ra = call("POST", a, body); });
    std::thread t2([&] { rb = call("POST", b, body); });
    t1.join();
    t2.join();
    auto show = [](const Reply& r) { return r.status == 200 ? std::string("200") : refusal(r); };
    return {show(ra), show(rb)};
  }

  int64_t service(const std::string& name, db::Value price = 50.0) {
    return id(
        "INSERT INTO \"service\" (\"serviceTxt\", \"serviceDirectSalePrice\", \"serviceIsDeleted\") "
        "VALUES (?, ?, FALSE) RETURNING \"serviceId\"",
        {name, price});
  }
  int64_t component(int64_t serviceID, const std::string& name) {
    // The component takes numeric results, which suits the numeric bounds that rule() adds.
    return id(
        "INSERT INTO \"serviceResultComponent\" (\"serviceId\", \"serviceResultComponentTxt\", "
        "\"serviceResultComponentResultType\", \"serviceResultComponentIsDeleted\") VALUES (?, ?, 'Numeric', "
        "FALSE) RETURNING \"serviceResultComponentId\"",
        {serviceID, name});
  }
  void rule(int64_t componentID, double from, double to) {
    // The key is returned but dropped. Calling this twice for one component adds a second range
    // and leaves the first in place.
    id("INSERT INTO \"serviceResultComponentRule\" (\"serviceResultComponentId\", "
       "\"serviceResultComponentRuleNormalFrom\", \"serviceResultComponentRuleNormalTo\", "
       "\"serviceResultComponentRuleIsDeleted\") VALUES (?, ?, ?, FALSE) RETURNING \"serviceResultComponentRuleId\"",
       {componentID, from, to});
  }

  // Filled in by SetUp(); the ids are 0 before that.
  int64_t warehouse = 0, episode = 0;
  std::string pharmacist, labDesk;
  std::vector<int64_t> lineIDs;
};

}  // namespace qorvan::testsupport

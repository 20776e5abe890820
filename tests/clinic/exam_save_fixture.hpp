/*
 * Prepares a clinic in which saving an exam as done has real stock to consume, and gives the tests
 * short ways to save and look at the result. Set-up links doctor, department, store, item and
 * service phase, so that one completed phase uses 20 of the 100 units on hand. Tests then make a
 * booking, send the save through the router, and read bookings, exams and stock back from the
 * database rather than from the reply. The ids that set-up stores are shared by the helpers, so
 * these work only after it has run.
 */
#pragma once
// Exam saves on a signed-in clinic: the booking fixture's doctor, patient
// and bookings, and a phased service whose first phase uses two packs of
// gauze from the doctor's department store (100 base units on hand).
#include <nlohmann/json.hpp>

#include <string>

#include "reception/server/bookings_fixture.hpp"
#include "stock/inventory_movement.hpp"

namespace qorvan::testsupport {

class ExamSaveHttp : public BookingsHttp {
 protected:
  void SetUp() override {
    // Must run first: the router, item, department and doctor used below come from the base
    // fixtures.
    BookingsHttp::SetUp();
    // The exam screens belong to the hospital activity; the owner uses them.
    token = signInThrough(*router, inst, "owner", "owner-pw-1");
    auto a = call("PUT", "/api/v1/install/system-activity", R"({"systemActivity":"hospital"})");
    ASSERT_EQ(a.status, 200) << a.res.body;
    ASSERT_EQ(get("/api/v1/warehouses").status, 200);
    stock::ensureInventoryMovementSchema(inst.ctx(), inst.db());
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Clinic store') RETURNING \"warehouseId\"");
    // The store is reached in two steps, doctor to department and department to default warehouse,
    // so both updates are needed.
    exec("UPDATE \"department\" SET \"departmentDefaultWarehouseId\" = ? WHERE \"departmentId\" = ?",
         {warehouse, dept[0]});
    exec("UPDATE \"account\" SET \"accountDepartmentId\" = ? WHERE \"accountId\" = ?", {dept[0], doctor});
    // One pack is 10 base units; the phase below asks for 2 packs, hence 20 units per issue.
    const int64_t pack =
        id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\") "
           "VALUES (?, ?, 10) RETURNING \"itemUnitId\"",
           {item, box});
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") "
        "VALUES (?, ?, 100)",
        {item, warehouse});
    laser = phasedService("LZ", {50});
    // The id of the single phase just created, read through the helper for one-number queries.
    phase = count("SELECT \"servicePhaseId\" FROM \"servicePhase\" WHERE \"serviceId\" = ?", {laser});
    id("INSERT INTO \"servicePhaseMaterial\" (\"servicePhaseId\", \"servicePhaseMaterialItemId\", "
       "\"servicePhaseMaterialItemUnitId\", \"servicePhaseMaterialQty\") VALUES (?, ?, ?, 2) "
       "RETURNING \"servicePhaseMaterialId\"",
       {phase, item, pack});
  }

  // A booking whose laser line has its phase completed, materials not issued.
  int64_t phasedBooking(const std::string& status = "Waiting") {
    const int64_t b = booking({.status = status});
    const int64_t l = line({.booking = b, .service = laser, .primary = true});
    // The progress row is written directly, not through the desk, so no stock movement goes with
    // it.
    exec(
        "INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
        "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\") VALUES (?, ?, TRUE)",
        {l, phase});
    return b;
  }
  int64_t movements() {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = 'BookingServicePhase'");
  }
  double onHand() {
    // Summed over all warehouses; the cast lets the text helper carry a decimal number.
    return std::stod(
        text("SELECT CAST(SUM(\"itemWarehouseQuantity\") AS VARCHAR(40)) FROM \"itemWarehouse\" "
             "WHERE \"itemWarehouseItemId\" = ?",
             {item}));
  }

  Reply save(const nlohmann::json& body) { return send("POST", "/api/v1/clinical-exams", body); }
  // Saves; the reply, expected 200.
  nlohmann::json saved(const nlohmann::json& body) {
    auto r = save(body);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  std::string bookingStatus(int64_t b) {
    return text("SELECT \"receptionBookingStatus\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ?", {b});
  }
  int64_t exams(int64_t b) {
    // IS DISTINCT FROM TRUE also counts rows whose deleted flag is NULL.
    return count(
        "SELECT COUNT(*) FROM \"clinicalExam\" WHERE \"clinicalExamReceptionBookingId\" = ? AND "
        "\"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE",
        {b});
  }
  Reply moveBooking(int64_t b, const std::string& status) {
    return send("POST", "/api/v1/reception-bookings/" + std::to_string(b) + "/status", {{"status", status}});
  }

  int64_t warehouse = 0, laser = 0, phase = 0;
};

}  // namespace qorvan::testsupport

/*
 * Extends the dining HTTP fixture with the operations, notification and invoice schemas, and with
 * helpers that return the id of the row they create. Tables, reservations, checks and tasks are
 * inserted straight into the database, past the routes, while openVisit goes through POST
 * /dining-visits. Ids chain the helpers: a table's id leads to a visit or a reservation, a visit's
 * id to a check, and both visit and check ids to a task. The status readers take those ids back
 * and query the stored row, so a test can compare the database with a reply.
 */
#pragma once
// The floor staff's routes on two branches: tables written directly with
// the flags a case needs, times placed on the database's clock, and the
// checks, kitchen tasks and reservations the routes read.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "dining_fixture.hpp"
#include "pos/restaurant_ops/ops_notifications.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::testsupport {

class FloorHttp : public DiningHttp {
 public:
  // The base runs first because the schema calls and user() work on the instance and branch it
  // prepares.
  void SetUp() override {
    DiningHttp::SetUp();
    restaurant::ensureRestaurantOpsSchema(inst.ctx(), inst.db());
    restaurant::ensureOpsNotificationSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    // The floor's chief may also force a visit's end.
    chief = user("floor-chief", branch, {"restaurant.floor", "ops.settings"}, &chiefID);
  }

  struct TableSpec {
    std::string name;
    std::optional<int64_t> branch;  // the waiter's branch when not given
    bool reservable = true;
    db::Value active, seats, minGuests, maxGuests, floorRef, sortOrder, legacyFloor, number;
  };
  // The insert names all eleven columns, so a field left unset in the spec is still bound
  // explicitly and a column default does not step in for it.
  int64_t tableRow(const TableSpec& t) {
    return id(
        "INSERT INTO \"diningTable\" (\"diningTableTxt\", \"diningTableBranchId\", \"diningTableIsReservable\", "
        "\"diningTableIsActive\", \"diningTableSeats\", \"diningTableMinGuests\", \"diningTableMaxGuests\", "
        "\"diningTableFloorRefId\", \"diningTableSortOrder\", \"diningTableFloor\", \"diningTableNumber\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING \"diningTableId\"",
        {t.name, t.branch.value_or(branch), t.reservable, t.active, t.seats, t.minGuests, t.maxGuests, t.floorRef,
         t.sortOrder, t.legacyFloor, t.number});
  }
  int64_t plainTable(const std::string& name) { return tableRow(TableSpec{.name = name}); }

  // The database's clock moved by seconds, as "YYYY-MM-DD HH:MM:SS".
  std::string dbTime(int64_t seconds) {
    // The cast text may carry a fraction and a zone after the seconds; the first 19 characters are
    // exactly the date (10), a space and the time (8).
    return text("SELECT CAST(DATEADD(? SECOND TO CURRENT_TIMESTAMP(0)) AS VARCHAR(30)) FROM RDB$DATABASE", {seconds})
        .substr(0, 19);
  }

  // A reservation row placed directly, starting seconds from the database's now.
  int64_t reservationRow(int64_t tableID, int64_t startIn, const std::string& status = "Pending",
                         std::optional<int64_t> branchID = {}, const std::string& contact = "Guest",
                         int64_t lengthSeconds = 7200, db::Value visit = {}) {
    // Both ends are offsets from the same clock reading, and startIn may be negative: -3600 with
    // the default length ends at +3600, a reservation that is running now. An empty status binds a
    // default db::Value instead of an empty string. The party is fixed at 2.
    return id(
        "INSERT INTO \"diningTableReservation\" (\"diningTableReservationBranchId\", "
        "\"diningTableReservationDiningTableId\", \"diningTableReservationContactName\", "
        "\"diningTableReservationStartAt\", \"diningTableReservationEndAt\", \"diningTableReservationStatus\", "
        "\"diningTableReservationVisitId\", \"diningTableReservationGuests\") VALUES (?, ?, ?, "
        "DATEADD(? SECOND TO CURRENT_TIMESTAMP(0)), DATEADD(? SECOND TO CURRENT_TIMESTAMP(0)), ?, ?, 2) "
        "RETURNING \"diningTableReservationId\"",
        {branchID.value_or(branch), tableID, contact, startIn, startIn + lengthSeconds,
         status.empty() ? db::Value() : db::Value(status), visit});
  }
  std::string reservationStatus(int64_t id) {
    return text(
        "SELECT \"diningTableReservationStatus\" FROM \"diningTableReservation\" "
        "WHERE \"diningTableReservationId\" = ?",
        {id});
  }

  // A point-of-sale order attached to the visit.
  int64_t checkRow(int64_t visit, const std::string& kitchen, const std::string& fulfillment = "DineIn",
                   bool awaitingPay = false, db::Value invoice = {}, db::Value table = {}) {
    // The check takes the fixture's own branch whatever the visit's branch is, and its number is 1
    // on every row, so tell checks apart by id.
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderVisitId\", "
        "\"posActiveOrderKitchenStatus\", \"posActiveOrderFulfillment\", \"posActiveOrderAwaitingPay\", "
        "\"posActiveOrderSalesInvoiceId\", \"posActiveOrderDiningTableId\", \"posActiveOrderCheckNo\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 1) RETURNING \"posActiveOrderId\"",
        {branch, visit, kitchen, fulfillment, awaitingPay, invoice, table});
  }
  int64_t taskRow(int64_t visit, int64_t order, const std::string& status, bool overMax = false) {
    // The task is stamped as sent 600 seconds, ten minutes, before the database's now.
    return id(
        "INSERT INTO \"productionTask\" (\"productionTaskVisitId\", \"productionTaskActiveOrderId\", "
        "\"productionTaskStatus\", \"productionTaskIsOverMax\", \"productionTaskSentAt\") "
        "VALUES (?, ?, ?, ?, DATEADD(-600 SECOND TO CURRENT_TIMESTAMP)) RETURNING \"productionTaskId\"",
        {visit, order, status, overMax});
  }
  int64_t openVisit(int64_t tableID, int64_t guests = 2, const std::string& tok = "") {
    auto r = post("/dining-visits", {{"diningTableId", tableID}, {"guests", guests}}, tok);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  std::string visitStatus(int64_t visit) {
    return text("SELECT \"diningTableVisitStatus\" FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ?", {visit});
  }
  // path("dining-visits", 7, "close") gives "/dining-visits/7/close"; with no last part there is
  // no trailing slash.
  static std::string path(const std::string& area, int64_t id, const std::string& what = "") {
    return "/" + area + "/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
  }

  std::string chief;
  int64_t chiefID = 0;
};

}  // namespace qorvan::testsupport

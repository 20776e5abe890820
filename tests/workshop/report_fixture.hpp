/*
 * Test fixture that puts one set of users, two branches and one device in place, then gives tests
 * two kinds of helper: some write rows by SQL, others read a report back over HTTP. SetUp has to
 * finish first, because the row writers use the branch, the device and the tables it leaves ready.
 * Writers return the new row id, and tests chain those ids from request to ticket to line. Readers
 * return the status and JSON body, the items alone, or one column of ids to compare with the ids
 * written.
 */
#pragma once
// The workshop reports through the real router: readers with and without
// cost view (one of them without a branch), and rows of every workshop
// table written straight into the database after a first report brought the
// tables up.
#include <string>
#include <vector>

#include "workshop_fixture.hpp"

namespace qorvan::testsupport {

class WorkshopReports : public WorkshopHttp {
 protected:
  void SetUp() override {
    WorkshopHttp::SetUp();
    // Two branches: a user without one keeps none (a sole branch is given).
    other = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Second') RETURNING \"branchId\"");
    reader = user("reader", branch, {"maintenance.reports.read", "maintenance.cost.view"});
    plain = user("plain", branch, {"maintenance.reports.read"});
    roaming = user("roaming", 0, {"maintenance.reports.read", "maintenance.cost.view"});
    // This first report has to come before the tests write rows directly, since it is what brings
    // the tables up. The fatal assertion leaves SetUp at once if the eight rows are not there.
    ASSERT_EQ(report(reader, "executive-summary").size(), 8u);
    dev = create(device("REP-1"));
  }

  struct Answer {
    int status = 0;
    nlohmann::json body;
  };
  // An empty body becomes a null JSON value instead of being parsed, so a bare error reply can
  // still be checked by its status.
  Answer get(const std::string& who, const std::string& slug, const std::string& query = "") {
    auto r = as(who, "GET", "/maintenance/reports/" + slug + query);
    return {r.status, r.res.body.empty() ? nlohmann::json() : r.json()};
  }
  // The items of a 200 reply.
  nlohmann::json report(const std::string& who, const std::string& slug, const std::string& query = "") {
    // A status other than 200 is recorded as a failure but does not stop the test; the empty array
    // then lets the caller's own comparison run.
    const Answer a = get(who, slug, query);
    EXPECT_EQ(a.status, 200) << slug << query << " " << a.body.dump();
    return a.status == 200 ? a.body["items"] : nlohmann::json::array();
  }
  // A row without the key gives -1, so a wrong key shows up as a mismatch instead of a shorter
  // list.
  static std::vector<int64_t> column(const nlohmann::json& items, const char* key) {
    std::vector<int64_t> out;
    for (const auto& row : items) out.push_back(row.value(key, int64_t{-1}));
    return out;
  }

  // A request of the branch (0: this fixture's) received at the local time
  // ("" leaves it NULL).
  int64_t requestAt(const std::string& status, const std::string& receivedAt = "", int64_t branchID = 0,
                    const std::string& receipt = "") {
    // The counter goes up before use, so the first request gets 1001 and, with no receipt given,
    // the receipt number MR-1001. The row is created first and then updated with its time, branch
    // and receipt.
    const int64_t r = request(dev, status, ++seq);
    exec(
        "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestReceivedAt\" = CAST(NULLIF(CAST(? AS VARCHAR(40)), '') "
        "AS TIMESTAMP), "
        "\"maintenanceRequestBranchId\" = ?, \"maintenanceRequestReceiptNo\" = ? WHERE \"maintenanceRequestId\" = ?",
        {receivedAt, branchID > 0 ? branchID : branch, receipt.empty() ? "MR-" + std::to_string(seq) : receipt, r});
    return r;
  }
  // The row id is appended last because its placeholder follows those in the assignments; params
  // must therefore be in the order of the assignments. The key column is taken to be the table
  // name plus "Id".
  void set(const std::string& table, const std::string& assignments, int64_t rowID, std::vector<db::Value> params = {}) {
    params.emplace_back(rowID);
    exec("UPDATE \"" + table + "\" SET " + assignments + " WHERE \"" + table + "Id\" = ?", params);
  }
  // A technician of 0 is stored as NULL, which gives a ticket with nobody assigned.
  int64_t ticket(int64_t requestID, const std::string& status = "InWork", int64_t technician = 0) {
    return id(
        "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
        "\"maintenanceTicketStatus\", \"maintenanceTicketTechnicianUserId\") VALUES (?, ?, ?) RETURNING "
        "\"maintenanceTicketId\"",
        {requestID, status, technician > 0 ? db::Value(technician) : db::Value()});
  }
  int64_t item(const std::string& code, const std::string& txt) {
    return id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (?, ?) RETURNING \"itemId\"", {code, txt});
  }
  // Quantities and prices as decimal texts.
  int64_t material(int64_t ticketID, int64_t itemID, const std::string& qty, const std::string& price,
                   const std::string& discount = "0") {
    // Casting from text keeps the decimals exact. The unit cost is fixed at 1, which the line
    // report tests expect back.
    return id(
        "INSERT INTO \"maintenanceTicketMaterialLine\" (\"maintenanceTicketMaterialLineMaintenanceTicketId\", "
        "\"maintenanceTicketMaterialLineItemId\", \"maintenanceTicketMaterialLineQty\", "
        "\"maintenanceTicketMaterialLineUnitPrice\", \"maintenanceTicketMaterialLineDiscountAmount\", "
        "\"maintenanceTicketMaterialLineUnitCost\") VALUES (?, ?, CAST(? AS DECIMAL(18,6)), CAST(? AS "
        "DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), 1) RETURNING \"maintenanceTicketMaterialLineId\"",
        {ticketID, itemID, qty, price, discount});
  }
  int64_t charge(int64_t ticketID, const std::string& qty, const std::string& price, const std::string& discount = "0",
                 const std::string& txt = "Labour") {
    return id(
        "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
        "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineTxt\", "
        "\"maintenanceTicketChargeLineQty\", \"maintenanceTicketChargeLineUnitPrice\", "
        "\"maintenanceTicketChargeLineDiscountAmount\") VALUES (?, 'Labor', ?, CAST(? AS DECIMAL(18,6)), CAST(? "
        "AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6))) RETURNING \"maintenanceTicketChargeLineId\"",
        {ticketID, txt, qty, price, discount});
  }
  // A user row for technician labels, with its employee party when given.
  int64_t technician(const std::string& name, int64_t employee = 0) {
    return id(
        "INSERT INTO \"user\" (\"userName\", \"userPassword\", \"userEmployeeAccountId\") VALUES (?, 'x', ?) "
        "RETURNING \"userId\"",
        {name, employee > 0 ? db::Value(employee) : db::Value()});
  }
  // The type decides whether the account serves as an employee in technician labels: the ticket
  // test passes 5 to get one that does not.
  int64_t employee(const std::string& code, const std::string& name, int type = 0) {
    return id(
        "INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\") VALUES (?, ?, ?) RETURNING "
        "\"accountId\"",
        {code, name, type});
  }

  std::string reader, plain, roaming;
  int64_t dev = 0, other = 0, seq = 1000;
};

}  // namespace qorvan::testsupport

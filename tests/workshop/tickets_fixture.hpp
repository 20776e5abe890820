/*
 * Builds on the plain workshop set-up so that a test starts with a signed-in coordinator, one
 * technician and one device. Some helpers act through the router as a signed-in user, and so run
 * the same checks as a client's call; others read or write rows by SQL to look at a state or to
 * force one. A ticket's usual path is a received request, its dispatch to a technician, then the
 * start of work, and the later helpers take the ids that the earlier ones return.
 */
#pragma once
// Work tickets on the workshop installation: a coordinator, technicians with
// their employee parties and tokens, a device and requests to dispatch.
#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "workshop_fixture.hpp"

namespace qorvan::testsupport {

class WorkshopTickets : public WorkshopHttp {
 protected:
  // An inactive user is never signed in, so its tok stays empty and only its id is of use.
  struct Tech {
    int64_t id = 0;
    std::string tok;
  };

  // The base set-up comes first: the users, the technician and the device are all made on its
  // installation and branch.
  void SetUp() override {
    WorkshopHttp::SetUp();
    coord = user("coord", branch,
                 {"maintenance.dispatch.assign", "maintenance.ticket.view", "maintenance.ticket.work",
                  "maintenance.ticket.submit", "maintenance.ticket.returnUnrepaired", "maintenance.price.edit",
                  "maintenance.cost.view", "maintenance.invoice.approve", "maintenance.request.print",
                  "maintenance.request.create"});
    // Holds no maintenance.ticket.view, which the list test relies on to see the narrow scope of a
    // plain technician.
    ali = tech("ali", "EMP-1", "Ali", branch,
               {"maintenance.ticket.work", "maintenance.ticket.submit", "maintenance.ticket.returnUnrepaired"});
    dev = create(device("TK1"));
  }

  // A user of the branch with an employee party of the code and name (no
  // party when both are null) and a profile of the tokens; signed in when
  // active.
  Tech tech(const std::string& name, const char* code, const char* txt, int64_t branchID,
            const std::vector<std::string>& tokens, bool active = true) {
    // Each user gets a profile of its own, so the tokens of one technician never reach another.
    const int64_t profile =
        id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) RETURNING "
           "\"userPermissionId\"",
           {name + " bench"});
    if (!tokens.empty())
      auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), profile, tokens, std::nullopt);
    NewUser u{.username = name,
              .password = name + "-pw-1",
              .active = active,
              .roleID = addEveryMenuRole(inst, name + " role"),
              .permissionID = profile};
    if (branchID > 0) u.branchID = branchID;
    // One of the two is enough for a party; the other is bound as an empty value. A code of " " is
    // stored as it is, which lets a test make a party with a blank name.
    if (code || txt)
      u.employeeID =
          id("INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\") VALUES (?, ?, 0) "
             "RETURNING \"accountId\"",
             {code ? db::Value(std::string(code)) : db::Value(), txt ? db::Value(std::string(txt)) : db::Value()});
    Tech t;
    t.id = inst.addUser(u);
    // The password must be the one built for NewUser above, and the user must already be stored.
    if (active) t.tok = signInThrough(*router, inst, name, name + "-pw-1");
    return t;
  }

  // The action comes without its slash: req(5, "dispatch") gives /maintenance-requests/5/dispatch
  // and req(5) ends at the id.
  static std::string req(int64_t id, const std::string& what = "") {
    return "/maintenance-requests/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
  }
  static std::string tk(int64_t id, const std::string& what = "") {
    return "/maintenance-tickets/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
  }

  // Dispatches the request to the technician; the ticket id.
  int64_t dispatch(int64_t requestID, int64_t techID) {
    // EXPECT and not ASSERT, because ASSERT cannot leave a function that returns a value. After a
    // refusal the helper goes on, and a reply object without the id gives 0.
    auto r = as(coord, "POST", req(requestID, "dispatch"), {{"technicianUserId", techID}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("maintenanceTicketId", int64_t{0});
  }
  // A received request dispatched to ali and started; the ticket id.
  int64_t inWork(int64_t seq) {
    // The tests pass a different seq for each request they make of the one device.
    const int64_t t = dispatch(request(dev, "Received", seq), ali.id);
    auto r = as(ali.tok, "POST", tk(t, "start-work"));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return t;
  }
  std::string ticketStatus(int64_t t) {
    return text("SELECT \"maintenanceTicketStatus\" FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ?", {t});
  }
  std::string requestStatus(int64_t r) {
    return text("SELECT \"maintenanceRequestStatus\" FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?",
                {r});
  }
  int64_t requestOf(int64_t t) {
    // count reads any single integer, here a column's value and not a number of rows.
    return count(
        "SELECT \"maintenanceTicketMaintenanceRequestId\" FROM \"maintenanceTicket\" WHERE "
        "\"maintenanceTicketId\" = ?",
        {t});
  }
  // A live material line written directly, as the materials side keeps it.
  int64_t material(int64_t ticket, int64_t item, double qty, double qtyBase, double price, double discount,
                   int64_t techID, int64_t warehouse = 1, double unitCost = 0) {
    // Writes the line alone and leaves the technician's stock as it was. An item or warehouse of 0
    // becomes an empty value, but a techID of 0 is stored as 0, which the return test uses for a
    // line that names no technician.
    return id(
        "INSERT INTO \"maintenanceTicketMaterialLine\" (\"maintenanceTicketMaterialLineMaintenanceTicketId\", "
        "\"maintenanceTicketMaterialLineItemId\", \"maintenanceTicketMaterialLineQty\", "
        "\"maintenanceTicketMaterialLineQtyBase\", \"maintenanceTicketMaterialLineUnitPrice\", "
        "\"maintenanceTicketMaterialLineDiscountAmount\", \"maintenanceTicketMaterialLineTechnicianUserId\", "
        "\"maintenanceTicketMaterialLineCostWarehouseId\", \"maintenanceTicketMaterialLineUnitCost\") VALUES (?, ?, "
        "?, ?, ?, ?, ?, ?, ?) RETURNING \"maintenanceTicketMaterialLineId\"",
        {ticket, item > 0 ? db::Value(item) : db::Value(), core::Decimal::from_double(qty),
         core::Decimal::from_double(qtyBase), core::Decimal::from_double(price), core::Decimal::from_double(discount),
         techID, warehouse > 0 ? db::Value(warehouse) : db::Value(), core::Decimal::from_double(unitCost)});
  }

  std::string coord;
  Tech ali;
  int64_t dev = 0;
};

}  // namespace qorvan::testsupport

// Material requests through the real router: creation and its warehouses,
// the changes of a pending request, its Draft stock transfer, the preview,
// the list, and what holds when they race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "materials_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Each test starts with one part, BOLT, of which 10 lie in the supply warehouse, and one repair in
// progress whose ticket belongs to Tariq. The helpers build a body, send it and read a request
// back.
class MaterialRequests : public testsupport::WorkshopMaterials {
 protected:
  // The base runs first because the warehouse and the technician used here come from it. part()
  // and repair() write the unit and ticket ids through the pointers. The number 15 reappears in
  // the receipt number "R-15".
  void SetUp() override {
    WorkshopMaterials::SetUp();
    bolt = part("BOLT", 5, &boltUnit);
    stockOf(bolt, supply, 10);
    repairID = repair("InRepair", 15, tariq.id, "InWork", &ticket);
  }
  // The extra keys are merged last, so a case can add a key such as warehouseId or replace one of
  // the two set here.
  json body(int64_t repairID_, const json& lines, const json& more = json::object()) {
    json b = {{"maintenanceRequestId", repairID_}, {"lines", lines}};
    b.update(more);
    return b;
  }
  // Returns the raw answer, for refusals and for calls whose status matters; ask() is used where
  // the new id is needed.
  testsupport::Reply create(const std::string& tok, const json& b) {
    return as(tok, "POST", "/maintenance-material-requests", b);
  }
  // Reads with the approver's session, whoever made the request, and does not check the status: a
  // failed read shows up in the comparisons that follow.
  json detail(int64_t id) { return as(approverAny, "GET", mr(id)).json(); }
  int64_t bolt = 0, boltUnit = 0, repairID = 0, ticket = 0;
};

// First come the refusals, none of which may store a request, then what an accepted request fills
// in by itself, how units are converted for the stock check and who holds the parts.
TEST_F(MaterialRequests, CreationChecksTheRequestTicketBranchAndStock) {
  const int64_t branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // Has the create right but sits in another branch, so its refusal comes from the branch and not
  // from a missing right.
  const std::string north = user("northtech", branch2, {"maintenance.materialRequest.create"});
  const std::string roaming = user("roaming", 0, {"maintenance.materialRequest.create"});
  const int64_t received = repair("Received", 16, tariq.id);
  // Receives the ticket of a second repair, which then serves as a valid ticket that does not
  // belong to the request in the body.
  int64_t otherTicket = 0;
  repair("InRepair", 17, tariq.id, "InWork", &otherTicket);
  // Each body departs from a valid one in a single point. An empty list and a line without an item
  // get different codes. 10.000001 against a stock of 10 shows that even a millionth too much is
  // refused.
  struct Case {
    const char* name;
    std::string tok;
    json body;
    std::string want;
  } cases[] = {
      {"only line without item", tariq.tok, body(repairID, json::array({line(0, 1)})), "400 invalidAmount"},
      {"no lines", tariq.tok, body(repairID, json::array()), "400 materialLinesRequired"},
      {"no repair request", tariq.tok, body(0, json::array({line(bolt, 1)})), "400 requestRequired"},
      {"repair request received", tariq.tok, body(received, json::array({line(bolt, 1)})),
       "400 materialRequestNotAllowed"},
      {"ticket of another request", tariq.tok,
       body(repairID, json::array({line(bolt, 1)}), {{"maintenanceTicketId", otherTicket}}),
       "400 materialRequestTicketMismatch"},
      {"another branch's session", north, body(repairID, json::array({line(bolt, 1)})), "403 forbiddenOperation"},
      {"technician warehouse is the supply", tariq.tok,
       body(repairID, json::array({line(bolt, 1)}), {{"warehouseId", supply}}), "400 warehousesMustDiffer"},
      {"body warehouse deleted", tariq.tok, body(repairID, json::array({line(bolt, 1)}), {{"warehouseId", 999}}),
       "400 technicianWarehouseRequired"},
      {"above the stock", tariq.tok, body(repairID, json::array({line(bolt, 10.000001)})), "400 insufficientStock"},
      {"wrong shape", tariq.tok, json{{"maintenanceRequestId", "x"}}, "400 dataError"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(create(c.tok, c.body)), c.want) << c.name;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceMaterialRequest\""), 0);

  // Lower case on purpose: the status must be compared without regard to case, or the next request
  // would be refused.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'inrepair' WHERE \"maintenanceRequestId\" = ?",
       {repairID});
  // Each line alone is within the stock of 10.
  const int64_t a = ask(tariq.tok, repairID, {line(bolt, 6), line(bolt, 6)}, {{"notes", "  fan  "}});
  // The body named neither ticket nor warehouses. They were found from the repair, its technician
  // and the branch; the notes lost their outer blanks and the revision starts at 0.
  const json d = detail(a);
  EXPECT_EQ(d["materialRequest"]["status"], "Pending");
  EXPECT_EQ(d["materialRequest"]["warehouseId"], van);
  EXPECT_EQ(d["materialRequest"]["supplyWarehouseId"], supply);
  EXPECT_EQ(d["materialRequest"]["maintenanceTicketId"], ticket);
  EXPECT_EQ(d["materialRequest"]["technicianTxt"], "EMP-9 \u2014 Tariq");
  EXPECT_EQ(d["materialRequest"]["notes"], "fan");
  EXPECT_EQ(d["materialRequest"]["revision"], 0);
  ASSERT_EQ(d["lines"].size(), 2u);
  // The line was sent without a unit, so it took the part's own unit, "pcs".
  EXPECT_EQ(d["lines"][0]["unitId"], boltUnit);
  EXPECT_EQ(d["lines"][0]["unitTxt"], "pcs");
  // A session without a branch asks in any branch.
  EXPECT_EQ(create(roaming, body(repairID, json::array({line(bolt, 1)}), {{"warehouseId", van}})).status, 200);

  // 0.5 of a box of 12 is checked as 6 and kept as 0.5.
  const int64_t box = itemUnit(bolt, boxUnit, 12, false, 50);
  // Half a box is 0.5 x 12 = 6 pieces, a millionth more than the 5.999999 now on hand, so the
  // request is refused. At exactly 6 it passes.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 5.999999 WHERE \"itemWarehouseItemId\" = ?", {bolt});
  EXPECT_EQ(refusal(create(tariq.tok, body(repairID, json::array({line(bolt, 0.5, box)})))), "400 insufficientStock");
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 6 WHERE \"itemWarehouseItemId\" = ?", {bolt});
  const int64_t halfBox = ask(tariq.tok, repairID, json::array({line(bolt, 0.5, box)}));
  // The conversion serves the check alone; the stored line keeps the quantity and the unit that
  // were asked for.
  EXPECT_EQ(detail(halfBox)["lines"][0]["qty"], 0.5);
  EXPECT_EQ(detail(halfBox)["lines"][0]["unitId"], box);

  // A ticket without technician: the asking user holds the parts.
  int64_t bare = 0;
  // Technician 0 leaves the ticket without one. "Submitted" is also a repair status in which
  // material may be requested.
  const int64_t noTech = repair("Submitted", 18, 0, "InWork", &bare);
  const int64_t own = ask(tariq.tok, noTech, json::array({line(bolt, 1)}));
  EXPECT_EQ(detail(own)["materialRequest"]["technicianUserId"], tariq.id);
  EXPECT_EQ(detail(own)["materialRequest"]["warehouseId"], van);
}

// Covers the three lookups: the supply warehouse from body, setting or branch, the technician's
// own warehouse, and the defaults for a new request. The blocks change shared rows, so their order
// matters.
TEST_F(MaterialRequests, WarehousesResolveByTheirRules) {
  const int64_t branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  const std::string roaming = user("roaming", 0, {"maintenance.materialRequest.create"});
  // Belongs to the right branch but is inactive, so it is refused when the body names it and yet
  // accepted when it comes from the setting.
  const int64_t closed = warehouse("Closed", branch, false);
  const int64_t northStore = warehouse("North store", branch2);
  // Branch 0 makes it a warehouse of no particular branch, which may supply any of them.
  const int64_t shared = warehouse("Shared", 0);
  // With stock in both warehouses, neither can be refused for short stock in place of the rule
  // under test.
  stockOf(bolt, shared, 10);
  stockOf(bolt, closed, 10);
  const auto supplyOf = [&](int64_t mrID) {
    return detail(mrID)["materialRequest"]["supplyWarehouseId"].get<int64_t>();
  };
  EXPECT_EQ(supplyOf(ask(tariq.tok, repairID, json::array({line(bolt, 1)}))), supply)
      << "the branch's lowest live warehouse";
  // Live, but of the other branch: naming it in the body gets the same refusal as the inactive
  // one.
  EXPECT_EQ(refusal(create(tariq.tok, body(repairID, json::array({line(bolt, 1)}), {{"supplyWarehouseId", northStore}}))),
            "400 warehouseRequired");
  EXPECT_EQ(refusal(create(tariq.tok, body(repairID, json::array({line(bolt, 1)}), {{"supplyWarehouseId", closed}}))),
            "400 warehouseRequired");
  EXPECT_EQ(supplyOf(ask(tariq.tok, repairID, json::array({line(bolt, 1)}), {{"supplyWarehouseId", shared}})), shared);
  // The setting is taken as it stands, an inactive warehouse included.
  setting("maintenance.repair.defaultCostWarehouseId", std::to_string(closed));
  // The setting goes before the branch's lowest warehouse, which was the supply in the first
  // check.
  EXPECT_EQ(supplyOf(ask(tariq.tok, repairID, json::array({line(bolt, 1)}))), closed);
  // A branch without any warehouse has no supply.
  const int64_t northRepair = repair("InRepair", 30, tariq.id);
  // Moves the repair to the second branch, whose only warehouse is then deleted, so there is
  // nothing to fall back on.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestBranchId\" = ? WHERE \"maintenanceRequestId\" = ?",
       {branch2, northRepair});
  exec("UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = ?", {northStore});
  // The user has no branch and the body names the receiving warehouse, which leaves the missing
  // supply as the reason for the refusal.
  EXPECT_EQ(refusal(create(roaming, body(northRepair, json::array({line(bolt, 1)}), {{"warehouseId", shared}}))),
            "400 warehouseRequired");

  // On-hand 5 covers 5, not a millionth less.
  const int64_t nut = part("NUT");
  stockOf(nut, supply, 5);
  // Removes the setting made above. Otherwise the supply would still be the closed warehouse,
  // which holds no nuts.
  exec("DELETE FROM \"posBranchSetting\"");
  EXPECT_EQ(create(tariq.tok, body(repairID, json::array({line(nut, 5)}))).status, 200);
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 4.999999 WHERE \"itemWarehouseItemId\" = ?", {nut});
  EXPECT_EQ(refusal(create(tariq.tok, body(repairID, json::array({line(nut, 5)})))), "400 insufficientStock");

  // The technician's own warehouse: stored, else the lowest kept one.
  const auto keeper = tech("keeper", "EMP-10", "Kamal", branch, {"maintenance.materialRequest.create"});
  // count() is used here to read a single number. Warehouses name their keeper by this party
  // account, not by the user id.
  const int64_t party = count("SELECT \"userEmployeeAccountId\" FROM \"user\" WHERE \"userId\" = ?", {keeper.id});
  const int64_t w12 = warehouse("Keeper A", branch), w9 = warehouse("Keeper B", branch);
  // Both warehouses get the same keeper, so the route has to choose between them.
  exec("UPDATE \"warehouse\" SET \"warehouseKeeperAccountID\" = ? WHERE \"warehouseId\" IN (?, ?)", {party, w12, w9});
  const auto techWarehouse = [&](int64_t user) {
    return as(approverAny, "GET", "/maintenance/technician-warehouse?technicianUserId=" + std::to_string(user));
  };
  // Takes the lower id by comparison, so the test does not rely on which warehouse was inserted
  // first.
  EXPECT_EQ(techWarehouse(keeper.id).json()["warehouseId"], std::min(w12, w9));
  EXPECT_EQ(techWarehouse(keeper.id).json()["warehouseTxt"], w12 < w9 ? "Keeper A" : "Keeper B");
  // A stored warehouse comes before the kept ones even when it is inactive: the answer is a
  // refusal and not a fall back to Keeper A or B.
  exec("UPDATE \"user\" SET \"userTechnicianWarehouseId\" = ? WHERE \"userId\" = ?", {closed, keeper.id});
  EXPECT_EQ(refusal(techWarehouse(keeper.id)), "400 technicianWarehouseRequired");
  EXPECT_EQ(refusal(as(approverAny, "GET", "/maintenance/technician-warehouse")), "400 invalidId");
  EXPECT_EQ(techWarehouse(tariq.id).json()["warehouseId"], van);

  // The create defaults need exactly one open ticket.
  auto defaults = as(tariq.tok, "GET", "/maintenance/material-request-create-defaults");
  ASSERT_EQ(defaults.status, 200) << defaults.res.body;
  // Tariq has one open ticket at this point, the one from SetUp, so the ticket, its repair and
  // both warehouses can be proposed without asking.
  EXPECT_EQ(defaults.json()["maintenanceTicketId"], ticket);
  EXPECT_EQ(defaults.json()["maintenanceRequestId"], repairID);
  EXPECT_EQ(defaults.json()["requestReceiptNo"], "R-15");
  EXPECT_EQ(defaults.json()["warehouseId"], van);
  EXPECT_EQ(defaults.json()["supplyWarehouseId"], supply);
  EXPECT_EQ(defaults.json()["supplyWarehouseTxt"], "Main store");
  // An Assigned ticket counts as open too. With two of them the route refuses instead of picking
  // one.
  repair("InRepair", 31, tariq.id, "Assigned");
  EXPECT_EQ(refusal(as(tariq.tok, "GET", "/maintenance/material-request-create-defaults")),
            "400 maintenanceMultipleOpenTicketsForMaterialRequest");
}

// Follows one request from Pending to Rejected: who may edit or cancel it, how its Draft transfer
// keeps up with an edit, what binds the approve-only user, and what rejection leaves behind.
TEST_F(MaterialRequests, ChangesKeepTheirRulesAndTheDraftInStep) {
  // Another technician of the same branch with the create right, who may neither edit nor cancel a
  // colleague's request.
  const auto other = tech("other", "EMP-11", "Omar", branch, {"maintenance.materialRequest.create"});
  const int64_t branch2 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // May approve any request, but only in the other branch, and is therefore refused for this one.
  const std::string north = user("northapprover", branch2, {"maintenance.materialRequest.approveAny"});
  const int64_t a = ask(tariq.tok, repairID, json::array({line(bolt, 2)}));
  const json edit = {{"lines", json::array({line(bolt, 3)})}};
  EXPECT_EQ(refusal(as(other.tok, "PUT", mr(a), edit)), "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(other.tok, "POST", mr(a, "cancel"))), "403 materialRequestCancelForbidden");
  EXPECT_EQ(refusal(as(north, "PUT", mr(a), edit)), "403 forbiddenOperation");
  EXPECT_EQ(refusal(as(tariq.tok, "PUT", mr(a), json{{"lines", json::array()}})), "400 materialLinesRequired");
  EXPECT_EQ(refusal(as(tariq.tok, "PUT", mr(a), json{{"lines", json::array({line(bolt, 0)})}})), "400 invalidAmount");
  // Neither 6 nor 5 exceeds the stock of 10, but together they make 11. An edit adds up the lines
  // of one part, whereas a new request with 6 and 6 was accepted above.
  EXPECT_EQ(refusal(as(tariq.tok, "PUT", mr(a), json{{"lines", {line(bolt, 6), line(bolt, 5)}}})),
            "400 insufficientStock");
  // An id that is no number gives 400 with notFound on these routes, not the invalidId of other
  // routes.
  EXPECT_EQ(refusal(as(tariq.tok, "PUT", "/maintenance-material-requests/abc", edit)), "400 notFound");
  // The technician edits his own; the Draft follows with the new revision.
  const int64_t st = transfer(a);
  auto u = as(tariq.tok, "PUT", mr(a), edit);
  ASSERT_EQ(u.status, 200) << u.res.body;
  EXPECT_EQ(u.json()["revision"], 1);
  // The transfer keeps the revision of the request it was built from; equal numbers show that it
  // was brought up to date by the same edit.
  EXPECT_EQ(count("SELECT \"stockTransferMaintenanceMaterialRequestRevision\" FROM \"stockTransfer\" WHERE "
                  "\"stockTransferId\" = ?",
                  {st}),
            1);
  // Sums the live lines only, since lines replaced by an edit may remain flagged as deleted. The
  // old 2 must be gone: 3, not 5.
  EXPECT_EQ(text("SELECT CAST(SUM(\"stockTransferLineQtyBase\") AS VARCHAR(30)) FROM \"stockTransferLine\" WHERE "
                 "\"stockTransferId\" = ? AND \"stockTransferLineIsDeleted\" IS DISTINCT FROM TRUE",
                 {st}),
            "3.000000");
  EXPECT_EQ(detail(a)["lines"].size(), 1u);

  // The approve-only holder keeps to the branch's default warehouse.
  const int64_t seven = warehouse("Seven", branch), eight = warehouse("Eight", branch);
  // Makes Seven the default. Eight is in the same branch and just as live, so only the default
  // rule can tell them apart.
  exec("UPDATE \"branch\" SET \"branchDefaultWarehouseId\" = ? WHERE \"branchId\" = ?", {seven, branch});
  EXPECT_EQ(refusal(as(approveOnly, "PUT", mr(a), json{{"warehouseId", eight}, {"lines", json::array({line(bolt, 1)})}})),
            "403 materialWarehouseForbidden");
  EXPECT_EQ(as(approveOnly, "PUT", mr(a), json{{"warehouseId", seven}, {"lines", json::array({line(bolt, 1)})}}).status,
            200);
  EXPECT_EQ(detail(a)["materialRequest"]["warehouseId"], seven);

  // Reject: the reason first, cut to 222; the Draft goes.
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(a, "reject"), json{{"reason", "   "}})), "400 rejectReasonRequired");
  // Request 987654 does not exist, yet the blank reason is what gets reported: the reason is
  // checked before the request is looked up.
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(987654, "reject"), json{{"reason", " "}})), "400 rejectReasonRequired");
  // Approval by itself is refused even for a pending request and a user with full rights; it goes
  // through the stock transfer.
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(a, "approve"))), "400 materialRequestApproveViaStockTransferOnly");
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(987654, "approve"))), "404 notFound");
  // 300 characters go in and 222 are kept: a long reason is cut, not refused.
  ASSERT_EQ(as(approverAny, "POST", mr(a, "reject"), json{{"reason", std::string(300, 'x')}}).status, 200);
  EXPECT_EQ(detail(a)["materialRequest"]["rejectReason"].get<std::string>().size(), 222u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"stockTransfer\" WHERE \"stockTransferIsDeleted\" IS DISTINCT FROM TRUE AND "
                  "\"stockTransferMaintenanceMaterialRequestId\" = ?",
                  {a}),
            0);
  // The link is cleared with the Draft, so the rejected request does not point at a deleted
  // transfer.
  EXPECT_EQ(mrLink(a), 0);
  // Once rejected, the request refuses edit, cancel and approval with the same code. The edit body
  // is sent along to all three, valid or not needed.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"PUT", mr(a)},
                                                                                     {"POST", mr(a, "cancel")},
                                                                                     {"POST", mr(a, "approve")}})
    EXPECT_EQ(refusal(as(approverAny, method, path, edit)), "400 materialRequestNotPending") << method << path;
  // A fresh pending request, so neither its status nor the transfer-only rule is what answers: the
  // branch is checked before them.
  EXPECT_EQ(refusal(as(north, "POST", mr(ask(tariq.tok, repairID, json::array({line(bolt, 1)})), "approve"))),
            "403 forbiddenOperation");
}

// The time a ticket waited for supply is added when its request is rejected, while a cancelled
// request adds nothing. Both requests are aged alike, so the way they end is the sole difference.
TEST_F(MaterialRequests, SupplyWaitGrowsByRejectionOnly) {
  // Starting at 10 rather than 0 shows that the waiting time is added to the stored value and does
  // not replace it.
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketSupplyWaitMinutes\" = 10 WHERE \"maintenanceTicketId\" = ?",
       {ticket});
  // Sets the request's time 95 minutes back, so the test need not wait.
  const auto aged = [&](int64_t id) {
    exec(
        "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestDateTime\" = DATEADD(-95 MINUTE TO "
        "CURRENT_TIMESTAMP) WHERE \"maintenanceMaterialRequestId\" = ?",
        {id});
  };
  const auto wait = [&] {
    return count(
        "SELECT \"maintenanceTicketSupplyWaitMinutes\" FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ?",
        {ticket});
  };
  const int64_t cancelled = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  aged(cancelled);
  ASSERT_EQ(as(tariq.tok, "POST", mr(cancelled, "cancel")).status, 200);
  EXPECT_EQ(mrStatus(cancelled), "Cancelled");
  EXPECT_EQ(wait(), 10);
  const int64_t rejected = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  aged(rejected);
  ASSERT_EQ(as(approverAny, "POST", mr(rejected, "reject"), json{{"reason", "no"}}).status, 200);
  // 10 stored minutes plus the 95 of the rejected request; the cancelled one would have brought it
  // to 200.
  EXPECT_EQ(wait(), 105);
}

// A request has at most one live transfer. The test checks what is copied into it, when a second
// one is refused or allowed, and from where the approve-only user may give.
TEST_F(MaterialRequests, TransferIsTheDraftOfTheRequest) {
  const int64_t box = itemUnit(bolt, boxUnit, 12, false, 50);
  // A unit with conversion rate 0, to show below that it is counted as 1.
  const int64_t rate0 = itemUnit(bolt, pcs, 0, false, 5);
  // The lines need 2.5 x 12 + 3 = 33 pieces, more than the 10 from SetUp.
  stockOf(bolt, supply, 100);
  const int64_t a = ask(tariq.tok, repairID, {line(bolt, 2.5, box), line(bolt, 3, rate0)});
  // The receiving warehouse may be sent, but it has to be the request's own; the next call sends
  // that one and passes.
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(a, "stock-transfers"), json{{"toWarehouseId", supply}})),
            "400 materialRequestWarehouseMismatch");
  auto t = as(approverAny, "POST", mr(a, "stock-transfers"), json{{"toWarehouseId", van}});
  ASSERT_EQ(t.status, 200) << t.res.body;
  const int64_t st = t.json()["stockTransferId"].get<int64_t>();
  // rfind() from position 0 tests whether the number begins with "ST-".
  EXPECT_EQ(t.json()["documentNo"].get<std::string>().rfind("ST-", 0), 0u);
  // The notes name the request, the receipt and the ticket, parted by middle dots.
  EXPECT_EQ(text("SELECT \"stockTransferNotes\" FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?", {st}),
            "MR#" + std::to_string(a) + " \u00b7 R-15 \u00b7 ticket#" + std::to_string(ticket));
  // Goods move from the supply warehouse to the technician's, and the document starts as a Draft.
  EXPECT_EQ(text("SELECT \"stockTransferStatus\" || '|' || \"stockTransferFromWarehouseId\" || '|' || "
                 "\"stockTransferToWarehouseId\" FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?",
                 {st}),
            "Draft|" + std::to_string(supply) + "|" + std::to_string(van));
  // Each line reads quantity/rate/base quantity in sort order: 2.5 x 12 = 30 for the box, and 3 x
  // 1 = 3 for the unit whose rate of 0 became 1.
  EXPECT_EQ(
      text("SELECT LIST(CAST(\"stockTransferLineQty\" AS VARCHAR(20)) || '/' || CAST(\"stockTransferLineConversionRate\" "
           "AS VARCHAR(20)) || '/' || CAST(\"stockTransferLineQtyBase\" AS VARCHAR(20)), ' ') FROM (SELECT * FROM "
           "\"stockTransferLine\" WHERE \"stockTransferId\" = ? ORDER BY \"stockTransferLineSortOrder\")",
           {st}),
      "2.500000/12.000000/30.000000 3.000000/1.000000/3.000000");
  EXPECT_EQ(mrLink(a), st);
  EXPECT_EQ(detail(a)["materialRequest"]["stockTransferStatus"], "Draft");
  // The Draft is live, so a second transfer is refused. Once it is flagged deleted below, the
  // request may have a new one.
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(a, "stock-transfers"), json::object())),
            "400 materialRequestAlreadyLinked");
  // A dangling link is replaced.
  exec("UPDATE \"stockTransfer\" SET \"stockTransferIsDeleted\" = TRUE WHERE \"stockTransferId\" = ?", {st});
  const int64_t again = transfer(a);
  EXPECT_NE(again, st);
  EXPECT_EQ(mrLink(a), again);
  exec("UPDATE \"stockTransfer\" SET \"stockTransferStatus\" = 'Posted' WHERE \"stockTransferId\" = ?", {again});
  // The code depends on the linked transfer: alreadyLinked for a Draft, alreadyExecuted for a
  // posted one.
  EXPECT_EQ(refusal(as(approverAny, "POST", mr(a, "stock-transfers"), json::object())),
            "400 materialRequestAlreadyExecuted");
  EXPECT_EQ(refusal(as(tariq.tok, "POST", mr(a, "cancel"))), "400 materialRequestAlreadyExecuted");
  // The request itself stays Pending. That it has been executed is read from the transfer's
  // status, not from its own.
  EXPECT_EQ(mrStatus(a), "Pending");

  // Without a ticket the notes end at the receipt.
  const int64_t loose = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  // Cleared in the table, because creation fills in the ticket of the repair by itself.
  exec(
      "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestMaintenanceTicketId\" = NULL WHERE "
      "\"maintenanceMaterialRequestId\" = ?",
      {loose});
  const int64_t looseST = transfer(loose);
  EXPECT_EQ(text("SELECT \"stockTransferNotes\" FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?", {looseST}),
            "MR#" + std::to_string(loose) + " \u00b7 R-15");

  // The approve-only holder gives from the branch's default warehouse only.
  const int64_t seven = warehouse("Seven", branch);
  // Stock is needed here, or the request supplied from Seven would be refused at creation.
  stockOf(bolt, seven, 10);
  exec("UPDATE \"branch\" SET \"branchDefaultWarehouseId\" = ? WHERE \"branchId\" = ?", {seven, branch});
  const int64_t fromSeven = ask(tariq.tok, repairID, json::array({line(bolt, 1)}), {{"supplyWarehouseId", seven}});
  // The same request but supplied from the main store, which is no longer the branch's default:
  // the approve-only user is refused for this one.
  const int64_t fromMain = ask(tariq.tok, repairID, json::array({line(bolt, 1)}), {{"supplyWarehouseId", supply}});
  EXPECT_EQ(refusal(as(approveOnly, "POST", mr(fromMain, "stock-transfers"), json::object())),
            "403 materialWarehouseForbidden");
  // The preview names the same reason as the refused creation, but as blockReason in its body
  // instead of as an error.
  EXPECT_EQ(as(approveOnly, "GET", mr(fromMain, "stock-transfer-preview")).json()["blockReason"],
            "materialWarehouseForbidden");
  EXPECT_GT(transfer(fromSeven, approveOnly), 0);
}

// The preview must announce what creating the transfer would do. Rules that block are given as
// blockReason, short stock is a warning, and a request that is no longer pending is refused
// outright.
TEST_F(MaterialRequests, PreviewShowsWhatTheCreationWouldDo) {
  const int64_t a = ask(tariq.tok, repairID, json::array({line(bolt, 2)}));
  const int64_t b = ask(tariq.tok, repairID, json::array({line(bolt, 2)}));
  const int64_t posted = ask(tariq.tok, repairID, json::array({line(bolt, 2)}));
  // Its transfer is posted, so this request needs no more supply and must be missing from the
  // ticket's totals.
  exec("UPDATE \"stockTransfer\" SET \"stockTransferStatus\" = 'Posted' WHERE \"stockTransferId\" = ?",
       {transfer(posted)});
  auto p = as(approverAny, "GET", mr(a, "stock-transfer-preview"));
  ASSERT_EQ(p.status, 200) << p.res.body;
  const json pv = p.json();
  EXPECT_EQ(pv["canCreate"], true);
  EXPECT_EQ(pv["blockReason"], "");
  EXPECT_EQ(pv["fromWarehouseId"], supply);
  EXPECT_EQ(pv["fromWarehouseTxt"], "Main store");
  EXPECT_EQ(pv["toWarehouseId"], van);
  // Of the ticket's three requests two remain, a and b, with the later one first.
  EXPECT_EQ(pv["ticketMaterialRequests"].size(), 2u);
  EXPECT_EQ(pv["ticketMaterialRequests"][0]["id"], b);
  ASSERT_EQ(pv["ticketAggregatedLines"].size(), 1u);
  // Both requests ask for 2 of the same part, which become one line of 4.
  EXPECT_EQ(pv["ticketAggregatedLines"][0]["qty"], 4);
  EXPECT_EQ(pv["stockWarnings"], json::array());
  // Short stock warns and does not block.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1 WHERE \"itemWarehouseItemId\" = ?", {bolt});
  const json shortOf = as(approverAny, "GET", mr(a, "stock-transfer-preview")).json();
  // 1 piece is left for a request of 2, and the transfer can still be created: here stock is a
  // matter of warning.
  EXPECT_EQ(shortOf["canCreate"], true);
  ASSERT_EQ(shortOf["stockWarnings"].size(), 1u);
  EXPECT_EQ(shortOf["stockWarnings"][0]["code"], "insufficientStock");
  EXPECT_EQ(shortOf["stockWarnings"][0]["itemCode"], "BOLT");
  // Puts the stock back, so that an empty warning list further down is not blurred by the
  // shortage.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 10 WHERE \"itemWarehouseItemId\" = ?", {bolt});
  transfer(a);
  const json linked = as(approverAny, "GET", mr(a, "stock-transfer-preview")).json();
  EXPECT_EQ(linked["canCreate"], false);
  EXPECT_EQ(linked["blockReason"], "materialRequestAlreadyLinked");
  EXPECT_EQ(linked["stockWarnings"], json::array());
  // Sets a warehouse of 0 in the table, since creating a request always fills one in.
  exec(
      "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestWarehouseId\" = 0 WHERE "
      "\"maintenanceMaterialRequestId\" = ?",
      {b});
  EXPECT_EQ(as(approverAny, "GET", mr(b, "stock-transfer-preview")).json()["blockReason"], "warehouseRequired");
  ASSERT_EQ(as(approverAny, "POST", mr(b, "reject"), json{{"reason", "no"}}).status, 200);
  // After the rejection the same preview is an error with status 400 and no longer an answer with
  // a blockReason.
  EXPECT_EQ(refusal(as(approverAny, "GET", mr(b, "stock-transfer-preview"))), "400 materialRequestNotPending");
  EXPECT_EQ(refusal(as(approverAny, "GET", mr(987654, "stock-transfer-preview"))), "404 notFound");
}

// Pages read their ids over the request and its transfer and join the rest
// for their own rows only: page after page gives the whole list, row for row.
TEST_F(MaterialRequests, PagesGiveTheWholeListRowForRow) {
  std::vector<int64_t> made;
  // The four requests share repair, warehouse and technician, so most sort keys tie. Pages agree
  // with the whole list only if ties are always broken in the same way.
  for (int i = 0; i < 4; ++i) made.push_back(ask(tariq.tok, repairID, json::array({line(bolt, 1)})));
  // One linked and one rejected request give the transfer and status columns something to differ
  // in.
  transfer(made[1]);
  ASSERT_EQ(as(approverAny, "POST", mr(made[2], "reject"), json{{"reason", "no"}}).status, 200);
  const auto page = [&](const std::string& query) {
    auto r = as(approverAny, "GET", "/maintenance-material-requests?" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.res.body;
    return r.json();
  };
  // The empty sort covers the default order; the last entry adds a filter, which drops rows and so
  // must change the total as well.
  for (const std::string sort : {"", "sortBy=status&sortDir=desc", "sortBy=receiptNo", "sortBy=warehouse&sortDir=desc",
                                 "awaitingExecution=true&sortDir=desc"}) {
    const json whole = page(sort + "&all=1");
    ASSERT_FALSE(whole["items"].empty()) << sort;
    // These texts come from the joined tables. Empty ones would show that a join was lost.
    EXPECT_NE(whole["items"][0]["warehouseTxt"], "") << sort;
    EXPECT_NE(whole["items"][0]["technicianTxt"], "") << sort;
    json paged = json::array();
    // Five pages of one row for at most four rows: the last page lies past the end, must add
    // nothing and still report the same total.
    for (int p = 1; p <= 5; ++p) {
      const json one = page(sort + "&pageSize=1&page=" + std::to_string(p));
      EXPECT_EQ(one["totalCount"], whole["totalCount"]) << sort;
      for (const auto& it : one["items"]) paged.push_back(it);
    }
    // Compares complete rows, so a skipped, repeated or differently filled row fails, and not just
    // a wrong order.
    EXPECT_EQ(paged, whole["items"]) << sort;
  }
  // Pending sorts before Rejected, and equal statuses follow the order of creation, so made[2],
  // the rejected one, comes last.
  std::vector<int64_t> byStatus;
  const json sorted = page("sortBy=status");
  for (const auto& it : sorted["items"]) byStatus.push_back(it["id"]);
  EXPECT_EQ(byStatus, (std::vector<int64_t>{made[0], made[1], made[3], made[2]}));
}

// Guards g_seen, because the observer may be called from other threads than the test's.
std::mutex g_seenMu;
std::set<std::string> g_seen;
// A plain function, so what it collects has to live in globals. The view is copied into a string,
// as its text need not outlast the call.
void observe(std::string_view sql) {
  std::lock_guard lk(g_seenMu);
  g_seen.emplace(sql);
}

// The workshop lists bind their page's size and skip: pages of other sizes
// run the same statements, so paging at random prepares none anew.
TEST_F(MaterialRequests, ListPagesShareTheirStatements) {
  // With the repair from SetUp there are four rows in each of the three lists, enough for page 2
  // at size 2 to hold rows 3 and 4.
  for (int i = 0; i < 4; ++i) ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  for (int i = 0; i < 3; ++i) repair("InRepair", 16 + i, tariq.id, "InWork");
  // Collects the statements of one request: the set is emptied first and the observer is removed
  // before the checks. The result is a copy, so the next call does not change it.
  const auto statementsOf = [&](const std::string& target) {
    g_seen.clear();
    db::setStatementObserver(observe);
    const auto r = as(storekeeper, "GET", target);
    db::setStatementObserver(nullptr);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    EXPECT_FALSE(r.json()["items"].empty()) << target;
    return g_seen;
  };
  static const std::regex numbers("[0-9]+");
  for (const std::string list : {"/maintenance-requests", "/maintenance-tickets", "/maintenance-material-requests"}) {
    // The result is discarded. Whatever runs only on the first visit to a list is then out of the
    // comparison.
    statementsOf(list + "?pageSize=1&page=1");
    const auto a = statementsOf(list + "?pageSize=1&page=2");
    const auto b = statementsOf(list + "?pageSize=2&page=2");
    std::set<std::string> shapes;
    for (const auto& s : a) shapes.insert(std::regex_replace(s, numbers, "#"));
    for (const auto& s : b) {
      // A statement counts as a paging fault if it is new for the second page size but equals an
      // earlier one once numbers are masked. "FIRST 1 SKIP 1" and "FIRST 2 SKIP 2" both become
      // "FIRST # SKIP #" and fail. A text that differs in more than its numbers, such as one with
      // a longer list of placeholders, passes.
      if (!a.contains(s) && shapes.contains(std::regex_replace(s, numbers, "#")))
        ADD_FAILURE() << list << " wrote its paging into: " << s.substr(0, 160);
    }
  }
}

// Two requests, one whose transfer was deleted and one with a live Draft, show how the filters
// judge a link. A bulk insert then tests the list in one page.
TEST_F(MaterialRequests, ListFiltersAndPages) {
  const int64_t dangling = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  exec("UPDATE \"stockTransfer\" SET \"stockTransferIsDeleted\" = TRUE WHERE \"stockTransferId\" = ?",
       {transfer(dangling)});
  const int64_t draft = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  transfer(draft);
  // Returns the ids in the order of the answer, so each check covers filter and order together.
  const auto ids = [&](const std::string& query) {
    auto r = as(approverAny, "GET", "/maintenance-material-requests" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> out;
    const json body = r.json();
    for (const auto& it : body["items"]) out.push_back(it["id"].get<int64_t>());
    return out;
  };
  // The request still had a transfer made for it, but a deleted transfer counts as none.
  EXPECT_EQ(ids("?linkedTransferStatus=none"), std::vector<int64_t>{dangling});
  EXPECT_EQ(ids("?linkedTransferStatus=Draft"), std::vector<int64_t>{draft});
  // Neither request has been executed, so both wait. The flag is accepted in upper case, and the
  // later request comes first in descending order.
  EXPECT_EQ(ids("?awaitingExecution=TRUE&sortDir=desc"), (std::vector<int64_t>{draft, dangling}));
  // EMP-9 is the technician's number, and both requests share receipt R-15, so the tie falls back
  // to the order of creation.
  EXPECT_EQ(ids("?search=EMP-9&sortBy=receiptNo"), (std::vector<int64_t>{dangling, draft}));
  EXPECT_EQ(refusal(as(approverAny, "GET", "/maintenance-material-requests/abc")), "400 notFound");
  EXPECT_EQ(refusal(as(approverAny, "GET", mr(987654))), "404 notFound");
  // Every row in one page, above the page limit too.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN INSERT INTO "
      "\"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
      "\"maintenanceMaterialRequestStatus\") VALUES (" +
      std::to_string(repairID) + ", 'Pending'); i = i + 1; END END");
  auto all = as(approverAny, "GET", "/maintenance-material-requests?all=true");
  ASSERT_EQ(all.status, 200);
  // The 10000 inserted rows and the two made above, in the total, the reported page size and the
  // items alike.
  EXPECT_EQ(all.json()["totalCount"], 10002);
  EXPECT_EQ(all.json()["pageSize"], 10002);
  EXPECT_EQ(all.json()["items"].size(), 10002u);
}

// Three races: two creations for one request, an edit against a creation, and eight creations for
// different requests. The first two are repeated, since a single round may not make the threads
// overlap.
TEST_F(MaterialRequests, RacesLeaveOneConsistentTransfer) {
  // Ample stock for all rounds; the edits alone go up to 2 + 19 = 21 pieces.
  stockOf(bolt, supply, 10000);
  for (int round = 0; round < 20; ++round) {
    const int64_t a = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
    // One slot for each thread, so both can write without a lock.
    std::vector<int> statuses(2);
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i)
      ts.emplace_back([&, i] {
        auto r = as(approverAny, "POST", mr(a, "stock-transfers"), json::object());
        statuses[i] = r.status;
        // The loser may be told of a conflict with 409 or that the request is already linked,
        // depending on how far the winner had got.
        if (r.status != 200) {
          EXPECT_TRUE(r.status == 409 || r.json()["message"] == "materialRequestAlreadyLinked") << r.res.body;
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"stockTransfer\" WHERE \"stockTransferMaintenanceMaterialRequestId\" = ? AND "
                    "\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE",
                    {a}),
              1)
        << round;
    // An edit racing a creation: the Draft, when there is one, matches.
    const int64_t b = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
    // Both answers are ignored, because either side may win or be turned away. What counts is the
    // state they leave.
    std::thread edit([&] { as(tariq.tok, "PUT", mr(b), json{{"lines", json::array({line(bolt, 2 + round)})}}); });
    std::thread make([&] { as(approverAny, "POST", mr(b, "stock-transfers"), json::object()); });
    edit.join();
    make.join();
    const int64_t st = mrLink(b);
    // Without a link the creation lost the race, and there is no Draft to compare.
    if (st > 0) {
      EXPECT_EQ(count("SELECT \"stockTransferMaintenanceMaterialRequestRevision\" FROM \"stockTransfer\" WHERE "
                      "\"stockTransferId\" = ?",
                      {st}),
                count("SELECT \"maintenanceMaterialRequestRevision\" FROM \"maintenanceMaterialRequest\" WHERE "
                      "\"maintenanceMaterialRequestId\" = ?",
                      {b}));
      // The lines use the part's own unit, so the base quantity of the transfer can be compared
      // directly with the quantity of the request. A Draft built from the lines before the edit
      // would show 1 here.
      EXPECT_EQ(
          text("SELECT CAST(SUM(\"stockTransferLineQtyBase\") AS VARCHAR(30)) FROM \"stockTransferLine\" WHERE "
               "\"stockTransferId\" = ? AND \"stockTransferLineIsDeleted\" IS DISTINCT FROM TRUE",
               {st}),
          text("SELECT CAST(SUM(\"maintenanceMaterialRequestLineQty\") AS VARCHAR(30)) FROM "
               "\"maintenanceMaterialRequestLine\" WHERE \"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" "
               "= ? AND \"maintenanceMaterialRequestLineIsDeleted\" IS DISTINCT FROM TRUE",
               {b}));
    }
  }
  // Eight creations at once take eight numbers.
  std::vector<int64_t> eight;
  // The requests are made one after another, so that the threads compete for document numbers and
  // for nothing else.
  for (int i = 0; i < 8; ++i) eight.push_back(ask(tariq.tok, repairID, json::array({line(bolt, 1)})));
  std::vector<std::string> numbers(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      auto r = as(approverAny, "POST", mr(eight[i], "stock-transfers"), json::object());
      EXPECT_EQ(r.status, 200) << r.res.body;
      numbers[i] = r.json().value("documentNo", "");
    });
  for (auto& t : ts) t.join();
  // A set drops repeats, so a size of 8 means that no number was given twice.
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), 8u);
}

// Creating a transfer writes the header, its lines and the link in the request. If the link fails,
// nothing of the rest may remain.
TEST_F(MaterialRequests, FailedLinkUpdateLeavesNoTransfer) {
  const int64_t a = ask(tariq.tok, repairID, json::array({line(bolt, 1)}));
  // The link column cannot take the write: the whole creation rolls back.
  exec("CREATE EXCEPTION \"linkRefused\" 'link refused'");
  // The trigger refuses just those updates that set the link, so the failure comes at that write
  // and not at an unrelated one.
  exec(
      "CREATE TRIGGER \"refuseLink\" FOR \"maintenanceMaterialRequest\" BEFORE UPDATE AS BEGIN IF "
      "(NEW.\"maintenanceMaterialRequestStockTransferId\" IS NOT NULL) THEN EXCEPTION \"linkRefused\"; END");
  // Repeated, so that a failed attempt that left something behind, such as an open transaction or
  // a stray row, would show in the later rounds or in the counts.
  for (int round = 0; round < 20; ++round) {
    auto r = as(approverAny, "POST", mr(a, "stock-transfers"), json::object());
    EXPECT_GE(r.status, 400) << r.res.body;
  }
  // The demo documents of the stock screens carry no request.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"stockTransfer\" WHERE \"stockTransferMaintenanceMaterialRequestId\" IS NOT NULL"),
      0);
  // Lines carry no reference to the request, so they are reached through their header.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"stockTransferLine\" l JOIN \"stockTransfer\" h ON h.\"stockTransferId\" = "
                  "l.\"stockTransferId\" WHERE h.\"stockTransferMaintenanceMaterialRequestId\" IS NOT NULL"),
            0);
  EXPECT_EQ(mrLink(a), 0);
}

}  // namespace

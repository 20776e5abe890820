// The counts and line values the workshop reports and the material request
// list keep: after every kind of write, after writes from many connections
// at once with folds running among them, and across a transaction still
// open during a fold, they equal the same figures computed from the
// requests, tickets, lines, material requests and transfers.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "db/ensure_once.hpp"
#include "report_fixture.hpp"
#include "workshop/server/report_tallies.hpp"

namespace qorvan::testsupport {
namespace {

using workshop::StatusTallies;
using namespace std::chrono_literals;

// Turns the list into a map so that the order of the keys plays no part in a comparison. Counts of
// a key that appears twice are added up.
std::map<std::string, int64_t> asMap(const StatusTallies& t) {
  std::map<std::string, int64_t> out;
  for (const auto& k : t.keys) out[k.key] += k.count;
  return out;
}

// Technician to tickets and charge value.
std::map<int64_t, std::pair<int64_t, core::Decimal>> asMap(const workshop::TechnicianChargeTallies& t) {
  // Keyed by technician with one entry each; a second entry for the same technician would replace
  // the first, not add to it.
  std::map<int64_t, std::pair<int64_t, core::Decimal>> out;
  for (const auto& i : t.technicians) out[i.technicianID] = {i.tickets, i.value};
  return out;
}

// Item to quantity and lines.
std::map<int64_t, std::pair<core::Decimal, int64_t>> asMap(const workshop::ItemUsages& u) {
  std::map<int64_t, std::pair<core::Decimal, int64_t>> out;
  for (const auto& i : u.items) out[i.itemID] = {i.qty, i.lines};
  return out;
}

// The checks here read each figure twice, once from the kept tallies and once counted from the
// tables, and compare the two. A test changes rows, calls a check with a text saying what was
// done, and needs no expected numbers of its own.
class WorkshopTallies : public WorkshopReports {
 protected:
  // Every kind in every branch scope, and the usage, kept against counted.
  void expectCountsExact(const std::string& when) {
    // Both sides are read in one read-only transaction.
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    // Scope 0 is checked as well as both branches, because a row that moves between branches can
    // leave one scope right and another wrong.
    for (const int kind : {workshop::kTallyRequests, workshop::kTallyTickets})
      for (const int64_t b : {int64_t{0}, branch, other}) {
        // Compared as maps, so the two ways of counting may return their keys in different orders.
        EXPECT_EQ(asMap(workshop::readStatusTallyTx(inst.ctx(), tx, kind, b)),
                  asMap(workshop::countStatusesFullTx(inst.ctx(), tx, kind, b)))
            << when << ": kind " << kind << ", branch " << b;
      }
    for (const char* component : {"all", "materials", "charges"})
      for (const int64_t b : {int64_t{0}, branch, other})
        EXPECT_EQ(workshop::positiveCostCountTx(inst.ctx(), tx, component, b),
                  workshop::countPositiveCostFullTx(inst.ctx(), tx, component, b))
            << when << ": requests above zero by " << component << ", branch " << b;
    for (const int64_t b : {int64_t{0}, branch, other})
      EXPECT_EQ(asMap(workshop::readItemUsageTx(inst.ctx(), tx, b)),
                asMap(workshop::countItemUsageFullTx(inst.ctx(), tx, b)))
          << when << ": usage, branch " << b;
    // A ticket that changes its technician moves count and value together, so both are compared
    // for each technician.
    for (const int64_t b : {int64_t{0}, branch, other}) {
      EXPECT_EQ(workshop::chargeLineCountTx(inst.ctx(), tx, b), workshop::countChargeLinesFullTx(inst.ctx(), tx, b))
          << when << ": charge lines, branch " << b;
      EXPECT_EQ(asMap(workshop::readTechnicianChargesTx(inst.ctx(), tx, b)),
                asMap(workshop::countTechnicianChargesFullTx(inst.ctx(), tx, b)))
          << when << ": technicians' tickets and charges, branch " << b;
    }
  }
  // Compares requests one by one. Requests that were deleted or removed may be passed too, as both
  // ways of reading must still agree on them. Materials and charges are checked apart, so an error
  // in one cannot be balanced by the other.
  void expectCostsExact(const std::vector<int64_t>& requests, const std::string& when) {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    for (const int64_t r : requests) {
      const auto kept = workshop::keptRequestCostTx(inst.ctx(), tx, r);
      const auto full = workshop::fullRequestCostTx(inst.ctx(), tx, r);
      EXPECT_EQ(kept.materials, full.materials) << when << ": request " << r;
      EXPECT_EQ(kept.charges, full.charges) << when << ": request " << r;
    }
  }
  // The material request tally per branch, status and transfer state
  // against the same grouped from the tables (statuses as "=" compares them).
  std::map<std::string, int64_t> grouped(const std::string& sql) {
    // Wraps a query of branch, status, transfer flag, transfer status and count, and adds up the
    // count per key. The tally table and the real tables both go through it, so trimming and NULL
    // are treated alike on both sides.
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    std::map<std::string, int64_t> out;
    // Trailing blanks are cut because "=" ignores them. The HAVING drops keys whose signed rows
    // cancel out: a status that was left holds +1 and −1, and the counted side has no row for it.
    db::Rows rs = tx.query(inst.ctx(), "SELECT b, TRIM(TRAILING FROM s), h, TRIM(TRAILING FROM ts), SUM(n) FROM (" +
                                           sql + ") x (b, s, h, ts, n) GROUP BY 1, 2, 3, 4 HAVING SUM(n) <> 0");
    while (rs.next())
      out[fmt::format("{}|{}|{}|{}", rs.opt_int64(0).value_or(-1), rs.opt_string(1).value_or("<none>"),
                      rs.opt_int64(2).value_or(-1), rs.opt_string(3).value_or("<none>"))] = rs.get_int64(4);
    return out;
  }
  void expectMaterialRequestsExact(const std::string& when) {
    // The left side adds up the rows the tally keeps. The right side derives the same five columns
    // from the tables, with 1 per live material request of a live repair. A deleted transfer is
    // not joined, so such a link counts as no transfer.
    EXPECT_EQ(grouped("SELECT \"maintenanceMaterialRequestTallyBranchId\", \"maintenanceMaterialRequestTallyStatus\", "
                      "\"maintenanceMaterialRequestTallyTransfer\", \"maintenanceMaterialRequestTallyTransferStatus\", "
                      "\"maintenanceMaterialRequestTallyQty\" FROM \"maintenanceMaterialRequestTally\""),
              grouped("SELECT r.\"maintenanceRequestBranchId\", m.\"maintenanceMaterialRequestStatus\", "
                      "IIF(st.\"stockTransferId\" IS NULL, 0, 1), st.\"stockTransferStatus\", 1 FROM "
                      "\"maintenanceMaterialRequest\" m JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
                      "m.\"maintenanceMaterialRequestMaintenanceRequestId\" LEFT JOIN \"stockTransfer\" st ON "
                      "st.\"stockTransferId\" = m.\"maintenanceMaterialRequestStockTransferId\" AND "
                      "st.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE WHERE "
                      "m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
                      "r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE"))
        << when;
  }
  // Leaving out the transfer stores NULL, a request that is not linked.
  int64_t materialRequest(int64_t requestID, const std::string& status, const db::Value& transferID = db::Value()) {
    return id(
        "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
        "\"maintenanceMaterialRequestStatus\", \"maintenanceMaterialRequestStockTransferId\") VALUES (?, ?, ?) RETURNING "
        "\"maintenanceMaterialRequestId\"",
        {requestID, status, transferID});
  }
  // The number is taken from the fixture's running seq, so each transfer gets a different one.
  int64_t transfer(const std::string& status) {
    return id(
        "INSERT INTO \"stockTransfer\" (\"stockTransferDocumentNo\", \"stockTransferStatus\") VALUES (?, ?) "
        "RETURNING \"stockTransferId\"",
        {"ST-" + std::to_string(++seq), status});
  }
  int64_t fold() { return workshop::foldMaintenanceReportTallies(inst.ctx(), inst.db()); }
  // The signed rows of every tally (the marker among them).
  int64_t tallyRows() {
    // RDB$DATABASE holds exactly one row, which makes the five subqueries one result. This counts
    // stored rows and not their sums, which is how a test sees whether a fold has joined rows
    // together.
    return count(
        "SELECT (SELECT COUNT(*) FROM \"maintenanceStatusTally\") + (SELECT COUNT(*) FROM "
        "\"maintenanceUsageTally\") + (SELECT COUNT(*) FROM \"maintenanceRequestCostTally\") + (SELECT "
        "COUNT(*) FROM \"maintenanceMaterialRequestTally\") + (SELECT COUNT(*) FROM \"maintenanceChargeTally\") FROM "
        "RDB$DATABASE");
  }
  // Atomic because the writer threads draw numbers from it at the same time. It starts far above
  // the numbers the single-threaded helpers use, to keep the two ranges apart.
  std::atomic<int64_t> nextSeq{50000};
};

// Starts from two requests in one branch and one in the other, then changes them step by step
// through status, branch, deletion, lines, tickets and technicians. After each step the kept
// figures must equal the counted ones, and at the end folding must shrink the tallies without
// changing a figure.
TEST_F(WorkshopTallies, KeptFiguresFollowEveryKindOfWrite) {
  const int64_t part = item("T-1", "Board"), cable = item("T-1C", "Cable");
  const int64_t a = requestAt("Received"), b = requestAt("InRepair"), c = requestAt("Received", "", other);
  const int64_t hana = technician("hana.tally"), omar = technician("omar.tally");
  // One ticket has a technician and the other has none, so that later steps can both change a
  // technician and assign a first one.
  const int64_t ta = ticket(a, "Assigned", hana), tb = ticket(b, "InWork");
  // 2 × 12.5 − 1 = 24.
  const int64_t la = material(ta, part, "2", "12.5", "1");
  const int64_t ca = charge(ta, "1", "40");
  // 2 × 7.25 − 0.5 = 14. This line later changes its price, loses its discount and moves to the
  // other ticket, so its value has to leave one sum and enter another.
  const int64_t cb = charge(ta, "2", "7.25", "0.5");
  // 0.333333 × 3 is 0.999999 and must not turn into 1 through rounding.
  const int64_t lb = material(tb, part, "0.333333", "3");
  // 3 × 0.1 − 0.3 is exactly zero, so it adds a line but no value, and may not make a request
  // count as one with charges.
  charge(tb, "3", "0.1", "0.3");
  // All three stay in this list to the end, also after one of them is removed from its table.
  const std::vector<int64_t> requests{a, b, c};
  // Checked before the first step, so that a later mismatch can be put down to the step that names
  // it.
  expectCountsExact("as written");
  expectCostsExact(requests, "as written");

  const std::string reqStatus = "\"maintenanceRequestStatus\" = ?";
  // The text names the step in a failure message.
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  // The steps build on one another and their order matters: a line gets quantity 7 before it is
  // removed, and a ticket is deleted before it is given another line. Each pair of delete and
  // restore checks that the figures are taken out and put back in full. Append new steps at the
  // end, or check which rows still exist at that point.
  const std::vector<Step> steps = {
      {"a request's status", [&] { set("maintenanceRequest", reqStatus, a, {"Dispatched"}); }},
      {"a status with a trailing blank", [&] { set("maintenanceRequest", reqStatus, b, {"InRepair "}); }},
      {"a status of none", [&] { set("maintenanceRequest", "\"maintenanceRequestStatus\" = NULL", c); }},
      {"a request to the other branch",
       [&] { set("maintenanceRequest", "\"maintenanceRequestBranchId\" = ?", a, {other}); }},
      {"a request deleted", [&] { set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", b); }},
      {"a request back", [&] { set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = FALSE", b); }},
      {"a ticket's status", [&] { set("maintenanceTicket", "\"maintenanceTicketStatus\" = 'Submitted'", ta); }},
      {"a ticket's technician",
       [&] { set("maintenanceTicket", "\"maintenanceTicketTechnicianUserId\" = ?", ta, {omar}); }},
      {"a ticket given a technician",
       [&] { set("maintenanceTicket", "\"maintenanceTicketTechnicianUserId\" = ?", tb, {hana}); }},
      {"a charge line's price",
       [&] { set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineUnitPrice\" = 9.5", cb); }},
      {"a charge line's discount",
       [&] { set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineDiscountAmount\" = NULL", cb); }},
      {"a charge line moved to the other ticket",
       [&] { set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineMaintenanceTicketId\" = ?", cb, {tb}); }},
      {"a line's quantity",
       [&] { set("maintenanceTicketMaterialLine", "\"maintenanceTicketMaterialLineQty\" = 7", la); }},
      {"a line's item",
       [&] { set("maintenanceTicketMaterialLine", "\"maintenanceTicketMaterialLineItemId\" = ?", lb, {cable}); }},
      {"a line deleted",
       [&] { set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineIsDeleted\" = TRUE", ca); }},
      {"a line moved to the other ticket",
       [&] {
         set("maintenanceTicketMaterialLine", "\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ?", lb, {ta});
       }},
      {"a line removed",
       [&] {
         // A real DELETE, where the steps before only set the deleted flag. Both have to take the
         // line's value out of the tallies.
         exec("DELETE FROM \"maintenanceTicketMaterialLine\" WHERE \"maintenanceTicketMaterialLineId\" = ?", {la});
       }},
      {"a ticket deleted", [&] { set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", tb); }},
      {"a line on a deleted ticket", [&] { charge(tb, "1", "3"); }},
      {"a ticket on no request", [&] { charge(ticket(0, "Assigned", omar), "1", "5"); }},
      {"a ticket moved to another request",
       [&] { set("maintenanceTicket", "\"maintenanceTicketMaintenanceRequestId\" = ?", ta, {c}); }},
      {"a deleted ticket back", [&] { set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = NULL", tb); }},
      {"a deleted request's ticket given lines",
       [&] {
         set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", c);
         // The line is added while its request is deleted: 4 × 2.5 = 10. When the next step brings
         // the request back, this line must be in the figures along with the older ones.
         charge(ta, "4", "2.5");
       }},
      {"a deleted request back", [&] { set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = NULL", c); }},
      {"a ticket removed with its lines left",
       [&] { exec("DELETE FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ?", {tb}); }},
      {"a request removed with its ticket",
       [&] { exec("DELETE FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?", {a}); }},
  };
  // The checks run after every single step. Checked at the end alone, two errors that cancel each
  // other would go unseen.
  for (const Step& s : steps) {
    s.run();
    expectCountsExact(s.what);
    expectCostsExact(requests, s.what);
  }

  // A fold leaves one row per key and the same figures.
  const int64_t before = tallyRows();
  EXPECT_GT(fold(), 0);
  // The steps left several signed rows for the same key. The fold replaces them by their sum, so
  // fewer rows must remain.
  EXPECT_LT(tallyRows(), before);
  expectCountsExact("after a fold");
  // A second fold handles one row per key and leaves the number of rows as it is. The two sides
  // may therefore be evaluated in either order. The marker is a row in these tables but not part
  // of a fold, hence the 1.
  EXPECT_EQ(fold(), tallyRows() - 1) << "a second fold finds one row per key (and the marker)";
  expectCountsExact("after a second fold");
}

// The same method for the material request tally, which depends on three tables: the material
// request, its repair and the linked transfer. A change in any of them must reach the counts.
TEST_F(WorkshopTallies, MaterialRequestCountsFollowEveryKindOfWrite) {
  const int64_t a = requestAt("InRepair"), b = requestAt("InRepair", "", other);
  const int64_t draft = transfer("Draft"), spare = transfer("Draft");
  // One without a transfer, one linked to a draft and one in the other branch, so that each later
  // step changes a different key.
  const int64_t m1 = materialRequest(a, "Pending"), m2 = materialRequest(a, "Pending", draft);
  const int64_t m3 = materialRequest(b, "Pending");
  // This one keeps its link to spare throughout, so when spare changes its status, a request that
  // was not touched itself has to move to another key.
  materialRequest(a, "Approved", spare);
  expectMaterialRequestsExact("as written");
  const std::string mrStatus = "\"maintenanceMaterialRequestStatus\" = ?";
  const std::string mrLink = "\"maintenanceMaterialRequestStockTransferId\" = ?";
  // An id well above those handed out so far, so no transfer has it yet and the helper will not
  // reach it during the test.
  const int64_t unborn = spare + 1000;
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  // The steps run on the state left by the ones before. A link to an id without a transfer counts
  // as no transfer until that row is written, and again once it is removed. When a repair changes
  // branch or is deleted, its material requests must follow although their own rows stay the same.
  const std::vector<Step> steps = {
      {"a transfer posted", [&] { set("stockTransfer", "\"stockTransferStatus\" = 'Posted'", draft); }},
      {"a transfer deleted", [&] { set("stockTransfer", "\"stockTransferIsDeleted\" = TRUE", draft); }},
      {"a transfer back", [&] { set("stockTransfer", "\"stockTransferIsDeleted\" = FALSE", draft); }},
      {"a transfer's status of none", [&] { set("stockTransfer", "\"stockTransferStatus\" = NULL", spare); }},
      {"a link cleared",
       [&] { set("maintenanceMaterialRequest", "\"maintenanceMaterialRequestStockTransferId\" = NULL", m2); }},
      {"a link to another transfer", [&] { set("maintenanceMaterialRequest", mrLink, m1, {spare}); }},
      {"a link to a transfer not yet written", [&] { set("maintenanceMaterialRequest", mrLink, m3, {unborn}); }},
      {"that transfer written",
       [&] {
         // Written with a fixed id, since the link that is already stored points at exactly this
         // number.
         exec(
             "INSERT INTO \"stockTransfer\" (\"stockTransferId\", \"stockTransferDocumentNo\", "
             "\"stockTransferStatus\") VALUES (?, 'ST-X', 'Draft')",
             {unborn});
       }},
      {"a status with a trailing blank", [&] { set("maintenanceMaterialRequest", mrStatus, m2, {"Pending "}); }},
      {"a status approved", [&] { set("maintenanceMaterialRequest", mrStatus, m1, {"Approved"}); }},
      {"a material request deleted",
       [&] { set("maintenanceMaterialRequest", "\"maintenanceMaterialRequestIsDeleted\" = TRUE", m2); }},
      {"a material request back",
       [&] { set("maintenanceMaterialRequest", "\"maintenanceMaterialRequestIsDeleted\" = NULL", m2); }},
      {"a material request to another repair",
       [&] { set("maintenanceMaterialRequest", "\"maintenanceMaterialRequestMaintenanceRequestId\" = ?", m2, {b}); }},
      {"a repair to the other branch",
       [&] { set("maintenanceRequest", "\"maintenanceRequestBranchId\" = ?", a, {other}); }},
      {"a repair deleted", [&] { set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", b); }},
      {"a repair back", [&] { set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = FALSE", b); }},
      {"a transfer removed", [&] { exec("DELETE FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?", {unborn}); }},
      {"a material request removed",
       [&] { exec("DELETE FROM \"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ?", {m1}); }},
      {"a repair removed", [&] { exec("DELETE FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?", {a}); }},
  };
  // As above, a check after each step names the one that broke the counts.
  for (const Step& s : steps) {
    s.run();
    expectMaterialRequestsExact(s.what);
  }
  EXPECT_GT(fold(), 0);
  expectMaterialRequestsExact("after a fold");
}

// The list takes its total from the tally when the filters allow it, and counts rows when there is
// a search. Both must give the number worked out by hand, and the pages must hold the same rows in
// the same order either way.
TEST_F(WorkshopTallies, MaterialRequestListCountsEqualTheCountedRows) {
  const int64_t a = requestAt("InRepair"), b = requestAt("InRepair", "", other);
  // A draft, a posted and a deleted transfer: the three states that decide whether a material
  // request still waits.
  const int64_t draft = transfer("Draft"), posted = transfer("Posted"), gone = transfer("Draft");
  set("stockTransfer", "\"stockTransferIsDeleted\" = TRUE", gone);
  // Two in the clerk's branch and one in the other.
  for (const int64_t r : {a, a, b}) materialRequest(r, "Pending");
  materialRequest(a, "Pending", draft);
  materialRequest(a, "Pending", posted);
  // Combines two cases: a trailing blank that still counts as Pending, and a deleted transfer that
  // counts as none.
  materialRequest(a, "Pending ", gone);
  materialRequest(a, "Approved", posted);
  materialRequest(a, "Rejected");
  set("maintenanceMaterialRequest", "\"maintenanceMaterialRequestIsDeleted\" = TRUE", materialRequest(a, "Pending"));
  // A live material request on a repair that is deleted afterwards, which must not appear in any
  // count.
  const int64_t dead = requestAt("InRepair");
  materialRequest(dead, "Pending");
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", dead);
  const std::string clerk = user("mr-clerk", branch, {"maintenance.materialRequest.approve"});
  // Made with branch 0 and the approveAny permission, this user sees the material requests of both
  // branches.
  const std::string anywhere = user("mr-any", 0, {"maintenance.materialRequest.approveAny"});
  // Holds a pointer to the user's token, so the two strings above have to outlive the cases.
  struct Case {
    const std::string* who;
    std::string query;
    int64_t want;
  };
  const std::string second = std::to_string(other);
  // In the clerk's branch five are Pending: two unlinked, one draft, one posted and one with the
  // deleted transfer. The posted one is no longer awaiting execution, which leaves 4. With the
  // Approved and the Rejected one the total is 7. Naming the other branch gives the clerk 0, not
  // that branch's row. A status of 300 letters must answer 0 and not fail.
  const std::vector<Case> cases = {
      {&clerk, "awaitingExecution=true", 4},
      {&clerk, "status=Pending", 5},
      {&clerk, "status=Approved", 1},
      {&clerk, "linkedTransferStatus=none", 4},
      {&clerk, "linkedTransferStatus=draft", 1},
      {&clerk, "linkedTransferStatus=posted&status=Pending", 1},
      {&clerk, "branchId=" + second, 0},
      {&clerk, "", 7},
      {&anywhere, "awaitingExecution=true", 5},
      {&anywhere, "awaitingExecution=true&branchId=" + second, 1},
      {&anywhere, "status=" + std::string(300, 'x'), 0},
  };
  for (const Case& c : cases) {
    // Without a search the total can come from the tally.
    const auto kept = as(*c.who, "GET", "/maintenance-material-requests?" + c.query);
    ASSERT_EQ(kept.status, 200) << c.query << " " << kept.res.body;
    EXPECT_EQ(kept.json()["totalCount"], c.want) << c.query;
    // A search every receipt holds counts the rows themselves.
    const auto counted = as(*c.who, "GET", "/maintenance-material-requests?search=MR-&" + c.query);
    // The same filters with the search must lead to the same number.
    EXPECT_EQ(counted.json()["totalCount"], c.want) << c.query << " searched";
  }
  // Pages of two in turn hold the rows of the searched list, in its order.
  for (const std::string query :
       {"awaitingExecution=true", "status=Pending", "", "awaitingExecution=true&sortDir=desc"}) {
    // A page of 100 holds the whole list, at most 8 rows here, in one reply.
    const auto whole = as(anywhere, "GET", "/maintenance-material-requests?search=MR-&pageSize=100&" + query);
    ASSERT_EQ(whole.status, 200) << whole.res.body;
    std::vector<int64_t> paged;
    // Five pages of two have room for 10 rows, so the last ones may be empty and add nothing. With
    // more rows above, this limit has to grow.
    for (int page = 1; page <= 5; ++page) {
      const auto a =
          as(anywhere, "GET", "/maintenance-material-requests?pageSize=2&page=" + std::to_string(page) + "&" + query);
      ASSERT_EQ(a.status, 200) << a.res.body;
      for (const int64_t id : column(a.json()["items"], "id")) paged.push_back(id);
    }
    // Equal as lists: no row may be missing, repeated at a page border or out of order.
    EXPECT_EQ(paged, column(whole.json()["items"], "id")) << query;
  }
}

// A restart must find the tallies already set up. The sums would be right after a recount too, so
// the number of stored rows is what shows whether one took place.
TEST_F(WorkshopTallies, AServerStartedAgainKeepsTheTalliesAsTheyAre) {
  const int64_t r = requestAt("Received");
  material(ticket(r, "Assigned"), item("T-4", "Knob"), "1", "5");
  materialRequest(r, "Pending");
  // Taken before any fold, so the rows still include the separate entries left by the writes
  // above.
  const int64_t rows = tallyRows();
  // What a new process does on its first report: the triggers and the marker
  // are found in place, nothing is counted again (which would fold the rows).
  db::forgetEnsures();
  // With the memory of earlier ensures cleared, this call goes to the database again.
  workshop::ensureMaintenanceReportTallies(inst.ctx(), inst.db());
  EXPECT_EQ(tallyRows(), rows);
  expectCountsExact("after a second start");
  expectMaterialRequestsExact("after a second start");
}

// A fold that runs beside an open transaction must neither lose nor double the rows that
// transaction has written. Both endings are tried: the commit, which adds the rows after the fold,
// and the rollback, after which they must leave no trace.
TEST_F(WorkshopTallies, AFoldLeavesTheRowsOfATransactionStillOpen) {
  // Two committed requests, so that the first fold has something to join.
  requestAt("Received");
  requestAt("Received");
  for (const bool commits : {true, false}) {
    db::Tx open = inst.db()->begin(inst.ctx());
    // This writes its tally rows inside the open transaction, where a fold on another connection
    // cannot see them.
    open.exec(inst.ctx(),
              "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestBranchId\", \"maintenanceRequestStatus\", "
              "\"maintenanceRequestSeq\") VALUES (?, 'Received', ?)",
              {branch, ++nextSeq});
    requestAt("Received");  // committed, with a higher id
    // The open transaction holds lower ids than the request just committed. A fold that took
    // everything up to the highest id as done would pass over the open rows for good.
    EXPECT_GT(fold(), 0);
    if (commits) {
      open.commit();
    } else {
      open.rollback();
    }
    // After a commit the late rows must count on top of the folded sums; after a rollback the sums
    // must stand alone.
    expectCountsExact(commits ? "committed after the fold" : "rolled back after the fold");
    // Now nothing is open, so this fold can also take in the rows that the first one had to leave.
    fold();
    expectCountsExact(commits ? "folded again after the commit" : "folded again after the rollback");
  }
}

// Six threads each run 25 transactions that create or change requests with all that hangs on them,
// while another thread keeps folding. The figures need not be known beforehand: once all threads
// are done, kept and counted must agree.
TEST_F(WorkshopTallies, ConcurrentWritesAndFoldsStayExact) {
  const int64_t part = item("T-2", "Fan");
  constexpr int kWriters = 6, kEach = 25;
  const char* statuses[] = {"Received", "Dispatched", "InRepair", "Submitted", "Delivered"};
  std::atomic<int> failures{0};
  // Tells the folding thread to go on; cleared once all writers have been joined.
  std::atomic<bool> writing{true};
  // Guards requests, the one container that the writers share.
  std::mutex mu;
  std::vector<int64_t> requests;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is copied, because the loop changes w while the thread is starting. The
    // rest may be taken by reference, as the threads are joined before these variables go away.
    threads.emplace_back([&, w] {
      // Seeded with the writer's number, so each writer makes the same choices in each run. How
      // the threads interleave still varies.
      std::mt19937 rng(w);
      // The requests of this writer alone, which is why it can be used without the lock.
      std::vector<int64_t> mine;
      for (int i = 0; i < kEach; ++i) {
        // An exception that left the thread function would end the whole test program, so it is
        // caught and reported as a failure.
        try {
          db::Tx tx = inst.db()->begin(inst.ctx());
          const auto& ctx = inst.ctx();
          // The first round has to create a request, as there is none to change yet. After that
          // about one round in three does.
          if (mine.empty() || rng() % 3 == 0) {
            // The branch is chosen at random, so that both branch scopes are written at once.
            auto r = tx.query_row(ctx,
                                  "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestBranchId\", "
                                  "\"maintenanceRequestStatus\", \"maintenanceRequestSeq\") VALUES (?, 'Received', ?) "
                                  "RETURNING \"maintenanceRequestId\"",
                                  {rng() % 2 ? branch : other, ++nextSeq});
            const int64_t req = r->get_int64(0);
            auto t = tx.query_row(ctx,
                                  "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
                                  "\"maintenanceTicketStatus\") VALUES (?, 'Assigned') RETURNING "
                                  "\"maintenanceTicketId\"",
                                  {req});
            // One to five pieces at 2.5, so a value between 2.5 and 12.5.
            tx.exec(ctx,
                    "INSERT INTO \"maintenanceTicketMaterialLine\" (\"maintenanceTicketMaterialLineMaintenanceTicketId\", "
                    "\"maintenanceTicketMaterialLineItemId\", \"maintenanceTicketMaterialLineQty\", "
                    "\"maintenanceTicketMaterialLineUnitPrice\") VALUES (?, ?, ?, 2.5)",
                    {t->get_int64(0), part, int64_t(rng() % 5 + 1)});
            // One to three at 1.25, written without a discount, which a later round may set to 0
            // or 0.5.
            tx.exec(ctx,
                    "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
                    "\"maintenanceTicketChargeLineQty\", \"maintenanceTicketChargeLineUnitPrice\") VALUES (?, ?, 1.25)",
                    {t->get_int64(0), int64_t(rng() % 3 + 1)});
            // A material request, half of them with a Draft transfer.
            db::Value link;
            // Without the insert, link stays as it was made and the material request is stored
            // with no transfer.
            if (rng() % 2)
              link = tx.query_row(ctx,
                                  "INSERT INTO \"stockTransfer\" (\"stockTransferStatus\") VALUES ('Draft') RETURNING "
                                  "\"stockTransferId\"")
                         ->get_int64(0);
            tx.exec(ctx,
                    "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
                    "\"maintenanceMaterialRequestStatus\", \"maintenanceMaterialRequestStockTransferId\") VALUES (?, "
                    "'Pending', ?)",
                    {req, link});
            mine.push_back(req);
          } else {
            // Only this writer's own requests: their rows never meet another writer's.
            const int64_t req = mine[rng() % mine.size()];
            tx.exec(ctx,
                    "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ? WHERE "
                    "\"maintenanceRequestId\" = ?",
                    {statuses[rng() % 5], req});
            // One time in five the ticket is deleted and otherwise it is set live, so a deleted
            // ticket often comes back later. Status, deletion and technician change in one
            // statement, which has to move several tallies together.
            tx.exec(ctx,
                    "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = ?, "
                    "\"maintenanceTicketIsDeleted\" = ?, \"maintenanceTicketTechnicianUserId\" = ? WHERE "
                    "\"maintenanceTicketMaintenanceRequestId\" = ?",
                    {rng() % 2 ? "InWork" : "Submitted", rng() % 5 == 0, int64_t(rng() % 3 + 1), req});
            if (rng() % 4 == 0)
              tx.exec(ctx,
                      "UPDATE \"maintenanceTicketChargeLine\" SET \"maintenanceTicketChargeLineDiscountAmount\" = ? "
                      "WHERE \"maintenanceTicketChargeLineMaintenanceTicketId\" IN (SELECT \"maintenanceTicketId\" "
                      "FROM \"maintenanceTicket\" WHERE \"maintenanceTicketMaintenanceRequestId\" = ?)",
                      {rng() % 2 ? "0" : "0.5", req});
            // Changes the material request's own status, while the next statement changes its
            // transfer. Both act on the same tally key within one transaction.
            tx.exec(ctx,
                    "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = ? WHERE "
                    "\"maintenanceMaterialRequestMaintenanceRequestId\" = ?",
                    {rng() % 2 ? "Pending" : "Approved", req});
            tx.exec(ctx,
                    "UPDATE \"stockTransfer\" SET \"stockTransferStatus\" = ? WHERE \"stockTransferId\" IN (SELECT "
                    "\"maintenanceMaterialRequestStockTransferId\" FROM \"maintenanceMaterialRequest\" WHERE "
                    "\"maintenanceMaterialRequestMaintenanceRequestId\" = ?)",
                    {rng() % 2 ? "Draft" : "Posted", req});
            // A price of 0 takes away the request's material value, which makes it leave and enter
            // the count of requests with a cost above zero.
            if (rng() % 5 == 0)
              tx.exec(ctx,
                      "UPDATE \"maintenanceTicketMaterialLine\" SET \"maintenanceTicketMaterialLineUnitPrice\" = ? "
                      "WHERE \"maintenanceTicketMaterialLineMaintenanceTicketId\" IN (SELECT \"maintenanceTicketId\" "
                      "FROM \"maintenanceTicket\" WHERE \"maintenanceTicketMaintenanceRequestId\" = ?)",
                      {rng() % 2 ? "0" : "4", req});
            // Never taken back in this test, so a deleted request remains deleted while its ticket
            // and lines go on changing.
            if (rng() % 7 == 0)
              tx.exec(ctx,
                      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestIsDeleted\" = TRUE WHERE "
                      "\"maintenanceRequestId\" = ?",
                      {req});
          }
          // Some commits wait, so that higher tally ids commit first.
          if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
          tx.commit();
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
      // Taken once at the end of the thread, so the lock does not slow down or line up the writes.
      std::lock_guard g(mu);
      requests.insert(requests.end(), mine.begin(), mine.end());
    });
  }
  std::atomic<int64_t> folded{0};
  // Folds until the writers are done. The short pause lets new rows gather between two folds.
  std::thread folder([&] {
    while (writing) {
      folded += fold();
      std::this_thread::sleep_for(5ms);
    }
  });
  for (auto& t : threads) t.join();
  // The order is fixed: first the writers are joined, then the flag is cleared, then the folder is
  // joined. Joining the folder before clearing the flag would wait forever.
  writing = false;
  folder.join();
  EXPECT_EQ(failures.load(), 0);
  // Shows that the folds had rows to work on; otherwise the checks below would say nothing about
  // folding beside writes.
  EXPECT_GT(folded.load(), 0);
  expectCountsExact("after the writers");
  // All threads have ended, so requests can be read without the lock.
  expectCostsExact(requests, "after the writers");
  expectMaterialRequestsExact("after the writers");
  // One more fold with no writer running takes in what the earlier ones had to leave to open
  // transactions.
  fold();
  expectCountsExact("after a quiet fold");
  expectMaterialRequestsExact("after a quiet fold");
}

// Goes through the reports themselves: their totals and first pages, which can use kept figures,
// are compared with numbers worked out by hand and with the same reports made to count.
TEST_F(WorkshopTallies, ReportsAnswerTheCountedFigures) {
  const int64_t part = item("T-3", "Lens");
  std::vector<int64_t> ids;
  // By the index i: every third request is InRepair, every fourth is in the other branch, odd ones
  // have a ticket InWork, and every fifth ticket is deleted. The material value is 3 × (i + 1),
  // different for each, so the order by total has no ties.
  for (int i = 0; i < 12; ++i) {
    const int64_t r = requestAt(i % 3 ? "Received" : "InRepair", "", i % 4 ? branch : other);
    const int64_t t = ticket(r, i % 2 ? "InWork" : "Assigned");
    material(t, part, std::to_string(i + 1), "3");
    if (i % 5 == 0) set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", t);
    ids.push_back(r);
  }
  // The summary's counts are the branch's, as the tables count them.
  const auto summary = as(reader, "GET", "/maintenance/reports/summary");
  ASSERT_EQ(summary.status, 200) << summary.res.body;
  // In the branch are nine requests, without 0, 4 and 8. Of these 3, 6 and 9 are InRepair and the
  // other six Received; deleting a ticket does not change them.
  EXPECT_EQ(summary.json()["requestCountsByStatus"], (nlohmann::json{{"InRepair", 3}, {"Received", 6}}));
  // Tickets 5 and 10 of the branch are deleted. That leaves 2 and 6 as Assigned, and 1, 3, 7, 9
  // and 11 as InWork.
  EXPECT_EQ(summary.json()["ticketCountsByStatus"], (nlohmann::json{{"Assigned", 2}, {"InWork", 5}}));
  // The register's count of the kept tally against its counted one (a search
  // that every receipt holds counts the rows).
  EXPECT_EQ(get(reader, "ticket-register").body["totalCount"], 7);
  EXPECT_EQ(get(reader, "ticket-register", "?search=MR-").body["totalCount"], 7);
  // The branch's seven and the other branch's tickets 4 and 8; ticket 0 is deleted.
  EXPECT_EQ(get(roaming, "ticket-register").body["totalCount"], 9);
  // The top of the cost summary by its total: the largest live lines first.
  const nlohmann::json top = report(reader, "repair-cost-summary", "?sortBy=displayTotal&sortDir=desc&pageSize=3");
  ASSERT_EQ(top.size(), 3u);
  // Request 10 would be second with 33, but its ticket is deleted, so 36 is followed by 30 and 24.
  EXPECT_EQ(column(top, "id"), (std::vector<int64_t>{ids[11], ids[9], ids[7]}));
  EXPECT_EQ(top[0]["displayTotal"], 36);
  // The seven requests with a live ticket; the other two have no value left.
  EXPECT_EQ(get(reader, "repair-cost-summary").body["totalCount"], 7);
  // Pages of the kept order in turn hold the rows of the counted list (a
  // search every receipt holds), in the branch and across branches.
  charge(
      id("SELECT \"maintenanceTicketId\" FROM \"maintenanceTicket\" WHERE \"maintenanceTicketMaintenanceRequestId\" = ?",
         {ids[1]}),
      "1", "4");
  // The first user is bound to a branch and the other sees both, so the order is checked within a
  // branch and across them.
  for (const std::string* who : {&reader, &roaming})
    for (const std::string query : {"sortBy=displayTotal&sortDir=desc", "sortBy=displayTotal&sortDir=asc",
                                    "sortBy=materialTotal&sortDir=desc&costComponent=materials",
                                    "sortBy=chargeTotal&sortDir=desc&costComponent=charges", "sortDir=desc"}) {
      // The whole list in one page, with a search that makes the report count, serves as the model
      // for the pages.
      const Answer whole = get(*who, "repair-cost-summary", "?search=MR-&pageSize=100&" + query);
      ASSERT_EQ(whole.status, 200) << whole.body.dump();
      std::vector<int64_t> paged;
      // Four pages of three hold 12 rows, more than the nine there can be.
      for (int page = 1; page <= 4; ++page) {
        const Answer a = get(*who, "repair-cost-summary", "?pageSize=3&page=" + std::to_string(page) + "&" + query);
        ASSERT_EQ(a.status, 200) << a.body.dump();
        EXPECT_EQ(a.body["totalCount"], whole.body["totalCount"]) << query;
        for (const int64_t id : column(a.body["items"], "id")) paged.push_back(id);
      }
      EXPECT_EQ(paged, column(whole.body["items"], "id")) << query;
      // Two empty lists would be equal as well. The charge added above is what gives the report on
      // charges a row.
      EXPECT_FALSE(paged.empty()) << query;
    }
}

// The technician report and the list of charge lines, each read from the kept figures and again in
// a form that counts the tables. The rows include deleted lines, a deleted ticket and a deleted
// request, as these are treated differently.
TEST_F(WorkshopTallies, ChargeReportsAnswerTheCountedFigures) {
  // One technician has an employee and the other has none, so both kinds of label are compared.
  const int64_t hana = technician("hana.charges"), omar = technician("omar.charges", employee("E9", "Omar"));
  for (int i = 0; i < 14; ++i) {
    const int64_t r = requestAt("InRepair", "", i % 4 ? branch : other);
    // A third of the tickets each go to no technician, to hana and to omar.
    const int64_t t = ticket(r, "InWork", i % 3 == 0 ? 0 : i % 3 == 1 ? hana : omar);
    // The value is (i + 1) × 2.5 less 0.25 for odd i, so for i = 1 it is 2 × 2.5 − 0.25 = 4.75.
    // Different values make a charge booked to the wrong technician show.
    charge(t, std::to_string(i + 1), "2.5", i % 2 ? "0.25" : "0");
    if (i % 5 == 0)
      set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineIsDeleted\" = TRUE", charge(t, "1", "99"));
    // Deletes a ticket in the reader's branch. The next line deletes a request there and leaves
    // its ticket alone, and the two have different effects on the counts below.
    if (i == 6) set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", t);
    if (i == 7) set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", r);
  }
  // Every ticket assigned on one day, so that a dated report counts the
  // tables themselves.
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketAssignedAt\" = CAST('2024-05-05 09:00:00' AS TIMESTAMP)");
  for (const std::string* who : {&reader, &roaming}) {
    const Answer kept = get(*who, "technician-performance", "?pageSize=100");
    ASSERT_EQ(kept.status, 200) << kept.body.dump();
    // The whole reply is compared, with order and totals. The date range covers all tickets, so it
    // changes how the report is worked out but not the result.
    EXPECT_EQ(kept.body,
              get(*who, "technician-performance", "?pageSize=100&dateFrom=2024-05-05&dateTo=2024-05-05").body);
    // One row for each technician and one for the tickets without any.
    EXPECT_EQ(kept.body["totalCount"], 3);
    const Answer lines = get(*who, "charge-lines");
    EXPECT_EQ(lines.body["totalCount"], get(*who, "charge-lines", "?search=MR-").body["totalCount"]);
    // Keeps the comparison above from passing on two zeros.
    EXPECT_GT(lines.body["totalCount"].get<int64_t>(), 0);
  }
  // The branch's tickets: the deleted request's counts, the deleted ticket's not.
  const nlohmann::json perf = report(reader, "technician-performance");
  int64_t tickets = 0;
  for (const auto& row : perf) tickets += row["ticketCount"].get<int64_t>();
  // The branch has ten of the fourteen tickets; without the deleted one, number 6, nine remain.
  EXPECT_EQ(tickets, 9);
  // One live line for each of those nine tickets. The extra deleted lines do not count, while the
  // line of the deleted request does.
  EXPECT_EQ(get(reader, "charge-lines").body["totalCount"], 9);
}

// Runs several registers in two forms, one that can use kept counts and one with a search or date
// that forces counting, and expects the same rows, order and total from both.
TEST_F(WorkshopTallies, RegistersOfKeptCountsEqualTheCountedRows) {
  // Lines of live and deleted tickets and a deleted line, requests of two
  // statuses, one deleted and one of the other branch, a status no
  // request has a blank of.
  const int64_t part = item("T-9", "Spring");
  // The day is written as "0" and one digit, so the loop may not go beyond nine rounds without
  // another way of forming the date.
  for (int i = 0; i < 9; ++i) {
    const int64_t r = requestAt(i % 3 ? "Received" : "InRepair", "2024-05-0" + std::to_string(i + 1) + " 10:00:00",
                                i % 4 == 3 ? other : 0);
    const int64_t t = ticket(r, "InWork");
    set("maintenanceTicket", "\"maintenanceTicketAssignedAt\" = TIMESTAMP '2024-05-01 11:00:00'", t);
    material(t, part, "1", "2");
    charge(t, "1", "3");
    // The ticket is deleted but its lines are not, so the registers of lines have to look at the
    // ticket as well.
    if (i == 4) set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", t);
    if (i == 5)
      set("maintenanceTicketMaterialLine", "\"maintenanceTicketMaterialLineIsDeleted\" = TRUE",
          material(t, part, "2", "2"));
    // This request is also one of the other branch, so the roaming user's lists are the ones it
    // could disturb.
    if (i == 7) set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", r);
  }
  // The kept query may hold filters the tallies can answer. The counted one must ask for the same
  // rows in a form they cannot.
  struct Case {
    std::string slug, kept, counted;  // the counted query names a search or a date
  };
  const std::vector<Case> cases = {
      {"material-lines", "", "?search=Spring"},
      {"request-register", "", "?search=MR-"},
      {"request-register", "?status=Received", "?status=Received&search=MR-"},
      {"dispatch-backlog", "", "?search=MR-"},
      {"cycle-times", "", "?dateFrom=2000-01-01"},
      {"material-request-register", "", "?search=MR-"},
  };
  for (const std::string* who : {&reader, &roaming})
    for (const Case& c : cases) {
      // The counted list is fetched in one page. The separator depends on whether the query
      // already has a question mark.
      const Answer whole = get(*who, c.slug, c.counted + (c.counted.empty() ? "?" : "&") + "pageSize=100");
      ASSERT_EQ(whole.status, 200) << c.slug << whole.body.dump();
      std::vector<int64_t> paged;
      // Five pages of two make room for ten rows, one more than the nine requests.
      for (int page = 1; page <= 5; ++page) {
        const Answer a =
            get(*who, c.slug, c.kept + (c.kept.empty() ? "?" : "&") + "pageSize=2&page=" + std::to_string(page));
        ASSERT_EQ(a.status, 200) << c.slug << a.body.dump();
        EXPECT_EQ(a.body["totalCount"], whole.body["totalCount"]) << c.slug << c.kept;
        // Registers name their key differently: the row's id is used if there is one, otherwise
        // its ticketId.
        for (const auto& row : a.body["items"]) paged.push_back(row.value("id", row.value("ticketId", int64_t{0})));
      }
      std::vector<int64_t> all;
      for (const auto& row : whole.body["items"]) all.push_back(row.value("id", row.value("ticketId", int64_t{0})));
      // The pages put together must be the whole list, with no row twice or missing where one page
      // ends and the next begins.
      EXPECT_EQ(paged, all) << c.slug << c.kept;
    }
  // The status summary's kept counts against the dated (counted) ones.
  EXPECT_EQ(get(reader, "status-summary").body["items"],
            get(reader, "status-summary", "?dateFrom=2000-01-01").body["items"]);
  // The same for the user who sees both branches.
  EXPECT_EQ(get(roaming, "status-summary").body["items"],
            get(roaming, "status-summary", "?dateFrom=2000-01-01").body["items"]);
}

// The ticket and request lists of the workshop board, whose totals per status must match the rows
// found by a search. The stored statuses differ by blanks and case to fix which of them count as
// the same.
TEST_F(WorkshopTallies, BoardCountsEqualTheCountedRows) {
  // Stored statuses a comparison with "=" takes as the same, and some it
  // does not; a ticket of a deleted request and one of the other branch.
  const char* statuses[] = {"InWork", "InWork ", "inwork", "", "Assigned", "InWork"};
  std::vector<int64_t> tickets;
  for (const char* s : statuses)
    tickets.push_back(ticket(requestAt(std::string(s).empty() ? "Received" : "Dispatched"), s));
  set("maintenanceTicket", "\"maintenanceTicketStatus\" = NULL", tickets[3]);
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE",
      id("SELECT \"maintenanceTicketMaintenanceRequestId\" FROM \"maintenanceTicket\" WHERE \"maintenanceTicketId\" = ?",
         {tickets[5]}));
  // In the other branch, so it may not be seen in any of the totals below.
  ticket(requestAt("Dispatched", "", other), "InWork");
  set("maintenanceRequest", "\"maintenanceRequestStatus\" = 'Dispatched  '", requestAt("Received"));
  // A user of the branch with the rights to both lists.
  const std::string board = user("board", branch, {"maintenance.dispatch.assign", "maintenance.ticket.view"});

  // Path and total worked out by hand. InWork gives 2, the plain one and the one with a trailing
  // blank, but not "inwork". All tickets are 5, including the one whose status is NULL. Dispatched
  // gives 5 requests, one of them stored with two trailing blanks, and with Received there are 6.
  struct Case {
    std::string path;
    int64_t want;
  };
  // Each with a search every receipt holds beside it: that one counts rows.
  const std::vector<Case> cases = {
      {"/maintenance-tickets?status=InWork", 2},
      {"/maintenance-tickets?status=Assigned", 1},
      {"/maintenance-tickets", 5},
      {"/maintenance-requests?status=Dispatched", 5},
      {"/maintenance-requests?status=Received,Dispatched", 6},
      {"/maintenance-requests", 6},
  };
  for (const Case& c : cases) {
    const auto kept = as(board, "GET", c.path);
    ASSERT_EQ(kept.status, 200) << c.path << " " << kept.res.body;
    EXPECT_EQ(kept.json()["totalCount"], c.want) << c.path;
    // The path may already have a query, so the search is added with the sign that fits.
    const auto counted = as(board, "GET", c.path + (c.path.find('?') == std::string::npos ? "?" : "&") + "search=MR-");
    EXPECT_EQ(counted.json()["totalCount"], c.want) << c.path << " searched";
  }
}

// The overdue list read page by page, and the summary's two counters, must agree with the list
// fetched as a whole. The ages are chosen to give ties: 49 hours against 24 and 97 against 72 are
// both 25 hours over, so the order among equals has to be fixed for the pages to fit together.
TEST_F(WorkshopTallies, OverdueTopAndCountEqualTheWholeList) {
  // Hours since the anchor, per status; "" leaves the request without one.
  const std::pair<const char*, const char*> rows[] = {
      {"Received", "-30"},   {"Received", "-30"},  {"Dispatched", "-25"}, {"Received", "-23"}, {"Received", "5"},
      {"Received", ""},      {"InRepair", "-100"}, {"InRepair", "-97"},   {"InRepair", "-74"}, {"InRepair", "-60"},
      {"Dispatched", "-49"}, {"Received", "-49"},  {"Delivered", "-300"}};
  // The hours become minutes with 7 more on top: -30 gives −1807, which is 30 hours and 7 minutes
  // ago, and "5" lies in the future.
  for (const auto& [status, hours] : rows) {
    const int64_t r = requestAt(status);
    if (*hours)
      set("maintenanceRequest",
          "\"maintenanceRequestReceivedAt\" = DATEADD(CAST(? AS INTEGER) * 60 - 7 MINUTE TO CURRENT_TIMESTAMP)", r,
          {std::string(hours)});
    else set("maintenanceRequest", "\"maintenanceRequestReceivedAt\" = NULL, \"maintenanceRequestDateTime\" = NULL", r);
  }
  // A deleted one and one of the other branch.
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", requestAt("Received", "2020-01-01 10:00:00"));
  // Long overdue, but in the other branch, so it would show at once if the branch were not
  // checked.
  requestAt("Received", "2020-01-01 10:00:00", other);

  // Both kinds together and each alone, in both directions; ties must come out the same in the
  // pages and in the whole list each time.
  for (const std::string kind : {"", "&slaKind=dispatch", "&slaKind=repair", "&sortDir=desc",
                                 "&slaKind=dispatch&sortDir=desc", "&slaKind=repair&sortDir=desc"}) {
    const Answer whole = get(reader, "sla-overdue", "?all=1" + kind);
    ASSERT_EQ(whole.status, 200) << whole.body.dump();
    nlohmann::json paged = nlohmann::json::array();
    // Four pages of two hold exactly the eight overdue rows. Another overdue request above needs a
    // further page here.
    for (int page = 1; page <= 4; ++page) {
      const Answer a = get(reader, "sla-overdue", "?pageSize=2&page=" + std::to_string(page) + kind);
      ASSERT_EQ(a.status, 200) << a.body.dump();
      EXPECT_EQ(a.body["totalCount"], whole.body["totalCount"]) << kind << " page " << page;
      // Whole rows are kept and not just ids, so the hours and the kind of each row are compared
      // too.
      for (const auto& row : a.body["items"]) paged.push_back(row);
    }
    EXPECT_EQ(paged, whole.body["items"]) << kind;
  }
  // Five over the dispatch target (30, 30, 25, 49 and 49 hours) and three over the repair target
  // (100, 97 and 74).
  EXPECT_EQ(get(reader, "sla-overdue", "?all=1").body["totalCount"], 8);
  const auto summary = as(reader, "GET", "/maintenance/reports/summary");
  // The summary must split the same eight requests by kind, though it is a different report.
  EXPECT_EQ(summary.json()["slaOverdueDispatch"], 5);
  EXPECT_EQ(summary.json()["slaOverdueRepair"], 3);
}

}  // namespace
}  // namespace qorvan::testsupport

// The workshop dashboard's counters through the real router: the partial
// answer of the intake desk and the full one of the reports readers.
#include "workshop_fixture.hpp"

namespace qorvan::testsupport {
namespace {

// Provides a user who may read reports and one device, and fetches the summary for a given user.
// The clerk and the viewer come from the base.
class WorkshopSummary : public WorkshopHttp {
 protected:
  void SetUp() override {
    // The branch and the helpers used below are there only after the base has set up.
    WorkshopHttp::SetUp();
    reader = user("reader", branch, {"maintenance.reports.read"});
    dev = create(device("SUM-1"));
  }
  // Takes the user because the same address answers differently by permission. A status other than
  // 200 is reported and gives an empty object.
  nlohmann::json summary(const std::string& who) {
    auto r = as(who, "GET", "/maintenance/reports/summary");
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.status == 200 ? r.json() : nlohmann::json::object();
  }
  std::string reader;
  int64_t dev = 0;
};

// One set of rows is read twice, by the clerk and by a reports reader. The rows hold a countable
// and an uncountable example for the figures, so that a zero in the clerk's answer can be told
// from a figure that really is zero.
TEST_F(WorkshopSummary, PartialForTheDeskFullForReaders) {
  int64_t seq = 1;
  std::vector<int64_t> submitted;
  for (int i = 0; i < 3; ++i) submitted.push_back(request(dev, "Submitted", ++seq));
  // This request is deleted further down but keeps a ticket and a material request, and neither of
  // those may be counted.
  const int64_t gone = request(dev, "Received", ++seq);
  const int64_t live = request(dev, "InRepair", ++seq);
  // Status NULL is counted as "Unknown", while a status of two blanks keeps its own key. Both are
  // written by a later update, after the request was made with an ordinary status.
  const int64_t unknown = request(dev, "Received", ++seq);
  const int64_t spaces = request(dev, "Received", ++seq);
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = NULL WHERE \"maintenanceRequestId\" = ?",
       {unknown});
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = '  ' WHERE \"maintenanceRequestId\" = ?",
       {spaces});
  // In repair for 100 hours: repair-overdue.
  exec(
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestInRepairAt\" = DATEADD(-100 HOUR TO CURRENT_TIMESTAMP) "
      "WHERE \"maintenanceRequestId\" = ?",
      {live});
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestIsDeleted\" = TRUE WHERE \"maintenanceRequestId\" = ?",
       {gone});
  // Two tickets InWork on live requests, one without a status, and one on the deleted request that
  // must drop out. The result is InWork 2 and Unknown 1.
  for (const auto& [req, status] : std::vector<std::pair<int64_t, const char*>>{
           {submitted[0], "InWork"}, {submitted[1], "InWork"}, {live, ""}, {gone, "InWork"}})
    exec(
        "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", \"maintenanceTicketStatus\") "
        "VALUES (?, ?)",
        {req, status});
  // Four material requests, of which 2 are counted: the one of the deleted request is left out,
  // and so is one of the three spellings on the live request.
  for (const auto& [req, status] : std::vector<std::pair<int64_t, const char*>>{
           {gone, "Pending"}, {live, "Pending"}, {live, "pending"}, {live, " Pending "}})
    exec(
        "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
        "\"maintenanceMaterialRequestStatus\") VALUES (?, ?)",
        {req, status});
  // 0.000001 is the smallest quantity six decimals can hold. It counts as stock and 0 does not,
  // which makes 2 lines.
  for (const char* qty : {"0", "0.000001", "3"})
    exec(
        "INSERT INTO \"maintenanceTechnicianStock\" (\"maintenanceTechnicianStockBranchId\", "
        "\"maintenanceTechnicianStockQty\") VALUES (?, CAST(? AS DECIMAL(18,6)))",
        {branch, qty});
  // Inserted without the deleted flag, so a row that leaves the flag out has to count as live.
  exec("INSERT INTO \"maintenanceDamage\" (\"maintenanceDamageBranchId\") VALUES (?)", {branch});
  exec(
      "INSERT INTO \"maintenanceDamage\" (\"maintenanceDamageBranchId\", \"maintenanceDamageIsDeleted\") VALUES (?, "
      "TRUE)",
      {branch});

  // Six live requests: three Submitted and three with a status of their own. Both users must see
  // the same counts.
  const nlohmann::json counts = {{"Submitted", 3}, {"InRepair", 1}, {"Unknown", 1}, {"  ", 1}};
  const nlohmann::json partial = summary(clerk);
  EXPECT_EQ(partial["requestCountsByStatus"], counts);
  EXPECT_EQ(partial["ticketCountsByStatus"], nlohmann::json::object());
  EXPECT_EQ(partial["reportsPartial"], true);
  // The eleven keys of the full answer and reportsPartial. A new figure in the summary changes
  // this number and the 11 below.
  EXPECT_EQ(partial.size(), 12u);
  // The keys are present with 0 although the rows exist, as the full answer below shows with 3
  // approvals and 2 material requests. The flag tells the client not to take these zeros for
  // figures.
  for (const char* key : {"pendingInvoiceApprovals", "pendingMaterialRequests", "technicianStockLines", "damageEntries",
                          "slaOverdueDispatch", "slaOverdueRepair"})
    EXPECT_EQ(partial[key], 0) << key;
  // The targets are given in the partial answer as well, since they are settings and not counts.
  EXPECT_EQ(partial["slaDispatchTargetHours"], 24);
  EXPECT_EQ(partial["slaRepairTargetHours"], 72);

  const nlohmann::json full = summary(reader);
  EXPECT_EQ(full.size(), 11u);
  // The flag is absent in a full answer, not false.
  EXPECT_FALSE(full.contains("reportsPartial"));
  EXPECT_EQ(full["requestCountsByStatus"], counts);
  EXPECT_EQ(full["ticketCountsByStatus"], (nlohmann::json{{"InWork", 2}, {"Unknown", 1}}));
  // The three Submitted requests are the ones that wait for approval.
  EXPECT_EQ(full["pendingInvoiceApprovals"], 3);
  EXPECT_EQ(full["pendingMaterialRequests"], 2);
  EXPECT_EQ(full["technicianStockLines"], 2);
  EXPECT_EQ(full["damageEntries"], 1);
  EXPECT_EQ(full["slaOverdueDispatch"], 0);
  // 100 hours in repair against a target of 72.
  EXPECT_EQ(full["slaOverdueRepair"], 1);
  // The viewer has no access, not even to the partial answer.
  EXPECT_EQ(as(viewer, "GET", "/maintenance/reports/summary").status, 403);
}

// The flow's statuses are counted apart from any other text: one with a
// blank after it, another case or a word of no flow each keep their own key,
// and every count agrees with a plain grouping of the rows.
TEST_F(WorkshopSummary, StatusCountsKeepEveryStoredText) {
  // Ten requests are made from here on, each with its own number.
  int64_t seq = 100;
  // "Received" and "Received " are the critical pair: SQL compares them as equal under blank
  // padding, so a count that uses a plain "=" would put all five under one key.
  const std::vector<std::pair<std::string, int>> stored = {{"Received", 3}, {"Received ", 2},
                                                           {"received", 1}, {"Delivered", 2},
                                                           {"OnHold", 1},   {"ReturnedUnrepaired", 1}};
  // Filled in the order of the list, so the first four entries, used for the tickets below, are
  // three "Received" and one "Received ".
  std::vector<int64_t> made;
  for (const auto& [status, n] : stored)
    for (int i = 0; i < n; ++i) made.push_back(request(dev, status, ++seq));
  const char* const tickets[] = {"Assigned", "Assigned ", "Paused", "InWork"};
  // One ticket for each of the first four requests. "Assigned" with a blank after it repeats the
  // same trap for tickets, and "Paused" stands for a text outside the usual ones.
  for (size_t i = 0; i < 4; ++i)
    exec(
        "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", \"maintenanceTicketStatus\") "
        "VALUES (?, ?)",
        {made[i], tickets[i]});
  const nlohmann::json full = summary(reader);
  EXPECT_EQ(full["requestCountsByStatus"], (nlohmann::json{{"Received", 3},
                                                           {"Received ", 2},
                                                           {"received", 1},
                                                           {"Delivered", 2},
                                                           {"OnHold", 1},
                                                           {"ReturnedUnrepaired", 1}}));
  EXPECT_EQ(full["ticketCountsByStatus"],
            (nlohmann::json{{"Assigned", 1}, {"Assigned ", 1}, {"Paused", 1}, {"InWork", 1}}));
  // Keys in the order of the text with its ".", as a grouping gives them.
  std::vector<std::string> keys;
  // Parsed as ordered_json, because the ordinary json type sorts its keys and would hide the order
  // in which the server sent them.
  const auto ordered = nlohmann::ordered_json::parse(as(reader, "GET", "/maintenance/reports/summary").res.body);
  for (const auto& [k, v] : ordered["requestCountsByStatus"].items()) keys.push_back(k);
  // With a "." put after each text, "Received ." sorts before "Received.", since a blank comes
  // before a dot. Compared without the dot, the shorter text would come first. Capitals sort
  // before small letters, so "received" is last.
  EXPECT_EQ(keys, (std::vector<std::string>{"Delivered", "OnHold", "Received ", "Received", "ReturnedUnrepaired",
                                            "received"}));
}

}  // namespace
}  // namespace qorvan::testsupport

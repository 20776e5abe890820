// The ticket, line and transfer reports through the real router: which
// tickets and lines each lists, their optional times, the technician label,
// the quantities per item, the charge line value and the hidden amounts.
#include "report_fixture.hpp"

namespace qorvan::testsupport {
namespace {

// Three live tickets cover the variants: assigned only, fully timed, and without technician or
// times. A fourth hangs on a deleted request and must not appear in the lists below.
TEST_F(WorkshopReports, TicketReports) {
  const int64_t req = requestAt("InRepair", "2024-04-01 09:00:00", 0, "MR-T1");
  const int64_t req2 = requestAt("InRepair", "2024-04-01 09:00:00", 0, "MR-T2");
  const int64_t req3 = requestAt("InRepair", "2024-04-01 09:00:00", 0, "MR-T3");
  const int64_t gone = requestAt("InRepair", "2024-04-01 09:00:00");
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", gone);
  // The spaces around code and name are there to be trimmed: the label expected below is the code,
  // a dash and the name.
  const int64_t nour = technician("nour.user", employee(" E2 ", " Nour "));
  // The linked account has type 5 instead of the default 0, so it is not used for the label and
  // the user name takes its place.
  const int64_t vendorLinked = technician("sami.user", employee("X9", "Not employee", 5));

  // The diagnosed fault is set to spaces only, which keeps this ticket out of the diagnosis
  // register just as a NULL would.
  const int64_t assigned = ticket(req, "Assigned", nour);
  set("maintenanceTicket",
      "\"maintenanceTicketAssignedAt\" = CAST('2024-04-01 10:00:00' AS TIMESTAMP), "
      "\"maintenanceTicketDiagnosedFault\" = '   '",
      assigned);
  const int64_t working = ticket(req2, "InWork", vendorLinked);
  set("maintenanceTicket",
      "\"maintenanceTicketAssignedAt\" = CAST('2024-04-02 10:00:00' AS TIMESTAMP), \"maintenanceTicketStartedAt\" = "
      "CAST('2024-04-02 11:00:00' AS TIMESTAMP), \"maintenanceTicketSubmittedAt\" = CAST('2024-04-03 11:00:00' AS "
      "TIMESTAMP), \"maintenanceTicketDiagnosedFault\" = 'Broken screen ', \"maintenanceTicketTestResult\" = 'Pass'",
      working);
  set("maintenanceTicket", "\"maintenanceTicketAssignedAt\" = CURRENT_TIMESTAMP", ticket(gone, "InWork"));
  // No technician and no assigned time: the register must still list this ticket, but a date bound
  // drops it.
  const int64_t unassigned = ticket(req3, "Submitted");

  const nlohmann::json reg = report(reader, "ticket-register");
  ASSERT_EQ(column(reg, "id"), (std::vector<int64_t>{assigned, working, unassigned}));
  EXPECT_EQ(reg[0]["technicianTxt"], "E2 \u2014 Nour");
  EXPECT_EQ(reg[0]["technicianUserId"], nour);
  // A time that is not set is left out of the row altogether, not sent as null.
  EXPECT_FALSE(reg[0].contains("submittedAt"));
  EXPECT_TRUE(reg[0].contains("assignedAt"));
  EXPECT_EQ(reg[1]["technicianTxt"], "sami.user");
  EXPECT_TRUE(reg[1].contains("submittedAt"));
  // A ticket without a technician reports the id 0 and an empty label, so both keys are present in
  // the row.
  EXPECT_EQ(reg[2]["technicianUserId"], 0);
  EXPECT_EQ(reg[2]["technicianTxt"], "");
  EXPECT_FALSE(reg[2].contains("assignedAt"));
  EXPECT_EQ(reg[0]["deviceLabel"], "REP-1 \u2014 X1");
  EXPECT_EQ(reg[0]["receiptNo"], "MR-T1");
  EXPECT_EQ(reg[0]["customerTxt"], "Hala");
  EXPECT_EQ(reg[0]["requestStatus"], "InRepair");
  EXPECT_EQ(reg[0]["ticketStatus"], "Assigned");

  struct Case {
    const char* slug;
    std::string query;
    std::vector<int64_t> want;
  };
  // Dates are compared with the assigned time, not the received time: all three requests came in
  // on 2024-04-01, yet dateTo on that day keeps only the ticket assigned that day. Search ignores
  // case and finds user names, receipt numbers and, in the diagnosis register, the fault text.
  // Sorting by technician descending puts the empty label last. The cycle times list the highest
  // ticket id first and ignore the search.
  const std::vector<Case> cases = {
      {"ticket-register", "?ticketStatus=InWork", {working}},
      {"ticket-register", "?dateFrom=2024-04-01", {assigned, working}},
      {"ticket-register", "?dateTo=2024-04-01", {assigned}},
      {"ticket-register", "?search=SAMI", {working}},
      {"ticket-register", "?search=mr-t&sortBy=technician&sortDir=desc", {working, assigned, unassigned}},
      {"ticket-register", "?search=mr-t2", {working}},
      {"ticket-register", "?sortBy=status", {assigned, working, unassigned}},
      {"diagnosis-register", "?sortBy=id&sortDir=asc", {working}},
      {"diagnosis-register", "?search=screen", {working}},
      {"diagnosis-register", "?search=zzz", {}},
      {"cycle-times", "", {unassigned, working, assigned}},
      {"cycle-times", "?search=zzz", {unassigned, working, assigned}},
      {"cycle-times", "?dateFrom=2024-04-02&dateTo=2024-04-02", {working}},
  };
  for (const Case& c : cases) {
    // Only the register calls the ticket id "id"; the other two reports use ticketId. The slug is
    // wrapped in a string so that the text is compared and not the pointer.
    const char* key = std::string(c.slug) == "ticket-register" ? "id" : "ticketId";
    EXPECT_EQ(column(report(reader, c.slug, c.query), key), c.want) << c.slug << c.query;
  }
  const nlohmann::json diag = report(reader, "diagnosis-register");
  ASSERT_EQ(diag.size(), 1u);
  // The whole row is compared, so an extra key would fail too. The trailing space of the fault
  // shows that the text is returned as stored.
  EXPECT_EQ(diag[0], (nlohmann::json{{"ticketId", working},
                                     {"requestId", req2},
                                     {"receiptNo", "MR-T2"},
                                     {"customerTxt", "Hala"},
                                     {"diagnosedFault", "Broken screen "},
                                     {"testResult", "Pass"}}));
  const nlohmann::json cycle = report(reader, "cycle-times");
  // The list runs from the highest id down, so index 2 is the ticket that was only assigned and
  // index 1 the one that was started.
  EXPECT_FALSE(cycle[2].contains("startedAt"));
  EXPECT_TRUE(cycle[1].contains("startedAt"));
  // Search and sort come back in the reply even though the search has no effect on the rows.
  const Answer echoed = get(reader, "cycle-times", "?search=zzz&sortBy=id&sortDir=asc");
  EXPECT_EQ(echoed.body["search"], "zzz");
  EXPECT_EQ(echoed.body["sortBy"], "id");

  // Ticket statuses are matched with their case. When the status and the date are both wrong, the
  // date error is the one returned.
  const std::pair<const char*, const char*> refusals[] = {
      {"?ticketStatus=inwork", "invalidTicketStatus"},
      {"?ticketStatus=inwork&dateFrom=2024-3-1", "invalidDate"},
  };
  for (const auto& [query, message] : refusals) {
    const Answer a = get(reader, "ticket-register", query);
    EXPECT_EQ(a.status, 400) << query;
    EXPECT_EQ(a.body, (nlohmann::json{{"status", "error"}, {"message", message}})) << query;
  }
  // The request's branch decides.
  for (const int64_t r : {req, req2, req3}) set("maintenanceRequest", "\"maintenanceRequestBranchId\" = ?", r, {other});
  // Moving the three requests to the second branch empties the reader's list. The user without a
  // branch still sees them, but not the ticket of the deleted request.
  EXPECT_EQ(report(reader, "ticket-register").size(), 0u);
  EXPECT_EQ(report(roaming, "ticket-register").size(), 3u);
}

// Lines are hung on a live ticket, on a deleted ticket with a live request and on a ticket with a
// deleted request. Only the deleted request hides its lines; a deleted ticket does not.
TEST_F(WorkshopReports, LineAndTransferReports) {
  const int64_t req = requestAt("InRepair", "2024-04-01 09:00:00", 0, "MR-L1");
  const int64_t gone = requestAt("InRepair", "2024-04-01 09:00:00");
  set("maintenanceRequest", "\"maintenanceRequestIsDeleted\" = TRUE", gone);
  const int64_t t = ticket(req);
  const int64_t deadTicket = ticket(requestAt("InRepair", "2024-04-01 09:00:00"));
  const int64_t goneTicket = ticket(gone);
  set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", deadTicket);
  const int64_t screen = item("SCR", "Screen"), glue = item("GLU", "Glue");
  // 2 boxes and 3 pieces of the screen: the quantities as entered.
  const int64_t boxes = material(t, screen, "2", "40");
  const int64_t pieces = material(t, screen, "3", "40");
  const int64_t onDeadTicket = material(deadTicket, glue, "1", "5");
  // No item has this id. The line must still be listed, with an empty code and text.
  const int64_t noItem = material(t, 999999, "4", "1");
  material(goneTicket, glue, "9", "5");
  set("maintenanceTicketMaterialLine", "\"maintenanceTicketMaterialLineIsDeleted\" = TRUE", material(t, glue, "7", "1"));

  const nlohmann::json lines = report(reader, "material-lines");
  // Newest line first. The line on the deleted request and the deleted line are missing, which
  // leaves four of the six written.
  ASSERT_EQ(column(lines, "id"), (std::vector<int64_t>{noItem, onDeadTicket, pieces, boxes}));
  EXPECT_EQ(lines[0]["itemCode"], "");
  EXPECT_EQ(lines[0]["itemTxt"], "");
  EXPECT_EQ(lines[3], (nlohmann::json{{"id", boxes},
                                      {"ticketId", t},
                                      {"receiptNo", "MR-L1"},
                                      {"itemCode", "SCR"},
                                      {"itemTxt", "Screen"},
                                      {"qty", 2},
                                      {"unitPrice", 40},
                                      {"unitCost", 1}}));
  // Without cost view the price keys are absent from the row, not sent as zero or null.
  for (const auto& row : report(plain, "material-lines")) {
    EXPECT_FALSE(row.contains("unitPrice"));
    EXPECT_FALSE(row.contains("unitCost"));
  }
  // Three lines use the glue, but one is deleted and one belongs to the deleted request, so the
  // search finds only the line on the deleted ticket.
  EXPECT_EQ(column(report(reader, "material-lines", "?search=glu"), "id"), std::vector<int64_t>{onDeadTicket});
  // Three of the four lines fill page 1, leaving the oldest. Sorting by qty has no effect:
  // ascending would leave the line with 4 here, descending the one with 1.
  EXPECT_EQ(column(report(reader, "material-lines", "?pageSize=3&page=2&sortBy=qty"), "id"),
            std::vector<int64_t>{boxes});

  const nlohmann::json usage = report(reader, "material-usage");
  ASSERT_EQ(usage.size(), 3u);
  // The two screen lines add up to 2 + 3 = 5. Groups run from the largest total down: 5, then 4
  // for the line without an item, then 1 for the glue, whose lines of 9 and 7 do not count.
  EXPECT_EQ(usage[0], (nlohmann::json{{"itemCode", "SCR"}, {"itemTxt", "Screen"}, {"qtyTotal", 5}}));
  EXPECT_EQ(usage[1], (nlohmann::json{{"itemCode", ""}, {"itemTxt", ""}, {"qtyTotal", 4}}));
  // This report has no amounts to hide, so both users get the same rows, and the search for glue
  // does not narrow them.
  EXPECT_EQ(report(plain, "material-usage", "?search=glu"), usage);
  const Answer usagePage = get(reader, "material-usage", "?page=2&pageSize=2");
  EXPECT_EQ(usagePage.body["totalCount"], 3);
  EXPECT_EQ(usagePage.body["items"], (nlohmann::json{usage[2]}));

  // The line total expected below is 1.5 * 2.4 - 0.1 = 3.5, so the discount is taken once from the
  // line and not from each unit.
  const int64_t charged = charge(t, "1.5", "2.4", "0.1", "Bench work");
  charge(goneTicket, "1", "9");
  const nlohmann::json charges = report(reader, "charge-lines");
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0], (nlohmann::json{{"id", charged},
                                        {"ticketId", t},
                                        {"receiptNo", "MR-L1"},
                                        {"kind", "Labor"},
                                        {"txt", "Bench work"},
                                        {"qty", 1.5},
                                        {"unitPrice", 2.4},
                                        {"discountAmount", 0.1},
                                        {"lineTotal", 3.5}}));
  // Without cost view the unit price, the discount and the line total all go, since any of them
  // would reveal amounts; the quantity stays.
  EXPECT_EQ(report(plain, "charge-lines")[0], (nlohmann::json{{"id", charged},
                                                              {"ticketId", t},
                                                              {"receiptNo", "MR-L1"},
                                                              {"kind", "Labor"},
                                                              {"txt", "Bench work"},
                                                              {"qty", 1.5}}));
  // One search matches the charge text and the next the receipt number, both regardless of case.
  EXPECT_EQ(report(reader, "charge-lines", "?search=bench").size(), 1u);
  EXPECT_EQ(report(reader, "charge-lines", "?search=mr-l1").size(), 1u);
  // The only date the test gives this charge is the received time of its request, 2024-04-01, one
  // day before the bound.
  EXPECT_EQ(report(reader, "charge-lines", "?dateFrom=2024-04-02").size(), 0u);

  const int64_t nour = technician("nour.user", employee("E2", "Nour"));
  const int64_t store = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Van 2') RETURNING \"warehouseId\"");
  std::vector<int64_t> mrs;
  // Two statuses differ only in case, so the filter below can show that it matches exactly.
  for (const char* status : {"Pending", "pending", "Approved"})
    mrs.push_back(
        id("INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
           "\"maintenanceMaterialRequestMaintenanceTicketId\", \"maintenanceMaterialRequestTechnicianUserId\", "
           "\"maintenanceMaterialRequestWarehouseId\", \"maintenanceMaterialRequestStatus\") VALUES (?, ?, ?, "
           "?, ?) RETURNING \"maintenanceMaterialRequestId\"",
           {req, t, nour, store, status}));
  // This material request belongs to the deleted request and must stay out of the register,
  // although its status is Pending.
  exec(
      "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
      "\"maintenanceMaterialRequestStatus\") VALUES (?, 'Pending')",
      {gone});
  const nlohmann::json register_ = report(reader, "material-request-register");
  ASSERT_EQ(column(register_, "id"), (std::vector<int64_t>{mrs[2], mrs[1], mrs[0]}));
  EXPECT_EQ(register_[2], (nlohmann::json{{"id", mrs[0]},
                                          {"requestId", req},
                                          {"ticketId", t},
                                          {"receiptNo", "MR-L1"},
                                          {"technicianTxt", "E2 \u2014 Nour"},
                                          {"warehouseTxt", "Van 2"},
                                          {"status", "Pending"}}));
  // The spaces are trimmed, but the case counts: the row stored as pending is not returned.
  EXPECT_EQ(column(report(reader, "material-request-register", "?status=%20Pending%20"), "id"),
            std::vector<int64_t>{mrs[0]});
  // An unknown status gives an empty list here, unlike requestStatus and ticketStatus, which
  // answer 400. Even a text of 300 characters is answered that way.
  EXPECT_EQ(report(reader, "material-request-register", "?status=Lost").size(), 0u);
  EXPECT_EQ(report(reader, "material-request-register", "?status=" + std::string(300, 'x')).size(), 0u);
  EXPECT_EQ(report(reader, "material-request-register", "?dateFrom=2099-01-01").size(), 0u);

  // The ticket is passed as a database value so that one helper can write a real id, a zero and a
  // NULL.
  const auto transfer = [&](const std::string& no, const db::Value& ticketID) {
    return id(
        "INSERT INTO \"stockTransfer\" (\"stockTransferDocumentNo\", \"stockTransferStatus\", "
        "\"stockTransferMaintenanceTicketId\", \"stockTransferDate\") VALUES (?, 'Draft', ?, CAST('2024-04-05 "
        "00:00:00' AS TIMESTAMP)) RETURNING \"stockTransferId\"",
        {no, ticketID});
  };
  const int64_t linked = transfer("ST-1", t);
  const int64_t toDead = transfer("ST-2", deadTicket);
  // A ticket id of 0 counts as no ticket, the same as NULL, so neither of these two transfers is
  // listed.
  transfer("ST-3", int64_t{0});
  transfer("ST-4", db::Value());
  const nlohmann::json transfers = report(roaming, "ticket-stock-transfers");
  ASSERT_EQ(column(transfers, "id"), (std::vector<int64_t>{toDead, linked}));
  // The transfer of the deleted ticket is listed without a receipt number, as the deleted ticket
  // no longer leads to its request.
  EXPECT_EQ(transfers[0]["receiptNo"], "");
  EXPECT_EQ(transfers[1],
            (nlohmann::json{
                {"id", linked}, {"documentNo", "ST-1"}, {"status", "Draft"}, {"ticketId", t}, {"receiptNo", "MR-L1"}}));
  // For a user with a branch the transfer of the deleted ticket disappears, while the user without
  // one sees both.
  EXPECT_EQ(column(report(reader, "ticket-stock-transfers"), "id"), std::vector<int64_t>{linked});
  EXPECT_EQ(column(report(roaming, "ticket-stock-transfers", "?search=st-2"), "id"), std::vector<int64_t>{toDead});
  // The transfers are dated 2024-04-05, one day after this bound.
  EXPECT_EQ(report(roaming, "ticket-stock-transfers", "?dateTo=2024-04-04").size(), 0u);
  EXPECT_EQ(get(reader, "material-lines", "?dateFrom=2024-13-01").body["message"], "invalidDate");
}

}  // namespace
}  // namespace qorvan::testsupport

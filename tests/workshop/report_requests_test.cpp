// The request reports through the real router: the repair cost summary's
// totals, filters and hidden amounts, and the request rows of the
// registers, the repair invoices and the fixed filters.
#include <algorithm>

#include "report_fixture.hpp"

namespace qorvan::testsupport {
namespace {

// Each total rule gets its own request: one with charges, two with materials, one whose discounts
// cancel its lines, one whose single line is deleted, one with no ticket and one whose ticket is
// deleted. The first three must be listed, and the later filter, paging and permission checks all
// reuse them. Another live line with a value above zero would therefore shift most of the lists
// and counts below.
TEST_F(WorkshopReports, RepairCostSummaryTotals) {
  const int64_t chargeOnly = requestAt("Approved", "2024-01-01 10:00:00", 0, "MR-A");
  const int64_t pi = requestAt("Approved", "2024-01-02 10:00:00", 0, "MR-B");
  const int64_t worked = requestAt("InRepair", "2024-01-03 10:00:00", 0, "MR-C");
  const int64_t cancelled = requestAt("Approved", "2024-01-04 10:00:00");
  const int64_t deletedLines = requestAt("Approved", "2024-01-05 10:00:00");
  requestAt("Received", "2024-01-06 10:00:00");  // no ticket at all
  // The same item is used on all material lines, so the totals differ by quantity, price and
  // discount alone.
  const int64_t part = item("P-1", "Screen");
  // The technician is tied to an employee, which is where the label "E1 — Sami" and the match for
  // the search "e1" come from.
  const int64_t tech = technician("sami", employee("E1", "Sami"));

  // 5000 × 2000 is 10,000,000. A signed 64-bit integer that carries twelve decimals, six from each
  // factor, ends near 9.22 million, so this product needs a wider type.
  charge(ticket(chargeOnly), "5000", "2000");  // beyond the 9.2 million of DECIMAL x DECIMAL
  // Ten decimals go in, and the report must show 3.141593, the value rounded to six places.
  material(ticket(pi), part, "3.1415926535", "1");
  const int64_t workedTicket = ticket(worked, "InWork", tech);
  // 2 × 10 gives 20, which puts this request between the 3.141593 and the 10,000,000 when sorted
  // by total.
  material(workedTicket, part, "2", "10");
  const int64_t cancelling = ticket(cancelled);
  // 2 × 5 less the discount of 10 leaves exactly zero, so the request has no material value.
  material(cancelling, part, "2", "5", "10");
  // 3 × 0.1 − 0.3 is zero in decimal arithmetic, but in binary floating point it leaves about
  // 0.00000000000000006. Summed as doubles, this request would pass a test for totals above zero
  // and show up in the list.
  charge(cancelling, "3", "0.1", "0.3");
  const int64_t gone = ticket(deletedLines);
  set("maintenanceTicketChargeLine", "\"maintenanceTicketChargeLineIsDeleted\" = TRUE", charge(gone, "1", "50"));
  const int64_t deletedTicket = ticket(requestAt("Approved", "2024-01-07 10:00:00"));
  material(deletedTicket, part, "1", "70");
  set("maintenanceTicket", "\"maintenanceTicketIsDeleted\" = TRUE", deletedTicket);

  const nlohmann::json all = report(reader, "repair-cost-summary");
  // The default order is the total, ascending: 3.141593, 20, 10000000. The check is an ASSERT
  // because the lines below index the rows by position.
  ASSERT_EQ(column(all, "id"), (std::vector<int64_t>{pi, worked, chargeOnly})) << all.dump();
  const nlohmann::json& big = all[2];
  EXPECT_EQ(big["displayTotal"], 10000000);
  EXPECT_EQ(big["chargeTotal"], 10000000);
  EXPECT_EQ(big["materialTotal"], 0);
  EXPECT_EQ(big["technicianTxt"], "");
  // Without a technician the id key is left out of the row altogether, while the text key stays.
  EXPECT_FALSE(big.contains("technicianUserId"));
  EXPECT_EQ(big["receiptNo"], "MR-A");
  EXPECT_EQ(big["customerDeviceLabel"], "REP-1 \u2014 X1");
  EXPECT_EQ(all[0]["materialTotal"], 3.141593);
  EXPECT_EQ(all[1]["technicianTxt"], "E1 \u2014 Sami");
  EXPECT_EQ(all[1]["technicianUserId"], tech);
  EXPECT_EQ(all[1]["status"], "InRepair");

  // The ids in want are compared in order, so a case checks the sort as well as the filter.
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // A technician id that is no positive number (abc, -3, 0) is ignored and the whole list comes
  // back, while a well-formed id that nobody has gives an empty list. An unknown sort key falls
  // back to the total, and a known one is matched whatever its case. With both dates on 2024-01-02
  // the request received at 10:00 that day is found, so dateTo takes in the whole day.
  const std::vector<Case> cases = {
      {"?costComponent=charges", {chargeOnly}},
      {"?costComponent=materials", {pi, worked}},
      {"?costComponent=all&sortDir=desc", {chargeOnly, worked, pi}},
      {"?technicianUserId=" + std::to_string(tech), {worked}},
      {"?technicianUserId=abc", {pi, worked, chargeOnly}},
      {"?technicianUserId=-3", {pi, worked, chargeOnly}},
      {"?technicianUserId=0", {pi, worked, chargeOnly}},
      {"?technicianUserId=99999999999", {}},
      {"?requestStatus=InRepair", {worked}},
      {"?search=e1", {worked}},
      {"?search=mr-b", {pi}},
      {"?sortBy=RECEIPTNO&sortDir=desc", {worked, pi, chargeOnly}},
      {"?sortBy=whatever", {pi, worked, chargeOnly}},
      {"?dateFrom=2024-01-02&dateTo=2024-01-02", {pi}},
  };
  // The query is printed with a mismatch, since the cases share this one line, and EXPECT lets the
  // remaining cases run.
  for (const Case& c : cases)
    EXPECT_EQ(column(report(reader, "repair-cost-summary", c.query), "id"), c.want) << c.query;
  // Component and status are matched by exact case, unlike the sort key. When both are wrong the
  // component is the one reported, which fixes the order of the two checks.
  const std::pair<const char*, const char*> refusals[] = {
      {"?costComponent=Materials", "invalidCostComponent"},
      {"?costComponent=x&requestStatus=x", "invalidCostComponent"},
      {"?requestStatus=inrepair", "invalidRequestStatus"},
      {"?dateFrom=1.1.2024", "invalidDate"},
  };
  // These go through get and not report, because the status and the message of the refusal are
  // what is checked.
  for (const auto& [query, message] : refusals) {
    const Answer a = get(reader, "repair-cost-summary", query);
    EXPECT_EQ(a.status, 400) << query;
    EXPECT_EQ(a.body["message"], message) << query;
  }

  // The count stands beside any page, one past the end and all included.
  for (const char* query : {"?page=2&pageSize=1", "?page=9&pageSize=1", "?all=1", "?costComponent=materials&page=2"}) {
    const Answer a = get(reader, "repair-cost-summary", query);
    // Three requests have a total above zero and two of them, pi and worked, have material value.
    // The count has to follow the filter but not the page.
    EXPECT_EQ(a.body["totalCount"], std::string(query).find("materials") == std::string::npos ? 3 : 2) << query;
  }
  // In ascending order the rows are pi, worked, chargeOnly, so the second page of one row holds
  // worked.
  EXPECT_EQ(column(report(reader, "repair-cost-summary", "?page=2&pageSize=1"), "id"), std::vector<int64_t>{worked});
  EXPECT_EQ(report(reader, "repair-cost-summary", "?page=9&pageSize=1").size(), 0u);

  // Without cost view: ordered by received time, no amount anywhere.
  const Answer hidden = get(plain, "repair-cost-summary", "?sortBy=displayTotal&sortDir=desc");
  // Asking for a sort by a hidden amount is answered, not refused.
  ASSERT_EQ(hidden.status, 200);
  // The reply names the sort really used. Keeping displayTotal here would let the order of the
  // rows give away the amounts that were hidden.
  EXPECT_EQ(hidden.body["sortBy"], "receivedAt");
  // The direction asked for still applies to the replaced sort: January 3, 2, 1. The same three
  // requests are listed, so the rule that the total must be above zero holds for this user too.
  EXPECT_EQ(column(hidden.body["items"], "id"), (std::vector<int64_t>{worked, pi, chargeOnly}));
  for (const auto& row : hidden.body["items"])
    for (const char* key : {"materialTotal", "chargeTotal", "displayTotal"}) EXPECT_FALSE(row.contains(key)) << key;
  // The counterpart with cost view: the same key is kept, so the replacement above comes from the
  // permission and not from the key.
  EXPECT_EQ(get(reader, "repair-cost-summary", "?sortBy=displayTotal").body["sortBy"], "displayTotal");
}

// Three invoiced requests cover the ways a warranty cost is charged, then requests in further
// statuses are added for the reports whose filter is built in. The later counts include the rows
// made earlier, so the order of the blocks matters: the exact list of invoices is read before the
// others are added.
TEST_F(WorkshopReports, RequestRowsAndFixedFilters) {
  const int64_t agentDevice = create(device("AGT-9", {{"customerId", customer2}}));
  // The device gets an agent of its own. Together with the ticket's warranty source this decides
  // whether the agent or the branch bears the cost.
  exec("UPDATE \"customerDevice\" SET \"customerDeviceAgentPartyAccountId\" = ? WHERE \"customerDeviceId\" = ?",
       {vendor, agentDevice});
  const int64_t liveInvoice = invoice(customer, "Posted");
  // A deleted invoice stays linked to a request below, to show what the report does with such a
  // link.
  const int64_t deletedInvoice = invoice(customer, "Posted");
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {deletedInvoice});

  const int64_t noTicket = requestAt("Approved", "2024-02-01 10:00:00");
  const int64_t branchWarranty = requestAt("Approved", "2024-02-02 10:00:00");
  // Made on the agent's device and for the second customer, so the received time and the receipt
  // are written in the next statement. February 3 places it after the other two.
  const int64_t agent = request(agentDevice, "Approved", ++seq, customer2);
  set("maintenanceRequest",
      "\"maintenanceRequestReceivedAt\" = CAST('2024-02-03 10:00:00' AS TIMESTAMP), \"maintenanceRequestReceiptNo\" = "
      "'MR-AGT'",
      agent);
  // All three get the same amounts, so what differs between their rows comes from the invoice, the
  // device and the ticket. The deposit invoice id is stored as 0 to check that it is reported as
  // null.
  for (const auto& [req, inv] : std::vector<std::pair<int64_t, int64_t>>{{noTicket, liveInvoice},
                                                                         {branchWarranty, deletedInvoice},
                                                                         {agent, liveInvoice}})
    set("maintenanceRequest",
        "\"maintenanceRequestRepairSalesInvoiceId\" = ?, \"maintenanceRequestRepairAmount\" = 150, "
        "\"maintenanceRequestWarrantyCostAmount\" = 40, \"maintenanceRequestEstimatedCost\" = 90, "
        "\"maintenanceRequestDepositAmount\" = 20, \"maintenanceRequestDepositSalesInvoiceId\" = 0",
        req, {inv});
  set("maintenanceTicket", "\"maintenanceTicketWarrantySource\" = 'AgentWarranty'", ticket(branchWarranty));
  set("maintenanceTicket", "\"maintenanceTicketWarrantySource\" = ' agentwarranty '", ticket(agent));

  const nlohmann::json invoices = report(reader, "repair-invoices");
  ASSERT_EQ(column(invoices, "id"), (std::vector<int64_t>{noTicket, branchWarranty, agent}));
  // The three targets in turn: no ticket means the customer pays. An agent warranty on a device
  // without an agent falls to the branch. With an agent on the device it goes to the agent, even
  // though that source is stored in lower case with blanks around it.
  EXPECT_EQ(invoices[0]["warrantyChargeTarget"], "customer");
  EXPECT_EQ(invoices[1]["warrantyChargeTarget"], "branch");
  EXPECT_EQ(invoices[2]["warrantyChargeTarget"], "agent");
  EXPECT_EQ(invoices[0]["repairSalesInvoiceDocumentNo"], "SI-1");
  // The id of a deleted invoice is still reported, but its document number is not.
  EXPECT_EQ(invoices[1]["repairSalesInvoiceId"], deletedInvoice);
  EXPECT_EQ(invoices[1]["repairSalesInvoiceDocumentNo"], "");
  // A stored 0 means no invoice and must not reach the client as an id.
  EXPECT_EQ(invoices[0]["depositSalesInvoiceId"], nullptr);
  EXPECT_EQ(invoices[0]["repairAmount"], 150);
  EXPECT_EQ(invoices[0]["warrantyCostAmount"], 40);
  EXPECT_EQ(invoices[2]["customerTxt"], "Omar");
  EXPECT_EQ(invoices[2]["customerDeviceLabel"], "AGT-9 \u2014 X1");
  // The full set of keys a reader with cost view gets. The comparison is for equality, so a key
  // added to the row or dropped from it fails the test until this list is changed as well.
  const nlohmann::json keys = {"id",
                               "seq",
                               "receiptNo",
                               "requestId",
                               "customerId",
                               "customerTxt",
                               "customerDeviceId",
                               "customerDeviceLabel",
                               "receivedAt",
                               "deliveredAt",
                               "status",
                               "branchId",
                               "depositAmount",
                               "depositSalesInvoiceId",
                               "estimatedCost",
                               "depositAppliedAmount",
                               "depositRefundedAmount",
                               "repairSalesInvoiceId",
                               "repairSalesInvoiceDocumentNo",
                               "repairAmount",
                               "warrantyCostAmount",
                               "warrantyChargeTarget"};
  // The reply is read back sorted by key.
  nlohmann::json got = nlohmann::json::array(), want = keys;
  for (const auto& [k, v] : invoices[0].items()) got.push_back(k);
  // nlohmann::json keeps object keys sorted, so got is already in order and the expected list has
  // to be sorted to match it.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(invoices[0]["receivedAt"].get<std::string>().substr(0, 4), "2024");
  EXPECT_EQ(invoices[0]["deliveredAt"], "");

  // Without cost view the amount keys are gone, not zero.
  for (const char* slug : {"repair-invoices", "request-register"})
    for (const auto& row : report(plain, slug))
      for (const char* key : {"estimatedCost", "depositAmount", "depositAppliedAmount", "depositRefundedAmount",
                              "repairAmount", "warrantyCostAmount"})
        EXPECT_FALSE(row.contains(key)) << slug << " " << key;

  // Quoted gets an estimate and no confirmation, confirmed gets both, and the unnamed one after
  // them gets neither. That leaves quoted as the one request for the quote pipeline.
  const int64_t quoted = requestAt("Received", "2024-02-04 10:00:00");
  const int64_t confirmed = requestAt("Received", "2024-02-05 10:00:00");
  requestAt("Received", "2024-02-06 10:00:00");  // no estimate
  const int64_t refunded = requestAt("Cancelled", "2024-02-07 10:00:00");
  set("maintenanceRequest", "\"maintenanceRequestEstimatedCost\" = 75", quoted);
  set("maintenanceRequest",
      "\"maintenanceRequestEstimatedCost\" = 75, \"maintenanceRequestQuoteConfirmedAt\" = CURRENT_TIMESTAMP", confirmed);
  set("maintenanceRequest", "\"maintenanceRequestDepositRefundedAmount\" = 5", refunded);
  const int64_t returned = requestAt("ReturnedUnrepaired", "2024-02-08 10:00:00");
  const int64_t submitted = requestAt("Submitted", "2024-02-09 10:00:00");
  // The same status in the other branch: hidden from the reader, counted for the roaming user.
  requestAt("Submitted", "2024-02-10 10:00:00", other);

  struct Case {
    const char* slug;
    std::string query;
    std::vector<int64_t> want;
  };
  // The built-in filter wins over the query: return-unrepaired asked for Received still lists the
  // returned request. The quote pipeline leaves out the three Approved requests although they have
  // an estimate of 90. Deposits and refunds takes the three deposits of 20 and the refund of 5. In
  // the backlog case confirmed + 1 is the unnamed request made right after confirmed, so nothing
  // may be inserted between those two.
  const std::vector<Case> cases = {
      {"quote-pipeline", "", {quoted}},
      {"deposits-refunds", "", {noTicket, branchWarranty, agent, refunded}},
      {"return-unrepaired", "?requestStatus=Received", {returned}},
      {"invoice-approval-queue", "", {submitted}},
      {"dispatch-backlog", "?sortBy=id&sortDir=desc&pageSize=2", {confirmed + 1, confirmed}},
      {"request-register", "?search=agt-9", {agent}},
      {"request-register", "?search=omar", {agent}},
      {"request-register", "?requestStatus=Submitted", {submitted}},
      {"deposits-refunds", "?search=agt", {agent}},
      {"repair-invoices", "?sortBy=receivedAt&sortDir=desc&page=2&pageSize=2", {noTicket}},
  };
  for (const Case& c : cases) EXPECT_EQ(column(report(reader, c.slug, c.query), "id"), c.want) << c.slug << c.query;
  // Submitted requests of both branches: one each.
  EXPECT_EQ(column(report(roaming, "invoice-approval-queue"), "id").size(), 2u);

  // No request is that late. With all=1 the page size reported is the number of rows, but at least
  // 1, and items is an empty array.
  const Answer empty = get(reader, "quote-pipeline", "?all=1&dateFrom=2099-01-01");
  EXPECT_EQ(empty.body["items"], nlohmann::json::array());
  EXPECT_EQ(empty.body["page"], 1);
  EXPECT_EQ(empty.body["pageSize"], 1);
  EXPECT_EQ(empty.body["totalCount"], 0);
  const Answer paged = get(reader, "request-register", "?pageSize=3&page=2");
  EXPECT_EQ(paged.body["items"].size(), 3u);
  // Nine requests of the reader's branch: three invoiced, three Received, and one each Cancelled,
  // ReturnedUnrepaired and Submitted.
  EXPECT_EQ(paged.body["totalCount"], 9);

  // The evaluations: their own row, searched by receipt and customer only.
  set("maintenanceRequest", "\"maintenanceRequestEvaluationScore\" = 4, \"maintenanceRequestEvaluationNotes\" = 'Fine'",
      agent);
  // Read by the user without cost view, since the row holds no amount. One request has a score, so
  // one row is expected.
  const nlohmann::json evaluations = report(plain, "evaluations");
  ASSERT_EQ(evaluations.size(), 1u);
  EXPECT_EQ(evaluations[0], (nlohmann::json{{"requestId", agent},
                                            {"receiptNo", "MR-AGT"},
                                            {"customerTxt", "Omar"},
                                            {"status", "Approved"},
                                            {"evaluationScore", 4},
                                            {"evaluationNotes", "Fine"}}));
  // The register finds this request by its device "AGT-9", but here the device is not searched.
  // The term needs its "-9", because "agt" alone is also part of the receipt MR-AGT.
  EXPECT_EQ(report(reader, "evaluations", "?search=agt-9").size(), 0u);
  EXPECT_EQ(report(reader, "evaluations", "?search=omar").size(), 1u);
}

}  // namespace
}  // namespace qorvan::testsupport

// The approval of a submitted repair: the repair invoice written and posted
// in one transaction, lump-sum or itemized on the ticket's lines, and its
// refusals, through the real router.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "banking/payment_method_types.hpp"
#include "catalog/item_schema.hpp"
#include "org/taxes.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/credit_docs.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_transfer_links.hpp"
#include "tickets_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Tests the approval of a submitted repair over HTTP, then reads the database to see what was
// written. SetUp adds schemas, a user who may only approve, and an on-account payment method to
// the base fixture. A test then makes a request with submitted(), may hang material and charge
// lines on its ticket, posts through approve() or as(), and checks the reply, the invoice rows,
// the journal and the request. Reopening and adjusting are covered because both undo an approval.
// Two tests race calls on one request, and another approves many requests at once.
class Approval : public testsupport::WorkshopTickets {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the lines below use its instance, its database and its
    // branch.
    WorkshopTickets::SetUp();
    setUpMoney();
    auto& c = inst.ctx();
    catalog::ensureItemSchema(c, inst.db());
    org::ensureTaxSchema(c, inst.db());
    pos::ensurePosBranchSettingSchema(c, inst.db());
    stock::ensureItemWarehouseQuantityDecimal(c, inst.db());
    // This user holds the approve permission alone. Tests that reopen or adjust therefore create a
    // second user, "desk", with the permissions they need.
    approver = user("approver", branch, {"maintenance.invoice.approve"});
    // A payment method of the credit type, which the approval must refuse: a repair is paid when
    // it is approved, not put on account. The refusal table uses it for depositRequiresPaidMethod.
    credit =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\") VALUES "
           "('On account', 'آجل (Credit)', TRUE) RETURNING \"payMethodId\"");
  }
  // A submitted request of receipt MR-000042 (its ticket, when asked, in
  // work with no lines); the request id.
  int64_t submitted(int64_t seq, int64_t* ticket = nullptr) {
    // The sequence number tells apart the requests of one test, which share the device, so a
    // caller passes a new one each time.
    const int64_t r = request(dev, "Submitted", seq);
    // Requests made here share one receipt number. It reappears in the text of a lump-sum invoice
    // line and in the notes of a recovery entry, so those tests can match fixed strings.
    exec(
        "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestReceiptNo\" = 'MR-000042' WHERE \"maintenanceRequestId\" "
        "= ?",
        {r});
    // Without a ticket pointer no ticket row exists, and the approval has only the body's
    // repairAmount to bill. With one, the caller can add lines to the ticket and so switch the
    // approval to itemized billing.
    if (ticket)
      *ticket =
          id("INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
             "\"maintenanceTicketTechnicianUserId\", \"maintenanceTicketStatus\") VALUES (?, ?, 'Submitted') "
             "RETURNING \"maintenanceTicketId\"",
             {r, ali.id});
    return r;
  }
  // Posts as the approver. The reply is returned unchecked, so a caller can expect a success or a
  // refusal.
  testsupport::Reply approve(int64_t r, const json& body) {
    return as(approver, "POST", req(r, "invoice/approve"), body);
  }
  int64_t credit = 0;
  std::string approver;
};

// Follows one lump sum of 200 through the tables an approval writes: invoice header, line, payment
// line and request. It then approves again to show that an approved request is refused.
TEST_F(Approval, LumpSumIsOnePostedInvoice) {
  const int64_t r = submitted(1);
  auto res = approve(r, {{"repairAmount", 200}, {"paymentMethodId", cash}});
  ASSERT_EQ(res.status, 200) << res.res.body;
  const int64_t inv = res.json()["repairSalesInvoiceId"].get<int64_t>();
  // The id is part of the condition along with the expected values, so a count of 1 means that
  // this very invoice has them all. A wrong value shows up as 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceStatus\" = "
                  "'Posted' AND \"salesInvoiceSalesChannel\" = 'MaintenanceRepair' AND \"salesInvoiceNetTotal\" = 200",
                  {inv}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceLineTxt\" = "
                  "'Maintenance repair MR-000042' AND \"salesInvoiceLineUnitPrice\" = 200",
                  {inv}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoicePayLine\" WHERE \"salesInvoiceId\" = ? AND "
                  "\"salesInvoicePayLineAmount\" = 200",
                  {inv}),
            1);
  // No ticket exists here, so there is no warranty to carry a cost and no guarantee period: the
  // cost is 0 and the guarantee end stays null. The request must also link the invoice named in
  // the reply.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                  "\"maintenanceRequestStatus\" = 'Approved' AND \"maintenanceRequestRepairAmount\" = 200 AND "
                  "\"maintenanceRequestWarrantyCostAmount\" = 0 AND \"maintenanceRequestRepairGuaranteeEndsAt\" IS NULL AND "
                  "\"maintenanceRequestRepairSalesInvoiceId\" = ?",
                  {r, inv}),
            1);
  EXPECT_EQ(refusal(approve(r, {{"repairAmount", 200}, {"paymentMethodId", cash}})), "400 requestNotApprovable");
}

// A lump sum keeps every digit sent: the line, the tender and the net total
// agree to the millionth, so the invoice posts.
TEST_F(Approval, LumpSumsKeepEveryDigitSent) {
  // The amounts are text because a double holds only about 15 to 17 significant digits and could
  // alter an 18-digit amount before it was sent. The last two rows fix the rounding to six places:
  // 0.30000000000000004 becomes 0.3, and 2.0000005, exactly half a millionth over, goes up to
  // 2.000001.
  const struct {
    const char* name;
    const char* amount;
    const char* want;
  } cases[] = {
      {"18 digits", "123456789012.345678", "123456789012.345678"},
      {"18 digits with a millionth", "100000000000.000001", "100000000000.000001"},
      {"0.1 + 0.2 as a client sends it", "0.30000000000000004", "0.3"},
      {"half a millionth", "2.0000005", "2.000001"},
  };
  int64_t seq = 0;
  for (const auto& c : cases) {
    const int64_t r = submitted(++seq);
    // The body is put together as raw text so that the digits reach the server as written.
    // Building it as a json object from a number would print them anew from a double.
    auto res =
        asText(approver, "POST", req(r, "invoice/approve"),
               std::string(R"({"repairAmount":)") + c.amount + R"(,"paymentMethodId":)" + std::to_string(cash) + "}");
    ASSERT_EQ(res.status, 200) << c.name << " " << res.res.body;
    const int64_t inv = res.json()["repairSalesInvoiceId"].get<int64_t>();
    // The inner joins give a row only if the header, line, payment line and linked request all
    // exist. Columns 0 to 4 are the amounts that must agree, and column 5 is the status, which is
    // why the loop below stops at 5.
    auto stored = inst.db()->query_row(
        inst.ctx(),
        "SELECT h.\"salesInvoiceNetTotal\", l.\"salesInvoiceLineUnitPrice\", l.\"salesInvoiceLineTotal\", "
        "p.\"salesInvoicePayLineAmount\", m.\"maintenanceRequestRepairAmount\", h.\"salesInvoiceStatus\" "
        "FROM \"salesInvoice\" h JOIN \"salesInvoiceLine\" l ON l.\"salesInvoiceId\" = h.\"salesInvoiceId\" "
        "JOIN \"salesInvoicePayLine\" p ON p.\"salesInvoiceId\" = h.\"salesInvoiceId\" "
        "JOIN \"maintenanceRequest\" m ON m.\"maintenanceRequestRepairSalesInvoiceId\" = h.\"salesInvoiceId\" "
        "WHERE h.\"salesInvoiceId\" = ?",
        {inv});
    ASSERT_TRUE(stored) << c.name;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stored->get_decimal(i).to_string(), c.want) << c.name << " column " << i;
    EXPECT_EQ(stored->get_string(5), "Posted") << c.name;
  }
}

// Sends one bad approval after another and then checks that no invoice, no journal entry and no
// approved request came of them. Several cases share the request "plain", which works only while
// each refusal leaves it submitted. If one were approved by mistake, later cases would answer
// requestNotApprovable instead.
TEST_F(Approval, RefusalsWriteNothing) {
  const int64_t north = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // This user has the right permission but belongs to another branch, so a 403 can come only from
  // the branch check.
  const std::string away = user("away", north, {"maintenance.invoice.approve"});
  int64_t t1 = 0, t2 = 0;
  const int64_t plain = submitted(1);
  const int64_t noWarehouse = submitted(2, &t1);
  // The last argument leaves the material line without a warehouse, which gives the
  // warehouseRequired case.
  material(t1, 1, 1, 1, 10, 0, ali.id, 0);
  const int64_t zeroQty = submitted(3, &t2);
  // The ticket does have a line, but with quantity 0. The approval must answer linesRequired
  // rather than post an empty invoice.
  material(t2, 1, 0, 0, 10, 0, ali.id);
  const int64_t received = request(dev, "Received", 4);
  struct Case {
    const char* name;
    std::string tok;
    int64_t request;
    json body;
    std::string want;
  };
  // The cases on "plain" have no ticket, so repairAmount decides them. The two ticket cases send
  // no amount, because there the lines are what is billed. An amount of 0 is not invalidAmount but
  // journalAmountRequired: the amount itself is allowed, yet nothing would be left to post.
  const std::vector<Case> cases = {
      {"not submitted", approver, received, {{"repairAmount", 10}, {"paymentMethodId", cash}}, "400 requestNotApprovable"},
      {"a negative amount", approver, plain, {{"repairAmount", -1}}, "400 invalidAmount"},
      {"on account",
       approver,
       plain,
       {{"repairAmount", 10}, {"paymentMethodId", credit}},
       "400 depositRequiresPaidMethod"},
      {"no method", approver, plain, {{"repairAmount", 10}}, "400 paymentMethodRequired"},
      {"nothing to post", approver, plain, {{"repairAmount", 0}}, "400 journalAmountRequired"},
      {"another branch", away, plain, {{"repairAmount", 10}, {"paymentMethodId", cash}}, "403 forbiddenOperation"},
      // The branch answers first, whatever else the body holds.
      {"another branch, a negative amount", away, plain, {{"repairAmount", -1}}, "403 forbiddenOperation"},
      {"another branch, no method", away, plain, {{"repairAmount", 10}}, "403 forbiddenOperation"},
      {"no cost warehouse", approver, noWarehouse, {{"paymentMethodId", cash}}, "400 warehouseRequired"},
      {"only quantity-0 materials", approver, zeroQty, {{"paymentMethodId", cash}}, "400 linesRequired"},
      {"bad id", approver, 0, {{"repairAmount", 10}}, "400 notFound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(as(c.tok, "POST", req(c.request, "invoice/approve"), c.body)), c.want) << c.name;
  // These counts cover whole tables, with no filter by request. That works because no approval in
  // this test is meant to succeed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestStatus\" = 'Approved'"), 0);
}

// Bills a ticket with one material line and one labour charge. The parts come to 2 × 50 less a
// discount of 10, which is 90, and the labour adds 30, so the request must end at 120.
TEST_F(Approval, ItemizedBillsTheTicketLinesAndSetsTheGuarantee) {
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  const int64_t store = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store') RETURNING \"warehouseId\"");
  int64_t t = 0;
  const int64_t r = submitted(1, &t);
  material(t, part, 2, 2, 50, 10, ali.id, store, 20);
  exec(
      "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
      "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineQty\", \"maintenanceTicketChargeLineUnitPrice\") "
      "VALUES (?, 'Labor', 1, 30)",
      {t});
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketRepairGuaranteeDays\" = 30 WHERE \"maintenanceTicketId\" = ?",
       {t});
  // The amount of 0 is sent on purpose. Once the ticket has lines to bill they set the total, and
  // the 0 neither replaces the 120 nor brings a refusal.
  auto res = approve(r, {{"repairAmount", 0}, {"paymentMethodId", cash}});
  ASSERT_EQ(res.status, 200) << res.res.body;
  const int64_t inv = res.json()["repairSalesInvoiceId"].get<int64_t>();
  // The cost is that of the whole line, 2 pieces at 20, hence 40.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceLineKind\" = "
                  "'Item' AND \"salesInvoiceLinePosMeta\" = 'maintCustody' AND \"salesInvoiceLineCost\" = 40",
                  {inv}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceLineKind\" = "
                  "'ManualCharge' AND \"salesInvoiceLineUnitPrice\" = 30",
                  {inv}),
            1);
  // The part was never given a stock row, so a count of 0 shows that the approval did not create
  // one for it either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?", {part}), 0)
      << "custody parts move no stock";
  // The guarantee end is set from the time of the approval, which the test can't know exactly. It
  // therefore accepts an hour either side of 30 days, from 719 to 721 hours from now.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                  "\"maintenanceRequestRepairAmount\" = 120 AND \"maintenanceRequestRepairGuaranteeEndsAt\" BETWEEN "
                  "DATEADD(30 * 24 - 1 HOUR TO CURRENT_TIMESTAMP) AND DATEADD(30 * 24 + 1 HOUR TO CURRENT_TIMESTAMP)",
                  {r}),
            1);
}

// Two threads approve the same request, and exactly one may win. A new request is used in each of
// the 20 rounds to give the race many chances to show, and the total of 20 invoices at the end
// proves that no loser left one behind.
TEST_F(Approval, TwoApprovalsAtOnceMakeOneInvoice) {
  for (int round = 0; round < 20; ++round) {
    const int64_t r = submitted(round + 1);
    // Sized before the threads start, so each thread writes to its own element and the vector
    // never reallocates under them.
    std::vector<std::string> got(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] { got[i] = refusal(approve(r, {{"repairAmount", 50}, {"paymentMethodId", cash}})); });
    for (auto& th : threads) th.join();
    // Either thread may win, so the results are sorted before they are compared. A success reads
    // "200 " with a trailing space, since no error code follows the status.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"200 ", "400 requestNotApprovable"})) << round;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 20);
}

// Each round starts from a submitted or an approved repair and runs an
// approval and a reopen at once; whatever wins, the request's posted
// invoices are the one it links while approved and none otherwise.
TEST_F(Approval, AnApprovalRacingAReopenNeverLeavesTwoPostedInvoices) {
  const std::string desk = user("desk", branch, {"maintenance.invoice.reopen", "maintenance.invoice.approve"});
  const json body = {{"repairAmount", 80}, {"paymentMethodId", cash}};
  for (int round = 0; round < 20; ++round) {
    const int64_t r = submitted(round + 1);
    // Odd rounds start from an approved repair. There the approval can succeed only if the reopen
    // gets in first; in even rounds the reopen can succeed only after the approval.
    if (round % 2 == 1) {
      ASSERT_EQ(approve(r, body).status, 200) << round;
    }
    // Taken after the odd rounds' first approval, so that invoice isn't counted as one made by the
    // race.
    const int64_t before = count("SELECT COUNT(*) FROM \"salesInvoice\"");
    std::string approved, reopened;
    std::thread a([&] { approved = refusal(approve(r, body)); });
    std::thread b([&] { reopened = refusal(as(desk, "POST", req(r, "invoice/reopen"))); });
    // Both threads must be joined before the strings they write are read, and before the database
    // is queried, or the checks would see a half-finished race.
    a.join();
    b.join();
    const std::string status = requestStatus(r);
    const int64_t linked = count(
        "SELECT COALESCE(\"maintenanceRequestRepairSalesInvoiceId\", 0) FROM "
        "\"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?",
        {r});
    // Counts rows of any status, because a reopened invoice stays in the table as a draft. An
    // approval that succeeded and was then reopened still counts as one made.
    const int64_t made = count("SELECT COUNT(*) FROM \"salesInvoice\"") - before;
    // Counts posted invoices over the whole table. The expected 1 or 0 holds only because each
    // round that ends approved is reopened before the next begins.
    const int64_t posted = count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted'");
    const std::string seen = approved + " / " + reopened + " / " + status;
    EXPECT_EQ(made, approved == "200 " ? 1 : 0) << round << ": " << seen;
    if (status == "Approved") {
      EXPECT_EQ(posted, 1) << round << ": " << seen;
      EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {linked}),
                "Posted")
          << round << ": " << seen;
    } else {
      EXPECT_EQ(status, "Submitted") << round << ": " << seen;
      EXPECT_EQ(posted, 0) << round << ": " << seen;
      EXPECT_EQ(linked, 0) << round << ": " << seen;
    }
    // The next round counts its own posted invoice only.
    if (status == "Approved") {
      ASSERT_EQ(refusal(as(desk, "POST", req(r, "invoice/reopen"))), "200 ") << round << ": " << seen;
    }
  }
}

// A failure at the request's update, after the invoice, its journal and the
// agent's recovery were written: the approval leaves none of them.
TEST_F(Approval, AFailureAtTheRequestUpdateLeavesNothing) {
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  const int64_t store = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store') RETURNING \"warehouseId\"");
  // The recovery entry needs an account card with code "42". It is created only where the chart
  // has none, so the code isn't entered twice.
  if (stock::loadAccountCardIDByCodeQuery(inst.ctx(), inst.db(), "42") <= 0) card("42", "Warranty recovery");
  const int64_t agent =
      id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES "
         "('ACME agent', 5, ?) RETURNING \"accountId\"",
         {card("2101", "Agent ACME")});
  exec("UPDATE \"customerDevice\" SET \"customerDeviceAgentPartyAccountId\" = ? WHERE \"customerDeviceId\" = ?",
       {agent, dev});
  int64_t t = 0;
  const int64_t r = submitted(1, &t);
  exec(
      "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWarrantySource\" = 'AgentWarranty', "
      "\"maintenanceTicketWarrantyScope\" = 'PartsOnly' WHERE \"maintenanceTicketId\" = ?",
      {t});
  // The ticket has parts of 2 × 50 − 10 = 90 and labour of 30. Under a parts-only agent warranty
  // the approval has both an invoice and a recovery entry to write, so the fault below has
  // something to undo.
  material(t, part, 2, 2, 50, 10, ali.id, store, 20);
  exec(
      "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
      "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineQty\", \"maintenanceTicketChargeLineUnitPrice\") "
      "VALUES (?, 'Labor', 1, 30)",
      {t});
  const auto rows = [&](const char* table) { return count(std::string("SELECT COUNT(*) FROM \"") + table + "\""); };
  const std::vector<const char*> written = {"salesInvoice", "salesInvoiceLine", "salesInvoicePayLine",
                                            "journalEntry", "journalEntryLine", "inventoryMovement"};
  // A table the approval may create on its way is empty before it.
  std::vector<int64_t> before;
  // A positive id that matches no request answers 404, while id 0 in the refusal table answers
  // 400. This call comes before the counting, because counting the rows of a table that doesn't
  // exist yet would fail.
  ASSERT_EQ(approve(9999, {{"paymentMethodId", cash}}).status, 404);
  for (const char* table : written) before.push_back(rows(table));
  exec("CREATE EXCEPTION \"testRequestDown\" 'request update down'");
  // The trigger raises its exception only when a request is about to become approved, so other
  // updates of the table still pass. That puts the fault at the approval's update of the request
  // and nowhere earlier.
  exec(
      "CREATE TRIGGER \"testRefuseApproved\" FOR \"maintenanceRequest\" BEFORE UPDATE AS BEGIN "
      "IF (NEW.\"maintenanceRequestStatus\" = 'Approved') THEN EXCEPTION \"testRequestDown\"; END");
  EXPECT_EQ(approve(r, {{"paymentMethodId", cash}}).status, 500);
  // Each table is compared with its own earlier count, so rows that were there before do no harm.
  // One extra row in any of them would mean that part of the approval outlived the failure.
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(rows(written[i]), before[i]) << written[i];
  EXPECT_EQ(requestStatus(r), "Submitted");
  // The trigger goes first, since the database won't drop an exception that a trigger still
  // depends on.
  exec("DROP TRIGGER \"testRefuseApproved\"");
  exec("DROP EXCEPTION \"testRequestDown\"");
  // Without the fault the same approval bills, recovers and moves no stock.
  auto ok = approve(r, {{"paymentMethodId", cash}});
  ASSERT_EQ(ok.status, 200) << ok.res.body;
  EXPECT_EQ(rows("salesInvoice"), before[0] + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'maintenanceWarranty'"), 1);
  // The indexes follow the order of the table names above: 0 is salesInvoice and 5 is
  // inventoryMovement. Adding a name anywhere but at the end would shift them.
  EXPECT_EQ(rows("inventoryMovement"), before[5]);
}

// Approves a repair that the agent's warranty covers in full: the customer's invoice nets to 0,
// and the 120 is debited to the agent's card and credited to card 42. A second agent with no card
// then shows that a recovery that can't be booked stops the whole approval.
TEST_F(Approval, AgentWarrantyRecoversTheCostFromTheAgent) {
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  const int64_t store = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store') RETURNING \"warehouseId\"");
  const int64_t agentCard = card("2101", "Agent ACME");
  // The recovery default: the chart's detail card "42".
  int64_t card42 = stock::loadAccountCardIDByCodeQuery(inst.ctx(), inst.db(), "42");
  if (card42 <= 0) card42 = card("42", "Warranty recovery");
  const int64_t agent =
      id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES "
         "('ACME agent', 5, ?) RETURNING \"accountId\"",
         {agentCard});
  const int64_t bare =
      id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Bare agent', 5) RETURNING "
         "\"accountId\"");
  // A fully covered repair of the agent's device; its request id.
  const auto covered = [&](int64_t seq, int64_t agentID) {
    int64_t t = 0;
    const int64_t r = submitted(seq, &t);
    exec("UPDATE \"customerDevice\" SET \"customerDeviceAgentPartyAccountId\" = ? WHERE \"customerDeviceId\" = ?",
         {agentID, dev});
    // The source is stored in lower case with blanks around it, and the approval must still take
    // it as the agent's warranty.
    exec(
        "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWarrantySource\" = ' agentwarranty ', "
        "\"maintenanceTicketWarrantyScope\" = 'Full' WHERE \"maintenanceTicketId\" = ?",
        {t});
    material(t, part, 2, 2, 50, 10, ali.id, store, 20);
    exec(
        "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
        "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineQty\", "
        "\"maintenanceTicketChargeLineUnitPrice\") VALUES (?, 'Labor', 1, 30)",
        {t});
    return r;
  };
  const int64_t r = covered(1, agent);
  // No payment method is sent. With the whole amount covered the customer has nothing to pay, so
  // none is asked for and no payment line is written.
  auto res = approve(r, {{"repairAmount", 0}});
  ASSERT_EQ(res.status, 200) << res.res.body;
  const int64_t inv = res.json()["repairSalesInvoiceId"].get<int64_t>();
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceNetTotal\" = 0",
                  {inv}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoicePayLine\" WHERE \"salesInvoiceId\" = ?", {inv}), 0);
  // The query returns the amount itself rather than a number of rows: 2 × 50 − 10 + 30 = 120.
  EXPECT_EQ(count("SELECT \"maintenanceRequestWarrantyCostAmount\" FROM \"maintenanceRequest\" WHERE "
                  "\"maintenanceRequestId\" = ?",
                  {r}),
            120);
  // The document number is built from the request's id, while the notes carry its receipt number.
  // Both sides must hang on the same entry, so the two lines are looked up by that entry's id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" e WHERE e.\"journalEntryDocumentNo\" = ? AND "
                  "e.\"journalEntrySourceType\" = 'maintenanceWarranty' AND e.\"journalEntryNotes\" = 'Maintenance agent "
                  "warranty recovery #MR-000042' AND EXISTS (SELECT 1 FROM \"journalEntryLine\" d WHERE "
                  "d.\"journalEntryId\" = e.\"journalEntryId\" AND d.\"journalEntryLineAccountCardId\" = ? AND "
                  "d.\"journalEntryLineDebit\" = 120) AND EXISTS (SELECT 1 FROM \"journalEntryLine\" c WHERE "
                  "c.\"journalEntryId\" = e.\"journalEntryId\" AND c.\"journalEntryLineAccountCardId\" = ? AND "
                  "c.\"journalEntryLineCredit\" = 120)",
                  {"JE-MWAR-" + std::to_string(r), agentCard, card42}),
            1);
  // After the approval the setting holds the id of card 42 as text.
  EXPECT_EQ(text("SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\" WHERE \"posBranchSettingKey\" = "
                 "'maintenance.warranty.agentRecoveryRevenueAccountCardId'"),
            std::to_string(card42));

  // An agent without a card fails the approval whole.
  const int64_t before = count("SELECT COUNT(*) FROM \"salesInvoice\"");
  const int64_t r2 = covered(2, bare);
  EXPECT_EQ(refusal(approve(r2, {{"repairAmount", 0}})), "500 journalAccountRequired");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), before);
  EXPECT_EQ(requestStatus(r2), "Submitted");
}

// Takes one request through approval, reopening, a second approval and an adjustment, with three
// invoices in turn. An invoice that is undone goes back to draft and keeps its row, so its status
// can still be read by id after the request has let go of it.
TEST_F(Approval, ReopenAndAdjustUndoThePostedInvoice) {
  const std::string desk =
      user("desk", branch, {"maintenance.invoice.reopen", "maintenance.invoice.adjust", "maintenance.invoice.approve"});
  const int64_t r = submitted(1);
  // Reads the link afresh on each call and gives 0 when the request has none, so the value has to
  // be saved before a step that moves the link.
  const auto invoiceOf = [&] {
    return count(
        "SELECT COALESCE(\"maintenanceRequestRepairSalesInvoiceId\", 0) FROM \"maintenanceRequest\" WHERE "
        "\"maintenanceRequestId\" = ?",
        {r});
  };
  const auto statusOf = [&](int64_t inv) {
    return text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv});
  };
  ASSERT_EQ(approve(r, {{"repairAmount", 200}, {"paymentMethodId", cash}}).status, 200);
  const int64_t first = invoiceOf();
  ASSERT_EQ(as(desk, "POST", req(r, "invoice/reopen")).status, 200);
  EXPECT_EQ(statusOf(first), "Draft");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                  "\"maintenanceRequestStatus\" = 'Submitted' AND \"maintenanceRequestRepairSalesInvoiceId\" IS NULL AND "
                  "\"maintenanceRequestRepairAmount\" = 0 AND \"maintenanceRequestRepairGuaranteeEndsAt\" IS NULL",
                  {r}),
            1);
  // The first reopen put the request back to submitted, so there is no approved invoice left to
  // undo.
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "invoice/reopen"))), "400 requestNotReopenable");

  ASSERT_EQ(approve(r, {{"repairAmount", 200}, {"paymentMethodId", cash}}).status, 200);
  const int64_t second = invoiceOf();
  // The adjustment has to undo the old invoice and post a new one. It is refused here for the
  // missing payment method, and the next check shows that the undo didn't happen on its own.
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "invoice/adjust"), {{"repairAmount", 250}})), "400 paymentMethodRequired");
  EXPECT_EQ(statusOf(second), "Posted") << "a refused adjustment leaves the invoice posted";
  // Even with the amount unchanged at 200, an adjustment makes a new invoice: the second becomes a
  // draft, and the request moves on to the third.
  auto adj = as(desk, "POST", req(r, "invoice/adjust"), {{"repairAmount", 200}, {"paymentMethodId", cash}});
  ASSERT_EQ(adj.status, 200) << adj.res.body;
  const int64_t third = adj.json()["repairSalesInvoiceId"].get<int64_t>();
  EXPECT_EQ(statusOf(second), "Draft");
  EXPECT_EQ(statusOf(third), "Posted");
  EXPECT_EQ(invoiceOf(), third);
  EXPECT_EQ(requestStatus(r), "Approved");

  // The e-invoice status is written straight into the table. From then on both ways of undoing the
  // invoice must be refused, with the request still approved and the invoice still posted.
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceEInvoiceStatus\" = 'Valid' WHERE \"salesInvoiceId\" = ?", {third});
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "invoice/reopen"))), "400 eInvoiceBlocksUnpost");
  EXPECT_EQ(refusal(as(desk, "POST", req(r, "invoice/adjust"), {{"repairAmount", 200}, {"paymentMethodId", cash}})),
            "400 eInvoiceBlocksUnpost");
  EXPECT_EQ(requestStatus(r), "Approved");
  EXPECT_EQ(statusOf(third), "Posted");
}

}  // namespace

namespace {
// Approvals of different repairs at once wait for nobody's deadlock: each
// answers well before the database's deadlock time-out.
TEST_F(Approval, ApprovalsOfDifferentRepairsDoNotDeadlock) {
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  const int64_t store = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store') RETURNING \"warehouseId\"");
  std::vector<int64_t> repairs;
  for (int i = 0; i < 16; ++i) {
    int64_t t = 0;
    repairs.push_back(submitted(i + 1, &t));
    // Three material lines each, at 20, 21 and 22, give every approval several rows to write and
    // more time to overlap with the others.
    for (int j = 0; j < 3; ++j) material(t, part, 1, 1, 20 + j, 0, ali.id, store, 5);
    exec(
        "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
        "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineQty\", "
        "\"maintenanceTicketChargeLineUnitPrice\") VALUES (?, 'Labor', 1, 30)",
        {t});
  }
  std::vector<std::string> got(repairs.size());
  std::vector<double> ms(repairs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < repairs.size(); ++i) {
    // The index is captured by value because the loop variable changes while the threads run. Each
    // thread writes only its own elements of got and ms, so no lock is needed.
    threads.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      got[i] = refusal(approve(repairs[i], {{"paymentMethodId", cash}}));
      ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < repairs.size(); ++i) {
    EXPECT_EQ(got[i], "200 ") << i;
    // Firebird looks for a deadlock after 10 seconds by default. An approval that had to wait for
    // that would take longer than these 8000 ms, even if it succeeded in the end.
    EXPECT_LT(ms[i], 8000) << i;
  }
}
}  // namespace

namespace {
// Which repairs the agent's recovery entry follows, and from which card.
TEST_F(Approval, TheRecoveryEntryFollowsSourceAgentAndCard) {
  const std::string desk = user("desk", branch, {"maintenance.invoice.adjust", "maintenance.invoice.approve"});
  const int64_t part =
      id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('P1', 'Screen') RETURNING \"itemId\"");
  const int64_t store = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store') RETURNING \"warehouseId\"");
  int64_t card42 = stock::loadAccountCardIDByCodeQuery(inst.ctx(), inst.db(), "42");
  if (card42 <= 0) card42 = card("42", "Warranty recovery");
  const int64_t agentCard = card("2101", "Agent ACME");
  const int64_t agent =
      id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES "
         "('ACME agent', 5, ?) RETURNING \"accountId\"",
         {agentCard});
  // A repair of one part of 100 (cost 10) under the warranty given; its
  // request id and ticket.
  int seq = 0;
  // Like the other helper of this kind, it changes the agent on the shared device, so each repair
  // is approved before the next is made. An agent id of 0 is stored as null, meaning a device
  // without an agent.
  const auto repair = [&](const char* source, const char* scope, int64_t agentID, int64_t* ticket = nullptr) {
    int64_t t = 0;
    const int64_t r = submitted(++seq, &t);
    exec("UPDATE \"customerDevice\" SET \"customerDeviceAgentPartyAccountId\" = ? WHERE \"customerDeviceId\" = ?",
         {agentID > 0 ? db::Value(agentID) : db::Value(), dev});
    exec(
        "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWarrantySource\" = ?, \"maintenanceTicketWarrantyScope\" = ? "
        "WHERE \"maintenanceTicketId\" = ?",
        {std::string(source), std::string(scope), t});
    material(t, part, 1, 1, 100, 0, ali.id, store, 10);
    if (ticket) *ticket = t;
    return r;
  };
  const auto entryOf = [&](int64_t r) {
    return text(
        "SELECT CAST(d.\"journalEntryLineDebit\" AS VARCHAR(30)) || '|' || CAST(c.\"journalEntryLineAccountCardId\" "
        "AS VARCHAR(20)) FROM \"journalEntry\" e JOIN \"journalEntryLine\" d ON d.\"journalEntryId\" = "
        "e.\"journalEntryId\" AND d.\"journalEntryLineDebit\" > 0 JOIN \"journalEntryLine\" c ON "
        "c.\"journalEntryId\" = e.\"journalEntryId\" AND c.\"journalEntryLineCredit\" > 0 WHERE "
        "e.\"journalEntrySourceType\" = 'maintenanceWarranty' AND e.\"journalEntryDocumentNo\" = ? AND "
        "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {"JE-MWAR-" + std::to_string(r)});
  };
  const std::string via42 = "100.000000|" + std::to_string(card42);
  struct Case {
    const char* name;
    const char* source;
    const char* scope;
    bool withAgent;
    std::string entry;
    const char* warrantyCost;
  };
  // The first two cases show that a covered cost of 100 is recorded on the request even when there
  // is nobody to recover it from. The third shows that the scope must match in case, while the
  // last shows that the source need not and may have blanks around it.
  const std::vector<Case> cases = {
      {"the shop's warranty", "ShopWarranty", "Full", true, "<none>", "100"},
      {"no agent on the device", "AgentWarranty", "Full", false, "<none>", "100"},
      {"a scope in lower case covers nothing", "AgentWarranty", "full", true, "<none>", "0"},
      {"the chart's card 42", " agentwarranty ", "PartsOnly", true, via42, "100"},
  };
  for (const auto& c : cases) {
    const int64_t r = repair(c.source, c.scope, c.withAgent ? agent : 0);
    auto res = approve(r, {{"paymentMethodId", cash}});
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.res.body;
    EXPECT_EQ(entryOf(r), c.entry) << c.name;
    EXPECT_EQ(text("SELECT TRIM(CAST(CAST(\"maintenanceRequestWarrantyCostAmount\" AS INTEGER) AS VARCHAR(20))) FROM "
                   "\"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ?",
                   {r}),
              c.warrantyCost)
        << c.name;
  }

  // An adjustment to 150 leaves the first entry as it was.
  int64_t t = 0;
  const int64_t adjusted = repair("AgentWarranty", "Full", agent, &t);
  ASSERT_EQ(approve(adjusted, {{"paymentMethodId", cash}}).status, 200);
  // The price changes on the ticket after the approval, so the adjustment bills 150 while the
  // recovery entry already stands at 100.
  exec(
      "UPDATE \"maintenanceTicketMaterialLine\" SET \"maintenanceTicketMaterialLineUnitPrice\" = 150 WHERE "
      "\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ?",
      {t});
  auto adj = as(desk, "POST", req(adjusted, "invoice/adjust"), {{"paymentMethodId", cash}});
  ASSERT_EQ(adj.status, 200) << adj.res.body;
  EXPECT_EQ(entryOf(adjusted), via42);
  // This count leaves out the deleted flag on purpose. It would be 2 if the adjustment had marked
  // the old entry deleted and written another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'maintenanceWarranty' AND "
                  "\"journalEntryDocumentNo\" = ?",
                  {"JE-MWAR-" + std::to_string(adjusted)}),
            1);

  // A card set for the branch wins over the chart's.
  const int64_t own = card("4190", "Own recovery");
  // An update changes nothing when the row is missing, so this comes after the approvals that
  // recovered through card 42 and left the setting in place.
  exec(
      "UPDATE \"posBranchSetting\" SET \"posBranchSettingValue\" = ? WHERE \"posBranchSettingKey\" = "
      "'maintenance.warranty.agentRecoveryRevenueAccountCardId'",
      {std::to_string(own)});
  const int64_t mine = repair("AgentWarranty", "Full", agent);
  ASSERT_EQ(approve(mine, {{"paymentMethodId", cash}}).status, 200);
  EXPECT_EQ(entryOf(mine), "100.000000|" + std::to_string(own));
}
}  // namespace

namespace {
// A repair invoice that later documents lean on stays posted, and its
// request approved.
TEST_F(Approval, AnInvoiceOthersLeanOnIsNeitherReopenedNorAdjusted) {
  const std::string desk =
      user("desk", branch, {"maintenance.invoice.reopen", "maintenance.invoice.adjust", "maintenance.invoice.approve"});
  // The return is inserted directly by a case below, without a request that could create the
  // table, so its schema must exist beforehand.
  sales::ensureSalesReturnSchema(inst.ctx(), inst.db());
  const int64_t gift =
      id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\") "
         "VALUES ('Gift card', ?, TRUE) RETURNING \"payMethodId\"",
         {std::string(banking::kPayTypeGiftCard)});
  struct Case {
    const char* name;
    // Runs after the approval and changes the database so that something depends on the posted
    // invoice. The reopen and the adjustment that follow must both give the same refusal.
    std::function<void(int64_t invoice)> lean;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a sales return",
       [&](int64_t inv) {
         exec(
             "INSERT INTO \"salesReturn\" (\"salesReturnOriginalSalesInvoiceId\", \"salesReturnStatus\") VALUES (?, "
             "'Posted')",
             {inv});
       },
       "400 hasSalesReturns"},
      {"a gift card tender",
       [&](int64_t inv) {
         // The payment line keeps the method's id and its type side by side, so both are changed
         // to make it a gift card tender.
         exec(
             "UPDATE \"salesInvoicePayLine\" SET \"salesInvoicePayLinePaymentMethodId\" = ?, "
             "\"salesInvoicePayLinePaymentMethodType\" = ? WHERE \"salesInvoiceId\" = ?",
             {gift, std::string(banking::kPayTypeGiftCard), inv});
       },
       "400 walletBlocksUnpost"},
  };
  int seq = 0;
  for (const auto& c : cases) {
    const int64_t r = submitted(++seq);
    auto ok = approve(r, {{"repairAmount", 200}, {"paymentMethodId", cash}});
    ASSERT_EQ(ok.status, 200) << c.name << ": " << ok.res.body;
    const int64_t inv = ok.json()["repairSalesInvoiceId"].get<int64_t>();
    c.lean(inv);
    // The reopen is tried first and must change nothing. Had it gone through, the adjustment after
    // it would find a request that is no longer approved.
    EXPECT_EQ(refusal(as(desk, "POST", req(r, "invoice/reopen"))), c.want) << c.name;
    EXPECT_EQ(refusal(as(desk, "POST", req(r, "invoice/adjust"), {{"repairAmount", 200}, {"paymentMethodId", cash}})),
              c.want)
        << c.name;
    EXPECT_EQ(requestStatus(r), "Approved") << c.name;
    EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv}), "Posted")
        << c.name;
  }
}
}  // namespace

namespace {
// The guarantee: the ticket's own days, else the branch's setting of 1 to
// 3650 days, else none.
TEST_F(Approval, TheGuaranteeFallsBackToTheBranchSetting) {
  struct Case {
    const char* name;
    int ticketDays;
    const char* setting;
    int wantDays;  // 0: no guarantee end
  };
  // A ticket value of 0 stands for no days of its own. The value 3651 lies just past the upper
  // limit, and both it and the word "week" must leave the repair without a guarantee rather than
  // fail the approval.
  const std::vector<Case> cases = {
      {"the ticket's days win", 30, "7", 30},
      {"the branch's days", 0, "7", 7},
      {"a setting out of range", 0, "3651", 0},
      {"a setting that is no number", 0, "week", 0},
  };
  int seq = 0;
  for (const auto& c : cases) {
    // The setting is written anew for each case, so no case inherits the value of the one before.
    pos::upsertSeedPosBranchSetting(inst.ctx(), inst.db(), branch, "maintenance.repair.guaranteeDays", c.setting);
    int64_t t = 0;
    const int64_t r = submitted(++seq, &t);
    exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketRepairGuaranteeDays\" = ? WHERE \"maintenanceTicketId\" = ?",
         {c.ticketDays, t});
    // The ticket exists but has no lines, so the 50 is billed as a lump sum and the ticket still
    // supplies its guarantee days.
    ASSERT_EQ(approve(r, {{"repairAmount", 50}, {"paymentMethodId", cash}}).status, 200) << c.name;
    // As in the itemized test, the end may lie an hour either side: 7 days gives 167 to 169 hours
    // from now. When no guarantee is expected, the column must be null.
    const std::string ends = c.wantDays == 0 ? "IS NULL"
                                             : "BETWEEN DATEADD(" + std::to_string(c.wantDays * 24 - 1) +
                                                   " HOUR TO CURRENT_TIMESTAMP) AND DATEADD(" +
                                                   std::to_string(c.wantDays * 24 + 1) + " HOUR TO CURRENT_TIMESTAMP)";
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
                    "\"maintenanceRequestRepairGuaranteeEndsAt\" " +
                        ends,
                    {r}),
              1)
        << c.name;
  }
}
}  // namespace

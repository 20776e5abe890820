// The episode invoice through the real router: what it bills, how it
// prices the lines, its refusals, a post that fails and gives the charges
// back, and two issues of one episode at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Checks how an episode's approved charges become one posted sales invoice through the
// issue-invoice route. Charge lines are inserted straight into the table, so a test can store the
// statuses, prices and amounts it wants. It then issues the invoice and reads the charges' status
// and link back. Billing data is set up before each test, since posting depends on it. The tests
// also cover the discharge route, which issues an invoice on its own, and two threads competing
// for the same charges.
class EpisodeInvoice : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    billing();
  }
  int64_t episode() { return openEpisode(); }
  // The defaults describe an approved manual supply, so a test names only what differs. Designated
  // initializers must follow the order of these declarations. The amount is not worked out from
  // quantity and price; a test has to give it.
  struct Line {
    std::string source = "ManualSupply", kind = "ManualCharge", status = "Approved", notes = "Gauze";
    double qty = 1, price = 0, amount = 0;
  };
  // Stores the values exactly as passed, including an amount that disagrees with quantity times
  // price.
  int64_t line(int64_t ep, const Line& l) {
    return id(
        "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
        "\"visitChargeLineLineKind\", \"visitChargeLineQty\", \"visitChargeLineUnitPrice\", "
        "\"visitChargeLineAmount\", \"visitChargeLineStatus\", \"visitChargeLineNotes\", "
        "\"visitChargeLineIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, FALSE) RETURNING \"visitChargeLineId\"",
        {ep, l.source, l.kind, l.qty, l.price, l.amount, l.status, l.notes});
  }
  // The query is appended as it stands, so it has to bring its own question mark.
  Reply issue(int64_t ep, const std::string& query = "") {
    return call("POST", path("visit-episodes", ep, "/issue-invoice") + query);
  }
  std::string status(int64_t lineID) {
    return text("SELECT \"visitChargeLineStatus\" FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ?", {lineID});
  }
};

TEST_F(EpisodeInvoice, BillsTheApprovedLines) {
  const int64_t ep = episode();
  // The unit price is 0 but the amount is 30 for a quantity of 2, so the invoice has to derive the
  // price: 30 / 2 = 15, checked below.
  const int64_t a = line(ep, {.qty = 2, .price = 0, .amount = 30});
  const int64_t b = line(ep, {.source = "Admission", .notes = "Room", .price = 100, .amount = 100});
  // A negative approved line lowers the bill instead of being skipped: 30 + 100 - 20 = 110.
  const int64_t adj =
      line(ep,
           {.source = "InsuranceShare", .kind = "InsuranceAdjustment", .notes = "Insurer", .price = -20, .amount = -20});
  // Neither this line nor the internal one may be billed; each would add 9 to the total.
  const int64_t pending = line(ep, {.status = "Pending", .price = 9, .amount = 9});
  const int64_t internal = line(ep, {.source = "EmployeeCost", .status = "Internal", .price = 9, .amount = 9});
  auto r = issue(ep);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const int64_t inv = r.json().value("salesInvoiceId", int64_t{0});
  ASSERT_GT(inv, 0);
  EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" || '|' || \"salesInvoiceSalesChannel\" || '|' || \"salesInvoiceNotes\" "
                 "FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                 {inv}),
            "Posted|VisitEpisode|Visit episode #" + std::to_string(ep));
  EXPECT_DOUBLE_EQ(money("SELECT \"salesInvoiceNetTotal\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv}),
                   110);
  // The notes become the invoice line's text. The pending and internal lines are called Gauze too,
  // so this finds a single row only because they were left out.
  EXPECT_DOUBLE_EQ(money("SELECT \"salesInvoiceLineUnitPrice\" FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                         "AND \"salesInvoiceLineTxt\" = 'Gauze'",
                         {inv}),
                   15);
  // One pay line covers the whole invoice, however many charges it bills.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoicePayLine\" WHERE \"salesInvoiceId\" = ?", {inv}), 1);
  // The adjustment is marked and linked like the positive charges, so it cannot lower a later
  // invoice again.
  for (int64_t l : {a, b, adj}) {
    EXPECT_EQ(status(l), "Invoiced") << l;
    EXPECT_EQ(count("SELECT \"visitChargeLineSalesInvoiceId\" FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ?",
                    {l}),
              inv);
  }
  EXPECT_EQ(status(pending), "Pending");
  EXPECT_EQ(status(internal), "Internal");
  // Only the pending and internal lines are left, so a second issue is refused rather than making
  // an empty invoice.
  EXPECT_EQ(refusal(issue(ep)), "400 noApprovedCharges");
}

TEST_F(EpisodeInvoice, RefusalsAndTheFilter) {
  // Both lines are approved, but 10 - 10 = 0 leaves nothing to bill, and the refusal is the same
  // as for an episode without approved charges.
  const int64_t zero = episode();
  line(zero, {.price = 10, .amount = 10});
  line(zero, {.notes = "Back", .price = -10, .amount = -10});
  // A deposit of -50 with no charge to set it against gets a refusal of its own.
  const int64_t deposit = episode();
  line(deposit, {.source = "Deposit", .notes = "Deposit", .price = -50, .amount = -50});
  const int64_t untitled = episode();
  // Empty notes leave the invoice line without a text, which stops the issue after the charge was
  // found billable.
  const int64_t bare = line(untitled, {.notes = "", .price = 5, .amount = 5});
  const int64_t cents = episode();
  line(cents, {.price = 0.125, .amount = 0.125});
  line(cents, {.price = 0.125, .amount = 0.125});
  const int64_t mixed = episode();
  const int64_t supply = line(mixed, {.price = 4, .amount = 4});
  const int64_t room = line(mixed, {.source = "Admission", .notes = "Room", .price = 60, .amount = 60});
  // Counts invoices of every status, so the check after the refusals also catches a draft left
  // behind.
  const int64_t drafts = count("SELECT COUNT(*) FROM \"salesInvoice\"");
  expectRefusals({
      {"lines summing 0", "POST", path("visit-episodes", zero, "/issue-invoice"), "", "400 noApprovedCharges"},
      {"only a deposit", "POST", path("visit-episodes", deposit, "/issue-invoice"), "", "400 creditOnlyCannotInvoice"},
      {"no such episode", "POST", path("visit-episodes", 987654, "/issue-invoice"), "", "400 notFound"},
      {"a charge without text", "POST", path("visit-episodes", untitled, "/issue-invoice"), "",
       "500 manualChargeTxtRequired"},
  });
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), drafts);
  // The refused issue must not keep its hold on the charge.
  EXPECT_EQ(status(bare), "Approved");
  // The running total (0.13, then 0.26) only decides whether there is
  // anything to bill; the credit line carries the invoice's own total.
  auto r = issue(cents);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_DOUBLE_EQ(money("SELECT \"salesInvoicePayLineAmount\" FROM \"salesInvoicePayLine\" WHERE \"salesInvoiceId\" = ?",
                         {r.json().value("salesInvoiceId", int64_t{0})}),
                   0.25);
  // The filter bills only the supply of 4; the room charge of 60 stays approved for a later issue.
  auto only = issue(mixed, "?sourceKind=ManualSupply");
  ASSERT_EQ(only.status, 200) << only.res.body;
  EXPECT_EQ(status(supply), "Invoiced");
  EXPECT_EQ(status(room), "Approved");
}

TEST_F(EpisodeInvoice, AFailedPostGivesTheChargesBack) {
  const int64_t ep = episode();
  const int64_t l = line(ep, {.price = 70, .amount = 70});
  // A limit of 10 is below the charge of 70, so the invoice can be drafted but not posted.
  exec("UPDATE \"account\" SET \"accountCreditLimit\" = 10 WHERE \"accountId\" = ?", {patient});
  auto r = issue(ep);
  EXPECT_EQ(refusal(r), "500 creditLimitExceeded") << r.res.body;
  // Status and invoice link both have to be undone, or the charge would be lost to the next issue.
  EXPECT_EQ(status(l), "Approved");
  EXPECT_EQ(text("SELECT COALESCE(CAST(\"visitChargeLineSalesInvoiceId\" AS VARCHAR(20)), 'none') FROM \"visitChargeLine\" "
                 "WHERE \"visitChargeLineId\" = ?",
                 {l}),
            "none");
  // The draft itself survives the failed post; only its claim on the charges is dropped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Draft'"), 1);
  exec("UPDATE \"account\" SET \"accountCreditLimit\" = NULL WHERE \"accountId\" = ?", {patient});
  auto again = issue(ep);
  ASSERT_EQ(again.status, 200) << again.res.body;
  // The second issue makes a new invoice beside the old draft instead of taking the draft up
  // again: 1 + 1 = 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), 2);
}

TEST_F(EpisodeInvoice, DischargeInvoicesTheAdmission) {
  const int64_t r = room({.number = "I1", .daily = 120});
  const int64_t aid = admitID(patient, r);
  // No issue() call follows: the discharge itself creates and posts the invoice and answers its
  // id.
  auto d = call("POST", path("admissions", aid, "/discharge"));
  ASSERT_EQ(d.status, 200) << d.res.body;
  const int64_t inv = d.json().value("salesInvoiceId", int64_t{0});
  EXPECT_GT(inv, 0);
  EXPECT_EQ(text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {inv}), "Posted");
}

TEST_F(EpisodeInvoice, TwoIssuesOfOneEpisode) {
  // How the threads interleave varies from run to run, hence the rounds. Each takes a new episode,
  // so no earlier invoice decides the outcome.
  for (int i = 0; i < 20; ++i) {
    const int64_t ep = episode();
    line(ep, {.price = 10, .amount = 10});
    line(ep, {.notes = "Swab", .price = 5, .amount = 5});
    const int64_t before = count("SELECT COUNT(*) FROM \"salesInvoice\"");
    // Each thread writes only its own reply, and both are joined before either is read.
    Reply x, y;
    std::thread t1([&] { x = issue(ep); });
    std::thread t2([&] { y = issue(ep); });
    t1.join();
    t2.join();
    // Which refusal the loser gets depends on how far the winner has come when their work meets,
    // so three are accepted.
    const std::set<std::string> losers = {"500 chargeAlreadyInvoiced", "409 recordLocked", "400 noApprovedCharges"};
    // True when exactly one succeeded; two successes fail it just as two refusals do.
    const bool oneWins = (x.status == 200) != (y.status == 200);
    EXPECT_TRUE(oneWins) << i << " " << x.res.body << " " << y.res.body;
    EXPECT_TRUE(losers.count(refusal(x.status == 200 ? y : x))) << i << " " << (x.status == 200 ? y : x).res.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\""), before + 1) << i;
    // The earlier rounds left only posted invoices, so the count of all invoices serves as the
    // base here too. Together the two checks show that the loser leaves no draft.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted'"), before + 1) << i;
  }
}

}  // namespace
}  // namespace qorvan::testsupport

// An insurer's share of an episode through the real router: the base it is
// spread over, the portions with the last line taking the rest, one live
// share and one set of lines however often and however many at once save
// it, the contract invoice to the insurer, and the patient's own invoice
// net of the adjustments.
#include <gtest/gtest.h>

#include <thread>

#include "billing_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Saves insurer shares through the router and reads the resulting charge lines, share rows and
// invoices back with SQL. A share is worked out from the episode's approved charges and written as
// negative InsuranceShare lines beside them. Those lines later reduce the patient's invoice, while
// the contract invoice bills the same sum to the insurer. Charges must therefore be in place
// before share() is called, and a share must be live before a contract invoice can be issued.
class InsuranceShare : public HospitalBilling {
 protected:
  void SetUp() override {
    HospitalBilling::SetUp();
    // The insurer's account is put on card 910 below, so that cardNet(910) can show what its
    // invoices posted.
    detailCards(inst.ctx(), inst.db(), {910});
    insurer = party("Insurer", 2);
    exec("UPDATE \"account\" SET \"accountAccountCardId\" = 910 WHERE \"accountId\" = ?", {insurer});
    get("/api/v1/admission-deposits");  // the share's table
  }
  // Quantity is fixed at 1 and the unit price equals the amount, so the line is consistent
  // whatever amount is given, including zero or a negative one.
  int64_t charge(int64_t episode, double amount, const char* status = "Approved", const char* source = "ManualSupply",
                 const char* kind = "ManualCharge") {
    return id(
        "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
        "\"visitChargeLineLineKind\", \"visitChargeLineQty\", \"visitChargeLineUnitPrice\", "
        "\"visitChargeLineAmount\", \"visitChargeLineStatus\", \"visitChargeLineNotes\", "
        "\"visitChargeLineIsDeleted\") VALUES (?, ?, ?, 1, ?, ?, ?, 'Supply', FALSE) RETURNING "
        "\"visitChargeLineId\"",
        {episode, source, kind, amount, amount, status});
  }
  Reply share(int64_t episode, json body) {
    return send("POST", path("visit-episodes", episode, "/insurance-share"), body);
  }
  // The live approved adjustment amounts in line order.
  std::vector<double> adjustments(int64_t episode) {
    // Line ids follow the order of insertion, so the amounts line up with the charges they were
    // spread over. Lines cancelled by a later save are left out by the status filter.
    std::vector<double> out;
    db::Rows r = inst.db()->query(inst.ctx(),
                                  "SELECT \"visitChargeLineAmount\" FROM \"visitChargeLine\" WHERE "
                                  "\"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSourceKind\" = "
                                  "'InsuranceShare' AND \"visitChargeLineStatus\" = 'Approved' AND "
                                  "\"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"visitChargeLineId\"",
                                  {episode});
    while (r.next()) out.push_back(r.get_decimal(0).to_double());
    return out;
  }
  double shareAmount(int64_t shareID) {
    return money("SELECT \"visitInsuranceShareAmount\" FROM \"visitInsuranceShare\" WHERE \"visitInsuranceShareId\" = ?",
                 {shareID});
  }
  // A NULL deleted flag counts as live, as it does in adjustments().
  int64_t liveShares(int64_t episode) {
    return count(
        "SELECT COUNT(*) FROM \"visitInsuranceShare\" WHERE \"visitInsuranceShareEpisodeId\" = ? AND "
        "\"visitInsuranceShareIsDeleted\" IS DISTINCT FROM TRUE",
        {episode});
  }
  int64_t insurer = 0;
};

TEST_F(InsuranceShare, TheShareIsSpreadOverTheBase) {
  // A percent is taken of the base and an amount is used as it stands, but neither may exceed the
  // base: 500 on 300 is stored as 300. For 100 over three equal charges each portion rounds to
  // 33.33, and the last takes 100 - 66.66 = 33.34 so the lines still add up to the share.
  const struct {
    const char* name;
    std::vector<double> base;
    double percent, amount;
    std::vector<double> lines;
    double stored;
  } cases[] = {
      {"20 % of 100 and 50", {100, 50}, 20, 0, {-20, -10}, 30},
      {"100 over three of 100", {100, 100, 100}, 0, 100, {-33.33, -33.33, -33.34}, 100},
      {"500 on 300", {100, 200}, 0, 500, {-100, -200}, 300},
      {"150 %", {100, 200}, 150, 0, {-100, -200}, 300},
      {"an empty base keeps the request's values", {}, 10, 77, {}, 77},
  };
  for (const auto& c : cases) {
    const int64_t e = openEpisode();
    // Inserted first and in order, since the expected portions are compared by position.
    for (double b : c.base) charge(e, b);
    // Lines that never enter the base.
    charge(e, 40, "Approved", "Deposit");
    // If one of these extra lines slipped into the base, both the portions and the stored share
    // would change: with the 40 deposit, 20 percent of 190 would be 38 and not 30. They are also
    // present in the empty case, so a base can be empty although the episode has lines.
    charge(e, -15, "Approved", "ManualSupply");
    charge(e, 60, "Pending");
    charge(e, 0);
    charge(e, 25, "Approved", "Other", "InsuranceAdjustment");
    auto r = share(e, {{"contractEntityId", insurer}, {"percent", c.percent}, {"amount", c.amount}});
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(adjustments(e), c.lines) << c.name;
    EXPECT_DOUBLE_EQ(shareAmount(r.json().value("id", int64_t{0})), c.stored) << c.name;
  }
  // A body that is not an object, a percent that is not a number and an episode id that is not a
  // number are each refused with a 400.
  EXPECT_EQ(refusal(share(1, json::array())), "400 invalidBody");
  EXPECT_EQ(refusal(share(1, {{"percent", "x"}})), "400 invalidBody");
  EXPECT_EQ(refusal(call("POST", "/api/v1/visit-episodes/x/insurance-share", "{}")), "400 invalidId");
}

TEST_F(InsuranceShare, OneLiveShareHoweverItIsSaved) {
  const int64_t e = openEpisode();
  charge(e, 100);
  charge(e, 50);
  ASSERT_EQ(share(e, {{"contractEntityId", insurer}, {"percent", 20}}).status, 200);
  // Saving again replaces the earlier share: 10 percent of 150 gives -10 and -5. The base is still
  // 150, not 150 less the first share.
  auto second = share(e, {{"contractEntityId", insurer}, {"percent", 10}});
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(liveShares(e), 1);
  EXPECT_EQ(adjustments(e), (std::vector<double>{-10, -5}));
  // The two lines of the first save are kept as Cancelled rather than removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? AND "
                  "\"visitChargeLineSourceKind\" = 'InsuranceShare' AND \"visitChargeLineStatus\" = 'Cancelled'",
                  {e}),
            2);

  // The race is repeated because a single round could pass by lucky timing.
  for (int round = 0; round < 20; ++round) {
    Reply a, b;
    std::thread t1([&] { a = share(e, {{"contractEntityId", insurer}, {"percent", 20}}); });
    // The two requests use different sums so the winner can be told apart: 20 percent gives 20 and
    // 10, while 60 over 150 gives 40 and 20.
    std::thread t2([&] { b = share(e, {{"contractEntityId", insurer}, {"amount", 60}}); });
    // Both replies are written by the threads, so they may be read only after both joins.
    t1.join();
    t2.join();
    ASSERT_EQ(a.status, 200) << round << " " << a.res.body;
    ASSERT_EQ(b.status, 200) << round << " " << b.res.body;
    EXPECT_EQ(liveShares(e), 1) << round;
    const auto lines = adjustments(e);
    // Either save may come last, but the lines must all be from one of them. A mix such as -20 and
    // -20, or four lines, means the saves overlapped.
    EXPECT_TRUE(lines == (std::vector<double>{-20, -10}) || lines == (std::vector<double>{-40, -20})) << round;
  }
}

TEST_F(InsuranceShare, TheContractInvoiceBillsTheInsurer) {
  const int64_t e = openEpisode();
  const auto issue = [&](int64_t ep) { return call("POST", path("visit-episodes", ep, "/issue-contract-invoice")); };
  EXPECT_EQ(refusal(issue(e)), "400 insuranceShareRequired");
  // A share of nothing spread, and none kept.
  ASSERT_EQ(share(e, {{"contractEntityId", insurer}}).status, 200);
  EXPECT_EQ(refusal(issue(e)), "400 noInsuranceAmount");
  // Leaving out the insurer still answers 200 but drops the live share, so the refusal goes back
  // to the one for an episode without a share.
  ASSERT_EQ(share(e, {{"percent", 10}}).status, 200);
  EXPECT_EQ(refusal(issue(e)), "400 insuranceShareRequired");

  charge(e, 100);
  charge(e, 50);
  ASSERT_EQ(share(e, {{"contractEntityId", insurer}, {"percent", 20}, {"notes", "policy 7"}}).status, 200);
  std::vector<int64_t> invoices;
  // Issuing is not limited to once per share: each call makes its own invoice for the full 30,
  // which is why the card's net is 60 after two.
  for (int i = 0; i < 2; ++i) {
    auto r = issue(e);
    ASSERT_EQ(r.status, 200) << r.res.body;
    invoices.push_back(r.json().value("salesInvoiceId", int64_t{0}));
  }
  EXPECT_NE(invoices[0], invoices[1]);
  for (int64_t si : invoices) {
    // The customer is part of the filter, so an invoice made out to anyone else finds no row. The
    // notes name the episode; the share's own note, policy 7, is not carried over.
    EXPECT_EQ(text("SELECT \"salesInvoiceSalesChannel\" || '|' || \"salesInvoiceStatus\" || '|' || "
                   "\"salesInvoiceNotes\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND "
                   "\"salesInvoiceCustomerId\" = ?",
                   {si, insurer}),
              "ContractEntityVisit|Posted|Contract share visit episode #" + std::to_string(e));
    // The insurer is billed the share of 30, not the underlying charges of 100 and 50.
    EXPECT_EQ(text("SELECT \"salesInvoiceLineKind\" || ' ' || \"salesInvoiceLineUnitPrice\" FROM "
                   "\"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ?",
                   {si}),
              "ManualCharge 30.000000");
    EXPECT_DOUBLE_EQ(money("SELECT SUM(\"salesInvoicePayLineAmount\") FROM \"salesInvoicePayLine\" WHERE "
                           "\"salesInvoiceId\" = ?",
                           {si}),
                     30);
  }
  EXPECT_DOUBLE_EQ(cardNet(910), 60);

  // The patient's invoice bills the charges net of the share.
  auto own = call("POST", path("visit-episodes", e, "/issue-invoice"));
  ASSERT_EQ(own.status, 200) << own.res.body;
  const int64_t si = own.json().value("salesInvoiceId", int64_t{0});
  EXPECT_DOUBLE_EQ(money("SELECT \"salesInvoiceNetTotal\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {si}),
                   120);
}

}  // namespace
}  // namespace qorvan::testsupport
